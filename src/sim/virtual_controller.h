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
// hands the incoming bytes to noticeIncoming() instead.

#include "sim/boot_controller.h"
#include "sim/normal_controller.h"

#include <QByteArray>
#include <QObject>
#include <memory>

namespace qz::sim {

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
    // Version the controller reports once new firmware has been flashed
    // completely (12, 0 = Ver.1.2.0).
    void setNewFirmwareVersion(quint8 majorMinor, quint8 patch);

    // Bytes about to reach the controller from a peer without modem lines:
    // a boot-mode connection (00h, 01h) in normal mode or a normal-mode frame
    // (FFh) in boot mode switches the mode first (automatic switching only).
    void noticeIncoming(const QByteArray& bytes);

    // The parameter store (kept while in boot mode).
    NormalController::Store store() const;
    void setStore(const NormalController::Store& store);
    QByteArray flash() const;
    // SHA-256 of the flash, in hex.
    QByteArray flashDigest() const;
    // Number of complete updates (erase, program, security, verify) so far.
    int completedUpdates() const { return completedUpdates_; }

    // The controller of the present mode; the other one is null.
    NormalController* normal() const { return normal_.get(); }
    BootController* boot() const { return boot_.get(); }

signals:
    void modeChanged(qz::sim::VirtualController::Mode mode);

private:
    void onSerialEvent(int kind);
    void leaveMode();
    bool bootUpdateComplete() const;

    VirtualPort& port_;
    Mode mode_ = Mode::Normal;
    bool autoSwitch_ = false;
    QString normalSettings_ = QStringLiteral("307200,O,8,1");
    std::unique_ptr<NormalController> normal_;
    std::unique_ptr<BootController> boot_;
    NormalController::Store store_;
    bool initialised_ = true;
    QByteArray flash_;
    bool haveNewVersion_ = false;
    quint8 newVersion_[2] = {0, 0};
    int completedUpdates_ = 0;
    bool peerDtr_ = false;
};

}  // namespace qz::sim
