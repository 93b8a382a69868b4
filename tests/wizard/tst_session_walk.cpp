// The whole update, steps 1 to 8, through the real session, link and flash
// code against the virtual controller that switches modes on its own.

#include "core/error_messages.h"
#include "core/firmware_state.h"
#include "link/virtual_port.h"
#include "sim/demo_firmware.h"
#include "sim/virtual_controller.h"
#include "common/expected_flash.h"
#include "common/session_access.h"
#include "common/test_profiles.h"
#include "wizard/update_session.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace qz;
using namespace qz::sim;
using qz::test::expectedFlash;

class TstSessionWalk : public QObject {
    Q_OBJECT
private slots:
    void wholeUpdateFollowsTheWizard();
    void largerControllerFollowsItsProfile();
    void lostDeviceTellsStateThenNextFinishes_data();
    void lostDeviceTellsStateThenNextFinishes();
    void restartedControllerVersionIsTold_data();
    void restartedControllerVersionIsTold();
    void endOnStep8StopsTheVersionRead();
};

void TstSessionWalk::wholeUpdateFollowsTheWizard()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.bin"));
    QVERIFY(writeDemoFirmware(path, 1, 3, 4, 70000));

    VirtualPortPair pair;
    VirtualController controller(pair.device());
    controller.setAutoSwitch(true);
    controller.setNewFirmwareVersion(13, 4);
    NormalController::Store before;
    before.modelName = QByteArray("QZA-44\0 ", 8);
    before.serialNumber = QByteArray(" 1234\0", 6);
    before.item04 = QByteArray("\xC8\x00", 2);
    before.firmwareVersion = QByteArray("\x0C\x03", 2);
    before.item06 = QByteArray("\x07\x00", 2);
    controller.setStore(before);

    UpdateSession session(pair.tool(), 1033);
    QStringList messages;
    QObject::connect(&session, &UpdateSession::messageRequested, &session, [&](const QString& m) { messages << m; });
    session.startUp();
    session.selectFirmware(path, QStringLiteral("demo.bin"));
    QVERIFY(session.state().Firmware.FirmwareFileValid);

    for (int step = 2; step <= 7; ++step) {
        session.cmdNext();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0)));
        QCOMPARE(int(session.state().StepNo), step - 1);
        if (step == 3)
            QCOMPARE(session.screen().fwOld, QStringLiteral("Ver.1.2.3"));
    }
    QCOMPARE(controller.mode(), VirtualController::Mode::Normal);
    QCOMPARE(controller.completedUpdates(), 1);
    QCOMPARE(controller.flash(), expectedFlash(sim::makeDemoFirmware(1, 3, 4, 70000)));
    NormalController::Store after = controller.store();
    QCOMPARE(after.modelName, before.modelName);
    QCOMPARE(after.serialNumber, before.serialNumber);
    QCOMPARE(after.item04, before.item04);
    QCOMPARE(after.firmwareVersion, QByteArray("\x0D\x04", 2));  // the new firmware's
    QVERIFY(!pair.tool().isOpen());

    QSignalSpy quit(&session, &UpdateSession::quitRequested);
    session.cmdNext();  // step 8
    session.cmdNext();  // "End"
    QCOMPARE(quit.count(), 1);
}

// A controller of 1024 blocks whose files keep their version elsewhere, from
// a table of the tests: the model read in step 2 chooses how its file is read,
// how many blocks are written and verified, and the bar's range.
void TstSessionWalk::largerControllerFollowsItsProfile()
{
    const ControllerProfile& large = qz::test::kLargeProfile;
    const int imageBytes = 1024 * 256 - 5000;
    const QByteArray file = sim::makeDemoFirmware(1, 3, 4, imageBytes, large);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.bin"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    out.close();

    VirtualPortPair pair;
    VirtualController controller(pair.device());
    controller.setProfile(large);
    controller.setAutoSwitch(true);
    controller.setNewFirmwareVersion(13, 4);
    NormalController::Store before = controller.store();
    before.modelName = QByteArray("QZB-8800", 8);
    before.serialNumber = QByteArray(" 12345", 6);
    before.firmwareVersion = QByteArray("\x0C\x03", 2);
    controller.setStore(before);

    UpdateSession session(pair.tool(), 1033);
    session.setProfiles(qz::test::kTestProfiles);
    QStringList messages;
    QObject::connect(&session, &UpdateSession::messageRequested, &session, [&](const QString& m) { messages << m; });
    double barMax = 0;
    double barValue = 0;
    int lastBlock = -1;
    session.startUp();
    session.selectFirmware(path, QStringLiteral("large.bin"));
    QVERIFY(session.state().Firmware.FirmwareFileValid);
    // Not known yet: read where today's controller keeps it.
    QCOMPARE(session.screen().fwNew, QStringLiteral("Ver.0.0.0"));

    for (int step = 2; step <= 7; ++step) {
        QMetaObject::Connection bar, blocks;
        if (step == 5) {
            bar = QObject::connect(&session, &UpdateSession::progress, &session, [&](double value, double max) {
                barValue = value;
                barMax = max;
            });
            blocks =
                QObject::connect(&session, &UpdateSession::flashBlock, &session, [&](int block, FlashBlockWork work) {
                    if (work == FlashBlockWork::Verify)
                        lastBlock = block;
                });
        }
        session.cmdNext();
        QObject::disconnect(bar);
        QObject::disconnect(blocks);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0)));
        QCOMPARE(int(session.state().StepNo), step - 1);
        if (step == 3) {
            QCOMPARE(&session.profile(), &large);
            QCOMPARE(session.screen().fwNew, QStringLiteral("Ver.1.3.4"));
            QCOMPARE(session.versionOrder(), VersionOrder::Newer);
        }
    }
    QCOMPARE(barMax, 1024.0);
    QCOMPARE(barValue, 1024.0);
    QCOMPARE(lastBlock, 1023);
    QCOMPARE(controller.completedUpdates(), 1);
    QByteArray image = file.mid(FW_HEADER_SIZE);
    image.append(QByteArray(1024 * 256 - image.size(), char(0xFF)));
    QVERIFY(controller.flash() == image);
    QCOMPARE(controller.store().modelName, before.modelName);
    QCOMPARE(controller.store().serialNumber, before.serialNumber);

    // Step 8 finds the restarted controller at the file's version, read
    // where this controller's files keep it.
    session.setVersionCheckTiming(100, 1500);
    QSignalSpy checked(&session, &UpdateSession::newVersionChecked);
    session.cmdNext();
    QVERIFY(checked.wait(10000));
    QCOMPARE(session.newVersionCheck(), NewVersionCheck::Matches);
}

// Where the cable is pulled during a run.
enum class PullAt { Step2, Step5BeforeErase, Step5AfterErase, Step7Init, Step7WriteBack };

void TstSessionWalk::lostDeviceTellsStateThenNextFinishes_data()
{
    QTest::addColumn<int>("pullAt");
    QTest::addColumn<int>("step");             // the step that failed
    QTest::addColumn<int>("state");            // LostState the message tells
    QTest::addColumn<QString>("backupState");  // of the backup file afterwards; empty: none
    QTest::newRow("step 2") << int(PullAt::Step2) << 2 << int(LostState::Unchanged) << QString();
    // Nothing erased: the backup still says so.
    QTest::newRow("step 5, before the erase")
        << int(PullAt::Step5BeforeErase) << 5 << int(LostState::Unchanged) << "read";
    QTest::newRow("step 5, block 40 of the writing")
        << int(PullAt::Step5AfterErase) << 5 << int(LostState::Erased) << "flashing";
    QTest::newRow("step 7, the initialisation")
        << int(PullAt::Step7Init) << 7 << int(LostState::ValuesNotWritten) << "flashed";
    QTest::newRow("step 7, writing back")
        << int(PullAt::Step7WriteBack) << 7 << int(LostState::ValuesNotWritten) << "flashed";
}

// The cable is pulled while a step runs: error 46 at every step, with the
// state the controller is left in; plugged in again, Next (the one thing
// the message asks for) finishes the update with the controller's values.
void TstSessionWalk::lostDeviceTellsStateThenNextFinishes()
{
    QFETCH(int, pullAt);
    QFETCH(int, step);
    QFETCH(int, state);
    QFETCH(QString, backupState);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.bin"));
    QVERIFY(writeDemoFirmware(path, 1, 3, 4, 70000));

    VirtualPortPair pair;
    VirtualController controller(pair.device());
    controller.setAutoSwitch(true);
    controller.setNewFirmwareVersion(13, 4);
    NormalController::Store before;
    before.modelName = QByteArray("QZA-4411", 8);
    before.serialNumber = QByteArray(" 27182", 6);
    before.item04 = QByteArray("\xC8\x00", 2);
    before.firmwareVersion = QByteArray("\x0C\x03", 2);
    before.item06 = QByteArray("\x07\x00", 2);
    controller.setStore(before);

    UpdateSession session(pair.tool(), 1033);
    session.setBackupFolder(dir.filePath(QStringLiteral("backups")));
    QStringList messages;
    QObject::connect(&session, &UpdateSession::messageRequested, &session, [&](const QString& m) { messages << m; });
    session.startUp();
    session.selectFirmware(path, QStringLiteral("demo.bin"));

    bool pulled = false;
    auto pull = [&] {
        if (pulled)
            return;
        pulled = true;
        QTimer::singleShot(0, &pair, [&] { pair.device().vanish(); });
    };
    const PullAt at = static_cast<PullAt>(pullAt);
    QObject::connect(&inside(session).link, &NormalLink::recordSent, &session, [&](int sent, int) {
        const SessionState& st = session.state();
        if ((at == PullAt::Step2 && st.isStep(Step::GetParameters) && sent == 3) ||
            (at == PullAt::Step7Init && st.isStep(Step::UpdateParameters) && session.awaitingInitialisation()) ||
            (at == PullAt::Step7WriteBack && st.isStep(Step::UpdateParameters) && sent == 3 &&
             inside(session).link.state().QueueLast == 4))
            pull();
    });
    QObject::connect(&inside(session).flash, &FlashSequence::stageStarted, &session, [&](FlashStage s) {
        if (at == PullAt::Step5BeforeErase && s == FlashStage::BaudRate)
            pull();
    });
    QObject::connect(&inside(session).flash, &FlashSequence::blockStarted, &session, [&](FlashStage s, int b) {
        if (at == PullAt::Step5AfterErase && s == FlashStage::Write && b == 40)
            pull();
    });

    while (!pulled && session.state().StepNo < stepNo(Step::Finish)) {
        session.cmdNext();
        if (!pulled)
            QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0)));
    }
    QVERIFY(pulled);
    QCOMPARE(messages, QStringList{errorMessage(Error::DeviceLost, 1033, quint8(state))});
    QCOMPARE(int(session.state().ErrorDetail), state);
    QCOMPARE(int(session.state().StepNo), step - 2);  // back on the screen before the failed step
    QCOMPARE(session.windowOutcome().code, 46);
    if (!backupState.isEmpty()) {
        BackupRecord r;
        QString why;
        QVERIFY2(readBackupFile(session.state().Backup.Path, r, why), qPrintable(why));
        QCOMPARE(backupProgressName(r.progress), backupState);
    }

    // Plugged in again, the controller restarted as the screen the wizard
    // went back to asks (its lines come up with it): Next, as the message
    // says, and on to the end.
    pair.device().restore();
    QCOMPARE(pair.device().openPort(), OpenFailure::None);
    controller.setMode(controller.mode());
    messages.clear();
    while (session.state().StepNo < stepNo(Step::Finish)) {
        const int stepBefore = session.state().StepNo;
        session.cmdNext();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0)));
        QCOMPARE(int(session.state().StepNo), stepBefore + 1);
    }
    QCOMPARE(controller.flash(), expectedFlash(sim::makeDemoFirmware(1, 3, 4, 70000)));
    const NormalController::Store after = controller.store();
    QCOMPARE(after.modelName, before.modelName);
    QCOMPARE(after.serialNumber, before.serialNumber);
    QCOMPARE(after.item04, before.item04);
}

namespace {

// The controller stays silent for its next `requests` requests.
void silence(VirtualController& controller, int requests)
{
    ControllerFault f;
    f.normal.fault = NormalController::Fault::Silence;
    f.normal.times = requests;
    controller.addFault(f);
}

// Steps 2 to 7 of an update to the demo firmware 1.3.4 of a controller that
// reports `majorMinor`.`patch` once flashed; the session is left on step 7.
void updateToStep7(UpdateSession& session, VirtualController& controller, const QString& firmwarePath,
                   quint8 majorMinor, quint8 patch)
{
    controller.setAutoSwitch(true);
    controller.setNewFirmwareVersion(majorMinor, patch);
    NormalController::Store before;
    before.modelName = QByteArray("QZA-44\0 ", 8);
    before.serialNumber = QByteArray(" 1234\0", 6);
    before.item04 = QByteArray("\xC8\x00", 2);
    before.firmwareVersion = QByteArray("\x0C\x03", 2);
    before.item06 = QByteArray("\x07\x00", 2);
    controller.setStore(before);
    session.startUp();
    session.selectFirmware(firmwarePath, QStringLiteral("demo.bin"));
    while (session.state().StepNo < stepNo(Step::UpdateParameters))
        session.cmdNext();
}

}  // namespace

void TstSessionWalk::restartedControllerVersionIsTold_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("majorMinor");  // what the controller reports after the flash
    QTest::addColumn<int>("patch");
    QTest::addColumn<int>("silentRequests");  // after step 7
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("text");
    const int english = 1033, japanese = 1041;
    QTest::newRow("matches") << english << 13 << 4 << 0 << int(NewVersionCheck::Matches)
                             << "Controller now reports Ver.1.3.4: matches the file";
    QTest::newRow("matches, Japanese")
        << japanese << 13 << 4 << 0 << int(NewVersionCheck::Matches)
        << QString::fromUtf8("QZシステムのファームウェアバージョンは Ver.1.3.4 です：ファイルと一致しています");
    QTest::newRow("another revision") << english << 13 << 5 << 0 << int(NewVersionCheck::Differs)
                                      << "Controller now reports Ver.1.3.5: does not match the file (Ver.1.3.4)";
    QTest::newRow("another minor version, Japanese")
        << japanese << 12 << 4 << 0 << int(NewVersionCheck::Differs)
        << QString::fromUtf8(
               "QZシステムのファームウェアバージョンは Ver.1.2.4 です：ファイル（Ver.1.3.4）と一致しません");
    // Silent through the first read's sends and resends, then answering:
    // the read is tried again.
    QTest::newRow("answers on a later try") << english << 13 << 4 << 14 << int(NewVersionCheck::Matches)
                                            << "Controller now reports Ver.1.3.4: matches the file";
    QTest::newRow("silent") << english << 13 << 4 << 1000000 << int(NewVersionCheck::NoAnswer)
                            << "The controller does not answer yet: its firmware version could not be read.\r\n"
                               "Re-start it and make sure it reports Ver.1.3.4.";
}

// On step 8 the restarted controller's firmware version is read and held
// against the file's, without blocking and without changing anything on
// the controller; a silent one is told, and the update stays completed.
void TstSessionWalk::restartedControllerVersionIsTold()
{
    QFETCH(int, language);
    QFETCH(int, majorMinor);
    QFETCH(int, patch);
    QFETCH(int, silentRequests);
    QFETCH(int, outcome);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.bin"));
    QVERIFY(writeDemoFirmware(path, 1, 3, 4, 70000));
    VirtualPortPair pair;
    VirtualController controller(pair.device());
    UpdateSession session(pair.tool(), quint16(language));
    session.setBackupFolder(dir.filePath(QStringLiteral("backups")));
    QStringList messages;
    QObject::connect(&session, &UpdateSession::messageRequested, &session, [&](const QString& m) { messages << m; });
    updateToStep7(session, controller, path, quint8(majorMinor), quint8(patch));
    QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0)));
    QCOMPARE(controller.mode(), VirtualController::Mode::Normal);
    const NormalController::Store stored = controller.store();
    const int writes = controller.writes();
    if (silentRequests > 0)
        silence(controller, silentRequests);

    session.setVersionCheckTiming(100, 1500);
    QSignalSpy checked(&session, &UpdateSession::newVersionChecked);
    session.cmdNext();  // step 8
    QCOMPARE(int(session.state().StepNo), stepNo(Step::Finish));
    // Back from Next at once: the answer comes later.
    QCOMPARE(session.newVersionCheck(), NewVersionCheck::Reading);
    QVERIFY(checked.wait(10000));
    QCOMPARE(int(session.newVersionCheck()), outcome);
    QCOMPARE(session.newVersionText(), text);
    QCOMPARE(session.screen().process, text);
    QVERIFY(messages.isEmpty());
    QCOMPARE(session.windowOutcome().result, QStringLiteral("completed"));
    QCOMPARE(session.windowOutcome().code, 0);
    // Read only: nothing written, nothing changed, the port let go.
    QCOMPARE(controller.writes(), writes);
    QCOMPARE(controller.store().modelName, stored.modelName);
    QCOMPARE(controller.store().serialNumber, stored.serialNumber);
    QCOMPARE(controller.store().item04, stored.item04);
    QVERIFY(!pair.tool().isOpen());

    QSignalSpy quit(&session, &UpdateSession::quitRequested);
    session.cmdNext();  // "End"
    QCOMPARE(quit.count(), 1);
}

// End on step 8 while the controller has not answered yet: the read stops
// there and then, and the port is let go.
void TstSessionWalk::endOnStep8StopsTheVersionRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.bin"));
    QVERIFY(writeDemoFirmware(path, 1, 3, 4, 70000));
    VirtualPortPair pair;
    VirtualController controller(pair.device());
    UpdateSession session(pair.tool(), 1033);
    session.setBackupFolder(dir.filePath(QStringLiteral("backups")));
    updateToStep7(session, controller, path, 13, 4);
    silence(controller, 1000000);
    session.setVersionCheckTiming(50, 60000);
    QSignalSpy checked(&session, &UpdateSession::newVersionChecked);
    QSignalSpy quit(&session, &UpdateSession::quitRequested);
    session.cmdNext();  // step 8
    QTest::qWait(300);
    QCOMPARE(session.newVersionCheck(), NewVersionCheck::Reading);
    session.cmdNext();  // "End"
    QCOMPARE(quit.count(), 1);
    QCOMPARE(session.newVersionCheck(), NewVersionCheck::None);
    QVERIFY(!pair.tool().isOpen());
    QTest::qWait(300);
    QVERIFY(!pair.tool().isOpen());
    QVERIFY(checked.isEmpty());
}

QTEST_GUILESS_MAIN(TstSessionWalk)
#include "tst_session_walk.moc"
