// The real port's talk with a Linux tty driver: the ioctls QSerialPort has no
// call for (the speed the driver really runs at, the output queue, input the
// port has not yet been told of, tcdrain).

#include "link/qt_serial_port.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

// termios2 gives the speed the driver really runs at; <termios.h> must stay
// out of this file, its struct termios clashes with the kernel's.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qz {

namespace {

// How far the speed the driver reports may lie from the one asked for.
constexpr int kSpeedTolerancePercent = 3;

}  // namespace

bool QtSerialPort::namesNoDevice(const QString& name)
{
    // A path that names a file or folder rather than a device is no port.
    if (!name.startsWith(QLatin1Char('/')))
        return false;
    struct stat st;
    return ::stat(QFile::encodeName(name).constData(), &st) == 0 && !S_ISCHR(st.st_mode);
}

bool QtSerialPort::deviceNodeGone(const QString& name)
{
    // The serial layer opens a bare name in /dev.
    const QString path = name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool QtSerialPort::oneAndHalfStopBits(const PortSettings& p, QSerialPort::StopBits& stop)
{
    // A UART asked for two stop bits sends 1.5 with 5 data bits.
    if (p.dataBits != 5) {
        setLastError(QStringLiteral("1.5 stop bits are not supported with %1 data bits").arg(p.dataBits));
        return false;
    }
    stop = QSerialPort::TwoStop;
    return true;
}

bool QtSerialPort::isPseudoTerminal() const
{
    struct stat st;
    const int fd = static_cast<int>(port_.handle());
    // Unix 98 pseudo-terminal slaves have the majors 136 to 143.
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

bool QtSerialPort::checkAppliedSpeed(qint32 wanted)
{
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
        setLastError(QStringLiteral("the driver runs at %1 baud instead of %2").arg(actual).arg(wanted));
        return false;
    }
    return true;
}

bool QtSerialPort::addSoftwareFlowControl()
{
    const int fd = static_cast<int>(port_.handle());
    struct termios2 tio;
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_iflag |= IXON | IXOFF | IXANY;
    if (::ioctl(fd, TCSETS2, &tio) != 0) {
        setLastError(QStringLiteral("XON/XOFF with RTS/CTS refused"));
        return false;
    }
    return true;
}

bool QtSerialPort::driverHasRoom() const
{
    pollfd p{static_cast<int>(port_.handle()), POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT);
}

bool QtSerialPort::drainDriver(const QElapsedTimer& clock, int timeoutMs)
{
    const auto left = [&] { return std::max<qint64>(0, timeoutMs - clock.elapsed()); };
    const int fd = static_cast<int>(port_.handle());
    // The driver's buffer: sleep for the time its bytes take on the line,
    // then look again.
    const qint32 baud = parsedSettings().baudRate;
    const qint64 byteUs = baud > 0 ? 10LL * 1000000 / baud + 1 : 1000;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            break;
        if (left() == 0) {
            setLastError(QStringLiteral("%1 bytes did not leave within %2 ms").arg(queued).arg(timeoutMs));
            return false;
        }
        const qint64 us = std::min<qint64>(queued * byteUs, left() * 1000);
        QThread::usleep(static_cast<unsigned long>(std::max<qint64>(us, 100)));
    }
    if (flowControl() < 2) {
        // The UART's own FIFO and shift register: tcdrain. Without hardware
        // flow control nothing can hold them back, so this wait is short.
        while (::ioctl(fd, TCSBRK, 1) != 0 && errno == EINTR) {
        }
    } else {
        // Under RTS/CTS a peer could hold the FIFO for ever, and tcdrain
        // would wait as long: allow the time of a full FIFO instead.
        QThread::usleep(static_cast<unsigned long>(std::min<qint64>(64 * byteUs, left() * 1000)));
    }
    return true;
}

bool QtSerialPort::submitWrite(const QByteArray& bytes)
{
    return writeThroughQt(bytes);
}

void QtSerialPort::takeFromDriver(bool) const
{
    // Bytes the driver holds reach QSerialPort's buffer only when the event
    // loop runs its notifier; a process that woke late must see them before
    // it decides that nothing came.
    if (!driverHasInput())
        return;
    port_.waitForReadyRead(0);
    if (port_.error() == QSerialPort::TimeoutError)
        port_.clearError();
}

void QtSerialPort::dropInput()
{
    port_.clear(QSerialPort::Input);
}

void QtSerialPort::afterOpen() {}

bool QtSerialPort::driverHasInput() const
{
    int waiting = 0;
    const int fd = static_cast<int>(port_.handle());
    return fd >= 0 && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

qint64 QtSerialPort::driverOutputQueued() const
{
    int queued = 0;
    const int fd = static_cast<int>(port_.handle());
    if (fd >= 0 && ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0)
        return queued;
    return 0;
}

void QtSerialPort::prepareDevice(const QString&)
{
    // Opening a tty raises DTR and RTS; the lines wanted follow at once.
}

LineQuery QtSerialPort::queryLines(bool& cts, bool& dsr) const
{
    const QSerialPort::PinoutSignals lines = port_.pinoutSignals();
    const QSerialPort::SerialPortError e = port_.error();
    // A device that is gone fails the query as a resource error, even one
    // without modem lines; the error stays for the caller that closes.
    if (e == QSerialPort::ResourceError)
        return LineQuery::DeviceGone;
    // A pseudo-terminal, or an adapter without modem lines, refuses it.
    if (e != QSerialPort::NoError) {
        port_.clearError();
        return LineQuery::Unsupported;
    }
    cts = lines.testFlag(QSerialPort::ClearToSendSignal);
    dsr = lines.testFlag(QSerialPort::DataSetReadySignal);
    return LineQuery::Read;
}

bool QtSerialPort::resourceErrorIsLoss() const
{
    // QSerialPort reports a resource error on Linux only for a failed read,
    // write or query of a device that went away.
    return true;
}

void QtSerialPort::startWaitingWrites()
{
    // handToDriver's flushes pass everything on; nothing waits behind a write.
}

void QtSerialPort::dropOutput()
{
    port_.clear(QSerialPort::Output);
}

void QtSerialPort::beforeClose()
{
    // Closing the tty drops DTR and RTS. QSerialPort puts back the settings
    // it found when it opened the device: a new device's echo and line
    // editing. Left so, a byte still arriving (a late answer of the
    // controller) is echoed back to it, and the next opening, which has that
    // mode until it configures the device, echoes too. The device is held
    // open across that close (the last close, which drops the lines, comes
    // after) and left raw.
    heldDescriptor_ = ::fcntl(static_cast<int>(port_.handle()), F_DUPFD_CLOEXEC, 0);
}

void QtSerialPort::afterClose()
{
    const int fd = heldDescriptor_;
    heldDescriptor_ = -1;
    if (fd < 0)
        return;
    struct termios2 tio;
    if (::ioctl(fd, TCGETS2, &tio) == 0) {
        // Raw as QSerialPort keeps it while open; speed and lines as found.
        tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        tio.c_oflag &= ~OPOST;
        tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ::ioctl(fd, TCSETS2, &tio);
    }
    ::close(fd);
}

QtSerialPort::FineTimerResolution::FineTimerResolution() = default;

QtSerialPort::FineTimerResolution::~FineTimerResolution() = default;

}  // namespace qz
