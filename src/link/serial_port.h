#pragma once
// The operations the tool needs of a serial port. Everything above the serial
// layer talks to this interface; QSerialPort is used only by the real
// implementation (qt_serial_port.h). The virtual cable (virtual_port.h) and
// the port that routes numbers to several ports (routed_port.h) keep the
// same contract, so that what the tests show on them holds on a real line.
//
// The contract every implementation keeps:
//  - Port number: 1 for the first port, 0..255 accepted; a number that stands
//    for no device fails the open with InvalidPort. It cannot change while
//    the port is open.
//  - Settings text "baud,parity,data,stop" as parseSettingsText reads it. A
//    text that does not parse, or that the driver refuses, is refused
//    (false) and the previous settings stay in force and are what settings()
//    returns; the next open then fails with BadSettings until a text is
//    accepted. A new text while open takes effect at once (the speed change
//    of the flash): it applies to bytes written after it, not to bytes still
//    on their way, so drain first what must leave at the old speed.
//  - Flow control 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both; any other value is
//    refused. It may change while open.
//  - openPort tells apart InvalidPort (no such port or device), BadSettings
//    (the settings were refused, or the driver refuses one) and Other
//    (already open, in use, access refused, ...). An open port starts with
//    empty buffers.
//  - writeBytes hands the bytes, unchanged, to the driver before it returns:
//    the other side of the line has them (or they are on the wire) at once,
//    not at the next pass of the event loop, so that fixed waits between
//    writes are waits on the wire.
//  - drainOutput sleeps (never spins) until every byte written has left the
//    port, the driver's and the UART's buffers included, at most timeoutMs.
//  - readAll and bytesWaiting include what the driver has received and no
//    event has told of yet: a process that woke late still sees a reply that
//    arrived in time.
//  - Events (serialEvent) come from the event loop of the port's thread,
//    never from inside the call that caused them, one at a time:
//      EvReceive whenever new bytes arrived and at least ReceiveThreshold
//      wait (0 = never); a handler that yields to the event loop still hears
//      of bytes that arrive meanwhile;
//      EvSend once after a write, when fewer than SendThreshold bytes of it
//      still wait to go out (0 = never);
//      EvCts / EvDsr when the line changes.
//    A threshold may change at any time; it counts from then on.
//  - RTS and DTR set while the port is closed take effect when it opens;
//    closing drops both. Under RTS/CTS flow control the driver drives RTS
//    itself. A device without modem lines (a pseudo-terminal, some USB
//    adapters) reads CTS as asserted and DSR as inactive, and takes RTS and
//    DTR without effect. A closed port reads both as inactive.
//  - A device that vanishes while open (cable pulled) closes the port, and
//    then portLost is emitted once; it opens again only when the device is
//    back. deviceLost tells it from then until the next opening. Every call
//    on a closed port is harmless: writes and drains fail, reads give
//    nothing.

#include <QByteArray>
#include <QObject>
#include <QString>

namespace qz {

// Kinds of serial events (the port's notification: EV_SEND, EV_RECEIVE,
// EV_CTS, EV_DSR; other kinds may be delivered and are ignored). Named so that no system header can reach them: the
// Windows headers define EV_CTS and EV_DSR as macros with other values, and
// a port built beside them would otherwise raise 8 and 16 where the link
// listens for 3 and 4.
enum SerialEventKind : int {
    EvSend = 1,     // fewer than SendThreshold bytes wait in the transmit buffer
    EvReceive = 2,  // new bytes arrived and at least ReceiveThreshold wait
    EvCts = 3,      // the CTS line changed
    EvDsr = 4,      // the DSR line changed
};
static_assert(EvSend == 1 && EvReceive == 2 && EvCts == 3 && EvDsr == 4,
              "the event kinds keep their numbers on every system");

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
    char parity = 'N';          // upper case: E N O S M
    int dataBits = 8;           // 4..8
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

    virtual bool setPortNumber(int number) = 0;
    virtual int portNumber() const = 0;
    virtual bool setSettings(const QString& text) = 0;
    virtual QString settings() const = 0;
    virtual bool setFlowControl(int mode) = 0;
    virtual int flowControl() const = 0;
    virtual void setReceiveThreshold(int count) = 0;
    virtual int receiveThreshold() const = 0;
    virtual void setSendThreshold(int count) = 0;
    virtual int sendThreshold() const = 0;

    virtual OpenFailure openPort() = 0;
    virtual void closePort() = 0;
    virtual bool isOpen() const = 0;

    // False when the port is closed or the write fails.
    virtual bool writeBytes(const QByteArray& bytes) = 0;
    // False when bytes still wait after timeoutMs, or the port is closed.
    virtual bool drainOutput(int timeoutMs) = 0;
    // Takes every byte received so far, raw.
    virtual QByteArray readAll() = 0;
    // How many bytes readAll would take now.
    virtual int bytesWaiting() const = 0;
    virtual void discardInput() = 0;
    virtual void discardOutput() = 0;

    virtual void setRts(bool on) = 0;
    virtual bool getCts() const = 0;
    virtual void setDtr(bool on) = 0;
    virtual bool getDsr() const = 0;

    // The device of the last opening has vanished (cable pulled) and has
    // not been opened since. Known at once, also when a write found it gone
    // before portLost is delivered. A port that cannot tell says false.
    virtual bool deviceLost() const { return false; }

signals:
    // Delivered on the thread that owns the port (the user-interface thread),
    // one at a time.
    void serialEvent(int kind);
    // The device vanished while open (cable pulled). The port is already
    // closed when this is emitted.
    void portLost();
};

}  // namespace qz
