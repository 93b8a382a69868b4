#pragma once
// The controller's microcontroller in its boot mode, on the device end of a
// virtual port: the other peer of step 5, written from the wire format.
//
// It keeps the flash of a controller profile (128 KiB for the present
// controller) and answers the serial flash programming
// protocol: command frames (01h LEN COM data SUM 03h), data frames (02h LEN
// data SUM 17h/03h, LEN 00h = 256 bytes) and status frames back (02h LEN ST1
// [ST2] SUM 03h). It ignores the 00h bytes that precede the first command and
// anything it cannot read as a frame, and it needs a Reset before any other
// command. Chip erase sets the flash to FFh; programming takes one frame of
// 256 bytes a block for addresses 0 to the last byte of the flash (512
// frames, 1FFFFh, for the present controller) and refuses to write over unerased
// flash (a bit can only go from 1 to 0); verify compares each frame with the
// flash; the security data are recorded. The baud-rate command is answered at
// the old speed, then the speed changes. The tool reads the controller's DTR
// as its DSR: inactive unless told to hold it.
//
// Faults it can play: a bad checksum, a NAK or silence on the reply of any
// stage, a bad second status byte on a data frame, a slow erase, DSR held.

#include "core/controller_profile.h"
#include "link/virtual_port.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace qz::sim {

class BootController : public QObject {
    Q_OBJECT
public:
    static constexpr quint8 kAck = 0x06;
    static constexpr quint8 kNak = 0x15;
    static constexpr quint8 kChecksumError = 0x11;

    // The replies a fault can be attached to.
    enum class Stage {
        Reset,      // a Reset before any speed change
        Clock,      // oscillating frequency set
        BaudRate,   // the baud-rate command
        BaudReset,  // a Reset after the speed change
        ChipErase,
        ProgramCommand,
        ProgramData,  // the 6-byte reply to a programming data frame
        ProgramEnd,   // the status after the last programming frame
        VerifyCommand,
        VerifyData,
        SecurityCommand,
        SecurityData1,  // first status after the security data frame
        SecurityData2,  // second status
    };
    enum class FaultKind {
        BadChecksum,      // the reply's SUM is wrong (the work is done)
        Nak,              // ST1 = status (the work is not done)
        Silence,          // no reply (the work is not done)
        BadSecondStatus,  // data frames: ST1 ACK, ST2 = status (not done)
    };
    struct Fault {
        Stage stage = Stage::Reset;
        FaultKind kind = FaultKind::Nak;
        int block = -1;        // data frames: only this block (-1 = any)
        int count = 1;         // replies it spoils before it is used up
        quint8 status = kNak;  // for Nak and BadSecondStatus
    };

    // One frame the controller read, and the speed it was read at.
    struct Received {
        QByteArray frame;
        qint32 baudRate = 0;
    };

    // Opens the device end at 9600,N,8,1 unless it is open already. It plays
    // the controller of `profile` (its blocks, its rates), which must
    // outlive it.
    explicit BootController(VirtualPort& port, QObject* parent = nullptr);
    BootController(VirtualPort& port, const ControllerProfile& profile, QObject* parent = nullptr);

    const ControllerProfile& profile() const { return profile_; }
    int blockCount() const { return profile_.blockCount; }
    int blockSize() const { return profile_.blockSize; }
    int flashSize() const { return static_cast<int>(profile_.imageBytes()); }

    void addFault(const Fault& fault);
    void clearFaults() { faults_.clear(); }
    // The erase answers after this long (0 = at once).
    void setEraseDelayMs(int ms) { eraseDelayMs_ = ms; }
    // The tool reads DSR active.
    void setDsrHeld(bool held);
    // Power off and on in boot mode: 9600 baud, no connection; flash kept.
    void powerCycle();

    // The flash, flashSize() bytes; preset it to play old firmware.
    const QByteArray& flash() const { return flash_; }
    void setFlash(const QByteArray& contents);

    // What it did, in order: "reset", "clock", "baud <rate>", "erase",
    // "program", "program-end", "security", "security-data", "verify",
    // "verify-end"; refused work is logged as "refused <what>".
    const QStringList& operations() const { return operations_; }
    // Every frame read, with its speed.
    const QList<Received>& received() const { return received_; }
    // Bytes that were no frame (noise, bytes at another speed), preamble
    // 00h bytes not counted.
    int junkBytes() const { return junkBytes_; }
    int preambleBytes() const { return preambleBytes_; }
    // Replies sent, whole frames as written.
    const QList<QByteArray>& replies() const { return replies_; }

    qint32 baudRate() const;
    bool connected() const { return connected_; }
    bool clockSet() const { return clockSet_; }
    // The security data as received (F7h 00h), empty until set.
    const QByteArray& securityData() const { return securityData_; }
    int blocksProgrammed() const { return blocksProgrammed_; }
    int blocksVerified() const { return blocksVerified_; }
    int verifyMismatches() const { return verifyMismatches_; }

private:
    enum class Mode { Idle, Programming, Verifying, SecurityData };

    void onSerialEvent(int kind);
    void parse();
    void handleCommand(const QByteArray& frame);
    void handleData(const QByteArray& frame);
    void handleProgramData(const QByteArray& data, bool last);
    void handleVerifyData(const QByteArray& data, bool last);
    void handleSecurityData(const QByteArray& data);
    void chipErase();
    void frameGapElapsed();

    // Looks up and uses a fault for the stage; false when none applies.
    bool takeFault(Stage stage, int block, Fault& out);
    // Sends the status frame for a stage, spoiled by a fault if one applies.
    // Returns true when the work should be done (no fault, or a checksum fault).
    bool answer(Stage stage, int block = -1, bool dataStatus = false);
    void sendStatus(quint8 st1, int st2, bool badChecksum);
    void log(const QString& what) { operations_.append(what); }
    // Start and end address of programming and verify: the whole flash.
    bool wholeFlash(const QByteArray& data) const;
    // The speed a baud-rate code selects; 0 for a code it does not take.
    qint32 rateOfCode(quint8 code) const;

    VirtualPort& port_;
    const ControllerProfile& profile_;
    QTimer gapTimer_;  // a frame left incomplete this long is given up
    QByteArray rx_;
    QByteArray flash_;
    QList<Fault> faults_;
    QStringList operations_;
    QList<Received> received_;
    QList<QByteArray> replies_;
    QByteArray securityData_;
    Mode mode_ = Mode::Idle;
    int nextBlock_ = 0;
    bool connected_ = false;
    bool speedChanged_ = false;
    bool clockSet_ = false;
    bool dsrHeld_ = false;
    int eraseDelayMs_ = 0;
    int junkBytes_ = 0;
    int preambleBytes_ = 0;
    int blocksProgrammed_ = 0;
    int blocksVerified_ = 0;
    int verifyMismatches_ = 0;
};

}  // namespace qz::sim
