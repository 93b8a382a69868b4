#include "simapp/pty_bridge.h"

#include "simapp/line_speed.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace qz::sim {

PtyBridge::PtyBridge(VirtualPortPair& pair, VirtualController& controller, QObject* parent)
    : QObject(parent), pair_(pair), controller_(controller)
{
    lineWatch_.setInterval(10);
    connect(&lineWatch_, &QTimer::timeout, this, &PtyBridge::watchLine);
    followUpHold_.setSingleShot(true);
    followUpHold_.setInterval(kFollowUpDelayMs);
    connect(&followUpHold_, &QTimer::timeout, this, &PtyBridge::release);
    stallWatch_.setTimerType(Qt::PreciseTimer);
    stallWatch_.setInterval(kStallWatchMs);
    connect(&stallWatch_, &QTimer::timeout, this, &PtyBridge::beat);
    connect(&pair_.tool(), &SerialPort::serialEvent, this, &PtyBridge::onToolEvent);
}

PtyBridge::~PtyBridge()
{
    readNotifier_.reset();
    writeNotifier_.reset();
    if (master_ >= 0)
        ::close(master_);
}

bool PtyBridge::open(QString& error, const QString& notAs)
{
    auto fail = [&](const char* what) {
        error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
        return false;
    };
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0)
        return fail("posix_openpt");
    if (::grantpt(master_) != 0)
        return fail("grantpt");
    if (::unlockpt(master_) != 0)
        return fail("unlockpt");
    const char* name = ::ptsname(master_);
    if (!name)
        return fail("ptsname");
    if (!notAs.isEmpty() && QString::fromLocal8Bit(name) == notAs) {
        // Held while the next one is taken, so that it gets another name.
        const int spare = master_;
        master_ = -1;
        const bool opened = open(error, QString());
        ::close(spare);
        return opened;
    }
    path_ = QString::fromLocal8Bit(name);

    // Raw, so that the terminal neither echoes nor translates a byte; the
    // setting stays with the terminal while this side holds it.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0)
        return fail("open slave");
    termios tio{};
    if (::tcgetattr(slave, &tio) != 0) {
        ::close(slave);
        return fail("tcgetattr");
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(slave, TCSANOW, &tio) != 0) {
        ::close(slave);
        return fail("tcsetattr");
    }
    ::close(slave);

    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("fcntl");

    readNotifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
    connect(readNotifier_.get(), &QSocketNotifier::activated, this, &PtyBridge::onReadable);
    writeNotifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Write);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &PtyBridge::writeOut);

    VirtualPort& tool = pair_.tool();
    if (tool.isOpen())
        return true;  // plugged in again: the cable's tool end stays
    tool.setSettings(pair_.device().settings());
    tool.setReceiveThreshold(1);
    if (tool.openPort() != OpenFailure::None) {
        error = QStringLiteral("the virtual port does not open");
        return false;
    }
    return true;
}

void PtyBridge::unplug()
{
    if (master_ < 0)
        return;
    lineWatch_.stop();
    readNotifier_.reset();
    writeNotifier_.reset();
    ::close(master_);
    master_ = -1;
    path_.clear();
    // What was on its way is lost with the cable.
    connected_ = true;
    setConnected(false);
}

void PtyBridge::onReadable()
{
    QByteArray got;
    bool hungUp = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EIO (or end of file): no one holds the terminal open.
        hungUp = n == 0 || errno != EAGAIN;
        break;
    }
    if (!got.isEmpty()) {
        setConnected(true);
        forward(got);
    }
    if (hungUp) {
        readNotifier_->setEnabled(false);
        lineWatch_.start();
        setConnected(false);
    }
}

void PtyBridge::watchLine()
{
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return;
    const bool hangUp = (p.revents & POLLHUP) != 0;
    if (!hangUp || (p.revents & POLLIN)) {
        lineWatch_.stop();
        readNotifier_->setEnabled(true);
        if (!hangUp)
            setConnected(true);
        if (p.revents & POLLIN)
            onReadable();
    }
}

qint32 PtyBridge::lineSpeed() const
{
    return paced_ && master_ >= 0 ? ptyLineSpeed(master_) : 0;
}

void PtyBridge::forward(const QByteArray& bytes)
{
    fromTool_.send(bytes, lineSpeed());
}

void PtyBridge::toController(const QByteArray& bytes)
{
    heardFromTool_ = true;
    controller_.noticeIncoming(bytes);
    // The terminal has no speed: the cable's tool end runs as the device end.
    VirtualPort& tool = pair_.tool();
    const QString deviceSettings = pair_.device().settings();
    if (tool.settings() != deviceSettings)
        tool.setSettings(deviceSettings);
    if (!tool.isOpen())
        tool.openPort();
    tool.writeBytes(bytes);
}

void PtyBridge::onToolEvent(int kind)
{
    if (kind != EvReceive)
        return;
    const QByteArray bytes = pair_.tool().readAll();
    if (bytes.isEmpty())
        return;
    // Only boot-mode reports follow one another; in normal mode the bytes
    // that come without a request between are pieces of one answer (or a
    // late one) and go on as they come.
    const bool followUp = !heardFromTool_ && controller_.mode() == VirtualController::Mode::Boot;
    heardFromTool_ = false;
    held_.append(bytes);
    if (followUp && !followUpHold_.isActive())
        followUpHold_.start();
    if (!followUpHold_.isActive())
        release();
}

void PtyBridge::release()
{
    QByteArray bytes;
    for (const QByteArray& b : std::as_const(held_))
        bytes.append(b);
    held_.clear();
    fromController_.send(bytes, lineSpeed());
}

void PtyBridge::toTool(const QByteArray& bytes)
{
    out_.append(bytes);
    writeOut();
}

void PtyBridge::writeOut()
{
    if (master_ < 0) {
        out_.clear();  // unplugged: nobody takes them
        return;
    }
    while (!out_.isEmpty()) {
        const ssize_t n = ::write(master_, out_.constData(), static_cast<size_t>(out_.size()));
        if (n > 0) {
            out_.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{master_, POLLOUT, 0};
            if (::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP))
                break;  // no one reads: the bytes are lost, as on a cable
            writeNotifier_->setEnabled(true);
            return;
        }
        break;  // the terminal takes nothing more: the bytes are lost, as on a cable
    }
    out_.clear();
    writeNotifier_->setEnabled(false);
}

void PtyBridge::beat()
{
    const qint64 late = sinceBeat_.nsecsElapsed() - qint64(kStallWatchMs) * 1'000'000 -
                        qint64(PacedLine::kStepMs) * 1'000'000;
    sinceBeat_.start();
    // Several short stalls within one reply's time add up: two of 45 ms
    // each make a reply 90 ms late although neither alone looks late. The
    // measure is what this process lost within any stretch of
    // kStallWindowMs, not its longest single stall.
    const qint64 now = sinceConnected_.nsecsElapsed();
    if (late > 0)
        stalls_.append({now, late});
    while (!stalls_.isEmpty() && now - stalls_.first().first > qint64(kStallWindowMs) * 1'000'000)
        stalls_.removeFirst();
    qint64 lost = 0;
    for (const auto& stall : std::as_const(stalls_))
        lost += stall.second;
    stallNs_ = std::max(stallNs_, lost);
}

void PtyBridge::setConnected(bool on)
{
    if (on == connected_)
        return;
    connected_ = on;
    if (on && paced_) {
        sinceBeat_.start();
        sinceConnected_.start();
        stalls_.clear();
        stallWatch_.start();
    } else {
        stallWatch_.stop();
    }
    if (!on) {
        // What had not reached the tool is lost with the connection.
        followUpHold_.stop();
        held_.clear();
        fromTool_.clear();
        fromController_.clear();
        adapter_.clear();
        out_.clear();
        if (writeNotifier_)
            writeNotifier_->setEnabled(false);
        controller_.noticeDisconnected();
    }
    emit toolConnectedChanged(on);
}

}  // namespace qz::sim
