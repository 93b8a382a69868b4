/*
 * Plays the controller's side of the normal-mode protocol on a virtual port. Arriving bytes
 * collect in rx_ and parseFrames cuts them into frames. handle logs and checks each frame and
 * matches it against the fault rules; act changes the store and the access mode, and send builds
 * the answer frame. An answer goes out at once or waits in later_, ordered by its due moment on
 * the monotonic clock, until writeDue drains it when the single-shot timer fires. access_,
 * initialised_, store_, lastAnswer_ and splitEndNs_ carry state from one request to the next.
 */
#include "sim/normal_controller.h"

#include "core/event_loop.h"

#include <QTimer>

#include <optional>

namespace qz::sim {

namespace {

// Command codes and statuses as the controller knows them.
constexpr quint8 kModelName = 1;
constexpr quint8 kSerialNumber = 2;
constexpr quint8 kItem04 = 4;
constexpr quint8 kFirmwareVersion = 5;
constexpr quint8 kItem06 = 6;
constexpr quint8 kParamInit = 124;
constexpr quint8 kAccessMode = 127;

constexpr quint8 kStatusOk = 0;
constexpr quint8 kStatusRefused = 1;
constexpr quint8 kStatusBusy = 51;

// The levels kept in access_, which are also the mode byte of an access request.
constexpr int kAccessClosed = 0;
constexpr int kAccessRead = 1;
constexpr int kAccessWrite = 2;

quint8 byteAt(const QByteArray& b, int i)
{
    return static_cast<quint8>(b[i]);
}

// Cuts or zero-pads to width: "AB" with width 4 becomes "AB\0\0".
QByteArray fixed(const QByteArray& bytes, int width)
{
    QByteArray out = bytes.left(width);
    if (out.size() < width)
        out.append(QByteArray(width - out.size(), '\0'));
    return out;
}

QByteArray twoBytes(quint8 a, quint8 b)
{
    QByteArray out(2, '\0');
    out[0] = static_cast<char>(a);
    out[1] = static_cast<char>(b);
    return out;
}

}  // namespace

NormalController::Store NormalController::blankStore()
{
    return Store{QByteArray(8, ' '), QByteArray(6, ' '), QByteArray(2, '\0'), QByteArray(2, '\0'), QByteArray(2, '\0')};
}

NormalController::NormalController(VirtualPort& port, const QString& settings, QObject* parent)
    : QObject(parent), port_(port), store_(blankStore())
{
    port_.setSettings(settings);
    port_.setReceiveThreshold(1);
    port_.setRts(true);
    if (!port_.isOpen())
        port_.openPort();
    port_.setRts(true);
    connect(&port_, &SerialPort::serialEvent, this, &NormalController::onSerialEvent);
    // One shot only, because writeDue restarts it for whichever entry is due next.
    laterTimer_.setSingleShot(true);
    laterTimer_.setTimerType(Qt::PreciseTimer);
    connect(&laterTimer_, &QTimer::timeout, this, &NormalController::writeDue);
}

NormalController::~NormalController() = default;

void NormalController::setStore(const QByteArray& modelName, const QByteArray& serialNumber, quint8 item04,
                                quint8 versionMajorMinor, quint8 versionPatch, quint8 item06)
{
    // Text fields are cut or zero-padded to their fixed widths of 8 and 6 bytes.
    store_.modelName = fixed(modelName, 8);
    store_.serialNumber = fixed(serialNumber, 6);
    store_.item04 = twoBytes(item04, 0);
    store_.firmwareVersion = twoBytes(versionMajorMinor, versionPatch);
    store_.item06 = twoBytes(item06, 0);
}

void NormalController::simulateFirmwareUpdate(quint8 versionMajorMinor, quint8 versionPatch)
{
    store_.firmwareVersion = twoBytes(versionMajorMinor, versionPatch);
    // The default password no longer opens write access until parameter initialisation runs again,
    // and any open access is closed.
    initialised_ = false;
    access_ = kAccessClosed;
}

void NormalController::setCtsAsserted(bool on)
{
    port_.setRts(on);
}

int NormalController::countReceived(int code, int direction) const
{
    int n = 0;
    for (const Request& r : received_)
        if (r.wellFormed && r.code == code && (direction < 0 || r.direction == direction))
            ++n;
    return n;
}

int NormalController::writeRequests() const
{
    int n = 0;
    for (const Request& r : received_)
        if (r.wellFormed && r.direction == 1 && r.code != kAccessMode)
            ++n;
    return n;
}

void NormalController::onSerialEvent(int kind)
{
    if (kind != 2)  // bytes received
        return;
    rx_.append(port_.readAll());
    parseFrames();
}

void NormalController::parseFrames()
{
    const QByteArray preamble(5, '\xFF');
    for (;;) {
        const qsizetype start = rx_.indexOf(preamble);
        if (start < 0) {
            // Keep trailing FF bytes: they may begin the next preamble.
            int keep = 0;
            // Keeps at most four trailing FF bytes, since a fifth would already have formed a
            // preamble.
            while (keep < 4 && keep < rx_.size() && byteAt(rx_, static_cast<int>(rx_.size()) - 1 - keep) == 0xFF)
                ++keep;
            rx_ = rx_.right(keep);
            return;
        }
        // Bytes before the preamble are dropped.
        rx_.remove(0, start);
        // A run of more than five FF bytes is shortened so that index 5 holds the code; with seven
        // FF bytes, two are removed.
        while (rx_.size() > 5 && byteAt(rx_, 5) == 0xFF)
            rx_.remove(0, 1);
        // The length byte at index 8 must have arrived before the frame's size is known.
        if (rx_.size() < 9)
            return;
        const int n = byteAt(rx_, 8);
        // Five preamble bytes, code, status, direction, length, payload, checksum and trailing
        // zero: with n = 2 the frame is 13 bytes.
        const int total = n + 11;
        if (rx_.size() < total)
            return;
        const QByteArray frame = rx_.left(total);
        rx_.remove(0, total);

        Request req;
        req.code = byteAt(frame, 5);
        req.status = byteAt(frame, 6);
        req.direction = byteAt(frame, 7);
        req.payload = frame.mid(9, n);
        req.raw = frame;
        quint8 sum = req.code ^ req.status ^ req.direction ^ static_cast<quint8>(n);
        for (int i = 0; i < n; ++i)
            sum ^= byteAt(req.payload, i);
        // handle logs a frame that fails either check but never answers it.
        req.wellFormed = sum == byteAt(frame, 9 + n) && byteAt(frame, 10 + n) == 0;
        handle(req);
    }
}

const NormalController::FaultRule* NormalController::takeFault(const Request& req)
{
    // Rules are tried in list order and the first match wins. skip counts only matching requests,
    // a rule whose times reaches 0 stays in the list but never matches again, and times -1 is
    // never decremented.
    for (FaultRule& rule : faults_) {
        if (rule.code >= 0 && rule.code != req.code)
            continue;
        if (rule.direction >= 0 && rule.direction != req.direction)
            continue;
        // A mode filter matches only access-mode requests whose first payload byte equals the
        // mode.
        if (rule.mode >= 0 && (req.code != kAccessMode || req.payload.isEmpty() || byteAt(req.payload, 0) != rule.mode))
            continue;
        if (rule.times == 0)
            continue;
        if (rule.skip > 0) {
            --rule.skip;
            continue;
        }
        if (rule.times > 0)
            --rule.times;
        return &rule;
    }
    return nullptr;
}

void NormalController::handle(const Request& req)
{
    // Every frame is logged first, malformed ones included.
    received_.append(req);
    if (!req.wellFormed)
        return;

    std::optional<FaultRule> fault;
    if (const FaultRule* f = takeFault(req))
        fault = *f;

    // Silence, Busy and Refuse return before act, so the store and the access mode stay unchanged.
    if (fault && fault->fault == Fault::Silence)
        return;
    if (fault && fault->fault == Fault::Busy) {
        send(req.code, req.direction, Answer{kStatusBusy, {}}, nullptr, 0);
        return;
    }
    if (fault && fault->fault == Fault::Refuse) {
        send(req.code, req.direction, Answer{fault->status, {}}, nullptr, 0);
        return;
    }

    Answer answer = act(req);
    // Only a successful initialisation waits; a Late fault takes the larger delay, so an
    // initDelayMs_ of 200 with a Late of 50 waits 200 ms.
    int delayMs = (req.code == kParamInit && answer.status == kStatusOk) ? initDelayMs_ : 0;
    if (fault) {
        switch (fault->fault) {
        case Fault::EchoMode:
            if (req.code == kAccessMode && !answer.payload.isEmpty())
                answer.payload[0] = static_cast<char>(fault->status);
            break;
        // Cuts or pads the payload: an 8-byte model name with length 3 goes out as 3 bytes.
        case Fault::WrongLength: answer.payload = fixed(answer.payload, fault->length); break;
        case Fault::Late: delayMs = std::max(delayMs, fault->delayMs); break;
        default: break;
        }
    }
    // Only the code byte changes; send computes the checksum over the substituted code.
    const quint8 code = fault && fault->fault == Fault::OtherCode ? static_cast<quint8>(fault->answerCode) : req.code;
    send(code, req.direction, answer, fault ? &*fault : nullptr, delayMs);
}

NormalController::Answer NormalController::act(const Request& req)
{
    switch (req.code) {
    case kAccessMode: return answerAccess(req);
    case kParamInit: {
        // Keeps the firmware version, blanks the rest and sets initialised_, after which the
        // default password also opens write access.
        if (access_ != kAccessWrite || req.direction != 1)
            return Answer{kStatusRefused, {}};
        const QByteArray version = store_.firmwareVersion;
        store_ = blankStore();
        store_.firmwareVersion = version;
        initialised_ = true;
        return Answer{kStatusOk, {}};
    }
    case kModelName: return answerField(req, store_.modelName, 8, true);
    case kSerialNumber: return answerField(req, store_.serialNumber, 6, true);
    case kItem04: return answerField(req, store_.item04, 2, true);
    case kFirmwareVersion: return answerField(req, store_.firmwareVersion, 2, false);
    case kItem06: return answerField(req, store_.item06, 2, true);
    default: return Answer{kStatusRefused, {}};
    }
}

NormalController::Answer NormalController::answerAccess(const Request& req)
{
    // An access request must be a write carrying at least the mode byte.
    if (req.direction != 1 || req.payload.isEmpty())
        return Answer{kStatusRefused, {}};
    const int mode = byteAt(req.payload, 0);
    const QByteArray password = req.payload.mid(1);
    bool granted = false;
    switch (mode) {
    case kAccessClosed: granted = true; break;
    case kAccessRead: granted = password == defaultPassword_; break;
    case kAccessWrite:
        // The password is the payload after the mode byte, compared as exact bytes with the 6-byte
        // stored serial number.
        granted = access_ == kAccessWrite || password == store_.serialNumber ||
                  (initialised_ && password == defaultPassword_);
        break;
    // Unknown modes are refused and the access mode stays as it was.
    default: break;
    }
    if (!granted)
        return Answer{kStatusRefused, {}};
    access_ = mode;
    // Any echo length other than 7 gives a single byte.
    QByteArray echo(echoLength_ == 7 ? 7 : 1, '\0');
    echo[0] = static_cast<char>(mode);
    return Answer{kStatusOk, echo};
}

NormalController::Answer NormalController::answerField(const Request& req, QByteArray& field, int length, bool writable)
{
    if (req.direction == 1) {
        // A serial number of 5 bytes is refused, and the firmware version can never be written.
        if (access_ != kAccessWrite || !writable || req.payload.size() != length)
            return Answer{kStatusRefused, {}};
        // field refers into store_, so the write lands in the store itself.
        field = req.payload;
        return Answer{kStatusOk, field};
    }
    // A read needs read or write access.
    if (access_ == kAccessClosed)
        return Answer{kStatusRefused, {}};
    return Answer{kStatusOk, field};
}

void NormalController::send(quint8 code, quint8 direction, const Answer& answer, const FaultRule* fault, int delayMs)
{
    const int n = static_cast<int>(answer.payload.size());
    QByteArray frame(5, '\xFF');
    frame.append(static_cast<char>(code));
    frame.append(static_cast<char>(answer.status));
    frame.append(static_cast<char>(direction));
    frame.append(static_cast<char>(n));
    frame.append(answer.payload);
    // Unlike a request, the answer carries no trailing zero after the checksum.
    quint8 sum = code ^ answer.status ^ direction ^ static_cast<quint8>(n);
    for (int i = 0; i < n; ++i)
        sum ^= byteAt(answer.payload, i);
    // BadChecksum alters the checksum only after it has been computed over the true bytes.
    if (fault && fault->fault == Fault::BadChecksum)
        sum ^= 0x5A;
    frame.append(static_cast<char>(sum));
    const QByteArray previous = lastAnswer_;
    // Stores the answer before stray bytes or a duplicate are added, so a later Duplicate replays
    // only the answer itself.
    lastAnswer_ = frame;
    if (fault && fault->fault == Fault::Stray)
        frame.append(fault->bytes);
    if (fault && fault->fault == Fault::Duplicate) {
        // With a delay and an earlier answer, the old frame goes out at delayMs and the new one at
        // delayMs plus the fault's delay; otherwise both share one write, and with no earlier
        // answer nothing is added.
        if (fault->delayMs > 0 && !previous.isEmpty()) {
            // The duplicate comes by itself, the answer a moment later.
            writeNowOrLater(previous, delayMs);
            delayMs += fault->delayMs;
        } else {
            frame.prepend(previous);
        }
    }

    if (fault && fault->fault == Fault::Split && !fault->pieces.isEmpty()) {
        // The pieces of one answer follow one another on the line: an
        // answer given meanwhile (to a resend) comes after the last one.
        const qint64 now = loop::nowNs();
        // No piece starts before the last piece of an earlier split answer. Example: pieces {3, 4}
        // 10 ms apart on a 12-byte frame send bytes 0–2 at at0, bytes 3–6 at at0+10 ms and bytes
        // 7–11 at at0+20 ms.
        qint64 at0 = std::max(now + qint64(delayMs) * 1000000, splitEndNs_);
        int at = 0;
        qint64 due = at0;
        for (int size : fault->pieces) {
            // Pieces beyond the end of the frame are skipped.
            if (at >= frame.size())
                break;
            writeAt(frame.mid(at, size), due);
            at += size;
            due += qint64(fault->delayMs) * 1000000;
        }
        if (at < frame.size())
            writeAt(frame.mid(at), due);
        splitEndNs_ = due;
        return;
    }
    writeNowOrLater(frame, delayMs);
}

void NormalController::writeNowOrLater(const QByteArray& bytes, int delayMs)
{
    qint64 due = loop::nowNs() + qint64(delayMs) * 1000000;
    // Behind an answer still going out in pieces.
    if (!later_.isEmpty() && due < splitEndNs_)
        due = splitEndNs_;
    writeAt(bytes, due);
}

void NormalController::writeAt(const QByteArray& bytes, qint64 due)
{
    // Writes at once only if nothing is queued, so a new answer never overtakes a held-back one.
    if (due <= loop::nowNs() && later_.isEmpty()) {
        port_.writeBytes(bytes);
        return;
    }
    auto at = later_.end();
    // Goes in after entries with the same or an earlier moment, so equal moments keep the order
    // they were added in.
    while (at != later_.begin() && std::prev(at)->dueNs > due)
        --at;
    later_.insert(at, Later{due, bytes});
    writeDue();
}

void NormalController::writeDue()
{
    const qint64 now = loop::nowNs();
    while (!later_.isEmpty() && later_.first().dueNs <= now)
        port_.writeBytes(later_.takeFirst().bytes);
    if (later_.isEmpty()) {
        laterTimer_.stop();
        return;
    }
    // Whole milliseconds, rounded up: woken early, it looks again.
    const qint64 left = later_.first().dueNs - now;
    // With 1.2 ms left the timer is set to 2 ms.
    laterTimer_.start(static_cast<int>((left + 999999) / 1000000));
}

}  // namespace qz::sim
