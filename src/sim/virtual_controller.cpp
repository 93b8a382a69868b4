#include "sim/virtual_controller.h"

#include <QCryptographicHash>

namespace qz::sim {

namespace {

quint8 byteAt(const QByteArray& bytes, int i)
{
    return i < bytes.size() ? static_cast<quint8>(bytes[i]) : 0;
}

}  // namespace

VirtualController::VirtualController(VirtualPort& port, QObject* parent)
    : QObject(parent), port_(port), store_(NormalController::blankStore()),
      flash_(BootController::kFlashSize, static_cast<char>(0xFF))
{
    connect(&port_, &SerialPort::serialEvent, this, &VirtualController::onSerialEvent);
    normal_ = std::make_unique<NormalController>(port_, normalSettings_);
    normal_->store() = store_;
}

VirtualController::~VirtualController()
{
    disconnect(&port_, nullptr, this, nullptr);
}

void VirtualController::setNormalSettings(const QString& settings)
{
    normalSettings_ = settings;
    if (mode_ == Mode::Normal)
        port_.setSettings(settings);
}

void VirtualController::setNewFirmwareVersion(quint8 majorMinor, quint8 patch)
{
    haveNewVersion_ = true;
    newVersion_[0] = majorMinor;
    newVersion_[1] = patch;
}

NormalController::Store VirtualController::store() const
{
    return normal_ ? normal_->store() : store_;
}

void VirtualController::setStore(const NormalController::Store& store)
{
    store_ = store;
    if (normal_)
        normal_->store() = store;
}

QByteArray VirtualController::flash() const
{
    return boot_ ? boot_->flash() : flash_;
}

QByteArray VirtualController::flashDigest() const
{
    return QCryptographicHash::hash(flash(), QCryptographicHash::Sha256).toHex();
}

bool VirtualController::bootUpdateComplete() const
{
    // Since the last erase: programmed, secured and verified.
    const QStringList& ops = boot_->operations();
    const int erase = ops.lastIndexOf(QStringLiteral("erase"));
    if (erase < 0)
        return false;
    const QStringList after = ops.mid(erase);
    return after.contains(QStringLiteral("program-end")) && after.contains(QStringLiteral("security-data")) &&
           after.contains(QStringLiteral("verify-end"));
}

void VirtualController::leaveMode()
{
    if (normal_) {
        store_ = normal_->store();
        initialised_ = normal_->initialised();
        normal_.reset();
    }
    if (boot_) {
        flash_ = boot_->flash();
        boot_.reset();
    }
    // Power off: the controller lets go of the line.
    port_.closePort();
}

void VirtualController::setMode(Mode mode)
{
    bool updated = false;
    if (boot_ && mode == Mode::Normal && bootUpdateComplete()) {
        updated = true;
        ++completedUpdates_;
    }
    leaveMode();
    mode_ = mode;
    if (mode == Mode::Boot) {
        boot_ = std::make_unique<BootController>(port_);
        boot_->setFlash(flash_);
    } else {
        normal_ = std::make_unique<NormalController>(port_, normalSettings_);
        normal_->store() = store_;
        normal_->setInitialised(initialised_);
        if (updated) {
            const quint8 v0 = haveNewVersion_ ? newVersion_[0] : byteAt(store_.firmwareVersion, 0);
            const quint8 v1 = haveNewVersion_ ? newVersion_[1] : byteAt(store_.firmwareVersion, 1);
            normal_->simulateFirmwareUpdate(v0, v1);
        }
    }
    emit modeChanged(mode_);
}

void VirtualController::noticeIncoming(const QByteArray& bytes)
{
    if (!autoSwitch_ || bytes.isEmpty())
        return;
    const quint8 first = static_cast<quint8>(bytes[0]);
    if (mode_ == Mode::Normal && (first == 0x00 || first == 0x01))
        setMode(Mode::Boot);
    else if (mode_ == Mode::Boot && first == 0xFF)
        setMode(Mode::Normal);
}

void VirtualController::onSerialEvent(int kind)
{
    if (kind != EV_DSR || !autoSwitch_)
        return;
    const bool dtr = port_.getDsr();
    const bool rose = dtr && !peerDtr_;
    const bool fell = !dtr && peerDtr_;
    peerDtr_ = dtr;
    if (rose && mode_ == Mode::Normal) {
        setMode(Mode::Boot);
        peerDtr_ = true;
    } else if (rose && boot_) {
        // A new connection after a failed one: the operator has restarted
        // the controller, still in boot mode, as the wizard asks.
        boot_->powerCycle();
    } else if (fell && mode_ == Mode::Boot && bootUpdateComplete()) {
        setMode(Mode::Normal);
        peerDtr_ = false;
    }
}

}  // namespace qz::sim
