// The virtual controller that switches modes on its own, against the tool's
// real flash code (the whole wizard's walk: tests/wizard/tst_session_walk).

#include "flash/flash_rig.h"
#include "link/virtual_port.h"
#include "sim/demo_firmware.h"
#include "sim/virtual_controller.h"

#include <QTemporaryDir>
#include <QTest>

using namespace qz;
using namespace qz::sim;
using qz::test::ToolSide;

class TstVirtualController : public QObject {
    Q_OBJECT
private slots:
    void incompleteUpdateStaysInBootMode();
    void bytesSwitchModesWithoutModemLines();
};

void TstVirtualController::incompleteUpdateStaysInBootMode()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.bin"));
    QVERIFY(writeDemoFirmware(path));

    VirtualPortPair pair;
    VirtualController controller(pair.device());
    controller.setAutoSwitch(true);
    ToolSide tool(pair.tool());
    tool.file.selectFile(path, QStringLiteral("demo.bin"));
    QVERIFY(tool.fw.FirmwareFileValid);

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
    QCOMPARE(qz::code(tool.run().ErrorCode), quint8(33));  // no reply in time
    QCOMPARE(controller.mode(), VirtualController::Mode::Boot);
    QCOMPARE(controller.completedUpdates(), 0);

    // Step 5 run again from its beginning now completes.
    QCOMPARE(qz::code(tool.run().ErrorCode), quint8(0));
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
