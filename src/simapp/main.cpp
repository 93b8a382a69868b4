// qz-sim: the virtual QZ controller on a pseudo-terminal, so that the tool
// can be run end to end through its real serial port without hardware.

#include "core/command_record.h"
#include "link/virtual_port.h"
#include "sim/virtual_controller.h"
#include "simapp/pty_bridge.h"
#include "simapp/sim_options.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace qz;
using namespace qz::sim;

namespace {

// How long the tool must stay away after the values were written back
// before --exit-after-update ends the program.
constexpr int kExitAfterUpdateMs = 1000;

void print(FILE* to, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
    std::fflush(to);
}

// In normal mode since a complete update, with the parameters written back:
// write access closed after item 4 was written.
bool parametersRestored(const VirtualController& c)
{
    if (c.completedUpdates() < 1 || c.mode() != VirtualController::Mode::Normal || !c.normal())
        return false;
    bool item04Written = false;
    for (const NormalController::Request& r : c.normal()->received()) {
        if (!r.wellFormed || r.direction != 1)
            continue;
        if (r.code == 4)
            item04Written = true;
        else if (r.code == CMD_ACCESS_MODE && item04Written && !r.payload.isEmpty() && r.payload[0] == 0)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // SIGINT and SIGTERM are taken from a descriptor in the event loop; they
    // are blocked before any thread exists so that every thread keeps them
    // blocked.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    // The cable pulled and plugged in again.
    sigaddset(&endSignals, SIGUSR1);
    sigaddset(&endSignals, SIGUSR2);
    sigprocmask(SIG_BLOCK, &endSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qz-sim"));

    SimOptions options;
    QString error;
    if (!parseSimOptions(app.arguments().mid(1), options, error)) {
        print(stderr, QStringLiteral("qz-sim: %1\nTry \"qz-sim --help\".\n").arg(error));
        return 2;
    }
    if (options.help) {
        print(stdout, simUsage());
        return 0;
    }

    VirtualPortPair pair;
    VirtualController controller(pair.device());
    controller.setAutoSwitch(true);
    controller.setNormalSettings(options.comm);
    controller.setStore(options.store);
    if (options.haveNewVersion)
        controller.setNewFirmwareVersion(options.newVersion[0], options.newVersion[1]);
    for (const ControllerFault& f : options.faults)
        controller.addFault(f);

    PtyBridge bridge(pair, controller);
    bridge.setPaced(options.paced);
    bridge.setAdapterFaults(options.adapter);
    if (!bridge.open(error)) {
        print(stderr, QStringLiteral("qz-sim: no pseudo-terminal: %1\n").arg(error));
        return 1;
    }
    // The link that stands for the adapter's stable name follows the terminal.
    const auto placeLink = [&options](const QString& target) {
        if (options.link.isEmpty())
            return;
        QFile::remove(options.link);
        if (!target.isEmpty() && !QFile::link(target, options.link))
            print(stderr, QStringLiteral("qz-sim: cannot make the link %1\n").arg(options.link));
    };
    placeLink(bridge.devicePath());
    print(stdout, bridge.devicePath() + QLatin1Char('\n'));

    const int signalFd = ::signalfd(-1, &endSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        print(stderr, QStringLiteral("qz-sim: signalfd failed\n"));
        return 1;
    }
    QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
    QString lastPath;  // the terminal's name before the cable was pulled
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        signalfd_siginfo info;
        bool end = false;
        while (::read(signalFd, &info, sizeof info) > 0) {
            if (info.ssi_signo == SIGUSR1) {
                lastPath = bridge.devicePath();
                bridge.unplug();
                placeLink(QString());
            } else if (info.ssi_signo == SIGUSR2 && !bridge.plugged()) {
                QString why;
                if (!bridge.open(why, lastPath)) {
                    print(stderr, QStringLiteral("qz-sim: no pseudo-terminal: %1\n").arg(why));
                    continue;
                }
                placeLink(bridge.devicePath());
                print(stderr, QStringLiteral("qz-sim: plugged in as %1\n").arg(bridge.devicePath()));
            } else if (info.ssi_signo != SIGUSR2) {
                end = true;
            }
        }
        if (end)
            QCoreApplication::quit();
    });

    if (options.verbose) {
        QObject::connect(&controller, &VirtualController::modeChanged, &app, [&](VirtualController::Mode m) {
            print(stderr,
                  QStringLiteral("qz-sim: %1 mode\n")
                      .arg(m == VirtualController::Mode::Boot ? QStringLiteral("boot") : QStringLiteral("normal")));
        });
    }
    // The tool may open the port again after writing the values back (to
    // read them back): it ends only when the tool has stayed away a moment.
    QTimer exitAfterUpdate;
    exitAfterUpdate.setSingleShot(true);
    exitAfterUpdate.setInterval(kExitAfterUpdateMs);
    QObject::connect(&exitAfterUpdate, &QTimer::timeout, &app, [&] {
        if (!bridge.toolConnected() && parametersRestored(controller))
            QCoreApplication::quit();
    });
    QObject::connect(&bridge, &PtyBridge::toolConnectedChanged, &app, [&](bool connected) {
        if (options.verbose)
            print(stderr,
                  connected ? QStringLiteral("qz-sim: tool connected\n") : QStringLiteral("qz-sim: tool closed\n"));
        if (connected)
            exitAfterUpdate.stop();
        else if (options.exitAfterUpdate && parametersRestored(controller))
            exitAfterUpdate.start();
    });

    const int rc = app.exec();
    ::close(signalFd);
    placeLink(QString());
    print(stdout, describeController(controller));
    // A paced line that handed bytes on late: the machine starved this
    // process, and a time-out the tool met may be the rig's doing.
    if (options.paced)
        print(stdout, QStringLiteral("late-ms: %1\n").arg(bridge.lateMs()));
    return rc;
}
