#pragma once
// The operations the tool needs of a serial port. Everything above the serial
// layer talks to this interface; QSerialPort is used only by its real
// implementation (qt_serial_port.h), and tests use the virtual pair
// (virtual_port.h).

#include <QByteArray>
#include <QObject>
#include <QString>

namespace qz {

// Kinds of serial events (the port's notification). Other kinds may be
// delivered and are ignored by the handlers.
enum SerialEventKind : int {
    EV_SEND = 1,     // fewer than SendThreshold bytes wait in the transmit buffer
    EV_RECEIVE = 2,  // new bytes arrived and at least ReceiveThreshold wait
    EV_CTS = 3,      // the CTS line changed
    EV_DSR = 4,      // the DSR line changed
};

// Why OpenPort failed.
enum class OpenFailure {
    None,         // opened
    InvalidPort,  // the port number stands for no port (8002 of the Windows control)
    BadSettings,  // the settings cannot be applied to the port (8015)
    Other,        // anything else (already open, in use, access refused, ...)
};

// Parsed form of a settings text "baud,parity,data,stop".
struct PortSettings {
    qint32 baudRate = 9600;
    char parity = 'N';      // upper case: E N O S M
    int dataBits = 8;       // 4..8
    int stopBitsTimesTen = 10;  // 10, 15 or 20
};

// Parses "307200,o,8,1": parity letter in either case, stop bits 1, 1.5 or 2.
// Returns false for any other text.
bool parseSettingsText(const QString& text, PortSettings& out);

class SerialPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialPort() override = default;

    // Port number (1 for the first port). Changing it while open is refused.
    virtual bool setPortNumber(int number) = 0;
    virtual int portNumber() const = 0;
    // Settings text. While the port is open a new text takes effect at once
    // (speed change). Returns false when the text is refused or cannot be
    // applied; the previous settings then stay.
    virtual bool setSettings(const QString& text) = 0;
    virtual QString settings() const = 0;
    // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both. Returns false for other values.
    virtual bool setFlowControl(int mode) = 0;
    virtual int flowControl() const = 0;
    // 0 = never raise the event.
    virtual void setReceiveThreshold(int count) = 0;
    virtual int receiveThreshold() const = 0;
    virtual void setSendThreshold(int count) = 0;
    virtual int sendThreshold() const = 0;

    virtual OpenFailure openPort() = 0;
    virtual void closePort() = 0;
    virtual bool isOpen() const = 0;

    // Hands the bytes to the driver for transmission, unchanged, before it
    // returns: they start to leave at once, not at the next pass of the event
    // loop, so that fixed waits between writes are waits on the wire. False
    // when the port is closed or the write fails.
    virtual bool writeBytes(const QByteArray& bytes) = 0;
    // Sleeps until every byte written has left the port (the driver's and
    // the UART's buffers are empty), at most timeoutMs. False when bytes
    // still wait then, or the port is closed. A speed change made after it
    // applies to no byte written before.
    virtual bool drainOutput(int timeoutMs) = 0;
    // Takes every byte received so far, raw: what the driver holds as well,
    // also when no receive event has told of it yet (a process that woke
    // late still sees a reply that arrived in time).
    virtual QByteArray readAll() = 0;
    // How many bytes readAll would take now.
    virtual int bytesWaiting() const = 0;
    virtual void discardInput() = 0;
    virtual void discardOutput() = 0;

    virtual void setRts(bool on) = 0;
    virtual bool getCts() const = 0;
    virtual void setDtr(bool on) = 0;
    virtual bool getDsr() const = 0;

signals:
    // Delivered on the thread that owns the port (the user-interface thread),
    // one at a time.
    void serialEvent(int kind);
    // The device vanished while open (cable pulled). The port is already
    // closed when this is emitted.
    void portLost();
};

}  // namespace qz
