#include "link/virtual_port.h"

#include "core/event_loop.h"

#include <QVariant>

#include <algorithm>

namespace qz {

namespace {

constexpr qint64 kNsPerMs = 1000000;
// The event loop's timers count whole milliseconds: a piece woken for by a
// timer alone would arrive up to a millisecond late (a short reply at the
// higher rates by more than its own time on the wire). So the delivery
// timer wakes at the last whole millisecond before the piece is due, and the
// rest, less than this, is slept precisely.
constexpr qint64 kPreciseWaitNs = kNsPerMs;

// On a paced line, the moment the bytes the device end is taking in reached
// it: what the device writes back meanwhile goes on the wire from then on,
// even when this process took the bytes in late (a real device does not wait
// for the PC to wake). Set on the device end while it takes a piece in.
constexpr char kAnswerFromNs[] = "qzAnswerFromNs";

// Milliseconds until a moment, rounded up so that a timer never fires early.
int msUntil(qint64 dueNs, qint64 nowNs)
{
    if (dueNs <= nowNs)
        return 0;
    const qint64 ms = (dueNs - nowNs + kNsPerMs - 1) / kNsPerMs;
    return static_cast<int>(std::min<qint64>(ms, 24LL * 3600 * 1000));
}

// Whole milliseconds until a moment, rounded down: a timer started with it
// wakes at most a millisecond before the moment.
int msBefore(qint64 dueNs, qint64 nowNs)
{
    if (dueNs <= nowNs)
        return 0;
    return static_cast<int>(std::min<qint64>((dueNs - nowNs) / kNsPerMs, 24LL * 3600 * 1000));
}

// Whether a receiver set up like rx understands what a sender set up like tx
// puts on the line. A different number of stop bits does no harm: a receiver
// checks only the first.
bool understood(const PortSettings& tx, const PortSettings& rx)
{
    return tx.baudRate == rx.baudRate && tx.parity == rx.parity && tx.dataBits == rx.dataBits;
}

// What a receiver makes of bytes sent with other settings: at another speed
// a different number of bytes of noise; at the same speed with other parity
// or data bits, every byte damaged. Never the bytes that were sent.
QByteArray garble(const QByteArray& in, const PortSettings& tx, const PortSettings& rx)
{
    if (tx.baudRate != rx.baudRate && tx.baudRate > 0) {
        const qint64 n = in.size();
        qint64 outLen = (n * rx.baudRate + tx.baudRate / 2) / tx.baudRate;
        outLen = std::clamp<qint64>(outLen, 1, 2 * n);
        quint32 x = 2166136261u;
        for (char c : in)
            x = (x ^ static_cast<quint8>(c)) * 16777619u;
        QByteArray out(outLen, '\0');
        for (qint64 i = 0; i < outLen; ++i) {
            x = x * 1103515245u + 12345u;
            quint8 b = static_cast<quint8>(x >> 16);
            if (i < n && b == static_cast<quint8>(in[i]))
                b ^= 0x5A;
            out[i] = static_cast<char>(b);
        }
        return out;
    }
    const quint8 mask = static_cast<quint8>(0xFF >> (8 - std::clamp(rx.dataBits, 4, 8)));
    QByteArray out(in.size(), '\0');
    for (qsizetype i = 0; i < in.size(); ++i)
        out[i] = static_cast<char>((static_cast<quint8>(in[i]) ^ 0xA5) & mask);
    return out;
}

}  // namespace

VirtualPort::VirtualPort(VirtualPortPair& pair) : SerialPortBase(&pair), pair_(pair)
{
    for (int n = 1; n <= 16; ++n)
        available_.insert(n);
    deliveryTimer_.setSingleShot(true);
    deliveryTimer_.setTimerType(Qt::PreciseTimer);
    sendTimer_.setSingleShot(true);
    sendTimer_.setTimerType(Qt::PreciseTimer);
    connect(&deliveryTimer_, &QTimer::timeout, this, &VirtualPort::deliverDue);
    connect(&sendTimer_, &QTimer::timeout, this, &VirtualPort::checkSend);
}

VirtualPort* VirtualPort::peer() const
{
    return this == pair_.tool_ ? pair_.device_ : pair_.tool_;
}

qint64 VirtualPort::nowNs() const
{
    return pair_.clock_.nsecsElapsed();
}

bool VirtualPort::applySettingsWhileOpen(const QString&, const PortSettings& p)
{
    if (check_ && !check_(p))
        return false;
    if (pair_.paced_) {
        // Bytes still on the line leave at the new speed: the other end,
        // still at the old one, reads noise.
        const qint64 now = nowNs();
        for (InFlight& piece : inFlight_) {
            if (piece.wireEndNs > now)
                piece.sender = p;
        }
    }
    return true;
}

void VirtualPort::sendThresholdChanged()
{
    if (open_ && sendArmed_)
        sendTimer_.start(0);
}

OpenFailure VirtualPort::openPort()
{
    if (open_)
        return OpenFailure::Other;
    if (pair_.vanished_ || !available_.contains(portNumber()))
        return OpenFailure::InvalidPort;
    if (busy_)
        return OpenFailure::Other;
    if (settingsRefused())
        return OpenFailure::BadSettings;
    if (check_ && !check_(parsedSettings())) {
        setLastError(QStringLiteral("the device does not take them"));
        return OpenFailure::BadSettings;
    }
    const bool rtsBefore = rts(), dtrBefore = dtr();
    open_ = true;
    rx_.clear();
    dropOutput();
    // RTS and DTR asked for while closed come up now.
    linesChanged(rtsBefore, dtrBefore);
    return OpenFailure::None;
}

void VirtualPort::closePort()
{
    if (!open_)
        return;
    const bool rtsBefore = rts(), dtrBefore = dtr();
    shutDown();
    linesChanged(rtsBefore, dtrBefore);
}

void VirtualPort::shutDown()
{
    open_ = false;
    dropWantedLines();
    rx_.clear();
    dropOutput();
}

void VirtualPort::dropOutput()
{
    inFlight_.clear();
    outgoing_.clear();
    lineFreeAtNs_ = 0;
    lastDueNs_ = 0;
    sendArmed_ = false;
    deliveryTimer_.stop();
    sendTimer_.stop();
}

bool VirtualPort::writeBytes(const QByteArray& bytes)
{
    if (!open_)
        return false;
    if (bytes.isEmpty())
        return true;
    written_.append(bytes);

    qint64 now = nowNs();
    if (pair_.paced_ && this == pair_.device_) {
        const QVariant from = property(kAnswerFromNs);
        if (from.isValid())
            now = std::min(now, from.toLongLong());
    }
    const qint64 total = bytes.size();
    qint64 start = now;
    qint64 byteNs = 0;
    if (pair_.paced_ && parsedSettings().baudRate > 0) {
        // The line carries one write after the other, 10 bits a byte.
        start = std::max(now, lineFreeAtNs_);
        byteNs = 10LL * 1000000000LL / parsedSettings().baudRate;
        lineFreeAtNs_ = start + byteNs * total;
    }
    outgoing_.append(Outgoing{start, byteNs, static_cast<int>(total)});

    // Each piece arrives when its last byte has been on the wire, plus the
    // delay the hook gives it; pieces keep their order. On an unpaced line a
    // piece without delay is with the other end before this call returns, as
    // bytes handed to a driver are; its event still comes from the event
    // loop.
    const QList<Chunk> chunks = hook_ ? hook_(bytes) : QList<Chunk>{Chunk{0, bytes}};
    qint64 through = 0;
    for (const Chunk& c : chunks) {
        through += c.bytes.size();
        if (c.bytes.isEmpty())
            continue;
        const qint64 onWire = std::clamp<qint64>(through, 1, total);
        const qint64 wireEnd = start + byteNs * onWire;
        qint64 due = wireEnd + qint64(std::max(0, c.delayMs)) * kNsPerMs;
        due = std::max(due, lastDueNs_);
        lastDueNs_ = due;
        if (!pair_.paced_ && c.delayMs <= 0 && inFlight_.isEmpty()) {
            peer()->deliverLater(c.bytes, parsedSettings());
            continue;
        }
        inFlight_.append(InFlight{due, wireEnd, c.bytes, parsedSettings()});
    }
    armDelivery();

    sendArmed_ = true;
    sendTimer_.start(0);
    return true;
}

bool VirtualPort::drainOutput(int timeoutMs)
{
    if (!open_)
        return false;
    if (!pair_.paced_)
        return true;  // nothing is ever on an unpaced line
    // Until this end's clock says the last byte has left: a sleep of the
    // system may end short of its time.
    const qint64 limit = nowNs() + qint64(std::max(0, timeoutMs)) * kNsPerMs;
    for (;;) {
        const qint64 now = nowNs();
        if (now >= lineFreeAtNs_)
            return true;
        if (now >= limit)
            return false;
        loop::sleepNs(std::min(lineFreeAtNs_, limit) - now);
    }
}

void VirtualPort::deliverLater(const QByteArray& bytes, const PortSettings& sender)
{
    if (!open_ || bytes.isEmpty())
        return;
    takeIn(bytes, sender);
    postReceiveCheck();
}

void VirtualPort::takeArrived()
{
    // Pieces whose moment has come are with this end's driver, even when the
    // process has not yet run the timer that hands them over. The event for
    // them still comes (if bytes are left by then).
    VirtualPort* from = peer();
    const qint64 now = nowNs();
    bool took = false;
    while (!from->inFlight_.isEmpty() && from->inFlight_.first().dueNs <= now) {
        const InFlight piece = from->inFlight_.takeFirst();
        if (open_)
            takeIn(piece.bytes, piece.sender);
        took = true;
    }
    if (took) {
        from->armDelivery();
        postReceiveCheck();
    }
}

void VirtualPort::armDelivery()
{
    if (inFlight_.isEmpty()) {
        deliveryTimer_.stop();
        return;
    }
    deliveryTimer_.start(msBefore(inFlight_.first().dueNs, nowNs()));
}

void VirtualPort::deliverDue()
{
    if (inFlight_.isEmpty())
        return;
    const qint64 wait = inFlight_.first().dueNs - nowNs();
    if (wait > kPreciseWaitNs) {
        armDelivery();
        return;
    }
    if (wait > 0)
        loop::sleepNs(wait);
    // One piece per turn of the event loop; the next is armed first so that
    // it can arrive while a handler of this one yields.
    const InFlight piece = inFlight_.takeFirst();
    armDelivery();
    VirtualPort* to = peer();
    if (!pair_.paced_) {
        to->deliver(piece.bytes, piece.sender);
        return;
    }
    const bool device = to == pair_.device_;
    if (device)
        to->setProperty(kAnswerFromNs, piece.dueNs);
    to->deliver(piece.bytes, piece.sender);
    if (device)
        to->setProperty(kAnswerFromNs, QVariant());
    // This process woke late: the answer the device gave from the piece's
    // own moment is already due as well, and arrives now, before timers that
    // ran out while the process was not running (a reply time-out of the
    // tool would otherwise fire first, as it never would on a real line).
    // The send event of the write it answers comes first, as on a line.
    if (!device || to->inFlight_.isEmpty() || to->inFlight_.first().dueNs > nowNs())
        return;
    if (sendArmed_)
        checkSend();
    if (!sendArmed_ && open_)
        to->deliverDue();
}

void VirtualPort::takeIn(const QByteArray& bytes, const PortSettings& sender)
{
    rx_.append(understood(sender, parsedSettings()) ? bytes : garble(bytes, sender, parsedSettings()));
}

void VirtualPort::deliver(const QByteArray& bytes, const PortSettings& sender)
{
    if (!open_ || bytes.isEmpty())
        return;
    takeIn(bytes, sender);
    if (receiveThreshold() > 0 && rx_.size() >= receiveThreshold())
        emit serialEvent(EvReceive);
}

int VirtualPort::bytesWaiting() const
{
    // The tool's end sees what has arrived by now (see takeArrived).
    if (this == pair_.tool_)
        const_cast<VirtualPort*>(this)->takeArrived();
    return static_cast<int>(rx_.size());
}

QByteArray VirtualPort::readAll()
{
    if (this == pair_.tool_)
        takeArrived();
    QByteArray out;
    out.swap(rx_);
    return out;
}

int VirtualPort::pendingAt(qint64 now) const
{
    // A byte leaves the transmit buffer when its first bit goes out.
    qint64 pending = 0;
    for (const Outgoing& o : outgoing_) {
        qint64 started = 0;
        if (now >= o.startNs)
            started = o.byteNs > 0 ? std::min<qint64>(o.count, (now - o.startNs) / o.byteNs + 1) : o.count;
        pending += o.count - started;
    }
    return static_cast<int>(pending);
}

int VirtualPort::bytesToSend() const
{
    return open_ ? pendingAt(nowNs()) : 0;
}

void VirtualPort::checkSend()
{
    if (!open_ || !sendArmed_)
        return;
    if (sendThreshold() <= 0) {
        sendArmed_ = false;
        return;
    }
    const qint64 now = nowNs();
    outgoing_.erase(std::remove_if(outgoing_.begin(), outgoing_.end(),
                                   [now](const Outgoing& o) {
                                       return now >= o.startNs &&
                                              (o.byteNs == 0 || (now - o.startNs) / o.byteNs + 1 >= o.count);
                                   }),
                    outgoing_.end());
    const int pending = pendingAt(now);
    if (pending < sendThreshold()) {
        sendArmed_ = false;
        emit serialEvent(EvSend);
        return;
    }
    // Wake when enough further bytes have started to bring the count below
    // the threshold.
    qint64 needed = pending - sendThreshold() + 1;
    qint64 when = now;
    for (const Outgoing& o : outgoing_) {
        qint64 started = 0;
        if (now >= o.startNs)
            started = o.byteNs > 0 ? std::min<qint64>(o.count, (now - o.startNs) / o.byteNs + 1) : o.count;
        const qint64 left = o.count - started;
        if (needed <= left) {
            when = o.startNs + (started + needed - 1) * o.byteNs;
            break;
        }
        needed -= left;
    }
    sendTimer_.start(std::max(1, msUntil(when, now)));
}

void VirtualPort::discardOutput()
{
    dropOutput();
}

void VirtualPort::wantedLinesChanged(bool rtsBefore, bool dtrBefore)
{
    // What the other end saw before: the wanted lines, where they were up.
    linesChanged(open_ && modemLines_ && rtsBefore, open_ && modemLines_ && dtrBefore);
}

bool VirtualPort::getCts() const
{
    if (!open_)
        return false;
    if (!modemLines_)
        return true;
    return peer()->rts();
}

bool VirtualPort::getDsr() const
{
    if (!open_ || !modemLines_)
        return false;
    return peer()->dtr();
}

void VirtualPort::setModemLines(bool present)
{
    const bool rtsBefore = rts(), dtrBefore = dtr();
    const bool ctsBefore = getCts(), dsrBefore = getDsr();
    modemLines_ = present;
    linesChanged(rtsBefore, dtrBefore);
    if (open_ && getCts() != ctsBefore)
        postEvent(EvCts);
    if (open_ && getDsr() != dsrBefore)
        postEvent(EvDsr);
}

void VirtualPort::linesChanged(bool rtsBefore, bool dtrBefore)
{
    VirtualPort* other = peer();
    if (!other->open_ || !other->modemLines_)
        return;
    if (rts() != rtsBefore)
        other->postEvent(EvCts);
    if (dtr() != dtrBefore)
        other->postEvent(EvDsr);
    if (rts() != rtsBefore || dtr() != dtrBefore)
        emit other->peerLinesChanged();
}

void VirtualPort::vanish()
{
    if (pair_.vanished_)
        return;
    pair_.vanished_ = true;
    peer()->lostByPeer();
    lostByPeer();
}

void VirtualPort::lostByPeer()
{
    if (!open_)
        return;
    shutDown();
    emit portLost();
}

void VirtualPort::restore()
{
    pair_.vanished_ = false;
}

bool VirtualPort::vanished() const
{
    return pair_.vanished_;
}

VirtualPortPair::VirtualPortPair(QObject* parent) : QObject(parent)
{
    clock_.start();
    tool_ = new VirtualPort(*this);
    device_ = new VirtualPort(*this);
}

VirtualPortPair::~VirtualPortPair() = default;

}  // namespace qz
