#include "sim/virtual_controller.h"

#include <QCryptographicHash>

#include <climits>

namespace qz::sim {

namespace {

quint8 byteAt(const QByteArray& bytes, int i)
{
    return i < bytes.size() ? static_cast<quint8>(bytes[i]) : 0;
}

struct StageName {
    const char* name;
    BootController::Stage stage;
};

const StageName kStages[] = {
    {"reset", BootController::Stage::Reset},
    {"clock", BootController::Stage::Clock},
    {"baud", BootController::Stage::BaudRate},
    {"baud-reset", BootController::Stage::BaudReset},
    {"erase", BootController::Stage::ChipErase},
    {"program", BootController::Stage::ProgramCommand},
    {"program-data", BootController::Stage::ProgramData},
    {"program-end", BootController::Stage::ProgramEnd},
    {"verify", BootController::Stage::VerifyCommand},
    {"verify-data", BootController::Stage::VerifyData},
    {"security", BootController::Stage::SecurityCommand},
    {"security-data1", BootController::Stage::SecurityData1},
    {"security-data2", BootController::Stage::SecurityData2},
};

bool stageByName(const QString& name, BootController::Stage& out)
{
    for (const StageName& s : kStages)
        if (name == QLatin1String(s.name)) {
            out = s.stage;
            return true;
        }
    return false;
}

// A whole number in decimal or, with 0x, in hex, within [low, high].
bool numberIn(const QString& text, int low, int high, int& out)
{
    bool ok = false;
    const int value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16)
                                                                                 : text.toInt(&ok, 10);
    if (!ok || value < low || value > high)
        return false;
    out = value;
    return true;
}

}  // namespace

bool parseControllerFault(const QString& text, ControllerFault& out, QString& error)
{
    out = ControllerFault{};
    const QString kind = text.section(QLatin1Char(':'), 0, 0).trimmed();
    const QString params = text.section(QLatin1Char(':'), 1);

    using NF = NormalController::Fault;
    using BK = BootController::FaultKind;
    bool needsStage = false;
    if (kind == QLatin1String("normal-busy")) {
        out.normal.fault = NF::Busy;
    } else if (kind == QLatin1String("normal-silence")) {
        out.normal.fault = NF::Silence;
    } else if (kind == QLatin1String("normal-refuse")) {
        out.normal.fault = NF::Refuse;
    } else if (kind == QLatin1String("normal-checksum")) {
        out.normal.fault = NF::BadChecksum;
    } else if (kind == QLatin1String("normal-length")) {
        out.normal.fault = NF::WrongLength;
    } else if (kind == QLatin1String("normal-split")) {
        out.normal.fault = NF::Split;
        out.normal.delayMs = 5;
    } else if (kind == QLatin1String("normal-duplicate")) {
        out.normal.fault = NF::Duplicate;
    } else if (kind == QLatin1String("boot-silence") || kind == QLatin1String("boot-nak") ||
               kind == QLatin1String("boot-checksum")) {
        out.boot = true;
        needsStage = true;
        out.bootFault.kind = kind == QLatin1String("boot-silence") ? BK::Silence
                             : kind == QLatin1String("boot-nak")  ? BK::Nak
                                                                  : BK::BadChecksum;
    } else if (kind == QLatin1String("reset-bad")) {
        out.boot = true;
        out.bootFault.stage = BootController::Stage::Reset;
        out.bootFault.kind = BK::BadChecksum;
    } else {
        error = QStringLiteral("unknown fault \"%1\"").arg(kind);
        return false;
    }

    bool haveStage = false;
    const QStringList parts = params.isEmpty() ? QStringList() : params.split(QLatin1Char(','));
    for (const QString& raw : parts) {
        const QString part = raw.trimmed();
        QString key = part.section(QLatin1Char('='), 0, 0);
        QString value = part.section(QLatin1Char('='), 1);
        if (!part.contains(QLatin1Char('='))) {
            // A bare number is the count, a bare word the stage.
            bool isNumber = false;
            part.toInt(&isNumber);
            key = isNumber || part == QLatin1String("always") ? QStringLiteral("times") : QStringLiteral("stage");
            value = part;
        }
        auto bad = [&] {
            error = QStringLiteral("%1: bad value \"%2\" for %3").arg(kind, value, key);
            return false;
        };
        int n = 0;
        if (key == QLatin1String("times")) {
            if (value == QLatin1String("always"))
                n = -1;
            else if (!numberIn(value, 1, INT_MAX, n))
                return bad();
            out.normal.times = n;
            out.bootFault.count = n < 0 ? INT_MAX : n;
        } else if (key == QLatin1String("start")) {
            if (!numberIn(value, 1, INT_MAX, n))
                return bad();
            out.start = n;
        } else if (key == QLatin1String("code") && !out.boot) {
            if (!numberIn(value, 0, 255, n))
                return bad();
            out.normal.code = n;
        } else if (key == QLatin1String("skip") && !out.boot) {
            if (!numberIn(value, 0, INT_MAX, n))
                return bad();
            out.normal.skip = n;
        } else if (key == QLatin1String("status") &&
                   (out.normal.fault == NF::Refuse || (out.boot && out.bootFault.kind == BK::Nak && needsStage))) {
            if (!numberIn(value, 0, 255, n))
                return bad();
            out.normal.status = static_cast<quint8>(n);
            out.bootFault.status = static_cast<quint8>(n);
        } else if (key == QLatin1String("length") && out.normal.fault == NF::WrongLength && !out.boot) {
            if (!numberIn(value, 0, 245, n))
                return bad();
            out.normal.length = n;
        } else if (key == QLatin1String("pieces") && out.normal.fault == NF::Split && !out.boot) {
            out.normal.pieces.clear();
            for (const QString& size : value.split(QLatin1Char('/'))) {
                if (!numberIn(size, 1, 255, n))
                    return bad();
                out.normal.pieces << n;
            }
        } else if (key == QLatin1String("gap") && out.normal.fault == NF::Split && !out.boot) {
            if (!numberIn(value, 0, 10000, n))
                return bad();
            out.normal.delayMs = n;
        } else if (key == QLatin1String("stage") && needsStage) {
            if (!stageByName(value, out.bootFault.stage))
                return bad();
            haveStage = true;
        } else if (key == QLatin1String("block") && out.boot) {
            if (!numberIn(value, 0, BootController::kBlockCount - 1, n))
                return bad();
            out.bootFault.block = n;
        } else {
            error = QStringLiteral("%1: unknown parameter \"%2\"").arg(kind, part);
            return false;
        }
    }
    if (out.normal.fault == NF::Split && !out.boot && out.normal.pieces.isEmpty())
        out.normal.pieces = {1};
    if (needsStage && !haveStage) {
        error = QStringLiteral("%1: a stage is needed").arg(kind);
        return false;
    }
    if (out.bootFault.block >= 0 && out.bootFault.stage != BootController::Stage::ProgramData &&
        out.bootFault.stage != BootController::Stage::VerifyData) {
        error = QStringLiteral("%1: block goes with program-data or verify-data").arg(kind);
        return false;
    }
    return true;
}

QString controllerFaultHelp()
{
    return QStringLiteral(
        "Faults (--fault KIND[:PARAM,...], repeatable):\n"
        "  normal-busy      answer \"busy\" (status 51) without acting\n"
        "  normal-silence   give no answer\n"
        "  normal-refuse    answer status 1 (or status=N) without acting\n"
        "  normal-checksum  act, but answer with a wrong checksum\n"
        "  normal-length    act, but answer with length=N bytes of data (default 0)\n"
        "  normal-split     act, answer in pieces (pieces=1/3/8, gap=MS between them,\n"
        "                   default 1-byte pieces 5 ms apart)\n"
        "  normal-duplicate act, send the previous answer again right before this one\n"
        "  boot-silence     give no reply at a stage (the work is not done)\n"
        "  boot-nak         reply NAK (15h, or status=N) at a stage (not done)\n"
        "  boot-checksum    reply with a wrong checksum at a stage (the work is done)\n"
        "  reset-bad        reply to the Reset command with a wrong checksum\n"
        "PARAM:\n"
        "  N, times=N       how many times (default 1; \"always\": every time)\n"
        "  code=N           normal mode: only requests with this command code\n"
        "  skip=N           normal mode: let N matching requests pass first\n"
        "  STAGE, stage=STAGE  boot mode: reset clock baud baud-reset erase program\n"
        "                   program-data program-end verify verify-data security\n"
        "                   security-data1 security-data2\n"
        "  block=N          program-data, verify-data: only this block (0..511)\n"
        "  start=N          only at the N-th start in that mode (default: at every\n"
        "                   start; the controller starts in normal mode, and again\n"
        "                   each time it switches; a restart in boot mode after a\n"
        "                   failed connection keeps what is left of the faults)\n"
        "Examples: normal-busy:3  normal-silence:code=2  reset-bad:5\n"
        "          normal-refuse:code=2,status=31 (accepted, but no data)\n"
        "          normal-split:code=124,pieces=3/3/3/3  normal-duplicate:code=124\n"
        "          boot-silence:program-data,block=100  boot-nak:erase\n");
}

VirtualController::VirtualController(VirtualPort& port, QObject* parent)
    : QObject(parent), port_(port), store_(NormalController::blankStore()),
      flash_(BootController::kFlashSize, static_cast<char>(0xFF))
{
    connect(&port_, &VirtualPort::peerLinesChanged, this, &VirtualController::onPeerLines);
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
    frameHead_.clear();
    frameRemaining_ = 0;
    if (mode == Mode::Boot) {
        ++bootStarts_;
        boot_ = std::make_unique<BootController>(port_);
        boot_->setFlash(flash_);
    } else {
        ++normalStarts_;
        normal_ = std::make_unique<NormalController>(port_, normalSettings_);
        normal_->store() = store_;
        normal_->setInitialised(initialised_);
        if (updated) {
            const quint8 v0 = haveNewVersion_ ? newVersion_[0] : byteAt(store_.firmwareVersion, 0);
            const quint8 v1 = haveNewVersion_ ? newVersion_[1] : byteAt(store_.firmwareVersion, 1);
            normal_->simulateFirmwareUpdate(v0, v1);
        }
    }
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
    if (f.start != 0 && f.start != starts(mode_))
        return;
    if (f.boot && boot_)
        boot_->addFault(f.bootFault);
    else if (!f.boot && normal_)
        normal_->addFault(f.normal);
}

bool VirtualController::breaksPreamble(quint8 b) const
{
    // A normal-mode frame whose preamble breaks off was none: the byte that
    // broke it begins anew.
    return mode_ == Mode::Normal && !frameHead_.isEmpty() && frameHead_.size() < 5 && b != 0xFF;
}

bool VirtualController::beginsFrame(quint8 first) const
{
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
        const quint8 first = static_cast<quint8>(frameHead_[0]);
        if (mode_ == Mode::Normal) {
            if (first != 0xFF)
                return 0;
            return frameHead_.size() < 9 ? -1 : 11 + static_cast<quint8>(frameHead_[8]);
        }
        if (first != 0x01 && first != 0x02)
            return 0;
        if (frameHead_.size() < 2)
            return -1;
        const int len = static_cast<quint8>(frameHead_[1]);
        return (first == 0x02 && len == 0 ? 256 : len) + 4;
    };
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (frameRemaining_ > 0) {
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
    if (autoSwitch_ && beginsFrame(first)) {
        if (mode_ == Mode::Normal && (first == 0x00 || first == 0x01))
            setMode(Mode::Boot);
        else if (mode_ == Mode::Boot && first == 0xFF)
            setMode(Mode::Normal);
        else if (mode_ == Mode::Boot && first == 0x00 && boot_ && boot_->connected())
            boot_->powerCycle();
    }
    followFrames(bytes);
}

void VirtualController::noticeDisconnected()
{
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
