#pragma once
// A virtual QZ controller in normal mode, for tests and demonstrations. It
// sits on the device end of a VirtualPortPair and speaks the controller's
// side of the normal-mode command protocol, from the wire format alone:
//
//   request:  FF FF FF FF FF, code, status 00, direction, length n,
//             payload[n], checksum, 00
//   response: FF FF FF FF FF, code, status, direction, length n, payload[n],
//             checksum                       (no trailing byte)
//   checksum: XOR of code, status, direction, length and the payload bytes.
//
// It holds its own parameter store and answers the seven commands:
//   127 access mode (write): payload = mode [, password]. Mode 0 closes the
//       access; mode 1 opens read access with the default password; mode 2
//       opens write access with the controller's own serial number (as its
//       store holds it) and, once CMD_PARAM_INIT has run since the firmware
//       was loaded, also with the default password; while write access is
//       open, asking for it again is granted whatever the password. The
//       access stays as it is when the tool closes its port. The answer
//       echoes the mode (1 byte, or 7 bytes: mode and six zero bytes).
//   124 parameter initialisation (write, needs write access): the store is
//       reset to blankStore() (the firmware version is the firmware's own and
//       stays); the answer has no payload.
//   1 model name (8 bytes), 2 serial number (6), 4 item 4 (2: value, 0),
//   5 firmware version (2, read only), 6 item 6 (2): a read needs read or
//       write access, a write needs write access and exactly the field's
//       length; the answer carries the field as stored.
// A request it refuses (access closed, wrong password, wrong length, unknown
// code) is answered with status 1 and no payload. A request with a bad
// checksum or without its trailing zero is not answered.
//
// Faults to play are given as rules (see Fault); the CTS line seen by the
// tool and the delay of the initialisation are settings.

#include "link/virtual_port.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QString>

namespace qz::sim {

class NormalController : public QObject {
    Q_OBJECT
public:
    struct Store {
        QByteArray modelName;        // 8 bytes
        QByteArray serialNumber;     // 6 bytes
        QByteArray item04;           // 2 bytes: value, 0
        QByteArray firmwareVersion;  // 2 bytes: 12, 3 = Ver.1.2.3
        QByteArray item06;           // 2 bytes: value, 0
        bool operator==(const Store&) const = default;
    };
    // What an initialised store holds: model name and serial number all
    // blanks, items 0, 0 (firmware version 0, 0 here; initialisation keeps
    // the version of the running firmware).
    static Store blankStore();

    // One request frame as received.
    struct Request {
        quint8 code = 0;
        quint8 status = 0;
        quint8 direction = 0;
        QByteArray payload;
        QByteArray raw;          // the frame's bytes
        bool wellFormed = true;  // checksum right and trailing zero present
    };

    enum class Fault {
        Busy,         // answer status 51 (busy) without acting
        Refuse,       // answer `status` (default 1) without acting
        BadChecksum,  // act, answer with a wrong checksum
        Silence,      // neither act nor answer
        Late,         // act, answer after delayMs
        WrongLength,  // act, answer with a payload of `length` bytes
        Split,        // act, answer in pieces of these sizes (the rest last)
        Stray,        // act, answer followed by `bytes` in the same write
        EchoMode,     // act, but echo `status` as the access mode byte
        Duplicate,    // act, answer preceded by the previous answer again (a late duplicate);
                      // with delayMs the answer follows that long after it
        OtherCode,    // act, answer with the code `answerCode` instead of the request's
    };
    // A fault played on matching requests: `skip` matching requests pass
    // untouched first, then the fault is played `times` times (-1: always).
    struct FaultRule {
        Fault fault = Fault::Silence;
        int code = -1;       // command code; -1 any
        int direction = -1;  // 0 read, 1 write; -1 any
        int mode = -1;       // access-mode requests: the mode asked for; -1 any
        int skip = 0;
        int times = 1;
        quint8 status = 1;   // Refuse; EchoMode (the mode byte echoed)
        int length = 0;      // WrongLength
        int delayMs = 0;     // Late; Split (between pieces); Duplicate (before the answer)
        int answerCode = 0;  // OtherCode
        QList<int> pieces;   // Split
        QByteArray bytes;    // Stray
    };

    // Opens the device end with the given settings (they must match the
    // tool's, or the bytes arrive garbled) and asserts RTS.
    explicit NormalController(VirtualPort& port, const QString& settings = QStringLiteral("307200,O,8,1"),
                              QObject* parent = nullptr);
    ~NormalController() override;

    Store& store() { return store_; }
    const Store& store() const { return store_; }
    // Sets the store from text fields (single-byte characters) and values.
    void setStore(const QByteArray& modelName, const QByteArray& serialNumber, quint8 item04, quint8 versionMajorMinor,
                  quint8 versionPatch, quint8 item06);

    void setDefaultPassword(const QByteArray& password) { defaultPassword_ = password; }
    // Whether CMD_PARAM_INIT has run since the firmware was loaded.
    bool initialised() const { return initialised_; }
    void setInitialised(bool on) { initialised_ = on; }
    // A new firmware has been loaded: its version, and parameters that still
    // have to be initialised (the stored bytes are kept until then).
    void simulateFirmwareUpdate(quint8 versionMajorMinor, quint8 versionPatch);
    // 0 closed, 1 read, 2 write.
    int accessMode() const { return access_; }
    void setAccessMode(int mode) { access_ = mode; }

    // CTS as the tool sees it (this end's RTS).
    void setCtsAsserted(bool on);
    // The answer to CMD_PARAM_INIT comes this long after the request.
    void setInitDelayMs(int ms) { initDelayMs_ = ms; }
    // Length of the access-mode answer: 1 or 7.
    void setAccessEchoLength(int length) { echoLength_ = length; }

    void addFault(const FaultRule& rule) { faults_.append(rule); }
    void clearFaults() { faults_.clear(); }

    const QList<Request>& received() const { return received_; }
    void clearReceived() { received_.clear(); }
    // Well-formed requests with this code (and direction, -1 any).
    int countReceived(int code, int direction = -1) const;
    // Well-formed write requests other than the access mode's: those that
    // ask to change the store (granted or not).
    int writeRequests() const;

private:
    struct Answer {
        quint8 status = 0;
        QByteArray payload;
    };

    void onSerialEvent(int kind);
    void parseFrames();
    void handle(const Request& req);
    Answer act(const Request& req);
    Answer answerAccess(const Request& req);
    Answer answerField(const Request& req, QByteArray& field, int length, bool writable);
    const FaultRule* takeFault(const Request& req);
    void send(quint8 code, quint8 direction, const Answer& answer, const FaultRule* fault, int delayMs);
    void writeNowOrLater(const QByteArray& bytes, int delayMs);
    // Writes at the moment `dueNs` (monotonic clock), after what is due before.
    void writeAt(const QByteArray& bytes, qint64 dueNs);
    // Writes the held-back answers whose moment has come, in order.
    void writeDue();

    VirtualPort& port_;
    QByteArray rx_;
    Store store_;
    QByteArray defaultPassword_ = QByteArrayLiteral("739164");
    bool initialised_ = true;
    int access_ = 0;
    int initDelayMs_ = 0;
    int echoLength_ = 7;
    QList<FaultRule> faults_;
    QList<Request> received_;
    QByteArray lastAnswer_;  // the last answer frame sent
    // Answers held back, in the order of their moments (monotonic clock,
    // nanoseconds). A timer may wake early: the clock decides.
    struct Later {
        qint64 dueNs = 0;
        QByteArray bytes;
    };
    QList<Later> later_;
    qint64 splitEndNs_ = 0;  // the moment the last piece of an answer in pieces goes out
    QTimer laterTimer_;
};

}  // namespace qz::sim
