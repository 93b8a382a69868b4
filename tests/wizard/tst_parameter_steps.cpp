// Steps 2 and 7 through the real link, over the virtual cable, against the
// virtual controller: the round trip, the screens, and every failure with its
// code and the screen the wizard returns to.

#include "common/session_access.h"
#include "common/step_fixture.h"
#include "wizard/wizard_texts.h"

#include <QtTest>

using namespace qz;
using qz::test::bytes;
using qz::test::StepRig;
using Fault = qz::sim::NormalController::Fault;
using FaultRule = qz::sim::NormalController::FaultRule;

namespace {

// trailing blanks and NUL bytes, and one byte above 127
const QByteArray kModel("QZ8\xB5  \0\0", 8);
const QByteArray kSerial(" 12345");

void setController(StepRig& rig)
{
    rig.ctrl.setStore(kModel, kSerial, 200, 12, 3, 7);
}

// The session holds what step 2 read, as when step 2 ran earlier.
void setSaved(StepRig& rig)
{
    rig.st().Params.ModelName = QString::fromLatin1(kModel);
    rig.st().Params.SerialNumber = QString::fromLatin1(kSerial);
    rig.st().Params.Item04Value = 200;
    rig.st().Params.FirmwareVersion = {12, 3};
    rig.st().Params.Item06Value = 7;
}

// The controller as a firmware update leaves it, on the step-6 screen.
void prepareStep7(StepRig& rig)
{
    setController(rig);
    setSaved(rig);
    rig.ctrl.simulateFirmwareUpdate(13, 0);
    rig.runStep(6);
}

QList<QByteArray> accessPayloads(const StepRig& rig)
{
    QList<QByteArray> out;
    for (const auto& r : rig.ctrl.received())
        if (r.code == CMD_ACCESS_MODE)
            out << r.payload;
    return out;
}

bool stepOneScreen(StepRig& rig)
{
    Screen& s = rig.screen();
    bool all = true;
    for (Button b : {Button::FWFileSel, Button::CommSetting, Button::ForceUpdate, Button::Cancel, Button::Next})
        all = all && s.isEnabled(b);
    return rig.st().StepNo == 0 && s.info == wizardText(WizardText::InfoStep1, rig.st().LanguageId) && all &&
           s.stepBold[0] && !s.stepBold[1];
}

bool stepSixScreen(StepRig& rig)
{
    Screen& s = rig.screen();
    return rig.st().StepNo == 5 && s.info == wizardText(WizardText::InfoStep6, rig.st().LanguageId) &&
           s.isEnabled(Button::Next) && !s.isEnabled(Button::Cancel) && s.stepBold[5] && !s.stepBold[6];
}

void expectRestored(StepRig& rig)
{
    QCOMPARE(rig.ctrl.store().modelName, kModel);
    QCOMPARE(rig.ctrl.store().serialNumber, kSerial);
    QCOMPARE(rig.ctrl.store().item04, bytes({200, 0}));
}

}  // namespace

Q_DECLARE_METATYPE(qz::sim::NormalController::FaultRule)

class TestParameterSteps : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void openFailure_data();
    void openFailure();
    void runFailureInStep2_data();
    void runFailureInStep2();
    void incompleteAnswer_data();
    void incompleteAnswer();
    void answerOfAnotherCodeInStep2();
    void initialisationAnsweredWithCodeZero();
    void initAnswerInPiecesAfterStep5_data();
    void initAnswerInPiecesAfterStep5();
    void slowInitialisationNotResent();
    void valuesReadBackAfterWriting_data();
    void valuesReadBackAfterWriting();
    void firstRunFailureWritesNothing_data();
    void firstRunFailureWritesNothing();
    void secondRunFailureRepeatedWithNext();
    void step2RepeatedAfterFailureWithAccessOpen();
    void accessReportedClosedAfterInitialisation();
    void forcedUpdateSerialIsPassword();
    void closingWindowEndsStep();
};

void TestParameterSteps::roundTrip_data()
{
    QTest::addColumn<int>("language");
    QTest::newRow("English") << 1033;
    QTest::newRow("Japanese") << 1041;
}

void TestParameterSteps::roundTrip()
{
    QFETCH(int, language);
    const quint16 lang = static_cast<quint16>(language);
    StepRig rig(lang);
    setController(rig);
    const auto before = rig.ctrl.store();

    // step 2
    rig.nextFrom(1);
    QVERIFY(rig.messages.isEmpty());
    QCOMPARE(rig.st().StepNo, quint8(1));
    const ParameterImage& p = rig.st().Params;
    QCOMPARE(p.ModelName.toLatin1(), kModel);
    QCOMPARE(p.SerialNumber.toLatin1(), kSerial);
    QCOMPARE(p.Item04Value, quint8(200));
    QCOMPARE(p.FirmwareVersion, (std::array<quint8, 2>{12, 3}));
    QCOMPARE(p.Item06Value, quint8(7));

    Screen& s = rig.screen();
    QCOMPARE(s.progressMax, 6.0);
    QCOMPARE(rig.log.progress.first(), 0.0);
    QCOMPARE(rig.log.progress.last(), 6.0);
    QVERIFY(std::is_sorted(rig.log.progress.begin(), rig.log.progress.end()));
    QCOMPARE(s.process, wizardText(WizardText::GetParametersDone, lang));
    if (lang == 1033)
        QCOMPARE(s.process, QStringLiteral("Getting parameters completed."));
    QVERIFY(rig.log.process.contains(wizardText(WizardText::RunGetParameters, lang)));
    QCOMPARE(s.info, wizardText(WizardText::InfoStep2Done, lang));
    for (Button b : {Button::FWFileSel, Button::CommSetting, Button::ForceUpdate, Button::Cancel, Button::Next})
        QVERIFY(s.isEnabled(b));
    QCOMPARE(s.status1, QStringLiteral("Prameter read"));
    QCOMPARE(s.status2, QStringLiteral("Ready"));
    QVERIFY(!s.stepBold[0] && s.stepBold[1] && !s.stepBold[2]);
    // read access opened and closed with the default password; port closed
    QCOMPARE(accessPayloads(rig),
             (QList<QByteArray>{bytes({1, '7', '3', '9', '1', '6', '4'}), bytes({0, '7', '3', '9', '1', '6', '4'})}));
    QCOMPARE(rig.ctrl.received().size(), 7);
    QVERIFY(!rig.pair.tool().isOpen());
    QCOMPARE(rig.ctrl.accessMode(), 0);

    // the firmware update; then step 7 from the step-6 screen
    rig.ctrl.simulateFirmwareUpdate(13, 0);
    rig.ctrl.clearReceived();
    rig.runStep(6);
    rig.log.process.clear();
    rig.nextFrom(6);
    QVERIFY(rig.messages.isEmpty());
    QCOMPARE(rig.st().StepNo, quint8(6));
    expectRestored(rig);
    QCOMPARE(rig.ctrl.store().modelName, before.modelName);
    QCOMPARE(rig.ctrl.store().firmwareVersion, bytes({13, 0}));
    QCOMPARE(rig.ctrl.countReceived(CMD_PARAM_INIT), 1);
    // the values written are read back with read access
    QCOMPARE(accessPayloads(rig),
             (QList<QByteArray>{bytes({2, ' ', '1', '2', '3', '4', '5'}), bytes({2, '7', '3', '9', '1', '6', '4'}),
                                bytes({0, '7', '3', '9', '1', '6', '4'}), bytes({1, '7', '3', '9', '1', '6', '4'}),
                                bytes({0, '7', '3', '9', '1', '6', '4'})}));
    for (int code : {1, 2, 4}) {
        QCOMPARE(rig.ctrl.countReceived(code, DIR_WRITE), 1);
        QCOMPARE(rig.ctrl.countReceived(code, DIR_READ), 1);
    }
    QCOMPARE(rig.log.process, (QStringList{QString(), wizardText(WizardText::RunInitParameters, lang),
                                           wizardText(WizardText::RunWriteParameters, lang),
                                           wizardText(WizardText::RunCheckParameters, lang),
                                           wizardText(WizardText::WriteParametersDone, lang)}));
    if (lang == 1033)
        QCOMPARE(s.process, QStringLiteral("Initializing parameters completed.\r\nWriting parameters completed."));
    QCOMPARE(s.info, wizardText(WizardText::InfoStep7Done, lang));
    QVERIFY(!s.isEnabled(Button::FWFileSel) && !s.isEnabled(Button::CommSetting) && !s.isEnabled(Button::ForceUpdate));
    QVERIFY(s.isEnabled(Button::Cancel) && s.isEnabled(Button::Next));
    QCOMPARE(s.status1, QStringLiteral("Parameter update"));
    QCOMPARE(s.progressMax, 4.0);
    QCOMPARE(s.progressValue, 4.0);
    QVERIFY(!s.stepBold[5] && s.stepBold[6] && !s.stepBold[7]);
    QVERIFY(!rig.pair.tool().isOpen());
    QCOMPARE(rig.ctrl.accessMode(), 0);
}

void TestParameterSteps::openFailure_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("code");
    for (int step : {2, 7}) {
        QTest::addRow("step %d: invalid port", step) << step << "invalid port" << 11;
        QTest::addRow("step %d: settings refused by the port", step) << step << "settings refused" << 15;
        QTest::addRow("step %d: port in use", step) << step << "in use" << 99;
        QTest::addRow("step %d: settings text not taken", step) << step << "bad text" << 15;
    }
}

void TestParameterSteps::openFailure()
{
    QFETCH(int, step);
    QFETCH(QString, cause);
    QFETCH(int, code);
    StepRig rig;
    setController(rig);
    setSaved(rig);
    if (cause == "invalid port")
        rig.st().Comm.PortNumber = 17;
    else if (cause == "settings refused")
        rig.pair.tool().setSettingsCheck([](const PortSettings&) { return false; });
    else if (cause == "in use")
        rig.pair.tool().setBusy(true);
    else
        rig.st().Comm.CommBaudRate = QStringLiteral("fast");

    // the step itself: the code, and no change of its screen before it
    rig.runStep(step - 1);
    Screen& s = rig.screen();
    const Screen before = s;
    rig.runStep(step);
    QCOMPARE(int(rig.st().ErrorCode), code);
    QCOMPARE(s.info, before.info);
    QCOMPARE(s.stepBold, before.stepBold);
    QCOMPARE(s.enabled, before.enabled);
    QCOMPARE(s.process, before.process);
    QCOMPARE(s.status1, before.status1);
    QVERIFY(rig.ctrl.received().isEmpty());
    QCOMPARE(rig.messageCodes, QList<int>{code});

    // through Next: one message, and back on the screen before the step
    rig.messageCodes.clear();
    rig.nextFrom(step - 1);
    QCOMPARE(rig.messageCodes, QList<int>{code});
    QVERIFY(step == 2 ? stepOneScreen(rig) : stepSixScreen(rig));
}

void TestParameterSteps::runFailureInStep2_data()
{
    QTest::addColumn<int>("fault");  // -1: CTS never asserted
    QTest::addColumn<int>("code");
    QTest::newRow("silence") << int(Fault::Silence) << 12;
    QTest::newRow("refused") << int(Fault::Refuse) << 12;
    QTest::newRow("bad checksum") << int(Fault::BadChecksum) << 12;
    QTest::newRow("CTS never asserted") << -1 << 13;
}

void TestParameterSteps::runFailureInStep2()
{
    QFETCH(int, fault);
    QFETCH(int, code);
    StepRig rig;
    setController(rig);
    if (fault < 0)
        rig.ctrl.setCtsAsserted(false);
    else
        rig.ctrl.addFault(FaultRule{.fault = Fault(fault), .times = -1});
    rig.nextFrom(1);
    QCOMPARE(rig.messageCodes, QList<int>{code});
    QVERIFY(stepOneScreen(rig));
    QVERIFY(!rig.log.process.contains(wizardText(WizardText::GetParametersDone, 1033)));
    QVERIFY(!rig.link().LinkBusy);
    QVERIFY(!inside(rig.session).tmrComm.isEnabled());
    if (code == 12)
        QCOMPARE(rig.ctrl.received().size(), 11);
    else
        QVERIFY(rig.ctrl.received().isEmpty());
}

// An answer that is accepted but carries no value of the field's length
// (no data, a short or long answer, a non-zero status the link lets pass
// without data). For the values step 7 writes back (model name, serial
// number, item 4) step 2 fails with 42, naming the value: the field keeps
// what it held, and the wizard goes back to step 1 without anything being
// flashed. The firmware version (only shown) and item 6 (not written back)
// keep what they held and step 2 completes.
void TestParameterSteps::incompleteAnswer_data()
{
    QTest::addColumn<FaultRule>("rule");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("value");  // as the message names it
    const auto wrong = [](int code, int length) {
        return FaultRule{.fault = Fault::WrongLength, .code = code, .length = length};
    };
    QTest::newRow("model name, no data") << wrong(1, 0) << 42 << QStringLiteral("the model name");
    QTest::newRow("model name, 7 bytes") << wrong(1, 7) << 42 << QStringLiteral("the model name");
    QTest::newRow("model name, 9 bytes") << wrong(1, 9) << 42 << QStringLiteral("the model name");
    QTest::newRow("serial number, no data") << wrong(2, 0) << 42 << QStringLiteral("the serial number");
    QTest::newRow("serial number, 5 bytes") << wrong(2, 5) << 42 << QStringLiteral("the serial number");
    QTest::newRow("item 4, no data") << wrong(4, 0) << 42 << QStringLiteral("item 4");
    QTest::newRow("item 4, 1 byte") << wrong(4, 1) << 42 << QStringLiteral("item 4");
    QTest::newRow("serial number, status 31 without data")
        << FaultRule{.fault = Fault::Refuse, .code = 2, .status = 31} << 42 << QStringLiteral("the serial number");
    QTest::newRow("model name, status 42 without data")
        << FaultRule{.fault = Fault::Refuse, .code = 1, .status = 42} << 42 << QStringLiteral("the model name");
    QTest::newRow("firmware version, no data") << wrong(5, 0) << 0 << QString();
    QTest::newRow("firmware version, 3 bytes") << wrong(5, 3) << 0 << QString();
    QTest::newRow("item 6, no data") << wrong(6, 0) << 0 << QString();
    QTest::newRow("item 6, status 31 without data")
        << FaultRule{.fault = Fault::Refuse, .code = 6, .status = 31} << 0 << QString();
}

void TestParameterSteps::incompleteAnswer()
{
    QFETCH(FaultRule, rule);
    QFETCH(int, errorCode);
    QFETCH(QString, value);
    StepRig rig;
    setController(rig);
    ParameterImage& p = rig.st().Params;
    p.ModelName = QStringLiteral("EARLIER");
    p.SerialNumber = QStringLiteral(" 00000");
    p.Item04Value = 1;
    p.FirmwareVersion = {1, 1};
    p.Item06Value = 2;
    const ParameterImage earlier = p;
    rig.ctrl.addFault(rule);
    rig.nextFrom(1);
    const int code = rule.code;
    QCOMPARE(p.ModelName, code == 1 ? earlier.ModelName : QString::fromLatin1(kModel));
    QCOMPARE(p.SerialNumber, code == 2 ? earlier.SerialNumber : QString::fromLatin1(kSerial));
    QCOMPARE(p.Item04Value, code == 4 ? earlier.Item04Value : quint8(200));
    QCOMPARE(p.FirmwareVersion, code == 5 ? earlier.FirmwareVersion : (std::array<quint8, 2>{12, 3}));
    QCOMPARE(p.Item06Value, code == 6 ? earlier.Item06Value : quint8(7));
    // Nothing was resent: every request went out once.
    const QList<QByteArray> sent = qz::test::splitRequests(rig.pair.tool().written());
    QCOMPARE(sent.size(), 7);
    for (const QByteArray& f : sent)
        QVERIFY(f.startsWith(QByteArray(5, '\xFF')));
    QCOMPARE(rig.ctrl.accessMode(), 0);
    if (errorCode == 0) {
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(QLatin1Char('|'))));
        QCOMPARE(rig.st().StepNo, quint8(1));
        QVERIFY(rig.log.process.contains(wizardText(WizardText::GetParametersDone, 1033)));
        return;
    }
    QCOMPARE(rig.messageCodes, QList<int>{errorCode});
    QCOMPARE(rig.messages.size(), 1);
    QVERIFY2(rig.messages[0].startsWith(QStringLiteral("The controller's answer for %1 was incomplete.").arg(value)),
             qPrintable(rig.messages[0]));
    QVERIFY(stepOneScreen(rig));
    QVERIFY(!rig.log.process.contains(wizardText(WizardText::GetParametersDone, 1033)));
}

// The controller answers a request with a frame of another code: it is the
// answer, dispatched by its own code, and the run goes on.
void TestParameterSteps::answerOfAnotherCodeInStep2()
{
    StepRig rig;
    setController(rig);
    rig.ctrl.addFault(FaultRule{.fault = Fault::OtherCode, .code = CMD_ITEM_06, .times = -1, .answerCode = 7});
    rig.nextFrom(1);
    QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(QLatin1Char('|'))));
    QCOMPARE(rig.st().StepNo, quint8(1));
    const ParameterImage& p = rig.st().Params;
    QCOMPARE(p.ModelName.toLatin1(), kModel);
    QCOMPARE(p.SerialNumber.toLatin1(), kSerial);
    QCOMPARE(p.Item04Value, quint8(200));
    QCOMPARE(p.FirmwareVersion, (std::array<quint8, 2>{12, 3}));
    QCOMPARE(p.Item06Value, quint8(0));  // not read: code 7 stores nothing
    QCOMPARE(rig.ctrl.countReceived(CMD_ITEM_06), 1);
    QCOMPARE(qz::test::splitRequests(rig.pair.tool().written()).size(), 7);
}

void TestParameterSteps::initialisationAnsweredWithCodeZero()
{
    StepRig rig;
    prepareStep7(rig);
    rig.ctrl.addFault(FaultRule{.fault = Fault::OtherCode, .code = CMD_PARAM_INIT, .answerCode = 0});
    rig.nextFrom(6);
    QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(QLatin1Char('|'))));
    QCOMPARE(rig.st().StepNo, quint8(6));
    QCOMPARE(rig.ctrl.countReceived(CMD_PARAM_INIT), 1);
    expectRestored(rig);
}

// Step 5 leaves the receive threshold at a reply's length. The answer to the
// initialisation then arrives in small pieces: step 7 hears of every byte
// and completes.
void TestParameterSteps::initAnswerInPiecesAfterStep5_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("1 byte at a time") << 1;
    QTest::newRow("3 bytes at a time") << 3;
    QTest::newRow("8 bytes at a time") << 8;
}

void TestParameterSteps::initAnswerInPiecesAfterStep5()
{
    QFETCH(int, piece);
    StepRig rig;
    prepareStep7(rig);
    rig.pair.tool().setReceiveThreshold(6);  // as step 5 left it
    rig.ctrl.addFault(
        FaultRule{.fault = Fault::Split, .code = CMD_PARAM_INIT, .delayMs = 3, .pieces = QList<int>(10, piece)});
    rig.nextFrom(6);
    QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(QLatin1Char('|'))));
    QCOMPARE(rig.st().StepNo, quint8(6));
    QCOMPARE(rig.ctrl.countReceived(CMD_PARAM_INIT), 1);
    expectRestored(rig);
}

void TestParameterSteps::slowInitialisationNotResent()
{
    StepRig rig;
    prepareStep7(rig);
    rig.ctrl.setInitDelayMs(200);  // twenty ticks and more
    rig.nextFrom(6);
    QVERIFY(rig.messages.isEmpty());
    QCOMPARE(rig.ctrl.countReceived(CMD_PARAM_INIT), 1);
    expectRestored(rig);
}

// The controller accepts a write (status 31) without keeping the value: the
// read-back finds it blank, and it is written once more; a controller that
// still does not hold it stops the step with 47, never told complete.
void TestParameterSteps::valuesReadBackAfterWriting_data()
{
    QTest::addColumn<int>("code");   // the value not kept
    QTest::addColumn<int>("times");  // how many writes of it are not kept (-1 all)
    QTest::addColumn<int>("error");
    QTest::newRow("model name not kept once") << int(CMD_MODEL_NAME) << 1 << 0;
    QTest::newRow("item 4 not kept once") << int(CMD_ITEM_04) << 1 << 0;
    QTest::newRow("serial number never kept") << int(CMD_SERIAL_NUMBER) << -1 << 47;
}

void TestParameterSteps::valuesReadBackAfterWriting()
{
    QFETCH(int, code);
    QFETCH(int, times);
    QFETCH(int, error);
    StepRig rig;
    prepareStep7(rig);
    rig.st().Backup.Path = QStringLiteral("/backups/QZA-4411 12345.json");
    rig.ctrl.addFault(
        FaultRule{.fault = Fault::Refuse, .code = code, .direction = DIR_WRITE, .times = times, .status = 31});
    rig.nextFrom(6);
    QCOMPARE(rig.ctrl.countReceived(code, DIR_WRITE), 2);
    QCOMPARE(rig.ctrl.countReceived(code, DIR_READ), 2);
    if (error == 0) {
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(QLatin1Char('|'))));
        QCOMPARE(rig.st().StepNo, quint8(6));
        expectRestored(rig);
        return;
    }
    QCOMPARE(rig.messageCodes, QList<int>{error});
    QVERIFY(stepSixScreen(rig));
    QCOMPARE(rig.ctrl.store().serialNumber, QByteArray(6, ' '));
    const QString& text = rig.messages.first();
    // what was written and what was read, the backup and how to restore it
    QVERIFY2(text.contains(QStringLiteral("serial number \" 12345\"")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("serial number \"      \"")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("qzupdate --restore \"%1\"")
                               .arg(QDir::toNativeSeparators(QStringLiteral("/backups/QZA-4411 12345.json")))),
             qPrintable(text));
    for (const QString& p : rig.log.process)
        QVERIFY(!p.contains(QStringLiteral("Writing parameters completed.")) ||
                p == wizardText(WizardText::RunCheckParameters, 1033));
}

void TestParameterSteps::firstRunFailureWritesNothing_data()
{
    QTest::addColumn<QString>("serial");  // the serial number the session holds
    QTest::addColumn<bool>("refuseInit");
    QTest::newRow("wrong serial number as password") << QStringLiteral(" 99999") << false;
    QTest::newRow("initialisation refused") << QString::fromLatin1(kSerial) << true;
}

void TestParameterSteps::firstRunFailureWritesNothing()
{
    QFETCH(QString, serial);
    QFETCH(bool, refuseInit);
    StepRig rig;
    prepareStep7(rig);
    rig.st().Params.SerialNumber = serial;
    if (refuseInit)
        rig.ctrl.addFault(FaultRule{.fault = Fault::Refuse, .code = CMD_PARAM_INIT, .times = -1});
    const auto before = rig.ctrl.store();
    rig.nextFrom(6);
    QCOMPARE(rig.messageCodes, QList<int>{12});
    QVERIFY(stepSixScreen(rig));
    QCOMPARE(rig.ctrl.store(), before);
    for (int code : {1, 2, 4})
        QCOMPARE(rig.ctrl.countReceived(code, DIR_WRITE), 0);
    for (const QString& text : rig.log.process) {
        QVERIFY(!text.contains(QStringLiteral("Initializing parameters completed.")));
        QVERIFY(text != wizardText(WizardText::RunWriteParameters, 1033));
    }
}

void TestParameterSteps::secondRunFailureRepeatedWithNext()
{
    StepRig rig;
    prepareStep7(rig);
    // Write access is opened again after the initialisation, then nothing
    // more is answered: the controller is left initialised, without its
    // values, with its write access open.
    for (int code : {1, 2, 4})
        rig.ctrl.addFault(FaultRule{.fault = Fault::Silence, .code = code, .times = -1});
    rig.ctrl.addFault(FaultRule{.fault = Fault::Silence, .code = CMD_ACCESS_MODE, .mode = 0, .times = -1});
    rig.nextFrom(6);
    QCOMPARE(rig.messageCodes, QList<int>{12});
    QVERIFY(stepSixScreen(rig));
    QCOMPARE(rig.ctrl.store().modelName, QByteArray(8, ' '));
    QCOMPARE(rig.ctrl.accessMode(), 2);
    // the controller's access is open, so the link left the port open
    QVERIFY(rig.pair.tool().isOpen());
    QVERIFY(rig.link().AccessOpen);

    rig.ctrl.clearFaults();
    rig.ctrl.clearReceived();
    rig.session.cmdNext();  // Next on the step-6 screen repeats step 7
    QCOMPARE(rig.messageCodes, QList<int>{12});
    QCOMPARE(rig.st().StepNo, quint8(6));
    QCOMPARE(rig.screen().process, wizardText(WizardText::WriteParametersDone, 1033));
    QCOMPARE(rig.ctrl.countReceived(CMD_PARAM_INIT), 1);
    expectRestored(rig);
    QCOMPARE(rig.ctrl.accessMode(), 0);
    QVERIFY(!rig.pair.tool().isOpen());
}

void TestParameterSteps::step2RepeatedAfterFailureWithAccessOpen()
{
    StepRig rig;
    setController(rig);
    // read access opened, then no value is answered
    for (int code : {1, 2, 4, 5, 6})
        rig.ctrl.addFault(FaultRule{.fault = Fault::Silence, .code = code, .times = -1});
    rig.nextFrom(1);
    QCOMPARE(rig.messageCodes, QList<int>{12});
    QVERIFY(stepOneScreen(rig));
    QVERIFY(rig.pair.tool().isOpen());
    QCOMPARE(rig.ctrl.accessMode(), 1);

    rig.ctrl.clearFaults();
    rig.session.cmdNext();
    QCOMPARE(rig.messageCodes, QList<int>{12});
    QCOMPARE(rig.st().StepNo, quint8(1));
    QCOMPARE(rig.st().Params.ModelName.toLatin1(), kModel);
    QCOMPARE(rig.screen().process, wizardText(WizardText::GetParametersDone, 1033));
    QVERIFY(!rig.pair.tool().isOpen());
}

void TestParameterSteps::accessReportedClosedAfterInitialisation()
{
    StepRig rig;
    prepareStep7(rig);
    // write access is granted but confirmed as closed: the link closes the
    // port after the first run, and the step opens it again
    rig.ctrl.addFault(FaultRule{.fault = Fault::EchoMode, .code = CMD_ACCESS_MODE, .mode = 2, .status = 0});
    rig.nextFrom(6);
    QVERIFY(rig.messages.isEmpty());
    QCOMPARE(rig.st().StepNo, quint8(6));
    QCOMPARE(rig.ctrl.countReceived(CMD_PARAM_INIT), 1);
    expectRestored(rig);
}

void TestParameterSteps::forcedUpdateSerialIsPassword()
{
    StepRig rig;
    rig.ctrl.setStore(QByteArray("QZ90\0\0\0\0", 8), QByteArray(" 54321"), 33, 12, 0, 0);
    rig.ctrl.simulateFirmwareUpdate(13, 0);
    // as the forced-update dialog leaves them; item 4 never read
    rig.st().Params.ModelName = QStringLiteral("QZ90");
    rig.st().Params.SerialNumber = QStringLiteral(" 54321");
    rig.runStep(6);
    rig.nextFrom(6);
    QVERIFY(rig.messages.isEmpty());
    QCOMPARE(accessPayloads(rig).first(), bytes({2, ' ', '5', '4', '3', '2', '1'}));
    QCOMPARE(rig.ctrl.store().modelName, QByteArray("QZ90\0\0\0\0", 8));
    QCOMPARE(rig.ctrl.store().serialNumber, QByteArray(" 54321"));
    QCOMPARE(rig.ctrl.store().item04, bytes({0, 0}));
}

void TestParameterSteps::closingWindowEndsStep()
{
    StepRig rig;
    prepareStep7(rig);
    rig.ctrl.setInitDelayMs(100);
    bool quit = false;
    QObject::connect(&rig.session, &UpdateSession::quitRequested, [&] { quit = true; });
    // the window closes while the initialisation run waits
    auto record = rig.screen().onChange;
    rig.screen().onChange = [&](ScreenField f) {
        record(f);
        if (f == ScreenField::Process && rig.screen().process == wizardText(WizardText::RunInitParameters, 1033))
            QTimer::singleShot(0, &rig.session, [&] { rig.session.abortRun(); });
    };
    rig.nextFrom(6);
    QVERIFY(quit);
    QVERIFY(rig.messages.isEmpty());
    QVERIFY(!rig.log.process.contains(wizardText(WizardText::RunWriteParameters, 1033)));
    QVERIFY(!rig.pair.tool().isOpen());
    QVERIFY(!rig.link().LinkBusy);
    // nothing more goes out, also when a late answer comes
    const int received = static_cast<int>(rig.ctrl.received().size());
    qz::test::waitUntil([] { return false; }, 200);
    QCOMPARE(static_cast<int>(rig.ctrl.received().size()), received);
    for (int code : {1, 2, 4})
        QCOMPARE(rig.ctrl.countReceived(code, DIR_WRITE), 0);
}

QTEST_GUILESS_MAIN(TestParameterSteps)
#include "tst_parameter_steps.moc"
