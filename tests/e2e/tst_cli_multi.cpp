// Several controllers from one command line against qz-sim: each port's
// update runs on its own, a fault on one port leaves the others to complete
// with their identities written back, a port named twice or one that does
// not exist is reported while the others go on, the operator is asked once
// for all ports before steps 5 and 7, and the stop signals reach every
// port's update, which applies its own rules.

#include "core/backup_file.h"
#include "app/cli_texts.h"
#include "e2e/cli_process.h"
#include "core/firmware_state.h"
#include "sim/demo_firmware.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace qz;
using namespace qz::test;

class TstCliMulti : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void faultOnOnePortLeavesTheOthers();
    void promptsOnceForAllPorts();
    void signalsReachEveryPort_data();
    void signalsReachEveryPort();
    void sigtermAtThePromptStopsEveryPort();
    void crashOfOnePortTellsItsBackup();
    void noticeNamesEachBackupsControllerAndPort();

private:
    // qz-sim instances with serial numbers 1000n and item 4 = 40 + n.
    bool startSims(std::vector<std::unique_ptr<SimProcess>>& sims, int count, const QStringList& extra = {});
    QString firmware_;
    QString expectedDigest_;
    QTemporaryDir dir_;
};

void TstCliMulti::initTestCase()
{
    QVERIFY2(!qEnvironmentVariable("QZ_TEST_BINARY_DIR").isEmpty(), "QZ_TEST_BINARY_DIR is not set");
    QVERIFY(dir_.isValid());
    firmware_ = dir_.filePath(QStringLiteral("fw.bin"));
    QVERIFY(sim::writeDemoFirmware(firmware_, 1, 3, 0, 100000));
    QFile f(firmware_);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray image = f.readAll().mid(FW_HEADER_SIZE);
    image.append(QByteArray(FW_BLOCK_COUNT * FW_BLOCK_SIZE - image.size(), char(0xFF)));
    expectedDigest_ = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
}

bool TstCliMulti::startSims(std::vector<std::unique_ptr<SimProcess>>& sims, int count, const QStringList& extra)
{
    for (int n = 1; n <= count; ++n) {
        auto sim = std::make_unique<SimProcess>();
        if (!sim->start(QStringList{"--serial", QStringLiteral("1000%1").arg(n), "--item04", QString::number(40 + n)} +
                        extra))
            return false;
        sims.push_back(std::move(sim));
    }
    return true;
}

void TstCliMulti::faultOnOnePortLeavesTheOthers()
{
    QTemporaryDir work;
    const QString backups = work.filePath(QStringLiteral("backups"));
    const QString reports = work.filePath(QStringLiteral("reports"));
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startSims(sims, 3));
    SimProcess faulty;
    QVERIFY(faulty.start({"--serial", "10004", "--fault", "boot-silence:program-data,block=100"}));
    const QString missing = work.filePath(QStringLiteral("no-such-port"));

    // The faulty port comes before the missing one: its code is the exit code.
    CliProcess tool;
    tool.start({"--port", sims[0]->path(), "--port", faulty.path(), "--port", sims[1]->path(), "--port", missing,
                "--port", sims[2]->path(), "--port", sims[0]->path(), "--firmware", firmware_, "--yes",
                "--update-baud", "153600", "--backup-dir", backups, "--report", reports},
               work.path());
    QCOMPARE(tool.finish(), 33);
    const QString out = QString::fromUtf8(tool.out);
    const QString err = QString::fromUtf8(tool.err);

    // The three good controllers: updated, their identities written back.
    for (int n = 1; n <= 3; ++n) {
        const QMap<QString, QString> held = sims[n - 1]->stop();
        QCOMPARE(held.value(QStringLiteral("model")), QStringLiteral("\"QZA-4411\""));
        QCOMPARE(held.value(QStringLiteral("serial")), QStringLiteral("\" 1000%1\"").arg(n));
        QCOMPARE(held.value(QStringLiteral("item04")), QString::number(40 + n));
        QCOMPARE(held.value(QStringLiteral("flash-sha256")), expectedDigest_);
        QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
        QVERIFY2(out.contains(QRegularExpression(QStringLiteral("\\n%1 +QZA-4411 +\\d+:\\d\\d +completed\\n")
                                                     .arg(QRegularExpression::escape(sims[n - 1]->path())))),
                 qPrintable(out));
    }
    // The faulty one stopped mid-flash; where its values are is told.
    QCOMPARE(faulty.stop().value(QStringLiteral("updates")), QStringLiteral("0"));
    const QStringList files = backupFiles(backups);
    QCOMPARE(files.size(), 4);
    QString faultyBackup;
    for (const QString& f : files)
        if (f.contains(QLatin1String("_10004_")))
            faultyBackup = f;
    QVERIFY2(err.contains(faulty.path() + QLatin1String(": The values of the QZ system are in the backup file ") +
                          faultyBackup),
             qPrintable(err));

    // The summary names each failure: port, code, message.
    QVERIFY2(out.contains(QStringLiteral("Failed: %1, code 33: Timeout occurs when updating process.\n")
                              .arg(faulty.path())),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Failed: %1, code 11: Unable to initiate the communication.\n").arg(missing)),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Failed: %1, code 2: not updated: the port is named twice (updated once, as "
                                         "the earlier --port %1)\n")
                              .arg(sims[0]->path())),
             qPrintable(out));
    QVERIFY2(out.endsWith(QLatin1String("Summary: 3 of 6 controllers updated.\n")), qPrintable(out));
    // Not a terminal: plain lines.
    QVERIFY2(!out.contains(QLatin1Char('\x1b')) && !out.contains(QLatin1Char('\r')), qPrintable(out));

    // One report per port started, each with its own outcome.
    auto outcome = [&](const QString& name) {
        QFile f(QDir(reports).filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("outcome")).toObject();
    };
    auto reportName = [](const QString& device) { return device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_')) + ".json"; };
    for (int n = 0; n < 3; ++n)
        QCOMPARE(outcome(reportName(sims[n]->path())).value(QStringLiteral("result")).toString(), QStringLiteral("completed"));
    QCOMPARE(outcome(reportName(faulty.path())).value(QStringLiteral("code")).toInt(), 33);
    QCOMPARE(outcome(QStringLiteral("no-such-port.json")).value(QStringLiteral("code")).toInt(), 11);
}

void TstCliMulti::promptsOnceForAllPorts()
{
    QTemporaryDir work;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startSims(sims, 2, {"--exit-after-update"}));
    const QString missing = work.filePath(QStringLiteral("no-such-port"));
    CliProcess tool;
    // The port that fails at once is not waited for.
    tool.start({"--port", sims[0]->path(), "--port", missing, "--port", sims[1]->path(), "--firmware", firmware_,
                "--backup-dir", work.filePath(QStringLiteral("backups"))},
               work.path(), true);
    const QByteArray bootPrompt = QStringLiteral("All 2 QZ systems are ready for the firmware update: %1, %2\n")
                                      .arg(sims[0]->path(), sims[1]->path())
                                      .toUtf8();
    QVERIFY2(tool.waitForOutput(bootPrompt), tool.out.constData());
    QVERIFY(tool.waitForOutput("press Enter to update the firmware of all of them (Ctrl-C stops).\n"));
    // Nothing is flashed before the answer.
    QVERIFY2(!tool.out.contains("5. Firmware update  "), tool.out.constData());
    tool.p.write("\n");

    const QByteArray normalPrompt = QStringLiteral("All 2 QZ systems have their new firmware: %1, %2\n")
                                        .arg(sims[0]->path(), sims[1]->path())
                                        .toUtf8();
    QVERIFY2(tool.waitForOutput(normalPrompt), tool.out.constData());
    QVERIFY(tool.waitForOutput("press Enter to write the parameters of all of them back.\n"));
    QCOMPARE(tool.out.count(bootPrompt), 1);
    // Both flashed, neither written back yet.
    QVERIFY2(!tool.out.contains("7. Parameter update  "), tool.out.constData());
    tool.p.write("\n");
    tool.p.closeWriteChannel();

    QCOMPARE(tool.finish(), 11);
    QCOMPARE(tool.out.count(normalPrompt), 1);
    for (int n = 1; n <= 2; ++n) {
        const QMap<QString, QString> held = sims[n - 1]->stop(false);
        QCOMPARE(sims[n - 1]->exitCode(), 0);
        QCOMPARE(held.value(QStringLiteral("serial")), QStringLiteral("\" 1000%1\"").arg(n));
        QCOMPARE(held.value(QStringLiteral("item04")), QString::number(40 + n));
        QCOMPARE(held.value(QStringLiteral("flash-sha256")), expectedDigest_);
    }
}

void TstCliMulti::signalsReachEveryPort_data()
{
    QTest::addColumn<int>("signo");
    QTest::addColumn<QByteArray>("told");  // what each port's update says, if anything
    QTest::newRow("one Ctrl-C") << int(SIGINT) << QByteArray("Ctrl-C again within 3 s stops it anyway.");
    QTest::newRow("one SIGTERM") << int(SIGTERM) << QByteArray("SIGTERM again within 3 s stops it anyway.");
    QTest::newRow("terminal closed") << int(SIGHUP) << QByteArray();
    QTest::newRow("reader gone") << int(SIGPIPE) << QByteArray();
}

void TstCliMulti::signalsReachEveryPort()
{
    // During the flash no single request stops an update: each port's
    // update tells so itself and completes.
    QFETCH(int, signo);
    QFETCH(QByteArray, told);
    QTemporaryDir work;
    std::vector<std::unique_ptr<SimProcess>> sims;
    // Paced: the flash takes its time on the wire, long enough to be signalled in.
    QVERIFY(startSims(sims, 2, {"--paced"}));
    CliProcess tool;
    tool.start({"--port", sims[0]->path(), "--port", sims[1]->path(), "--firmware", firmware_, "--yes",
                "--update-baud", "153600", "--backup-dir", work.filePath(QStringLiteral("backups"))},
               work.path());
    for (const auto& sim : sims)
        QVERIFY2(tool.waitForOutput(sim->path().toUtf8() + "  QZA-4411  "), tool.out.constData());
    QVERIFY2(tool.waitForOutput("5. Firmware update  153600 bd"), tool.out.constData());
    ::kill(static_cast<pid_t>(tool.pid()), signo);

    QCOMPARE(tool.finish(), 0);
    for (const auto& sim : sims) {
        if (told.isEmpty())
            QVERIFY2(!tool.err.contains(sim->path().toUtf8() + ": "), tool.err.constData());
        else
            QVERIFY2(tool.err.contains(sim->path().toUtf8() + ": "), tool.err.constData());
        const QMap<QString, QString> held = sim->stop();
        QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
        QCOMPARE(held.value(QStringLiteral("flash-sha256")), expectedDigest_);
    }
    if (!told.isEmpty())
        QCOMPARE(tool.err.count(told), 2);
    QVERIFY2(tool.out.endsWith("Summary: 2 of 2 controllers updated.\n"), tool.out.constData());
}

void TstCliMulti::sigtermAtThePromptStopsEveryPort()
{
    QTemporaryDir work;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startSims(sims, 2));
    CliProcess tool;
    tool.start({"--port", sims[0]->path(), "--port", sims[1]->path(), "--firmware", firmware_, "--backup-dir",
                work.filePath(QStringLiteral("backups"))},
               work.path(), true);
    QVERIFY(tool.waitForOutput("press Enter to update the firmware of all of them"));
    ::kill(static_cast<pid_t>(tool.pid()), SIGTERM);
    QCOMPARE(tool.finish(30000), 143);
    for (const auto& sim : sims) {
        QVERIFY2(tool.err.contains(sim->path().toUtf8() +
                                   ": Stopped before \"5. Firmware update\". The port is closed.\n"),
                 tool.err.constData());
        QVERIFY2(tool.out.contains(QStringLiteral("Failed: %1, code 143: ").arg(sim->path()).toUtf8()),
                 tool.out.constData());
        QCOMPARE(sim->stop().value(QStringLiteral("mode")), QStringLiteral("normal"));
    }
}

void TstCliMulti::crashOfOnePortTellsItsBackup()
{
    QTemporaryDir work;
    const QString backups = work.filePath(QStringLiteral("backups"));
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startSims(sims, 2, {"--paced"}));
    CliProcess tool;
    tool.start({"--port", sims[0]->path(), "--port", sims[1]->path(), "--firmware", firmware_, "--yes",
                "--update-baud", "153600", "--backup-dir", backups},
               work.path());
    for (const auto& sim : sims)
        QVERIFY2(tool.waitForOutput(sim->path().toUtf8() + "  QZA-4411  0:"), tool.out.constData());
    QVERIFY2(tool.waitForOutput("5. Firmware update  153600 bd"), tool.out.constData());

    // The first port's update process dies mid-flash without a word.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(tool.pid()));
    QVERIFY(children.open(QIODevice::ReadOnly));
    const QList<QByteArray> pids = children.readAll().simplified().split(' ');
    QCOMPARE(pids.size(), 2);
    QString firstPid;
    for (const QByteArray& pid : pids) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid)));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        if (cmdline.readAll().split('\0').contains(sims[0]->path().toUtf8()))
            firstPid = QString::fromLatin1(pid);
    }
    QVERIFY(!firstPid.isEmpty());
    ::kill(firstPid.toInt(), SIGKILL);

    QCOMPARE(tool.finish(), 128 + SIGKILL);
    QString backup;
    for (const QString& f : backupFiles(backups))
        if (f.contains(QLatin1String("_10001_")))
            backup = f;
    QVERIFY(!backup.isEmpty());
    QVERIFY2(tool.out.contains(QStringLiteral("Failed: %1, code 137: ended abnormally (signal 9)\n"
                                              "The update ended abnormally once the flash had begun. The values of "
                                              "the QZ system\nare in the backup file %2\nTo write them back:\n"
                                              "  qzupdate --cli --port %1 --firmware %3 --restore %2\n")
                                   .arg(sims[0]->path(), backup, firmware_)
                                   .toUtf8()),
             tool.out.constData());
    QCOMPARE(sims[1]->stop().value(QStringLiteral("updates")), QStringLiteral("1"));
}

void TstCliMulti::noticeNamesEachBackupsControllerAndPort()
{
    // Two controllers' updates left unfinished on two ports: the notice
    // names each one's controller and restores it on its own port, the same
    // notice as with one port.
    QTemporaryDir work;
    const QString backups = work.filePath(QStringLiteral("backups"));
    QStringList paths;
    QStringList expected;
    for (int n = 1; n <= 2; ++n) {
        BackupRecord r;
        r.values.ModelName = QStringLiteral("QZA-4411");
        r.values.SerialNumber = QStringLiteral(" 1000%1").arg(n);
        r.progress = n == 1 ? BackupProgress::Flashed : BackupProgress::Flashing;
        r.port = QStringLiteral("/dev/ttyUSB%1").arg(n);
        r.savedUtc = QDateTime::currentDateTimeUtc().addSecs(n - 3);
        const QString path = QDir(backups).filePath(QStringLiteral("b%1.json").arg(n));
        QString why;
        QVERIFY(writeBackupFile(path, r, why));
        expected << unfinishedBackupNotice(path, r, firmware_, 1033);
        QVERIFY(expected.last().contains(QStringLiteral("QZA-4411, serial number 1000%1,").arg(n)));
        QVERIFY(expected.last().contains(QStringLiteral("--port /dev/ttyUSB%1 ").arg(n)));
    }
    CliProcess tool;
    tool.start({"--port", work.filePath(QStringLiteral("none-1")), "--port", work.filePath(QStringLiteral("none-2")),
                "--firmware", firmware_, "--yes", "--backup-dir", backups},
               work.path());
    QCOMPARE(tool.finish(), 11);
    QVERIFY2(tool.out.startsWith((expected.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()),
             tool.out.constData());
}

QTEST_GUILESS_MAIN(TstCliMulti)
#include "tst_cli_multi.moc"
