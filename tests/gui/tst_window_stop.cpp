// Leaving the window while the controller is not whole, on a virtual
// controller: Stop and the close box during steps 5 to 7 ask first (No is
// the default and keeps the update going); after a failure or a stop in
// steps 5 to 7 a second box tells the controller's state and its backup
// file and offers the restore; SIGTERM, SIGHUP and Ctrl-C (through the
// console's stop handling, as qzupdate wires it) close the window as Stop
// does, without a question, but never cut the flash short; every way out
// leaves the update's line in the history.

#include "app/console.h"
#include "common/session_access.h"
#include "wizard/wizard_texts.h"
#include "e2e/cli_process.h"
#include "e2e/tst_window_walk_fixture.h"
#include "link/virtual_port.h"
#include "sim/demo_firmware.h"
#include "sim/virtual_controller.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

using namespace qz;
using namespace qz::sim;
using namespace qz::test;

namespace {

constexpr quint16 kEnglish = 1033;
constexpr quint16 kJapanese = 1041;

// A window on the tool end of a virtual cable whose device end is the
// virtual controller, switching modes as the operator would; every message
// box is answered from a list (OK for plain messages).
struct Bench {
    explicit Bench(quint16 lang) : controller(pair.device())
    {
        controller.setAutoSwitch(true);
        // A controller with its identity (a blank one is not updated).
        NormalController::Store held = NormalController::blankStore();
        held.modelName = QByteArrayLiteral("QZA-4411");
        held.serialNumber = QByteArrayLiteral(" 27182");
        controller.setStore(held);
        walk = std::make_unique<WindowWalk>(pair.tool(), nullptr, lang);
        walk->session.setBackupFolder(folder.filePath(QStringLiteral("backups")));
        walk->window.setHistoryPath(folder.filePath(QStringLiteral("updates.log")));
        walk->window.setMessageBoxFunction([this](const QString& text, const QStringList& buttons) {
            boxes << text;
            offered << buttons;
            if (buttons.isEmpty())
                return 0;
            return answers.isEmpty() ? -1 : answers.takeFirst();
        });
    }
    WindowWalk& w() { return *walk; }
    const SessionState& st() { return walk->session.state(); }
    // The history's last line, once the window is gone.
    QJsonObject historyLine()
    {
        walk.reset();
        QFile f(folder.filePath(QStringLiteral("updates.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }

    VirtualPortPair pair;
    VirtualController controller;
    QTemporaryDir folder;
    std::unique_ptr<WindowWalk> walk;
    QStringList boxes;
    QList<QStringList> offered;
    QList<int> answers;
};

QString stopQuestion(quint16 lang)
{
    return wizardText(WizardText::MsgStopDuringUpdate, lang);
}

QStringList yesNo(quint16 lang)
{
    return {wizardText(WizardText::CmdYes, lang), wizardText(WizardText::CmdNo, lang)};
}

QStringList nowLater(quint16 lang)
{
    return {wizardText(WizardText::CmdRestoreNow, lang), wizardText(WizardText::CmdRestoreLater, lang)};
}

ControllerFault bootNakFrom(int block)
{
    ControllerFault f;
    f.boot = true;
    f.bootFault.kind = BootController::FaultKind::Nak;
    f.bootFault.stage = BootController::Stage::ProgramData;
    f.bootFault.block = block;
    f.bootFault.count = 1000;
    return f;
}

ControllerFault initRefused()
{
    ControllerFault f;
    f.normal.fault = NormalController::Fault::Refuse;
    f.normal.code = CMD_PARAM_INIT;
    f.normal.times = -1;
    return f;
}

}  // namespace

class TstWindowStop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void questionBeforeLeaving_data();
    void questionBeforeLeaving();
    void noQuestionWhenTheControllerIsWhole();
    void theRealBoxDefaultsToNo();
    void secondBoxAfterAFailure_data();
    void secondBoxAfterAFailure();
    void signalDuringTheFlash_data();
    void signalDuringTheFlash();
    void signalOutsideTheFlash_data();
    void signalOutsideTheFlash();
    void theProgramHearsTheSignals_data();
    void theProgramHearsTheSignals();

private:
    // Step 1: the file chosen; then Next up to the screen of `last`.
    void walk(Bench& b, int last);
    QTemporaryDir dir_;
    QString firmware_;
};

void TstWindowStop::initTestCase()
{
    QVERIFY(dir_.isValid());
    firmware_ = dir_.filePath(QStringLiteral("fw.bin"));
    QVERIFY(writeDemoFirmware(firmware_, 1, 4, 2, 90000));
}

void TstWindowStop::walk(Bench& b, int last)
{
    b.w().nextFile = firmware_;
    b.w().click("cmdFWFileSel");
    walkTo(b.w(), last);
}

void TstWindowStop::questionBeforeLeaving_data()
{
    QTest::addColumn<quint16>("lang");
    QTest::addColumn<QString>("where");  // "step 6": its screen; "flash": during step 5
    QTest::addColumn<int>("answer");     // to the question: 0 Yes, 1 No, -1 box closed
    QTest::newRow("step 6, No") << kEnglish << "step 6" << 1;
    QTest::newRow("step 6, box closed") << kEnglish << "step 6" << -1;
    QTest::newRow("step 6, Yes") << kEnglish << "step 6" << 0;
    QTest::newRow("step 6, Japanese, Yes") << kJapanese << "step 6" << 0;
    QTest::newRow("flash, No") << kEnglish << "flash" << 1;
    QTest::newRow("flash, Yes") << kEnglish << "flash" << 0;
}

void TstWindowStop::questionBeforeLeaving()
{
    QFETCH(quint16, lang);
    QFETCH(QString, where);
    QFETCH(int, answer);
    Bench b(lang);
    // Yes: the second box follows; Later leaves.
    b.answers = {answer, 1};
    if (where == QLatin1String("step 6")) {
        walk(b, 6);
        QVERIFY(!QTest::currentTestFailed());
        b.w().window.close();
    } else {
        walk(b, 4);
        QVERIFY(!QTest::currentTestFailed());
        QObject::connect(&b.w().session, &UpdateSession::flashBlock, &b.w().window,
                         [&b](int block, FlashBlockWork work) {
                             if (block == 200 && work == FlashBlockWork::Write)
                                 b.w().window.close();
                         });
        b.w().click("cmdNext");
    }
    QVERIFY(!b.boxes.isEmpty());
    QCOMPARE(b.boxes.first(), stopQuestion(lang));
    QCOMPARE(b.offered.first(), yesNo(lang));
    if (answer != 0) {
        // Nothing happened: the update goes on.
        QCOMPARE(b.boxes.size(), 1);
        QVERIFY(b.w().window.isVisible());
        QVERIFY(!b.st().AbortRequested);
        if (where == QLatin1String("flash")) {
            QCOMPARE(int(b.st().StepNo), 4);  // step 5 completed, Next leads on
            QCOMPARE(b.controller.completedUpdates(), 1);
        }
        return;
    }
    // The state of the controller and the restore offered; Later: the window goes.
    QCOMPARE(b.boxes.size(), 2);
    const WizardText state =
        where == QLatin1String("flash") ? WizardText::TxtFirmwareIncomplete : WizardText::TxtValuesNotWritten;
    QVERIFY2(b.boxes.at(1).startsWith(wizardText(state, lang) + QStringLiteral("\r\n\r\n")), qPrintable(b.boxes.at(1)));
    QVERIFY2(b.boxes.at(1).contains(b.st().Backup.Path), qPrintable(b.boxes.at(1)));
    QVERIFY(!b.st().Backup.Path.isEmpty());
    QVERIFY(b.boxes.at(1).endsWith(wizardText(WizardText::TxtRestoreQuestion, lang)));
    QCOMPARE(b.offered.at(1), nowLater(lang));
    QTRY_VERIFY(!b.w().window.isVisible());
    QCOMPARE(b.controller.completedUpdates(), where == QLatin1String("flash") ? 0 : 1);
    QCOMPARE(b.historyLine().value(QStringLiteral("outcome")).toObject().value(QStringLiteral("result")).toString(),
             QStringLiteral("stopped"));
}

void TstWindowStop::noQuestionWhenTheControllerIsWhole()
{
    // Before the flash and after the values are back, Stop ends at once.
    for (int last : {4, 7}) {
        Bench b(kEnglish);
        walk(b, last);
        QVERIFY(!QTest::currentTestFailed());
        b.w().click("cmdCancel");
        QVERIFY2(b.boxes.isEmpty(), qPrintable(b.boxes.value(0)));
        QTRY_VERIFY(!b.w().window.isVisible());
    }
}

void TstWindowStop::theRealBoxDefaultsToNo()
{
    Bench b(kEnglish);
    walk(b, 6);
    QVERIFY(!QTest::currentTestFailed());
    // The window's own box, as the operator sees it.
    b.w().window.setMessageBoxFunction(b.w().window.standardMessageBox());
    QString defaultCaption;
    QString text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        text = box->text();
        defaultCaption = box->defaultButton() ? box->defaultButton()->text() : QString();
        // Enter takes the default.
        QTest::keyClick(box, Qt::Key_Return);
    });
    b.w().window.close();
    QCOMPARE(text, stopQuestion(kEnglish));
    // No, with its access key (Alt+N).
    QCOMPARE(defaultCaption, QStringLiteral("&No"));
    QVERIFY(b.w().window.isVisible());
    QVERIFY(!b.st().AbortRequested);
}

void TstWindowStop::secondBoxAfterAFailure_data()
{
    QTest::addColumn<quint16>("lang");
    QTest::addColumn<int>("failingStep");
    QTest::addColumn<int>("choice");  // 0 Restore now, 1 Later
    QTest::newRow("step 5, Later") << kEnglish << 5 << 1;
    QTest::newRow("step 5, Restore now") << kEnglish << 5 << 0;
    QTest::newRow("step 7, Later") << kEnglish << 7 << 1;
    QTest::newRow("step 7, Japanese, Restore now") << kJapanese << 7 << 0;
}

void TstWindowStop::secondBoxAfterAFailure()
{
    QFETCH(quint16, lang);
    QFETCH(int, failingStep);
    QFETCH(int, choice);
    Bench b(lang);
    b.controller.addFault(failingStep == 5 ? bootNakFrom(100) : initRefused());
    b.answers = {choice};
    walk(b, failingStep - 1);
    QVERIFY(!QTest::currentTestFailed());
    b.w().click("cmdNext");

    // The message of the error, then the state with the backup file.
    QCOMPARE(b.boxes.size(), 2);
    QVERIFY(b.offered.at(0).isEmpty());
    QVERIFY(!b.boxes.at(0).isEmpty());
    const WizardText state = failingStep == 5 ? WizardText::TxtFirmwareIncomplete : WizardText::TxtValuesNotWritten;
    const QString backup = b.st().Backup.Path;
    QVERIFY(!backup.isEmpty());
    QCOMPARE(b.boxes.at(1), wizardText(state, lang) + QStringLiteral("\r\n\r\n") +
                                wizardText(WizardText::TxtValuesInBackup, lang).arg(backup) +
                                QStringLiteral("\r\n\r\n") + wizardText(WizardText::TxtRestoreQuestion, lang));
    QCOMPARE(b.offered.at(1), nowLater(lang));
    // The wizard is back on the screen before the failed step.
    QCOMPARE(int(b.st().StepNo), failingStep - 2);
    if (choice == 0) {
        // The restore of that file: step 2 reads the controller first.
        QTRY_COMPARE(int(b.st().StepNo), 1);
        QVERIFY(b.w().bold(2));
        QVERIFY(b.st().Backup.Restoring);
        QCOMPARE(b.st().Backup.Path, backup);
    } else {
        QTest::qWait(50);
        QCOMPARE(int(b.st().StepNo), failingStep - 2);
        QVERIFY(!b.st().Backup.Restoring);
    }
    QVERIFY(b.w().window.isVisible());
}

void TstWindowStop::signalDuringTheFlash_data()
{
    QTest::addColumn<int>("signo");
    QTest::addColumn<int>("count");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
    QTest::newRow("SIGTERM twice") << int(SIGTERM) << 2;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 1;
    QTest::newRow("Ctrl-C") << int(SIGINT) << 1;
}

void TstWindowStop::signalDuringTheFlash()
{
    QFETCH(int, signo);
    QFETCH(int, count);
    Bench b(kEnglish);
    ConsoleStop stops(Hangup::Stops);
    QObject::connect(&stops, &ConsoleStop::stopRequested, &b.w().window, [&b] { b.w().window.closeFromOutside(); });
    walk(b, 4);
    QVERIFY(!QTest::currentTestFailed());
    QObject::connect(&b.w().session, &UpdateSession::flashBlock, &b.w().window,
                     [signo, count](int block, FlashBlockWork work) {
                         if (block == 100 && work == FlashBlockWork::Write)
                             for (int i = 0; i < count; ++i)
                                 ::raise(signo);
                     });
    b.w().click("cmdNext");
    // The flash went to its end; then the window closed without a question.
    QCOMPARE(b.controller.completedUpdates(), 1);
    QTRY_VERIFY(!b.w().window.isVisible());
    QVERIFY2(b.boxes.isEmpty(), qPrintable(b.boxes.value(0)));
    const QJsonObject line = b.historyLine();
    QCOMPARE(line.value(QStringLiteral("outcome")).toObject().value(QStringLiteral("result")).toString(),
             QStringLiteral("stopped"));
}

void TstWindowStop::signalOutsideTheFlash_data()
{
    QTest::addColumn<int>("signo");
    QTest::addColumn<int>("screen");
    QTest::newRow("SIGTERM on step 3") << int(SIGTERM) << 3;
    QTest::newRow("SIGHUP on step 6") << int(SIGHUP) << 6;
    QTest::newRow("Ctrl-C on step 6") << int(SIGINT) << 6;
}

void TstWindowStop::signalOutsideTheFlash()
{
    QFETCH(int, signo);
    QFETCH(int, screen);
    Bench b(kEnglish);
    ConsoleStop stops(Hangup::Stops);
    QObject::connect(&stops, &ConsoleStop::stopRequested, &b.w().window, [&b] { b.w().window.closeFromOutside(); });
    walk(b, screen);
    QVERIFY(!QTest::currentTestFailed());
    ::raise(signo);
    QTRY_VERIFY(!b.w().window.isVisible());
    QVERIFY2(b.boxes.isEmpty(), qPrintable(b.boxes.value(0)));
    const QJsonObject line = b.historyLine();
    QCOMPARE(line.value(QStringLiteral("outcome")).toObject().value(QStringLiteral("result")).toString(),
             QStringLiteral("stopped"));
    QCOMPARE(b.controller.completedUpdates(), screen == 6 ? 1 : 0);
}

void TstWindowStop::theProgramHearsTheSignals_data()
{
    QTest::addColumn<int>("signo");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("Ctrl-C") << int(SIGINT);
}

void TstWindowStop::theProgramHearsTheSignals()
{
    // qzupdate itself: the window ends as by Stop and the program returns
    // from its window (the demo then tells what its controller holds).
    QFETCH(int, signo);
    QVERIFY2(!qEnvironmentVariable("QZ_TEST_BINARY_DIR").isEmpty(), "QZ_TEST_BINARY_DIR is not set");
    QTemporaryDir data;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    // As a shell starts it: the signals with their usual effect.
    p.setChildProcessModifier([] {
        for (int s : {SIGTERM, SIGHUP, SIGINT, SIGPIPE})
            ::signal(s, SIG_DFL);
    });
    p.start(binaryPath(QStringLiteral("qzupdate")), {QStringLiteral("--demo")});
    QVERIFY(p.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return p.canReadLine() || p.state() == QProcess::NotRunning; }, 30000));
    // Said once the program listens for the signals.
    QVERIFY(p.readLine().startsWith("Demo: "));
    ::kill(static_cast<pid_t>(p.processId()), signo);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.readAllStandardOutput().contains("Virtual controller: "));
}

QTEST_MAIN(TstWindowStop)
#include "tst_window_stop.moc"
