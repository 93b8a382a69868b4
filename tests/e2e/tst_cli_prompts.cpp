// The prompts before steps 5 and 7 against qz-sim, with one port and with
// several: only Enter, y or yes goes on; n, no, q or the end of the input
// stops the update with exit code 3 before the step; any other line asks
// again; and an Enter typed on the terminal before a prompt appeared (during
// the flash, say) answers nothing.

#include "e2e/cli_process.h"
#include "common/pty_master.h"
#include "sim/demo_firmware.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace qz;
using namespace qz::test;

class TstCliPrompts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void enterTypedDuringTheFlashAnswersNothing_data();
    void enterTypedDuringTheFlashAnswersNothing();

private:
    bool startSims(std::vector<std::unique_ptr<SimProcess>>& sims, int count);
    QStringList arguments(const std::vector<std::unique_ptr<SimProcess>>& sims, const QString& work) const;
    QTemporaryDir dir_;
    QString firmware_;
};

void TstCliPrompts::initTestCase()
{
    QVERIFY2(!qEnvironmentVariable("QZ_TEST_BINARY_DIR").isEmpty(), "QZ_TEST_BINARY_DIR is not set");
    QVERIFY(dir_.isValid());
    firmware_ = dir_.filePath(QStringLiteral("fw.bin"));
    QVERIFY(sim::writeDemoFirmware(firmware_, 1, 3, 0, 100000));
}

bool TstCliPrompts::startSims(std::vector<std::unique_ptr<SimProcess>>& sims, int count)
{
    for (int n = 1; n <= count; ++n) {
        auto sim = std::make_unique<SimProcess>();
        if (!sim->start({"--serial", QStringLiteral("2718%1").arg(n), "--item04", "42"}))
            return false;
        sims.push_back(std::move(sim));
    }
    return true;
}

QStringList TstCliPrompts::arguments(const std::vector<std::unique_ptr<SimProcess>>& sims, const QString& work) const
{
    QStringList args;
    for (const auto& sim : sims)
        args << "--port" << sim->path();
    return args + QStringList{"--firmware", firmware_,      "--update-baud",
                              "153600",     "--backup-dir", QDir(work).filePath(QStringLiteral("backups"))};
}

void TstCliPrompts::answers_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("told");  // on the standard error or output
    QTest::addColumn<QString>("updates");  // complete flashes each controller counts
    const QByteArray declinedAt5 = "Stopped by the operator before \"5. Firmware update\".";
    const QByteArray declinedAt7 = "Stopped by the operator before \"7. Parameter update\".";
    for (int ports : {1, 2}) {
        const QByteArray tag = ports == 1 ? "one port, " : "two ports, ";
        QTest::newRow(tag + "no") << ports << QByteArray("no\nno\n") << 3 << declinedAt5 << "0";
        QTest::newRow(tag + "n") << ports << QByteArray("n\n") << 3 << declinedAt5 << "0";
        QTest::newRow(tag + "q before step 7") << ports << QByteArray("\nq\n") << 3 << declinedAt7 << "1";
        QTest::newRow(tag + "x, then Enter") << ports << QByteArray("x\n\n\n") << 0
                                             << QByteArray("Please answer Enter or y to go on, n or q to stop.") << "1";
        QTest::newRow(tag + "yes, y") << ports << QByteArray("yes\ny\n") << 0 << QByteArray() << "1";
        QTest::newRow(tag + "end of input") << ports << QByteArray() << 3
                                            << QByteArray("No confirmation from the operator: stopped before \"5. "
                                                          "Firmware update\".")
                                            << "0";
    }
}

void TstCliPrompts::answers()
{
    QFETCH(int, ports);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, told);
    QFETCH(QString, updates);
    QTemporaryDir work;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startSims(sims, ports));
    CliProcess tool;
    tool.start(arguments(sims, work.path()), work.path(), true);
    tool.p.write(input);
    tool.p.closeWriteChannel();
    QCOMPARE(tool.finish(), exitCode);
    const QByteArray said = tool.out + tool.err;
    QVERIFY2(said.contains(told), said.constData());
    // One port's own words, or the summary of several.
    const QByteArray completed =
        ports == 1 ? QByteArray("Updating work is completed.") : QByteArray("Summary: 2 of 2 controllers updated.");
    QCOMPARE(tool.out.contains(completed), exitCode == 0);
    for (const auto& sim : sims) {
        const QMap<QString, QString> held = sim->stop();
        QCOMPARE(held.value(QStringLiteral("updates")), updates);
    }
}

void TstCliPrompts::enterTypedDuringTheFlashAnswersNothing_data()
{
    QTest::addColumn<int>("ports");
    QTest::newRow("one port") << 1;
    QTest::newRow("two ports") << 2;
}

void TstCliPrompts::enterTypedDuringTheFlashAnswersNothing()
{
    // The operator's keyboard: a terminal as the standard input.
    QFETCH(int, ports);
    QTemporaryDir work;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startSims(sims, ports));
    PtyMaster keyboard;
    QVERIFY(keyboard.ok());
    CliProcess tool;
    tool.p.setStandardInputFile(keyboard.slavePath());
    tool.start(arguments(sims, work.path()), work.path(), true);
    QVERIFY2(tool.waitForOutput("to update the firmware"), tool.out.constData());
    QVERIFY(tool.waitForOutput("[Enter/y: go on, n/q: stop]\n"));
    QVERIFY(keyboard.write("\n"));
    // An Enter pressed while the firmware is written, before the switch is
    // moved back.
    QVERIFY2(tool.waitForOutput(ports == 1 ? "Now writing new firmware 64 Block" : "5. Firmware update  153600 bd"),
             tool.out.constData());
    QVERIFY(keyboard.write("\n"));
    QVERIFY2(tool.waitForOutput("to write the parameters"), tool.out.constData());
    QVERIFY(tool.waitForOutput("[Enter/y: go on, n/q: stop]\n"));
    // The prompt waits for an answer given after it: this one stops.
    QVERIFY(keyboard.write("no\n"));
    QCOMPARE(tool.finish(), 3);
    const QByteArray said = tool.out + tool.err;
    QVERIFY2(said.contains("Stopped by the operator before \"7. Parameter update\"."), said.constData());
    QVERIFY(!tool.out.contains("Updating work is completed."));
    for (const auto& sim : sims)
        QCOMPARE(sim->stop().value(QStringLiteral("updates")), QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(TstCliPrompts)
#include "tst_cli_prompts.moc"
