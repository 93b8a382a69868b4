// Step 5 against the paced virtual controller at each update rate: wall
// time, the wire-time lower bound, their ratio, and the process's CPU time as
// a share of its wall time.
//
//   bench_flash [--rates 9600,19200,...] [--window] [--detail]
//
// --window runs the step under the main window (offscreen without a display,
// on X under xvfb-run -a), so that the CPU figure includes drawing the
// progress. --detail prints, for each rate, the largest gaps between writes
// beyond the wire time, the median turn-around of each side and, with the
// window, the layout requests and paint events it took.

#include "common/session_access.h"
#include "bench_common.h"

#include "core/event_loop.h"
#include "gui/main_window.h"

#include <QApplication>
#include <QEvent>

#include <array>
#include <cstring>

using namespace qz;
using namespace qz::bench;

namespace {

// A gap between writes longer than its wire time by more than this is
// counted as the machine waking the process late.
constexpr double kLateAllowance = 0.005;

// Counts the layout requests and paint events the application delivers.
class EventCounter : public QObject {
public:
    int layouts = 0, paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::LayoutRequest)
            ++layouts;
        else if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Result {
    qint32 rate = 0;
    bool ok = false;
    double wall = 0, wire = 0, cpu = 0, pauses = 0, late = 0;
    qint64 out = 0, in = 0;
    int exchanges = 0;
};

// What a fixed pause of the step really takes (the system's timer slack
// makes a 1 ms sleep a little longer; a busy or virtual machine sometimes
// wakes the process much later).
struct SleepFigures {
    double mean = 0, p99 = 0, max = 0;
};
SleepFigures measuredSleep(int ms, int times)
{
    QList<double> took;
    for (int i = 0; i < times; ++i) {
        const double t0 = secondsOf(CLOCK_MONOTONIC);
        loop::sleepMs(ms);
        took << secondsOf(CLOCK_MONOTONIC) - t0;
    }
    std::sort(took.begin(), took.end());
    SleepFigures f;
    for (double t : took)
        f.mean += t / times;
    f.p99 = took[std::min<qsizetype>(took.size() - 1, took.size() * 99 / 100)];
    f.max = took.last();
    return f;
}

Result runAt(int index, bool window, double oneMs, bool detail)
{
    Rig rig(true);
    Result r;
    r.rate = kUpdateBaudRates[index].rate;
    if (rig.firmwarePath.isEmpty())
        return r;
    std::unique_ptr<MainWindow> w;
    // Time the window spends showing each kind of change, as it happens
    // (painting that the window defers to the event loop is not in it).
    std::array<double, 16> showSeconds{};
    std::array<int, 16> showCount{};
    if (window) {
        w = std::make_unique<MainWindow>(rig.session, nullptr);
        w->setMessageBoxHandler([&rig](const QString& m) { rig.messages << m; });
        w->show();
        loop::yieldOnce();
        if (detail) {
            auto show = rig.session.screen().onChange;
            inside(rig.session).screen.onChange = [show, &showSeconds, &showCount](ScreenField f) {
                const double t0 = secondsOf(CLOCK_MONOTONIC);
                show(f);
                const auto i = static_cast<std::size_t>(f) % showSeconds.size();
                showSeconds[i] += secondsOf(CLOCK_MONOTONIC) - t0;
                ++showCount[i];
            };
        }
    }
    CommSettings comm = rig.session.commSettings();
    comm.UpdateBaudIndex = static_cast<quint8>(index);
    rig.session.setCommSettings(comm);
    rig.wire.reset();
    EventCounter events;
    if (window && detail)
        qApp->installEventFilter(&events);

    Stopwatch sw;
    sw.start();
    r.ok = rig.nextFrom(4);
    r.wall = sw.wall();
    r.cpu = sw.cpu();
    qApp->removeEventFilter(&events);
    r.ok = r.ok && rig.controller.flash() == Rig::expectedFlash();
    r.wire = rig.wire.seconds;
    r.out = rig.wire.toolBytes;
    r.in = rig.wire.deviceBytes;
    r.exchanges = rig.wire.toolWrites;
    // The step's own fixed pauses: 2 + 150 + 7 + 7 ms to connect, 1 + 1 ms
    // around the baud-rate command and the 50 ms settle after it, and 1 ms
    // before every other frame but the connection's Reset (the two 00h
    // preambles, the Reset and the baud-rate command have their own).
    r.late = rig.wire.lateBeyond(kLateAllowance);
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
    if (window && detail) {
        std::printf("    window: %d layout requests, %d paint events (%d frames sent)\n", events.layouts, events.paints,
                    rig.wire.toolWrites);
        const char* const names[] = {"step labels", "info",     "process",       "buttons", "next caption",
                                     "status",      "progress", "firmware info", "pointer"};
        for (std::size_t i = 0; i < std::size(names); ++i)
            if (showCount[i] > 0)
                std::printf("    window shows %-13s %6d times, %8.3f s in all, %7.1f us each\n", names[i], showCount[i],
                            showSeconds[i], 1e6 * showSeconds[i] / showCount[i]);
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
            std::fprintf(stderr,
                         "usage: bench_flash [--rates 9600,19200,31250,38400,76800,153600] [--window] [--detail]\n");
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

    const SleepFigures sleep = measuredSleep(1, 500);
    const double oneMs = sleep.mean;
    std::printf("Step 5 against the paced virtual controller (full 128 KiB image, %s)\n",
                window ? "under the main window" : "session without a window");
    std::printf("A 1 ms pause of the step takes %.3f ms here (99th percentile %.3f ms, longest %.3f ms). "
                "Load average: %s\n",
                oneMs * 1000.0, sleep.p99 * 1000.0, sleep.max * 1000.0, qPrintable(loadAverage()));
    std::printf("%7s %9s %9s %7s %7s %6s %9s %9s %9s %8s %7s %10s %7s  %s\n", "rate", "wall s", "wire s", "ratio",
                "floor", "cpu%", "pauses s", "other s", "per-xchg", "late s", "ratio-l", "bytes o/i", "margin",
                "result");
    bool ratioMet = true, cpuMet = true, allOk = true;
    QStringList failedAt;
    for (int index : indexes) {
        const Result r = runAt(index, window, oneMs, detail);
        const double other = r.wall - r.wire - r.pauses;
        const double ratio = r.wire > 0 ? r.wall / r.wire : 0;
        const double cpuShare = r.wall > 0 ? 100.0 * r.cpu / r.wall : 0;
        // What the shortest data-frame time-out at this rate leaves once a
        // 260-byte frame and its 6-byte reply have been on the wire: the
        // controller's own time and any late wake-up of the process.
        const double exchangeMs = 1000.0 * 10.0 * (260 + BOOT_DATA_STATUS_LENGTH) / r.rate;
        const double margin = imageDataTimeoutMs(BOOT_TIMEOUT_VERIFY_DATA, index) - exchangeMs;
        const double floor = r.wire > 0 ? (r.wire + r.pauses) / r.wire : 0;
        std::printf("%7d %9.3f %9.3f %7.3f %7.3f %6.2f %9.3f %9.3f %7.3fms %8.3f %7.3f %5lld/%-5lld %5.0fms  %s\n",
                    r.rate, r.wall, r.wire, ratio, floor, cpuShare, r.pauses, other,
                    r.exchanges ? 1000.0 * other / r.exchanges : 0.0, r.late,
                    r.wire > 0 ? (r.wall - r.late) / r.wire : 0.0, static_cast<long long>(r.out),
                    static_cast<long long>(r.in), margin, r.ok ? "ok" : "FAILED");
        std::fflush(stdout);
        if (r.ok)
            ratioMet = ratioMet && ratio <= 1.10;
        else
            failedAt << QString::number(r.rate);
        allOk = allOk && r.ok;
        cpuMet = cpuMet && cpuShare < 5.0;
    }
    std::printf("wire s: bytes on the wire both ways x 10 / the rate in force for them (9600 until the speed "
                "change).\n");
    std::printf("pauses s: the step's fixed pauses; floor: (wire + pauses) / wire, the best ratio the step can "
                "reach;\n        other s: wall - wire - pauses (event delivery, timers, work, late wake-ups), "
                "per-xchg: other per frame sent.\n");
    std::printf("margin: the verify time-out at the rate (%d ms plus the line time of frame and reply) less\n"
                "        that line time: the controller's time, used up also by any wake-up of the process that\n"
                "        comes that much late.\n",
                BOOT_TIMEOUT_VERIFY_DATA);
    std::printf("Load average at the end: %s\n", qPrintable(loadAverage()));
    std::printf("late s: time lost to wake-ups more than %.0f ms late (the machine, not the programs); ratio-l: "
                "(wall - late) / wire.\n",
                kLateAllowance * 1000.0);
    std::printf("step 5 completed at every rate: %s%s\n", verdict(allOk),
                failedAt.isEmpty()
                    ? ""
                    : qPrintable(QStringLiteral(" (failed at %1)").arg(failedAt.join(QLatin1String(", ")))));
    std::printf("goal wall <= 1.10 x wire at every rate where it completed: %s\n", verdict(ratioMet));
    std::printf("goal CPU < 5%% of wall: %s\n", verdict(cpuMet));
    return allOk && ratioMet && cpuMet ? 0 : 1;
}
