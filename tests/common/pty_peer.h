#pragma once
// The virtual controller behind a pseudo-terminal, in this process (Linux):
// the tool opens the terminal's device with the real serial port; what it
// writes is taken from the master side and handed to the controller, and the
// controller's bytes are written back into the master.
//
// take() reads what the master holds at that moment. A pseudo-terminal passes
// a write on inside the write call, so bytes the tool has handed to the driver
// are there at once; bytes still buffered in the tool are not. Each read also
// notes the speed the terminal was set to at that moment.

#include "link/virtual_port.h"
#include "sim/virtual_controller.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <memory>

#include <asm/termbits.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qz::test {

class PtyPeer : public QObject {
public:
    struct Arrival {
        QByteArray bytes;
        qint64 speed = 0;  // the terminal's output speed when they were read
    };

    explicit PtyPeer(sim::VirtualController::Mode mode = sim::VirtualController::Mode::Boot)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        if (const char* name = ::ptsname(master_))
            path_ = QString::fromLocal8Bit(name);
        controller_ = std::make_unique<sim::VirtualController>(pair_.device());
        controller_->setMode(mode);
        VirtualPort& tool = pair_.tool();
        tool.setSettings(pair_.device().settings());
        tool.setReceiveThreshold(1);
        tool.openPort();
        QObject::connect(&tool, &SerialPort::serialEvent, this, [this](int kind) {
            if (kind != EvReceive)
                return;
            const QByteArray out = pair_.tool().readAll();
            if (!out.isEmpty() && ::write(master_, out.constData(), size_t(out.size())) != out.size())
                writeFailed_ = true;
        });
        notifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { take(); });
    }
    ~PtyPeer() override
    {
        notifier_.reset();
        if (master_ >= 0)
            ::close(master_);
    }

    bool ok() const { return master_ >= 0 && !path_.isEmpty(); }
    const QString& path() const { return path_; }
    sim::VirtualController& controller() { return *controller_; }
    const QList<Arrival>& arrivals() const { return arrivals_; }
    bool writeFailed() const { return writeFailed_; }

    // Everything the master holds, handed on to the controller. With
    // `expected`, waits up to waitMs (without running the event loop) until
    // that many bytes came: the terminal passes bytes on to the master side
    // through a kernel worker, a moment after the write.
    QByteArray take(qsizetype expected = 0, int waitMs = 1000)
    {
        QByteArray got;
        char buf[4096];
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            const qint64 left = waitMs - clock.elapsed();
            if (got.size() >= expected || left <= 0)
                break;
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, int(left));
        }
        if (got.isEmpty())
            return got;
        struct termios2 t {};
        const qint64 speed = ::ioctl(master_, TCGETS2, &t) == 0 ? qint64(t.c_ospeed) : 0;
        arrivals_ << Arrival{got, speed};
        // The terminal has no speed: the cable's tool end runs as the device.
        VirtualPort& tool = pair_.tool();
        if (tool.settings() != pair_.device().settings())
            tool.setSettings(pair_.device().settings());
        tool.writeBytes(got);
        return got;
    }

private:
    int master_ = -1;
    QString path_;
    VirtualPortPair pair_;
    std::unique_ptr<sim::VirtualController> controller_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QList<Arrival> arrivals_;
    bool writeFailed_ = false;
};

}  // namespace qz::test
