#include "link/virtual_port.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

namespace qz {

namespace {

qint64 monotonicNs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.nsecsElapsed();
}

bool sameLine(const PortSettings& a, const PortSettings& b)
{
    return a.baudRate == b.baudRate && a.parity == b.parity && a.dataBits == b.dataBits;
}

}  // namespace

VirtualPort::VirtualPort(VirtualPortPair& pair) : SerialPort(&pair), pair_(pair)
{
    for (int n = 1; n <= 16; ++n)
        available_.insert(n);
    parseSettingsText(settingsText_, parsed_);
}

VirtualPort* VirtualPort::peer() const
{
    return this == pair_.tool_ ? pair_.device_ : pair_.tool_;
}

bool VirtualPort::setPortNumber(int number)
{
    if (open_ || number < 0 || number > 255)
        return false;
    portNumber_ = number;
    return true;
}

bool VirtualPort::setSettings(const QString& text)
{
    PortSettings p;
    if (!parseSettingsText(text, p))
        return false;
    settingsText_ = text;
    parsed_ = p;
    return true;
}

bool VirtualPort::setFlowControl(int mode)
{
    if (mode < 0 || mode > 3)
        return false;
    flow_ = mode;
    return true;
}

OpenFailure VirtualPort::openPort()
{
    if (open_)
        return OpenFailure::Other;
    if (pair_.vanished_ || !available_.contains(portNumber_))
        return OpenFailure::InvalidPort;
    open_ = true;
    rx_.clear();
    txPending_ = 0;
    sendArmed_ = false;
    ++generation_;
    if (peer()->open_) {
        peer()->postEvent(EV_CTS);
        peer()->postEvent(EV_DSR);
    }
    return OpenFailure::None;
}

void VirtualPort::closePort()
{
    if (!open_)
        return;
    const bool hadRts = rts_, hadDtr = dtr_;
    open_ = false;
    rts_ = false;
    dtr_ = false;
    rx_.clear();
    txPending_ = 0;
    sendArmed_ = false;
    ++generation_;
    if (peer()->open_) {
        if (hadRts)
            peer()->postEvent(EV_CTS);
        if (hadDtr)
            peer()->postEvent(EV_DSR);
    }
}

bool VirtualPort::writeBytes(const QByteArray& bytes)
{
    if (!open_)
        return false;
    if (bytes.isEmpty())
        return true;
    written_.append(bytes);
    txPending_ += static_cast<int>(bytes.size());
    sendArmed_ = true;

    // Time on the wire: every byte of the write leaves after its own bits.
    int wireMs = 0;
    if (pair_.paced_ && parsed_.baudRate > 0) {
        const qint64 now = monotonicNs();
        const qint64 start = std::max(now, lineFreeAtNs_);
        lineFreeAtNs_ = start + bytes.size() * 10LL * 1000000000LL / parsed_.baudRate;
        wireMs = static_cast<int>((lineFreeAtNs_ - now + 999999) / 1000000);
    }

    const QList<Chunk> chunks = hook_ ? hook_(bytes) : QList<Chunk>{Chunk{0, bytes}};
    const quint64 gen = generation_;
    const int total = static_cast<int>(bytes.size());
    // The transmit buffer empties when the write has gone out, whatever the
    // hook does to the bytes on their way.
    QTimer::singleShot(wireMs, Qt::PreciseTimer, this, [this, total, gen] { chunkLeft(total, gen); });
    QPointer<VirtualPort> target = peer();
    for (const Chunk& c : chunks) {
        const QByteArray piece = c.bytes;
        const PortSettings sender = parsed_;
        QTimer::singleShot(wireMs + c.delayMs, Qt::PreciseTimer, this, [this, target, piece, sender, gen] {
            if (gen != generation_ || !target)
                return;
            if (!target->open_)
                return;
            if (!sameLine(sender, target->parsed_)) {
                // Read at the wrong speed: framing errors, nothing recognisable.
                QByteArray garbled(piece.size(), '\0');
                for (int i = 0; i < piece.size(); ++i)
                    garbled[i] = static_cast<char>(static_cast<quint8>(piece[i]) ^ 0xA5);
                target->deliver(garbled);
            } else {
                target->deliver(piece);
            }
        });
    }
    return true;
}

void VirtualPort::chunkLeft(int count, quint64 generation)
{
    if (generation != generation_ || !open_)
        return;
    txPending_ = std::max(0, txPending_ - count);
    if (sendArmed_ && sThreshold_ > 0 && txPending_ < sThreshold_) {
        sendArmed_ = false;
        emit serialEvent(EV_SEND);
    }
}

void VirtualPort::deliver(const QByteArray& bytes)
{
    if (!open_ || bytes.isEmpty())
        return;
    rx_.append(bytes);
    if (rThreshold_ > 0 && rx_.size() >= rThreshold_)
        emit serialEvent(EV_RECEIVE);
}

QByteArray VirtualPort::readAll()
{
    QByteArray out;
    out.swap(rx_);
    return out;
}

void VirtualPort::discardOutput()
{
    ++generation_;
    txPending_ = 0;
    sendArmed_ = false;
}

void VirtualPort::setRts(bool on)
{
    if (!open_ || rts_ == on)
        return;
    rts_ = on;
    if (peer()->open_)
        peer()->postEvent(EV_CTS);
}

bool VirtualPort::getCts() const
{
    return open_ && peer()->open_ && peer()->rts_;
}

void VirtualPort::setDtr(bool on)
{
    if (!open_ || dtr_ == on)
        return;
    dtr_ = on;
    if (peer()->open_)
        peer()->postEvent(EV_DSR);
}

bool VirtualPort::getDsr() const
{
    return open_ && peer()->open_ && peer()->dtr_;
}

void VirtualPort::postEvent(int kind)
{
    QPointer<VirtualPort> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, kind] {
            if (self && self->open_)
                emit self->serialEvent(kind);
        },
        Qt::QueuedConnection);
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
    open_ = false;
    rts_ = dtr_ = false;
    rx_.clear();
    ++generation_;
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
    tool_ = new VirtualPort(*this);
    device_ = new VirtualPort(*this);
}

VirtualPortPair::~VirtualPortPair() = default;

}  // namespace qz
