// The command-line update end to end: the qzupdate program with --cli, through
// the real serial port implementation over a pseudo-terminal, against the
// qz-sim program, without any display; and a PC held for a moment mid-flash.

#include "e2e/cli_process.h"
#include "core/backup_file.h"
#include "core/firmware_state.h"
#include "sim/demo_firmware.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonDocument>
#include <QJsonArray>
#include <QDeadlineTimer>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <QScopeGuard>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Each slot starts its own qz-sim through SimProcess and runs qzupdate against the port path that
// sim offers; firmwarePath_ and expectedDigest_ are filled once in initTestCase and shared by
// every slot, and dir_ holds the firmware file, the report and the data folder that every run's
// history and backups go to.
class TstCliPty : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void wholeUpdateKeepsTheParameters();
    void reportAndHistoryOfAnUpdate();
    void forcedUpdateWritesTheEnteredValues();
    void silenceInBootModeEndsWithTimeout();
    void pcHeldDuringTheVerify();
    void shortStallsOfAPacedRigAddUp();
    void answersOfAnotherCodeAndIgnoredValues();
    void incompleteAnswerStopsBeforeTheFlash_data();
    void incompleteAnswerStopsBeforeTheFlash();
    void ctrlCStopsTheFirmwareUpdate();
    void usageError();
    void firmwareThatIsNoRegularFile_data();
    void firmwareThatIsNoRegularFile();
    void restoreChecksWhichControllerItWritesTo_data();
    void restoreChecksWhichControllerItWritesTo();

private:
    QString binary(const QString& name) const;
    // The result of one finished run; exitCode stays -1 when runCli gave up waiting or the program
    // did not exit normally, so a test's exit-code check fails instead of passing on a default 0.
    struct CliRun {
        int exitCode = -1;
        QString out;
        QString err;
    };
    CliRun runCli(const QStringList& args);
    void startCli(QProcess& p, const QStringList& args);
    // The demo firmware written once in initTestCase and given to every update in this class.
    QString firmwarePath_;
    // The flash digest qz-sim is expected to report after a complete update with firmwarePath_;
    // tests compare it with the sim's flash-sha256 to tell a complete flash from a partial or
    // missing one.
    QString expectedDigest_;
    // Lives for the whole test case, so the firmware, the report and the data folder under it
    // outlast each slot.
    QTemporaryDir dir_;
};

using qz::test::CliProcess;
using qz::test::SimProcess;

void TstCliPty::startCli(QProcess& p, const QStringList& args)
{
    // Standard output and error are kept apart because the tests check which of the two a message
    // lands on.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    // No display, no platform plugin, the English texts.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LANGUAGE is removed as well, since it could override LANG and LC_ALL and pick another
    // language than the one these tests match against.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    // The backups of these runs stay in this test's folder.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
    p.setProcessEnvironment(env);
    // --cli is always put first; the caller's arguments follow it.
    p.start(binary(QStringLiteral("qzupdate")), QStringList{QStringLiteral("--cli")} + args);
    // The program sees the end of its standard input at once, so runs started here cannot answer a
    // prompt and rely on --yes or on stopping before any prompt.
    p.closeWriteChannel();
}

TstCliPty::CliRun TstCliPty::runCli(const QStringList& args)
{
    CliRun r;
    QProcess p;
    startCli(p, args);
    // Waits up to 120 s; on a hang the program is killed and given 5 s to go, and the default
    // CliRun is returned with exitCode -1 and no output.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    // A crash or kill counts as -1, whatever exit code QProcess holds.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Output is read only after the program has ended, so everything it buffered is in one piece.
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString TstCliPty::binary(const QString& name) const
{
    return qz::test::binaryPath(name);
}

// Stops the whole test case early when the binary folder is not set or either program is missing,
// rather than failing every slot one by one.
void TstCliPty::initTestCase()
{
    QVERIFY2(!qEnvironmentVariable("QZ_TEST_BINARY_DIR").isEmpty(), "QZ_TEST_BINARY_DIR is not set");
    QVERIFY(QFile::exists(binary(QStringLiteral("qz-sim"))));
    QVERIFY(QFile::exists(binary(QStringLiteral("qzupdate"))));
    QVERIFY(dir_.isValid());
    firmwarePath_ = dir_.filePath(QStringLiteral("demo.bin"));
    QVERIFY(qz::sim::writeDemoFirmware(firmwarePath_, 1, 3, 0, 100000));
    // Computed once from the firmware file; an empty digest would make every later flash-sha256
    // comparison meaningless, hence the check.
    expectedDigest_ = qz::test::flashDigestAfterUpdate(firmwarePath_);
    QVERIFY(!expectedDigest_.isEmpty());
}

void TstCliPty::wholeUpdateKeepsTheParameters()
{
    SimProcess sim;
    // --exit-after-update lets the sim end on its own, which the exit status and code checks below
    // rely on.
    QVERIFY(sim.start({QStringLiteral("--model"), QStringLiteral("QZA-4411"), QStringLiteral("--serial"),
                       QStringLiteral("31415"), QStringLiteral("--item04"), QStringLiteral("200"),
                       QStringLiteral("--item06"), QStringLiteral("7"), QStringLiteral("--version"),
                       QStringLiteral("1.2.3"), QStringLiteral("--new-version"), QStringLiteral("1.3.0"),
                       QStringLiteral("--exit-after-update")}));

    // --yes answers both prompts, and --update-baud sets the speed used during the flash.
    const CliRun run = runCli({QStringLiteral("--port"), sim.path(), QStringLiteral("--firmware"), firmwarePath_,
                               QStringLiteral("--yes"), QStringLiteral("--update-baud"), QStringLiteral("153600")});
    QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + QLatin1Char(' ') + run.err));
    QVERIFY2(run.out.contains(QStringLiteral("Before update : Ver.1.2.3")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("After update  : Ver.1.3.0")), qPrintable(run.out));

    // With --exit-after-update it ends by itself once the tool has let go.
    const QMap<QString, QString> held = sim.stop(false);
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QCOMPARE(held.value(QStringLiteral("model")), QStringLiteral("\"QZA-4411\""));
    // The sim holds the serial number with a leading blank, as " 31415"; the same form appears in
    // the backup record and in the report's hex further on.
    QCOMPARE(held.value(QStringLiteral("serial")), QStringLiteral("\" 31415\""));
    // Item 4 still holds 200 after the flash, so the value read before step 5 was written back.
    QCOMPARE(held.value(QStringLiteral("item04")), QStringLiteral("200"));
    QCOMPARE(held.value(QStringLiteral("version")), QStringLiteral("1.3.0"));
    QCOMPARE(held.value(QStringLiteral("mode")), QStringLiteral("normal"));
    QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
    // The flash matches what a complete update with this firmware gives, so no block was lost or
    // written twice.
    QCOMPARE(held.value(QStringLiteral("flash-sha256")), expectedDigest_);
    // What an update asks to change: one chip erase and one programming run;
    // the initialisation and model name, serial number and item 4.
    QCOMPARE(held.value(QStringLiteral("writes")), QStringLiteral("6"));
}

// --report writes what was done; every update adds one line to the history
// (updates.log in the application data folder); both only for their owner.
void TstCliPty::reportAndHistoryOfAnUpdate()
{
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--model"), QStringLiteral("QZA-4410"), QStringLiteral("--serial"),
                       QStringLiteral("16180"), QStringLiteral("--item04"), QStringLiteral("42"),
                       QStringLiteral("--version"), QStringLiteral("1.2.3"), QStringLiteral("--new-version"),
                       QStringLiteral("1.3.0")}));
    const QString history = dir_.filePath(QStringLiteral("data/qzupdate/updates.log"));
    // Removed first so that exactly one history line is left afterwards, as the line count below
    // expects.
    QFile::remove(history);
    const QString reportPath = dir_.filePath(QStringLiteral("report.json"));
    // 76800 differs from the speed the other tests use, so the report's updateBaud can only have
    // come from this option.
    const CliRun run = runCli({QStringLiteral("--port"), sim.path(), QStringLiteral("--firmware"), firmwarePath_,
                               QStringLiteral("--yes"), QStringLiteral("--update-baud"), QStringLiteral("76800"),
                               QStringLiteral("--report"), reportPath});
    QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + QLatin1Char(' ') + run.err));
    sim.stop(false);

    QFile rf(reportPath);
    QVERIFY(rf.open(QIODevice::ReadOnly));
    // None of the group or other read and write bits may be set: the report is for its owner only.
    QCOMPARE(rf.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFileDevice::Permissions());
    const QJsonObject r = QJsonDocument::fromJson(rf.readAll()).object();
    QCOMPARE(r.value(QStringLiteral("origin")).toString(), QStringLiteral("command line"));
    // Both times are parsed as ISO dates with milliseconds; an unparsable value becomes an invalid
    // QDateTime, so the format matters to this check.
    QVERIFY(QDateTime::fromString(r.value(QStringLiteral("started")).toString(), Qt::ISODateWithMs) <=
            QDateTime::fromString(r.value(QStringLiteral("ended")).toString(), Qt::ISODateWithMs));
    QList<int> steps;
    for (const QJsonValue& s : r.value(QStringLiteral("steps")).toArray()) {
        steps << s.toObject().value(QStringLiteral("step")).toInt();
        QCOMPARE(s.toObject().value(QStringLiteral("error")).toInt(), 0);
        QVERIFY(s.toObject().value(QStringLiteral("seconds")).toDouble() >= 0);
    }
    // Exactly steps 2, 5 and 7 in this order, each with error 0 and a time of zero seconds or
    // more.
    QCOMPARE(steps, (QList<int>{2, 5, 7}));
    const QJsonObject port = r.value(QStringLiteral("port")).toObject();
    QCOMPARE(port.value(QStringLiteral("name")).toString(), sim.path());
    QCOMPARE(port.value(QStringLiteral("updateBaud")).toInt(), 76800);
    QCOMPARE(port.value(QStringLiteral("normalSettings")).toString(), QStringLiteral("307200,O,8,1"));
    const QJsonObject values = r.value(QStringLiteral("values")).toObject();
    QCOMPARE(values.value(QStringLiteral("modelName")).toObject().value(QStringLiteral("text")).toString(),
             QStringLiteral("QZA-4410"));
    QCOMPARE(values.value(QStringLiteral("serialNumber")).toObject().value(QStringLiteral("hex")).toString(),
             QStringLiteral("203136313830"));  // " 16180"
    QCOMPARE(values.value(QStringLiteral("item04")).toInt(), 42);
    const QJsonObject fw = r.value(QStringLiteral("firmware")).toObject();
    QCOMPARE(fw.value(QStringLiteral("before")).toString(), QStringLiteral("Ver.1.2.3"));
    QCOMPARE(fw.value(QStringLiteral("after")).toString(), QStringLiteral("Ver.1.3.0"));
    QFile file(firmwarePath_);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The report's sha256 is that of the firmware file's bytes, not the flash digest qz-sim
    // reports.
    QCOMPARE(fw.value(QStringLiteral("sha256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
    const QJsonObject outcome = r.value(QStringLiteral("outcome")).toObject();
    QCOMPARE(outcome.value(QStringLiteral("result")).toString(), QStringLiteral("completed"));
    QCOMPARE(outcome.value(QStringLiteral("code")).toInt(), 0);
    // The backup named in the report must exist; the history line below must name the same path.
    const QString backup = r.value(QStringLiteral("backup")).toString();
    QVERIFY2(QFile::exists(backup), qPrintable(backup));

    // The history: one line, the same facts.
    QFile hf(history);
    QVERIFY(hf.open(QIODevice::ReadOnly));
    QCOMPARE(hf.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFileDevice::Permissions());
    const QList<QByteArray> lines = hf.readAll().split('\n');
    // Splitting on '\n' yields the one line and an empty piece after its final newline, so a count
    // of 2 means exactly one entry.
    QCOMPARE(lines.size(), 2);  // one line and its end
    const QJsonObject h = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(h.value(QStringLiteral("backup")).toString(), backup);
    QCOMPARE(h.value(QStringLiteral("outcome")).toObject().value(QStringLiteral("result")).toString(),
             QStringLiteral("completed"));
}

void TstCliPty::forcedUpdateWritesTheEnteredValues()
{
    // A controller whose model name is lost; the label says QZA-4410, 04213.
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--model"), QStringLiteral("\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF"),
                       QStringLiteral("--serial"), QStringLiteral("04213"), QStringLiteral("--item04"),
                       QStringLiteral("9")}));

    // --model and --serial give the values to write, since the controller's own model name cannot
    // be used.
    const CliRun run = runCli({QStringLiteral("--port"), sim.path(), QStringLiteral("--firmware"), firmwarePath_,
                               QStringLiteral("--yes"), QStringLiteral("--update-baud"), QStringLiteral("153600"),
                               QStringLiteral("--model"), QStringLiteral("QZA-4410"), QStringLiteral("--serial"),
                               QStringLiteral("04213")});
    QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + QLatin1Char(' ') + run.err));

    const QMap<QString, QString> held = sim.stop();
    QCOMPARE(held.value(QStringLiteral("model")), QStringLiteral("\"QZA-4410\""));
    // The entered serial number is written with a leading blank, in the same form as one read from
    // a controller.
    QCOMPARE(held.value(QStringLiteral("serial")), QStringLiteral("\" 04213\""));
    // Nothing was read, so item 4 is written as the tool holds it: 0.
    QCOMPARE(held.value(QStringLiteral("item04")), QStringLiteral("0"));
    QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
    QCOMPARE(held.value(QStringLiteral("flash-sha256")), expectedDigest_);
}

void TstCliPty::silenceInBootModeEndsWithTimeout()
{
    SimProcess sim;
    // The sim falls silent in boot mode during programming, at block 300.
    QVERIFY(sim.start({QStringLiteral("--fault"), QStringLiteral("boot-silence:program-data,block=300")}));

    const CliRun run = runCli({QStringLiteral("--port"), sim.path(), QStringLiteral("--firmware"), firmwarePath_,
                               QStringLiteral("--yes"), QStringLiteral("--update-baud"), QStringLiteral("153600")});
    // A controller silent in boot mode ends the run with 33 and the time-out message on the error
    // output.
    QCOMPARE(run.exitCode, 33);
    QVERIFY2(run.err.contains(QStringLiteral("Timeout occurs when updating process.\n")), qPrintable(run.err));

    const QMap<QString, QString> held = sim.stop();
    // The controller is left in boot mode, no update is counted, and the flash differs from a
    // complete one because programming stopped partway.
    QCOMPARE(held.value(QStringLiteral("mode")), QStringLiteral("boot"));
    QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("0"));
    QVERIFY(held.value(QStringLiteral("flash-sha256")) != expectedDigest_);
}

// The whole PC held for 300 ms in the middle of the verify, as a busy or
// paused host holds every process: qz-sim stops with a frame on its way to
// it, then the tool, past the frame's reply time-out; the tool wakes first
// and qz-sim 5 ms later, as they may come back. The reply comes once qz-sim
// runs again, and the update completes: the time-out the tool slept through
// is not the controller's silence. (A machine so busy that qz-sim then takes
// longer than the frame's time-out to answer fails this as the rig's doing.)
void TstCliPty::pcHeldDuringTheVerify()
{
    QTemporaryDir work;
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--serial"), QStringLiteral("10001")}));
    // A CliProcess rather than runCli, since the test must act while the update runs and needs the
    // tool's process id.
    CliProcess tool;
    tool.start({QStringLiteral("--port"), sim.path(), QStringLiteral("--firmware"), firmwarePath_,
                QStringLiteral("--yes"), QStringLiteral("--update-baud"), QStringLiteral("153600"),
                QStringLiteral("--events"), QStringLiteral("--backup-dir"), work.filePath(QStringLiteral("backups"))},
               work.path());
    // --events makes the tool print "@qz" lines; this one marks the verify of block 100, the point
    // at which both processes are held.
    QVERIFY2(tool.waitForOutput("@qz block 100 verify\n"), tool.out.constData());
    // SIGSTOP cannot be caught or ignored, so each held process freezes entirely until its
    // SIGCONT.
    const pid_t simPid = static_cast<pid_t>(sim.pid());
    const pid_t toolPid = static_cast<pid_t>(tool.pid());
    ::kill(simPid, SIGSTOP);
    QThread::msleep(20);
    ::kill(toolPid, SIGSTOP);
    QThread::msleep(300);
    ::kill(toolPid, SIGCONT);
    QThread::msleep(5);
    ::kill(simPid, SIGCONT);

    // The run must still end with 0: the reply that comes after both wake up is accepted.
    const int rc = tool.finish();
    QVERIFY2(rc == 0, qPrintable(QStringLiteral("exit %1: %2").arg(rc).arg(QString::fromUtf8(tool.err))));
    const QMap<QString, QString> held = sim.stop();
    QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
    QCOMPARE(held.value(QStringLiteral("flash-sha256")), expectedDigest_);
}

// A paced qz-sim held three times for 40 ms, 30 ms apart, mid-verify: no
// single stall passes for late (kRigLateMs), but together they can hold a
// verify reply past its time-out (100 ms and the frame's line time), so
// qz-sim reports them as late: a test whose tool then ends with a time-out
// says that the rig was late.
void TstCliPty::shortStallsOfAPacedRigAddUp()
{
    QTemporaryDir work;
    SimProcess sim;
    // --paced makes the sim keep the line's time, so it counts how late it answers.
    QVERIFY(sim.start({QStringLiteral("--serial"), QStringLiteral("10001"), QStringLiteral("--paced")}));
    CliProcess tool;
    tool.start({QStringLiteral("--port"), sim.path(), QStringLiteral("--firmware"), firmwarePath_,
                QStringLiteral("--yes"), QStringLiteral("--update-baud"), QStringLiteral("153600"),
                QStringLiteral("--events"), QStringLiteral("--backup-dir"), work.filePath(QStringLiteral("backups"))},
               work.path());
    // Up to 120 s, since a paced sim takes longer to reach block 20.
    QVERIFY2(tool.waitForOutput("@qz block 20 verify\n", 120000), tool.out.constData());
    const pid_t simPid = static_cast<pid_t>(sim.pid());
    // Three cycles of 40 ms held and 30 ms running: 120 ms of stall within about 180 ms, from the
    // first stop to the last resume.
    for (int i = 0; i < 3; ++i) {
        ::kill(simPid, SIGSTOP);
        QThread::msleep(40);
        ::kill(simPid, SIGCONT);
        QThread::msleep(30);
    }
    QThread::msleep(50);  // a beat of qz-sim's after the last stall
    ::kill(static_cast<pid_t>(tool.pid()), SIGKILL);
    QVERIFY(tool.p.waitForFinished(10000));
    const int late = sim.stop().value(QStringLiteral("late-ms")).toInt();
    // The stalls together must pass kRigLateMs, though none of the 40 ms stalls alone does.
    QVERIFY2(late > qz::test::kRigLateMs, qPrintable(QStringLiteral("late-ms %1").arg(late)));
}

// The controller answers item 6 as code 7 and the initialisation as code 0,
// the firmware version without data, and a late duplicate of the model
// name's answer comes before the serial number's: the update completes and
// the values are kept; the version before the update is unknown.
void TstCliPty::answersOfAnotherCodeAndIgnoredValues()
{
    SimProcess sim;
    // Four faults at once: item 6 answered as code 7, code 124 answered as code 0, the firmware
    // version of length 0, and a second copy of the model name's answer.
    QVERIFY(
        sim.start({QStringLiteral("--model"), QStringLiteral("QZA-4411"), QStringLiteral("--serial"),
                   QStringLiteral("31415"), QStringLiteral("--item04"), QStringLiteral("200"),
                   QStringLiteral("--version"), QStringLiteral("1.2.3"), QStringLiteral("--new-version"),
                   QStringLiteral("1.3.0"), QStringLiteral("--fault"), QStringLiteral("normal-code:code=6,answer=7"),
                   QStringLiteral("--fault"), QStringLiteral("normal-code:code=124,answer=0"),
                   QStringLiteral("--fault"), QStringLiteral("normal-length:code=5,length=0"),
                   QStringLiteral("--fault"), QStringLiteral("normal-duplicate:code=2")}));

    const CliRun run = runCli({QStringLiteral("--port"), sim.path(), QStringLiteral("--firmware"), firmwarePath_,
                               QStringLiteral("--yes"), QStringLiteral("--update-baud"), QStringLiteral("153600")});
    QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + QLatin1Char(' ') + run.err));
    // A version answer without data shows as Ver.0.0.0 before the update.
    QVERIFY2(run.out.contains(QStringLiteral("Before update : Ver.0.0.0")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("After update  : Ver.1.3.0")), qPrintable(run.out));

    const QMap<QString, QString> held = sim.stop();
    // The duplicate model-name answer did not shift the values: model, serial number and item 4
    // are as started.
    QCOMPARE(held.value(QStringLiteral("model")), QStringLiteral("\"QZA-4411\""));
    QCOMPARE(held.value(QStringLiteral("serial")), QStringLiteral("\" 31415\""));
    QCOMPARE(held.value(QStringLiteral("item04")), QStringLiteral("200"));
    QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
    QCOMPARE(held.value(QStringLiteral("flash-sha256")), expectedDigest_);
}

// An answer without the model name, serial number or item 4 ends the update
// before anything is erased, with 42 and a message naming the value, on the
// error output and as an --events line.
void TstCliPty::incompleteAnswerStopsBeforeTheFlash_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("value");
    // Each row pairs a sim fault with the words the message must name.
    QTest::newRow("model name, no data") << "normal-length:code=1,length=0"
                                         << "the model name";
    QTest::newRow("serial number, 5 bytes") << "normal-length:code=2,length=5"
                                            << "the serial number";
    QTest::newRow("item 4, status 31 without data") << "normal-refuse:code=4,status=31"
                                                    << "item 4";
}

void TstCliPty::incompleteAnswerStopsBeforeTheFlash()
{
    QFETCH(QString, fault);
    QFETCH(QString, value);
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--fault"), fault}));
    const CliRun run = runCli({QStringLiteral("--port"), sim.path(), QStringLiteral("--firmware"), firmwarePath_,
                               QStringLiteral("--yes"), QStringLiteral("--events")});
    QCOMPARE(run.exitCode, 42);
    const QString headline = QStringLiteral("The controller's answer for %1 was incomplete.").arg(value);
    const QString advice = QStringLiteral("\n\n  Nothing has been changed; check the cable and try again.\n");
    QVERIFY2(run.err.contains(headline + advice), qPrintable(run.err));
    // In the event line the message's line break appears as the literal text \x0d\x0a, so each
    // event stays on one output line.
    QVERIFY2(run.out.contains(QStringLiteral("@qz message ") + headline + QStringLiteral("\\x0d\\x0a")),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("@qz result 42\n")), qPrintable(run.out));
    // No step 5 event, so nothing was erased.
    QVERIFY(!run.out.contains(QStringLiteral("@qz step 5")));

    const QMap<QString, QString> held = sim.stop();
    // The controller stays in normal mode and counts no update.
    QCOMPARE(held.value(QStringLiteral("mode")), QStringLiteral("normal"));
    QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("0"));
}

void TstCliPty::ctrlCStopsTheFirmwareUpdate()
{
    SimProcess sim;
    QVERIFY(sim.start({}));
    // A plain QProcess through startCli, read piece by piece while it runs so the signals can be
    // timed against its output.
    QProcess tool;
    startCli(tool, {QStringLiteral("--port"), sim.path(), QStringLiteral("--firmware"), firmwarePath_,
                    QStringLiteral("--yes"), QStringLiteral("--update-baud"), QStringLiteral("153600")});
    // Ctrl-C once programming is under way.
    QByteArray out;
    // Output arrives in pieces, so each poll appends what has come; a tool that ends early also
    // stops the wait, and the Running check below then fails at once instead of after 60 s.
    QVERIFY(QTest::qWaitFor(
        [&] {
            out.append(tool.readAllStandardOutput());
            return out.contains("Now writing new firmware 64 Block") || tool.state() == QProcess::NotRunning;
        },
        60000));
    QCOMPARE(tool.state(), QProcess::Running);
    // The first one is told that the flash cannot be aborted; the second,
    // right after it, stops it.
    ::kill(static_cast<pid_t>(tool.processId()), SIGINT);
    QByteArray err;
    QVERIFY(QTest::qWaitFor(
        [&] {
            err.append(tool.readAllStandardError());
            // The second SIGINT has to come within the 3 s this warning names, so it is sent as
            // soon as the warning shows.
            return err.contains("again within 3 s") || tool.state() == QProcess::NotRunning;
        },
        20000));
    ::kill(static_cast<pid_t>(tool.processId()), SIGINT);
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    // 130 is the exit code of a run stopped by Ctrl-C during the flash.
    QCOMPARE(tool.exitCode(), 130);
    // Reads what came after the last poll so the full error output is split into lines.
    err.append(tool.readAllStandardError());
    const QStringList lines = QString::fromUtf8(err).split(QLatin1Char('\n'));
    // After the three lines of the first one's warning.
    QVERIFY2(lines.value(2) == QStringLiteral("stops it anyway."), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.value(3), QStringLiteral("Stopped during \"5. Firmware update\". The port is closed."));
    // The backup lies under the data folder startCli sets through XDG_DATA_HOME.
    QVERIFY2(lines.value(4).startsWith(QStringLiteral("The values of the QZ system are in the backup file %1/")
                                           .arg(dir_.filePath(QStringLiteral("data/qzupdate/backups")))),
             qPrintable(lines.join(QLatin1Char('\n'))));

    const QMap<QString, QString> held = sim.stop();
    // A flash stopped this way leaves the controller in boot mode with no update counted.
    QCOMPARE(held.value(QStringLiteral("mode")), QStringLiteral("boot"));
    QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("0"));
}

void TstCliPty::usageError()
{
    // No firmware file given: nothing is opened.
    const CliRun run = runCli({QStringLiteral("--port"), QStringLiteral("/dev/null")});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QStringLiteral("--firmware FILE")), qPrintable(run.err));
}

void TstCliPty::firmwareThatIsNoRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe") << "fifo";
    QTest::newRow("device node") << "device";
    QTest::newRow("socket") << "socket";
}

void TstCliPty::firmwareThatIsNoRegularFile()
{
    // Refused with 23 at once, before anything is sent: opening a named pipe
    // would wait for a writer that never comes.
    QFETCH(QString, kind);
    QTemporaryDir work;
    QString path = work.filePath(QStringLiteral("fw.bin"));
    int socketFd = -1;
    // Closes the socket on every way out of this function, including an early return from a failed
    // QVERIFY.
    auto closeSocket = qScopeGuard([&] {
        if (socketFd >= 0)
            ::close(socketFd);
    });
    if (kind == QLatin1String("fifo")) {
        // A named pipe with no writer: opening it for reading would block.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("device")) {
        // A character device, readable forever, that is not a regular file.
        path = QStringLiteral("/dev/zero");
    } else {
        // Binding a UNIX socket makes the path name a socket file; the socket is only bound, never
        // listened on.
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socketFd >= 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // The path must fit in sun_path with room for the terminating zero, which the zeroed addr
        // supplies.
        QVERIFY(size_t(name.size()) < sizeof addr.sun_path);
        std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    SimProcess sim;
    QVERIFY(sim.start({}));
    QProcess tool;
    startCli(tool, {QStringLiteral("--port"), sim.path(), QStringLiteral("--firmware"), path, QStringLiteral("--yes")});
    // 15 s is the limit for a prompt refusal; a hung tool is killed so it does not outlive the
    // test.
    const bool ended = tool.waitForFinished(15000);
    if (!ended)
        tool.kill();
    QVERIFY2(ended, "the tool hung on the firmware file");
    QCOMPARE(tool.exitCode(), 23);
    // The error output begins with the open failure, and the output shows no parameters were read.
    QVERIFY(tool.readAllStandardError().startsWith("The updating file can not be opened.\n"));
    QVERIFY(!tool.readAllStandardOutput().contains("Now getting parameters"));
}

void TstCliPty::restoreChecksWhichControllerItWritesTo_data()
{
    // The backup is of QZA-4411, serial number 31415, item 4 200.
    QTest::addColumn<QString>("model");  // what qz-sim holds
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("anyway");
    QTest::addColumn<int>("exitCode");
    // Restoring onto another controller is refused with 41 unless --restore-anyway is given; onto
    // its own controller it goes ahead.
    QTest::newRow("another controller") << "QZA-4410"
                                        << "04213" << false << 41;
    QTest::newRow("another controller, --restore-anyway") << "QZA-4410"
                                                          << "04213" << true << 0;
    QTest::newRow("its own controller") << "QZA-4411"
                                        << "31415" << false << 0;
}

void TstCliPty::restoreChecksWhichControllerItWritesTo()
{
    QFETCH(QString, model);
    QFETCH(QString, serial);
    QFETCH(bool, anyway);
    QFETCH(int, exitCode);
    SimProcess sim;
    // Item 4 starts at 9, so a restore that writes 200 can be told apart from values that were
    // kept.
    QVERIFY(sim.start({QStringLiteral("--model"), model, QStringLiteral("--serial"), serial, QStringLiteral("--item04"),
                       QStringLiteral("9")}));
    QTemporaryDir backups;
    // A backup left by an update that had flashed, built by hand and written as the file to
    // restore from.
    qz::BackupRecord saved;
    saved.values.ModelName = QStringLiteral("QZA-4411");
    saved.values.SerialNumber = QStringLiteral(" 31415");
    saved.values.Item04Value = 200;
    saved.values.FirmwareVersion = {12, 3};
    saved.progress = qz::BackupProgress::Flashed;
    saved.savedUtc = QDateTime::currentDateTimeUtc();
    const QString path = backups.filePath(QStringLiteral("left.json"));
    QString why;
    // why receives the reason when the file cannot be written.
    QVERIFY(qz::writeBackupFile(path, saved, why));

    QStringList args{QStringLiteral("--port"),
                     sim.path(),
                     QStringLiteral("--firmware"),
                     firmwarePath_,
                     QStringLiteral("--yes"),
                     QStringLiteral("--update-baud"),
                     QStringLiteral("153600"),
                     QStringLiteral("--backup-dir"),
                     backups.path(),
                     QStringLiteral("--restore"),
                     path};
    if (anyway)
        args << QStringLiteral("--restore-anyway");
    const CliRun run = runCli(args);
    QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + QLatin1Char(' ') + run.err));

    const QMap<QString, QString> held = sim.stop();
    QCOMPARE(held.value(QStringLiteral("mode")), QStringLiteral("normal"));
    // A refusal must name both identities, the backup's and the controller's, and leave the
    // controller and the backup folder as they were.
    if (exitCode != 0) {
        // Refused before any boot-mode frame: the controller as it was.
        QVERIFY2(run.err.contains(QStringLiteral("model name \"QZA-4411\", serial number \" 31415\"")),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("model name \"%1\", serial number \" %2\"").arg(model, serial)),
                 qPrintable(run.err));
        QCOMPARE(held.value(QStringLiteral("model")), QStringLiteral("\"%1\"").arg(model));
        QCOMPARE(held.value(QStringLiteral("serial")), QStringLiteral("\" %1\"").arg(serial));
        QCOMPARE(held.value(QStringLiteral("item04")), QStringLiteral("9"));
        QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("0"));
        // No new backup file was made; only the given one is in the folder.
        QCOMPARE(qz::test::backupFiles(backups.path()), QStringList{path});
        return;
    }
    // The backup's values were written over the ones the sim started with.
    QCOMPARE(held.value(QStringLiteral("model")), QStringLiteral("\"QZA-4411\""));
    QCOMPARE(held.value(QStringLiteral("serial")), QStringLiteral("\" 31415\""));
    QCOMPARE(held.value(QStringLiteral("item04")), QStringLiteral("200"));
    QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
    // What it held before is in a backup file of its own.
    QCOMPARE(qz::test::backupFiles(backups.path()).size(), 2);
}

// Runs the tests without a GUI application object, matching the display-less runs of the program
// under test.
QTEST_GUILESS_MAIN(TstCliPty)
#include "tst_cli_pty.moc"
