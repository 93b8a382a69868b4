// The command-line update in this process: CliUpdate drives an UpdateSession
// on the tool end of a virtual cable whose device end carries the virtual
// controller (switching modes as the operator would).

#include "app/cli_events.h"
#include "app/cli_texts.h"
#include "app/cli_update.h"
#include "app/console.h"
#include "core/firmware_state.h"
#include "link/virtual_port.h"
#include "sim/demo_firmware.h"
#include "sim/virtual_controller.h"
#include "core/error_messages.h"
#include "core/backup_file.h"
#include "core/controller_identity.h"
#include "e2e/cli_process.h"
#include "common/session_access.h"
#include "wizard/update_session.h"
#include "wizard/wizard_texts.h"

#include <QDir>
#include <QFileInfo>
#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QJsonObject>
#include <QTest>
#include <cstring>
#include <memory>

#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace qz;
using namespace qz::sim;

// Registers AdapterIdentity with Qt's meta-type system, which QTest::addColumn<AdapterIdentity>
// and QFETCH in the restoreOntoABlankController rows need in order to carry it as test data.
Q_DECLARE_METATYPE(qz::AdapterIdentity)
using qz::test::backupFiles;

// One QTest slot per behaviour of the command-line update; a slot with a _data partner runs once
// for each row that partner adds, and QTest calls initTestCase once before all of them.
class TstCliUpdate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void wholeUpdate_data();
    void wholeUpdate();
    void eventsOnATerminalStartTheirOwnLine();
    void barsFitTheTerminal_data();
    void barsFitTheTerminal();
    void noEnterAtAPrompt_data();
    void noEnterAtAPrompt();
    void ctrlCDuringFirmwareUpdate_data();
    void ctrlCDuringFirmwareUpdate();
    void closingConsoleStopsTheFlashAtOnce();
    void ctrlCAtAPrompt();
    void failingStepGivesItsCode();
    void missingFirmwareFile_data();
    void missingFirmwareFile();
    void settingsRefusedByThePortAreNamed();
    void backupFollowsTheUpdate();
    void noFlashWithoutABackup();
    void restoreAfterTheInitialisation();
    void restoreRefusesABadFile_data();
    void restoreRefusesABadFile();
    void noticeOfAnUnfinishedUpdate_data();
    void noticeOfAnUnfinishedUpdate();
    void stopsBeforeTheFlashLeaveNoNotice();
    void dismissMarksTheFile_data();
    void dismissMarksTheFile();
    void dismissGoesAlone_data();
    void dismissGoesAlone();
    void restoreChecksTheController_data();
    void restoreChecksTheController();
    void restoreOntoASilentController_data();
    void restoreOntoASilentController();
    void blankControllerIsNotUpdated_data();
    void blankControllerIsNotUpdated();
    void restoreWhereNothingCanBeWritten_data();
    void restoreWhereNothingCanBeWritten();
    void restoreRecordsItsStateInTheBackupFolder();
    void restoreThroughASymbolicLink();
    void twoBlankControllersKeepTheirOwnIdentities();
    void restoreOntoABlankController_data();
    void restoreOntoABlankController();
    void backupAndReportNameTheAdapter();

private:
    // Holds fw.bin, written once by initTestCase and shared by every test; missingFirmwareFile
    // also makes the folder folder.bin here.
    QTemporaryDir dir_;
    // Path of the demo firmware file inside dir_; several expected restore commands embed it with
    // native separators.
    QString firmware_;
    // The whole flash a correct update leaves: the file's body after its header, padded with 0xFF
    // up to FW_BLOCK_COUNT * FW_BLOCK_SIZE bytes, so a comparison covers the unwritten tail too.
    QByteArray expectedFlash_;
};

namespace {

// The controller's parameters before any update; each call builds them anew, and originalBackup()
// must mirror them (FirmwareVersion {12, 3} for the bytes 0x0C, 0x03, Item04Value 0x64 for the
// first item04 byte).
NormalController::Store originalStore()
{
    NormalController::Store s;
    s.modelName = QByteArrayLiteral("QZA-4411");
    // The leading space is part of the six-byte serial: backups keep it as " 27182", while the
    // notice and dismiss texts show "27182".
    s.serialNumber = QByteArrayLiteral(" 27182");
    s.item04 = QByteArray("\x64\x00", 2);
    s.firmwareVersion = QByteArray("\x0C\x03", 2);
    s.item06 = QByteArray("\x05\x00", 2);
    return s;
}

// The session, the controller and what the command line prints.
struct Rig {
    // The session is bound to the tool end and the controller to the device end, so pair must
    // exist before both; it is declared before them. languageId selects the texts, 1033 in the
    // English rows and 1041 in the Japanese ones.
    explicit Rig(quint16 languageId = 1033) : session(pair.tool(), languageId)
    {
        controller.setAutoSwitch(true);
        controller.setStore(originalStore());
    }
    // Builds a fresh CliUpdate on each call, so one Rig can run several times; its output keeps
    // accumulating in outText and errText until a test clears them.
    int run(CliOptions o, bool terminal = false)
    {
        // Each rig keeps its backups apart.
        if (o.backupDir.isEmpty())
            o.backupDir = backups.path();
        // The prompt callback gives Confirmed only when confirm is set and returns true,
        // InputEnded otherwise, so a rig with no confirm and without --yes ends input at its first
        // prompt.
        cli = std::make_unique<CliUpdate>(
            session, out, err,
            [this] { return confirm && confirm() ? PromptAnswer::Confirmed : PromptAnswer::InputEnded; }, terminal);
        // The adapter is handed over before the run, so a test must set rig.adapter before calling
        // run.
        cli->setPortAdapter(adapter);
        const int rc = cli->run(o, 1);
        // QTextStream buffers; flushing makes outText and errText hold everything the run wrote
        // before the test reads them.
        out.flush();
        err.flush();
        return rc;
    }
    // Parameter requests the controller got in normal mode since it last started.
    int normalRequests() const { return controller.normal() ? int(controller.normal()->received().size()) : 0; }

    // Each rig's own temporary backup folder, used by run unless the options name another one; it
    // is removed with the rig.
    QTemporaryDir backups;
    VirtualPortPair pair;
    // Built on pair's device end, so it has to follow pair in declaration order.
    VirtualController controller{pair.device()};
    // Initialised in the constructor from pair.tool(); declared after pair for the same reason.
    UpdateSession session;
    QString outText, errText;
    // The streams write into outText and errText, which are declared first so they exist when the
    // streams are built.
    QTextStream out{&outText};
    QTextStream err{&errText};
    // Called at each prompt; a test may flush out, look at the controller or call cli->interrupt()
    // before it answers.
    std::function<bool()> confirm;
    // Declared after session, out and err, so it is destroyed before the objects it was built on.
    std::unique_ptr<CliUpdate> cli;
    AdapterIdentity adapter;  // what the system tells of the port's adapter
};

// Like originalStore() but with another identity; item04 becomes the two bytes {item04, 0}, so 7
// gives "\x07\x00", and only the low byte of the int is kept.
NormalController::Store storeOf(const QByteArray& model, const QByteArray& serial, int item04)
{
    NormalController::Store s = originalStore();
    s.modelName = model;
    s.serialNumber = serial;
    s.item04 = QByteArray(1, char(item04)) + QByteArray(1, '\0');
    return s;
}

// The backup of originalStore(), left by an update cut short after step 5.
BackupRecord originalBackup(BackupProgress progress = BackupProgress::Flashed)
{
    // Every value mirrors originalStore(), so a restore of this record gives back exactly what
    // identityOf(originalStore()) holds.
    BackupRecord saved;
    saved.values.ModelName = QString::fromLatin1(originalStore().modelName);
    saved.values.SerialNumber = QString::fromLatin1(originalStore().serialNumber);
    saved.values.Item04Value = 0x64;
    saved.values.FirmwareVersion = {12, 3};
    saved.values.Item06Value = 5;
    saved.progress = progress;
    saved.port = QStringLiteral("virtual");  // the rigs' port
    // Dated an hour back; tests that add further backups date them relative to the present time.
    saved.savedUtc = QDateTime::currentDateTimeUtc().addSecs(-3600);
    return saved;
}

// Error and wizard texts may hold CRLF line ends while the command line prints LF, so expected
// texts pass through here before they are compared.
QString plainText(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The values the update keeps, as the controller holds them.
QList<QByteArray> identityOf(const NormalController::Store& s)
{
    // Firmware version and item 6 are left out, so the comparison holds whichever version the
    // flash leaves behind.
    return {s.modelName, s.serialNumber, s.item04};
}

// Returns an empty array when the file cannot be opened; tests compare it before and after a run
// to show a file was not rewritten.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Root writes into any folder. While this lives, the thread obeys the
// permissions as their owner would: the capabilities that pass over them are
// left out of its effective set, and given back at the end.
class PermissionsObeyed {
public:
#ifdef Q_OS_LINUX
    // Does nothing unless the effective user is root and the thread's capability sets can be read;
    // then it clears three capabilities from the effective set only, leaving them permitted so the
    // destructor can raise them again.
    PermissionsObeyed()
    {
        // Version 3 of the capability interface uses two 32-bit data words, hence the arrays of
        // two; pid 0 addresses the calling thread.
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::geteuid() != 0 || ::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct data[2];
        // Starts from the saved sets so that only the three effective bits change.
        std::memcpy(data, saved_, sizeof data);
        // Capability n lives in word n / 32 at bit n % 32; a capability numbered 35, for example,
        // would clear bit 3 of data[1].
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            data[cap / 32].effective &= ~(1u << (cap % 32));
        // Remembered so the destructor writes the sets back only when they were actually changed.
        dropped_ = ::syscall(SYS_capset, &header_, data) == 0;
    }
    ~PermissionsObeyed()
    {
        // Writes back the sets read in the constructor, which raises the three effective bits
        // again.
        if (dropped_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    // A copy would restore the saved sets a second time.
    PermissionsObeyed(const PermissionsObeyed&) = delete;
    PermissionsObeyed& operator=(const PermissionsObeyed&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    // On other systems the class has no members, and building it has no effect.
    bool dropped_ = false;
#endif
};

// A folder that cannot be written (its owner may read and enter it).
bool readOnlyFolder(const QString& path, bool on)
{
    // The owner may list and enter the folder but not create, rename or delete entries in it; with
    // on false the owner's write bit comes back. The whole set is written, so group and other bits
    // end up cleared either way; false means the change failed.
    const QFile::Permissions read = QFile::ReadOwner | QFile::ExeOwner;
    return QFile::setPermissions(path, on ? read : read | QFile::WriteOwner);
}

// An update of the given firmware file on the port named "virtual", the same name the hand-made
// backups record; yes decides whether the prompts are skipped.
CliOptions options(const QString& firmware, bool yes)
{
    CliOptions o;
    o.device = QStringLiteral("virtual");
    o.firmware = firmware;
    o.yes = yes;
    // The index is passed through unchanged to the command line's options.
    o.updateBaudIndex = 5;
    return o;
}

// Steps count from 1, so step 5 is LblProcess01 + 4; this relies on the step labels being
// consecutive in WizardText.
QString stepLabel(int step, quint16 lang)
{
    return wizardText(static_cast<WizardText>(static_cast<int>(WizardText::LblProcess01) + step - 1), lang);
}

}  // namespace

// Runs once before every test; a failed check here stops the whole run.
void TstCliUpdate::initTestCase()
{
    QVERIFY(dir_.isValid());
    firmware_ = dir_.filePath(QStringLiteral("fw.bin"));
    QVERIFY(writeDemoFirmware(firmware_, 1, 4, 2, 90000));
    // The flash receives the image without its header.
    expectedFlash_ = makeDemoFirmware(1, 4, 2, 90000).mid(FW_HEADER_SIZE);
    // Pads with 0xFF to the flash size, the value an untouched controller's flash holds in
    // noEnterAtAPrompt and noFlashWithoutABackup.
    expectedFlash_.append(QByteArray(FW_BLOCK_COUNT * FW_BLOCK_SIZE - expectedFlash_.size(), char(0xFF)));
}

// Two runs: plain lines with the operator asked at each prompt, and redrawn bars with --yes.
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
    // Each prompt ends with the answers it takes.
    const QString choices = QLatin1Char('\n') + cliText(CliText::PromptChoices, 1033);
    const QString bootPrompt = cliText(CliText::PromptBootMode, 1033) + choices;
    const QString normalPrompt = cliText(CliText::PromptNormalMode, 1033) + choices;
    QStringList asked;  // what stood when the operator was asked
    // Flushes first so outText holds the prompt just written, then notes which prompt ends the
    // output and whether the flash already equals expectedFlash_; "boot prompt, not flashed" then
    // "normal prompt, flashed" shows the boot prompt comes before the flash and the normal prompt
    // after it.
    rig.confirm = [&] {
        rig.out.flush();
        const bool boot = rig.outText.endsWith(bootPrompt + QLatin1Char('\n'));
        const bool normal = rig.outText.endsWith(normalPrompt + QLatin1Char('\n'));
        asked << QStringLiteral("%1, %2").arg(boot     ? QStringLiteral("boot prompt")
                                              : normal ? QStringLiteral("normal prompt")
                                                       : QStringLiteral("no prompt"),
                                              rig.controller.flash() == expectedFlash_ ? QStringLiteral("flashed")
                                                                                       : QStringLiteral("not flashed"));
        return true;
    };

    QCOMPARE(rig.run(options(firmware_, yes), terminal), kCliOk);
    QVERIFY2(rig.errText.isEmpty(), qPrintable(rig.errText));
    if (yes) {
        // With --yes the callback is never reached and neither prompt is printed.
        QVERIFY(asked.isEmpty());
        QVERIFY(!rig.outText.contains(bootPrompt));
        QVERIFY(!rig.outText.contains(normalPrompt));
    } else {
        QCOMPARE(asked, (QStringList{"boot prompt, not flashed", "normal prompt, flashed"}));
    }

    const QString& out = rig.outText;
    QVERIFY(out.contains(QStringLiteral("Before update : Ver.1.2.3\n")));
    QVERIFY(out.contains(QStringLiteral("After update  : Ver.1.4.2\n")));
    // Completed, then the restarted controller's version (this one keeps
    // reporting the old one) against the file's; the exit stays 0.
    QVERIFY2(out.endsWith(cliText(CliText::Completed, 1033) + QLatin1Char('\n') +
                          plainText(wizardText(WizardText::RunReadNewVersion, 1033)) + QLatin1Char('\n') +
                          QStringLiteral("Controller now reports Ver.1.2.3: does not match the file (Ver.1.4.2)\n")),
             qPrintable(out));
    // While blocks are written and verified, the time the flash has taken
    // and the time it still takes.
    const QString times = QStringLiteral("  \\d+:\\d\\d, \\d+:\\d\\d left");
    auto has = [&out](const QString& pattern) { return QRegularExpression(pattern).match(out).hasMatch(); };
    if (terminal) {
        // One line redrawn per activity: a bar, the share done, the activity.
        QVERIFY(has(QStringLiteral("\\r\\[#{9}\\.{9}\\]  50%  Now writing new firmware 256 Block") + times + "\\r"));
        // At the last verified block 17 of 18 cells are filled and 99% is shown; only the
        // completed stage reaches 100%.
        QVERIFY(has(QStringLiteral("\\r\\[#{17}\\.\\]  99%  Now verifying 511 Block") + times));
        // The line after a longer one blanks what is left of it.
        QVERIFY(has(QStringLiteral("511 Block") + times +
                    QStringLiteral("\\r\\[[#.]{18}\\] +\\d+%  Verifying completed {20,}\\r")));
        // Done: full, without times.
        QVERIFY(has(QStringLiteral("\\r\\[#{18}\\] 100%  Verifying completed *\\n")));
        // On a terminal no block line ends in a newline; each redraw ends in "\r" instead.
        QVERIFY(!out.contains(QStringLiteral("256 Block\n")));
        // The erase stage shows no elapsed or remaining time.
        QVERIFY(!has(QStringLiteral("Erasing[^\\r\\n]*left")));
    } else {
        // Plain lines, every 64th block of the long stages.
        QVERIFY(!out.contains(QLatin1Char('\r')));
        // The write stage prints its last block, 511, right after 448 although 511 is not a
        // multiple of 64, and then its completion line.
        QVERIFY(has(QStringLiteral("\\nNow writing new firmware 448 Block") + times +
                    QStringLiteral("\\nNow writing new firmware 511 Block") + times +
                    QStringLiteral("\\nWriting new firmware completed\\n")));
        // Verifying restarts the block count at 0.
        QVERIFY(has(QStringLiteral("\\nVerifying started\\nNow verifying 0 Block") + times +
                    QStringLiteral("\\nNow verifying 64 Block") + times + QStringLiteral("\\n")));
        // 65 is not a multiple of 64, so plain mode never prints it.
        QVERIFY(!out.contains(QStringLiteral("Now writing new firmware 65 Block")));
    }

    // The controller: new firmware, its parameters as they were.
    QCOMPARE(rig.controller.completedUpdates(), 1);
    QCOMPARE(rig.controller.flash(), expectedFlash_);
    const NormalController::Store after = rig.controller.store();
    QCOMPARE(after.modelName, originalStore().modelName);
    QCOMPARE(after.serialNumber, originalStore().serialNumber);
    QCOMPARE(after.item04, originalStore().item04);
    // The run closes the tool end of the port before it returns.
    QVERIFY(!rig.pair.tool().isOpen());
}

void TstCliUpdate::eventsOnATerminalStartTheirOwnLine()
{
    // The bar is redrawn in place on a terminal; an event line written in
    // between ends it first, and the bar goes on below.
    Rig rig;
    // This test builds its own CliUpdate so it can set the width and hook the event writer, which
    // bypasses Rig::run and its backupDir default; the folder is therefore set by hand.
    rig.cli = nullptr;
    CliOptions o = options(firmware_, true);
    o.backupDir = rig.backups.path();
    // Writes the "@qz" event lines onto the same stream as the bars.
    CliEventWriter events(rig.session, rig.out);
    CliUpdate cli(
        rig.session, rig.out, rig.err, [] { return PromptAnswer::Confirmed; }, true);
    cli.setColumns(80);
    // Called before each event line, so a half-drawn bar line is ended first and the event begins
    // at column 0.
    events.setBeforeLine([&cli] { cli.endProgressLine(); });
    QCOMPARE(cli.run(o, 1), kCliOk);
    rig.out.flush();
    const QString& out = rig.outText;
    // Block 170 of the write is reported as an event on a line of its own.
    QVERIFY(out.contains(QStringLiteral("@qz block 170 write\n")));
    // No "@qz " may follow any character but a newline; on failure the message shows the whole
    // offending line.
    QVERIFY2(!QRegularExpression(QStringLiteral("[^\\n]@qz ")).match(out).hasMatch(),
             qPrintable(QRegularExpression(QStringLiteral("[^\\n]*[^\\n]@qz [^\\n]*")).match(out).captured()));
    // The bar after an event line is drawn again, whole.
    QVERIFY(
        QRegularExpression(
            QStringLiteral("@qz block 171 write\\n\\r?\\[[#.]{18}\\] +\\d+%  Now writing new firmware 17[01] Block"))
            .match(out)
            .hasMatch());
}

void TstCliUpdate::barsFitTheTerminal_data()
{
    QTest::addColumn<quint16>("lang");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("timesShown");
    QTest::newRow("English, 80") << quint16(1033) << 80 << true;
    QTest::newRow("Japanese, 80") << quint16(1041) << 80 << true;
    // At 60 columns the bar, the share and the activity leave no room for the times, which are
    // then left out rather than letting the line wrap.
    QTest::newRow("English, 60: no room for the times") << quint16(1033) << 60 << false;
}

void TstCliUpdate::barsFitTheTerminal()
{
    // A line as wide as the terminal wraps, and "\r" then redraws only its
    // second half: every line stays short of the last column. Japanese
    // characters take two columns each.
    QFETCH(quint16, lang);
    QFETCH(int, columns);
    QFETCH(bool, timesShown);
    // The language decides the texts and so their width in columns.
    Rig rig(lang);
    rig.cli = nullptr;
    CliOptions o = options(firmware_, true);
    o.backupDir = rig.backups.path();
    CliUpdate cli(
        rig.session, rig.out, rig.err, [] { return PromptAnswer::Confirmed; }, true);
    // Fixes the width the bars are fitted to, whatever the real terminal is.
    cli.setColumns(columns);
    QCOMPARE(cli.run(o, 1), kCliOk);
    rig.out.flush();
    // Splitting on both "\r" and "\n" makes each redraw of the bar a piece of its own.
    const QStringList lines = rig.outText.split(QRegularExpression(QStringLiteral("[\\r\\n]")));
    int blockLines = 0;
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1Char('[')))
            continue;  // the values, versions and the end are not redrawn
        // Strictly less than the width: a line reaching the last column already wraps on some
        // terminals, and "\r" would then redraw only its second half.
        QVERIFY2(displayColumns(line) < columns, qPrintable(line));
        if (line.contains(QStringLiteral(" Block")))
            ++blockLines;
    }
    // At least one bar showing a block, so the loop checked some bar lines.
    QVERIFY(blockLines > 0);
    // The text between the %1 and %2 placeholders of FlashTimes; for a template of the form "  %1,
    // %2 left" it would be ", ". Its presence right after a block count and a time shows whether
    // the times are printed.
    const QString left =
        cliText(CliText::FlashTimes, lang).section(QStringLiteral("%2"), 0, 0).section(QStringLiteral("%1"), 1);
    QCOMPARE(rig.outText.contains(
                 QRegularExpression(QStringLiteral(" Block  \\d+:\\d\\d") + QRegularExpression::escape(left))),
             timesShown);
}

void TstCliUpdate::noEnterAtAPrompt_data()
{
    QTest::addColumn<quint16>("lang");
    // How many prompts are confirmed before input ends; stepNotRun is the step the message names.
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
    // True for the first `enters` prompts, then false, which Rig turns into InputEnded.
    rig.confirm = [&] { return asked++ < enters; };

    QCOMPARE(rig.run(options(firmware_, false)), kCliNoConfirmation);
    // One ask more than the confirmed ones: the prompt at which input ended.
    QCOMPARE(asked, enters + 1);
    // The message names the step that did not run, in the row's language.
    QString expected = cliText(CliText::NoConfirmation, lang).arg(stepLabel(stepNotRun, lang)) + QLatin1Char('\n');
    if (stepNotRun == 7) {
        // The flash has erased the controller: the operator is told where its values are.
        const QString backup = rig.session.state().Backup.Path;
        QVERIFY(QFile::exists(backup));
        // The command names port virtual and the firmware by its absolute path, both paths with
        // native separators.
        expected += cliText(CliText::ValuesInBackup, lang)
                        .arg(QDir::toNativeSeparators(backup),
                             QStringLiteral("qzupdate --cli --port virtual --firmware %1 --restore %2")
                                 .arg(QDir::toNativeSeparators(QFileInfo(firmware_).absoluteFilePath()),
                                      QDir::toNativeSeparators(backup))) +
                    QLatin1Char('\n');
    }
    QCOMPARE(rig.errText, expected);
    QVERIFY(!rig.pair.tool().isOpen());
    if (stepNotRun == 5) {
        // The controller never heard of boot mode; its flash is untouched.
        QCOMPARE(rig.controller.starts(VirtualController::Mode::Boot), 0);
        QCOMPARE(rig.controller.flash(), QByteArray(FW_BLOCK_COUNT * FW_BLOCK_SIZE, char(0xFF)));
    } else {
        // Refused at the second prompt, after the flash: the new firmware is in and the controller
        // goes back to normal mode; QTRY_COMPARE lets pending events run until the mode reads
        // Normal or the wait times out.
        QCOMPARE(rig.controller.completedUpdates(), 1);
        QTRY_COMPARE(rig.controller.mode(), VirtualController::Mode::Normal);
        QCOMPARE(rig.normalRequests(), 0);  // no parameter written
    }
}

void TstCliUpdate::ctrlCDuringFirmwareUpdate_data()
{
    QTest::addColumn<int>("presses");
    // -1 in the row with no second press.
    QTest::addColumn<int>("secondAtBlock");  // the block programmed when the second press comes
    QTest::newRow("one press: the flash goes on") << 1 << -1;
    QTest::newRow("two presses: stopped") << 2 << 100;
}

void TstCliUpdate::ctrlCDuringFirmwareUpdate()
{
    QFETCH(int, presses);
    QFETCH(int, secondAtBlock);
    Rig rig;
    // Ctrl-C once the controller has programmed 100 blocks (and again at once).
    int pressed = 0;
    // serialEvent on the device end fires as traffic arrives, so the check runs while blocks are
    // being programmed; with two presses both come on consecutive events once 100 blocks are in,
    // well within the 3 s the warning allows.
    connect(&rig.pair.device(), &SerialPort::serialEvent, this, [&] {
        if (pressed < presses && rig.controller.boot() && rig.controller.boot()->blocksProgrammed() >= 100) {
            ++pressed;
            rig.cli->interrupt();
        }
    });

    const int rc = rig.run(options(firmware_, true));
    QCOMPARE(pressed, presses);
    // The first press is told that the flash cannot be aborted, and how long it still takes.
    const QString warning = rig.errText.section(QLatin1Char('\n'), 0, 2);
    const QString warningHead = cliText(CliText::FlashCannotStop, 1033).section(QLatin1Char('\n'), 0, 0);
    QCOMPARE(warning.section(QLatin1Char('\n'), 0, 0), warningHead);
    // At block 100 at least one second of flashing must still be left.
    QVERIFY2(QRegularExpression(QStringLiteral("About [1-9][0-9]* s remain\\. Ctrl-C again within 3 s"))
                 .match(warning)
                 .hasMatch(),
             qPrintable(warning));
    // One press: only the warning, and the update finishes with item 4 written back.
    if (presses == 1) {
        QCOMPARE(rc, kCliOk);
        QCOMPARE(rig.controller.completedUpdates(), 1);
        QCOMPARE(rig.controller.store().item04, originalStore().item04);
        return;
    }
    QCOMPARE(rc, kCliInterrupted);
    // The flash went on at least to the block where the second press came.
    QVERIFY(rig.controller.boot()->blocksProgrammed() >= secondAtBlock);
    const QStringList lines = rig.errText.split(QLatin1Char('\n'));
    // After the lines of the warning.
    const int after = int(cliText(CliText::FlashCannotStop, 1033).count(QLatin1Char('\n'))) + 1;
    // The stop names step 5, the flash.
    QCOMPARE(lines.value(after), cliText(CliText::Stopped, 1033).arg(stepLabel(5, 1033)));
    // The stop names the backup, which still holds the values read.
    const QString backup = rig.session.state().Backup.Path;
    QCOMPARE(
        lines.value(after + 1),
        QStringLiteral("The values of the QZ system are in the backup file %1").arg(QDir::toNativeSeparators(backup)));
    BackupRecord saved;
    QString why;
    QVERIFY2(readBackupFile(backup, saved, why), qPrintable(why));
    // Step 5 had begun: the controller may be erased.
    QCOMPARE(saved.progress, BackupProgress::Flashing);
    QCOMPARE(saved.values.SerialNumber.toLatin1(), originalStore().serialNumber);
    QVERIFY(!rig.pair.tool().isOpen());
    // Stopped part way: not every block was programmed and no completed update was counted.
    QVERIFY(rig.controller.boot()->blocksProgrammed() < FW_BLOCK_COUNT);
    QCOMPARE(rig.controller.completedUpdates(), 0);
    QVERIFY(!rig.outText.contains(cliText(CliText::Completed, 1033)));
}

void TstCliUpdate::closingConsoleStopsTheFlashAtOnce()
{
    // A closing Windows console: the system ends the program seconds later
    // whatever it does, so the one request stops the flash cleanly.
    Rig rig;
    // The request is sent once only.
    bool sent = false;
    connect(&rig.pair.device(), &SerialPort::serialEvent, this, [&] {
        if (!sent && rig.controller.boot() && rig.controller.boot()->blocksProgrammed() >= 100) {
            sent = true;
            // Closing stops the flash at its first request, without the warning a Ctrl-C gets:
            // errText's first line is already the stop message.
            rig.cli->stop(StopRequest::Closing);
        }
    });
    // kCliTerminated rather than kCliInterrupted tells this stop apart from a double Ctrl-C.
    QCOMPARE(rig.run(options(firmware_, true)), kCliTerminated);
    const QStringList lines = rig.errText.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), cliText(CliText::Stopped, 1033).arg(stepLabel(5, 1033)));
    QVERIFY(lines.value(1).startsWith(QStringLiteral("The values of the QZ system are in the backup file ")));
    QVERIFY(!rig.pair.tool().isOpen());
    QVERIFY(rig.controller.boot()->blocksProgrammed() < FW_BLOCK_COUNT);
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
    // Added before the run, so the controller stays silent in normal mode from the first request
    // on.
    NormalController::FaultRule silent;
    silent.fault = NormalController::Fault::Silence;
    silent.times = -1;
    rig.controller.normal()->addFault(silent);

    // The exit code is the error's number, and errText holds that number's message and nothing
    // more.
    QCOMPARE(rig.run(options(firmware_, true)), 12);
    QString message = errorMessage(12, 1033);
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(rig.errText, message + QLatin1Char('\n'));
    // Failed before the values were shown, and without any switch to boot mode.
    QVERIFY(!rig.outText.contains(QStringLiteral("Before update")));
    QCOMPARE(rig.controller.starts(VirtualController::Mode::Boot), 0);
}

void TstCliUpdate::missingFirmwareFile_data()
{
    // The message of the code, then the path and what is wrong with it.
    QTest::addColumn<QString>("name");  // in the test's folder
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("why");
    // A missing file gives 21, a folder where the file should be gives 23.
    QTest::newRow("nothing there") << "none.bin" << 21 << "%1 does not exist.";
    QTest::newRow("a folder") << "folder.bin" << 23 << "%1 is not a file.";
}

void TstCliUpdate::missingFirmwareFile()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, why);
    // mkpath also succeeds when the folder exists, so every row can call it.
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("folder.bin")));
    Rig rig;
    const QString path = dir_.filePath(name);
    QCOMPARE(rig.run(options(path, true)), code);
    QString message = errorMessage(quint8(code), 1033);
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The code's message, then the reason with the absolute path in native separators.
    QCOMPARE(rig.errText, message + QLatin1Char('\n') +
                              why.arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())) +
                              QLatin1Char('\n'));
    // The file is checked before anything is sent on the port.
    QVERIFY(rig.pair.tool().written().isEmpty());  // nothing was sent
}

void TstCliUpdate::settingsRefusedByThePortAreNamed()
{
    // A port that opens but takes no settings (a /dev/ttyS port with no
    // UART behind it): 15, the settings and the system's reason.
    Rig rig;
    // Every settings request is refused by the port.
    rig.pair.tool().setSettingsCheck([](const PortSettings&) { return false; });
    QCOMPARE(rig.run(options(firmware_, true)), 15);
    QString message = errorMessage(15, 1033);
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // After the code's message, a line naming the port, the settings tried and the reason;
    // startsWith leaves room for lines after it.
    QVERIFY2(
        rig.errText.startsWith(message + QStringLiteral("\nvirtual opened, but did not take the settings 307200,O,8,1: "
                                                        "the device does not take them\n")),
        qPrintable(rig.errText));
}

void TstCliUpdate::backupFollowsTheUpdate()
{
    Rig rig;
    QStringList states;  // the backup's state when the operator is asked
    // A failed read yields its reason instead, so a missing or damaged file shows up in the
    // comparison as text.
    auto state = [&] {
        BackupRecord r;
        QString why;
        return readBackupFile(rig.session.state().Backup.Path, r, why) ? backupProgressName(r.progress) : why;
    };
    rig.confirm = [&] {
        states << state();
        return true;
    };
    QCOMPARE(rig.run(options(firmware_, false)), kCliOk);
    // At the first prompt the file holds the values read, at the second it is marked flashed, and
    // after the write-back it is restored.
    QCOMPARE(states, (QStringList{"read", "flashed"}));
    QCOMPARE(state(), QStringLiteral("restored"));

    // One file in the folder, the user's only, holding what step 2 read.
    const QString path = rig.session.state().Backup.Path;
    // The file lies in the rig's backup folder.
    QCOMPARE(QFileInfo(path).absolutePath(), QDir(rig.backups.path()).absolutePath());
    // Hidden files count too, so no temporary file is left beside the backup.
    QCOMPARE(QDir(rig.backups.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
#ifdef Q_OS_WIN
    // No mode bits there: the file is the user's by the folder it is in (a
    // folder of the user's profile). It is not left read-only.
    QVERIFY(QFileInfo(path).isReadable() && QFileInfo(path).isWritable());
#else
    // Read and write for the owner only; Qt reports the owner's bits again as the ...User bits for
    // a file of the current user.
    QCOMPARE(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
#endif
    BackupRecord r;
    QString why;
    QVERIFY(readBackupFile(path, r, why));
    QCOMPARE(r.values.ModelName.toLatin1(), originalStore().modelName);
    QCOMPARE(r.values.SerialNumber.toLatin1(), originalStore().serialNumber);
    QCOMPARE(r.values.Item04Value, quint8(0x64));
    QCOMPARE(r.values.FirmwareVersion, (std::array<quint8, 2>{12, 3}));
    // The file records the firmware file's name and version beside the values.
    QCOMPARE(r.firmwareFileName, QStringLiteral("fw.bin"));
    QCOMPARE(r.firmwareFileVersion, QStringLiteral("Ver.1.4.2"));
    QCOMPARE(r.port, QStringLiteral("virtual"));
    QVERIFY(!r.entered);

    // The screen shows model, item 4 and the file after step 2; the serial
    // number, the controller's write password, is not shown as a value (the
    // file's name carries it).
    QVERIFY2(rig.outText.contains(QStringLiteral("Model name  : QZA-4411\nItem 4      : 100\nBackup file : %1\n")
                                      .arg(QDir::toNativeSeparators(path))),
             qPrintable(rig.outText));
    // The backup's path is removed first because the file name carries the serial number.
    QString shown = rig.outText + rig.errText;
    shown.remove(QDir::toNativeSeparators(path));
    QVERIFY2(!shown.contains(QStringLiteral("27182")), qPrintable(shown));
}

void TstCliUpdate::noFlashWithoutABackup()
{
    Rig rig;
    QTemporaryDir dir;
    // A plain file named "file" makes "file/backups" impossible to create.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CliOptions o = options(firmware_, true);
    o.backupDir = dir.filePath(QStringLiteral("file/backups"));  // a folder that cannot be made

    // The run stops with the BackupNotWritten code before the controller is ever switched to boot
    // mode.
    QCOMPARE(rig.run(o), int(code(Error::BackupNotWritten)));
    QString message = errorMessage(code(Error::BackupNotWritten), 1033);
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The message names the folder and the reason.
    QVERIFY2(rig.errText.startsWith(message + QStringLiteral("\n\n  ") +
                                    QDir::toNativeSeparators(o.backupDir + QLatin1Char('/'))),
             qPrintable(rig.errText));
    QCOMPARE(rig.errText.count(QLatin1Char('\n')), message.count(QLatin1Char('\n')) + 3);
    QCOMPARE(rig.controller.starts(VirtualController::Mode::Boot), 0);
    // The flash still holds nothing but 0xFF.
    QCOMPARE(rig.controller.flash(), QByteArray(FW_BLOCK_COUNT * FW_BLOCK_SIZE, char(0xFF)));
    QVERIFY(!rig.pair.tool().isOpen());
}

void TstCliUpdate::restoreAfterTheInitialisation()
{
    // An update cut short after the initialisation: the controller holds
    // blanks, its serial number (its write password) too.
    Rig rig;
    // A blank store as the initialisation leaves it, keeping the old firmware version.
    NormalController::Store blank = NormalController::blankStore();
    blank.firmwareVersion = originalStore().firmwareVersion;
    rig.controller.setStore(blank);
    rig.controller.normal()->setInitialised(true);

    BackupRecord saved;
    saved.values.ModelName = QString::fromLatin1(originalStore().modelName);
    saved.values.SerialNumber = QString::fromLatin1(originalStore().serialNumber);
    saved.values.Item04Value = 0x64;
    saved.values.FirmwareVersion = {12, 3};
    saved.progress = BackupProgress::Flashed;
    saved.port = QStringLiteral("virtual");  // taken through this port
    // Dated now, unlike originalBackup(), which it otherwise matches field for field.
    saved.savedUtc = QDateTime::currentDateTimeUtc();
    const QString path = rig.backups.filePath(QStringLiteral("cut-short.json"));
    QString why;
    QVERIFY(writeBackupFile(path, saved, why));

    CliOptions o = options(firmware_, true);
    o.restore = path;
    QCOMPARE(rig.run(o), kCliOk);
    QVERIFY2(rig.errText.isEmpty(), qPrintable(rig.errText));
    // Steps 2 to 7: the controller read first, the firmware written again.
    QVERIFY(rig.outText.contains(wizardText(WizardText::RunGetParameters, 1033)));
    QCOMPARE(rig.controller.completedUpdates(), 1);
    const NormalController::Store after = rig.controller.store();
    QCOMPARE(after.modelName, originalStore().modelName);
    QCOMPARE(after.serialNumber, originalStore().serialNumber);
    QCOMPARE(after.item04, originalStore().item04);

    // The file now tells a completed restore and is not offered again.
    BackupRecord r;
    QVERIFY(readBackupFile(path, r, why));
    QCOMPARE(r.progress, BackupProgress::Restored);
    // A restored file no longer counts as unfinished.
    QVERIFY(unfinishedBackups(rig.backups.path()).isEmpty());
}

void TstCliUpdate::restoreRefusesABadFile_data()
{
    QTest::addColumn<QByteArray>("contents");  // empty: no such file
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such file") << QByteArray() << "no such file";
    QTest::newRow("not a backup") << QByteArray("{\"model\": \"QZA-4411\"}") << "not a parameter backup of this tool";
    // Cut off in the middle of the object, so it does not parse.
    QTest::newRow("damaged") << QByteArray("{\"format\": \"qzupdate parameter backup\", \"formatVersion\": 1, ")
                             << "not JSON";
    // A file whose values are not whole: nothing of it is used.
    BackupRecord whole;
    whole.values.ModelName = QStringLiteral("QZA-4411");
    whole.values.SerialNumber = QStringLiteral(" 27182");
    whole.values.Item04Value = 100;
    whole.progress = BackupProgress::Flashed;
    whole.savedUtc = QDateTime::currentDateTimeUtc();
    const QByteArray good = backupJson(whole);
    // Each edit swaps an exact substring of the good file; qFatal ends the whole run when one is
    // missing, so a change in backupJson's output cannot leave a row testing an unedited file.
    auto edited = [&](QList<std::pair<QByteArray, QByteArray>> edits) {
        QByteArray b = good;
        for (const auto& [from, to] : edits) {
            if (!b.contains(from))
                qFatal("no %s in the backup", from.constData());
            b.replace(from, to);
        }
        return b;
    };
    // The two hex values as backupJson writes them for `whole`; the rows replace them, some
    // together with the text field, so that only the rule named in the reason is broken.
    const QByteArray modelHex = "\"515a412d34343131\"";
    const QByteArray serialHex = "\"203237313832\"";
    QTest::newRow("model of 6 bytes") << edited({{modelHex, "\"515a412d3434\""}, {"\"QZA-4411\"", "\"QZA-44\""}})
                                      << "the model name is not 8 bytes";
    QTest::newRow("model hex empty") << edited({{modelHex, "\"\""}, {"\"QZA-4411\"", "\"\""}})
                                     << "the model name is not 8 bytes";
    // A JSON array where a string is expected.
    QTest::newRow("model hex not a string") << edited({{modelHex, "[81, 90]"}}) << "the model name is not 8 bytes";
    // Only the text field changes, so the two forms of the model name no longer agree.
    QTest::newRow("model text disagrees")
        << edited({{"\"QZA-4411\"", "\"QZA-4410\""}}) << "the model name's text does not agree";
    QTest::newRow("serial of 5 bytes") << edited({{serialHex, "\"2032373138\""}, {"\" 27182\"", "\" 2718\""}})
                                       << "the serial number is not 6 bytes";
    QTest::newRow("serial of 1 byte") << edited({{serialHex, "\"20\""}, {"\" 27182\"", "\" \""}})
                                      << "the serial number is not 6 bytes";
    // Digits of other scripts in place of the hex string are refused with the length reason, not
    // read as hex.
    QTest::newRow("serial in full-width digits")
        << edited({{serialHex, "\"２０３２３７３１３８３２\""}}) << "the serial number is not 6 bytes";
    QTest::newRow("serial in Arabic-Indic digits")
        << edited({{serialHex, "\"٢٠٣٢٣٧٣١٣٨٣٢\""}}) << "the serial number is not 6 bytes";
    // 356 does not fit in a byte.
    QTest::newRow("item 4 out of range") << edited({{"\"value\": 100", "\"value\": 356"}})
                                         << "the item 4's value is not the number";
    // The right number, but as a JSON string.
    QTest::newRow("item 4 a string") << edited({{"\"value\": 100", "\"value\": \"100\""}})
                                     << "the item 4's value is not the number";
}

void TstCliUpdate::restoreRefusesABadFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, reason);
    Rig rig;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("backup.json"));
    // For the "no such file" row nothing is written, so path names a missing file.
    if (!contents.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    // The controller's identity before the run, to show afterwards that nothing was written to it.
    const QByteArray before = rig.controller.store().modelName + rig.controller.store().serialNumber;
    CliOptions o = options(firmware_, true);
    o.restore = path;
    // Every unusable file gives kCliUsage.
    QCOMPARE(rig.run(o), kCliUsage);
    // The message names the path and opens the reason; endsWith below allows more detail before
    // the closing ")".
    QVERIFY2(rig.errText.startsWith(
                 QStringLiteral("The backup file can not be used for restoring: %1 (%2").arg(path, reason)),
             qPrintable(rig.errText));
    QVERIFY2(rig.errText.endsWith(QStringLiteral("). Nothing was sent.\n")), qPrintable(rig.errText));
    QVERIFY(rig.pair.tool().written().isEmpty());  // nothing was sent
    // Model and serial as they were before the run.
    QCOMPARE(rig.controller.store().modelName + rig.controller.store().serialNumber, before);
    // The file is left as it was.
    if (!contents.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), contents);
    }
}

void TstCliUpdate::noticeOfAnUnfinishedUpdate_data()
{
    QTest::addColumn<quint16>("lang");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("controller");  // %1 file, %2 older ones
    QTest::addColumn<QString>("older");
    QTest::addColumn<QString>("commands");  // %1 firmware, %2 folder
    QTest::newRow("English")
        << quint16(1033)
        << "Notice: updates that were not completed left the values of these QZ systems in backup files:"
        << "  QZA-4411, serial number %3: \"flashed\" %4 on /dev/ttyUSB3, %1%2"
        << " (%1 older unfinished)"
        << "To write one back, with its QZ system on DEVICE: qzupdate --cli --port DEVICE --firmware %1 --restore BACKUP\n"
           "To stop its notice (the file stays): qzupdate --cli --dismiss BACKUP\n"
           "Every backup file is in %2";
    QTest::newRow("Japanese")
        << quint16(1041)
        << "お知らせ: 完了しなかった更新があり、次のQZシステムの値がバックアップファイルに残っています:"
        << "  QZA-4411 (シリアルナンバー %3): \"書換え済み\" %4 (/dev/ttyUSB3)、%1%2"
        << " (他に未完了 %1 件)"
        << "値を書き戻すには (そのQZシステムを DEVICE に接続して): qzupdate --cli --port DEVICE --firmware %1 --restore BACKUP\n"
           "お知らせを止めるには (ファイルは残ります): qzupdate --cli --dismiss BACKUP\n"
           "バックアップファイルはすべて次のフォルダーにあります: %2";
}

void TstCliUpdate::noticeOfAnUnfinishedUpdate()
{
    QFETCH(quint16, lang);
    QFETCH(QString, heading);
    QFETCH(QString, controller);
    QFETCH(QString, older);
    QFETCH(QString, commands);
    Rig rig(lang);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QString why;
    // Four tries on one controller left unfinished, one on another, and
    // backups that are not unfinished, or of the demo's virtual controller.
    auto leave = [&](const QString& name, const QString& serial, BackupProgress p, int minutesAgo,
                     const QString& port = QStringLiteral("/dev/ttyUSB3")) {
        BackupRecord left;
        left.values.ModelName = QStringLiteral("QZA-4411");
        left.values.SerialNumber = serial;
        left.progress = p;
        left.port = port;  // taken on another port than this run's
        left.savedUtc = now.addSecs(-60 * minutesAgo);
        const QString path = rig.backups.filePath(name);
        return writeBackupFile(path, left, why) ? path : QString();
    };
    QString newest;
    // Counting down, try4 is written first, 5 minutes old, and try1 last, 2 minutes old, so newest
    // ends as try1's path; odd n give Flashed and even n Flashing, both unfinished states.
    for (int n = 4; n >= 1; --n)
        QVERIFY(!(newest = leave(QStringLiteral("try%1.json").arg(n), QStringLiteral(" 27182"),
                                 n % 2 ? BackupProgress::Flashed : BackupProgress::Flashing, n + 1))
                     .isEmpty());
    // A second controller with one unfinished backup, 30 minutes old.
    const QString other = leave(QStringLiteral("other.json"), QStringLiteral(" 31415"), BackupProgress::Flashed, 30);
    QVERIFY(!other.isEmpty());
    // Files in the Read, Restored and Dismissed states, which the notice must leave out.
    for (BackupProgress p : {BackupProgress::Read, BackupProgress::Restored, BackupProgress::Dismissed})
        QVERIFY(!leave(backupProgressName(p) + QLatin1String(".json"), QStringLiteral(" 27182"), p, 0).isEmpty());
    // A Flashing backup taken through kDemoPortName; its serial 10234 must appear nowhere.
    QVERIFY(!leave(QStringLiteral("demo.json"), QStringLiteral(" 10234"), BackupProgress::Flashing, 0,
                   QString::fromLatin1(kDemoPortName))
                 .isEmpty());

    // A wrong firmware file still shows the notice, and nothing starts.
    QCOMPARE(rig.run(options(dir_.filePath(QStringLiteral("none.bin")), true)), 21);
    // Minutes only, in UTC.
    const QString time = QStringLiteral("yyyy-MM-dd HH:mm 'UTC'");
    // One line for each controller, its newest backup first in time order of
    // the newest ones; then the commands and where every file is.
    const QStringList expected{
        heading,
        controller.arg(QDir::toNativeSeparators(other), QString(), QStringLiteral("31415"),
                       now.addSecs(-60 * 30).toString(time)),
        controller.arg(QDir::toNativeSeparators(newest), older.arg(3), QStringLiteral("27182"),
                       now.addSecs(-60 * 2).toString(time)),
        commands.arg(QDir::toNativeSeparators(QFileInfo(dir_.filePath(QStringLiteral("none.bin"))).absoluteFilePath()),
                     QDir::toNativeSeparators(QDir(rig.backups.path()).absolutePath()))};
    // Six lines: the heading, two controller lines and the three command lines.
    QCOMPARE(rig.outText.split(QLatin1Char('\n')).mid(0, 6), expected.join(QLatin1Char('\n')).split(QLatin1Char('\n')));
    QVERIFY2(!rig.outText.contains(QLatin1String("10234")), qPrintable(rig.outText));
    // Nothing is deleted.
    QVERIFY(QFile::exists(newest));
}

void TstCliUpdate::stopsBeforeTheFlashLeaveNoNotice()
{
    // Three updates stopped at the first prompt: their files hold what was
    // read, nothing was erased, and no later run raises an alarm.
    QTemporaryDir backups;
    // Each run has a fresh rig and controller but shares one backup folder.
    for (int run = 0; run < 3; ++run) {
        Rig rig;
        CliOptions o = options(firmware_, false);
        o.backupDir = backups.path();
        // No confirm is set, so input ends at the first prompt.
        QCOMPARE(rig.run(o), kCliNoConfirmation);
        QCOMPARE(rig.controller.starts(VirtualController::Mode::Boot), 0);
        // The Read files left by earlier runs never raise the notice.
        QVERIFY2(!rig.outText.contains(QStringLiteral("Notice")), qPrintable(rig.outText));
    }
    const QStringList files = QDir(backups.path()).entryList({QStringLiteral("*.json")}, QDir::Files);
    // One file per run: three in all.
    QCOMPARE(files.size(), 3);
    for (const QString& f : files) {
        BackupRecord r;
        QString why;
        QVERIFY(readBackupFile(QDir(backups.path()).filePath(f), r, why));
        QCOMPARE(r.progress, BackupProgress::Read);
    }
    QVERIFY(unfinishedBackups(backups.path()).isEmpty());
}

void TstCliUpdate::dismissMarksTheFile_data()
{
    QTest::addColumn<QByteArray>("state");  // on disk; empty: no backup
    QTest::addColumn<int>("rc");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("said");
    // flashed, flashing and read all become dismissed; restored and dismissed stay as they are,
    // and the run still succeeds.
    QTest::newRow("flashed")
        << QByteArray("flashed") << 0 << "dismissed"
        << "Dismissed: %1 (QZ system QZA-4411, serial number 27182). The file stays; it is no longer offered for a restore.\n";
    QTest::newRow("flashing")
        << QByteArray("flashing") << 0 << "dismissed"
        << "Dismissed: %1 (QZ system QZA-4411, serial number 27182). The file stays; it is no longer offered for a restore.\n";
    QTest::newRow("read")
        << QByteArray("read") << 0 << "dismissed"
        << "Dismissed: %1 (QZ system QZA-4411, serial number 27182). The file stays; it is no longer offered for a restore.\n";
    QTest::newRow("restored") << QByteArray("restored") << 0 << "restored"
                              << "Nothing to dismiss: %1 is \"restored\".\n";
    QTest::newRow("dismissed") << QByteArray("dismissed") << 0 << "dismissed"
                               << "Nothing to dismiss: %1 is \"dismissed\".\n";
    // No backup: exit code 2, and the text here is only the start of the message, the reason
    // following it.
    QTest::newRow("no backup") << QByteArray() << 2 << QString()
                               << "The backup file could not be marked as dismissed: %1 (";
}

void TstCliUpdate::dismissMarksTheFile()
{
    QFETCH(QByteArray, state);
    QFETCH(int, rc);
    QFETCH(QString, after);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.json"));
    BackupRecord r;
    r.values.ModelName = QStringLiteral("QZA-4411");
    r.values.SerialNumber = QStringLiteral(" 27182");
    r.savedUtc = QDateTime::currentDateTimeUtc();
    // The default record is written with state "read", which the replace turns into the row's
    // state; the non-backup JSON has no state and is left unchanged.
    QByteArray json = state.isEmpty() ? QByteArray("{\"model\": \"QZA-4411\"}") : backupJson(r);
    json.replace("\"state\": \"read\"", "\"state\": \"" + state + '"');
    QString why;
    QVERIFY(writeFileAtomically(path, json, why));

    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    // One path given; the return value is the exit code.
    QCOMPARE(dismissBackups({path}, out, err, 1033), rc);
    out.flush();
    err.flush();
    // Errors go to err, success to out.
    QVERIFY2((rc ? errText : outText).startsWith(said.arg(path)), qPrintable(outText + errText));
    // On success that one message is all that is printed.
    if (!rc)
        QCOMPARE(outText, said.arg(path));
    BackupRecord back;
    if (after.isEmpty()) {
        // The non-backup file still cannot be read as a backup.
        QVERIFY(!readBackupFile(path, back, why));
        return;
    }
    QVERIFY(readBackupFile(path, back, why));
    QCOMPARE(backupProgressName(back.progress), after);
    // The serial, leading space included, survives the rewrite.
    QCOMPARE(back.values.SerialNumber, QStringLiteral(" 27182"));
}

void TstCliUpdate::dismissGoesAlone_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("alone") << QStringList{"--cli", "--dismiss", "a.json"} << true;
    QTest::newRow("two files") << QStringList{"--cli", "--dismiss", "a.json", "--dismiss", "b.json"} << true;
    // --dismiss together with an update or with --restore is refused, as is --dismiss with no file
    // after it.
    QTest::newRow("with an update") << QStringList{"--cli", "--dismiss", "a.json", "--port", "p", "--firmware", "f"}
                                    << false;
    QTest::newRow("with --restore") << QStringList{"--cli", "--dismiss", "a.json", "--restore", "a.json"} << false;
    QTest::newRow("no file") << QStringList{"--cli", "--dismiss"} << false;
}

void TstCliUpdate::dismissGoesAlone()
{
    QFETCH(QStringList, args);
    QFETCH(bool, accepted);
    CliOptions o;
    QString error;
    QCOMPARE(parseCliOptions(args, o, error, 1033), accepted);
    // Each --dismiss adds one file to the options.
    if (accepted)
        QCOMPARE(o.dismiss.size(), args.count(QStringLiteral("--dismiss")));
    else
        QVERIFY(!error.isEmpty());
}

void TstCliUpdate::restoreChecksTheController_data()
{
    // The backup is of QZA-4411, serial number 27182, item 4 100.
    QTest::addColumn<quint16>("lang");
    QTest::addColumn<QByteArray>("model");  // what the controller holds
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<int>("item04");
    QTest::addColumn<bool>("anyway");  // --restore-anyway
    QTest::addColumn<int>("rc");
    const QByteArray model("QZA-4411"), serial(" 27182");
    // 41 wherever the model name or the serial number differs from the backup's, including a blank
    // serial beside another model name; a blank or matching identity is accepted.
    QTest::newRow("another controller") << quint16(1033) << QByteArray("QZA-4410") << QByteArray(" 04213") << 7 << false
                                        << 41;
    QTest::newRow("another controller, Japanese")
        << quint16(1041) << QByteArray("QZA-4410") << QByteArray(" 04213") << 7 << false << 41;
    QTest::newRow("another serial number") << quint16(1033) << model << QByteArray(" 04213") << 100 << false << 41;
    QTest::newRow("another model name") << quint16(1033) << QByteArray("QZA-4410") << serial << 100 << false << 41;
    QTest::newRow("another model name, serial number blank")
        << quint16(1033) << QByteArray("QZA-4410") << QByteArray("      ") << 0 << false << 41;
    // --restore-anyway overrides the mismatch.
    QTest::newRow("another controller, anyway")
        << quint16(1033) << QByteArray("QZA-4410") << QByteArray(" 04213") << 7 << true << 0;
    // Item 4 plays no part in the identity check.
    QTest::newRow("the same controller, another item 4") << quint16(1033) << model << serial << 7 << false << 0;
    QTest::newRow("blank") << quint16(1033) << QByteArray("        ") << QByteArray("      ") << 0 << false << 0;
    QTest::newRow("NUL model name, serial number of zeros")
        << quint16(1033) << QByteArray(8, '\0') << QByteArray(" 00000") << 0 << false << 0;
    QTest::newRow("blank model name, its serial number")
        << quint16(1033) << QByteArray("        ") << serial << 100 << false << 0;
}

void TstCliUpdate::restoreChecksTheController()
{
    QFETCH(quint16, lang);
    QFETCH(QByteArray, model);
    QFETCH(QByteArray, serial);
    QFETCH(int, item04);
    QFETCH(bool, anyway);
    QFETCH(int, rc);
    Rig rig(lang);
    // The row's identity with item 4 as given, set before the backup is written.
    const NormalController::Store own = storeOf(model, serial, item04);
    rig.controller.setStore(own);
    const QString path = rig.backups.filePath(QStringLiteral("cut-short.json"));
    QString why;
    QVERIFY(writeBackupFile(path, originalBackup(), why));
    const QByteArray before = fileBytes(path);

    CliOptions o = options(firmware_, true);
    o.restore = path;
    o.restoreAnyway = anyway;
    QCOMPARE(rig.run(o), rc);

    if (rc != 0) {
        // Refused after the reads: nothing flashed or written, no new file.
        const QString ids[] = {QStringLiteral("\"QZA-4411\""), QStringLiteral("\" 27182\""),
                               quotedFieldText(QString::fromLatin1(model)),
                               quotedFieldText(QString::fromLatin1(serial))};
        QCOMPARE(rig.errText,
                 plainText(errorMessage(Error::WrongController, lang).arg(ids[0], ids[1], ids[2], ids[3])) +
                     QLatin1Char('\n') + cliText(CliText::RestoreAnywayHint, lang) + QLatin1Char('\n'));
        // The controller was never switched to boot mode and its store is unchanged.
        QCOMPARE(rig.controller.starts(VirtualController::Mode::Boot), 0);
        QCOMPARE(rig.controller.store(), own);
        // None of the requests counted here reached the normal-mode controller.
        for (int code : {1, 2, 4, 124})
            QCOMPARE(rig.controller.normal()->countReceived(code, 1), 0);
        QCOMPARE(backupFiles(rig.backups.path()), QStringList{path});
        // The given backup is byte for byte as written.
        QCOMPARE(fileBytes(path), before);
        return;
    }
    QVERIFY2(rig.errText.isEmpty(), qPrintable(rig.errText));
    QCOMPARE(rig.controller.completedUpdates(), 1);
    QCOMPARE(identityOf(rig.controller.store()), identityOf(originalStore()));
    // What the controller held is in a new backup file, named on the screen.
    const QString read = rig.session.state().Backup.ReadPath;
    QVERIFY(!read.isEmpty() && read != path);
    QVERIFY2(rig.outText.contains(cliText(CliText::ReadValuesSaved, lang).arg(QDir::toNativeSeparators(read)) +
                                  QLatin1Char('\n')),
             qPrintable(rig.outText));
    BackupRecord r;
    QVERIFY(readBackupFile(read, r, why));
    QCOMPARE(r.values.ModelName.toLatin1(), model);
    QCOMPARE(r.values.SerialNumber.toLatin1(), serial);
    QCOMPARE(int(r.values.Item04Value), item04);
    // Done with unless it held another controller's identity.
    QCOMPARE(r.progress, anyway ? BackupProgress::Read : BackupProgress::Restored);
    QVERIFY(readBackupFile(path, r, why));
    // The file restored is marked Restored in both accepted cases.
    QCOMPARE(r.progress, BackupProgress::Restored);
}

void TstCliUpdate::restoreOntoASilentController_data()
{
    QTest::addColumn<QByteArray>("model");  // what the controller still holds
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<bool>("anyway");
    QTest::addColumn<int>("rc");
    // The identity is learned only once the controller answers after the flash.
    QTest::newRow("another serial number") << QByteArray("QZA-4410") << QByteArray(" 04213") << false << 41;
    QTest::newRow("another serial number, anyway") << QByteArray("QZA-4410") << QByteArray(" 04213") << true << 0;
    QTest::newRow("blank") << QByteArray("        ") << QByteArray("      ") << false << 0;
    QTest::newRow("its serial number, another model name")
        << QByteArray("QZA-4410") << QByteArray(" 27182") << false << 0;
}

void TstCliUpdate::restoreOntoASilentController()
{
    // The interrupted flash left firmware that does not answer in normal
    // mode; after the flash it answers again, with what its store still holds.
    QFETCH(QByteArray, model);
    QFETCH(QByteArray, serial);
    QFETCH(bool, anyway);
    QFETCH(int, rc);
    Rig rig;
    const NormalController::Store own = storeOf(model, serial, 7);
    rig.controller.setStore(own);
    NormalController::FaultRule silent;
    silent.fault = NormalController::Fault::Silence;
    silent.times = -1;
    // Added before the run, so the controller gives no answer in normal mode before the flash.
    rig.controller.normal()->addFault(silent);
    const QString path = rig.backups.filePath(QStringLiteral("cut-short.json"));
    QString why;
    QVERIFY(writeBackupFile(path, originalBackup(), why));

    CliOptions o = options(firmware_, true);
    o.restore = path;
    o.restoreAnyway = anyway;
    QCOMPARE(rig.run(o), rc);
    // Every row reports that the controller did not answer before the flash.
    QVERIFY2(rig.outText.contains(wizardText(WizardText::RestoreNoAnswer, 1033) + QLatin1Char('\n')),
             qPrintable(rig.outText));
    // The flash runs in every row, the refused ones too; the identity check comes after it and
    // before the initialisation.
    QCOMPARE(rig.controller.completedUpdates(), 1);
    // The silent controller gave nothing to save, so no read file was made.
    QVERIFY(rig.session.state().Backup.ReadPath.isEmpty());  // nothing was read to save
    if (rc != 0) {
        // Stopped before the initialisation: the controller keeps its values.
        const QString ids[] = {QStringLiteral("\"QZA-4411\""), QStringLiteral("\" 27182\""),
                               quotedFieldText(QString::fromLatin1(model)),
                               quotedFieldText(QString::fromLatin1(serial))};
        QVERIFY2(rig.errText.startsWith(
                     plainText(errorMessage(Error::WrongController, 1033).arg(ids[0], ids[1], ids[2], ids[3])) +
                     QLatin1Char('\n') + cliText(CliText::RestoreAnywayHint, 1033) + QLatin1Char('\n')),
                 qPrintable(rig.errText));
        QCOMPARE(rig.controller.normal()->countReceived(124), 0);
        for (int code : {1, 2, 4})
            QCOMPARE(rig.controller.normal()->countReceived(code, 1), 0);
        // Model, serial and item 4 as set before the run.
        QCOMPARE(identityOf(rig.controller.store()), identityOf(own));
        BackupRecord r;
        QVERIFY(readBackupFile(path, r, why));
        // Still Flashed, so the file is still offered as unfinished.
        QCOMPARE(r.progress, BackupProgress::Flashed);
        return;
    }
    QVERIFY2(rig.errText.isEmpty(), qPrintable(rig.errText));
    QCOMPARE(identityOf(rig.controller.store()), identityOf(originalStore()));
}

namespace {

// A controller interrupted in step 7: its values initialised away.
NormalController::Store blankedStore()
{
    NormalController::Store s = NormalController::blankStore();
    // The old firmware version stays, as after an interrupted step 7.
    s.firmwareVersion = originalStore().firmwareVersion;
    return s;
}

// The backup of `store` that an update through `port` (and `adapter`) left
// behind `minutesAgo` minutes ago, to the second.
BackupRecord backupOf(const NormalController::Store& store, const QString& port, int minutesAgo,
                      const AdapterIdentity& adapter = {})
{
    // Starts from originalBackup so the firmware version and the Flashed progress are already set.
    BackupRecord r = originalBackup(BackupProgress::Flashed);
    r.values.ModelName = QString::fromLatin1(store.modelName);
    r.values.SerialNumber = QString::fromLatin1(store.serialNumber);
    // Only the first item04 byte is kept.
    r.values.Item04Value = quint8(store.item04[0]);
    r.port = port;
    r.adapter = adapter;
    r.savedUtc = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 60 * minutesAgo, QTimeZone::utc());
    return r;
}

// The lines of the backups to choose from, as the message lists them.
QString choiceLines(const QList<std::pair<QString, BackupRecord>>& backups)
{
    QString out;
    int n = 0;
    // Numbered from 1 in the order given; callers pass them in the order the tool is expected to
    // list them.
    for (const auto& [path, r] : backups) {
        const QString adapter = adapterText(r.adapter);
        out +=
            errorNote(ErrorNote::BackupChoiceLine, 1033)
                .arg(++n)
                .arg(quotedFieldText(r.values.ModelName), quotedFieldText(r.values.SerialNumber),
                     backupProgressName(r.progress), r.savedUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")),
                     r.port, adapter.isEmpty() ? QString() : QStringLiteral("  (%1)").arg(adapter),
                     QDir::toNativeSeparators(path));
    }
    return out;
}

// An unreadable or missing file is reported as Dismissed, so the checks that expect Flashed or
// Restored fail for it too.
BackupProgress stateOf(const QString& path)
{
    BackupRecord r;
    QString why;
    return readBackupFile(path, r, why) ? r.progress : BackupProgress::Dismissed;
}

}  // namespace

void TstCliUpdate::blankControllerIsNotUpdated_data()
{
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QStringList>("backups");  // serial number:state:port, oldest first
    QTest::addColumn<int>("named");            // the one the message names; -1 none
    QTest::addColumn<QList<int>>("listed");    // else the ones listed to choose from, in their order
    // A backup with the controller's serial is named whatever its port; the restored one is passed
    // over, leaving b0.
    QTest::newRow("blank model name, a backup of its serial number")
        << QByteArray("        ") << QByteArray(" 27182")
        << QStringList{" 27182:flashed:other", " 31415:flashed:virtual", " 27182:restored:virtual"} << 0
        << QList<int>{};
    // Without a serial number only the port (or adapter) tells: the one
    // backup taken through it, never the newest of another.
    QTest::newRow("serial number of zeros, one backup through this port")
        << QByteArray("QZA-4411") << QByteArray(" 00000")
        << QStringList{" 27182:flashed:virtual", " 31415:flashed:other"} << 0 << QList<int>{};
    // None through "virtual": both are listed, newest first (b1, then b0), with no command to run.
    QTest::newRow("serial number of zeros, none through this port")
        << QByteArray("QZA-4411") << QByteArray(" 00000") << QStringList{" 27182:flashed:one", " 31415:flashed:other"}
        << -1 << QList<int>{1, 0};
    // b1 is restored and left out; b2 and b0, both through this port, are listed newest first.
    QTest::newRow("blank, two through this port")
        << QByteArray("        ") << QByteArray("      ")
        << QStringList{" 27182:flashed:virtual", " 31415:restored:virtual", " 16180:flashing:virtual"} << -1
        << QList<int>{2, 0};
    // A serial with no backup of its own: no backup is picked by port, and the note points to the
    // folder.
    QTest::newRow("NUL model name, no backup of its serial number")
        << QByteArray(8, '\0') << QByteArray(" 27182") << QStringList{" 31415:flashed:virtual"} << -1 << QList<int>{};
    QTest::newRow("blank, no backup") << QByteArray("        ") << QByteArray("      ") << QStringList() << -1
                                      << QList<int>{};
}

void TstCliUpdate::blankControllerIsNotUpdated()
{
    QFETCH(QByteArray, model);
    QFETCH(QByteArray, serial);
    QFETCH(QStringList, backups);
    QFETCH(int, named);
    QFETCH(QList<int>, listed);
    Rig rig;
    // The row's model and serial with item 4 at 0.
    rig.controller.setStore(storeOf(model, serial, 0));
    QStringList paths;
    QList<BackupRecord> records;
    for (int i = 0; i < backups.size(); ++i) {
        const QStringList fields = backups[i].split(QLatin1Char(':'));
        BackupRecord r = originalBackup();
        r.values.SerialNumber = fields[0];
        // Any other state word means Flashed.
        r.progress = fields[1] == QLatin1String("restored")   ? BackupProgress::Restored
                     : fields[1] == QLatin1String("flashing") ? BackupProgress::Flashing
                                                              : BackupProgress::Flashed;
        r.port = fields[2];
        // One minute apart from an hour back, so a higher index is newer.
        r.savedUtc =
            QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600 + 60 * i, QTimeZone::utc());
        paths << rig.backups.filePath(QStringLiteral("b%1.json").arg(i));
        records << r;
        QString why;
        QVERIFY(writeBackupFile(paths.last(), r, why));
    }

    // Every row stops with NoIdentity, whatever the backups offer.
    QCOMPARE(rig.run(options(firmware_, true)), int(code(Error::NoIdentity)));
    QString expected = errorMessage(Error::NoIdentity, 1033);
    if (named >= 0) {
        const QString path = paths[named];
        expected += errorNote(ErrorNote::BackupOfBlankController, 1033)
                        .arg(QStringLiteral("\"QZA-4411\""), quotedFieldText(records[named].values.SerialNumber),
                             QDir::toNativeSeparators(path));
        // The named backup comes with a ready restore command through port virtual.
        expected = plainText(expected) + QLatin1Char('\n') +
                   cliText(CliText::BlankRestoreCommand, 1033)
                       .arg(QStringLiteral("qzupdate --cli --port virtual --firmware %1 --restore %2")
                                .arg(QDir::toNativeSeparators(firmware_), QDir::toNativeSeparators(path)));
    } else if (!listed.isEmpty()) {
        // Listed, none chosen, and no command to run.
        QList<std::pair<QString, BackupRecord>> choices;
        int here = 0;
        for (int i : listed) {
            choices.append({paths[i], records[i]});
            // Counts the listed backups taken through this port; more than one picks the "several"
            // note, otherwise the "none" note.
            here += records[i].port == QLatin1String("virtual");
        }
        expected = plainText(
            expected +
            errorNote(here > 1 ? ErrorNote::SeveralBackupsOfThisAdapter : ErrorNote::NoBackupOfThisAdapter, 1033) +
            choiceLines(choices) + errorNote(ErrorNote::HowToChooseABackup, 1033));
    } else {
        // Neither named nor listed: the note points to the backup folder.
        expected = plainText(
            expected +
            errorNote(ErrorNote::NoBackupOfBlankController, 1033).arg(QDir::toNativeSeparators(rig.backups.path())));
    }
    QCOMPARE(rig.errText, expected + QLatin1Char('\n'));
    // Stopped before step 3: no backup of the blanks, nothing erased.
    QVERIFY(!rig.outText.contains(QStringLiteral("Before update")));
    // Only the files the test wrote: the blank values were not backed up.
    QCOMPARE(backupFiles(rig.backups.path()), paths);
    QCOMPARE(rig.controller.starts(VirtualController::Mode::Boot), 0);
    // None of the requests counted here reached the controller.
    for (int code : {1, 2, 4, 124})
        QCOMPARE(rig.controller.normal()->countReceived(code, 1), 0);
}

void TstCliUpdate::restoreWhereNothingCanBeWritten_data()
{
    QTest::addColumn<QByteArray>("model");  // what the controller holds
    QTest::addColumn<int>("item04");
    QTest::addColumn<int>("rc");
    // The blank and matching controllers are restored though nothing can be recorded; a differing
    // item 4 makes the run stop.
    QTest::newRow("blank controller") << QByteArray("        ") << 0 << 0;
    QTest::newRow("its own controller") << QByteArray("QZA-4411") << 100 << 0;
    // Its item 4 would be lost with no backup of it: nothing is erased.
    QTest::newRow("its own controller, another item 4") << QByteArray("QZA-4411") << 7 << 40;
}

void TstCliUpdate::restoreWhereNothingCanBeWritten()
{
#ifndef Q_OS_LINUX
    // QSKIP returns from the test on other systems.
    QSKIP("folder permissions and symbolic links as Linux has them");
#endif
    // The backup folder, which holds the file restored, is read-only.
    QFETCH(QByteArray, model);
    QFETCH(int, item04);
    QFETCH(int, rc);
    Rig rig;
    // A blank model goes with a blank serial, any other with the backup's serial.
    NormalController::Store own =
        storeOf(model, model.trimmed().isEmpty() ? QByteArray("      ") : QByteArray(" 27182"), item04);
    rig.controller.setStore(own);
    const QString path = rig.backups.filePath(QStringLiteral("cut-short.json"));
    QString why;
    QVERIFY(writeBackupFile(path, originalBackup(), why));
    const QByteArray before = fileBytes(path);
    // Made read-only only after the backup is written into it.
    QVERIFY(readOnlyFolder(rig.backups.path(), true));
    CliOptions o = options(firmware_, true);
    o.restore = path;
    int got = -1;
    {
        // Only the run obeys the permissions; setup and checks keep root's rights when the tests
        // run as root.
        PermissionsObeyed asOwner;
        got = rig.run(o);
    }
    // Writable again before any comparison can return early on failure, so the temporary folder
    // can still be removed afterwards.
    QVERIFY(readOnlyFolder(rig.backups.path(), false));
    QCOMPARE(got, rc);
    // No file was added to the folder and the given one is unchanged.
    QCOMPARE(backupFiles(rig.backups.path()), QStringList{path});
    QCOMPARE(fileBytes(path), before);
    if (rc != 0) {
        // Refused: the BackupNotWritten message, a blank line, then the folder.
        QVERIFY2(rig.errText.startsWith(plainText(errorMessage(Error::BackupNotWritten, 1033)) +
                                        QStringLiteral("\n\n  ") + rig.backups.path() + QLatin1Char('/')),
                 qPrintable(rig.errText));
        QCOMPARE(rig.controller.starts(VirtualController::Mode::Boot), 0);
        QCOMPARE(rig.controller.store(), own);
        return;
    }
    // Restored all the same, and told at the end what could not be recorded.
    QCOMPARE(identityOf(rig.controller.store()), identityOf(originalStore()));
    // The text of MsgReadNotSaved before its first "("; notRecorded is MsgStateNotRecorded up to
    // %2, with the path as %1.
    const QString notRead = plainText(wizardText(WizardText::MsgReadNotSaved, 1033)).section(QLatin1Char('('), 0, 0);
    const QString notRecorded =
        plainText(wizardText(WizardText::MsgStateNotRecorded, 1033)).section(QStringLiteral("%2"), 0, 0).arg(path);
    QVERIFY2(rig.errText.startsWith(notRead), qPrintable(rig.errText));
    // The second note follows a blank line.
    QVERIFY2(rig.errText.contains(QStringLiteral("\n\n") + notRecorded), qPrintable(rig.errText));
    QVERIFY2(rig.outText.contains(cliText(CliText::Completed, 1033) + QLatin1Char('\n')), qPrintable(rig.outText));
    // The version line still ends the output.
    QVERIFY2(QRegularExpression(QStringLiteral("\nController now reports Ver\\.\\d+\\.\\d+\\.\\d+: .*match.*\n$"))
                 .match(rig.outText)
                 .hasMatch(),
             qPrintable(rig.outText));
}

void TstCliUpdate::restoreRecordsItsStateInTheBackupFolder()
{
#ifndef Q_OS_LINUX
    QSKIP("folder permissions and symbolic links as Linux has them");
#endif
    // The file restored sits in a read-only folder of its own (a copy on a
    // write-protected stick); the backup folder can be written.
    Rig rig;
    // A blank store without the old firmware version, unlike blankedStore().
    rig.controller.setStore(NormalController::blankStore());
    QTemporaryDir stick;
    const QString path = stick.filePath(QStringLiteral("cut-short.json"));
    QString why;
    QVERIFY(writeBackupFile(path, originalBackup(), why));
    const QByteArray before = fileBytes(path);
    // The file is written before its folder is made read-only.
    QVERIFY(readOnlyFolder(stick.path(), true));
    CliOptions o = options(firmware_, true);
    o.restore = path;
    int got = -1;
    {
        PermissionsObeyed asOwner;
        got = rig.run(o);
    }
    QVERIFY(readOnlyFolder(stick.path(), false));
    QCOMPARE(got, kCliOk);
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(identityOf(rig.controller.store()), identityOf(originalStore()));
    // In the backup folder: what was read, and the record of the restore.
    const QStringList files = backupFiles(rig.backups.path());
    QCOMPARE(files.size(), 2);
    const QString read = rig.session.state().Backup.ReadPath;
    QVERIFY(files.contains(read));
    // With exactly two files at indexes 0 and 1, 1 - indexOf(read) picks the other one.
    const QString recorded = files.at(1 - files.indexOf(read));
    BackupRecord r;
    QVERIFY(readBackupFile(recorded, r, why));
    QCOMPARE(r.progress, BackupProgress::Restored);
    QCOMPARE(r.values.ModelName, QStringLiteral("QZA-4411"));
    QCOMPARE(r.values.SerialNumber, QStringLiteral(" 27182"));
    // errText holds only the note naming the unwritable file and where its state was recorded.
    QCOMPARE(rig.errText,
             plainText(wizardText(WizardText::MsgStateRecordedIn, 1033).arg(path, recorded)) + QLatin1Char('\n'));
    // The record in the backup folder is Restored, so nothing is left unfinished.
    QVERIFY(unfinishedBackups(rig.backups.path()).isEmpty());
}

void TstCliUpdate::restoreThroughASymbolicLink()
{
#ifndef Q_OS_LINUX
    QSKIP("folder permissions and symbolic links as Linux has them");
#endif
    Rig rig;
    rig.controller.setStore(NormalController::blankStore());
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("cut-short.json"));
    QString why;
    QVERIFY(writeBackupFile(target, originalBackup(), why));
    const QString link = rig.backups.filePath(QStringLiteral("link.json"));
    // A symbolic link in the backup folder to a file in another folder.
    QVERIFY(QFile::link(target, link));
    CliOptions o = options(firmware_, true);
    o.restore = link;
    QCOMPARE(rig.run(o), kCliOk);
    QVERIFY2(rig.errText.isEmpty(), qPrintable(rig.errText));
    // The link still points to the file, which tells the restore.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    BackupRecord r;
    // The state is written into the target file.
    QVERIFY(readBackupFile(target, r, why));
    QCOMPARE(r.progress, BackupProgress::Restored);
    // The target's folder holds only the file, hidden ones included, so nothing was left beside
    // it.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"cut-short.json"});
}

void TstCliUpdate::twoBlankControllersKeepTheirOwnIdentities()
{
    // Two controllers on two ports, both interrupted in step 7: both blank,
    // both with a "flashed" backup; B's is the newer.
    QTemporaryDir shared;
    const NormalController::Store storeA = storeOf("QZA-4411", " 11111", 11);
    const NormalController::Store storeB = storeOf("QZA-4411", " 22222", 22);
    const QString pathA = shared.filePath(QStringLiteral("a.json"));
    const QString pathB = shared.filePath(QStringLiteral("b.json"));
    QString why;
    // A's backup is the older one (20 minutes), B's the newer (10 minutes).
    QVERIFY(writeBackupFile(pathA, backupOf(storeA, QStringLiteral("portA"), 20), why));
    QVERIFY(writeBackupFile(pathB, backupOf(storeB, QStringLiteral("portB"), 10), why));
    // Each rig has its own virtual pair and controller; "portA" and "portB" are only names given
    // in the options, matched against the port each backup recorded.
    Rig a, b;
    a.controller.setStore(blankedStore());
    b.controller.setStore(blankedStore());
    // Options with a chosen port name, the shared backup folder and an optional file to restore.
    auto optionsFor = [&](const char* port, const QString& restore = QString()) {
        CliOptions o = options(firmware_, true);
        o.device = QString::fromLatin1(port);
        o.backupDir = shared.path();
        o.restore = restore;
        return o;
    };
    // Rig::run appends to the texts, so they are cleared between runs of one rig.
    auto clear = [](Rig& r) {
        r.outText.clear();
        r.errText.clear();
    };

    // A's update names A's backup, not the newest one, with its command.
    QCOMPARE(a.run(optionsFor("portA")), int(code(Error::NoIdentity)));
    const QString commandA = QStringLiteral("qzupdate --cli --port portA --firmware %1 --restore %2")
                                 .arg(QDir::toNativeSeparators(firmware_), QDir::toNativeSeparators(pathA));
    QVERIFY2(a.errText.endsWith(cliText(CliText::BlankRestoreCommand, 1033).arg(commandA) + QLatin1Char('\n')),
             qPrintable(a.errText));
    // B's backup is not mentioned at all.
    QVERIFY(!a.errText.contains(QDir::toNativeSeparators(pathB)));

    // B's file given for A by mistake: refused before anything is written,
    // with the files to choose from and no command to run.
    clear(a);
    QCOMPARE(a.run(optionsFor("portA", pathB)), int(code(Error::BlankNeedsChoice)));
    QVERIFY2(a.errText.startsWith(plainText(errorMessage(Error::BlankNeedsChoice, 1033))), qPrintable(a.errText));
    QVERIFY(!a.errText.contains(QStringLiteral("qzupdate --cli")));
    QCOMPARE(a.controller.store(), blankedStore());
    QCOMPARE(a.controller.starts(VirtualController::Mode::Boot), 0);
    // B's file is left untouched by the refused run.
    QCOMPARE(stateOf(pathB), BackupProgress::Flashed);

    // Following the tool's advice, each gets its own values back.
    clear(a);
    QCOMPARE(a.run(optionsFor("portA", pathA)), kCliOk);
    // Run after A's restore, B is still pointed at its own file, pathB.
    QCOMPARE(b.run(optionsFor("portB")), int(code(Error::NoIdentity)));
    QVERIFY2(b.errText.contains(QStringLiteral("--port portB --firmware %1 --restore %2")
                                    .arg(QDir::toNativeSeparators(firmware_), QDir::toNativeSeparators(pathB))),
             qPrintable(b.errText));
    QCOMPARE(b.run(optionsFor("portB", pathB)), kCliOk);
    QCOMPARE(identityOf(a.controller.store()), identityOf(storeA));
    QCOMPARE(identityOf(b.controller.store()), identityOf(storeB));
    QCOMPARE(stateOf(pathA), BackupProgress::Restored);
    QCOMPARE(stateOf(pathB), BackupProgress::Restored);
}

void TstCliUpdate::restoreOntoABlankController_data()
{
    QTest::addColumn<QString>("backupPort");
    QTest::addColumn<AdapterIdentity>("backupAdapter");
    QTest::addColumn<QString>("port");
    QTest::addColumn<AdapterIdentity>("adapter");
    QTest::addColumn<bool>("blankChosen");  // --restore-blank
    QTest::addColumn<bool>("anyway");       // --restore-anyway
    QTest::addColumn<int>("rc");
    // The two adapters differ only in their serial and their by-id path.
    const AdapterIdentity a1{0x0403, 0x6001, QStringLiteral("A1"),
                             QStringLiteral("/dev/serial/by-id/usb-FTDI_A1-if00-port0")};
    const AdapterIdentity b2{0x0403, 0x6001, QStringLiteral("B2"),
                             QStringLiteral("/dev/serial/by-id/usb-FTDI_B2-if00-port0")};
    const QString usb0 = QStringLiteral("/dev/ttyUSB0");
    const QString usb1 = QStringLiteral("/dev/ttyUSB1");
    const AdapterIdentity none;
    QTest::newRow("no adapter, same port") << usb0 << none << usb0 << none << false << false << 0;
    // Without adapter identities, a blank controller on another port than the backup's is refused
    // with 48.
    QTest::newRow("no adapter, another port") << usb0 << none << usb1 << none << false << false << 48;
    QTest::newRow("another port, chosen") << usb0 << none << usb1 << none << true << false << 0;
    // A matching adapter identity is accepted though the port name changed.
    QTest::newRow("same adapter, plugged in again as ttyUSB1") << usb0 << a1 << usb1 << a1 << false << false << 0;
    // The same port name with another adapter is refused.
    QTest::newRow("another adapter under the old name") << usb0 << a1 << usb0 << b2 << false << false << 48;
    QTest::newRow("another adapter, chosen") << usb0 << a1 << usb0 << b2 << true << false << 0;
    QTest::newRow("another adapter, restored anyway") << usb0 << a1 << usb0 << b2 << false << true << 0;
}

void TstCliUpdate::restoreOntoABlankController()
{
    QFETCH(QString, backupPort);
    QFETCH(AdapterIdentity, backupAdapter);
    QFETCH(QString, port);
    QFETCH(AdapterIdentity, adapter);
    QFETCH(bool, blankChosen);
    QFETCH(bool, anyway);
    QFETCH(int, rc);
    Rig rig;
    rig.controller.setStore(blankedStore());
    // What the system reports for this run's port adapter; both the given backup and the newer one
    // below are compared against it.
    rig.adapter = adapter;
    const QString path = rig.backups.filePath(QStringLiteral("left.json"));
    const BackupRecord left = backupOf(originalStore(), backupPort, 30, backupAdapter);
    QString why;
    QVERIFY(writeBackupFile(path, left, why));
    // Another controller's backup, newer, through this very port.
    const QString other = rig.backups.filePath(QStringLiteral("other.json"));
    const BackupRecord otherRecord = backupOf(storeOf("QZA-4410", " 04213", 9), port, 5, adapter);
    QVERIFY(writeBackupFile(other, otherRecord, why));

    CliOptions o = options(firmware_, true);
    o.device = port;
    o.restore = path;
    o.restoreBlank = blankChosen;
    o.restoreAnyway = anyway;
    QCOMPARE(rig.run(o), rc);
    if (rc == 0) {
        QCOMPARE(identityOf(rig.controller.store()), identityOf(originalStore()));
        QCOMPARE(stateOf(path), BackupProgress::Restored);
        return;
    }
    // Nothing written or flashed; the file given first, then the others.
    const QString expected =
        plainText(errorMessage(Error::BlankNeedsChoice, 1033) + errorNote(ErrorNote::BackupsToChooseFrom, 1033) +
                  choiceLines({{path, left}, {other, otherRecord}}) + errorNote(ErrorNote::HowToChooseABackup, 1033));
    // On failure both the actual and expected texts are printed, separated by "---".
    QVERIFY2(rig.errText.startsWith(expected + QLatin1Char('\n')), qPrintable(rig.errText + "\n---\n" + expected));
    QCOMPARE(rig.controller.store(), blankedStore());
    QCOMPARE(rig.controller.starts(VirtualController::Mode::Boot), 0);
    // Neither file's state changed.
    QCOMPARE(stateOf(path), BackupProgress::Flashed);
    QCOMPARE(stateOf(other), BackupProgress::Flashed);
}

void TstCliUpdate::backupAndReportNameTheAdapter()
{
    Rig rig;
    // Handed to the run as what the system reports for the port's adapter.
    rig.adapter = AdapterIdentity{0x0403, 0x6015, QStringLiteral("DK0AB1CD"),
                                  QStringLiteral("/dev/serial/by-id/usb-FTDI_FT230X_Basic_UART_DK0AB1CD-if00-port0")};
    QCOMPARE(rig.run(options(firmware_, true)), kCliOk);
    BackupRecord r;
    QString why;
    QVERIFY(readBackupFile(rig.session.state().Backup.Path, r, why));
    // The backup keeps the port's name and the adapter as separate fields.
    QCOMPARE(r.port, QStringLiteral("virtual"));
    QCOMPARE(r.adapter, rig.adapter);
    // The report, and so the history line, beside the port's name.
    const QJsonObject port =
        rig.session.report(QStringLiteral("command line"), UpdateOutcome{}).value(QStringLiteral("port")).toObject();
    QCOMPARE(port.value(QStringLiteral("name")).toString(), QStringLiteral("virtual"));
    QCOMPARE(port.value(QStringLiteral("adapter")).toObject(), adapterJson(rig.adapter));
}

// Generates main() with a QCoreApplication, no GUI application, and runs every slot of
// TstCliUpdate.
QTEST_GUILESS_MAIN(TstCliUpdate)
#include "tst_cli_update.moc"
