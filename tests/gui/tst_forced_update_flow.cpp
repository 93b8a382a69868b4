// A forced update from the dialog to the end of step 7 against the virtual
// controller: the entered model name and serial number are written to the
// controller, and the entered serial number opens its write access.

#include "gui/force_update_dialog.h"
#include "link/virtual_port.h"
#include "sim/boot_controller.h"
#include "sim/demo_firmware.h"
#include "sim/normal_controller.h"
#include "core/backup_file.h"
#include "common/session_access.h"
#include "wizard/update_session.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace qz;

class TstForcedUpdateFlow : public QObject {
    Q_OBJECT
private slots:
    void forcedValuesReachTheController();
};

void TstForcedUpdateFlow::forcedValuesReachTheController()
{
    VirtualPortPair pair;
    UpdateSession session(pair.tool(), 1033);
    QStringList messages;
    QObject::connect(&session, &UpdateSession::messageRequested, &session,
                     [&messages](const QString& m) { messages << m; });
    session.startUp();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("qz.bin"));
    QVERIFY(sim::writeDemoFirmware(file, 1, 3, 0));
    session.selectFirmware(file, QStringLiteral("qz.bin"));
    QVERIFY(session.state().Firmware.FirmwareFileValid);

    // The controller's identity cannot be read: the operator forces it.
    ForceUpdateDialog dlg(session, [&session](const QString& m) { session.showMessage(m); });
    QTimer::singleShot(0, &dlg, [&] {
        dlg.findChild<QComboBox*>(QStringLiteral("cboModel"))->setCurrentIndex(1);
        QTest::keyClicks(dlg.findChild<QLineEdit*>(QStringLiteral("txtSerial")), QStringLiteral("04213"));
        QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("cmdSet")), Qt::LeftButton);
    });
    QTimer::singleShot(10000, &dlg, [&] { dlg.done(-1); });  // safety net
    QCOMPARE(dlg.exec(), int(QDialog::Accepted));
    session.forcedUpdateEntry();
    QCOMPARE(session.state().StepNo, quint8(2));

    // Step 4, then step 5 against the controller in boot mode.
    session.cmdNext();
    QCOMPARE(session.state().StepNo, quint8(3));
    auto boot = std::make_unique<sim::BootController>(pair.device());
    session.cmdNext();
    QCOMPARE(messages, QStringList{});
    QCOMPARE(session.state().StepNo, quint8(4));
    boot.reset();
    pair.device().closePort();

    // Step 6, then step 7 against the controller restarted in normal mode.
    // Its store still holds the serial number of its label and an unreadable
    // model name.
    session.cmdNext();
    QCOMPARE(session.state().StepNo, quint8(5));
    sim::NormalController controller(pair.device());
    controller.setStore(QByteArrayLiteral("\xff\xff\xff\xff\xff\xff\xff\xff"), QByteArrayLiteral(" 04213"), 3, 13, 0,
                        0);
    controller.simulateFirmwareUpdate(13, 0);
    session.cmdNext();
    QCOMPARE(messages, QStringList{});
    QCOMPARE(session.state().StepNo, quint8(6));

    QCOMPARE(controller.store().modelName, QByteArrayLiteral("QZA-4410"));
    QCOMPARE(controller.store().serialNumber, QByteArrayLiteral(" 04213"));
    // The first request of step 7 opens write access with the entered number.
    QVERIFY(!controller.received().isEmpty());
    const sim::NormalController::Request& first = controller.received().first();
    QCOMPARE(first.code, quint8(127));
    QCOMPARE(first.payload, QByteArrayLiteral("\x02 04213"));

    // The entered values were kept in a backup before step 5, marked as
    // entered, and the update is complete.
    BackupRecord backup;
    QString why;
    QVERIFY2(readBackupFile(session.state().Backup.Path, backup, why), qPrintable(why));
    QVERIFY(backup.entered);
    QCOMPARE(backup.values.ModelName, QStringLiteral("QZA-4410"));
    QCOMPARE(backup.values.SerialNumber, QStringLiteral(" 04213"));
    QCOMPARE(backup.progress, BackupProgress::Restored);
}

QTEST_MAIN(TstForcedUpdateFlow)
#include "tst_forced_update_flow.moc"
