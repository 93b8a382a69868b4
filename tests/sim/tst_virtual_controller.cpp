// The whole update, steps 1 to 8, through the real session, link and flash
// code against the virtual controller that switches modes on its own.

#include "core/firmware_state.h"
#include "link/virtual_port.h"
#include "sim/demo_firmware.h"
#include "sim/virtual_controller.h"
#include "common/session_access.h"
#include "wizard/update_session.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qz;
using namespace qz::sim;

class TstVirtualController : public QObject {
    Q_OBJECT
private slots:
    void wholeUpdateFollowsTheWizard();
    void incompleteUpdateStaysInBootMode();
    void bytesSwitchModesWithoutModemLines();
};

namespace {

QByteArray expectedFlash(const QByteArray& file)
{
    QByteArray image = file.mid(FW_HEADER_SIZE);
    image.append(QByteArray(FW_BLOCK_COUNT * FW_BLOCK_SIZE - image.size(), char(0xFF)));
    return image;
}

}  // namespace

void TstVirtualController::wholeUpdateFollowsTheWizard()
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

void TstVirtualController::incompleteUpdateStaysInBootMode()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.bin"));
    QVERIFY(writeDemoFirmware(path));

    VirtualPortPair pair;
    VirtualController controller(pair.device());
    controller.setAutoSwitch(true);
    UpdateSession session(pair.tool(), 1033);
    QStringList messages;
    QObject::connect(&session, &UpdateSession::messageRequested, &session, [&](const QString& m) { messages << m; });
    session.startUp();
    inside(session).firmwareFile.selectFile(path, QStringLiteral("demo.bin"));
    inside(session).st.StepNo = 3;  // the step-4 screen

    // The controller goes quiet in the middle of programming.
    bool armed = true;
    connect(&controller, &VirtualController::modeChanged, this, [&](VirtualController::Mode m) {
        if (m == VirtualController::Mode::Boot && armed) {
            BootController::Fault f;
            f.stage = BootController::Stage::ProgramData;
            f.kind = BootController::FaultKind::Silence;
            f.block = 100;
            controller.boot()->addFault(f);
            armed = false;
        }
    });
    session.cmdNext();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(int(inside(session).st.StepNo), 3);
    QCOMPARE(controller.mode(), VirtualController::Mode::Boot);
    QCOMPARE(controller.completedUpdates(), 0);

    // Next from the step-4 screen repeats step 5, which now completes.
    messages.clear();
    session.cmdNext();
    QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0)));
    QCOMPARE(int(inside(session).st.StepNo), 4);
    // The controller restarts in normal mode once the tool lets go of the line.
    QTRY_COMPARE(controller.mode(), VirtualController::Mode::Normal);
    QCOMPARE(controller.completedUpdates(), 1);
}

void TstVirtualController::bytesSwitchModesWithoutModemLines()
{
    VirtualPortPair pair;
    VirtualController controller(pair.device());
    controller.noticeIncoming(QByteArray(1, '\0'));
    QCOMPARE(controller.mode(), VirtualController::Mode::Normal);  // only when switching on its own
    controller.setAutoSwitch(true);
    controller.noticeIncoming(QByteArray("\xFF\xFF", 2));
    QCOMPARE(controller.mode(), VirtualController::Mode::Normal);
    controller.noticeIncoming(QByteArray(1, '\0'));
    QCOMPARE(controller.mode(), VirtualController::Mode::Boot);
    QVERIFY(controller.boot());
    QVERIFY(!controller.normal());
    controller.noticeIncoming(QByteArray("\x01\x01\x00\xFF\x03", 5));
    QCOMPARE(controller.mode(), VirtualController::Mode::Boot);
    controller.noticeIncoming(QByteArray("\xFF\xFF\xFF\xFF\xFF", 5));
    QCOMPARE(controller.mode(), VirtualController::Mode::Normal);
}

QTEST_GUILESS_MAIN(TstVirtualController)
#include "tst_virtual_controller.moc"
