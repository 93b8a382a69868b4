#pragma once
// Shared pieces of the benchmark programs: clocks (wall and the process's
// CPU time), the wire meter of a virtual cable, the bench rig (session on the
// tool end, virtual controller on the device end) and small option helpers.

#include "flash/boot_frames.h"
#include "link/virtual_port.h"
#include "sim/demo_firmware.h"
#include "sim/virtual_controller.h"
#include "common/session_access.h"
#include "wizard/update_session.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace qz::bench {

inline double secondsOf(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Wall time and the whole process's CPU time (user + system, every thread)
// between start() and the reading.
struct Stopwatch {
    double wall0 = 0, cpu0 = 0;
    void start()
    {
        wall0 = secondsOf(CLOCK_MONOTONIC);
        cpu0 = secondsOf(CLOCK_PROCESS_CPUTIME_ID);
    }
    double wall() const { return secondsOf(CLOCK_MONOTONIC) - wall0; }
    double cpu() const { return secondsOf(CLOCK_PROCESS_CPUTIME_ID) - cpu0; }
};

// Counts what both ends of a cable put on the wire, each write at the speed
// its end runs at when it writes (10 bits a byte): the time the bytes must
// spend on the line however fast the two programs are.
struct WireMeter {
    // One write: when it was made, by which end, how many bytes, at what rate.
    struct Write {
        double at = 0;
        bool tool = false;
        int bytes = 0;
        qint32 rate = 0;
        double wire() const { return rate > 0 ? 10.0 * bytes / rate : 0; }
    };
    double seconds = 0;
    qint64 toolBytes = 0;
    qint64 deviceBytes = 0;
    int toolWrites = 0;
    QList<Write> log;

    void attach(VirtualPortPair& pair)
    {
        VirtualPort* tool = &pair.tool();
        VirtualPort* device = &pair.device();
        tool->setWriteHook([this, tool](const QByteArray& bytes) {
            count(bytes, tool->baudRate(), toolBytes);
            log.append(Write{secondsOf(CLOCK_MONOTONIC), true, int(bytes.size()), tool->baudRate()});
            ++toolWrites;
            return QList<VirtualPort::Chunk>{VirtualPort::Chunk{0, bytes}};
        });
        device->setWriteHook([this, device](const QByteArray& bytes) {
            count(bytes, device->baudRate(), deviceBytes);
            log.append(Write{secondsOf(CLOCK_MONOTONIC), false, int(bytes.size()), device->baudRate()});
            return QList<VirtualPort::Chunk>{VirtualPort::Chunk{0, bytes}};
        });
    }
    void reset() { *this = WireMeter{}; }

    // Where the time beyond the wire went: for each write after the first,
    // the time since the write before less that write's own wire time (the
    // two programs' share of the gap), largest first.
    struct Gap {
        int index = 0;  // the later write
        double seconds = 0;
    };
    // Time lost to late wake-ups: what the gaps beyond the wire time exceed
    // `allowance` by (a gap that long is the machine not running the
    // process, not the programs' own work).
    double lateBeyond(double allowance) const
    {
        double lost = 0;
        for (int i = 1; i < log.size(); ++i)
            lost += std::max(0.0, log[i].at - log[i - 1].at - log[i - 1].wire() - allowance);
        return lost;
    }

    QList<Gap> largestGaps(int count) const
    {
        QList<Gap> gaps;
        for (int i = 1; i < log.size(); ++i)
            gaps.append(Gap{i, log[i].at - log[i - 1].at - log[i - 1].wire()});
        std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.seconds > b.seconds; });
        return gaps.mid(0, count);
    }

private:
    void count(const QByteArray& bytes, qint32 rate, qint64& total)
    {
        total += bytes.size();
        if (rate > 0)
            seconds += 10.0 * double(bytes.size()) / double(rate);
    }
};

// A session on the tool end of a paced cable, the virtual controller that
// switches modes on its own on the device end, and a full-size firmware file.
struct Rig {
    explicit Rig(bool paced = true)
    {
        pair.setPaced(paced);
        controller.setAutoSwitch(true);
        sim::NormalController::Store s;
        s.modelName = QByteArrayLiteral("QZA-4411");
        s.serialNumber = QByteArrayLiteral(" 10234");
        s.item04 = QByteArray("\xC8\x00", 2);
        s.firmwareVersion = QByteArray("\x0B\x00", 2);
        s.item06 = QByteArray("\x07\x00", 2);
        controller.setStore(s);
        controller.setNewFirmwareVersion(12, 0);
        QObject::connect(&session, &UpdateSession::messageRequested, &session,
                         [this](const QString& m) { messages << m; });
        session.startUp();
        // The backup file step 5 writes first stays with the run: runs side
        // by side never share one, and none is left behind.
        session.setBackupFolder(QDir(dir.path()).filePath(QStringLiteral("backups")));
        firmwarePath = QDir(dir.path()).filePath(QStringLiteral("full.bin"));
        if (!sim::writeDemoFirmware(firmwarePath, 1, 2, 0, FW_BLOCK_COUNT * FW_BLOCK_SIZE))
            firmwarePath.clear();
        else
            session.selectFirmware(firmwarePath, QStringLiteral("full.bin"));
        wire.attach(pair);
    }

    // Runs the step after the screen of step `from` (Next) and says whether
    // it ended without a message.
    bool nextFrom(int from)
    {
        inside(session).st.StepNo = static_cast<quint8>(from - 1);
        messages.clear();
        session.cmdNext();
        return messages.isEmpty() && session.state().StepNo == from;
    }

    // The controller's flash after a complete update with the file.
    static QByteArray expectedFlash()
    {
        return sim::makeDemoFirmware(1, 2, 0, FW_BLOCK_COUNT * FW_BLOCK_SIZE).mid(FW_HEADER_SIZE);
    }

    VirtualPortPair pair;
    sim::VirtualController controller{pair.device()};
    UpdateSession session{pair.tool(), 1033};
    QStringList messages;
    QTemporaryDir dir;
    QString firmwarePath;
    WireMeter wire;
};

// "a,b,c" into numbers; false on anything else.
inline bool parseNumberList(const QString& text, QList<qint64>& out)
{
    out.clear();
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 v = part.trimmed().toLongLong(&ok);
        if (!ok)
            return false;
        out << v;
    }
    return !out.isEmpty();
}

inline const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// The machine's load while a benchmark ran: figures taken on a busy machine
// are slower than the program.
inline QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

}  // namespace qz::bench
