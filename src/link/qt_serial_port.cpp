#include "link/qt_serial_port.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#if defined(Q_OS_LINUX)
// termios2 gives the speed the driver really runs at; <termios.h> must stay
// out of this file, its struct termios clashes with the kernel's.
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#elif defined(Q_OS_WIN)
#include <qt_windows.h>
#endif
#if defined(Q_OS_UNIX)
#include <poll.h>
#include <sys/stat.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/sysmacros.h>
#endif

namespace qz {

namespace {

constexpr int kLinePollMs = 10;
// How far the speed the driver reports may lie from the one asked for.
constexpr int kSpeedTolerancePercent = 3;

}  // namespace

QtSerialPort::QtSerialPort(const PortTable& ports, QObject* parent) : SerialPort(parent), ports_(ports)
{
    parseSettingsText(settingsText_, parsed_);
    lineTimer_.setTimerType(Qt::PreciseTimer);
    lineTimer_.setInterval(kLinePollMs);
    sendCheck_.setSingleShot(true);
    sendCheck_.setTimerType(Qt::PreciseTimer);
    connect(&lineTimer_, &QTimer::timeout, this, &QtSerialPort::pollLines);
    connect(&sendCheck_, &QTimer::timeout, this, &QtSerialPort::checkSend);
    connect(&port_, &QSerialPort::readyRead, this, &QtSerialPort::onReadyRead);
    // bytesWritten comes from inside QSerialPort's write notification: only
    // schedule the check there.
    connect(&port_, &QSerialPort::bytesWritten, this, [this] {
        if (sendArmed_)
            sendCheck_.start(0);
    });
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::onError);
}

QtSerialPort::~QtSerialPort()
{
    lineTimer_.stop();
    sendCheck_.stop();
    disconnect(&port_, nullptr, this, nullptr);
    if (port_.isOpen())
        port_.close();
}

bool QtSerialPort::setPortNumber(int number)
{
    if (port_.isOpen() || number < 0 || number > 255)
        return false;
    number_ = number;
    return true;
}

bool QtSerialPort::setSettings(const QString& text)
{
    PortSettings p;
    if (!parseSettingsText(text, p)) {
        lastError_ = QStringLiteral("settings text \"%1\" not understood").arg(text);
        settingsRefused_ = true;
        return false;
    }
    if (port_.isOpen() && !applySettings(p)) {
        const QString why = lastError_;
        applySettings(parsed_);
        applyFlowControl(flow_);
        lastError_ = why;
        settingsRefused_ = true;
        return false;
    }
    settingsText_ = text;
    parsed_ = p;
    settingsRefused_ = false;
    return true;
}

bool QtSerialPort::setFlowControl(int mode)
{
    if (mode < 0 || mode > 3)
        return false;
    if (port_.isOpen()) {
        if (!applyFlowControl(mode)) {
            applyFlowControl(flow_);
            return false;
        }
        flow_ = mode;
        driveLines();
        return true;
    }
    flow_ = mode;
    return true;
}

void QtSerialPort::setReceiveThreshold(int count)
{
    rThreshold_ = count < 0 ? 0 : count;
}

void QtSerialPort::setSendThreshold(int count)
{
    sThreshold_ = count < 0 ? 0 : count;
    if (sendArmed_ && port_.isOpen())
        sendCheck_.start(0);
}

OpenFailure QtSerialPort::openPort()
{
    if (port_.isOpen()) {
        lastError_ = QStringLiteral("already open");
        return OpenFailure::Other;
    }
    const QString name = ports_.systemName(number_);
    if (number_ <= 0 || name.isEmpty()) {
        lastError_ = QStringLiteral("port %1 stands for no device").arg(number_);
        return OpenFailure::InvalidPort;
    }
#if defined(Q_OS_UNIX)
    // A path that names a file or folder rather than a device is no port.
    if (name.startsWith(QLatin1Char('/'))) {
        struct stat st;
        if (::stat(QFile::encodeName(name).constData(), &st) == 0 && !S_ISCHR(st.st_mode)) {
            lastError_ = QStringLiteral("%1 is not a serial device").arg(name);
            return OpenFailure::InvalidPort;
        }
    }
#endif
    if (settingsRefused_)
        return OpenFailure::BadSettings;

    // Open with plain settings first, so that a failure to open and a
    // failure to apply our settings can be told apart.
    port_.setPortName(name);
    port_.setBaudRate(QSerialPort::Baud9600);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    opening_ = true;
    const bool opened = port_.open(QIODevice::ReadWrite);
    if (!opened) {
        opening_ = false;
        const QSerialPort::SerialPortError e = port_.error();
        lastError_ = QStringLiteral("%1: %2").arg(name, port_.errorString());
        port_.clearError();
        switch (e) {
        case QSerialPort::DeviceNotFoundError:     // no such device
        case QSerialPort::UnsupportedOperationError:  // not a serial device
        case QSerialPort::ResourceError:           // device there but not working (no UART behind it)
            return OpenFailure::InvalidPort;
        default:  // in use, access refused, ...
            return OpenFailure::Other;
        }
    }
    if (!applySettings(parsed_) || !applyFlowControl(flow_)) {
        port_.close();
        port_.clearError();
        opening_ = false;
        return OpenFailure::BadSettings;
    }
    port_.clear(QSerialPort::AllDirections);

    // A device without modem lines answers the line query as unsupported.
    port_.clearError();
    const QSerialPort::PinoutSignals lines = port_.pinoutSignals();
    const QSerialPort::SerialPortError lineError = port_.error();
    port_.clearError();
    if (lineError == QSerialPort::ResourceError) {
        lastError_ = QStringLiteral("%1: device not responding").arg(name);
        port_.close();
        port_.clearError();
        opening_ = false;
        return OpenFailure::Other;
    }
    modemLines_ = lineError == QSerialPort::NoError;
    cts_ = modemLines_ ? lines.testFlag(QSerialPort::ClearToSendSignal) : true;
    dsr_ = modemLines_ && lines.testFlag(QSerialPort::DataSetReadySignal);
    driveLines();

    sendArmed_ = false;
    lostPosted_ = false;
    ++session_;
    opening_ = false;
    lastError_.clear();
    lineTimer_.start();
    return OpenFailure::None;
}

void QtSerialPort::closePort()
{
    if (!port_.isOpen())
        return;
    shutDown();
}

void QtSerialPort::shutDown()
{
    lostPosted_ = false;
    lineTimer_.stop();
    sendCheck_.stop();
    port_.close();
    port_.clearError();
    rts_ = false;
    dtr_ = false;
    cts_ = false;
    dsr_ = false;
    sendArmed_ = false;
}

bool QtSerialPort::isOpen() const
{
    return port_.isOpen();
}

bool QtSerialPort::applySettings(const PortSettings& p)
{
    QSerialPort::DataBits data = QSerialPort::Data8;
    switch (p.dataBits) {
    case 5: data = QSerialPort::Data5; break;
    case 6: data = QSerialPort::Data6; break;
    case 7: data = QSerialPort::Data7; break;
    case 8: data = QSerialPort::Data8; break;
    default:
        lastError_ = QStringLiteral("%1 data bits are not supported").arg(p.dataBits);
        return false;
    }
    QSerialPort::Parity parity = QSerialPort::NoParity;
    switch (p.parity) {
    case 'E': parity = QSerialPort::EvenParity; break;
    case 'O': parity = QSerialPort::OddParity; break;
    case 'S': parity = QSerialPort::SpaceParity; break;
    case 'M': parity = QSerialPort::MarkParity; break;
    default: parity = QSerialPort::NoParity; break;
    }
    QSerialPort::StopBits stop = QSerialPort::OneStop;
    if (p.stopBitsTimesTen == 20) {
        stop = QSerialPort::TwoStop;
    } else if (p.stopBitsTimesTen == 15) {
#ifdef Q_OS_WIN
        stop = QSerialPort::OneAndHalfStop;
#else
        // A UART asked for two stop bits sends 1.5 with 5 data bits.
        if (p.dataBits != 5) {
            lastError_ = QStringLiteral("1.5 stop bits are not supported with %1 data bits").arg(p.dataBits);
            return false;
        }
        stop = QSerialPort::TwoStop;
#endif
    }
    // A pseudo-terminal carries bytes without any framing and keeps neither
    // parity nor data bits; it refuses some of them, which means nothing.
    const bool framed = !isPseudoTerminal();
    auto refused = [this](bool ok, bool matters) {
        if (ok || (!matters && port_.error() == QSerialPort::UnsupportedOperationError)) {
            port_.clearError();
            return false;
        }
        lastError_ = port_.errorString();
        port_.clearError();
        return true;
    };
    port_.clearError();
    if (refused(port_.setDataBits(data), framed) || refused(port_.setParity(parity), framed) ||
        refused(port_.setStopBits(stop), true) || refused(port_.setBaudRate(p.baudRate), true))
        return false;
    return checkAppliedSpeed(p.baudRate);
}

bool QtSerialPort::isPseudoTerminal() const
{
#if defined(Q_OS_LINUX)
    struct stat st;
    const int fd = static_cast<int>(port_.handle());
    // Unix 98 pseudo-terminal slaves have the majors 136 to 143.
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
#else
    return false;
#endif
}

bool QtSerialPort::checkAppliedSpeed(qint32 wanted)
{
#if defined(Q_OS_LINUX)
    const int fd = static_cast<int>(port_.handle());
    struct termios2 tio;
    if (fd < 0 || ::ioctl(fd, TCGETS2, &tio) != 0)
        return true;  // nothing to check against
    qint64 actual = tio.c_ospeed;
    if ((tio.c_cflag & CBAUD) == B38400) {
        // The old way of custom rates: 38400 stands for baud_base / divisor.
        struct serial_struct serial;
        if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_SPD_MASK) == ASYNC_SPD_CUST &&
            serial.custom_divisor > 0)
            actual = serial.baud_base / serial.custom_divisor;
    }
    if (std::llabs(actual - wanted) * 100 > qint64(wanted) * kSpeedTolerancePercent) {
        lastError_ = QStringLiteral("the driver runs at %1 baud instead of %2").arg(actual).arg(wanted);
        return false;
    }
#else
    Q_UNUSED(wanted);
#endif
    return true;
}

bool QtSerialPort::applyFlowControl(int mode)
{
    const QSerialPort::FlowControl f = mode == 0   ? QSerialPort::NoFlowControl
                                       : mode == 1 ? QSerialPort::SoftwareControl
                                                   : QSerialPort::HardwareControl;
    port_.clearError();
    if (!port_.setFlowControl(f)) {
        lastError_ = port_.errorString();
        port_.clearError();
        return false;
    }
    if (mode != 3)
        return true;
    // Both: XON/XOFF on top of RTS/CTS, which QSerialPort has no name for.
#if defined(Q_OS_LINUX)
    const int fd = static_cast<int>(port_.handle());
    struct termios2 tio;
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_iflag |= IXON | IXOFF | IXANY;
    if (::ioctl(fd, TCSETS2, &tio) != 0) {
        lastError_ = QStringLiteral("XON/XOFF with RTS/CTS refused");
        return false;
    }
#elif defined(Q_OS_WIN)
    DCB dcb;
    ::ZeroMemory(&dcb, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    if (!::GetCommState(port_.handle(), &dcb))
        return false;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    if (!::SetCommState(port_.handle(), &dcb)) {
        lastError_ = QStringLiteral("XON/XOFF with RTS/CTS refused");
        return false;
    }
#endif
    return true;
}

void QtSerialPort::driveLines()
{
    if (!port_.isOpen() || !modemLines_)
        return;
    port_.setDataTerminalReady(dtr_);
    if (flow_ < 2)  // under RTS/CTS flow control the driver drives RTS
        port_.setRequestToSend(rts_);
    if (port_.error() != QSerialPort::ResourceError)
        port_.clearError();
}

bool QtSerialPort::writeBytes(const QByteArray& bytes)
{
    if (!port_.isOpen())
        return false;
    if (bytes.isEmpty())
        return true;
    if (port_.write(bytes) != bytes.size()) {
        lastError_ = port_.errorString();
        return false;
    }
    // QSerialPort keeps what is written in a buffer of its own until the
    // event loop runs; a fixed wait after this call would then pass before
    // the bytes leave. Hand them to the driver now.
    if (!handToDriver())
        return false;
    sendArmed_ = true;
    sendCheck_.start(0);
    return true;
}

bool QtSerialPort::handToDriver()
{
    // Each flush passes one piece of QSerialPort's buffer on. Only while the
    // driver has room: a write into a full driver buffer would count as a
    // write error, and the event loop passes the rest on once there is room.
    for (int piece = 0; piece < 64 && port_.bytesToWrite() > 0; ++piece) {
#if defined(Q_OS_UNIX)
        pollfd p{static_cast<int>(port_.handle()), POLLOUT, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT))
            break;
#endif
        const qint64 before = port_.bytesToWrite();
        if (!port_.flush()) {
            lastError_ = port_.errorString();
            if (port_.error() != QSerialPort::ResourceError)
                port_.clearError();
            return false;
        }
        if (port_.bytesToWrite() >= before)
            break;
    }
    return true;
}

bool QtSerialPort::drainOutput(int timeoutMs)
{
    if (!port_.isOpen())
        return false;
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return std::max<qint64>(0, timeoutMs - clock.elapsed()); };
    // Our own buffer into the driver's.
    while (port_.bytesToWrite() > 0) {
        handToDriver();
        if (port_.bytesToWrite() == 0)
            break;
        if (left() == 0 || !port_.waitForBytesWritten(static_cast<int>(left()))) {
            port_.clearError();
            if (port_.bytesToWrite() > 0) {
                lastError_ = QStringLiteral("output did not leave within %1 ms").arg(timeoutMs);
                return false;
            }
        }
    }
#if defined(Q_OS_LINUX)
    const int fd = static_cast<int>(port_.handle());
    // The driver's buffer: sleep for the time its bytes take on the line,
    // then look again.
    const qint64 byteUs = parsed_.baudRate > 0 ? 10LL * 1000000 / parsed_.baudRate + 1 : 1000;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            break;
        if (left() == 0) {
            lastError_ = QStringLiteral("%1 bytes did not leave within %2 ms").arg(queued).arg(timeoutMs);
            return false;
        }
        const qint64 us = std::min<qint64>(queued * byteUs, left() * 1000);
        QThread::usleep(static_cast<unsigned long>(std::max<qint64>(us, 100)));
    }
    if (flow_ < 2) {
        // The UART's own FIFO and shift register: tcdrain. Without hardware
        // flow control nothing can hold them back, so this wait is short.
        while (::ioctl(fd, TCSBRK, 1) != 0 && errno == EINTR) {
        }
    } else {
        // Under RTS/CTS a peer could hold the FIFO for ever, and tcdrain
        // would wait as long: allow the time of a full FIFO instead.
        QThread::usleep(static_cast<unsigned long>(std::min<qint64>(64 * byteUs, left() * 1000)));
    }
#elif defined(Q_OS_WIN)
    // Returns once the driver has transmitted everything.
    if (!::FlushFileBuffers(port_.handle())) {
        lastError_ = QStringLiteral("FlushFileBuffers failed");
        return false;
    }
#endif
    return true;
}

void QtSerialPort::takeFromDriver() const
{
    // Bytes the driver holds reach QSerialPort's buffer only when the event
    // loop runs its notifier; a process that woke late must see them before
    // it decides that nothing came.
#if defined(Q_OS_LINUX)
    int waiting = 0;
    const int fd = static_cast<int>(port_.handle());
    if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0)
        return;
#endif
    port_.waitForReadyRead(0);
    if (port_.error() == QSerialPort::TimeoutError)
        port_.clearError();
}

QByteArray QtSerialPort::readAll()
{
    if (!port_.isOpen())
        return QByteArray();
    takeFromDriver();
    if (!port_.isOpen())
        return QByteArray();
    return port_.readAll();
}

int QtSerialPort::bytesWaiting() const
{
    if (!port_.isOpen())
        return 0;
    takeFromDriver();
    return port_.isOpen() ? static_cast<int>(port_.bytesAvailable()) : 0;
}

void QtSerialPort::discardInput()
{
    if (port_.isOpen())
        port_.clear(QSerialPort::Input);
}

void QtSerialPort::discardOutput()
{
    if (port_.isOpen())
        port_.clear(QSerialPort::Output);
    sendArmed_ = false;
}

void QtSerialPort::setRts(bool on)
{
    rts_ = on;
    driveLines();
}

bool QtSerialPort::getCts() const
{
    if (!port_.isOpen())
        return false;
    if (!modemLines_)
        return true;
    const bool on = port_.pinoutSignals().testFlag(QSerialPort::ClearToSendSignal);
    if (port_.error() != QSerialPort::NoError && port_.error() != QSerialPort::ResourceError)
        port_.clearError();
    return on;
}

void QtSerialPort::setDtr(bool on)
{
    dtr_ = on;
    driveLines();
}

bool QtSerialPort::getDsr() const
{
    if (!port_.isOpen() || !modemLines_)
        return false;
    const bool on = port_.pinoutSignals().testFlag(QSerialPort::DataSetReadySignal);
    if (port_.error() != QSerialPort::NoError && port_.error() != QSerialPort::ResourceError)
        port_.clearError();
    return on;
}

int QtSerialPort::outputWaiting() const
{
    qint64 waiting = port_.bytesToWrite();
#if defined(Q_OS_LINUX)
    int queued = 0;
    const int fd = static_cast<int>(port_.handle());
    if (fd >= 0 && ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0)
        waiting += queued;
#endif
    return static_cast<int>(std::min<qint64>(waiting, 1 << 30));
}

void QtSerialPort::onReadyRead()
{
    // readyRead is not raised again while a slot of it runs; deliver the
    // event from the event loop so that a handler that yields still sees
    // further bytes arrive.
    if (receivePosted_)
        return;
    receivePosted_ = true;
    QMetaObject::invokeMethod(this, &QtSerialPort::postReceive, Qt::QueuedConnection);
}

void QtSerialPort::postReceive()
{
    receivePosted_ = false;
    if (port_.isOpen() && rThreshold_ > 0 && port_.bytesAvailable() >= rThreshold_)
        emit serialEvent(EV_RECEIVE);
}

void QtSerialPort::checkSend()
{
    if (!port_.isOpen() || !sendArmed_)
        return;
    if (sThreshold_ <= 0) {
        sendArmed_ = false;
        return;
    }
    if (outputWaiting() < sThreshold_) {
        sendArmed_ = false;
        emit serialEvent(EV_SEND);
    }
    // Otherwise the next write notification or line poll looks again.
}

void QtSerialPort::onError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ResourceError || opening_ || !port_.isOpen() || lostPosted_)
        return;
    // Never close the port from inside one of its own notifications; and
    // never close a later opening of it for this loss.
    lostPosted_ = true;
    const quint64 session = session_;
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            if (session == session_)
                handleLost();
        },
        Qt::QueuedConnection);
}

void QtSerialPort::pollLines()
{
    if (!port_.isOpen())
        return;
    // The query also tells a device that is gone: it fails as a resource
    // error then, even on a device without modem lines.
    const QSerialPort::PinoutSignals lines = port_.pinoutSignals();
    const QSerialPort::SerialPortError e = port_.error();
    if (e == QSerialPort::ResourceError) {
        lostPosted_ = false;
        handleLost();
        return;
    }
    if (e != QSerialPort::NoError)
        port_.clearError();
    QPointer<QtSerialPort> self(this);
    if (modemLines_ && e == QSerialPort::NoError) {
        const bool cts = lines.testFlag(QSerialPort::ClearToSendSignal);
        const bool dsr = lines.testFlag(QSerialPort::DataSetReadySignal);
        if (cts != cts_) {
            cts_ = cts;
            emit serialEvent(EV_CTS);
            if (!self || !port_.isOpen())
                return;
        }
        if (dsr != dsr_) {
            dsr_ = dsr;
            emit serialEvent(EV_DSR);
            if (!self || !port_.isOpen())
                return;
        }
    }
    checkSend();
}

void QtSerialPort::handleLost()
{
    lostPosted_ = false;
    if (!port_.isOpen())
        return;
    lastError_ = QStringLiteral("%1: device lost").arg(port_.portName());
    shutDown();
    emit portLost();
}

}  // namespace qz
