// The step sequencer: Next, the step back after a failing step, the plain
// screens of steps 1, 3, 4, 6 and 8, the forced-update entry, and Next on
// step 8.

#include "link/virtual_port.h"
#include "sim/demo_firmware.h"
#include "core/error_messages.h"
#include "common/session_access.h"
#include "wizard/update_session.h"
#include "wizard/wizard_texts.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qz;

namespace {

// Test fixture: an UpdateSession on the tool end of a virtual port pair, with the messages it asks
// to show and the screen fields it changes collected for checking. The constructor runs startUp
// and then empties the change list, so tests see only changes made after start-up. Members are
// built in declaration order, so pair has to stay declared before session, whose initializer uses
// pair.tool().
struct Session {
    explicit Session(quint16 lang) : session(pair.tool(), lang)
    {
        // Connected with the session as context, so the connection goes away with the session.
        QObject::connect(&session, &UpdateSession::messageRequested, &session,
                         [this](const QString& t) { messages << t; });
        // Replaces the screen's change hook. wasBusy latches when the pointer field changes while
        // busy is set, so a test can tell that a run showed the busy state even though busy is
        // cleared again by the time the test checks.
        inside(session).screen.onChange = [this](ScreenField f) {
            changes << f;
            if (f == ScreenField::Pointer && session.screen().busy)
                wasBusy = true;
        };
        session.startUp();
        changes.clear();
    }
    const Screen& screen() const { return session.screen(); }
    // Copies the screen's enabled flags in the screen's own order, so the result compares directly
    // with a Buttons row.
    QList<bool> enabled() const
    {
        QList<bool> e;
        for (bool b : session.screen().enabled)
            e << b;
        return e;
    }
    // Turns the eight stepBold flags into one-based label numbers: flags 0 and 3 set give {1, 4}.
    QList<int> boldSteps() const
    {
        QList<int> s;
        for (int i = 0; i < 8; ++i)
            if (session.screen().stepBold[i])
                s << i + 1;
        return s;
    }
    // Builds the screen of a step (1..8) as the sequencer would.
    void runStep(int step)
    {
        // StepNo is zero-based, so runStep(4) stores 3; subRunStep then builds the screen for
        // whatever StepNo holds.
        inside(session).st.StepNo = static_cast<quint8>(step - 1);
        session.subRunStep();
    }
    void disableAllButtons()
    {
        // Leaves the buttons as a working step might, so a test sees which buttons the next screen
        // enables on its own.
        for (Button b : {Button::FWFileSel, Button::CommSetting, Button::ForceUpdate, Button::Cancel, Button::Next})
            inside(session).screen.setEnabled(b, false);
    }

    // The instructions of a screen; step 4's tell of the chosen file's
    // short image.
    QString infoOf(WizardText info)
    {
        const quint16 lang = session.languageId();
        // Step 4's expected text depends on the chosen file's length, so it is built with
        // prepareUpdateInfo from the session's current state instead of being looked up as a fixed
        // text.
        return info == WizardText::InfoStep4 ? prepareUpdateInfo(session.state().Firmware.FirmwareFileLength, lang)
                                             : wizardText(info, lang);
    }

    // A firmware file carrying the marker, as chosen with "...".
    bool chooseValidFile(int imageBytes = 120000)
    {
        // Writes into the temporary directory, which is removed with the fixture. Returns false if
        // the demo file cannot be written; otherwise it returns the validity the session itself
        // decided for the selected file.
        const QString path = dir.filePath(QStringLiteral("qz.bin"));
        if (!sim::writeDemoFirmware(path, 1, 2, 0, imageBytes))
            return false;
        session.selectFirmware(path, QStringLiteral("qz.bin"));
        return session.state().Firmware.FirmwareFileValid;
    }

    QTemporaryDir dir;
    VirtualPortPair pair;
    UpdateSession session;
    QStringList messages;
    // The fields the onChange hook reported, in order.
    QList<ScreenField> changes;
    // Set by the hook; tests reset it before the action they check.
    bool wasBusy = false;
};

// FWFileSel, CommSetting, ForceUpdate, Cancel, Next
using Buttons = QList<bool>;

}  // namespace

// Each slot with a _data twin is run once per row of that table.
class TestSequencer : public QObject {
    Q_OBJECT
private slots:
    void failingStepGoesBackOneScreen_data();
    void failingStepGoesBackOneScreen();
    void plainScreens_data();
    void plainScreens();
    void versionText_data();
    void versionText();
    void sameOrOlderFirmwareAskedBeforeStep4_data();
    void sameOrOlderFirmwareAskedBeforeStep4();
    void step4TellsAShortImage_data();
    void step4TellsAShortImage();
    void nextOnStep3NeedsAValidFile();
    void forcedEntryFromStep1();
    void nextOnStep8EndsWithoutRunningAnything();
    void stopAsksForTheEnd();
    void nextDuringARunIsIgnored();
};

// Each row names the screen Next is pressed on. The step after that screen is the one that fails,
// and the expected result is the starting screen rebuilt.
void TestSequencer::failingStepGoesBackOneScreen_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("fromStep");  // the screen Next is pressed on
    // The error number the failing step is expected to report, turned into text with errorMessage
    // in the row's language.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("info");
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<QString>("status");

    // Step 2 fails with an invalid port: back to step 1, every button enabled.
    QTest::newRow("step 2 en") << 1033 << 1 << 11 << int(WizardText::InfoStep1) << Buttons{true, true, true, true, true}
                               << "Update start";
    QTest::newRow("step 2 ja") << 1041 << 1 << 11 << int(WizardText::InfoStep1) << Buttons{true, true, true, true, true}
                               << "Update start";
    // Step 5: back to step 4; the file button keeps the state step 5 left.
    QTest::newRow("step 5 en") << 1033 << 4 << 30 << int(WizardText::InfoStep4)
                               << Buttons{false, true, true, true, true} << "Firmware update";
    QTest::newRow("step 5 ja") << 1041 << 4 << 30 << int(WizardText::InfoStep4)
                               << Buttons{false, true, true, true, true} << "Firmware update";
    // Step 7: back to step 6, Next only; reported like step 2.
    QTest::newRow("step 7 en") << 1033 << 6 << 11 << int(WizardText::InfoStep6)
                               << Buttons{false, false, false, false, true} << "Parameter update";
}

void TestSequencer::failingStepGoesBackOneScreen()
{
    QFETCH(int, language);
    QFETCH(int, fromStep);
    QFETCH(int, code);
    QFETCH(int, info);
    QFETCH(Buttons, buttons);
    QFETCH(QString, status);
    // QTest rows hold ints, so the language id is narrowed to the quint16 the session takes.
    const quint16 lang = static_cast<quint16>(language);

    Session s(lang);
    // Chosen before anything else, so the step-4 instructions compared through infoOf reflect a
    // real file length.
    QVERIFY(s.chooseValidFile());
    s.pair.tool().setAvailablePortNumbers({});  // the port number stands for no port
    s.runStep(fromStep);
    // Building the starting screen alone reports nothing, so every message counted below comes
    // from Next.
    QVERIFY(s.messages.isEmpty());

    // Two rounds show that the rebuilt screen can start the same step again. The message count is
    // checked against the round number, 1 then 2, so each Next shows exactly one message.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Next runs the failing step; its message shows once and the screen
        // before it is built again, from where Next repeats the step.
        s.wasBusy = false;
        s.session.cmdNext();
        QCOMPARE(s.messages.size(), attempt);
        QCOMPARE(s.messages.last(), errorMessage(static_cast<quint8>(code), lang));
        // Zero-based, so the session is back on the starting screen: fromStep 4 leaves StepNo 3,
        // the index of step 4.
        QCOMPARE(int(s.session.state().StepNo), fromStep - 1);
        // The error code is cleared after the message, so the repeated Next starts without the
        // earlier failure.
        QCOMPARE(qz::code(s.session.state().ErrorCode), quint8(0));
        QCOMPARE(s.screen().info, s.infoOf(static_cast<WizardText>(info)));
        QCOMPARE(s.enabled(), buttons);
        QCOMPARE(s.screen().status1, status);
        QCOMPARE(s.screen().status2, QString());
        QCOMPARE(s.screen().process, QString());
        // stepBold is zero-based. Index fromStep - 1 is the starting screen's label, and index
        // fromStep is the label of the step that failed, which must not be left bold.
        QVERIFY(s.session.screen().stepBold[fromStep - 1]);
        QVERIFY(!s.session.screen().stepBold[fromStep]);
        // busy was raised during the failing run and dropped again when the run ended.
        QVERIFY(s.wasBusy);
        QVERIFY(!s.screen().busy);
        QVERIFY(!s.session.runInProgress());
    }
    // With the empty port list the port was never opened, so nothing was written and neither the
    // communication timer nor the flash timer is left running.
    QVERIFY(!s.pair.tool().isOpen());
    QVERIFY(s.pair.tool().written().isEmpty());
    QVERIFY(!inside(s.session).tmrComm.isEnabled());
    QVERIFY(!inside(s.session).flash.timer().isEnabled());
}

void TestSequencer::plainScreens_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("info");
    QTest::addColumn<Buttons>("buttons");  // after every button was disabled
    QTest::addColumn<QString>("status");
    // Marks the screens expected to reset the progress value; on the other rows the value is not
    // checked.
    QTest::addColumn<bool>("progressCleared");
    // Changes only on step 8, where Next ends the wizard.
    QTest::addColumn<QString>("nextCaption");

    // Every screen is listed for both languages; the 1041 rows expect the Japanese captions and
    // the 1033 rows the English ones.
    for (int lang : {1033, 1041}) {
        const bool ja = lang == 1041;
        const QString next = ja ? QStringLiteral("次へ ＞") : QStringLiteral("Next ->");
        const char* tag = ja ? "ja" : "en";
        QTest::addRow("step 1 %s", tag) << lang << 1 << int(WizardText::InfoStep1)
                                        << Buttons{true, true, true, true, true} << "Update start" << false << next;
        // No file is chosen in this test, so step 3 leaves Next disabled.
        QTest::addRow("step 3 %s", tag) << lang << 3 << int(WizardText::InfoStep3)
                                        << Buttons{false, true, true, true, false} << "Version check" << true << next;
        QTest::addRow("step 4 %s", tag) << lang << 4 << int(WizardText::InfoStep4)
                                        << Buttons{false, true, true, true, true} << "Firmware update" << false << next;
        QTest::addRow("step 6 %s", tag) << lang << 6 << int(WizardText::InfoStep6)
                                        << Buttons{false, false, false, false, true} << "Parameter update" << true
                                        << next;
        QTest::addRow("step 8 %s", tag) << lang << 8 << int(WizardText::InfoStep8)
                                        << Buttons{false, false, false, false, true} << "Update end" << true
                                        << (ja ? QStringLiteral("終了") : QStringLiteral("End"));
    }
}

void TestSequencer::plainScreens()
{
    QFETCH(int, language);
    QFETCH(int, step);
    QFETCH(int, info);
    QFETCH(Buttons, buttons);
    QFETCH(QString, status);
    QFETCH(bool, progressCleared);
    QFETCH(QString, nextCaption);
    const quint16 lang = static_cast<quint16>(language);

    Session s(lang);
    // What a working step may have left behind.
    s.disableAllButtons();
    // Every label is made bold, so only the labels a screen sets regular show up as changed.
    for (int i = 1; i <= 8; ++i)
        inside(s.session).screen.setStepBold(i, true);
    inside(s.session).screen.setProcess(QStringLiteral("left over"));
    inside(s.session).screen.setStatus(2, QStringLiteral("Ready"));
    // A non-zero progress, so the rows with progressCleared can see it reset to 0.
    inside(s.session).screen.setProgressRange(6, 0);
    inside(s.session).screen.setProgressValue(4);

    s.runStep(step);
    QCOMPARE(qz::code(s.session.state().ErrorCode), quint8(0));
    QVERIFY(s.messages.isEmpty());
    QCOMPARE(s.screen().info, s.infoOf(static_cast<WizardText>(info)));
    QCOMPARE(s.enabled(), buttons);
    QCOMPARE(s.screen().status1, status);
    QCOMPARE(s.screen().status2, QString());
    QCOMPARE(s.screen().process, QString());
    QCOMPARE(s.screen().nextCaption, nextCaption);
    if (progressCleared)
        QCOMPARE(s.screen().progressValue, 0.0);
    // Own label bold, the neighbours regular, the others untouched.
    for (int i = 1; i <= 8; ++i)
        QCOMPARE(s.session.screen().stepBold[i - 1], std::abs(i - step) != 1);
    QVERIFY(!s.screen().busy);
    // Building a plain screen sends nothing over the port.
    QVERIFY(s.pair.tool().written().isEmpty());
}

// The first byte holds two digits as A*10+B and the second byte the third digit: 12,3 gives
// Ver.1.2.3, 9,10 gives Ver.0.9.10 and 255,255 gives Ver.25.5.255.
void TestSequencer::versionText_data()
{
    QTest::addColumn<int>("byte0");
    QTest::addColumn<int>("byte1");
    QTest::addColumn<QString>("text");
    QTest::newRow("12,3") << 12 << 3 << "Ver.1.2.3";
    QTest::newRow("17,0") << 17 << 0 << "Ver.1.7.0";
    QTest::newRow("0,0 nothing read") << 0 << 0 << "Ver.0.0.0";
    QTest::newRow("9,10") << 9 << 10 << "Ver.0.9.10";
    QTest::newRow("255,255") << 255 << 255 << "Ver.25.5.255";
}

void TestSequencer::versionText()
{
    QFETCH(int, byte0);
    QFETCH(int, byte1);
    QFETCH(QString, text);
    // The version text is the same in both languages.
    for (quint16 lang : {quint16(1033), quint16(1041)}) {
        Session s(lang);
        // The text shown before any version is put in the state.
        QCOMPARE(s.screen().fwOld, QStringLiteral("Unkonwn"));
        // Set directly in the state, as if step 2 had read it from the controller.
        inside(s.session).st.Params.FirmwareVersion = {static_cast<quint8>(byte0), static_cast<quint8>(byte1)};
        s.runStep(3);
        QCOMPARE(s.screen().fwOld, text);
    }
}

void TestSequencer::sameOrOlderFirmwareAskedBeforeStep4_data()
{
    // The demo file is Ver.1.2.0; the controller's version as read (A*10+B, C).
    QTest::addColumn<int>("held0");
    QTest::addColumn<int>("held1");
    // Whether a forced update is set before Next; answer is what the question handler returns, and
    // stepAfter is one-based.
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("asked");  // empty: no question
    QTest::addColumn<int>("stepAfter");
    const QString same = QStringLiteral("The controller already runs Ver.1.2.0; updating again rewrites the same "
                                        "firmware.\r\n\r\n  Update the firmware all the same?");
    const QString older = QStringLiteral(
        "The updating file holds an older firmware than the controller runs: this update is a downgrade.\r\n\r\n"
        "  QZ system     : Ver.1.2.1\r\n  Updating file : Ver.1.2.0\r\n\r\n  Update the firmware all the same?");
    // 11,9 is Ver.1.1.9, older than the file, so Next goes on to step 4 without a question.
    QTest::newRow("newer file") << 11 << 9 << false << false << "" << 4;
    QTest::newRow("same, yes") << 12 << 0 << false << true << same << 4;
    QTest::newRow("same, no") << 12 << 0 << false << false << same << 3;
    // 12,1 is Ver.1.2.1, newer than the file, so the downgrade question is asked and its answer
    // decides between step 4 and staying on step 3.
    QTest::newRow("older, yes") << 12 << 1 << false << true << older << 4;
    QTest::newRow("older, no") << 12 << 1 << false << false << older << 3;
    // With a forced update no question is asked, and the downgrade goes ahead to step 4.
    QTest::newRow("older, forced update") << 12 << 1 << true << false << "" << 4;
}

void TestSequencer::sameOrOlderFirmwareAskedBeforeStep4()
{
    QFETCH(int, held0);
    QFETCH(int, held1);
    QFETCH(bool, forced);
    QFETCH(bool, answer);
    QFETCH(QString, asked);
    QFETCH(int, stepAfter);
    Session s(1033);
    QVERIFY(s.chooseValidFile());
    if (forced)
        s.session.setForcedUpdate(QStringLiteral("QZA-4411"), QStringLiteral("00001"));
    inside(s.session).st.Params.FirmwareVersion = {quint8(held0), quint8(held1)};
    s.runStep(3);
    QStringList questions;
    // Installed after the step-3 screen is built, so any question comes from Next. The handler
    // records the text and returns the row's answer.
    s.session.setVersionQuestion([&](const QString& text) {
        questions << text;
        return answer;
    });
    s.session.cmdNext();
    // Either no question or exactly one, word for word.
    QCOMPARE(questions, asked.isEmpty() ? QStringList() : QStringList{asked});
    // StepNo is zero-based, so one is added to compare with the row.
    QCOMPARE(int(s.session.state().StepNo) + 1, stepAfter);
    QVERIFY(s.messages.isEmpty());
}

void TestSequencer::step4TellsAShortImage_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("imageBytes");
    QTest::addColumn<QString>("after");  // what follows the step-4 text
    // The note follows any image shorter than 131072 bytes, down to a header-only file of 0 bytes;
    // at 131072 bytes nothing is appended.
    QTest::newRow("demo file, en") << 1033 << 120000
                                   << "\r\n\r\n  The file holds 120000 bytes of firmware; the rest of the flash "
                                      "will be left erased.";
    // The Japanese note starts with an ideographic space where the English note has two spaces.
    QTest::newRow("header only, ja") << 1041 << 0
                                     << QString::fromUtf8("\r\n\r\n\u3000このファイルのファームウェアは 0 バイトです。"
                                                          "フラッシュの残りは消去されたままになります。");
    QTest::newRow("one byte short, en") << 1033 << 131071
                                        << "\r\n\r\n  The file holds 131071 bytes of firmware; the rest of the "
                                           "flash will be left erased.";
    QTest::newRow("full image, en") << 1033 << 131072 << "";
    QTest::newRow("full image, ja") << 1041 << 131072 << "";
}

void TestSequencer::step4TellsAShortImage()
{
    QFETCH(int, language);
    QFETCH(int, imageBytes);
    QFETCH(QString, after);
    const quint16 lang = static_cast<quint16>(language);
    Session s(lang);
    // Even a 0-byte image must be accepted as a valid file.
    QVERIFY(s.chooseValidFile(imageBytes));
    s.runStep(4);
    // The fixed step-4 text followed by the row's note.
    QCOMPARE(s.screen().info, wizardText(WizardText::InfoStep4, lang) + after);
}

void TestSequencer::nextOnStep3NeedsAValidFile()
{
    Session s(1033);
    // Nothing is chosen yet, so Next stays off.
    s.runStep(3);
    QVERIFY(!s.screen().isEnabled(Button::Next));
    QVERIFY(s.screen().isEnabled(Button::FWFileSel));  // keeps its state from step 1

    // The validity flag is set directly, without a file; rebuilding step 3 then enables Next.
    inside(s.session).st.Firmware.FirmwareFileValid = true;
    s.runStep(3);
    QVERIFY(s.screen().isEnabled(Button::Next));

    // From step 3 Next goes on to step 4.
    s.session.cmdNext();
    // StepNo 3 is step 4.
    QCOMPARE(s.session.state().StepNo, quint8(3));
    QCOMPARE(s.screen().info, s.infoOf(WizardText::InfoStep4));
    // Label 1 is still bold from start-up and label 3 was made regular as a neighbour of 4, so
    // only labels 1 and 4 remain bold.
    QCOMPARE(s.boldSteps(), (QList<int>{1, 4}));
    QVERIFY(s.messages.isEmpty());
}

void TestSequencer::forcedEntryFromStep1()
{
    Session s(1041);
    // Not confirmed: nothing happens.
    s.session.forcedUpdateEntry();
    QCOMPARE(s.session.state().StepNo, quint8(0));
    QCOMPARE(s.screen().info, wizardText(WizardText::InfoStep1, 1041));

    // The flag is set in the state directly; with it set, the entry goes ahead.
    inside(s.session).st.ForcedUpdate = true;
    s.session.forcedUpdateEntry();
    // StepNo 2 is step 3. Step 2 is skipped, so the port is not opened and nothing is sent, as the
    // last checks confirm.
    QCOMPARE(s.session.state().StepNo, quint8(2));
    QCOMPARE(s.screen().info, wizardText(WizardText::InfoStep3, 1041));
    // Only the neighbours of step 3 are set regular: step 1 stays bold.
    QCOMPARE(s.boldSteps(), (QList<int>{1, 3}));
    // No version was read, so both bytes are zero and give Ver.0.0.0.
    QCOMPARE(s.screen().fwOld, QStringLiteral("Ver.0.0.0"));
    QCOMPARE(s.screen().status1, QStringLiteral("Version check"));
    QVERIFY(s.pair.tool().written().isEmpty());
    QVERIFY(!s.pair.tool().isOpen());
}

void TestSequencer::nextOnStep8EndsWithoutRunningAnything()
{
    Session s(1033);
    s.runStep(8);
    // Step 8 is index 7.
    QCOMPARE(s.session.state().StepNo, quint8(7));
    // A snapshot taken to show that Next leaves the screen as it was.
    const Screen before = s.session.screen();
    s.changes.clear();
    QSignalSpy quit(&s.session, &UpdateSession::quitRequested);

    s.session.cmdNext();
    // Next on step 8 asks the owner to quit once, changes no screen field and moves StepNo one
    // past the last index, to 8.
    QCOMPARE(quit.count(), 1);
    QCOMPARE(s.changes, QList<ScreenField>());  // no procedure ran
    QCOMPARE(s.screen().info, before.info);
    QCOMPARE(s.session.state().StepNo, quint8(8));
    QVERIFY(s.messages.isEmpty());
    QVERIFY(s.pair.tool().written().isEmpty());
}

void TestSequencer::stopAsksForTheEnd()
{
    Session s(1033);
    QSignalSpy quit(&s.session, &UpdateSession::quitRequested);
    // Cancel on the first screen asks to quit once without touching the screen or the port.
    s.session.cmdCancel();
    QCOMPARE(quit.count(), 1);
    QCOMPARE(s.changes, QList<ScreenField>());
    QVERIFY(s.pair.tool().written().isEmpty());
}

void TestSequencer::nextDuringARunIsIgnored()
{
    Session s(1033);
    // A controller end that never answers; at the first request of step 2
    // Next is pressed again, and then the run is ended.
    VirtualPort& device = s.pair.device();
    // With a threshold of 1, the device end reports the first bytes the tool sends.
    device.setReceiveThreshold(1);
    // The device end has to open without failure for the tool's requests to reach it.
    QCOMPARE(device.openPort(), OpenFailure::None);
    device.setRts(true);
    int stepDuringRun = -1;
    // Context object for the connection. It is declared after the locals the lambda captures, so
    // it is destroyed first and the connection is gone before they are.
    QObject guard;
    QObject::connect(&device, &SerialPort::serialEvent, &guard, [&](int kind) {
        // Only the first receive event acts; stepDuringRun stays -1 until then, and every later
        // event is skipped.
        if (kind != EvReceive || stepDuringRun >= 0)
            return;
        // Next pressed during the run; the step number read right after it shows the press was
        // ignored.
        s.session.cmdNext();
        stepDuringRun = s.session.state().StepNo;
        // Ends the run from inside it, so the test does not wait on a controller that never
        // answers.
        s.session.abortRun();
    });
    s.session.cmdNext();
    // StepNo 1 (step 2) both during the run and after it ended, and no run is left in progress.
    QCOMPARE(stepDuringRun, 1);
    QCOMPARE(s.session.state().StepNo, quint8(1));
    QVERIFY(!s.session.runInProgress());
}

QTEST_GUILESS_MAIN(TestSequencer)
#include "tst_sequencer.moc"
