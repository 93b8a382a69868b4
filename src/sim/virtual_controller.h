#pragma once
// The whole virtual QZ controller: normal mode (parameter commands) or boot
// mode (flash programming), as its FW switch stands, on the device end of a
// virtual port. Its parameters and its flash survive the switch.
//
// With automatic switching it plays the operator who follows the wizard's
// instructions: when the tool raises DTR to connect in boot mode, the switch
// goes to [W] and the controller restarts in boot mode; when the tool lets go
// of the port after a complete update, the switch goes back to [-] and the
// controller restarts in normal mode with the new firmware, whose parameters
// still have to be initialised. A peer without modem lines (a pseudo-terminal)
// hands the incoming bytes to noticeIncoming() instead, and tells when the
// tool let go of the line with noticeDisconnected().
//
// Faults can be planned for the whole life of the controller (addFault): each
// time the controller starts in a mode, the faults planned for that mode (and
// that start) are handed to its controller of that mode.

#include "sim/boot_controller.h"
#include "sim/normal_controller.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <memory>

namespace qz::sim {

// A fault planned for the virtual controller, as qz-sim reads it from its
// command line: "KIND[:PARAM,...]" (simapp/fault_text.h).
struct ControllerFault {
    bool boot = false;  // a boot-mode fault (else normal mode)
    NormalController::FaultRule normal;
    BootController::Fault bootFault;
    int start = 0;  // 0: every start in that mode; n: the n-th start only
};

class VirtualController : public QObject {
    Q_OBJECT
public:
    enum class Mode { Normal, Boot };

    explicit VirtualController(VirtualPort& port, QObject* parent = nullptr);
    ~VirtualController() override;

    Mode mode() const { return mode_; }
    // The operator moves the FW switch and restarts the controller.
    void setMode(Mode mode);
    void setAutoSwitch(bool on) { autoSwitch_ = on; }
    // Settings of the normal-mode link (the tool's CommSettings).
    void setNormalSettings(const QString& settings);
    // The controller it plays in boot mode (the present one unless told):
    // its blocks and rates, from its next start in boot mode. The flash
    // becomes erased flash of its size. The profile must outlive the
    // controller.
    void setProfile(const ControllerProfile& profile);
    const ControllerProfile& profile() const { return *profile_; }
    // Version the controller reports once new firmware has been flashed
    // completely (12, 0 = Ver.1.2.0).
    void setNewFirmwareVersion(quint8 majorMinor, quint8 patch);

    // Bytes about to reach the controller from a peer without modem lines,
    // in the order they came, in pieces of any size. Where a piece begins a
    // new frame (the bytes are followed frame by frame, so a frame torn into
    // pieces does not count), and only with automatic switching:
    //  - in normal mode a boot-mode connection (00h, 01h) switches to boot mode;
    //  - in boot mode a normal-mode frame (FFh) switches to normal mode, and a
    //    new connection (00h) to a controller that was connected restarts it
    //    in boot mode (the operator restarts it after a failure).
    void noticeIncoming(const QByteArray& bytes);
    // The peer without modem lines closed its port (the DTR drop of a peer
    // with modem lines): the next byte begins a new frame, and after a
    // complete update in boot mode the controller restarts in normal mode.
    void noticeDisconnected();

    // Plans a fault (see ControllerFault); one for the present mode and start
    // is handed over at once.
    void addFault(const ControllerFault& fault);
    // How many times the controller has started in a mode (the first normal
    // start is its construction).
    int starts(Mode mode) const { return mode == Mode::Boot ? bootStarts_ : normalStarts_; }

    // The parameter store (kept while in boot mode).
    NormalController::Store store() const;
    void setStore(const NormalController::Store& store);
    QByteArray flash() const;
    // SHA-256 of the flash, in hex.
    QByteArray flashDigest() const;
    // Number of complete updates (erase, program, security, verify) so far.
    int completedUpdates() const { return completedUpdates_; }
    // Requests so far to change what it holds: in normal mode every write
    // request but the access mode's (the values, the initialisation),
    // granted or not; in boot mode every chip erase and programming command
    // it took up. Reading it, with the access opened and closed for that,
    // leaves the count as it was.
    int writes() const;

    // The controller of the present mode; the other one is null.
    NormalController* normal() const { return normal_.get(); }
    BootController* boot() const { return boot_.get(); }

signals:
    void modeChanged(qz::sim::VirtualController::Mode mode);

private:
    void onPeerLines();
    void leaveMode();
    bool bootUpdateComplete() const;
    // writes() of the controller of the present mode.
    int writesOfThisStart() const;
    // Hands the planned faults for the present mode and start to its controller.
    void armFaults();
    void armFault(const ControllerFault& fault);
    // Whether a piece of the peer's bytes beginning with this byte begins a
    // new frame; followFrames moves on over a piece.
    bool beginsFrame(quint8 first) const;
    bool breaksPreamble(quint8 b) const;
    void followFrames(const QByteArray& bytes);

    VirtualPort& port_;
    Mode mode_ = Mode::Normal;
    bool autoSwitch_ = false;
    QString normalSettings_ = QStringLiteral("307200,O,8,1");
    std::unique_ptr<NormalController> normal_;
    std::unique_ptr<BootController> boot_;
    const ControllerProfile* profile_ = &defaultControllerProfile();
    NormalController::Store store_;
    bool initialised_ = true;
    QByteArray flash_;
    bool haveNewVersion_ = false;
    quint8 newVersion_[2] = {0, 0};
    int completedUpdates_ = 0;
    int writesBefore_ = 0;  // by the controllers of earlier starts
    bool peerDtr_ = false;
    QList<ControllerFault> faults_;
    int normalStarts_ = 1;
    int bootStarts_ = 0;
    // Frame following of noticeIncoming: the first bytes of the frame in
    // progress until its length is known, then the bytes still to come.
    QByteArray frameHead_;
    qint64 frameRemaining_ = 0;
};

}  // namespace qz::sim
