#pragma once
// An in-process serial cable: two connected SerialPort ends, the tool's and
// the device's. Bytes written on one end reach the other through the event
// loop; the modem lines are crossed over (RTS to CTS, DTR to DSR). Thresholds
// and events follow the same rules as the real port.
//
// Faults are played through a write hook (drop, corrupt, delay or split the
// bytes of a write) and by making an end vanish. Optionally the line is paced
// at its speed (10 bits a byte); bytes sent while the two ends run at
// different speeds arrive garbled.

#include "link/serial_port.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <functional>

namespace qz {

class VirtualPortPair;

class VirtualPort : public SerialPort {
    Q_OBJECT
public:
    // One piece of a write as it reaches the other end, after delayMs.
    struct Chunk {
        int delayMs = 0;
        QByteArray bytes;
    };
    // Decides what becomes of the bytes of one write. An empty list drops them.
    using WriteHook = std::function<QList<Chunk>(const QByteArray&)>;

    bool setPortNumber(int number) override;
    int portNumber() const override { return portNumber_; }
    bool setSettings(const QString& text) override;
    QString settings() const override { return settingsText_; }
    bool setFlowControl(int mode) override;
    int flowControl() const override { return flow_; }
    void setReceiveThreshold(int count) override { rThreshold_ = count; }
    int receiveThreshold() const override { return rThreshold_; }
    void setSendThreshold(int count) override { sThreshold_ = count; }
    int sendThreshold() const override { return sThreshold_; }

    OpenFailure openPort() override;
    void closePort() override;
    bool isOpen() const override { return open_; }

    bool writeBytes(const QByteArray& bytes) override;
    QByteArray readAll() override;
    int bytesWaiting() const override { return static_cast<int>(rx_.size()); }
    void discardInput() override { rx_.clear(); }
    void discardOutput() override;

    void setRts(bool on) override;
    bool getCts() const override;
    void setDtr(bool on) override;
    bool getDsr() const override;
    bool rts() const { return rts_; }
    bool dtr() const { return dtr_; }

    // Port numbers this end opens with; any other number is an invalid port.
    void setAvailablePortNumbers(const QSet<int>& numbers) { available_ = numbers; }
    // Every write of this end passes through the hook (nullptr: unchanged).
    void setWriteHook(WriteHook hook) { hook_ = std::move(hook); }
    // The device behind this end disappears (cable pulled): the other end is
    // closed and told; neither end opens again until restored.
    void vanish();
    void restore();
    bool vanished() const;

    // Bytes written by this end so far, in order (the wire log of tests).
    const QByteArray& written() const { return written_; }
    void clearWritten() { written_.clear(); }
    qint32 baudRate() const { return parsed_.baudRate; }
    const PortSettings& parsedSettings() const { return parsed_; }

private:
    friend class VirtualPortPair;
    explicit VirtualPort(VirtualPortPair& pair);
    VirtualPort* peer() const;
    void deliver(const QByteArray& bytes);
    void chunkLeft(int count, quint64 generation);
    void lostByPeer();
    void postEvent(int kind);

    VirtualPortPair& pair_;
    int portNumber_ = 1;
    QString settingsText_ = QStringLiteral("9600,N,8,1");
    PortSettings parsed_;
    bool settingsValid_ = true;
    int flow_ = 0;
    int rThreshold_ = 0;
    int sThreshold_ = 0;
    bool open_ = false;
    bool rts_ = false;
    bool dtr_ = false;
    QByteArray rx_;
    QByteArray written_;
    int txPending_ = 0;
    bool sendArmed_ = false;
    quint64 generation_ = 0;
    qint64 lineFreeAtNs_ = 0;
    QSet<int> available_;
    WriteHook hook_;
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
    VirtualPort* tool_;
    VirtualPort* device_;
    bool paced_ = false;
    bool vanished_ = false;
};

}  // namespace qz
