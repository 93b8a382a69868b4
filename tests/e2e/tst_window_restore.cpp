// The backup in the window: the start-up message box that offers to restore
// an unfinished update (both languages) or to discard it, which backups it
// offers, the states of a window update's file, a restore walked to the end,
// the step-5 refusal when no backup can be written, and a file that is no
// backup. A controller's identity of hostile bytes is shown as \xNN.

#include "common/hostile_identities.h"
#include "common/session_access.h"
#include "e2e/cli_process.h"
#include "e2e/tst_window_walk_fixture.h"
#include "link/routed_port.h"
#include "link/virtual_port.h"
#include "sim/demo_firmware.h"
#include "sim/virtual_controller.h"
#include "core/backup_file.h"
#include "core/controller_identity.h"
#include "core/display_text.h"
#include "core/error_messages.h"
#include "wizard/wizard_texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

using namespace qz;
using namespace qz::sim;
using namespace qz::test;

class TstWindowRestore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void startUpOffersARestore_data();
    void startUpOffersARestore();
    void discardMarksTheFile();
    void discardThatCannotBeWritten();
    void nothingToOfferWhenNothingWasErased_data();
    void nothingToOfferWhenNothingWasErased();
    void backupStatesOfAWindowUpdate();
    void restoreWalkedToTheEnd();
    void noStep5WithoutABackup_data();
    void noStep5WithoutABackup();
    void fileThatIsNoBackup();
    void restoreOntoAnotherController_data();
    void restoreOntoAnotherController();
    void enterRefusesTheRestoreOntoAnotherController();
    void blankControllerIsNotUpdated_data();
    void blankControllerIsNotUpdated();
    void blankControllerChoosesFromAList();
    void lostDeviceIsFinishedWhenItsAdapterIsBack();
    void hostileIdentityIsShownAsData_data();
    void hostileIdentityIsShownAsData();

private:
    QTemporaryDir dir_;
    QString firmware_;
};

namespace {

// A window on the tool end of a virtual cable whose device end is the
// virtual controller, switching modes as the operator would.
struct Bench {
    explicit Bench(quint16 lang) : walk(pair.tool(), nullptr, lang)
    {
        controller.setAutoSwitch(true);
        walk.session.setBackupFolder(backups.path());
    }
    VirtualPortPair pair;
    VirtualController controller{pair.device()};
    QTemporaryDir backups;
    WindowWalk walk;
};

BackupRecord leftBehind(BackupProgress progress)
{
    BackupRecord r;
    r.values.ModelName = QStringLiteral("QZA-4410");
    r.values.SerialNumber = QStringLiteral(" 04213");
    r.values.Item04Value = 9;
    r.values.FirmwareVersion = {12, 3};
    r.progress = progress;
    r.port = QStringLiteral("COM1");  // the walk's port
    r.savedUtc = QDateTime::currentDateTimeUtc();
    return r;
}

NormalController::Store held(const QByteArray& model, const QByteArray& serial, char item04)
{
    NormalController::Store s;
    s.modelName = model;
    s.serialNumber = serial;
    s.item04 = QByteArray(1, item04) + QByteArray(1, '\0');
    s.firmwareVersion = QByteArray("\x0C\x03", 2);
    s.item06 = QByteArray(2, '\0');
    return s;
}

}  // namespace

void TstWindowRestore::initTestCase()
{
    QVERIFY(dir_.isValid());
    firmware_ = dir_.filePath(QStringLiteral("fw.bin"));
    QVERIFY(writeDemoFirmware(firmware_, 1, 4, 2, 90000));
}

void TstWindowRestore::startUpOffersARestore_data()
{
    QTest::addColumn<quint16>("lang");
    QTest::addColumn<int>("choice");  // 0 restore now, 2 later, -1 box closed
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("state");  // the backup's state as the box shows it
    const QStringList en{"Restore now", "Discard", "Later"};
    const QStringList ja{"今すぐ復元", "破棄", "後で"};
    QTest::newRow("English, now") << quint16(1033) << 0 << en << "An earlier update was not completed."
                                  << "flashed";
    QTest::newRow("English, later") << quint16(1033) << 2 << en << "An earlier update was not completed."
                                    << "flashed";
    QTest::newRow("English, closed") << quint16(1033) << -1 << en << "An earlier update was not completed."
                                     << "flashed";
    QTest::newRow("Japanese, now") << quint16(1041) << 0 << ja << "前回の更新が完了していません。"
                                   << "書換え済み";
    QTest::newRow("Japanese, later") << quint16(1041) << 2 << ja << "前回の更新が完了していません。"
                                     << "書換え済み";
}

void TstWindowRestore::startUpOffersARestore()
{
    QFETCH(quint16, lang);
    QFETCH(int, choice);
    QFETCH(QStringList, buttons);
    QFETCH(QString, firstLine);
    QFETCH(QString, state);
    Bench b(lang);
    const QString path = b.backups.filePath(QStringLiteral("left.json"));
    QString why;
    QVERIFY(writeBackupFile(path, leftBehind(BackupProgress::Flashed), why));

    QStringList texts;
    QList<QStringList> offered;
    b.walk.window.setMessageBoxFunction([&](const QString& text, const QStringList& captions) {
        texts << text;
        offered << captions;
        return choice;
    });
    b.walk.window.offerUnfinishedRestore();

    QCOMPARE(offered, QList<QStringList>{buttons});
    QCOMPARE(texts.value(0).section(QStringLiteral("\r\n"), 0, 0), firstLine);
    // The controller the values belong to: model and serial number.
    QCOMPARE(texts.value(0), wizardText(WizardText::MsgUnfinishedBackup, lang)
                                 .arg(QDir::toNativeSeparators(path), QStringLiteral("QZA-4410"), QStringLiteral("9"),
                                      state, QStringLiteral(" 04213")));
    QVERIFY(texts.value(0).contains(QStringLiteral("QZA-4410")));
    QVERIFY(texts.value(0).contains(QStringLiteral(" 04213\r\n")));
    if (choice == 0) {
        // The controller (blank here) is read at once; the file's values
        // are the ones kept for step 7.
        QCOMPARE(int(b.walk.session.state().StepNo), 1);
        QVERIFY(b.walk.bold(2));
        QCOMPARE(b.walk.info(), shownText(wizardText(WizardText::InfoStep2Done, lang)));
        QCOMPARE(b.walk.session.state().Params.ModelName, QStringLiteral("QZA-4410"));
        QCOMPARE(b.walk.session.state().Params.SerialNumber, QStringLiteral(" 04213"));
        QCOMPARE(b.walk.session.state().Params.Item04Value, quint8(9));
        b.walk.click("cmdNext");
        QCOMPARE(b.walk.labelText("lblFWOld"), QStringLiteral("Ver.1.2.3"));
    } else {
        QCOMPARE(int(b.walk.session.state().StepNo), 0);
        QVERIFY(!b.walk.session.state().ForcedUpdate);
    }
    QCOMPARE(texts.size(), 1);
    QVERIFY(QFile::exists(path));  // never deleted
    BackupRecord r;
    QVERIFY(readBackupFile(path, r, why));
    QCOMPARE(r.progress, BackupProgress::Flashed);  // only a restore moves it on
    // The file is a format: its state stays the English word in any language.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("state")).toString(),
             QStringLiteral("flashed"));
}

void TstWindowRestore::hostileIdentityIsShownAsData_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < hostileIdentities().size(); ++i)
        QTest::newRow(hostileIdentities().at(i).name) << i;
}

void TstWindowRestore::hostileIdentityIsShownAsData()
{
    // The message box that offers an unfinished update's values, and the
    // line of the controller read in step 2: the values as \xNN, no
    // control character but the box's own line breaks.
    QFETCH(int, index);
    const HostileIdentity id = hostileIdentities().at(index);
    Bench b(1033);
    BackupRecord left = leftBehind(BackupProgress::Flashed);
    left.values.ModelName = latin1(id.model);
    left.values.SerialNumber = latin1(id.serial);
    const QString path = b.backups.filePath(QStringLiteral("left.json"));
    QString why;
    QVERIFY(writeBackupFile(path, left, why));
    QStringList texts;
    b.walk.window.setMessageBoxFunction([&](const QString& text, const QStringList&) {
        texts << text;
        return 2;  // later
    });
    b.walk.window.offerUnfinishedRestore();
    QCOMPARE(texts.size(), 1);
    QVERIFY2(rawControlIn(texts.first().toUtf8(), QStringLiteral("\r\n")).isEmpty(), qPrintable(texts.first()));
    QVERIFY2(texts.first().contains(QStringLiteral(": ") + displayText(latin1(id.model)) + QStringLiteral("\r\n")),
             qPrintable(texts.first()));
    QVERIFY2(texts.first().contains(QStringLiteral(": ") + displayText(latin1(id.serial)) + QStringLiteral("\r\n")),
             qPrintable(texts.first()));
    QVERIFY(QFile::remove(path));

    b.controller.setStore(held(id.model.leftJustified(8, ' '), id.serial, 5));
    b.walk.nextFile = firmware_;
    b.walk.click("cmdFWFileSel");
    walkTo(b.walk, 2);
    if (QTest::currentTestFailed())
        return;
    auto* line = b.walk.w<QLabel>("lblController");
    for (const QString& shown : {line->text(), line->toolTip()})
        QVERIFY2(rawControlIn(shown.toUtf8()).isEmpty(), qPrintable(shown));
    QVERIFY2(line->toolTip().contains(quotedFieldText(latin1(id.model.leftJustified(8, ' ')))),
             qPrintable(line->toolTip()));
}

void TstWindowRestore::discardMarksTheFile()
{
    // Two updates left unfinished; the newer one is discarded, which makes
    // way for the older one at once.
    Bench b(1033);
    QString why;
    BackupRecord older = leftBehind(BackupProgress::Flashing);
    older.savedUtc = older.savedUtc.addSecs(-3600);
    older.values.ModelName = QStringLiteral("QZA-4411");
    older.values.SerialNumber = QStringLiteral(" 27182");
    const QString olderPath = b.backups.filePath(QStringLiteral("older.json"));
    const QString newerPath = b.backups.filePath(QStringLiteral("newer.json"));
    QVERIFY(writeBackupFile(olderPath, older, why));
    QVERIFY(writeBackupFile(newerPath, leftBehind(BackupProgress::Flashed), why));

    QStringList texts;
    QList<int> answers{1, 2};  // Discard, then Later
    b.walk.window.setMessageBoxFunction([&](const QString& text, const QStringList&) {
        texts << text;
        return answers.takeFirst();
    });
    b.walk.window.offerUnfinishedRestore();
    QCOMPARE(texts.size(), 2);
    QVERIFY(texts[0].contains(QStringLiteral("QZA-4410")) && texts[0].contains(QDir::toNativeSeparators(newerPath)));
    QVERIFY(texts[1].contains(QStringLiteral(" 27182")) && texts[1].contains(QDir::toNativeSeparators(olderPath)));
    QCOMPARE(int(b.walk.session.state().StepNo), 0);

    // The discarded file stays, with every value, marked dismissed.
    BackupRecord r;
    QVERIFY(readBackupFile(newerPath, r, why));
    QCOMPARE(r.progress, BackupProgress::Dismissed);
    QCOMPARE(r.values.SerialNumber, QStringLiteral(" 04213"));
    QVERIFY(readBackupFile(olderPath, r, why));
    QCOMPARE(r.progress, BackupProgress::Flashing);

    // The next start offers only the older one.
    texts.clear();
    answers = {2};
    b.walk.window.offerUnfinishedRestore();
    QCOMPARE(texts.size(), 1);
    QVERIFY(texts[0].contains(QDir::toNativeSeparators(olderPath)));
}

void TstWindowRestore::discardThatCannotBeWritten()
{
    Bench b(1041);
    const QString path = b.backups.filePath(QStringLiteral("left.json"));
    QString why;
    QVERIFY(writeBackupFile(path, leftBehind(BackupProgress::Flashed), why));
    // Where the new content would be written first stands a folder.
    QVERIFY(QDir(b.backups.path()).mkdir(QStringLiteral(".left.json.tmp")));
    QList<int> answers{1, 1};
    b.walk.window.setMessageBoxFunction([&](const QString& text, const QStringList& captions) {
        b.walk.messages << text;
        return captions.isEmpty() ? 0 : answers.takeFirst();
    });
    b.walk.window.offerUnfinishedRestore();
    // Offered once, then told that it could not be marked; offered again next time.
    QCOMPARE(b.walk.messages.size(), 2);
    QVERIFY2(b.walk.messages[1].startsWith(QStringLiteral("バックアップファイルを破棄済みにできませんでした。")),
             qPrintable(b.walk.messages[1]));
    QVERIFY(b.walk.messages[1].contains(QDir::toNativeSeparators(path)));
    QCOMPARE(unfinishedBackups(b.backups.path()), QStringList{path});
}

void TstWindowRestore::nothingToOfferWhenNothingWasErased_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::newRow("read") << QByteArray("read");
    QTest::newRow("saved, of an earlier version") << QByteArray("saved");
    QTest::newRow("restored") << QByteArray("restored");
    QTest::newRow("dismissed") << QByteArray("dismissed");
}

void TstWindowRestore::nothingToOfferWhenNothingWasErased()
{
    QFETCH(QByteArray, state);
    Bench b(1033);
    QByteArray json = backupJson(leftBehind(BackupProgress::Read));
    json.replace("\"state\": \"read\"", "\"state\": \"" + state + '"');
    QString why;
    QVERIFY(writeFileAtomically(b.backups.filePath(QStringLiteral("left.json")), json, why));
    int boxes = 0;
    b.walk.window.setMessageBoxFunction([&](const QString&, const QStringList&) { return ++boxes, 0; });
    b.walk.window.offerUnfinishedRestore();
    QCOMPARE(boxes, 0);
    QCOMPARE(int(b.walk.session.state().StepNo), 0);
}

void TstWindowRestore::backupStatesOfAWindowUpdate()
{
    Bench b(1033);
    b.controller.setStore(held("QZA-4411", " 27182", 5));
    auto state = [&] {
        BackupRecord r;
        QString why;
        const QString path = b.walk.session.state().Backup.Path;
        return path.isEmpty()                 ? QStringLiteral("none")
               : readBackupFile(path, r, why) ? backupProgressName(r.progress)
                                              : why;
    };
    // While the file is read into the image nothing is erased yet; once
    // blocks are written the erase has been sent.
    QStringList beforeErase, duringFlash;
    connect(&b.walk.session, &UpdateSession::flashBlock, this, [&](int, FlashBlockWork work) {
        QStringList& seen = work == FlashBlockWork::ReadFile ? beforeErase : duringFlash;
        if (seen.isEmpty())
            seen << state();
    });
    b.walk.nextFile = firmware_;
    b.walk.click("cmdFWFileSel");
    walkTo(b.walk, 2);
    if (QTest::currentTestFailed())
        return;
    // Read and on disk; nothing erased, so nothing to offer.
    QCOMPARE(state(), QStringLiteral("read"));
    QVERIFY(unfinishedBackups(b.backups.path()).isEmpty());
    walkTo(b.walk, 5);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(beforeErase, QStringList{QStringLiteral("read")});
    QCOMPARE(duringFlash, QStringList{QStringLiteral("flashing")});
    QCOMPARE(state(), QStringLiteral("flashed"));
    walkTo(b.walk, 8);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(state(), QStringLiteral("restored"));
    QCOMPARE(backupFiles(b.backups.path()).size(), 1);
}

void TstWindowRestore::restoreWalkedToTheEnd()
{
    // The controller was blanked by an update cut short after the
    // initialisation; the file holds what it had.
    Bench b(1033);
    NormalController::Store blank = NormalController::blankStore();
    blank.firmwareVersion = QByteArray("\x0C\x03", 2);
    b.controller.setStore(blank);
    b.controller.normal()->setInitialised(true);
    const QString path = b.backups.filePath(QStringLiteral("left.json"));
    QString why;
    QVERIFY(writeBackupFile(path, leftBehind(BackupProgress::Flashed), why));

    b.walk.nextFile = firmware_;
    b.walk.click("cmdFWFileSel");
    QVERIFY(b.walk.window.startRestore(path));
    QCOMPARE(int(b.walk.session.state().StepNo), 1);
    walkTo(b.walk, 8);
    if (QTest::currentTestFailed())
        return;
    const NormalController::Store after = b.controller.store();
    QCOMPARE(after.modelName, QByteArray("QZA-4410"));
    QCOMPARE(after.serialNumber, QByteArray(" 04213"));
    QCOMPARE(after.item04, QByteArray("\x09\x00", 2));
    BackupRecord r;
    QVERIFY(readBackupFile(path, r, why));
    QCOMPARE(r.progress, BackupProgress::Restored);
    // Besides it, the backup of what step 2 read (the blanks), done with too.
    const QString read = b.walk.session.state().Backup.ReadPath;
    QCOMPARE(backupFiles(b.backups.path()), (QStringList{path, read}));
    QVERIFY(readBackupFile(read, r, why));
    QCOMPARE(r.values.ModelName.toLatin1(), blank.modelName);
    QCOMPARE(r.values.SerialNumber.toLatin1(), blank.serialNumber);
    QCOMPARE(r.progress, BackupProgress::Restored);
    QVERIFY(unfinishedBackups(b.backups.path()).isEmpty());
}

void TstWindowRestore::noStep5WithoutABackup_data()
{
    QTest::addColumn<quint16>("lang");
    QTest::newRow("English") << quint16(1033);
    QTest::newRow("Japanese") << quint16(1041);
}

void TstWindowRestore::noStep5WithoutABackup()
{
    QFETCH(quint16, lang);
    Bench b(lang);
    b.controller.setStore(held("QZA-4411", " 27182", 5));
    QFile blocker(b.backups.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    b.walk.session.setBackupFolder(b.backups.filePath(QStringLiteral("file/backups")));  // cannot be made

    b.walk.nextFile = firmware_;
    b.walk.click("cmdFWFileSel");
    walkTo(b.walk, 4);
    if (QTest::currentTestFailed())
        return;
    b.walk.click("cmdNext");
    QCOMPARE(b.walk.messages.size(), 1);
    QVERIFY2(b.walk.messages[0].startsWith(errorMessage(code(Error::BackupNotWritten), lang) +
                                           QStringLiteral("\r\n\r\n  ") +
                                           QDir::toNativeSeparators(b.walk.session.backupFolder() + QLatin1Char('/'))),
             qPrintable(b.walk.messages[0]));
    // Back on the step-4 screen, from where Next tries again; nothing erased.
    QCOMPARE(int(b.walk.session.state().StepNo), 3);
    QCOMPARE(b.walk.info(), shownText(prepareUpdateInfo(b.walk.session.state().Firmware.FirmwareFileLength, lang)));
    QVERIFY(b.walk.button("cmdNext")->isEnabled());
    QCOMPARE(b.controller.starts(VirtualController::Mode::Boot), 0);

    // Once the folder can be written the update goes on.
    b.walk.messages.clear();
    b.walk.session.setBackupFolder(b.backups.filePath(QStringLiteral("ok")));
    walkTo(b.walk, 5);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(backupFiles(b.backups.filePath(QStringLiteral("ok"))).size(), 1);
}

void TstWindowRestore::fileThatIsNoBackup()
{
    Bench b(1041);
    const QString path = b.backups.filePath(QStringLiteral("none.json"));
    QVERIFY(!b.walk.window.startRestore(path));
    QCOMPARE(b.walk.messages.size(), 1);
    QVERIFY(b.walk.messages[0].startsWith(QStringLiteral("バックアップファイルを復元に使用できません。")));
    QVERIFY(b.walk.messages[0].contains(path));
    QCOMPARE(int(b.walk.session.state().StepNo), 0);
    QVERIFY(!b.walk.session.state().ForcedUpdate);
}

void TstWindowRestore::restoreOntoAnotherController_data()
{
    QTest::addColumn<quint16>("lang");
    QTest::addColumn<int>("answer");  // to the second question: 0 restore anyway, 1 Cancel, -1 closed
    QTest::newRow("English, Cancel") << quint16(1033) << 1;
    QTest::newRow("English, closed") << quint16(1033) << -1;
    QTest::newRow("Japanese, Cancel") << quint16(1041) << 1;
    QTest::newRow("English, restore anyway") << quint16(1033) << 0;
    QTest::newRow("Japanese, restore anyway") << quint16(1041) << 0;
}

void TstWindowRestore::restoreOntoAnotherController()
{
    // The file is of QZA-4410 04213; the controller attached is another one.
    QFETCH(quint16, lang);
    QFETCH(int, answer);
    Bench b(lang);
    const NormalController::Store own = held("QZA-4411", " 27182", 5);
    b.controller.setStore(own);
    const QString path = b.backups.filePath(QStringLiteral("left.json"));
    QString why;
    QVERIFY(writeBackupFile(path, leftBehind(BackupProgress::Flashed), why));

    struct Box {
        QString text;
        QStringList buttons;
    };
    QList<Box> boxes;
    b.walk.window.setMessageBoxFunction([&](const QString& text, const QStringList& buttons) {
        boxes << Box{text, buttons};
        return buttons.isEmpty() ? 0 : answer;
    });
    b.walk.nextFile = firmware_;
    b.walk.click("cmdFWFileSel");
    QVERIFY(b.walk.window.startRestore(path));

    // The message of error 41, then the second question, Cancel the last
    // button (the box's default); both name the two identities.
    const QStringList ids{"\"QZA-4410\"", "\" 04213\"", "\"QZA-4411\"", "\" 27182\""};
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[0].text, errorMessage(Error::WrongController, lang).arg(ids[0], ids[1], ids[2], ids[3]));
    QVERIFY(boxes[0].buttons.isEmpty());
    QCOMPARE(boxes[1].text, wizardText(WizardText::MsgRestoreAnyway, lang).arg(ids[0], ids[1], ids[2], ids[3]));
    QCOMPARE(boxes[1].buttons, (QStringList{wizardText(WizardText::CmdRestoreAnyway, lang),
                                            wizardText(WizardText::CmdRestoreCancel, lang)}));

    if (answer != 0) {
        // Back on step 1; the controller was only read.
        QCOMPARE(int(b.walk.session.state().StepNo), 0);
        QCOMPARE(b.walk.info(), shownText(wizardText(WizardText::InfoStep1, lang)));
        QVERIFY(b.walk.button("cmdNext")->isEnabled());
        QCOMPARE(b.controller.store(), own);
        QCOMPARE(b.controller.starts(VirtualController::Mode::Boot), 0);
        for (int code : {1, 2, 4, 124})
            QCOMPARE(b.controller.normal()->countReceived(code, 1), 0);
        QCOMPARE(backupFiles(b.backups.path()), QStringList{path});
        return;
    }
    // Step 2 ran again with the operator's word; the controller's own
    // values are kept in a new backup before anything is erased.
    QCOMPARE(int(b.walk.session.state().StepNo), 1);
    b.walk.window.setMessageBoxHandler([&](const QString& text) { b.walk.messages << text; });
    walkTo(b.walk, 8);
    if (QTest::currentTestFailed())
        return;
    const NormalController::Store after = b.controller.store();
    QCOMPARE(after.modelName, QByteArray("QZA-4410"));
    QCOMPARE(after.serialNumber, QByteArray(" 04213"));
    QCOMPARE(after.item04, QByteArray("\x09\x00", 2));
    const QString read = b.walk.session.state().Backup.ReadPath;
    BackupRecord r;
    QVERIFY(readBackupFile(read, r, why));
    QCOMPARE(r.values.ModelName, QStringLiteral("QZA-4411"));
    QCOMPARE(r.values.SerialNumber, QStringLiteral(" 27182"));
    QCOMPARE(r.values.Item04Value, quint8(5));
    QCOMPARE(r.progress, BackupProgress::Read);  // another controller's values: not written back
    QVERIFY(readBackupFile(path, r, why));
    QCOMPARE(r.progress, BackupProgress::Restored);
}

void TstWindowRestore::enterRefusesTheRestoreOntoAnotherController()
{
    Bench b(1033);
    const NormalController::Store own = held("QZA-4411", " 27182", 5);
    b.controller.setStore(own);
    const QString path = b.backups.filePath(QStringLiteral("left.json"));
    QString why;
    QVERIFY(writeBackupFile(path, leftBehind(BackupProgress::Flashed), why));
    // The window's own boxes, as the operator sees them; Enter on each.
    QStringList defaults;
    {
        EnterOnEveryBox enter(b.walk);
        QVERIFY(b.walk.window.startRestore(path));
        defaults = enter.defaults;
    }
    // The message (OK), then the question, whose default is Cancel.
    QCOMPARE(defaults, (QStringList{"(message)", "Cancel"}));
    QCOMPARE(int(b.walk.session.state().StepNo), 0);
    QCOMPARE(b.controller.store(), own);
    QCOMPARE(b.controller.starts(VirtualController::Mode::Boot), 0);
}

void TstWindowRestore::blankControllerIsNotUpdated_data()
{
    QTest::addColumn<quint16>("lang");
    QTest::addColumn<bool>("backupLeft");
    QTest::newRow("English, backup left") << quint16(1033) << true;
    QTest::newRow("Japanese, backup left") << quint16(1041) << true;
    QTest::newRow("English, no backup") << quint16(1033) << false;
    QTest::newRow("Japanese, no backup") << quint16(1041) << false;
}

void TstWindowRestore::blankControllerIsNotUpdated()
{
    // An update cut short after the initialisation left the controller
    // without identity.
    QFETCH(quint16, lang);
    QFETCH(bool, backupLeft);
    Bench b(lang);
    b.controller.setStore(held("        ", "      ", 0));
    const QString path = b.backups.filePath(QStringLiteral("left.json"));
    QString why;
    if (backupLeft)
        QVERIFY(writeBackupFile(path, leftBehind(BackupProgress::Flashed), why));

    b.walk.nextFile = firmware_;
    b.walk.click("cmdFWFileSel");
    b.walk.click("cmdNext");
    // The message, then (with the one backup taken through this port) the
    // question that offers it.
    QCOMPARE(b.walk.messages.size(), backupLeft ? 2 : 1);
    const QString detail =
        backupLeft
            ? errorNote(ErrorNote::BackupOfBlankController, lang)
                  .arg(QStringLiteral("\"QZA-4410\""), QStringLiteral("\" 04213\""), QDir::toNativeSeparators(path))
            : errorNote(ErrorNote::NoBackupOfBlankController, lang).arg(QDir::toNativeSeparators(b.backups.path()));
    QCOMPARE(b.walk.messages[0], errorMessage(Error::NoIdentity, lang) + detail);
    if (backupLeft)
        QVERIFY2(
            b.walk.messages[1].startsWith(wizardText(WizardText::MsgChooseBackup, lang) +
                                          errorNote(ErrorNote::BackupChoiceLine, lang).section(QLatin1Char('%'), 0, 0) +
                                          QStringLiteral("1. ")),
            qPrintable(b.walk.messages[1]));
    // Back on step 1; no backup of the blanks, nothing erased.
    QCOMPARE(int(b.walk.session.state().StepNo), 0);
    QCOMPARE(b.walk.info(), shownText(wizardText(WizardText::InfoStep1, lang)));
    QCOMPARE(backupFiles(b.backups.path()), backupLeft ? QStringList{path} : QStringList());
    QCOMPARE(b.controller.starts(VirtualController::Mode::Boot), 0);
}

void TstWindowRestore::blankControllerChoosesFromAList()
{
    // Two updates through this port were cut short: which backup holds
    // the values of the blank controller cannot be told.
    Bench b(1033);
    NormalController::Store blank = NormalController::blankStore();
    blank.firmwareVersion = QByteArray("\x0C\x03", 2);
    b.controller.setStore(blank);
    b.controller.normal()->setInitialised(true);
    BackupRecord mine = leftBehind(BackupProgress::Flashed);
    mine.savedUtc = mine.savedUtc.addSecs(-3600);
    BackupRecord other = leftBehind(BackupProgress::Flashed);
    other.values.ModelName = QStringLiteral("QZA-4411");
    other.values.SerialNumber = QStringLiteral(" 27182");
    const QString minePath = b.backups.filePath(QStringLiteral("mine.json"));
    const QString otherPath = b.backups.filePath(QStringLiteral("other.json"));
    QString why;
    QVERIFY(writeBackupFile(minePath, mine, why));
    QVERIFY(writeBackupFile(otherPath, other, why));
    b.walk.nextFile = firmware_;
    b.walk.click("cmdFWFileSel");

    // Enter on every box: the list has no default; nothing is restored.
    QStringList defaults;
    {
        EnterOnEveryBox enter(b.walk);
        b.walk.click("cmdNext");
        defaults = enter.defaults;
    }
    QCOMPARE(defaults, (QStringList{"(message)", "Cancel"}));
    QCOMPARE(b.controller.store(), blank);
    QCOMPARE(b.controller.starts(VirtualController::Mode::Boot), 0);

    // The operator chooses the older file, the second of the list.
    QStringList captions;
    QString question;
    b.walk.window.setMessageBoxFunction([&](const QString& text, const QStringList& buttons) {
        if (buttons.isEmpty())
            return 0;
        question = text;
        captions = buttons;
        return 1;
    });
    b.walk.click("cmdNext");
    QCOMPARE(captions, (QStringList{"Restore 1", "Restore 2", "Cancel"}));
    QVERIFY2(question.indexOf(QDir::toNativeSeparators(otherPath)) <
                 question.indexOf(QDir::toNativeSeparators(minePath)),
             qPrintable(question));
    QCOMPARE(int(b.walk.session.state().StepNo), 1);  // step 2 of the restore done
    walkTo(b.walk, 8);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(b.controller.store().serialNumber, QByteArray(" 04213"));
    QCOMPARE(b.controller.store().modelName, QByteArray("QZA-4410"));
    BackupRecord r;
    QVERIFY(readBackupFile(minePath, r, why));
    QCOMPARE(r.progress, BackupProgress::Restored);
    QVERIFY(readBackupFile(otherPath, r, why));
    QCOMPARE(r.progress, BackupProgress::Flashed);
}

// The cable is pulled during the flash: the window says so (46) and,
// while it stays open, looks for the adapter; back under another name (port
// 2), it offers "Finish the update", which restores the backup there.
void TstWindowRestore::lostDeviceIsFinishedWhenItsAdapterIsBack()
{
    VirtualPortPair pair;
    VirtualController controller{pair.device()};
    controller.setAutoSwitch(true);
    controller.setStore(held("QZA-4411", " 27182", 5));
    // Both names reach the same cable: the adapter as ttyACM0, and as
    // ttyACM1 once plugged in again.
    VirtualPortPair elsewhere;
    RoutedPort routed(elsewhere.tool());
    routed.setBackend(1, &pair.tool());
    routed.setBackend(2, &pair.tool());
    const PortTable table =
        PortTable::fromEntries({PortEntry{1, QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyACM0")},
                                PortEntry{2, QStringLiteral("/dev/ttyACM1"), QStringLiteral("/dev/ttyACM1")}});
    QTemporaryDir backups;
    WindowWalk f(routed, &table, 1033);
    f.session.setBackupFolder(backups.path());
    QString carrying;  // the device the adapter is on now; empty: not back
    f.window.setAdapterFinder([&] { return carrying; });
    QStringList boxes;
    f.window.setMessageBoxFunction([&](const QString& text, const QStringList& buttons) {
        boxes << text;
        return int(buttons.indexOf(wizardText(WizardText::CmdFinishUpdate, 1033)));
    });
    bool pulled = false;
    connect(&inside(f.session).flash, &FlashSequence::blockStarted, this, [&](FlashStage s, int block) {
        if (s == FlashStage::Write && block == 40 && !pulled) {
            pulled = true;
            QTimer::singleShot(0, &pair, [&] { pair.device().vanish(); });
        }
    });

    f.nextFile = firmware_;
    f.click("cmdFWFileSel");
    walkTo(f, 4);
    if (QTest::currentTestFailed())
        return;
    f.click("cmdNext");  // step 5
    QVERIFY(pulled);
    QCOMPARE(boxes, QStringList{errorMessage(Error::DeviceLost, 1033, quint8(LostState::Erased))});
    QCOMPARE(int(f.session.state().StepNo), 3);
    const QString backup = f.session.state().Backup.Path;
    QVERIFY(!backup.isEmpty());
    QVERIFY(f.window.watchingForAdapter());
    QTest::qWait(1200);  // not back yet: nothing offered
    QCOMPARE(boxes.size(), 1);

    // Plugged in again as ttyACM1, the controller restarted in boot mode.
    pair.device().restore();
    QCOMPARE(pair.device().openPort(), OpenFailure::None);
    controller.setMode(controller.mode());
    carrying = QStringLiteral("/dev/ttyACM1");
    QTRY_VERIFY_WITH_TIMEOUT(boxes.size() >= 2, 5000);
    QVERIFY2(boxes[1].startsWith(
                 QStringLiteral("The USB adapter of the QZ system is plugged in again, now as /dev/ttyACM1.")),
             qPrintable(boxes[1]));
    QVERIFY(boxes[1].contains(QDir::toNativeSeparators(backup)));
    QVERIFY(!f.window.watchingForAdapter());
    // The restore of that backup, on port 2: step 2 has run.
    QCOMPARE(int(f.session.commSettings().PortNumber), 2);
    QVERIFY(f.session.state().Backup.Restoring);
    QCOMPARE(f.session.state().Backup.Path, QFileInfo(backup).absoluteFilePath());
    QCOMPARE(int(f.session.state().StepNo), 1);
    boxes.clear();
    walkTo(f, 8);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(boxes, QStringList());
    QCOMPARE(controller.flash(), flashOf(firmware_));
    QCOMPARE(keptValues(controller.store()), keptValues(held("QZA-4411", " 27182", 5)));
    BackupRecord r;
    QString why;
    QVERIFY(readBackupFile(backup, r, why));
    QCOMPARE(r.progress, BackupProgress::Restored);
}

QTEST_MAIN(TstWindowRestore)
#include "tst_window_restore.moc"
