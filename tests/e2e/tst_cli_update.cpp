// The command-line update in this process: CliUpdate drives an UpdateSession
// on the tool end of a virtual cable whose device end carries the virtual
// controller (switching modes as the operator would).

#include "app/cli_texts.h"
#include "app/cli_update.h"
#include "flash/firmware_state.h"
#include "link/virtual_port.h"
#include "sim/demo_firmware.h"
#include "sim/virtual_controller.h"
#include "wizard/error_messages.h"
#include "wizard/update_session.h"
#include "wizard/wizard_texts.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace qz;
using namespace qz::sim;

class TstCliUpdate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void wholeUpdate_data();
    void wholeUpdate();
    void noEnterAtAPrompt_data();
    void noEnterAtAPrompt();
    void ctrlCDuringFirmwareUpdate();
    void ctrlCAtAPrompt();
    void failingStepGivesItsCode();
    void missingFirmwareFile();

private:
    QTemporaryDir dir_;
    QString firmware_;
    QByteArray expectedFlash_;
};

namespace {

NormalController::Store originalStore()
{
    NormalController::Store s;
    s.modelName = QByteArrayLiteral("QZA-4411");
    s.serialNumber = QByteArrayLiteral(" 27182");
    s.item04 = QByteArray("\x64\x00", 2);
    s.firmwareVersion = QByteArray("\x0C\x03", 2);
    s.item06 = QByteArray("\x05\x00", 2);
    return s;
}

// The session, the controller and what the command line prints.
struct Rig {
    explicit Rig(quint16 languageId = 1033) : session(pair.tool(), languageId)
    {
        controller.setAutoSwitch(true);
        controller.setStore(originalStore());
    }
    int run(const CliOptions& o, bool terminal = false)
    {
        cli = std::make_unique<CliUpdate>(
            session, out, err, [this] { return confirm ? confirm() : false; }, terminal);
        const int rc = cli->run(o, 1);
        out.flush();
        err.flush();
        return rc;
    }
    // Parameter requests the controller got in normal mode since it last started.
    int normalRequests() const { return controller.normal() ? int(controller.normal()->received().size()) : 0; }

    VirtualPortPair pair;
    VirtualController controller{pair.device()};
    UpdateSession session;
    QString outText, errText;
    QTextStream out{&outText};
    QTextStream err{&errText};
    std::function<bool()> confirm;
    std::unique_ptr<CliUpdate> cli;
};

CliOptions options(const QString& firmware, bool yes)
{
    CliOptions o;
    o.device = QStringLiteral("virtual");
    o.firmware = firmware;
    o.yes = yes;
    o.updateBaudIndex = 5;
    return o;
}

QString stepLabel(int step, quint16 lang)
{
    return wizardText(static_cast<WizardText>(static_cast<int>(WizardText::LblProcess01) + step - 1), lang);
}

}  // namespace

void TstCliUpdate::initTestCase()
{
    QVERIFY(dir_.isValid());
    firmware_ = dir_.filePath(QStringLiteral("fw.bin"));
    QVERIFY(writeDemoFirmware(firmware_, 1, 4, 2, 90000));
    expectedFlash_ = makeDemoFirmware(1, 4, 2, 90000).mid(FW_HEADER_SIZE);
    expectedFlash_.append(QByteArray(FW_BLOCK_COUNT * FW_BLOCK_SIZE - expectedFlash_.size(), char(0xFF)));
}

void TstCliUpdate::wholeUpdate_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("yes");
    QTest::newRow("lines, Enter asked") << false << false;
    QTest::newRow("bars, --yes") << true << true;
}

void TstCliUpdate::wholeUpdate()
{
    QFETCH(bool, terminal);
    QFETCH(bool, yes);
    Rig rig;
    const QString bootPrompt = cliText(CliText::PromptBootMode, 1033);
    const QString normalPrompt = cliText(CliText::PromptNormalMode, 1033);
    QStringList asked;  // what stood when the operator was asked
    rig.confirm = [&] {
        rig.out.flush();
        const bool boot = rig.outText.endsWith(bootPrompt + QLatin1Char('\n'));
        const bool normal = rig.outText.endsWith(normalPrompt + QLatin1Char('\n'));
        asked << QStringLiteral("%1, %2")
                     .arg(boot ? QStringLiteral("boot prompt") : normal ? QStringLiteral("normal prompt")
                                                                      : QStringLiteral("no prompt"),
                          rig.controller.flash() == expectedFlash_ ? QStringLiteral("flashed")
                                                                   : QStringLiteral("not flashed"));
        return true;
    };

    QCOMPARE(rig.run(options(firmware_, yes), terminal), kCliOk);
    QVERIFY2(rig.errText.isEmpty(), qPrintable(rig.errText));
    if (yes) {
        QVERIFY(asked.isEmpty());
        QVERIFY(!rig.outText.contains(bootPrompt));
        QVERIFY(!rig.outText.contains(normalPrompt));
    } else {
        QCOMPARE(asked, (QStringList{"boot prompt, not flashed", "normal prompt, flashed"}));
    }

    const QString& out = rig.outText;
    QVERIFY(out.contains(QStringLiteral("Before update : Ver.1.2.3\n")));
    QVERIFY(out.contains(QStringLiteral("After update  : Ver.1.4.2\n")));
    QVERIFY(out.endsWith(cliText(CliText::Completed, 1033) + QLatin1Char('\n')));
    if (terminal) {
        // One line redrawn per activity: a bar, the share done, the activity.
        QVERIFY(out.contains(QStringLiteral("\r[###############...............]  50%  Now writing new firmware 256 Block")));
        QVERIFY(out.contains(QStringLiteral("\r[#############################.]  99%  Now verifying 511 Block")));
        QVERIFY(out.contains(QStringLiteral("\r[##############################] 100%  Verifying completed")));
        QVERIFY(!out.contains(QStringLiteral("256 Block\n")));
    } else {
        // Plain lines, every 64th block of the long stages.
        QVERIFY(!out.contains(QLatin1Char('\r')));
        QVERIFY(out.contains(QStringLiteral("\nNow writing new firmware 448 Block\nNow writing new firmware 511 Block\n"
                                            "Writing new firmware completed\n")));
        QVERIFY(out.contains(QStringLiteral("\nVerifying started\nNow verifying 0 Block\nNow verifying 64 Block\n")));
        QVERIFY(!out.contains(QStringLiteral("Now writing new firmware 65 Block")));
    }

    // The controller: new firmware, its parameters as they were.
    QCOMPARE(rig.controller.completedUpdates(), 1);
    QCOMPARE(rig.controller.flash(), expectedFlash_);
    const NormalController::Store after = rig.controller.store();
    QCOMPARE(after.modelName, originalStore().modelName);
    QCOMPARE(after.serialNumber, originalStore().serialNumber);
    QCOMPARE(after.item04, originalStore().item04);
    QVERIFY(!rig.pair.tool().isOpen());
}

void TstCliUpdate::noEnterAtAPrompt_data()
{
    QTest::addColumn<quint16>("lang");
    QTest::addColumn<int>("enters");  // Enters before the end of input
    QTest::addColumn<int>("stepNotRun");
    QTest::newRow("before step 5") << quint16(1033) << 0 << 5;
    QTest::newRow("before step 7") << quint16(1033) << 1 << 7;
    QTest::newRow("before step 5, Japanese") << quint16(1041) << 0 << 5;
}

void TstCliUpdate::noEnterAtAPrompt()
{
    QFETCH(quint16, lang);
    QFETCH(int, enters);
    QFETCH(int, stepNotRun);
    Rig rig(lang);
    int asked = 0;
    rig.confirm = [&] { return asked++ < enters; };

    QCOMPARE(rig.run(options(firmware_, false)), kCliNoConfirmation);
    QCOMPARE(asked, enters + 1);
    QCOMPARE(rig.errText, cliText(CliText::NoConfirmation, lang).arg(stepLabel(stepNotRun, lang)) + QLatin1Char('\n'));
    QVERIFY(!rig.pair.tool().isOpen());
    if (stepNotRun == 5) {
        // The controller never heard of boot mode; its flash is untouched.
        QCOMPARE(rig.controller.starts(VirtualController::Mode::Boot), 0);
        QCOMPARE(rig.controller.flash(), QByteArray(FW_BLOCK_COUNT * FW_BLOCK_SIZE, char(0xFF)));
    } else {
        QCOMPARE(rig.controller.completedUpdates(), 1);
        QTRY_COMPARE(rig.controller.mode(), VirtualController::Mode::Normal);
        QCOMPARE(rig.normalRequests(), 0);  // no parameter written
    }
}

void TstCliUpdate::ctrlCDuringFirmwareUpdate()
{
    Rig rig;
    // Ctrl-C once the controller has programmed 100 blocks.
    bool pressed = false;
    connect(&rig.pair.device(), &SerialPort::serialEvent, this, [&] {
        if (!pressed && rig.controller.boot() && rig.controller.boot()->blocksProgrammed() >= 100) {
            pressed = true;
            rig.cli->interrupt();
        }
    });

    QCOMPARE(rig.run(options(firmware_, true)), kCliInterrupted);
    QVERIFY(pressed);
    QCOMPARE(rig.errText, cliText(CliText::Stopped, 1033).arg(stepLabel(5, 1033)) + QLatin1Char('\n'));
    QVERIFY(!rig.pair.tool().isOpen());
    QVERIFY(rig.controller.boot()->blocksProgrammed() < FW_BLOCK_COUNT);
    QCOMPARE(rig.controller.completedUpdates(), 0);
    QVERIFY(!rig.outText.contains(cliText(CliText::Completed, 1033)));
}

void TstCliUpdate::ctrlCAtAPrompt()
{
    Rig rig;
    // The wait for Enter ends with Ctrl-C.
    rig.confirm = [&] {
        rig.cli->interrupt();
        return false;
    };
    QCOMPARE(rig.run(options(firmware_, false)), kCliInterrupted);
    QCOMPARE(rig.errText, cliText(CliText::StoppedBefore, 1033).arg(stepLabel(5, 1033)) + QLatin1Char('\n'));
    QCOMPARE(rig.controller.starts(VirtualController::Mode::Boot), 0);
    QVERIFY(!rig.pair.tool().isOpen());
}

void TstCliUpdate::failingStepGivesItsCode()
{
    Rig rig;
    NormalController::FaultRule silent;
    silent.fault = NormalController::Fault::Silence;
    silent.times = -1;
    rig.controller.normal()->addFault(silent);

    QCOMPARE(rig.run(options(firmware_, true)), 12);
    QString message = errorMessage(12, 1033);
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(rig.errText, message + QLatin1Char('\n'));
    QVERIFY(!rig.outText.contains(QStringLiteral("Before update")));
    QCOMPARE(rig.controller.starts(VirtualController::Mode::Boot), 0);
}

void TstCliUpdate::missingFirmwareFile()
{
    Rig rig;
    QCOMPARE(rig.run(options(dir_.filePath(QStringLiteral("none.bin")), true)), 21);
    QString message = errorMessage(21, 1033);
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(rig.errText, message + QLatin1Char('\n'));
    QVERIFY(rig.pair.tool().written().isEmpty());  // nothing was sent
}

QTEST_GUILESS_MAIN(TstCliUpdate)
#include "tst_cli_update.moc"
