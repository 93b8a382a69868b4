#pragma once
// An in-process serial cable: two connected SerialPort ends, the tool's and
// the device's, each keeping the contract of serial_port.h. What is
// particular to it:
//  - on an unpaced line the bytes of a write are in the other end's buffer
//    before writeBytes returns, and nothing is ever left to drain. Paced (at
//    the line's speed, 10 bits a byte), a byte arrives once its last bit has
//    been on the wire.
//  - bytes sent while the two ends run at different speeds (or with
//    different parity or data bits) arrive garbled, as do bytes still on the
//    line when the sender's speed changes.
//  - the modem lines are crossed over (RTS to CTS, DTR to DSR).
//  - readAll and bytesWaiting of the tool's end take bytes whose moment has
//    come although their delivery timer has not run yet (a process that
//    woke late); the device's end gets them from the timer.
//
// Faults are played through a write hook (drop, corrupt, delay or split the
// bytes of a write), by making an end vanish, by refusing settings or making
// the port busy, and by an end without modem lines.

#include "link/serial_port_base.h"

#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QTimer>
#include <functional>

namespace qz {

class VirtualPortPair;

class VirtualPort : public SerialPortBase {
    Q_OBJECT
public:
    // One piece of a write as it reaches the other end, delayMs after it
    // would have arrived unhindered. Pieces never overtake one another: a
    // delayed piece holds back everything written after it.
    struct Chunk {
        int delayMs = 0;
        QByteArray bytes;
    };
    // Decides what becomes of the bytes of one write. An empty list drops them.
    using WriteHook = std::function<QList<Chunk>(const QByteArray&)>;
    // Says whether the "driver" accepts the settings; a refused setting fails
    // the next open with BadSettings, or a change while open.
    using SettingsCheck = std::function<bool(const PortSettings&)>;

    // Fails with InvalidPort for a number not available (or the pair
    // vanished), with BadSettings after a refused settings text or for
    // settings the check refuses, with Other when already open or busy.
    OpenFailure openPort() override;
    void closePort() override;
    bool isOpen() const override { return open_; }

    bool writeBytes(const QByteArray& bytes) override;
    bool drainOutput(int timeoutMs) override;
    QByteArray readAll() override;
    int bytesWaiting() const override;
    void discardInput() override { rx_.clear(); }
    void discardOutput() override;

    bool getCts() const override;
    bool getDsr() const override;
    // The lines as this end drives them (false while closed).
    bool rts() const { return open_ && modemLines_ && rtsWanted(); }
    bool dtr() const { return open_ && modemLines_ && dtrWanted(); }

    // Port numbers this end opens with; any other number is an invalid port.
    void setAvailablePortNumbers(const QSet<int>& numbers) { available_ = numbers; }
    // Every write of this end passes through the hook (nullptr: unchanged).
    void setWriteHook(WriteHook hook) { hook_ = std::move(hook); }
    // Settings the driver refuses (nullptr: every parseable text is taken).
    void setSettingsCheck(SettingsCheck check) { check_ = std::move(check); }
    // The port is in use elsewhere: openPort fails with Other.
    void setBusy(bool busy) { busy_ = busy; }
    // An adapter without modem lines: CTS reads asserted, DSR inactive, and
    // RTS and DTR are accepted without reaching the other end.
    void setModemLines(bool present);
    bool hasModemLines() const { return modemLines_; }
    // The device behind this end disappears (cable pulled): both ends are
    // closed and each open end is told (portLost); neither end opens again
    // until restored.
    void vanish();
    void restore();
    bool vanished() const;
    bool deviceLost() const override { return vanished(); }

    // Bytes written by this end so far, in order (the wire log of tests).
    const QByteArray& written() const { return written_; }
    void clearWritten() { written_.clear(); }
    // Bytes of this end's writes not yet gone out (the transmit buffer).
    int bytesToSend() const;
    qint32 baudRate() const { return parsedSettings().baudRate; }

signals:
    // The other end changed RTS or DTR. Emitted at once, inside the call
    // that changed them, for a simulated device that must follow the lines
    // before the bytes written next reach it; handlers must not write.
    // (EvCts and EvDsr still come from the event loop.)
    void peerLinesChanged();

protected:
    bool applySettingsWhileOpen(const QString& text, const PortSettings& p) override;
    bool applyFlowControlWhileOpen(int) override { return true; }
    void sendThresholdChanged() override;
    void wantedLinesChanged(bool rtsBefore, bool dtrBefore) override;
    int bytesReceived() const override { return static_cast<int>(rx_.size()); }

private:
    friend class VirtualPortPair;
    // Bytes on their way to the other end.
    struct InFlight {
        qint64 dueNs = 0;
        qint64 wireEndNs = 0;  // its last byte has left the sender
        QByteArray bytes;
        PortSettings sender;
    };
    // One write's stay in the transmit buffer: its bytes leave one by one
    // from startNs, byteNs apart.
    struct Outgoing {
        qint64 startNs = 0;
        qint64 byteNs = 0;
        int count = 0;
    };

    explicit VirtualPort(VirtualPortPair& pair);
    VirtualPort* peer() const;
    qint64 nowNs() const;
    // Bytes off the line into the receive buffer, as this end's settings
    // read them (garbled when the sender's differ).
    void takeIn(const QByteArray& bytes, const PortSettings& sender);
    void deliver(const QByteArray& bytes, const PortSettings& sender);
    // The bytes are in this end's buffer now; the receive event follows from
    // the event loop.
    void deliverLater(const QByteArray& bytes, const PortSettings& sender);
    void takeArrived();
    void deliverDue();
    void armDelivery();
    void checkSend();
    int pendingAt(qint64 now) const;
    void dropOutput();
    void shutDown();
    void lostByPeer();
    void linesChanged(bool rtsBefore, bool dtrBefore);

    VirtualPortPair& pair_;
    bool open_ = false;
    bool busy_ = false;
    bool modemLines_ = true;
    QByteArray rx_;
    QByteArray written_;
    QList<InFlight> inFlight_;
    QList<Outgoing> outgoing_;
    qint64 lineFreeAtNs_ = 0;
    qint64 lastDueNs_ = 0;
    bool sendArmed_ = false;
    QTimer deliveryTimer_;
    QTimer sendTimer_;
    QSet<int> available_;
    WriteHook hook_;
    SettingsCheck check_;
};

class VirtualPortPair : public QObject {
    Q_OBJECT
public:
    explicit VirtualPortPair(QObject* parent = nullptr);
    ~VirtualPortPair() override;

    VirtualPort& tool() { return *tool_; }
    VirtualPort& device() { return *device_; }

    // Deliver bytes after their time on the wire at the sender's speed.
    void setPaced(bool on) { paced_ = on; }
    bool paced() const { return paced_; }

private:
    friend class VirtualPort;
    QElapsedTimer clock_;
    VirtualPort* tool_;
    VirtualPort* device_;
    bool paced_ = false;
    bool vanished_ = false;
};

}  // namespace qz
