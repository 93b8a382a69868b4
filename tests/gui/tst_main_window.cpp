// The main window: it shows the session's screen, hands the buttons to the
// session, shows messages through its message box, and ends the program by
// Stop, by Next on step 8 and by the close box, a run in progress included.

#include "common/session_access.h"
#include "tst_main_window_fixture.h"

#include "flash/flash_rig.h"
#include "gui/force_update_dialog.h"
#include "gui/port_conf_dialog.h"
#include "sim/boot_controller.h"
#include "sim/demo_firmware.h"
#include "core/error_messages.h"
#include "wizard/wizard_texts.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace qz;
using namespace qz::test;

namespace {

// Reads the enabled flag of the five wizard buttons in one fixed order: file select, comm
// settings, forced update, Stop, Next. Expected lists are written in that order, so {true, true,
// true, true, false} means only Next is disabled.
QList<bool> buttonStates(WizardFixture& f)
{
    QList<bool> e;
    for (const char* name : {"cmdFWFileSel", "cmdCommSetting", "cmdForceUpdate", "cmdCancel", "cmdNext"})
        e << f.button(name)->isEnabled();
    return e;
}

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
public:
    // An event filter sees only the events sent to the widget it is installed on, not to that
    // widget's children. For that reason the process box's viewport is watched on its own in
    // frameFieldsShownOncePerDisplayFrame.
    void watch(QWidget* w) { w->installEventFilter(this); }
    // A running total over every watched widget that is never reset. Callers read it before and
    // after a stretch of work and use the difference.
    int paints = 0;

protected:
    // Counts paint events for any watched widget.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        // Returning false passes the event on, so the widget still paints as usual and counting
        // does not change what appears on screen.
        return false;
    }
};

// What the window shows of the fields that change with every frame.
QStringList frameFieldsShown(WizardFixture& f)
{
    // Returns four strings in the same order as frameFieldsHeld, so the two lists can be compared
    // element by element. The bar becomes a single string, for example "128 of 0..512".
    auto* bar = f.w<QProgressBar>("prgProcess");
    return {captionOf(f.w("txtProcess")),
            QStringLiteral("%1 of %2..%3").arg(bar->value()).arg(bar->minimum()).arg(bar->maximum()),
            f.label("stsAppStatusPanel1")->text(), f.label("stsAppStatusPanel2")->text()};
}

// The same fields as the session's screen holds them.
QStringList frameFieldsHeld(const UpdateSession& s)
{
    // The process text goes through shown(), the same conversion the tests apply before comparing
    // against what a widget displays. This lets the session's raw text match the box's text.
    const Screen& sc = s.screen();
    return {shown(sc.process),
            QStringLiteral("%1 of %2..%3").arg(sc.progressValue).arg(sc.progressMin).arg(sc.progressMax), sc.status1,
            sc.status2};
}

// Runs check on the next modal widget once it is shown.
void onModal(std::function<void(QWidget*)> check)
{
    // A zero-delay single shot runs only when the event loop next runs. That happens inside the
    // modal's own loop, which the caller's next action starts, so onModal must be called before
    // that action. With no modal active, check receives nullptr. A failed QVERIFY inside check
    // returns only from check, not from the test, which is why some callers set a flag and verify
    // it afterwards.
    QTimer::singleShot(0, [check] {
        QWidget* modal = QApplication::activeModalWidget();
        check(modal);
    });
}

}  // namespace

// Each test slot builds its own fixture or session, so no state carries over from one test to the
// next. Each slot ending in _data supplies the rows for the slot of the same name.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void boxValuesStandInATable_data();
    void boxValuesStandInATable();
    void failingStepShowsMessageOnceAndRebuildsStep1();
    void forcedJumpIsShown();
    void step8ScreenAndEnd_data();
    void step8ScreenAndEnd();
    void processTextShowsTheLatestLine();
    void progress_data();
    void progress();
    void busyPointer();
    void messageBoxIsPlain();
    void boxButtonsKeysAndWholeLines_data();
    void boxButtonsKeysAndWholeLines();
    void fileSelection();
    void commSettingOpensThePortDialog();
    void tabFollowsTheWindowFromTopToBottom();
    void returnPressesTheFocusedButton_data();
    void returnPressesTheFocusedButton();
    void accessKeys_data();
    void accessKeys();
    void step8OffersSaveAndAnother_data();
    void step8OffersSaveAndAnother();
    void failedSaveTellsWhyAndLeavesNoFile_data();
    void failedSaveTellsWhyAndLeavesNoFile();
    void screenReaderNamesAndCurrentStep_data();
    void screenReaderNamesAndCurrentStep();
    void forceUpdateJumpsToStep3();
    void closeBoxDuringARunEndsTheRunFirst_data();
    void closeBoxDuringARunEndsTheRunFirst();
    void closeBoxWhenIdleReleasesThePort();
    void frameFieldsShownOncePerDisplayFrame_data();
    void frameFieldsShownOncePerDisplayFrame();
};

void TestMainWindow::failingStepShowsMessageOnceAndRebuildsStep1()
{
    // Language 1041, the id the "ja" rows use. The id is passed to errorMessage and wizardText so
    // the expected texts match the window's language.
    WizardFixture f(1041);
    f.window.show();
    // With no port offered, the step that Next starts on step 1 fails, and the window must then
    // rebuild the step-1 screen.
    f.pair.tool().setAvailablePortNumbers({});
    QTest::mouseClick(f.button("cmdNext"), Qt::LeftButton);

    // Exactly one message: the failure must not be reported twice, once by the step and again by
    // the rebuild.
    QCOMPARE(f.messages, QStringList{errorMessage(11, 1041)});
    QCOMPARE(buttonStates(f), (QList<bool>{true, true, true, true, true}));
    QCOMPARE(captionOf(f.w("txtInfo")), shown(wizardText(WizardText::InfoStep1, 1041)));
    QCOMPARE(f.label("stsAppStatusPanel1")->text(), QStringLiteral("Update start"));
    QVERIFY(f.bold(1));
    QVERIFY(!f.bold(2));
    // The busy pointer of the failed run must be gone, and no application-wide cursor may be left
    // behind.
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(f.window.isVisible());
}

void TestMainWindow::forcedJumpIsShown()
{
    WizardFixture f(1033);
    // State is written through inside() before the entry call reads it. For this version the label
    // is expected to read "Ver.1.2.3".
    inside(f.session).st.Params.FirmwareVersion = {12, 3};
    inside(f.session).st.ForcedUpdate = true;
    // Called directly, without the forced-update dialog. The jump to step 3 must leave step 1 bold
    // and step 2 plain, because step 2 is skipped.
    f.session.forcedUpdateEntry();
    QVERIFY(f.bold(1));
    QVERIFY(!f.bold(2));
    QVERIFY(f.bold(3));
    QVERIFY(!f.bold(4));
    QCOMPARE(f.label("lblFWOld")->text(), QStringLiteral("Ver.1.2.3"));
    QCOMPARE(f.label("stsAppStatusPanel1")->text(), QStringLiteral("Version check"));
    // With no firmware file chosen, Next stays disabled on step 3. In accessKeys the same step,
    // with a good file selected, has Next enabled.
    QCOMPARE(buttonStates(f), (QList<bool>{true, true, true, true, false}));
    QCOMPARE(captionOf(f.w("txtInfo")), shown(wizardText(WizardText::InfoStep3, 1033)));
}

void TestMainWindow::step8ScreenAndEnd_data()
{
    // Each row gives a language id and the caption Next must carry on step 8.
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("end");
    QTest::newRow("en") << 1033 << "End";
    QTest::newRow("ja") << 1041 << "終了";
}

void TestMainWindow::step8ScreenAndEnd()
{
    QFETCH(int, language);
    QFETCH(QString, end);
    WizardFixture f(static_cast<quint16>(language));
    f.window.show();
    // StepNo counts from zero. Setting 7 and calling subRunStep shows step 8, as the bold(8) check
    // confirms.
    inside(f.session).st.StepNo = 7;
    f.session.subRunStep();
    QCOMPARE(captionOf(f.button("cmdNext")), end);
    // On step 8 only Next, now End, can be used.
    QCOMPARE(buttonStates(f), (QList<bool>{false, false, false, false, true}));
    QCOMPARE(f.label("stsAppStatusPanel1")->text(), QStringLiteral("Update end"));
    QVERIFY(f.bold(8));
    QVERIFY(!f.bold(7));

    // The spy is made before the click so the single quitRequested emitted by End is caught. End
    // must hide the window and send nothing to the port.
    QSignalSpy quit(&f.session, &UpdateSession::quitRequested);
    QTest::mouseClick(f.button("cmdNext"), Qt::LeftButton);
    QCOMPARE(quit.count(), 1);
    QVERIFY(!f.window.isVisible());
    QVERIFY(f.pair.tool().written().isEmpty());
}

void TestMainWindow::processTextShowsTheLatestLine()
{
    WizardFixture f(1033);
    f.window.show();
    QString text = QStringLiteral("Creating binary data completed.");
    for (int i = 0; i < 20; ++i)
        text += QStringLiteral("\r\nline %1").arg(i);
    inside(f.session).screen.setProcess(text);
    auto* box = f.w<QPlainTextEdit>("txtProcess");
    QCOMPARE(box->toPlainText(), shown(text));
    // Scrolled to the end: the last line is the one in view.
    QCOMPARE(box->verticalScrollBar()->value(), box->verticalScrollBar()->maximum());
    // Without this check, a box that has no scroll range would pass the previous check with 0
    // equal to 0. A maximum above zero shows the text really overflowed.
    QVERIFY(box->verticalScrollBar()->maximum() > 0);
}

void TestMainWindow::progress_data()
{
    // Columns are max, min, value, and the expected share of the bar that is filled. For example,
    // "blocks" gives 128 / 512 = 0.25. "fractional" gives 0.75 / 1.5 = 0.5, although the bar holds
    // only integers. "empty range" must still read 0. In "beyond max", 9 over a maximum of 4 must
    // read as full, 1.0.
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("share");  // of the bar that is filled
    QTest::newRow("start") << 1.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("step 2 half way") << 6.0 << 0.0 << 3.0 << 0.5;
    QTest::newRow("step 2 full") << 6.0 << 0.0 << 6.0 << 1.0;
    QTest::newRow("blocks") << 512.0 << 0.0 << 128.0 << 0.25;
    QTest::newRow("fractional") << 1.5 << 0.0 << 0.75 << 0.5;
    QTest::newRow("empty range") << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("beyond max") << 4.0 << 0.0 << 9.0 << 1.0;
}

void TestMainWindow::progress()
{
    QFETCH(double, max);
    QFETCH(double, min);
    QFETCH(double, value);
    QFETCH(double, share);
    WizardFixture f(1033);
    // setProgressRange takes the maximum first and the minimum second, matching the column order
    // of the rows.
    inside(f.session).screen.setProgressRange(max, min);
    inside(f.session).screen.setProgressValue(value);
    auto* bar = f.w<QProgressBar>("prgProcess");
    // A QProgressBar whose minimum equals its maximum shows Qt's busy indicator. Even the 0..0 row
    // must therefore become a real range.
    QVERIFY(bar->maximum() > bar->minimum());  // never the busy indicator
    // The share is computed from the bar's own integers, so it measures what the window shows, not
    // what the screen holds.
    const double filled = double(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum());
    QCOMPARE(filled, share);
}

void TestMainWindow::busyPointer()
{
    {
        // The fixture lives in an inner scope so that it is destroyed before the final check.
        WizardFixture f(1033);
        QCOMPARE(f.window.cursor().shape(), Qt::ArrowCursor);
        inside(f.session).screen.setBusy(true);
        QCOMPARE(f.window.cursor().shape(), Qt::WaitCursor);
        // the main window only: never for the whole application
        QVERIFY(!QApplication::overrideCursor());
        // the port dialog beside it keeps the normal pointer
        QMetaObject::invokeMethod(f.w("cmdCommSetting"), "click");
        // The port dialog is found as a child of the window by its object name.
        auto* dialog = f.window.findChild<QDialog*>(QStringLiteral("frmPortConf"));
        QVERIFY(dialog);
        QCOMPARE(dialog->cursor().shape(), Qt::ArrowCursor);
        // Busy is set twice and cleared once, and the arrow returns. Busy is therefore a plain
        // on/off flag, not a count of nested calls.
        inside(f.session).screen.setBusy(true);
        inside(f.session).screen.setBusy(false);
        QCOMPARE(f.window.cursor().shape(), Qt::ArrowCursor);
        // The window is left busy on purpose as the fixture goes, so the check after the scope
        // covers a window destroyed while busy.
        inside(f.session).screen.setBusy(true);
    }
    // A window that goes while busy leaves nothing behind.
    QVERIFY(!QApplication::overrideCursor());
}

void TestMainWindow::messageBoxIsPlain()
{
    // Session and window are built by hand, without WizardFixture. What appears is then the
    // message box the window itself opens.
    VirtualPortPair pair;
    UpdateSession session(pair.tool(), 1033);
    MainWindow window(session, nullptr);
    // startUp runs before show, the same order boxButtonsKeysAndWholeLines uses.
    session.startUp();
    window.show();
    // Stays false if check never runs or stops at its first QVERIFY, so the QVERIFY after
    // subShowError catches a box that never came or was of the wrong type.
    bool checked = false;
    onModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        checked = true;
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->windowTitle(), QStringLiteral("QZ SYSTEM  Firmware update tool (Ver1.1.2)"));
        QCOMPARE(box->text(), errorMessage(35, 1033));
        // Accepting ends the modal, which lets subShowError return and the test continue.
        box->accept();
    });
    // The error code is set through inside() before subShowError, which shows the message for it.
    inside(session).st.ErrorCode = static_cast<qz::Error>(35);
    session.subShowError();  // returns once the box is closed
    QVERIFY(checked);
}

void TestMainWindow::boxButtonsKeysAndWholeLines_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("shown");
    // Each row maps the captions given to the box to the captions it must show. English captions
    // get '&' before their first letter. Japanese captions with a leading digit get '&' before it;
    // the others get "(&C)"-style keys appended. The "not ours" row checks that a literal '&' is
    // doubled to "&&", so it is shown and does not become an access key.
    QTest::newRow("list, en") << 1033 << QStringList{"Restore 1", "Restore 2", "Cancel"}
                              << QStringList{"Restore &1", "Restore &2", "&Cancel"};
    QTest::newRow("list, ja") << 1041 << QStringList{"1 を復元", "2 を復元", "キャンセル"}
                              << QStringList{"&1 を復元", "&2 を復元", "キャンセル(&C)"};
    QTest::newRow("finish, en") << 1033 << QStringList{"Finish the update", "Later"}
                                << QStringList{"&Finish the update", "&Later"};
    QTest::newRow("finish, ja") << 1041 << QStringList{"更新を完了する", "後で"}
                                << QStringList{"更新を完了する(&F)", "後で(&L)"};
    QTest::newRow("not ours") << 1033 << QStringList{"A & B", "Later"} << QStringList{"A && B", "&Later"};
}

void TestMainWindow::boxButtonsKeysAndWholeLines()
{
    QFETCH(int, language);
    QFETCH(QStringList, given);
    QFETCH(QStringList, shown);
    VirtualPortPair pair;
    UpdateSession session(pair.tool(), static_cast<quint16>(language));
    MainWindow window(session, nullptr);
    session.startUp();
    window.show();
    // A list line as long as the backups' lines are (a path at the end).
    const QString longest =
        QStringLiteral("     /home/operator/.local/share/qzupdate/backups/QZA-4410_04213_20261213-201500.json");
    // The message uses CRLF line breaks. The last line is the long path line, which must not be
    // wrapped.
    const QString text = QStringLiteral("Which one?\r\n\r\n  1. model name \"QZA-4410\", flashed\r\n") + longest;
    QStringList captions;
    int labelWidth = 0, lineWidth = 0;
    onModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        // Captions and widths are read while the box is open, because once it is rejected it is
        // gone.
        for (QAbstractButton* b : box->buttons())
            captions << b->text();
        // "qt_msgbox_label" is the object name QMessageBox gives its text label. Its width is
        // compared with the pixel advance of the longest line.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        labelWidth = label->width();
        lineWidth = label->fontMetrics().horizontalAdvance(longest);
        // Rejecting closes the box so the call to the message box function returns.
        box->reject();
    });
    // standardMessageBox() returns a callable taking the text and the button captions. The call
    // blocks until the box queued by onModal is closed.
    window.standardMessageBox()(text, given);
    // In the order given (the box may place them otherwise).
    std::sort(captions.begin(), captions.end(),
              [&](const QString& a, const QString& b) { return shown.indexOf(a) < shown.indexOf(b); });
    QCOMPARE(captions, shown);
    // The longest line stands whole: the box is not narrower than it.
    QVERIFY2(labelWidth >= lineWidth, qPrintable(QStringLiteral("%1 < %2").arg(labelWidth).arg(lineWidth)));
}

void TestMainWindow::fileSelection()
{
    QTemporaryDir dir;
    // The file is named update_120.bin but its version comes from the 1, 2, 0 written into it.
    // lblFWNew is expected to read "Ver.1.2.0".
    const QString path = dir.filePath(QStringLiteral("update_120.bin"));
    QVERIFY(sim::writeDemoFirmware(path, 1, 2, 0));
    WizardFixture f(1033);
    f.window.show();

    // Cancelled: nothing changes, nothing is shown.
    f.nextFile.clear();
    QTest::mouseClick(f.button("cmdFWFileSel"), Qt::LeftButton);
    QVERIFY(f.messages.isEmpty());
    // "No select" is the label's text while no file has been chosen.
    QCOMPARE(f.label("lblFWNew")->text(), QStringLiteral("No select"));

    f.nextFile = path;
    QTest::mouseClick(f.button("cmdFWFileSel"), Qt::LeftButton);
    QVERIFY(f.messages.isEmpty());
    // The session keeps the full path, and the title is only the file name. Both are shown through
    // the labels.
    QCOMPARE(f.session.state().Firmware.FirmwareFilePath, path);
    QCOMPARE(f.session.state().Firmware.FirmwareFileTitle, QStringLiteral("update_120.bin"));
    QVERIFY(f.session.state().Firmware.FirmwareFileValid);
    QCOMPARE(f.label("lblFWFile")->text(), QStringLiteral("update_120.bin"));
    QCOMPARE(f.label("lblFWNew")->text(), QStringLiteral("Ver.1.2.0"));

    // A path with no file: its message, once, through the window's box.
    f.nextFile = dir.filePath(QStringLiteral("gone.bin"));
    QTest::mouseClick(f.button("cmdFWFileSel"), Qt::LeftButton);
    QCOMPARE(f.messages, QStringList{errorMessage(21, 1033)});
}

void TestMainWindow::commSettingOpensThePortDialog()
{
    WizardFixture f(1033);
    f.window.show();
    // The port dialog is modeless, so the click returns at once and the dialog is found among the
    // window's children.
    QTest::mouseClick(f.button("cmdCommSetting"), Qt::LeftButton);
    auto* dlg = f.window.findChild<PortConfDialog*>();
    QVERIFY(dlg);
    QVERIFY(dlg->isVisible());
    QVERIFY(!dlg->isModal());
    // Hidden, not deleted, so the second click can show that the same object is reused rather than
    // a second dialog created.
    dlg->hide();
    QTest::mouseClick(f.button("cmdCommSetting"), Qt::LeftButton);
    QCOMPARE(f.window.findChild<PortConfDialog*>(), dlg);  // the same dialog again
    QVERIFY(dlg->isVisible());
    dlg->hide();
}

namespace {

// The window shown and active, as keys need it.
bool activate(WizardFixture& f)
{
    // Key clicks reach a widget only through the focus of an active window. qWaitForWindowActive
    // returns false on timeout, and each caller wraps activate in QVERIFY.
    f.window.show();
    f.window.activateWindow();
    return QTest::qWaitForWindowActive(&f.window);
}

}  // namespace

void TestMainWindow::tabFollowsTheWindowFromTopToBottom()
{
    WizardFixture f(1033);
    QVERIFY(activate(f));
    f.button("cmdFWFileSel")->setFocus();
    // The list starts and ends on the file button. Seven Tabs must therefore walk all seven
    // controls and wrap back to where they began.
    const QStringList order{"cmdFWFileSel",   "txtInfo",   "txtProcess", "cmdCommSetting",
                            "cmdForceUpdate", "cmdCancel", "cmdNext",    "cmdFWFileSel"};
    // The first entry is the starting focus. The loop adds one entry for each of the seven Tabs.
    QStringList forward{QApplication::focusWidget()->objectName()};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(forward, order);
    QStringList backward{QApplication::focusWidget()->objectName()};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        // Walking backwards, each name is prepended. A correct Backtab order therefore rebuilds
        // the same list as the forward walk.
        backward.prepend(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(backward, order);
}

void TestMainWindow::returnPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    // Each row names the focused button and the key pressed. The "..." button is tried with both
    // Return and Enter.
    QTest::newRow("..., Return") << "cmdFWFileSel" << int(Qt::Key_Return);
    QTest::newRow("..., Enter") << "cmdFWFileSel" << int(Qt::Key_Enter);
    QTest::newRow("Comm settings, Return") << "cmdCommSetting" << int(Qt::Key_Return);
    QTest::newRow("Stop, Return") << "cmdCancel" << int(Qt::Key_Return);
}

void TestMainWindow::returnPressesTheFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    WizardFixture f(1033);
    QVERIFY(activate(f));
    QStringList pressed;
    // Every button records its clicks, so the test can check that exactly the focused button fired
    // and no other.
    for (const char* name : {"cmdFWFileSel", "cmdCommSetting", "cmdForceUpdate", "cmdCancel", "cmdNext"})
        QObject::connect(f.button(name), &QPushButton::clicked,
                         [&pressed, name] { pressed << QString::fromLatin1(name); });
    int fileDialogs = 0;
    // The file dialog is replaced with a counter that returns an empty path, as if cancelled, so
    // no file is chosen.
    f.window.setFileDialog([&fileDialogs] {
        ++fileDialogs;
        return QString();
    });
    QSignalSpy quit(&f.session, &UpdateSession::quitRequested);
    f.button(qPrintable(button))->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(pressed, QStringList{button});
    // What the button does is done.
    QCOMPARE(fileDialogs, button == QLatin1String("cmdFWFileSel") ? 1 : 0);
    QCOMPARE(quit.count(), button == QLatin1String("cmdCancel") ? 1 : 0);
    auto* dlg = f.window.findChild<PortConfDialog*>();
    QCOMPARE(dlg && dlg->isVisible(), button == QLatin1String("cmdCommSetting"));
    if (dlg)
        dlg->hide();
}

void TestMainWindow::accessKeys_data()
{
    QTest::addColumn<int>("language");
    // English keeps two spaces in "&Forced  update". The captions are compared exactly.
    QTest::addColumn<QStringList>("captions");  // Comm settings, Forced update, Stop, Next
    QTest::newRow("en") << 1033 << QStringList{"&Comm settings", "&Forced  update", "&Stop", "&Next ->"};
    QTest::newRow("ja") << 1041 << QStringList{"通信設定(&C)", "強制更新(&F)", "中止(&S)", "次へ ＞(&N)"};
}

void TestMainWindow::accessKeys()
{
    QFETCH(int, language);
    QFETCH(QStringList, captions);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("update_120.bin"));
    QVERIFY(sim::writeDemoFirmware(path, 1, 2, 0));
    WizardFixture f(static_cast<quint16>(language));
    QCOMPARE((QStringList{f.button("cmdCommSetting")->text(), f.button("cmdForceUpdate")->text(),
                          f.button("cmdCancel")->text(), f.button("cmdNext")->text()}),
             captions);
    QVERIFY(activate(f));

    // Alt+N on step 3 with a good file: step 4.
    f.session.selectFirmware(path, QStringLiteral("update_120.bin"));
    inside(f.session).st.StepNo = 2;
    f.session.subRunStep();
    QVERIFY(f.button("cmdNext")->isEnabled());
    // An access key presses its button as a click seen on the screen.
    QSignalSpy next(f.button("cmdNext"), &QPushButton::clicked);
    QTest::keyClick(&f.window, Qt::Key_N, Qt::AltModifier);
    QVERIFY(next.wait());
    // StepNo 3 is step 4, which is bold. Entering it must send nothing to the port.
    QCOMPARE(int(f.session.state().StepNo), 3);
    QVERIFY(f.bold(4));
    QVERIFY(f.pair.tool().written().isEmpty());

    // Alt+S: Stop.
    QSignalSpy quit(&f.session, &UpdateSession::quitRequested);
    // Alt+S is Stop. wait() fails unless the session asks to quit.
    QTest::keyClick(&f.window, Qt::Key_S, Qt::AltModifier);
    QVERIFY(quit.wait());
}

namespace {

// The step-8 screen of a completed update with a good file.
void toStep8(WizardFixture& f, const QString& firmware)
{
    // Jumps straight to the step-8 screen: the file is chosen, then StepNo is set to 7, without
    // running the steps in between.
    f.session.selectFirmware(firmware, QFileInfo(firmware).fileName());
    inside(f.session).st.StepNo = 7;
    f.session.subRunStep();
}

// The access keys of the buttons on show, in the window's tab order.
QString shownAccessKeys(WizardFixture& f)
{
    // For each visible button in the listed order, adds the upper-cased character after the first
    // '&', or '-' when there is none. For example, "&Next ->" gives N and "通信設定(&C)" gives C.
    // Hidden buttons add nothing, which is how the result reads "CFSN" before step 8 and "DUE" on
    // it.
    QString keys;
    for (const char* name :
         {"cmdCommSetting", "cmdSaveDetails", "cmdForceUpdate", "cmdCancel", "cmdUpdateAnother", "cmdNext"}) {
        QPushButton* b = f.button(name);
        if (!b->isVisible())
            continue;
        const qsizetype at = b->text().indexOf(QLatin1Char('&'));
        keys += at >= 0 ? b->text().at(at + 1).toUpper() : QLatin1Char('-');
    }
    return keys;
}

}  // namespace

void TestMainWindow::step8OffersSaveAndAnother_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("captions");  // Save details, Update another, End
    QTest::newRow("en") << 1033 << QStringList{QString::fromUtf8("Save &details\u2026"), "&Update another", "&End"};
    QTest::newRow("ja") << 1041
                        << QStringList{QString::fromUtf8("詳細を保存(&D)\u2026"), QString::fromUtf8("続けて更新(&U)"),
                                       QString::fromUtf8("終了(&E)")};
}

void TestMainWindow::step8OffersSaveAndAnother()
{
    QFETCH(int, language);
    QFETCH(QStringList, captions);
    QTemporaryDir dir;
    const QString firmware = dir.filePath(QStringLiteral("update_120.bin"));
    QVERIFY(sim::writeDemoFirmware(firmware, 1, 2, 0));
    WizardFixture f(static_cast<quint16>(language));
    QVERIFY(activate(f));
    // Before step 8 neither is there; every key of the row is its own.
    QVERIFY(!f.button("cmdSaveDetails")->isVisible());
    QVERIFY(!f.button("cmdUpdateAnother")->isVisible());
    // The four letters are all different, so no access key is shared before step 8.
    QCOMPARE(shownAccessKeys(f), QStringLiteral("CFSN"));

    toStep8(f, firmware);
    QCOMPARE((QStringList{f.button("cmdSaveDetails")->text(), f.button("cmdUpdateAnother")->text(),
                          f.button("cmdNext")->text()}),
             captions);
    // The two stand in place of the buttons step 8 keeps disabled; End
    // keeps the focus, so Return still ends the program.
    QCOMPARE(shownAccessKeys(f), QStringLiteral("DUE"));
    QVERIFY(f.button("cmdSaveDetails")->isEnabled());
    QVERIFY(f.button("cmdUpdateAnother")->isEnabled());
    // QTRY_COMPARE polls while running the event loop, because the focus may settle only after
    // queued events.
    QTRY_COMPARE(f.window.focusWidget(), static_cast<QWidget*>(f.button("cmdNext")));
    // Every button fits its caption and the window keeps its size.
    for (const char* name : {"cmdSaveDetails", "cmdUpdateAnother", "cmdNext"}) {
        QPushButton* b = f.button(name);
        // The access key marker is removed so the text measured is the text drawn. The caption
        // must be strictly narrower than the button.
        QVERIFY2(b->fontMetrics().horizontalAdvance(withoutAccessKey(b->text())) < b->width(), name);
    }

    // Alt+D opens the save dialog (cancelled here: nothing is written).
    QStringList suggested;
    // The save dialog is replaced by a recorder of the suggested name that returns an empty path,
    // as if cancelled, so nothing is written.
    f.window.setSaveDialog([&](const QString& s) {
        suggested << s;
        return QString();
    });
    QSignalSpy saveClicked(f.button("cmdSaveDetails"), &QPushButton::clicked);
    QTest::keyClick(&f.window, Qt::Key_D, Qt::AltModifier);
    QVERIFY(saveClicked.wait());
    QCOMPARE(suggested.size(), 1);
    // The suggested name must end in ".json". It is printed when this fails.
    QVERIFY2(suggested.value(0).endsWith(QLatin1String(".json")), qPrintable(suggested.value(0)));
    QVERIFY(f.messages.isEmpty());
    // The dialog closed, End has the focus again.
    QTRY_COMPARE(f.window.focusWidget(), static_cast<QWidget*>(f.button("cmdNext")));

    // Alt+U: the step-1 screen, the file kept, Next ready for it.
    QSignalSpy anotherClicked(f.button("cmdUpdateAnother"), &QPushButton::clicked);
    QTest::keyClick(&f.window, Qt::Key_U, Qt::AltModifier);
    QVERIFY(anotherClicked.wait());
    // StepNo 0 is step 1. Update another keeps the chosen file and its version but shows the
    // controller's old version as unknown again.
    QCOMPARE(int(f.session.state().StepNo), 0);
    QVERIFY(f.bold(1));
    QVERIFY(!f.bold(8));
    QCOMPARE(captionOf(f.w("txtInfo")), shown(wizardText(WizardText::InfoStep1, f.session.languageId())));
    QCOMPARE(withoutAccessKey(f.button("cmdNext")->text()), wizardText(WizardText::CmdNext, f.session.languageId()));
    QCOMPARE(f.label("lblFWFile")->text(), QStringLiteral("update_120.bin"));
    QCOMPARE(f.label("lblFWNew")->text(), QStringLiteral("Ver.1.2.0"));
    QCOMPARE(f.label("lblFWOld")->text(), wizardText(WizardText::FWOldUnknown, f.session.languageId()));
    QCOMPARE(buttonStates(f), (QList<bool>{true, true, true, true, true}));
    QCOMPARE(shownAccessKeys(f), QStringLiteral("CFSN"));
    QTRY_COMPARE(f.window.focusWidget(), static_cast<QWidget*>(f.button("cmdNext")));
}

void TestMainWindow::failedSaveTellsWhyAndLeavesNoFile_data()
{
    // Each row gives a path under the temporary folder and a piece the reason must contain. An
    // empty piece is contained in any string, so those rows only check that some reason is given.
    // "earlier" marks a file that already holds saved details.
    QTest::addColumn<QString>("place");   // under the test's folder
    QTest::addColumn<QString>("reason");  // a part of the reason told
    QTest::addColumn<bool>("earlier");    // details saved there before, which the operator chose to replace
    // notes.txt is made as an empty regular file, so this path asks for a file inside a file.
    QTest::newRow("its folder is a file") << QStringLiteral("notes.txt/details.json") << QString() << false;
    // "details" is made as an empty folder, so the save would have to replace a folder.
    QTest::newRow("a folder in its place")
        << QStringLiteral("details") << QStringLiteral("not a regular file") << false;
    // The name is allowed; the file written beside it first is not.
    QTest::newRow("no room for the file written first")
        << QString(251, QLatin1Char('d')) + QStringLiteral(".jsn") << QString() << true;
}

void TestMainWindow::failedSaveTellsWhyAndLeavesNoFile()
{
    QFETCH(QString, place);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString firmware = dir.filePath(QStringLiteral("update_120.bin"));
    QVERIFY(sim::writeDemoFirmware(firmware, 1, 2, 0));
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("details")));
    QFETCH(bool, earlier);
    const QByteArray earlierDetails("{\"earlier\": true}\n");
    // The earlier details have known contents, which must still be there after the failed save.
    if (earlier) {
        QFile old(dir.filePath(place));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(earlierDetails);
    }
    // Lists every top-level entry, hidden ones included, so that any file left behind by the
    // failed save shows up in the later comparison.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    WizardFixture f(1033);
    toStep8(f, firmware);
    const QString path = dir.filePath(place);
    // The save dialog returns the row's path as if the operator had chosen it.
    f.window.setSaveDialog([&](const QString&) { return path; });
    f.button("cmdSaveDetails")->click();

    // Told: which file, and why.
    QCOMPARE(f.messages.size(), 1);
    const QString told = f.messages.value(0);
    // Takes the message template up to its "%2" and fills "%1" with the native path. The reason
    // then starts where this prefix ends and runs to the first CRLF. For a template "A %1 B
    // %2\r\nC", told must start with "A <path> B ", and the reason is the rest of that line.
    const QString expectedStart = wizardText(WizardText::MsgDetailsNotSaved, 1033)
                                      .section(QStringLiteral("%2"), 0, 0)
                                      .arg(QDir::toNativeSeparators(path));
    QVERIFY2(told.startsWith(expectedStart), qPrintable(told));
    const QString why = told.mid(expectedStart.size()).section(QStringLiteral("\r\n"), 0, 0);
    QVERIFY2(!why.trimmed().isEmpty(), qPrintable(told));
    QVERIFY2(why.contains(reason), qPrintable(why));
    // Nothing written, nothing left half written beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QVERIFY(
        QDir(dir.filePath(QStringLiteral("details"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // notes.txt was created empty and must still be empty.
    QCOMPARE(notes.size(), 0);
    if (earlier) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), earlierDetails);
    }
    // The update stays on step 8.
    QCOMPARE(int(f.session.state().StepNo), 7);
}

namespace {

// What a screen reader is told of a control.
QString accessible(QWidget* w, QAccessible::Text what)
{
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    // A placeholder instead of an empty string, so a control with no accessible interface is named
    // in the failure output.
    return i ? i->text(what) : QStringLiteral("(no interface)");
}

}  // namespace

void TestMainWindow::screenReaderNamesAndCurrentStep_data()
{
    QTest::addColumn<int>("language");
    // Six names: five read on the first screen, then Next's name read again on step 8, when it has
    // become End.
    QTest::addColumn<QStringList>("names");    // "...", txtInfo, txtProcess, prgProcess, Next, End
    QTest::addColumn<QStringList>("current");  // the step list's description on steps 1, 3, 8
    QTest::newRow("en") << 1033
                        << QStringList{"Choose firmware file", "Instructions", "Activity", "Progress", "Next", "End"}
                        << QStringList{"Current step: 1. Start", "Current step: 3. Checking the version",
                                       "Current step: 8. Quit"};
    QTest::newRow("ja")
        << 1041 << QStringList{"ファームウェアファイルの選択", "操作説明", "処理内容", "進捗", "次へ(N)", "終了(E)"}
        << QStringList{"現在のステップ：１．開始", "現在のステップ：３．バージョン確認", "現在のステップ：８．終了"};
}

void TestMainWindow::screenReaderNamesAndCurrentStep()
{
    QFETCH(int, language);
    QFETCH(QStringList, names);
    QFETCH(QStringList, current);
    WizardFixture f(static_cast<quint16>(language));
    f.window.show();
    QStringList shownNames{
        accessible(f.button("cmdFWFileSel"), QAccessible::Name), accessible(f.w("txtInfo"), QAccessible::Name),
        accessible(f.w("txtProcess"), QAccessible::Name), accessible(f.w("prgProcess"), QAccessible::Name),
        accessible(f.button("cmdNext"), QAccessible::Name)};
    QStringList steps{accessible(f.w("fraProcess"), QAccessible::Description)};
    // The labels that are empty on the first screen have names of their
    // own, not one taken from the frame around them.
    const quint16 lang = static_cast<quint16>(language);
    const QStringList emptyNames{
        accessible(f.w("lblFWFile"), QAccessible::Name), accessible(f.w("lblController"), QAccessible::Name),
        accessible(f.w("stsAppStatusPanel2"), QAccessible::Name), accessible(f.w("lblFlashBlock"), QAccessible::Name)};
    QCOMPARE(emptyNames,
             (QStringList{wizardText(WizardText::AccNoFile, lang), wizardText(WizardText::AccNoController, lang),
                          wizardText(WizardText::AccNoStatus, lang), wizardText(WizardText::AccNoFlashBlock, lang)}));
    // The current step is the selected item of the step list.
    auto selectedSteps = [&f] {
        QList<int> out;
        for (int step = 1; step <= 8; ++step) {
            QAccessibleInterface* i = QAccessible::queryAccessibleInterface(
                f.w(qPrintable(QStringLiteral("lblProcess%1").arg(step, 2, 10, QLatin1Char('0')))));
            if (i && i->role() == QAccessible::ListItem && i->state().selected)
                out << step;
        }
        return out;
    };
    QCOMPARE(selectedSteps(), QList<int>{1});
    // ForcedUpdate is set before forcedUpdateEntry, which jumps to step 3 and leaves step 1 bold.
    inside(f.session).st.ForcedUpdate = true;
    f.session.forcedUpdateEntry();
    steps << accessible(f.w("fraProcess"), QAccessible::Description);
    // Steps 1 and 3 are both bold after the jump; only 3 is current.
    QCOMPARE(selectedSteps(), QList<int>{3});
    inside(f.session).st.StepNo = 7;
    f.session.subRunStep();
    steps << accessible(f.w("fraProcess"), QAccessible::Description);
    // Read on step 8, when Next shows the caption End.
    shownNames << accessible(f.button("cmdNext"), QAccessible::Name);
    QCOMPARE(shownNames, names);
    QCOMPARE(steps, current);
}

void TestMainWindow::forceUpdateJumpsToStep3()
{
    WizardFixture f(1033);
    f.window.show();

    // Cancelled: the wizard stays on step 1.
    onModal([](QWidget* w) {
        auto* dlg = qobject_cast<ForceUpdateDialog*>(w);
        QVERIFY(dlg);
        dlg->cmdCancelClick();
    });
    QTest::mouseClick(f.button("cmdForceUpdate"), Qt::LeftButton);
    QCOMPARE(f.session.state().StepNo, quint8(0));
    QCOMPARE(captionOf(f.w("txtInfo")), shown(wizardText(WizardText::InfoStep1, 1033)));

    // Confirmed: step 3, step 2 skipped.
    onModal([](QWidget* w) {
        auto* dlg = qobject_cast<ForceUpdateDialog*>(w);
        QVERIFY(dlg);
        // A serial number is typed into the dialog's txtSerial field before it is confirmed.
        dlg->findChild<QLineEdit*>(QStringLiteral("txtSerial"))->setText(QStringLiteral("12345"));
        dlg->cmdSetClick();
    });
    QTest::mouseClick(f.button("cmdForceUpdate"), Qt::LeftButton);
    QVERIFY(f.session.state().ForcedUpdate);
    // StepNo 2 is step 3: the confirmed dialog skips step 2. Steps 1 and 3 end up bold, and
    // nothing is sent to the port.
    QCOMPARE(f.session.state().StepNo, quint8(2));
    QCOMPARE(captionOf(f.w("txtInfo")), shown(wizardText(WizardText::InfoStep3, 1033)));
    QVERIFY(f.bold(1));
    QVERIFY(f.bold(3));
    QVERIFY(f.pair.tool().written().isEmpty());
}

void TestMainWindow::closeBoxDuringARunEndsTheRunFirst_data()
{
    // fromStep is the number of the step whose screen is shown first. Next then runs the following
    // step, as each row's name says. For example, 4 sets StepNo 3, which shows step 4, so Next
    // runs step 5.
    QTest::addColumn<int>("fromStep");
    QTest::newRow("step 2") << 1;
    QTest::newRow("step 5") << 4;
    QTest::newRow("step 7") << 6;
}

void TestMainWindow::closeBoxDuringARunEndsTheRunFirst()
{
    QFETCH(int, fromStep);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qz.bin"));
    QVERIFY(sim::writeDemoFirmware(path));
    WizardFixture f(1033);
    f.session.selectFirmware(path, QStringLiteral("qz.bin"));
    inside(f.session).st.StepNo = static_cast<quint8>(fromStep - 1);
    f.session.subRunStep();
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    // A controller end that is there but never answers: the step keeps
    // sending until the close box is used, at its first bytes.
    VirtualPort& device = f.pair.device();
    // With a threshold of 1, the device end signals a receive as soon as the first byte arrives.
    // The close box is therefore tried at the run's first bytes.
    device.setReceiveThreshold(1);
    QCOMPARE(device.openPort(), OpenFailure::None);
    device.setRts(true);
    bool runningAtClose = false;
    bool closeRefused = false;
    // Tries the close box on the first receive event seen during a run. After that, runningAtClose
    // being true makes later events return early. close() returns false when the window refuses to
    // close.
    connect(&device, &SerialPort::serialEvent, &f.window, [&](int kind) {
        if (kind != EvReceive || runningAtClose)
            return;
        runningAtClose = f.session.runInProgress();
        closeRefused = !f.window.close();
    });
    QSignalSpy quit(&f.session, &UpdateSession::quitRequested);
    // Once the flash has begun the operator is asked first: Yes, stop; then
    // Later to the restore offered.
    const QString question = wizardText(WizardText::MsgStopDuringUpdate, 1033);
    // Answers the stop question with button 0 (Yes, stop) and every other box with button 1
    // (Later).
    f.window.setMessageBoxFunction([&](const QString& text, const QStringList&) {
        f.messages << text;
        return text == question ? 0 : 1;
    });

    // The checks that follow expect the run, the refused close, the run's end and the quit all to
    // have happened by the time this click returns.
    QTest::mouseClick(f.button("cmdNext"), Qt::LeftButton);

    if (fromStep != 1) {
        QCOMPARE(f.messages.size(), 2);
        QCOMPARE(f.messages.at(0), question);
        // For the run that went from step 4 into step 5, the second message must report incomplete
        // firmware. For the run into step 7, it must report values not written.
        QVERIFY(f.messages.at(1).startsWith(
            wizardText(fromStep == 4 ? WizardText::TxtFirmwareIncomplete : WizardText::TxtValuesNotWritten, 1033)));
    } else {
        QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.value(0)));
    }
    QVERIFY(runningAtClose);
    QVERIFY(closeRefused);      // the run ended first ...
    QCOMPARE(quit.count(), 1);  // ... and then the program
    QVERIFY(!f.window.isVisible());
    QVERIFY(!f.session.runInProgress());
    // Besides the port, the communication timer, the flash timer and the link must all be idle
    // after the run ends.
    QVERIFY(!f.pair.tool().isOpen());
    QVERIFY(!inside(f.session).tmrComm.isEnabled());
    QVERIFY(!inside(f.session).flash.timer().isEnabled());
    QVERIFY(!inside(f.session).link.busy());
    QCOMPARE(f.messages.size(), fromStep == 1 ? 0 : 2);  // no failure to report
    QVERIFY(!QApplication::overrideCursor());
    // Nothing more goes out once the window is gone.
    const QByteArray sent = f.pair.tool().written();
    QTest::qWait(100);
    QCOMPARE(f.pair.tool().written(), sent);
}

void TestMainWindow::closeBoxWhenIdleReleasesThePort()
{
    WizardFixture f(1033);
    f.window.show();
    // The port is opened directly, without a run. The close box must then release it and report
    // success.
    QCOMPARE(f.pair.tool().openPort(), OpenFailure::None);  // e.g. left open by a failed run
    QVERIFY(f.window.close());
    QVERIFY(!f.window.isVisible());
    QVERIFY(!f.pair.tool().isOpen());
    QVERIFY(f.pair.tool().written().isEmpty());
}

// While step 5 runs, the process box, the progress bar and the status
// panels follow its frames once per display frame: a burst of changes within
// one pass of the event loop paints none of them at once. When the step
// ends, and when its message comes, they show exactly what the session last
// gave them.
void TestMainWindow::frameFieldsShownOncePerDisplayFrame_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("step 5 completes") << false;
    QTest::newRow("a programming frame refused") << true;
}

void TestMainWindow::frameFieldsShownOncePerDisplayFrame()
{
    QFETCH(bool, refused);
    WizardFixture f(1033);
    // A simulated boot controller answers on the device end. In the "refused" row it answers the
    // programming of block 300 with a NAK.
    sim::BootController controller(f.pair.device());
    if (refused) {
        sim::BootController::Fault fault;
        fault.stage = sim::BootController::Stage::ProgramData;
        fault.kind = sim::BootController::FaultKind::Nak;
        fault.block = 300;
        controller.addFault(fault);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.bin"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 131072 bytes of firmware, enough for the flash to reach both block 200 and block 300.
        file.write(firmwareBytes(131072));
    }
    // Backups go into the temporary folder.
    f.session.setBackupFolder(dir.filePath(QStringLiteral("backups")));
    f.session.selectFirmware(path, QStringLiteral("fw.bin"));
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));

    PaintCounter counter;
    counter.watch(f.w<QProgressBar>("prgProcess"));
    counter.watch(f.label("stsAppStatusPanel1"));
    counter.watch(f.label("stsAppStatusPanel2"));
    // A QPlainTextEdit draws its text on its viewport, so the viewport is the widget watched.
    counter.watch(f.w<QPlainTextEdit>("txtProcess")->viewport());
    // Stays -1 if block 200 is never written, which makes the check for zero paints fail.
    int burstPaints = -1;
    QObject::connect(&f.session, &UpdateSession::flashBlock, &f.window, [&](int block, FlashBlockWork work) {
        // Only the write of block 200 starts the burst, so the burst happens once.
        if (work != FlashBlockWork::Write || block != 200)
            return;
        Screen& screen = inside(f.session).screen;
        const int before = counter.paints;
        // 300 changes to each of three fields, made without returning to the event loop. Every
        // paint counted in between would be a paint made during the burst.
        for (int i = 0; i < 300; ++i) {
            screen.setProgressValue(i);
            screen.setStatus(2, QStringLiteral("burst %1").arg(i));
            screen.setProcess(inside(f.session).flashScreen.processText() + QStringLiteral("\r\nburst line %1").arg(i));
        }
        burstPaints = counter.paints - before;
    });
    QStringList shownAtMessage, heldAtMessage;
    // Only the first message takes a snapshot. At that moment what the window shows must equal
    // what the session holds.
    f.window.setMessageBoxHandler([&](const QString& text) {
        f.messages << text;
        if (shownAtMessage.isEmpty()) {
            shownAtMessage = frameFieldsShown(f);
            heldAtMessage = frameFieldsHeld(f.session);
        }
    });

    // StepNo 3 is step 4, so cmdNext runs step 5, the flash step, which the checks below expect to
    // finish or fail before returning.
    inside(f.session).st.StepNo = 3;
    f.session.cmdNext();

    QCOMPARE(burstPaints, 0);
    if (refused) {
        // The message of the error, then the state of the controller.
        QCOMPARE(f.messages.size(), 2);
        // In the refused row, the first message is the error and the second is the controller's
        // state.
        QCOMPARE(f.messages.first(), errorMessage(36, 1033));
        QVERIFY(f.messages.last().startsWith(wizardText(WizardText::TxtFirmwareIncomplete, 1033)));
        QCOMPARE(shownAtMessage, heldAtMessage);
        QVERIFY(heldAtMessage.first().endsWith(QLatin1String("Now writing new firmware 300 Block")));
    } else {
        QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.value(0)));
        // After a completed step 5, the window must show exactly the session's last values.
        QCOMPARE(frameFieldsShown(f), frameFieldsHeld(f.session));
        QVERIFY(frameFieldsShown(f).first().endsWith(QLatin1String("\nVerifying completed")));
        QCOMPARE(frameFieldsShown(f).last(), QStringLiteral("VERIFY DATA RECV"));
    }
}

void TestMainWindow::boxValuesStandInATable_data()
{
    // The offer of an unfinished update's backup: its values as rows of a
    // table, not aligned with blanks (which a proportional font does not
    // keep). A single "label : value" line stays a line.
    QTest::addColumn<int>("lang");
    // Each expected row is a label and its value separated by '|'. The leading blank of " 27182"
    // must reach the table as "&nbsp;".
    QTest::addColumn<QStringList>("rows");  // label|value
    QTest::newRow("English") << 1033
                             << QStringList{"Model name|QZA-4411", "Serial number|&nbsp;27182", "Item 4|100",
                                            "State|flashing", "File|/b/x.json"};
    QTest::newRow("Japanese") << 1041
                              << QStringList{"製品型番|QZA-4411", "シリアルナンバー|&nbsp;27182", "項目4|100",
                                             "状態|flashing", "ファイル|/b/x.json"};
}

void TestMainWindow::boxValuesStandInATable()
{
    QFETCH(int, lang);
    QFETCH(QStringList, rows);
    // The unfinished-backup template is filled with the path, model, a number, the state and a
    // serial number with a leading blank.
    const QString text = wizardText(WizardText::MsgUnfinishedBackup, quint16(lang))
                             .arg(QStringLiteral("/b/x.json"), QStringLiteral("QZA-4411"))
                             .arg(100)
                             .arg(QStringLiteral("flashing"), QStringLiteral(" 27182"));
    const QString html = boxFormText(text);
    QString expected = QStringLiteral("<table");
    // Keeps the text between the first "<table" and "</table>". Splitting on "<tr>" and dropping
    // the first part removes what remains of the opening tag. In each row, cells 1 and 3 after
    // splitting on "<td>" are the label and the value.
    QString table = html.section(QStringLiteral("<table"), 1).section(QStringLiteral("</table>"), 0, 0);
    QStringList seen;
    for (const QString& tr : table.split(QStringLiteral("<tr>"), Qt::SkipEmptyParts).mid(1)) {
        const QStringList cells = tr.split(QStringLiteral("<td>"));
        seen << cells.value(1).section(QStringLiteral("</td>"), 0, 0) + QLatin1Char('|') +
                    cells.value(3).section(QStringLiteral("</td>"), 0, 0);
    }
    QCOMPARE(seen, rows);
    // Exactly one table: the values form one table and are not split across several.
    QCOMPARE(html.count(QStringLiteral("<table")), 1);
    // The sentences around it, escaped.
    QVERIFY(html.startsWith(
        wizardText(WizardText::MsgUnfinishedBackup, quint16(lang)).section(QStringLiteral("\r\n"), 0, 0)));
    // A single "label : value" line must not become a table row. Its markup is escaped, and CRLF
    // becomes "<br>".
    QVERIFY(boxFormText(QStringLiteral("CAUTION! : <b>x</b>\r\nnext")) ==
            QStringLiteral("CAUTION! : &lt;b&gt;x&lt;/b&gt;<br>next"));
}

// QTEST_MAIN creates the application object and runs every private slot, using each _data slot for
// its rows. The moc include is needed because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
