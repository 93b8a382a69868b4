// Several controllers at once: one qzupdate --cli with 8 --port against 8
// paced qz-sim (each byte at the line speed the tool set), next to one
// single-port update, at update rate 153600. Prints the wall time of one and
// of eight, their ratio, and the CPU time of the tool's processes (the
// parent and every port's update process) as a share of one core over the
// eight-port run.
//
//   bench_multi [--ports 8] [--rate 153600]
//
// Goals: wall(8) at most 1.15 x wall(1); the tool's CPU at most 20% of one
// core. Linux: the CPU is what wait4 reports for qzupdate and the processes
// it waited for.

#include "bench_common.h"
#include "e2e/cli_process.h"

#include <QCoreApplication>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace qz;
using namespace qz::bench;

namespace {

struct ToolRun {
    bool ok = false;
    double wall = 0;
    double cpu = 0;  // user + system of qzupdate and its children
};

double seconds(const timeval& tv)
{
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

// Runs qzupdate with its output thrown away and waits for it.
ToolRun runTool(const QString& program, const QStringList& args)
{
    ToolRun r;
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    Stopwatch sw;
    sw.start();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return r;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.wall = sw.wall();
    r.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!r.ok)
        std::fprintf(stderr, "  qzupdate ended with status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return r;
}

// n paced controllers updated by one command; ok when every one of them
// holds the new firmware afterwards.
ToolRun updateAtOnce(int n, qint64 rate, const QString& firmware, const QString& binDir)
{
    QTemporaryDir work;
    std::vector<std::unique_ptr<test::SimProcess>> sims;
    QStringList args{QStringLiteral("--cli")};
    for (int i = 0; i < n; ++i) {
        auto sim = std::make_unique<test::SimProcess>();
        if (!sim->start({QStringLiteral("--paced"), QStringLiteral("--serial"), QStringLiteral("%1").arg(20000 + i)}))
            return ToolRun{};
        args << QStringLiteral("--port") << sim->path();
        sims.push_back(std::move(sim));
    }
    args << QStringLiteral("--firmware") << firmware << QStringLiteral("--yes") << QStringLiteral("--update-baud")
         << QString::number(rate) << QStringLiteral("--backup-dir") << work.filePath(QStringLiteral("backups"));
    qputenv("XDG_DATA_HOME", work.filePath(QStringLiteral("data")).toLocal8Bit());
    ToolRun r = runTool(binDir + QStringLiteral("/qzupdate"), args);
    for (auto& sim : sims)
        r.ok = r.ok && sim->stop().value(QStringLiteral("updates")) == QLatin1String("1");
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int ports = 8;
    qint64 rate = 153600;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--ports") && i + 1 < argc) {
            ports = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--rate") && i + 1 < argc) {
            rate = std::atoll(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_multi [--ports 8] [--rate 153600]\n");
            return 2;
        }
    }
    // The programs of this build: bench/ and src/ side by side.
    const QString binDir = QCoreApplication::applicationDirPath() + QStringLiteral("/../src");
    qputenv("QZ_TEST_BINARY_DIR", (QCoreApplication::applicationDirPath() + QStringLiteral("/..")).toLocal8Bit());
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("LANG", "C");
    qputenv("LC_ALL", "C");
    QTemporaryDir dir;
    const QString firmware = dir.filePath(QStringLiteral("full.bin"));
    if (!sim::writeDemoFirmware(firmware, 1, 2, 0, FW_BLOCK_COUNT * FW_BLOCK_SIZE))
        return 1;

    std::printf("%d paced qz-sim at update rate %lld, full-size firmware. Load average: %s\n", ports,
                static_cast<long long>(rate), qPrintable(loadAverage()));
    const ToolRun one = updateAtOnce(1, rate, firmware, binDir);
    std::printf("wall(1) %.3f s, CPU %.3f s (%.1f%% of one core), %s\n", one.wall, one.cpu,
                one.wall > 0 ? 100.0 * one.cpu / one.wall : 0.0, one.ok ? "ok" : "FAILED");
    const ToolRun many = updateAtOnce(ports, rate, firmware, binDir);
    const double ratio = one.wall > 0 ? many.wall / one.wall : 0.0;
    const double share = many.wall > 0 ? many.cpu / many.wall : 0.0;
    std::printf("wall(%d) %.3f s, CPU %.3f s, %s\n", ports, many.wall, many.cpu, many.ok ? "ok" : "FAILED");
    std::printf("ratio wall(%d)/wall(1) %.3f, goal <= 1.15: %s\n", ports, ratio, verdict(many.ok && ratio <= 1.15));
    std::printf("CPU share of the tool's processes %.1f%% of one core, goal <= 20%%: %s\n", 100.0 * share,
                verdict(many.ok && share <= 0.20));
    std::printf("Load average after: %s\n", qPrintable(loadAverage()));
    return one.ok && many.ok ? 0 : 1;
}
