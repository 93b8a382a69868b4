// Signals to the command-line update against qz-sim: during step 5 one
// Ctrl-C, a closed terminal (SIGHUP) or a reader gone (SIGPIPE) leaves the
// update to complete; outside step 5 SIGTERM ends it with 143; the unbounded
// wait for the parameter initialisation says every 10 s that stopping is safe.

#include "e2e/cli_process.h"
#include "sim/demo_firmware.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace qz;
using namespace qz::test;

// Each slot starts its own qz-sim and tool process, so no simulator state carries over from one
// test to the next.
class TstCliSignals : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void flashGoesOn_data();
    void flashGoesOn();
    void sigtermAtThePromptBeforeStep5();
    void waitForTheInitialisationSaysSo();

private:
    QStringList common(const SimProcess& sim, const QString& backups) const
    {
        // Each test passes a fresh backups directory, so the one-file count in
        // waitForTheInitialisationSaysSo sees only that run's backup.
        return {"--port", sim.path(), "--firmware", firmware_, "--update-baud", "153600", "--backup-dir", backups};
    }
    QTemporaryDir dir_;
    QString firmware_;
};

void TstCliSignals::initTestCase()
{
    // A failed initTestCase stops QTest from running any test function, so a missing variable
    // fails the suite once rather than in every test.
    QVERIFY2(!qEnvironmentVariable("QZ_TEST_BINARY_DIR").isEmpty(), "QZ_TEST_BINARY_DIR is not set");
    QVERIFY(dir_.isValid());
    firmware_ = dir_.filePath(QStringLiteral("fw.bin"));
    // dir_ lives as long as the test object, so every test and data row flashes this same firmware
    // file.
    QVERIFY(sim::writeDemoFirmware(firmware_, 1, 3, 0, 100000));
}

void TstCliSignals::flashGoesOn_data()
{
    QTest::addColumn<int>("signo");
    QTest::addColumn<QByteArray>("told");  // what the tool says on stderr, if anything
    // A row with text expects that hint somewhere in stderr; an empty row expects stderr itself to
    // be empty.
    QTest::newRow("one Ctrl-C") << int(SIGINT) << QByteArray("Ctrl-C again within 3 s\nstops it anyway.");
    QTest::newRow("one SIGTERM") << int(SIGTERM) << QByteArray("SIGTERM again within 3 s\nstops it anyway.");
    QTest::newRow("terminal closed") << int(SIGHUP) << QByteArray();
    QTest::newRow("reader gone") << int(SIGPIPE) << QByteArray();
}

void TstCliSignals::flashGoesOn()
{
    QFETCH(int, signo);
    QFETCH(QByteArray, told);
    QTemporaryDir work;
    SimProcess sim;
    QVERIFY(sim.start({"--serial", "27182", "--item04", "42"}));
    CliProcess tool;
    // With --yes the tool does not stop at the Enter prompt, so it reaches the block-writing
    // output without any input.
    tool.start(common(sim, work.filePath(QStringLiteral("backups"))) + QStringList{"--yes"}, work.path());
    // The tool is signalled only after it reports writing blocks, which puts the signal inside
    // step 5.
    QVERIFY2(tool.waitForOutput("Now writing new firmware 64 Block"), tool.out.constData());
    ::kill(static_cast<pid_t>(tool.pid()), signo);

    // An exit code of 0 shows that the single signal did not stop the flash.
    QCOMPARE(tool.finish(), 0);
    if (told.isEmpty())
        QVERIFY2(tool.err.isEmpty(), tool.err.constData());
    else
        QVERIFY2(tool.err.contains(told), tool.err.constData());
    QVERIFY(tool.out.contains("Updating work is completed."));
    const QMap<QString, QString> held = sim.stop();
    // An updates value of 1 shows that the flash ran to the end exactly once and was not
    // restarted.
    QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
    QCOMPARE(held.value(QStringLiteral("serial")), QStringLiteral("\" 27182\""));
    QCOMPARE(held.value(QStringLiteral("item04")), QStringLiteral("42"));
}

void TstCliSignals::sigtermAtThePromptBeforeStep5()
{
    QTemporaryDir work;
    SimProcess sim;
    QVERIFY(sim.start({}));
    CliProcess tool;
    tool.start(common(sim, work.filePath(QStringLiteral("backups"))), work.path(), true);
    QVERIFY(tool.waitForOutput("press Enter to update the firmware"));
    ::kill(static_cast<pid_t>(tool.pid()), SIGTERM);
    // 143 is 128 plus SIGTERM's number 15, the usual exit code for a process ended by that signal.
    QCOMPARE(tool.finish(30000), 143);
    QCOMPARE(QString::fromUtf8(tool.err),
             QStringLiteral("Stopped before \"5. Firmware update\". The port is closed.\n"));
    // A mode of normal shows the controller was never switched for flashing.
    QCOMPARE(sim.stop().value(QStringLiteral("mode")), QStringLiteral("normal"));
}

void TstCliSignals::waitForTheInitialisationSaysSo()
{
    // The controller never answers the initialisation.
    QTemporaryDir work;
    const QString backups = work.filePath(QStringLiteral("backups"));
    SimProcess sim;
    QVERIFY(sim.start({"--fault", "normal-silence:always,code=124"}));
    CliProcess tool;
    tool.start(common(sim, backups) + QStringList{"--yes"}, work.path());
    // The tool's notice repeats every 10 s, and the 40 s limit leaves time for the steps before
    // the wait as well as the first notice.
    QVERIFY2(tool.waitForOutput("Still waiting for the QZ system to initialize its parameters (", 40000),
             tool.out.constData());
    const QStringList files = backupFiles(backups);
    // Exactly one backup exists, so its name is the one the notice and the SIGTERM message must
    // give.
    QCOMPARE(files.size(), 1);
    QVERIFY2(
        tool.waitForOutput("Stopping now is\nsafe: the values are in the backup file " + files.first().toUtf8(), 5000),
        tool.out.constData());

    // Outside step 5 SIGTERM ends the update at once, naming the backup.
    ::kill(static_cast<pid_t>(tool.pid()), SIGTERM);
    QCOMPARE(tool.finish(30000), 143);
    // startsWith lets the tool print more after the backup path without failing the test.
    QVERIFY2(tool.err.startsWith("Stopped during \"7. Parameter update\". The port is closed.\n"
                                 "The values of the QZ system are in the backup file " +
                                 files.first().toUtf8()),
             tool.err.constData());
}

QTEST_GUILESS_MAIN(TstCliSignals)
#include "tst_cli_signals.moc"
