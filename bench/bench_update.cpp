// A whole update, steps 2 to 7, against the paced virtual controller at one
// update rate: wall time, wire time, and the process's CPU time as a share of
// its wall time over the whole update (waiting must not spin a core).
//
//   bench_update [--rate 38400] [--window]
//
// --window runs the steps under the main window (offscreen without a
// display), drawing included.

#include "common/session_access.h"
#include "bench_common.h"

#include "core/event_loop.h"
#include "gui/main_window.h"

#include <QApplication>

#include <cstring>

using namespace qz;
using namespace qz::bench;

int main(int argc, char** argv)
{
    bool window = false;
    qint64 rate = 38400;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--window")) {
            window = true;
        } else if (!std::strcmp(argv[i], "--rate") && i + 1 < argc) {
            rate = std::atoll(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_update [--rate 9600|19200|31250|38400|76800|153600] [--window]\n");
            return 2;
        }
    }
    int index = -1;
    for (int i = 0; i < int(kUpdateBaudRates.size()); ++i)
        if (kUpdateBaudRates[i].rate == rate)
            index = i;
    if (index < 0) {
        std::fprintf(stderr, "bench_update: %lld is not an update rate\n", static_cast<long long>(rate));
        return 2;
    }
    if (window && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app =
        window ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);

    Rig rig(true);
    if (rig.firmwarePath.isEmpty())
        return 1;
    std::unique_ptr<MainWindow> w;
    if (window) {
        w = std::make_unique<MainWindow>(rig.session, nullptr);
        w->setMessageBoxHandler([&rig](const QString& m) { rig.messages << m; });
        w->show();
        loop::yieldOnce();
    }
    CommSettings comm = rig.session.commSettings();
    comm.UpdateBaudIndex = static_cast<quint8>(index);
    rig.session.setCommSettings(comm);

    std::printf("Steps 2 to 7 against the paced virtual controller, update rate %lld (%s). Load average: %s\n",
                static_cast<long long>(rate), window ? "under the main window" : "session without a window",
                qPrintable(loadAverage()));
    rig.wire.reset();
    Stopwatch sw;
    sw.start();
    bool ok = true;
    for (int from = 1; from <= 6 && ok; ++from)
        ok = rig.nextFrom(from);
    // The controller restarts in normal mode when the tool lets go of the
    // port after step 5; step 6 is only a screen, so steps 6 and 7 follow at
    // once, as a quick operator would.
    const double wall = sw.wall();
    const double cpu = sw.cpu();
    ok = ok && rig.controller.flash() == Rig::expectedFlash() && rig.controller.store().modelName == "QZA-4411";
    if (!rig.messages.isEmpty())
        std::fprintf(stderr, "  %s\n", qPrintable(rig.messages.first()));
    std::printf("wall %.3f s, wire %.3f s (ratio %.3f), CPU %.3f s = %.2f%% of wall, %s\n", wall, rig.wire.seconds,
                rig.wire.seconds > 0 ? wall / rig.wire.seconds : 0.0, cpu, wall > 0 ? 100.0 * cpu / wall : 0.0,
                ok ? "ok" : "FAILED");
    std::printf("goal CPU < 10%% of wall over a whole update: %s\n", verdict(ok && cpu < 0.10 * wall));
    return ok ? 0 : 1;
}
