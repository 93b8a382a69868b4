// Steps 2 and 7 (backing up and restoring the controller's values) against
// the paced virtual controller at the normal-mode rate 307200: wall time, the
// wire-time lower bound, their ratio and the process's CPU share. Both steps
// are paced by the link's 10 ms ticks (one frame a tick), not by the wire.
//
//   bench_params [--runs N]

#include "bench_common.h"

#include <QCoreApplication>

#include <cstring>

using namespace qz;
using namespace qz::bench;

namespace {

// The measurements of one step, taken from the stopwatch and the rig's wire meter.
struct Figures {
    bool ok = false;
    double wall = 0, wire = 0, cpu = 0;
    int frames = 0;
    qint64 out = 0, in = 0;
};

// fromScreen is the screen before the step, so 1 runs step 2 and 6 runs step 7. Resetting the
// meter first means the wire time, frames and bytes belong only to this step.
Figures runStep(Rig& rig, int fromScreen)
{
    rig.wire.reset();
    Stopwatch sw;
    sw.start();
    Figures f;
    f.ok = rig.nextFrom(fromScreen);
    f.wall = sw.wall();
    f.cpu = sw.cpu();
    f.wire = rig.wire.seconds;
    f.frames = rig.wire.toolWrites;
    f.out = rig.wire.toolBytes;
    f.in = rig.wire.deviceBytes;
    // Only the first message is shown, numbered with the step that produced it.
    if (!rig.messages.isEmpty())
        std::fprintf(stderr, "  step %d: %s\n", fromScreen + 1, qPrintable(rig.messages.first()));
    return f;
}

// Each division is guarded, so a step that sent nothing prints 0 for its ratio, CPU share and ms
// per frame instead of dividing by zero.
void print(const char* name, const Figures& f)
{
    std::printf("%-7s %8.3f %9.4f %8.1f %6.2f %7d %11.2f %5lld/%-5lld %s\n", name, f.wall, f.wire,
                f.wire > 0 ? f.wall / f.wire : 0.0, f.wall > 0 ? 100.0 * f.cpu / f.wall : 0.0, f.frames,
                f.frames ? 1000.0 * f.wall / f.frames : 0.0, static_cast<long long>(f.out),
                static_cast<long long>(f.in), f.ok ? "ok" : "FAILED");
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_params [--runs N]\n");
            return 2;
        }
    }
    QCoreApplication app(argc, argv);

    std::printf("Steps 2 and 7 against the paced virtual controller at 307200 baud (%d runs). Load average: %s\n", runs,
                qPrintable(loadAverage()));
    std::printf("%-7s %8s %9s %8s %6s %7s %11s %11s  %s\n", "step", "wall s", "wire s", "ratio", "cpu%", "frames",
                "ms/frame", "bytes o/i", "result");
    bool ok = true;
    double cpuTotal = 0, wallTotal = 0;
    for (int run = 0; run < runs; ++run) {
        // Each run builds a fresh rig, so runs share no controller state. Within a run, step 7
        // follows step 2 on the same session and controller.
        Rig rig(true);
        const Figures two = runStep(rig, 1);
        print("2", two);
        const Figures seven = runStep(rig, 6);
        print("7", seven);
        ok = ok && two.ok && seven.ok;
        cpuTotal += two.cpu + seven.cpu;
        wallTotal += two.wall + seven.wall;
    }
    std::printf("wire s: bytes on the wire both ways x 10 / 307200. ms/frame: wall per frame the tool sent "
                "(the link sends one frame per 10 ms tick).\n");
    std::printf("CPU over all runs: %.2f%% of wall\n", wallTotal > 0 ? 100.0 * cpuTotal / wallTotal : 0.0);
    // The goal is judged on the totals over all runs. Three runs with 6 s of wall in all must stay
    // under 0.6 s of CPU, and any failed step makes it MISSED.
    std::printf("goal CPU < 10%% of wall: %s\n", verdict(ok && cpuTotal < 0.10 * wallTotal));
    return ok ? 0 : 1;
}
