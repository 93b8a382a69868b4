// The whole update through the main window, clicking its real buttons,
// against the virtual controller that follows the wizard's instructions on
// its own: all eight steps in both languages, and a flash that goes silent
// in the middle followed by Next from the step-4 screen.

#include "common/test_profiles.h"
#include "tst_window_walk_fixture.h"

#include "app/cli_update.h"
#include "gui/access_keys.h"
#include "link/virtual_port.h"
#include "sim/demo_firmware.h"
#include "sim/virtual_controller.h"
#include "core/error_messages.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QJsonDocument>
#include <QJsonArray>
#include <QProgressBar>
#include <QDir>
#include <QImage>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace qz;
using namespace qz::sim;
using namespace qz::test;

namespace {

QByteArray twoBytes(quint8 a, quint8 b)
{
    QByteArray out(2, '\0');
    out[0] = static_cast<char>(a);
    out[1] = static_cast<char>(b);
    return out;
}

// A controller that is not the demo's: another model, a serial number with
// a leading zero, Ver.1.0.5.
NormalController::Store storeBefore()
{
    NormalController::Store s;
    s.modelName = QByteArrayLiteral("QZA-4410");
    s.serialNumber = QByteArrayLiteral(" 04213");
    s.item04 = twoBytes(0x37, 0);
    s.firmwareVersion = twoBytes(10, 5);
    s.item06 = twoBytes(3, 0);
    return s;
}

// The controller updated after the first: another model name, serial
// number and setting.
NormalController::Store secondStore()
{
    NormalController::Store s = storeBefore();
    s.modelName = QByteArrayLiteral("QZB-2000");
    s.serialNumber = QByteArrayLiteral(" 77310");
    s.item04 = twoBytes(0x12, 0);
    return s;
}

// The lines of the history, as JSON objects.
QList<QJsonObject> historyLines(const QString& path)
{
    QList<QJsonObject> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

// A report without what depends on when and where it was made: the times,
// the origin ("window" or "command line") and the backup file's path (each
// run has its own folder); the backup's state stays.
QJsonObject timelessReport(QJsonObject r)
{
    for (const char* key : {"started", "ended", "seconds", "origin", "backup"})
        r.remove(QLatin1String(key));
    QJsonArray steps;
    for (const QJsonValue& v : r.value(QStringLiteral("steps")).toArray()) {
        QJsonObject o = v.toObject();
        o.remove(QStringLiteral("started"));
        o.remove(QStringLiteral("seconds"));
        steps.append(o);
    }
    r.insert(QStringLiteral("steps"), steps);
    return r;
}

// The tool end of an unpaced cable, the controller on the other end.
struct Bench {
    Bench()
    {
        controller.setAutoSwitch(true);
        controller.setStore(storeBefore());
        controller.setNewFirmwareVersion(13, 0);
        if (dir.isValid() && writeDemoFirmware(dir.filePath(QStringLiteral("update.bin")), 1, 3, 0, 100000))
            firmwarePath = dir.filePath(QStringLiteral("update.bin"));
    }
    VirtualPortPair pair;
    VirtualController controller{pair.device()};
    QTemporaryDir dir;
    QString firmwarePath;
};

}  // namespace

class TstWindowWalk : public QObject {
    Q_OBJECT
private slots:
    void allEightSteps_data();
    void allEightSteps();
    void silenceMidFlashThenNextCompletes_data();
    void silenceMidFlashThenNextCompletes();
    void whatTheWindowKnows_data();
    void whatTheWindowKnows();
    void versionQuestionDefaultsToNo_data();
    void versionQuestionDefaultsToNo();
    void returnAloneWalksThrough_data();
    void returnAloneWalksThrough();
    void updateAnotherCompletesASecondUpdate_data();
    void updateAnotherCompletesASecondUpdate();
    void updateAnotherFollowsTheNextControllersProfile();
    void saveDetailsWritesTheCommandLinesReport();
};

void TstWindowWalk::allEightSteps_data()
{
    QTest::addColumn<int>("lang");
    QTest::newRow("English") << 1033;
    QTest::newRow("Japanese") << 1041;
}

void TstWindowWalk::allEightSteps()
{
    QFETCH(int, lang);
    Bench b;
    QVERIFY(!b.firmwarePath.isEmpty());
    QTemporaryDir historyDir;
    const QString history = historyDir.filePath(QStringLiteral("updates.log"));
    {
        WindowWalk f(b.pair.tool(), nullptr, static_cast<quint16>(lang));
        QSignalSpy quit(&f.session, &UpdateSession::quitRequested);

        f.nextFile = b.firmwarePath;
        f.click("cmdFWFileSel");
        QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.value(0)));
        QCOMPARE(f.labelText("lblFWFile"), QStringLiteral("update.bin"));
        QCOMPARE(f.labelText("lblFWNew"), QStringLiteral("Ver.1.3.0"));

        walkTo(f, 3);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f.labelText("lblFWOld"), QStringLiteral("Ver.1.0.5"));
        QCOMPARE(f.labelText("lblFWNew"), QStringLiteral("Ver.1.3.0"));

        walkTo(f, 8);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(withoutAccessKey(f.button("cmdNext")->text()), wizardText(WizardText::CmdNextEnd, f.lang));

        // Flashed with the file, back in normal mode, its values kept.
        QCOMPARE(b.controller.mode(), VirtualController::Mode::Normal);
        QCOMPARE(b.controller.completedUpdates(), 1);
        QCOMPARE(b.controller.flash(), flashOf(b.firmwarePath));
        const NormalController::Store after = b.controller.store();
        QCOMPARE(keptValues(after), keptValues(storeBefore()));
        QCOMPARE(after.firmwareVersion, twoBytes(13, 0));
        // The restarted controller's version is read and told in the window;
        // the read lets the port go.
        const QString told =
            f.lang == 1041
                ? QString::fromUtf8("QZシステムのファームウェアバージョンは Ver.1.3.0 です：ファイルと一致しています")
                : QStringLiteral("Controller now reports Ver.1.3.0: matches the file");
        QTRY_COMPARE_WITH_TIMEOUT(f.window.findChild<QPlainTextEdit*>(QStringLiteral("txtProcess"))->toPlainText(),
                                  told, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!b.pair.tool().isOpen(), 5000);

        // "End" ends the program.
        f.click("cmdNext");
        QCOMPARE(quit.count(), 1);
        QVERIFY(!f.window.isVisible());
        QVERIFY(f.messages.isEmpty());

        f.window.setHistoryPath(history);
    }
    // The window gone, the update has its line in the history.
    QFile hf(history);
    QVERIFY(hf.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = hf.readAll().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject h = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(h.value(QStringLiteral("origin")).toString(), QStringLiteral("window"));
    QCOMPARE(h.value(QStringLiteral("outcome")).toObject().value(QStringLiteral("result")).toString(),
             QStringLiteral("completed"));
    QList<int> steps;
    for (const QJsonValue& v : h.value(QStringLiteral("steps")).toArray())
        steps << v.toObject().value(QStringLiteral("step")).toInt();
    QCOMPARE(steps, (QList<int>{2, 5, 7}));
}

void TstWindowWalk::silenceMidFlashThenNextCompletes_data()
{
    allEightSteps_data();
}

void TstWindowWalk::silenceMidFlashThenNextCompletes()
{
    QFETCH(int, lang);
    Bench b;
    QVERIFY(!b.firmwarePath.isEmpty());
    // The first time the controller starts in boot mode it goes quiet after
    // the 100th programming frame.
    bool armed = true;
    connect(&b.controller, &VirtualController::modeChanged, this, [&](VirtualController::Mode m) {
        if (m != VirtualController::Mode::Boot || !armed)
            return;
        BootController::Fault fault;
        fault.stage = BootController::Stage::ProgramData;
        fault.kind = BootController::FaultKind::Silence;
        fault.block = 100;
        b.controller.boot()->addFault(fault);
        armed = false;
    });

    WindowWalk f(b.pair.tool(), nullptr, static_cast<quint16>(lang));
    f.nextFile = b.firmwarePath;
    f.click("cmdFWFileSel");
    walkTo(f, 4);
    if (QTest::currentTestFailed())
        return;

    f.click("cmdNext");
    // The message of the error, then the state the controller is left in
    // (the restore it offers is put off: the box gives no choice here).
    QCOMPARE(f.messages.size(), 2);
    QCOMPARE(f.messages.first(), errorMessage(33, f.lang));
    QVERIFY(f.messages.last().startsWith(wizardText(WizardText::TxtFirmwareIncomplete, f.lang)));
    QCOMPARE(int(f.session.state().StepNo), 3);
    QVERIFY(f.bold(4));
    QVERIFY(!f.bold(5));
    QCOMPARE(f.info(), shownText(infoAfterStep(4, f.lang, f.session.state().Firmware.FirmwareFileLength)));
    QVERIFY(!b.pair.tool().isOpen());
    QCOMPARE(b.controller.completedUpdates(), 0);
    // Programmed as far as the silence, not beyond.
    const QByteArray image = flashOf(b.firmwarePath);
    QCOMPARE(b.controller.flash().left(100 * FW_BLOCK_SIZE), image.left(100 * FW_BLOCK_SIZE));
    QVERIFY(b.controller.flash().mid(101 * FW_BLOCK_SIZE) != image.mid(101 * FW_BLOCK_SIZE));

    // Next from the step-4 screen repeats step 5, and the rest follows.
    f.messages.clear();
    walkTo(f, 8);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(b.controller.completedUpdates(), 1);
    QCOMPARE(b.controller.flash(), image);
    const NormalController::Store after = b.controller.store();
    QCOMPARE(keptValues(after), keptValues(storeBefore()));
    QCOMPARE(after.firmwareVersion, twoBytes(13, 0));
}

void TstWindowWalk::whatTheWindowKnows_data()
{
    QTest::addColumn<int>("lang");
    QTest::newRow("English") << 1033;
    QTest::newRow("Japanese") << 1041;
}

void TstWindowWalk::whatTheWindowKnows()
{
    QFETCH(int, lang);
    const quint16 l = static_cast<quint16>(lang);
    Bench b;
    QVERIFY(!b.firmwarePath.isEmpty());
    QTemporaryDir backups;
    WindowWalk f(b.pair.tool(), nullptr, l);
    f.session.setBackupFolder(backups.path());
    f.window.setHistoryPath(backups.filePath(QStringLiteral("updates.log")));
    // With QZ_SCREENSHOT_DIR set, the window as it is seen, as PNG files.
    const QString shots = qEnvironmentVariable("QZ_SCREENSHOT_DIR");
    auto shot = [&](const char* name) {
        if (!shots.isEmpty())
            f.window.grab().save(QDir(shots).filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(name)).arg(lang)));
    };

    // The file's full path and its SHA-256 are the file label's tool tip.
    f.nextFile = b.firmwarePath;
    f.click("cmdFWFileSel");
    QFile chosen(b.firmwarePath);
    QVERIFY(chosen.open(QIODevice::ReadOnly));
    QCOMPARE(f.w<QLabel>("lblFWFile")->toolTip(),
             QDir::toNativeSeparators(QFileInfo(b.firmwarePath).absoluteFilePath()) + QStringLiteral("\nSHA-256: ") +
                 QString::fromLatin1(QCryptographicHash::hash(chosen.readAll(), QCryptographicHash::Sha256).toHex()));
    // Nothing is known of the controller before step 2.
    QVERIFY(f.w<QLabel>("lblController")->toolTip().isEmpty());

    walkTo(f, 2);
    if (QTest::currentTestFailed())
        return;
    // The values read and the backup file written, on the line below the
    // versions (cut in the middle where it is too long; whole as its tool tip).
    const QString backup = f.session.state().Backup.Path;
    QVERIFY(QFileInfo::exists(backup));
    QCOMPARE(f.w<QLabel>("lblController")->toolTip(),
             wizardText(WizardText::LblController, l).arg(QStringLiteral("\"QZA-4410\"")).arg(0x37) +
                 wizardText(WizardText::LblControllerBackup, l).arg(QDir::toNativeSeparators(backup)));
    QVERIFY(!f.labelText("lblController").isEmpty());
    shot("step2-done");

    walkTo(f, 4);
    if (QTest::currentTestFailed())
        return;
    // During step 5 the block and the time left are beside the bar, shown
    // with the next display frame; a change of the buttons shows at once
    // what waits for it.
    QStringList seen;
    QObject::connect(&f.session, &UpdateSession::flashBlock, &f.window, [&](int block, FlashBlockWork work) {
        if (block != 300 || work != FlashBlockWork::Write)
            return;
        emit f.session.screenChanged(ScreenField::Buttons);
        seen << f.labelText("lblFlashBlock");
        shot("step5");
    });
    walkTo(f, 5);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(seen.size(), 1);
    QString pattern = QRegularExpression::escape(
        wizardText(WizardText::LblFlashWriting, l).arg(300).arg(512).arg(QStringLiteral("TIMELEFT")));
    pattern.replace(QStringLiteral("TIMELEFT"), QStringLiteral("\\d+:\\d\\d"));
    QVERIFY2(QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')).match(seen.value(0)).hasMatch(),
             qPrintable(seen.value(0)));
    // Once step 5 has ended there is no block to tell.
    QVERIFY(f.labelText("lblFlashBlock").isEmpty());
    QCOMPARE(f.session.state().Backup.Path, backup);
}

void TstWindowWalk::versionQuestionDefaultsToNo_data()
{
    // The controller runs Ver.1.0.5.
    QTest::addColumn<int>("lang");
    QTest::addColumn<int>("fileRevision");  // of the file's Ver.1.0.x
    QTest::newRow("downgrade, English") << 1033 << 4;
    QTest::newRow("downgrade, Japanese") << 1041 << 4;
    QTest::newRow("same version, English") << 1033 << 5;
}

void TstWindowWalk::versionQuestionDefaultsToNo()
{
    QFETCH(int, lang);
    QFETCH(int, fileRevision);
    const quint16 l = static_cast<quint16>(lang);
    Bench b;
    const QString firmware = b.dir.filePath(QStringLiteral("older-or-same.bin"));
    QVERIFY(writeDemoFirmware(firmware, 1, 0, quint8(fileRevision), 100000));
    WindowWalk f(b.pair.tool(), nullptr, l);
    f.nextFile = firmware;
    f.click("cmdFWFileSel");
    walkTo(f, 3);
    if (QTest::currentTestFailed())
        return;

    // The window's own box, as the operator sees it; Enter takes its default.
    QStringList asked, defaults;
    {
        EnterOnEveryBox enter(f);
        f.click("cmdNext");
        asked = enter.texts;
        defaults = enter.defaults;
    }
    QCOMPARE(asked, QStringList{f.session.versionNotice() + wizardText(WizardText::MsgVersionGoOn, l)});
    QVERIFY2(asked.value(0).contains(fileRevision == 4 ? QStringLiteral("Ver.1.0.4") : QStringLiteral("Ver.1.0.5")),
             qPrintable(asked.value(0)));
    QCOMPARE(withoutAccessKey(defaults.value(0)), wizardText(WizardText::CmdNo, l));
    // No: the wizard stays on the step-3 screen, nothing is flashed.
    QCOMPARE(int(f.session.state().StepNo), 2);
    QVERIFY(f.bold(3));
    QCOMPARE(b.controller.starts(VirtualController::Mode::Boot), 0);
    QCOMPARE(b.controller.completedUpdates(), 0);
    QCOMPARE(b.controller.store().firmwareVersion, twoBytes(10, 5));
}

void TstWindowWalk::returnAloneWalksThrough_data()
{
    QTest::addColumn<int>("lang");
    QTest::addColumn<int>("fileRevision");  // of the file's Ver.1.x.y; the controller runs Ver.1.0.5
    QTest::newRow("English") << 1033 << 30;
    QTest::newRow("Japanese") << 1041 << 30;
    // The version question is answered Yes: Tab to it, then Return.
    QTest::newRow("same version, Japanese") << 1041 << 5;
}

void TstWindowWalk::returnAloneWalksThrough()
{
    QFETCH(int, lang);
    QFETCH(int, fileRevision);
    const quint16 l = static_cast<quint16>(lang);
    Bench b;
    const QString firmware = b.dir.filePath(QStringLiteral("keys.bin"));
    QVERIFY(writeDemoFirmware(firmware, 1, quint8(fileRevision / 10), quint8(fileRevision % 10), 100000));
    QTemporaryDir backups;
    WindowWalk f(b.pair.tool(), nullptr, l);
    f.session.setBackupFolder(backups.path());
    f.window.setHistoryPath(backups.filePath(QStringLiteral("updates.log")));
    f.nextFile = firmware;
    QSignalSpy quit(&f.session, &UpdateSession::quitRequested);
    const QString shots = qEnvironmentVariable("QZ_SCREENSHOT_DIR");
    auto shot = [&](const QString& name) {
        if (!shots.isEmpty() && fileRevision != 5)
            f.window.grab().save(QDir(shots).filePath(QStringLiteral("keys-%1-%2.png").arg(name).arg(lang)));
    };

    // The window starts with the focus on "...": no file is chosen yet.
    f.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QTRY_COMPARE(f.window.focusWidget(), static_cast<QWidget*>(f.button("cmdFWFileSel")));
    // The focus is seen in a text box too: its frame changes. Tab there and
    // back.
    auto* info = f.w<QPlainTextEdit>("txtInfo");
    const QImage unfocused = info->grab().toImage();
    QTest::keyClick(f.window.focusWidget(), Qt::Key_Tab);
    QCOMPARE(f.window.focusWidget(), static_cast<QWidget*>(info));
    QVERIFY(info->grab().toImage() != unfocused);
    QTest::keyClick(info, Qt::Key_Tab, Qt::ShiftModifier);

    // Half way through writing and through verifying: what the bar says.
    QStringList halfWay;
    QObject::connect(&f.session, &UpdateSession::flashBlock, &f.window, [&](int block, FlashBlockWork work) {
        if (block != 256 || work == FlashBlockWork::ReadFile)
            return;
        emit f.session.screenChanged(ScreenField::Buttons);  // shows what waits for the display frame
        halfWay << f.labelText("lblFlashBlock");
        shot(work == FlashBlockWork::Write ? QStringLiteral("step5-writing") : QStringLiteral("step5-verifying"));
    });

    // Whatever has the focus takes Return; a question's box is answered as
    // the operator would: Return on Yes (No is the default), a message's
    // box closed with Return.
    auto pressReturn = [&](const char* expected) {
        QTRY_COMPARE(f.window.focusWidget(), static_cast<QWidget*>(f.button(expected)));
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            QWidget* target = box;
            for (QAbstractButton* b : box->buttons())
                if (withoutAccessKey(b->text()) == wizardText(WizardText::CmdYes, l))
                    target = b;
            QTest::keyClick(target, Qt::Key_Return);
        });
        f.window.setMessageBoxFunction(f.window.standardMessageBox());
        answer.start();
        QTest::keyClick(f.window.focusWidget(), Qt::Key_Return);
    };

    // Step 1 without a file: "..." first, then Next.
    pressReturn("cmdFWFileSel");
    QCOMPARE(f.labelText("lblFWFile"), QStringLiteral("keys.bin"));
    for (int step = 2; step <= 8; ++step) {
        pressReturn("cmdNext");
        QCOMPARE(int(f.session.state().StepNo), step - 1);
        QCOMPARE(qz::code(f.session.state().ErrorCode), quint8(0));
        QVERIFY(f.bold(step));
        // As the operator sees it once the screen is up: Next has the focus.
        QTRY_COMPARE(f.window.focusWidget(), static_cast<QWidget*>(f.button("cmdNext")));
        if (step == 2 || step == 5 || step == 8)
            shot(QStringLiteral("step%1").arg(step));
    }
    QCOMPARE(b.controller.completedUpdates(), 1);
    QCOMPARE(b.controller.flash(), flashOf(firmware));
    QCOMPARE(keptValues(b.controller.store()), keptValues(storeBefore()));
    QRegularExpression half(QStringLiteral("^%1$").arg(
        QRegularExpression::escape(
            wizardText(WizardText::LblFlashWriting, l).arg(256).arg(512).arg(QStringLiteral("T")))
            .replace(QStringLiteral("T"), QStringLiteral("\\d+:\\d\\d"))));
    QCOMPARE(halfWay.size(), 2);
    QVERIFY2(half.match(halfWay.value(0)).hasMatch(), qPrintable(halfWay.value(0)));
    half.setPattern(QStringLiteral("^%1$").arg(
        QRegularExpression::escape(
            wizardText(WizardText::LblFlashVerifying, l).arg(256).arg(512).arg(QStringLiteral("T")))
            .replace(QStringLiteral("T"), QStringLiteral("\\d+:\\d\\d"))));
    QVERIFY2(half.match(halfWay.value(1)).hasMatch(), qPrintable(halfWay.value(1)));

    // "End" has the focus and ends the program.
    pressReturn("cmdNext");
    QCOMPARE(quit.count(), 1);
}

void TstWindowWalk::updateAnotherCompletesASecondUpdate_data()
{
    allEightSteps_data();
}

void TstWindowWalk::updateAnotherCompletesASecondUpdate()
{
    QFETCH(int, lang);
    Bench b;
    QVERIFY(!b.firmwarePath.isEmpty());
    QTemporaryDir backups;
    const QString history = backups.filePath(QStringLiteral("updates.log"));
    {
        WindowWalk f(b.pair.tool(), nullptr, static_cast<quint16>(lang));
        f.session.setBackupFolder(backups.path());
        f.window.setHistoryPath(history);
        // Settings of the operator's own, kept for the next controller.
        CommSettings comm = f.session.commSettings();
        comm.UpdateBaudIndex = 2;
        f.session.setCommSettings(comm);
        f.nextFile = b.firmwarePath;
        f.click("cmdFWFileSel");
        walkTo(f, 8);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(b.controller.completedUpdates(), 1);
        const QString firstBackup = f.session.state().Backup.Path;
        QVERIFY(QFileInfo::exists(firstBackup));

        // The next controller on the same cable.
        b.controller.setStore(secondStore());
        QVERIFY(f.button("cmdUpdateAnother")->isVisible());
        f.click("cmdUpdateAnother");
        QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.value(0)));
        // Step 1 with the port settings and the file; nothing of the first
        // controller: its values, its backup, its version.
        const SessionState& st = f.session.state();
        QCOMPARE(int(st.StepNo), 0);
        QVERIFY(f.bold(1));
        QVERIFY(!f.bold(8));
        QCOMPARE(f.info(), shownText(wizardText(WizardText::InfoStep1, f.lang)));
        QCOMPARE(withoutAccessKey(f.button("cmdNext")->text()), wizardText(WizardText::CmdNext, f.lang));
        QVERIFY(!f.button("cmdUpdateAnother")->isVisible());
        QCOMPARE(st.Comm.normalModeSettingsText(), comm.normalModeSettingsText());
        QCOMPARE(int(st.Comm.UpdateBaudIndex), 2);
        QCOMPARE(int(st.Comm.PortNumber), int(comm.PortNumber));
        QCOMPARE(f.labelText("lblFWFile"), QStringLiteral("update.bin"));
        QCOMPARE(f.labelText("lblFWNew"), QStringLiteral("Ver.1.3.0"));
        QCOMPARE(f.labelText("lblFWOld"), wizardText(WizardText::FWOldUnknown, f.lang));
        QVERIFY(f.w<QLabel>("lblController")->toolTip().isEmpty());
        QVERIFY(st.Firmware.FirmwareFileValid);
        QVERIFY(st.Backup.Path.isEmpty());
        QVERIFY(!st.ForcedUpdate);
        QVERIFY(st.Params.ModelName.isEmpty());
        QVERIFY(st.Params.SerialNumber.isEmpty());
        QCOMPARE(int(st.Params.Item04Value), 0);
        QVERIFY(!f.session.hasRunSteps());
        // The first update has its line in the history already.
        QCOMPARE(historyLines(history).size(), 1);

        // The second update runs through as the first did, with the second
        // controller's own values.
        walkTo(f, 8);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(b.controller.completedUpdates(), 2);
        QCOMPARE(b.controller.flash(), flashOf(b.firmwarePath));
        QCOMPARE(keptValues(b.controller.store()), keptValues(secondStore()));
        const QString secondBackup = f.session.state().Backup.Path;
        QVERIFY(QFileInfo::exists(secondBackup));
        QVERIFY(secondBackup != firstBackup);
        QCOMPARE(f.labelText("lblFWOld"), QStringLiteral("Ver.1.0.5"));

        f.click("cmdNext");
        QVERIFY(!f.window.isVisible());
    }
    // Each update has its own line: the second's values and steps alone.
    const QList<QJsonObject> lines = historyLines(history);
    QCOMPARE(lines.size(), 2);
    QList<QString> serials, results;
    QList<int> stepCounts;
    for (const QJsonObject& h : lines) {
        serials << h.value(QStringLiteral("values"))
                       .toObject()
                       .value(QStringLiteral("serialNumber"))
                       .toObject()
                       .value(QStringLiteral("text"))
                       .toString();
        results << h.value(QStringLiteral("outcome")).toObject().value(QStringLiteral("result")).toString();
        stepCounts << int(h.value(QStringLiteral("steps")).toArray().size());
    }
    QCOMPARE(serials, (QList<QString>{QStringLiteral(" 04213"), QStringLiteral(" 77310")}));
    QCOMPARE(results, (QList<QString>{QStringLiteral("completed"), QStringLiteral("completed")}));
    QCOMPARE(stepCounts, (QList<int>{3, 3}));
}

void TstWindowWalk::updateAnotherFollowsTheNextControllersProfile()
{
    // A larger controller (1024 blocks, its version elsewhere in the file)
    // and then, on the same cable, today's: the second update reads its file
    // and writes its flash as today's controller has them, not as the
    // controller before it.
    Bench b;
    QVERIFY(!b.firmwarePath.isEmpty());
    const ControllerProfile& large = qz::test::kLargeProfile;
    const QString largePath = b.dir.filePath(QStringLiteral("large.bin"));
    {
        const QByteArray bytes = sim::makeDemoFirmware(1, 3, 0, int(large.imageBytes()), large);
        QFile out(largePath);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    }
    b.controller.setProfile(large);
    NormalController::Store first = storeBefore();
    first.modelName = QByteArrayLiteral("QZB-8800");
    b.controller.setStore(first);
    QTemporaryDir backups;

    WindowWalk f(b.pair.tool(), nullptr, 1033);
    f.session.setProfiles(qz::test::kTestProfiles);
    f.session.setBackupFolder(backups.path());
    f.window.setHistoryPath(backups.filePath(QStringLiteral("updates.log")));
    // The bar's range while step 5 writes.
    int barMax = 0;
    QObject::connect(&f.session, &UpdateSession::flashBlock, &f.window, [&](int block, FlashBlockWork work) {
        if (block == 100 && work == FlashBlockWork::Write)
            barMax = f.w<QProgressBar>("prgProcess")->maximum();
    });

    f.nextFile = largePath;
    f.click("cmdFWFileSel");
    walkTo(f, 8);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(&f.session.profile(), &large);
    QCOMPARE(barMax, 1024);
    QCOMPARE(b.controller.completedUpdates(), 1);

    // Today's controller on the same cable, with its own file.
    b.controller.setProfile(defaultControllerProfile());
    NormalController::Store second = secondStore();
    second.modelName = QByteArrayLiteral("QZA-4411");
    b.controller.setStore(second);
    f.click("cmdUpdateAnother");
    QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.value(0)));
    // Before step 2 the model is not known: the file is read as today's.
    QCOMPARE(&f.session.profile(), &qz::test::kTestProfiles[0]);
    f.nextFile = b.firmwarePath;
    f.click("cmdFWFileSel");
    QCOMPARE(f.labelText("lblFWNew"), QStringLiteral("Ver.1.3.0"));
    barMax = 0;
    walkTo(f, 8);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(&f.session.profile(), &qz::test::kTestProfiles[0]);
    QCOMPARE(barMax, 512);
    QCOMPARE(b.controller.completedUpdates(), 2);
    QCOMPARE(b.controller.flash(), flashOf(b.firmwarePath));
    QCOMPARE(keptValues(b.controller.store()), keptValues(second));
}

void TstWindowWalk::saveDetailsWritesTheCommandLinesReport()
{
    // The same update of the same controller with the same file, once in
    // the window and once from the command line with --report.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString firmware = dir.filePath(QStringLiteral("update.bin"));
    QVERIFY(writeDemoFirmware(firmware, 1, 3, 0, 100000));
    const QString windowDetails = dir.filePath(QStringLiteral("window.json"));
    const QString cliReport = dir.filePath(QStringLiteral("cli.json"));
    {
        Bench b;
        QVERIFY(!b.firmwarePath.isEmpty());
        WindowWalk f(b.pair.tool(), nullptr, 1033);
        f.session.setBackupFolder(dir.filePath(QStringLiteral("window-backups")));
        f.window.setHistoryPath(dir.filePath(QStringLiteral("updates.log")));
        // The port by its device's name, as the program's window names it
        // (the command line: the device given).
        f.session.setPortNames([](int) { return QStringLiteral("virtual"); });
        f.nextFile = firmware;
        f.click("cmdFWFileSel");
        walkTo(f, 8);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(f.session.newVersionCheck() == NewVersionCheck::Matches, 15000);
        QStringList suggested;
        f.window.setSaveDialog([&](const QString& s) {
            suggested << s;
            return windowDetails;
        });
        f.click("cmdSaveDetails");
        QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.value(0)));
        QCOMPARE(suggested.size(), 1);
        // Still on step 8: End ends the program.
        QCOMPARE(int(f.session.state().StepNo), 7);
    }
    {
        Bench b;
        QVERIFY(!b.firmwarePath.isEmpty());
        UpdateSession session(b.pair.tool(), 1033);
        QString outText, errText;
        QTextStream out(&outText), err(&errText);
        CliUpdate cli(
            session, out, err, [] { return PromptAnswer::Confirmed; }, false);
        CliOptions o;
        o.device = QStringLiteral("virtual");
        o.firmware = firmware;
        o.yes = true;
        o.backupDir = dir.filePath(QStringLiteral("cli-backups"));
        o.report = cliReport;
        const int rc = cli.run(o, 1);
        QCOMPARE(rc, kCliOk);
        recordCliRun(session, o, rc, cli.stopNote(), err);
        err.flush();
        QVERIFY2(errText.isEmpty(), qPrintable(errText));
    }
    auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    };
    const QJsonObject saved = read(windowDetails), reported = read(cliReport);
    QVERIFY(!saved.isEmpty());
    QCOMPARE(saved.value(QStringLiteral("origin")).toString(), QStringLiteral("window"));
    QVERIFY(!saved.value(QStringLiteral("backup")).toString().isEmpty());
    // Member by member, so that a difference is named.
    const QJsonObject a = timelessReport(saved), b = timelessReport(reported);
    QCOMPARE(a.keys(), b.keys());
    for (const QString& key : a.keys())
        QVERIFY2(
            a.value(key) == b.value(key),
            qPrintable(QStringLiteral("%1: window %2, command line %3")
                           .arg(key,
                                QString::fromUtf8(
                                    QJsonDocument(QJsonObject{{key, a.value(key)}}).toJson(QJsonDocument::Compact)),
                                QString::fromUtf8(
                                    QJsonDocument(QJsonObject{{key, b.value(key)}}).toJson(QJsonDocument::Compact)))));
        // It holds the serial number: its owner's alone, as the report is.
#ifndef Q_OS_WIN
    QCOMPARE(QFile(windowDetails).permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
#endif
}

QTEST_MAIN(TstWindowWalk)
#include "tst_window_walk.moc"
