#pragma once
// One pseudo-terminal whose master side the test holds (Linux): the real
// port opens the slave as its device, the test plays the device through the
// master. Closing the master is a device that vanishes.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qz::test {

class PtyMaster {
public:
    PtyMaster()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        const char* name = ::ptsname(master_);
        if (name)
            slave_ = QString::fromLocal8Bit(name);
    }
    ~PtyMaster() { closeMaster(); }
    PtyMaster(const PtyMaster&) = delete;
    PtyMaster& operator=(const PtyMaster&) = delete;

    bool ok() const { return master_ >= 0 && !slave_.isEmpty(); }
    const QString& slavePath() const { return slave_; }

    void closeMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    bool write(const QByteArray& bytes)
    {
        return ::write(master_, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    }
    // Reads what the port has sent until count bytes came or the time is up;
    // keeps the event loop running meanwhile (the port writes from it).
    QByteArray read(qsizetype count, int timeoutMs = 5000)
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < count && t.elapsed() < timeoutMs) {
            QCoreApplication::processEvents();
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
                char buf[4096];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, n);
            }
        }
        return got;
    }
    // What the master holds, read without running the event loop: bytes the
    // port still buffers itself never come this way. Waits up to waitMs for
    // `count` bytes (the terminal passes them on through a kernel worker).
    QByteArray readWithoutEvents(qsizetype count, int waitMs = 1000)
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        for (;;) {
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, n);
                continue;
            }
            const qint64 left = waitMs - t.elapsed();
            if (got.size() >= count || left <= 0)
                return got;
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, int(std::max<qint64>(1, left)));
        }
    }
    // The slave's settings as the driver holds them.
    bool termios(struct termios2& t) const { return ::ioctl(master_, TCGETS2, &t) == 0; }

private:
    int master_ = -1;
    QString slave_;
};

}  // namespace qz::test
