// Building the firmware image (fncReadFirmware) from a full-size file
// (48-byte header + 131072 image bytes): time per build, and what the file
// and the image take in memory.
//
//   bench_image [--runs N]

#include "common/session_access.h"
#include "bench_common.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <cstring>

using namespace qz;
using namespace qz::bench;

namespace {

// getrusage on Linux reports ru_maxrss in KiB, and it is the peak so far, so a later reading can
// never be lower than an earlier one.
long maxRssKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 2000;
    for (int i = 1; i < argc; ++i) {
        // A missing count, or one that atoi does not read as a positive number, ends with the
        // usage line and exit code 2 rather than running with a bad count.
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_image [--runs N]\n");
            return 2;
        }
    }
    QCoreApplication app(argc, argv);

    // Read before the rig exists, so the final peak reading shows what the session, firmware file
    // and image added on top of the bare process.
    const long rssBefore = maxRssKiB();
    // An unpaced cable is enough here, since nothing goes over the wire; the rig's constructor
    // already writes the full-size file and selects it.
    Rig rig(false);
    if (rig.firmwarePath.isEmpty() || !rig.session.state().Firmware.FirmwareFileValid) {
        std::fprintf(stderr, "bench_image: the firmware file could not be made\n");
        return 1;
    }
    FirmwareFile& file = inside(rig.session).firmwareFile;

    // Selecting the file reads and checks it.
    Stopwatch sw;
    sw.start();
    // A tenth as many selections as builds, but at least one: the default 2000 builds time 200
    // selections, while --runs 5 times just one.
    const int selections = std::max(1, runs / 10);
    for (int i = 0; i < selections; ++i)
        file.selectFile(rig.firmwarePath, QStringLiteral("full.bin"));
    const double selectSeconds = sw.wall() / selections;

    QList<double> times;
    times.reserve(runs);
    quint8 result = 0;
    const bool aborted = false;
    // The loop stops at the first nonzero result, so a failing build is reported once instead of
    // being timed over and over.
    for (int i = 0; i < runs && result == 0; ++i) {
        sw.start();
        result = file.fncReadFirmware(aborted);
        times << sw.wall();
    }
    if (result != 0) {
        std::fprintf(stderr, "bench_image: fncReadFirmware gave %d\n", result);
        return 1;
    }
    // Sorted so the ends give min and max and times[size/2] the median; with 2000 builds that is
    // the 1001st fastest.
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    const FirmwareState& fw = rig.session.state().Firmware;
    // Counts whole FirmwareBlock structs, so the figure includes any padding the struct carries
    // beyond its data bytes.
    const qint64 imageBytes = qint64(fw.FirmwareImage.size()) * qint64(sizeof(FirmwareBlock));

    std::printf("Image build from a full-size file (%d bytes), %d builds. Load average: %s\n",
                int(fw.FirmwareFileData.size()), runs, qPrintable(loadAverage()));
    std::printf("fncReadFirmware: mean %.1f us, median %.1f us, min %.1f us, max %.1f us\n", 1e6 * sum / times.size(),
                1e6 * times[times.size() / 2], 1e6 * times.first(), 1e6 * times.last());
    std::printf("file selection (read and check): %.1f us\n", 1e6 * selectSeconds);
    std::printf("memory: file bytes kept %lld B, image %lld B (%d blocks of %d); peak RSS of the whole "
                "program %ld KiB (%ld KiB before the rig)\n",
                static_cast<long long>(fw.FirmwareFileData.size()), static_cast<long long>(imageBytes),
                int(fw.FirmwareImage.size()), FW_BLOCK_SIZE, maxRssKiB(), rssBefore);
    return 0;
}
