// The tool killed outright (SIGKILL) in the middle of a command-line update
// against qz-sim: during step 5, at the prompt before step 7, and after the
// initialisation of step 7. Each time the backup file brings the controller
// back with `qzupdate --cli --restore`.

#include "e2e/cli_process.h"
#include "sim/demo_firmware.h"
#include "core/backup_file.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace qz;
using namespace qz::test;

class TstCliKill : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killedThenRestored_data();
    void killedThenRestored();

private:
    QTemporaryDir dir_;
    QString firmware_;
};

void TstCliKill::initTestCase()
{
    QVERIFY2(!qEnvironmentVariable("QZ_TEST_BINARY_DIR").isEmpty(), "QZ_TEST_BINARY_DIR is not set");
    QVERIFY(dir_.isValid());
    firmware_ = dir_.filePath(QStringLiteral("fw.bin"));
    QVERIFY(sim::writeDemoFirmware(firmware_, 1, 3, 0, 100000));
}

void TstCliKill::killedThenRestored_data()
{
    QTest::addColumn<QStringList>("faults");  // qz-sim --fault
    QTest::addColumn<bool>("prompts");        // Enter asked before steps 5 and 7
    QTest::addColumn<QByteArray>("killAt");   // the output line the tool is killed at
    QTest::addColumn<QString>("state");       // the backup's state then
    QTest::newRow("during step 5") << QStringList() << false << QByteArray("Now writing new firmware 128 Block")
                                   << "flashing";
    QTest::newRow("at the prompt before step 7")
        << QStringList() << true << QByteArray("press Enter to write the parameters back") << "flashed";
    // The controller answers "busy" to the first value written back: the tool
    // waits there, after the initialisation has blanked the controller.
    QTest::newRow("after the initialisation")
        << QStringList{QStringLiteral("--fault"), QStringLiteral("normal-busy:always,code=1,dir=write,start=2")}
        << false << QByteArray("Now writing parameters") << "flashed";
}

void TstCliKill::killedThenRestored()
{
    QFETCH(QStringList, faults);
    QFETCH(bool, prompts);
    QFETCH(QByteArray, killAt);
    QFETCH(QString, state);

    QTemporaryDir work;
    const QString backups = work.filePath(QStringLiteral("backups"));
    SimProcess sim;
    QVERIFY(sim.start(QStringList{"--model", "QZA-4411", "--serial", "31415", "--item04", "200", "--item06", "7"} +
                      faults));
    const QStringList common{"--port",        sim.path(), "--firmware",   firmware_,
                             "--update-baud", "153600",   "--backup-dir", backups};

    {
        CliProcess tool;
        tool.start(common + (prompts ? QStringList() : QStringList{"--yes"}), work.path(), prompts);
        if (prompts) {
            QVERIFY(tool.waitForOutput("press Enter to update the firmware"));
            tool.p.write("\n");
        }
        QVERIFY2(tool.waitForOutput(killAt), tool.out.constData());
        QCOMPARE(tool.p.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(tool.pid()), SIGKILL);
        QVERIFY(tool.p.waitForFinished(10000));
        QCOMPARE(tool.p.exitStatus(), QProcess::CrashExit);
    }

    const QStringList files = backupFiles(backups);
    QCOMPARE(files.size(), 1);
    BackupRecord saved;
    QString why;
    QVERIFY2(readBackupFile(files.first(), saved, why), qPrintable(why));
    QCOMPARE(backupProgressName(saved.progress), state);
    QCOMPARE(saved.values.Item04Value, quint8(200));

    // The next run names the unfinished backup; the restore writes it back.
    CliProcess restore;
    restore.start(common + QStringList{"--yes", "--restore", files.first()}, work.path());
    const int rc = restore.finish();
    QVERIFY2(
        rc == 0,
        qPrintable(
            QStringLiteral("%1\n%2\n%3").arg(rc).arg(QString::fromUtf8(restore.out), QString::fromUtf8(restore.err))));
    QVERIFY(!restore.out.contains("Notice:"));  // the file restored now is not announced

    const QMap<QString, QString> held = sim.stop();
    QCOMPARE(held.value(QStringLiteral("model")), QStringLiteral("\"QZA-4411\""));
    QCOMPARE(held.value(QStringLiteral("serial")), QStringLiteral("\" 31415\""));
    QCOMPARE(held.value(QStringLiteral("item04")), QStringLiteral("200"));
    QCOMPARE(held.value(QStringLiteral("mode")), QStringLiteral("normal"));
    QVERIFY(readBackupFile(files.first(), saved, why));
    QCOMPARE(saved.progress, BackupProgress::Restored);
}

QTEST_GUILESS_MAIN(TstCliKill)
#include "tst_cli_kill.moc"
