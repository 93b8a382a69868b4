// The update of several ports killed outright (SIGKILL) while its port's
// updates flash, against qz-sim: each port's update finishes the flash, then
// stops instead of going on (with --yes) or of waiting at the prompt before
// step 7 (without it), and leaves its line in the history naming its backup
// file and the state it is in. And one update per port: a second run on a
// port that an update holds says so, with that update's process id, before
// anything is sent; the port is free again once that update has ended,
// however it ended.

#include "e2e/cli_process.h"
#include "core/backup_file.h"
#include "core/firmware_state.h"
#include "sim/demo_firmware.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>

using namespace qz;
using namespace qz::test;

class TstCliOrphan : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void parentKilledDuringTheFlash_data();
    void parentKilledDuringTheFlash();
    void secondRunOnAHeldPort_data();
    void secondRunOnAHeldPort();

private:
    QString firmware_;
    QString expectedDigest_;
    QTemporaryDir dir_;
};

namespace {

// The lines of the update history in dataHome.
QList<QJsonObject> historyLines(const QString& dataHome)
{
    QList<QJsonObject> out;
    QFile f(dataHome + QStringLiteral("/qzupdate/updates.log"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

}  // namespace

void TstCliOrphan::initTestCase()
{
    QVERIFY2(!qEnvironmentVariable("QZ_TEST_BINARY_DIR").isEmpty(), "QZ_TEST_BINARY_DIR is not set");
    QVERIFY(dir_.isValid());
    firmware_ = dir_.filePath(QStringLiteral("fw.bin"));
    QVERIFY(sim::writeDemoFirmware(firmware_, 1, 3, 0, 100000));
    expectedDigest_ = flashDigestAfterUpdate(firmware_);
    QVERIFY(!expectedDigest_.isEmpty());
    // The port's updates left behind come to this process, which can wait
    // for them and read their exit codes.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void TstCliOrphan::parentKilledDuringTheFlash_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("--yes") << true;
    QTest::newRow("prompts") << false;
}

void TstCliOrphan::parentKilledDuringTheFlash()
{
    QFETCH(bool, yes);
    QTemporaryDir work;
    const QString backups = work.filePath(QStringLiteral("backups"));
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int n = 1; n <= 2; ++n) {
        auto sim = std::make_unique<SimProcess>();
        // Paced: the flash takes its time on the wire, long enough to be killed in.
        QVERIFY(
            sim->start({"--serial", QStringLiteral("1000%1").arg(n), "--item04", QString::number(40 + n), "--paced"}));
        sims.push_back(std::move(sim));
    }
    CliProcess tool;
    tool.start(QStringList{"--port", sims[0]->path(), "--port", sims[1]->path(), "--firmware", firmware_,
                           "--update-baud", "153600", "--backup-dir", backups} +
                   (yes ? QStringList{"--yes"} : QStringList()),
               work.path(), !yes);
    if (!yes) {
        QVERIFY2(tool.waitForOutput("press Enter to update the firmware of all of them"), tool.out.constData());
        tool.p.write("\n");
    }
    for (const auto& sim : sims)
        QVERIFY2(waitForStatusLine(tool, *sim, QStringLiteral("QZA-4411  0:")), tool.out.constData());
    QVERIFY2(tool.waitForOutput("5. Firmware update  153600 bd"), tool.out.constData());

    const QList<qint64> ports = childrenOf(tool.pid());
    QCOMPARE(ports.size(), 2);
    ::kill(static_cast<pid_t>(tool.pid()), SIGKILL);
    QVERIFY(tool.p.waitForFinished(10000));

    // Each port's update comes here when its parent is gone; it ends by
    // itself, after the flash, with code 3.
    for (qint64 pid : ports) {
        int status = 0;
        QVERIFY2(QTest::qWaitFor([&] { return ::waitpid(pid_t(pid), &status, WNOHANG) == pid_t(pid); }, 120000),
                 qPrintable(QStringLiteral("process %1 did not end").arg(pid)));
        QVERIFY(WIFEXITED(status));
        QFile history(work.filePath(QStringLiteral("qzupdate/updates.log")));
        (void)history.open(QIODevice::ReadOnly);
        if (WEXITSTATUS(status) != 3 && !rigLate(sims).isEmpty())
            QSKIP(qPrintable(rigLate(sims)));
        QVERIFY2(WEXITSTATUS(status) == 3, history.readAll().constData());
    }

    // The flash is whole on both controllers (one complete update each);
    // step 7 never began (the history below), the values wait in the
    // backups, whose state says so.
    QMap<QString, QString> backupOf;
    for (const QString& f : backupFiles(backups)) {
        BackupRecord r;
        QString why;
        QVERIFY2(readBackupFile(f, r, why), qPrintable(why));
        QCOMPARE(backupProgressName(r.progress), QStringLiteral("flashed"));
        backupOf.insert(r.port, f);
    }
    QCOMPARE(backupOf.size(), 2);
    for (const auto& sim : sims) {
        const QMap<QString, QString> held = sim->stop();
        QCOMPARE(held.value(QStringLiteral("flash-sha256")), expectedDigest_);
        QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
    }

    // One history line per port: stopped after the flash, why, where the
    // values are and in which state.
    const QList<QJsonObject> lines = historyLines(work.path());
    QCOMPARE(lines.size(), 2);
    QSet<QString> portsSeen;
    for (const QJsonObject& line : lines) {
        const QString port = line.value(QStringLiteral("port")).toObject().value(QStringLiteral("name")).toString();
        portsSeen.insert(port);
        const QJsonObject outcome = line.value(QStringLiteral("outcome")).toObject();
        QCOMPARE(outcome.value(QStringLiteral("result")).toString(), QStringLiteral("stopped"));
        QCOMPARE(outcome.value(QStringLiteral("code")).toInt(), 3);
        QCOMPARE(outcome.value(QStringLiteral("message")).toString(),
                 QStringLiteral("The program that started this update (the update of several ports) has ended:\n"
                                "stopped before \"7. Parameter update\". The port is closed."));
        QCOMPARE(line.value(QStringLiteral("backup")).toString(), backupOf.value(port));
        QCOMPARE(line.value(QStringLiteral("backupState")).toString(), QStringLiteral("flashed"));
        const QJsonArray steps = line.value(QStringLiteral("steps")).toArray();
        QCOMPARE(steps.size(), 2);
        QCOMPARE(steps.at(1).toObject().value(QStringLiteral("step")).toInt(), 5);
        QCOMPARE(steps.at(1).toObject().value(QStringLiteral("error")).toInt(), 0);
    }
    QCOMPARE(portsSeen, (QSet<QString>{sims[0]->path(), sims[1]->path()}));
}

void TstCliOrphan::secondRunOnAHeldPort_data()
{
    QTest::addColumn<bool>("byLink");  // the second run names the port by a symbolic link
    QTest::addColumn<bool>("killed");  // the first update is killed rather than stopped
    QTest::newRow("same name, first stopped") << false << false;
    QTest::newRow("another name, first killed") << true << true;
}

void TstCliOrphan::secondRunOnAHeldPort()
{
    QFETCH(bool, byLink);
    QFETCH(bool, killed);
    QTemporaryDir work;
    const QString backups = work.filePath(QStringLiteral("backups"));
    SimProcess sim;
    QVERIFY(sim.start({"--serial", "31415", "--item04", "7"}));
    QString second = sim.path();
    if (byLink) {
        second = work.filePath(QStringLiteral("bench-port"));
        QVERIFY(QFile::link(sim.path(), second));
    }
    const QStringList common{"--firmware", firmware_, "--backup-dir", backups};

    // The first update waits at the prompt before step 5, holding the port.
    CliProcess first;
    first.start(QStringList{"--port", sim.path()} + common, work.path(), true);
    QVERIFY2(first.waitForOutput("press Enter to update the firmware"), first.out.constData());

    CliProcess again;
    again.start(QStringList{"--port", second, "--events", "--yes"} + common, work.path());
    QCOMPARE(again.finish(), 4);
    const QString told = QStringLiteral("An update is already running on %1 (process %2): nothing was sent.\n")
                             .arg(second)
                             .arg(first.pid());
    QVERIFY2(again.err.startsWith(told.toUtf8()), again.err.constData());
    QVERIFY2(again.out.contains("@qz message An update is already running on "), again.out.constData());
    QVERIFY2(again.out.endsWith("@qz result 4\n"), again.out.constData());
    QCOMPARE(backupFiles(backups).size(), 1);  // the first update's only
    QCOMPARE(first.p.state(), QProcess::Running);

    if (killed) {
        ::kill(static_cast<pid_t>(first.pid()), SIGKILL);
        QVERIFY(first.p.waitForFinished(10000));
    } else {
        first.p.closeWriteChannel();
        QCOMPARE(first.finish(), 3);
    }
    // The port is free: the next update runs to the end.
    CliProcess next;
    next.start(QStringList{"--port", second, "--yes"} + common, work.path());
    const int rc = next.finish();
    QVERIFY2(rc == 0, next.err.constData());
    const QMap<QString, QString> held = sim.stop();
    QCOMPARE(held.value(QStringLiteral("serial")), QStringLiteral("\" 31415\""));
    QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(TstCliOrphan)
#include "tst_cli_orphan.moc"
