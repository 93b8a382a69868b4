#pragma once
// The real serial port, over QSerialPort; it keeps the contract of
// serial_port.h. Port numbers are mapped to devices by a PortTable (number 0
// or a number the table does not know is an invalid port).
//
// What is particular to it:
//  - any rate the driver accepts, custom rates (307200, 31250, 76800,
//    153600) included; after applying, the speed the driver reports is
//    checked and a rate it could not set within 3% counts as refused. When
//    the driver refuses a text while open, the previous settings are put
//    back.
//  - 1.5 stop bits: taken as the UART's 1.5 stop bits with 5 data bits on
//    Linux (there is no other way to ask a Linux driver for them); with more
//    data bits the driver cannot do them and the settings are refused.
//    4 data bits are refused likewise. A pseudo-terminal, which carries bytes
//    without framing, takes any parity and data bits (it keeps none).
//  - under RTS/CTS flow control the driver drives RTS itself; setRts is
//    remembered but not applied.
//  - InvalidPort also for a device that does not exist or is no serial
//    device; BadSettings also when the driver refuses a setting on open.
//  - the modem lines are polled every 10 ms while open; the same poll
//    notices a device that vanished. Every event is posted and delivered
//    from the event loop, never from inside QSerialPort's own notifications.
//    Which devices have modem lines: modemLinesAfterOpen (line_rules.h).
//  - on Windows, while the port is open, the system's timers and sleeps run
//    at 1 ms, so that the fixed waits of the steps (1, 2, 7 ms) are not
//    rounded up to 15.6 ms.
//  - the parts that talk to the driver directly live in one file per system
//    (qt_serial_port_linux.cpp, qt_serial_port_win.cpp).

#include "link/line_rules.h"
#include "link/port_table.h"
#include "link/serial_port_base.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QSerialPort>
#include <QStringList>
#include <QTimer>

#include <optional>

namespace qz {

class QtSerialPort : public SerialPortBase {
    Q_OBJECT
public:
    // The table must outlive the port; it may be refreshed while the port is
    // closed.
    explicit QtSerialPort(const PortTable& ports, QObject* parent = nullptr);
    ~QtSerialPort() override;

    OpenFailure openPort() override;
    void closePort() override;
    bool isOpen() const override;

    bool writeBytes(const QByteArray& bytes) override;
    bool drainOutput(int timeoutMs) override;
    QByteArray readAll() override;
    int bytesWaiting() const override;
    void discardInput() override;
    void discardOutput() override;

    bool getCts() const override;
    bool getDsr() const override;
    bool deviceLost() const override;

    // The device the current number stands for (empty: none).
    QString systemName() const { return ports_.systemName(portNumber()); }
    // Whether the open device has modem lines.
    bool hasModemLines() const { return modemLines_; }
    // Whether the device of this name has been open in this run: one that
    // is missing now has vanished rather than never existed.
    bool hasBeenOpen(const QString& name) const { return openedNames_.contains(name); }

protected:
    bool applySettingsWhileOpen(const QString& text, const PortSettings& p) override;
    bool applyFlowControlWhileOpen(int mode) override;
    void sendThresholdChanged() override;
    void wantedLinesChanged(bool rtsBefore, bool dtrBefore) override;
    int bytesReceived() const override;

private:
    bool applySettings(const PortSettings& p);
    bool applyFlowControl(int mode);
    void driveLines(int flow);
    int outputWaiting() const;
    // Hands bytes to the driver (writeBytes after its checks).
    bool submitWrite(const QByteArray& bytes);
    // Through QSerialPort's buffer, passed on at once (handToDriver).
    bool writeThroughQt(const QByteArray& bytes);
    // Passes what QSerialPort still buffers on to the driver.
    bool handToDriver();
    // Moves what the driver has received into QSerialPort's buffer; with
    // settle (a caller about to decide that nothing came) it may also give
    // bytes on their way from the driver a moment.
    void takeFromDriver(bool settle) const;
    // Drops what was received and not yet read (discardInput).
    void dropInput();
    // Just after the device opened with our settings.
    void afterOpen();
    void checkSend();
    void onError(QSerialPort::SerialPortError error);
    void pollLines();
    void handleLost();
    void shutDown();

    // What each system does its own way (one source file per system).
    // Whether a name is a path to something that is no device.
    static bool namesNoDevice(const QString& name);
    // QSerialPort's stop bits for 1.5 stop bits with these settings; false
    // (and the reason noted) when the driver cannot send them.
    bool oneAndHalfStopBits(const PortSettings& p, QSerialPort::StopBits& stop);
    bool isPseudoTerminal() const;
    // Whether the driver runs at the speed asked for.
    bool checkAppliedSpeed(qint32 wanted);
    // XON/XOFF on top of RTS/CTS (flow control 3).
    bool addSoftwareFlowControl();
    // Whether the driver takes more output now without blocking.
    bool driverHasRoom() const;
    // Sleeps until the driver and the UART have sent what they hold, within
    // timeoutMs counted on clock.
    bool drainDriver(const QElapsedTimer& clock, int timeoutMs);
    // Whether the driver may hold received bytes QSerialPort has not taken.
    bool driverHasInput() const;
    // Bytes the driver still holds for sending.
    qint64 driverOutputQueued() const;
    // Before the device is opened: leave its lines as the steps want them
    // from the first moment on.
    void prepareDevice(const QString& name);
    // Queries CTS and DSR; cts and dsr are changed only by Read.
    LineQuery queryLines(bool& cts, bool& dsr) const;
    // Whether a resource error QSerialPort reported means the device is gone.
    bool resourceErrorIsLoss() const;
    // Whether the device node of this name is gone from the system (false
    // where the system cannot tell).
    static bool deviceNodeGone(const QString& name);
    // Lets QSerialPort start writes that waited behind one that has ended.
    void startWaitingWrites();
    // Drops what waits to be sent (discardOutput).
    void dropOutput();
    // Just before QSerialPort closes the device.
    void beforeClose();
    // Just after: what the device is left in for the next program to open
    // it (Linux: raw, as QSerialPort puts back the settings it found).
    void afterClose();
    // beforeClose, QSerialPort's close, afterClose.
    void closeDevice();

    // While it lives, timers and sleeps run at 1 ms where the system rounds
    // them up otherwise.
    class FineTimerResolution {
    public:
        FineTimerResolution();
        ~FineTimerResolution();
        FineTimerResolution(const FineTimerResolution&) = delete;
        FineTimerResolution& operator=(const FineTimerResolution&) = delete;

    private:
        bool held_ = false;
    };

    const PortTable& ports_;
    mutable QSerialPort port_;
    QTimer lineTimer_;
    QTimer sendCheck_;
    bool modemLines_ = true;
    bool cts_ = false;
    bool dsr_ = false;
    bool sendArmed_ = false;
    bool lostPosted_ = false;
    bool lossSeen_ = false;  // the device of the last opening vanished
    QString lastOpened_;     // the device of the last opening
    bool opening_ = false;
    quint64 session_ = 0;                           // counts the openings
    QStringList openedNames_;                       // the devices opened so far
    std::optional<FineTimerResolution> fineTimer_;  // while open
    int heldDescriptor_ = -1;                       // Linux: the device kept open across QSerialPort's close

    // Windows: the writes this port made itself, not yet completed (each a
    // structure of qt_serial_port_win.cpp), QSerialPort's I/O notifier, and
    // when the line is expected to have sent the last byte handed over.
    bool waitForWrites(const QElapsedTimer& clock, int timeoutMs);
    void reapWrites();
    void cancelWrites();
    QList<void*> pendingWrites_;
    QPointer<QObject> ioNotifier_;
    QElapsedTimer wireClock_;
    qint64 lineBusyUntilUs_ = 0;
};

}  // namespace qz
