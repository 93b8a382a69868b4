// Step 5 against the paced virtual controller at each update rate: wall
// time, the wire-time lower bound, their ratio, and the process's CPU time as
// a share of its wall time.
//
//   bench_flash [--rates 9600,19200,...] [--window] [--detail]
//
// --window runs the step under the main window (offscreen without a display),
// so that the CPU figure includes drawing the progress. --detail prints,
// for each rate, the largest gaps between writes beyond the wire time and
// the median turn-around of each side.

#include "bench_common.h"

#include "link/event_loop.h"
#include "wizard/main_window.h"

#include <QApplication>

#include <cstring>

using namespace qz;
using namespace qz::bench;

namespace {

struct Result {
    qint32 rate = 0;
    bool ok = false;
    double wall = 0, wire = 0, cpu = 0, pauses = 0;
    qint64 out = 0, in = 0;
    int exchanges = 0;
};

// What a fixed pause of the step really takes (the system's timer slack
// makes a 1 ms sleep a little longer).
double measuredSleep(int ms, int times)
{
    const double t0 = secondsOf(CLOCK_MONOTONIC);
    for (int i = 0; i < times; ++i)
        loop::sleepMs(ms);
    return (secondsOf(CLOCK_MONOTONIC) - t0) / times;
}

Result runAt(int index, bool window, double oneMs, bool detail)
{
    Rig rig(true);
    Result r;
    r.rate = kUpdateBaudRates[index].rate;
    if (rig.firmwarePath.isEmpty())
        return r;
    std::unique_ptr<MainWindow> w;
    if (window) {
        w = std::make_unique<MainWindow>(rig.session, nullptr);
        w->setMessageBoxHandler([&rig](const QString& m) { rig.messages << m; });
        w->show();
        loop::yieldOnce();
    }
    rig.session.st.Comm.UpdateBaudIndex = static_cast<quint8>(index);
    rig.wire.reset();

    Stopwatch sw;
    sw.start();
    r.ok = rig.nextFrom(4);
    r.wall = sw.wall();
    r.cpu = sw.cpu();
    r.ok = r.ok && rig.controller.flash() == Rig::expectedFlash();
    r.wire = rig.wire.seconds;
    r.out = rig.wire.toolBytes;
    r.in = rig.wire.deviceBytes;
    r.exchanges = rig.wire.toolWrites;
    // The step's own fixed pauses: 2 + 150 + 7 + 7 ms to connect, 1 + 1 ms
    // around the baud-rate command and the 50 ms settle after it, and 1 ms
    // before every other frame but the connection's Reset (the two 00h
    // preambles, the Reset and the baud-rate command have their own).
    r.pauses = 0.166 + 0.002 + double(FlashSequence::kSpeedChangeSettleMs) / 1000.0 +
               oneMs * double(std::max(0, r.exchanges - 4));
    if (detail) {
        const QList<WireMeter::Write>& log = rig.wire.log;
        for (const WireMeter::Gap& g : rig.wire.largestGaps(8))
            std::printf("    gap %8.3f ms before write %4d (%s, %d bytes at %d; the write before: %s, %d bytes)\n",
                        g.seconds * 1000.0, g.index, log[g.index].tool ? "tool" : "controller", log[g.index].bytes,
                        log[g.index].rate, log[g.index - 1].tool ? "tool" : "controller", log[g.index - 1].bytes);
        QList<double> toolGaps;  // a reply to the next frame of the tool
        for (int i = 1; i < log.size(); ++i)
            if (log[i].tool && !log[i - 1].tool)
                toolGaps << log[i].at - log[i - 1].at - log[i - 1].wire();
        QList<double> replyGaps;  // a frame of the tool to the controller's reply
        for (int i = 1; i < log.size(); ++i)
            if (!log[i].tool && log[i - 1].tool)
                replyGaps << log[i].at - log[i - 1].at - log[i - 1].wire();
        auto median = [](QList<double> v) {
            if (v.isEmpty())
                return 0.0;
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("    median: tool frame on the wire -> controller's reply written %.3f ms; reply on the wire -> "
                    "next tool frame written %.3f ms\n",
                    median(replyGaps) * 1000.0, median(toolGaps) * 1000.0);
    }
    if (!rig.messages.isEmpty())
        std::fprintf(stderr, "  %d baud: %s\n", r.rate, qPrintable(rig.messages.first()));
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    bool window = false;
    bool detail = false;
    QList<qint64> rates;
    for (const auto& r : kUpdateBaudRates)
        rates << r.rate;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--window")) {
            window = true;
        } else if (!std::strcmp(argv[i], "--detail")) {
            detail = true;
        } else if (!std::strcmp(argv[i], "--rates") && i + 1 < argc) {
            if (!parseNumberList(QString::fromLatin1(argv[++i]), rates)) {
                std::fprintf(stderr, "bench_flash: bad --rates\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: bench_flash [--rates 9600,19200,31250,38400,76800,153600] [--window] [--detail]\n");
            return 2;
        }
    }
    QList<int> indexes;
    for (qint64 rate : rates) {
        int found = -1;
        for (int i = 0; i < int(kUpdateBaudRates.size()); ++i)
            if (kUpdateBaudRates[i].rate == rate)
                found = i;
        if (found < 0) {
            std::fprintf(stderr, "bench_flash: %lld is not an update rate\n", static_cast<long long>(rate));
            return 2;
        }
        indexes << found;
    }

    if (window && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app =
        window ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);

    const double oneMs = measuredSleep(1, 200);
    std::printf("Step 5 against the paced virtual controller (full 128 KiB image, %s)\n",
                window ? "under the main window" : "session without a window");
    std::printf("A 1 ms pause of the step takes %.3f ms here. Load average: %s\n", oneMs * 1000.0,
                qPrintable(loadAverage()));
    std::printf("%7s %9s %9s %7s %6s %9s %9s %9s %10s  %s\n", "rate", "wall s", "wire s", "ratio", "cpu%",
                "pauses s", "other s", "per-xchg", "bytes o/i", "result");
    bool ratioMet = true, cpuMet = true;
    for (int index : indexes) {
        const Result r = runAt(index, window, oneMs, detail);
        const double other = r.wall - r.wire - r.pauses;
        const double ratio = r.wire > 0 ? r.wall / r.wire : 0;
        const double cpuShare = r.wall > 0 ? 100.0 * r.cpu / r.wall : 0;
        std::printf("%7d %9.3f %9.3f %7.3f %6.2f %9.3f %9.3f %7.3fms %5lld/%-5lld %s\n", r.rate, r.wall, r.wire,
                    ratio, cpuShare, r.pauses, other, r.exchanges ? 1000.0 * other / r.exchanges : 0.0,
                    static_cast<long long>(r.out), static_cast<long long>(r.in), r.ok ? "ok" : "FAILED");
        std::fflush(stdout);
        ratioMet = ratioMet && r.ok && ratio <= 1.10;
        cpuMet = cpuMet && r.ok && cpuShare < 10.0;
    }
    std::printf("wire s: bytes on the wire both ways x 10 / the rate in force for them (9600 until the speed "
                "change).\n");
    std::printf("pauses s: the step's fixed pauses; other s: wall - wire - pauses (event delivery, timers, "
                "work), per-xchg: other per frame sent.\n");
    std::printf("Load average at the end: %s\n", qPrintable(loadAverage()));
    std::printf("goal wall <= 1.10 x wire at every rate: %s\n", verdict(ratioMet));
    std::printf("goal CPU < 10%% of wall: %s\n", verdict(cpuMet));
    return ratioMet && cpuMet ? 0 : 1;
}
