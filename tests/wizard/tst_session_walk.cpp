// The whole update, steps 1 to 8, through the real session, link and flash
// code against the virtual controller that switches modes on its own.

#include "core/firmware_state.h"
#include "link/virtual_port.h"
#include "sim/demo_firmware.h"
#include "sim/virtual_controller.h"
#include "common/expected_flash.h"
#include "common/session_access.h"
#include "wizard/update_session.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qz;
using namespace qz::sim;
using qz::test::expectedFlash;

class TstSessionWalk : public QObject {
    Q_OBJECT
private slots:
    void wholeUpdateFollowsTheWizard();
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
    inside(session).firmwareFile.selectFile(path, QStringLiteral("demo.bin"));
    QVERIFY(inside(session).st.Firmware.FirmwareFileValid);

    for (int step = 2; step <= 7; ++step) {
        session.cmdNext();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0)));
        QCOMPARE(int(inside(session).st.StepNo), step - 1);
        if (step == 3)
            QCOMPARE(inside(session).screen.fwOld, QStringLiteral("Ver.1.2.3"));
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

QTEST_GUILESS_MAIN(TstSessionWalk)
#include "tst_session_walk.moc"
