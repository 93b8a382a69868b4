// The backup in the window: the start-up message box that offers to restore
// an unfinished update (both languages), a restore walked to the end, the
// step-5 refusal when no backup can be written, and a file that is no backup.

#include "common/session_access.h"
#include "e2e/cli_process.h"
#include "e2e/tst_window_walk_fixture.h"
#include "link/virtual_port.h"
#include "sim/demo_firmware.h"
#include "sim/virtual_controller.h"
#include "core/backup_file.h"
#include "core/error_messages.h"

#include <QTemporaryDir>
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
    void nothingToOfferAfterACompletedUpdate();
    void restoreWalkedToTheEnd();
    void noStep5WithoutABackup_data();
    void noStep5WithoutABackup();
    void fileThatIsNoBackup();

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
        inside(walk.session).backupFolder = backups.path();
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
    r.savedUtc = QDateTime::currentDateTimeUtc();
    return r;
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
    QTest::addColumn<int>("choice");  // 0 restore now, 1 later, -1 box closed
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("firstLine");
    const QStringList en{"Restore now", "Later"};
    const QStringList ja{"今すぐ復元", "後で"};
    QTest::newRow("English, now") << quint16(1033) << 0 << en << "An earlier update was not completed.";
    QTest::newRow("English, later") << quint16(1033) << 1 << en << "An earlier update was not completed.";
    QTest::newRow("English, closed") << quint16(1033) << -1 << en << "An earlier update was not completed.";
    QTest::newRow("Japanese, now") << quint16(1041) << 0 << ja << "前回の更新が完了していません。";
    QTest::newRow("Japanese, later") << quint16(1041) << 1 << ja << "前回の更新が完了していません。";
}

void TstWindowRestore::startUpOffersARestore()
{
    QFETCH(quint16, lang);
    QFETCH(int, choice);
    QFETCH(QStringList, buttons);
    QFETCH(QString, firstLine);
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
    QCOMPARE(texts.value(0), wizardText(WizardText::MsgUnfinishedBackup, lang)
                                 .arg(path, QStringLiteral("QZA-4410"), QStringLiteral("9"), QStringLiteral("flashed")));
    QVERIFY(!texts.value(0).contains(QStringLiteral("04213")));
    if (choice == 0) {
        // Where the forced update dialog's Set leads, with the file's values.
        QCOMPARE(int(inside(b.walk.session).st.StepNo), 2);
        QVERIFY(b.walk.bold(3));
        QCOMPARE(inside(b.walk.session).st.Params.ModelName, QStringLiteral("QZA-4410"));
        QCOMPARE(inside(b.walk.session).st.Params.SerialNumber, QStringLiteral(" 04213"));
        QCOMPARE(inside(b.walk.session).st.Params.Item04Value, quint8(9));
        QCOMPARE(b.walk.labelText("lblFWOld"), QStringLiteral("Ver.1.2.3"));
    } else {
        QCOMPARE(int(inside(b.walk.session).st.StepNo), 0);
        QVERIFY(!inside(b.walk.session).st.ForcedUpdate);
    }
    QCOMPARE(texts.size(), 1);
    QVERIFY(QFile::exists(path));  // never deleted
}

void TstWindowRestore::nothingToOfferAfterACompletedUpdate()
{
    Bench b(1033);
    QString why;
    QVERIFY(writeBackupFile(b.backups.filePath(QStringLiteral("done.json")), leftBehind(BackupProgress::Restored), why));
    int boxes = 0;
    b.walk.window.setMessageBoxFunction([&](const QString&, const QStringList&) { return ++boxes, 0; });
    b.walk.window.offerUnfinishedRestore();
    QCOMPARE(boxes, 0);
    QCOMPARE(int(inside(b.walk.session).st.StepNo), 0);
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
    QCOMPARE(int(inside(b.walk.session).st.StepNo), 2);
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
    QCOMPARE(backupFiles(b.backups.path()), QStringList{path});  // no second file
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
    QFile blocker(b.backups.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    inside(b.walk.session).backupFolder = b.backups.filePath(QStringLiteral("file/backups"));  // cannot be made

    b.walk.nextFile = firmware_;
    b.walk.click("cmdFWFileSel");
    walkTo(b.walk, 4);
    if (QTest::currentTestFailed())
        return;
    b.walk.click("cmdNext");
    QCOMPARE(b.walk.messages.size(), 1);
    QVERIFY(b.walk.messages[0].startsWith(errorMessage(code(Error::BackupNotWritten), lang) + QStringLiteral("\r\n\r\n  ") +
                                          inside(b.walk.session).backupFolder + QLatin1Char('/')));
    // Back on the step-4 screen, from where Next tries again; nothing erased.
    QCOMPARE(int(inside(b.walk.session).st.StepNo), 3);
    QCOMPARE(b.walk.info(), shownText(wizardText(WizardText::InfoStep4, lang)));
    QVERIFY(b.walk.button("cmdNext")->isEnabled());
    QCOMPARE(b.controller.starts(VirtualController::Mode::Boot), 0);

    // Once the folder can be written the update goes on.
    b.walk.messages.clear();
    inside(b.walk.session).backupFolder = b.backups.filePath(QStringLiteral("ok"));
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
    QCOMPARE(int(inside(b.walk.session).st.StepNo), 0);
    QVERIFY(!inside(b.walk.session).st.ForcedUpdate);
}

QTEST_MAIN(TstWindowRestore)
#include "tst_window_restore.moc"
