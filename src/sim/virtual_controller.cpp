/*
 * Wraps a normal-mode and a boot-mode simulated controller behind one virtual port, holding at
 * most one of them at a time and building a new one on every setMode. leaveMode copies the
 * parameter store, the initialised flag, the flash image and the write count out of the outgoing
 * controller, and setMode seeds them into the next one, so they outlive each switch. With
 * automatic switching, mode changes come from the peer's DTR edges (onPeerLines). For peers
 * without modem lines they come from the first byte of a new frame seen by noticeIncoming, which
 * follows frames so that bytes in the middle of a frame never cause a switch.
 */
#include "sim/virtual_controller.h"

#include <QCryptographicHash>

namespace qz::sim {

namespace {

// Bytes past the end read as 0, so a short firmwareVersion still yields a version pair.
quint8 byteAt(const QByteArray& bytes, int i)
{
    return i < bytes.size() ? static_cast<quint8>(bytes[i]) : 0;
}

}  // namespace

// The first normal start happens here, without setMode, which is why normalStarts_ begins at 1.
VirtualController::VirtualController(VirtualPort& port, QObject* parent)
    : QObject(parent),
      port_(port),
      store_(NormalController::blankStore()),
      flash_(static_cast<int>(defaultControllerProfile().imageBytes()), static_cast<char>(0xFF))
{
    connect(&port_, &VirtualPort::peerLinesChanged, this, &VirtualController::onPeerLines);
    normal_ = std::make_unique<NormalController>(port_, normalSettings_);
    normal_->store() = store_;
}

VirtualController::~VirtualController()
{
    // Cuts the line-change signal first, so a change during destruction does not reach a
    // half-destroyed controller.
    disconnect(&port_, nullptr, this, nullptr);
}

void VirtualController::setNormalSettings(const QString& settings)
{
    normalSettings_ = settings;
    // In boot mode the port's settings are left alone; the saved settings reach the
    // NormalController built at the next normal start.
    if (mode_ == Mode::Normal)
        port_.setSettings(settings);
}

void VirtualController::setProfile(const ControllerProfile& profile)
{
    profile_ = &profile;
    // Erased flash is all FFh bytes. A boot controller already running keeps its own flash, and
    // the new profile is used from the next boot start.
    flash_ = QByteArray(static_cast<int>(profile.imageBytes()), static_cast<char>(0xFF));
}

void VirtualController::setNewFirmwareVersion(quint8 majorMinor, quint8 patch)
{
    haveNewVersion_ = true;
    newVersion_[0] = majorMinor;
    newVersion_[1] = patch;
}

NormalController::Store VirtualController::store() const
{
    // While a normal controller runs, its copy is the live one; store_ holds the value only
    // between starts.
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
    // During boot mode the boot controller's flash is live; flash_ is the copy kept across
    // switches.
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
    // Needs a boot controller, so callers check boot_ or the boot mode first. Example: erase,
    // program-end, erase keeps only the last erase onward, so the update counts as incomplete.
    const int erase = ops.lastIndexOf(QStringLiteral("erase"));
    if (erase < 0)
        return false;
    const QStringList after = ops.mid(erase);
    return after.contains(QStringLiteral("program-end")) && after.contains(QStringLiteral("security-data")) &&
           after.contains(QStringLiteral("verify-end"));
}

int VirtualController::writesOfThisStart() const
{
    int n = 0;
    if (normal_)
        n += normal_->writeRequests();
    if (boot_) {
        // Each logged erase or program operation counts as one write; verify and security steps do
        // not.
        for (const QString& op : boot_->operations())
            n += op == QLatin1String("erase") || op == QLatin1String("program") ? 1 : 0;
    }
    return n;
}

int VirtualController::writes() const
{
    return writesBefore_ + writesOfThisStart();
}

void VirtualController::leaveMode()
{
    // Counted before the controllers are dropped, because their counts go with them.
    writesBefore_ += writesOfThisStart();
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
    // Decided before leaveMode destroys boot_ and its operation log. Only a boot-to-normal switch
    // after a complete update counts.
    bool updated = false;
    if (boot_ && mode == Mode::Normal && bootUpdateComplete()) {
        updated = true;
        ++completedUpdates_;
    }
    leaveMode();
    mode_ = mode;
    // A half-followed frame belongs to the old mode, so frame following restarts with the next
    // byte.
    frameHead_.clear();
    frameRemaining_ = 0;
    if (mode == Mode::Boot) {
        ++bootStarts_;
        boot_ = std::make_unique<BootController>(port_, *profile_);
        boot_->setFlash(flash_);
    } else {
        ++normalStarts_;
        normal_ = std::make_unique<NormalController>(port_, normalSettings_);
        normal_->store() = store_;
        normal_->setInitialised(initialised_);
        if (updated) {
            // Without setNewFirmwareVersion, the update reports the version the store already
            // holds; e.g. firmwareVersion bytes 0Ch 00h give 12, 0.
            const quint8 v0 = haveNewVersion_ ? newVersion_[0] : byteAt(store_.firmwareVersion, 0);
            const quint8 v1 = haveNewVersion_ ? newVersion_[1] : byteAt(store_.firmwareVersion, 1);
            normal_->simulateFirmwareUpdate(v0, v1);
        }
    }
    // Runs after the start counter was raised, so a fault with start=n matches the n-th start of
    // this mode.
    armFaults();
    emit modeChanged(mode_);
}

void VirtualController::addFault(const ControllerFault& fault)
{
    faults_.append(fault);
    armFault(fault);
}

void VirtualController::armFaults()
{
    for (const ControllerFault& f : std::as_const(faults_))
        armFault(f);
}

void VirtualController::armFault(const ControllerFault& f)
{
    // A start of 0 arms the fault at every start; e.g. start=2 on a boot fault arms it only when
    // bootStarts_ is 2. A fault for the other mode stays planned but is not handed over.
    if (f.start != 0 && f.start != starts(mode_))
        return;
    if (f.boot && boot_)
        boot_->addFault(f.bootFault);
    else if (!f.boot && normal_)
        normal_->addFault(f.normal);
}

// Example: in normal mode, a head of FF FF followed by 01h is no frame, so 01h starts over. Once
// five FFh bytes are in, any byte is taken as the code.
bool VirtualController::breaksPreamble(quint8 b) const
{
    // A normal-mode frame whose preamble breaks off was none: the byte that
    // broke it begins anew.
    return mode_ == Mode::Normal && !frameHead_.isEmpty() && frameHead_.size() < 5 && b != 0xFF;
}

bool VirtualController::beginsFrame(quint8 first) const
{
    // True only when no frame bytes are outstanding and there is either no head or one that this
    // byte would break.
    return frameRemaining_ == 0 && (frameHead_.isEmpty() || breaksPreamble(first));
}

void VirtualController::followFrames(const QByteArray& bytes)
{
    // The tool's frames: normal mode FF FF FF FF FF, code, status, direction,
    // length n, n bytes, checksum, 00 (n + 11 bytes); boot mode 00h bytes
    // before a connection, command frames 01h LEN ... (LEN + 4 bytes) and
    // data frames 02h LEN ... (LEN + 4, LEN 00h = 256). Anything else is
    // taken byte by byte.
    auto frameLength = [this]() -> qint64 {
        // Returns 0 when the first byte cannot start a frame in this mode (that byte is then taken
        // alone), -1 while more head bytes are needed, and otherwise the full frame length.
        const quint8 first = static_cast<quint8>(frameHead_[0]);
        if (mode_ == Mode::Normal) {
            if (first != 0xFF)
                return 0;
            // The length byte is the ninth; e.g. length 3 gives 14 bytes, so after 9 head bytes, 5
            // remain.
            return frameHead_.size() < 9 ? -1 : 11 + static_cast<quint8>(frameHead_[8]);
        }
        if (first != 0x01 && first != 0x02)
            return 0;
        if (frameHead_.size() < 2)
            return -1;
        const int len = static_cast<quint8>(frameHead_[1]);
        // Example: 01 05 opens a 9-byte command frame, and 02 00 a 260-byte data frame.
        return (first == 0x02 && len == 0 ? 256 : len) + 4;
    };
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (frameRemaining_ > 0) {
            // Skips the rest of a frame whose length is known, which may run on into later pieces.
            const qint64 take = qMin<qint64>(frameRemaining_, bytes.size() - i);
            frameRemaining_ -= take;
            i += take;
            continue;
        }
        const quint8 b = static_cast<quint8>(bytes[i++]);
        if (breaksPreamble(b))
            frameHead_.clear();
        frameHead_.append(static_cast<char>(b));
        const qint64 total = frameLength();
        if (total == 0) {
            frameHead_.clear();
        } else if (total > 0) {
            // Subtracts the head bytes already seen and empties the head, so the next frame starts
            // fresh.
            frameRemaining_ = total - frameHead_.size();
            frameHead_.clear();
        }
    }
}

void VirtualController::noticeIncoming(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    const quint8 first = static_cast<quint8>(bytes[0]);
    // Only the piece's first byte is judged, and only if it opens a frame.
    if (autoSwitch_ && beginsFrame(first)) {
        if (mode_ == Mode::Normal && (first == 0x00 || first == 0x01))
            setMode(Mode::Boot);
        else if (mode_ == Mode::Boot && first == 0xFF)
            setMode(Mode::Normal);
        else if (mode_ == Mode::Boot && first == 0x00 && boot_ && boot_->connected())
            boot_->powerCycle();
    }
    // Followed after any switch, so the piece is measured by the new mode's rules from an empty
    // head.
    followFrames(bytes);
}

void VirtualController::noticeDisconnected()
{
    // A closed port ends any frame in progress.
    frameHead_.clear();
    frameRemaining_ = 0;
    if (autoSwitch_ && mode_ == Mode::Boot && boot_ && bootUpdateComplete())
        setMode(Mode::Normal);
}

void VirtualController::onPeerLines()
{
    // Followed at once: the operator has the controller in the right mode
    // before the tool's next bytes reach it.
    if (!autoSwitch_)
        return;
    // The peer's DTR shows here as DSR. Only its edges matter, and they are tracked in peerDtr_.
    const bool dtr = port_.getDsr();
    const bool rose = dtr && !peerDtr_;
    const bool fell = !dtr && peerDtr_;
    peerDtr_ = dtr;
    if (rose && mode_ == Mode::Normal) {
        setMode(Mode::Boot);
        // Set again after setMode, so the next change is compared with the raised line whatever
        // happened to peerDtr_ during the switch.
        peerDtr_ = true;
    } else if (rose && boot_) {
        // A new connection after a failed one: the operator has restarted
        // the controller, still in boot mode, as the wizard asks.
        boot_->powerCycle();
    } else if (fell && mode_ == Mode::Boot && bootUpdateComplete()) {
        // Only after a complete update; a drop in the middle of an update leaves the controller in
        // boot mode.
        setMode(Mode::Normal);
        peerDtr_ = false;
    }
}

}  // namespace qz::sim
