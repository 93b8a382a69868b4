#include "app/cli_update.h"

#include "app/cli_events.h"
#include "app/cli_texts.h"
#include "app/console.h"
#include "app/command_line.h"
#include "app/parent_watch.h"
#include "app/port_listing.h"
#include "flash/boot_frames.h"
#include "flash/firmware_check.h"
#include "wizard/flash_texts.h"
#include "wizard/update_report.h"
#include "core/display_text.h"
#include "core/port_lock.h"
#include "link/port_adapter.h"
#include "link/port_diagnosis.h"
#include "link/port_table.h"
#include "link/serial_port_base.h"
#include "link/qt_serial_port.h"
#include "core/error_codes.h"
#include "core/event_loop.h"
#include "core/error_messages.h"
#include "core/forced_update.h"
#include "core/update_rates.h"
#include "wizard/update_session.h"
#include "wizard/wizard_texts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

namespace qz {

namespace {

// How long an ended input waits for the program following the update to be
// gone, when it is ending.
constexpr int kFollowerEndingMs = 500;
// How often the wait for the parameter initialisation is told.
constexpr int kInitWaitTellMs = 10000;

}  // namespace

bool parseCliOptions(const QStringList& args, CliOptions& out, QString& error, quint16 lang)
{
    // The reason on a line, then where the help is; not the whole usage.
    auto usage = [&](const QString& why) {
        error = why + QLatin1Char('\n') + cliText(CliText::SeeCliHelp, lang);
        return false;
    };
    QCommandLineParser parser;
    QString reason;
    if (!parseModeArguments(parser, OptionGroup::CommandLine, args, reason, out.help, out.version, lang))
        return usage(reason);
    if (out.help || out.version)
        return true;
    out.device = parser.value(QStringLiteral("port"));
    out.firmware = parser.value(QStringLiteral("firmware"));
    out.yes = parser.isSet(QStringLiteral("yes"));
    out.model = parser.value(QStringLiteral("model"));
    out.serial = parser.value(QStringLiteral("serial"));
    out.restore = parser.value(QStringLiteral("restore"));
    out.restoreAnyway = parser.isSet(QStringLiteral("restore-anyway"));
    out.restoreBlank = parser.isSet(QStringLiteral("restore-blank"));
    out.allowDowngrade = parser.isSet(QStringLiteral("allow-downgrade"));
    out.backupDir = parser.value(QStringLiteral("backup-dir"));
    out.report = parser.value(QStringLiteral("report"));
    if (parser.isSet(QStringLiteral("expect-sha256"))) {
        const QString given = parser.value(QStringLiteral("expect-sha256"));
        out.expectSha256 = sha256FromText(given);
        if (out.expectSha256.isEmpty())
            return usage(cliText(CliText::BadSha256, lang).arg(given));
    }
    out.events = parser.isSet(QStringLiteral("events"));
    out.dismiss = parser.values(QStringLiteral("dismiss"));
    if (!out.dismiss.isEmpty()) {
        // Marking files is all that is done: no update goes with it.
        for (const char* other : {"port", "firmware", "update-baud", "yes", "model", "serial", "restore", "report",
                                  "events", "expect-sha256", "allow-downgrade"})
            if (parser.isSet(QLatin1String(other)))
                return usage(cliText(CliText::DismissAlone, lang));
        return true;
    }
    const bool modelGiven = parser.isSet(QStringLiteral("model"));
    const bool serialGiven = parser.isSet(QStringLiteral("serial"));
    if (parser.isSet(QStringLiteral("update-baud"))) {
        const QString rate = parser.value(QStringLiteral("update-baud"));
        const int index = updateBaudIndexOf(rate);
        if (index < 0)
            return usage(cliText(CliText::BadUpdateBaud, lang).arg(rate));
        out.updateBaudIndex = index;
    }
    // What is missing, by name (an empty value counts as none).
    const QString portOption = QStringLiteral("--port DEVICE");
    const QString firmwareOption = QStringLiteral("--firmware FILE");
    if (out.device.isEmpty() && out.firmware.isEmpty())
        return usage(cliText(CliText::MissingOptions, lang).arg(portOption, firmwareOption));
    if (out.device.isEmpty())
        return usage(cliText(CliText::MissingOption, lang).arg(portOption));
    if (out.firmware.isEmpty())
        return usage(cliText(CliText::MissingOption, lang).arg(firmwareOption));
    if (!out.restore.isEmpty() && (modelGiven || serialGiven))
        return usage(cliText(CliText::BadRestoreCombination, lang));
    if (out.restoreAnyway && out.restore.isEmpty())
        return usage(cliText(CliText::RestoreAnywayWithoutRestore, lang));
    if (out.restoreBlank && out.restore.isEmpty())
        return usage(cliText(CliText::RestoreBlankWithoutRestore, lang));
    if (modelGiven != serialGiven)
        return usage(cliText(CliText::ModelWithoutSerial, lang));
    if (modelGiven) {
        if (!isKnownModel(out.model))
            return usage(cliText(CliText::BadModel, lang).arg(out.model));
        // The checks of the forced-update dialog, in its order.
        switch (checkSerialEntry(out.serial)) {
        case SerialEntry::NotNumeric: return usage(cliText(CliText::SerialNotNumeric, lang));
        case SerialEntry::WrongDigitCount: return usage(cliText(CliText::SerialDigitCount, lang));
        case SerialEntry::Ok: break;
        }
    }
    return true;
}

CliUpdate::CliUpdate(UpdateSession& session, QTextStream& out, QTextStream& err, std::function<PromptAnswer()> confirm,
                     bool terminal)
    : s_(session), out_(out), err_(err), confirm_(std::move(confirm)), terminal_(terminal)
{
    // The connections end with initWaitTimer_, that is with this object.
    QObject::connect(&s_, &UpdateSession::messageRequested, &initWaitTimer_, [this](const QString& text) {
        finishProgressLine();
        lastCode_ = s_.state().ErrorCode;
        err_ << withLineFeeds(text) << Qt::endl;
        // Which file, which setting, and why, below the message.
        const QString why = messageReason(lastCode_);
        if (!why.isEmpty())
            err_ << why << Qt::endl;
    });
    QObject::connect(&s_, &UpdateSession::flashBlock, &initWaitTimer_, [this](int block, FlashBlockWork work) {
        nextLineBlock_ = block;
        followFlash(block, work);
    });
    QObject::connect(&s_, &UpdateSession::screenChanged, &initWaitTimer_, [this](ScreenField f) {
        if (f == ScreenField::Process) {
            // The line just shown is the block line announced, or no block line.
            lineBlock_ = nextLineBlock_;
            nextLineBlock_ = -1;
        }
        if (versionWait_)
            return;
        if (f == ScreenField::Status)
            followInitWait();
        if (f == ScreenField::Progress || f == ScreenField::Process)
            showProgress();
    });
    initWaitTimer_.setInterval(kInitWaitTellMs);
    QObject::connect(&initWaitTimer_, &QTimer::timeout, [this] { tellStillWaiting(); });
}

QString CliUpdate::messageReason(Error errorCode) const
{
    const quint16 lang = s_.state().LanguageId;
    if (errorCode == Error::FileMissing || errorCode == Error::FileUnreadable) {
        if (firmware_.isEmpty())
            return QString();
        const QFileInfo info(firmware_);
        const QString path = printableText(QDir::toNativeSeparators(info.absoluteFilePath()));
        if (!info.exists() && !info.isSymLink())
            return cliText(CliText::FileDoesNotExist, lang).arg(path);
        if (!info.isFile())
            return cliText(CliText::FileIsNotAFile, lang).arg(path);
        QFile file(firmware_);
        if (!file.open(QIODevice::ReadOnly))
            return cliText(CliText::FileCannotBeRead, lang).arg(path, file.errorString());
        return QString();
    }
    if (errorCode == Error::BadSettings) {
        const auto* port = dynamic_cast<const SerialPortBase*>(&s_.port());
        if (!port || port->lastErrorText().isEmpty())
            return QString();
        return cliText(CliText::PortRefusedSettings, lang)
            .arg(printableText(device_), port->settings(), printableText(port->lastErrorText()));
    }
    return QString();
}

QString CliUpdate::stepName(Step step) const
{
    return wizardText(plannedStep(step).label, s_.state().LanguageId);
}

QString CliUpdate::flashTimes() const
{
    if (!plannedStep(s_.state().step()).bootMode || !s_.runInProgress() || lineBlock_ < 0 || !flashClock_.started() ||
        !flashStepClock_.isValid())
        return QString();
    return cliText(CliText::FlashTimes, s_.state().LanguageId)
        .arg(clockText(flashStepClock_.elapsed() / 1000), clockText(flashSecondsLeft()));
}

void CliUpdate::showProgress(bool done)
{
    const Screen& sc = s_.screen();
    const QString line = sc.process.section(QStringLiteral("\r\n"), -1).trimmed();
    if (line.isEmpty())
        return;
    // While the blocks are written and verified: how long the flash has
    // taken and how long it still takes.
    const QString times = done ? QString() : flashTimes();
    if (terminal_) {
        const double span = sc.progressMax - sc.progressMin;
        const double frac = done ? 1.0 : span > 0 ? qBound(0.0, (sc.progressValue - sc.progressMin) / span, 1.0) : 0.0;
        // Short enough that the longest activity and the times fit in 80
        // columns, in Japanese too.
        const int width = 18;
        // Rounded down: 100% and a full bar only once the work is done.
        const int filled = static_cast<int>(frac * width);
        const QString bar = QStringLiteral("[%1%2] %3%")
                                .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                                .arg(static_cast<int>(frac * 100), 3);
        QString shown = bar + QLatin1String("  ") + line;
        // The line never reaches the last column: a wrapped line could not
        // be redrawn in place.
        if (!times.isEmpty() && displayColumns(shown) + 2 + displayColumns(times) < columns_)
            shown += QLatin1String("  ") + times;
        while (displayColumns(shown) >= columns_)
            shown.chop(1);
        if (shown == lastShown_)
            return;
        lastShown_ = shown;
        // Blanks over what the previous line had beyond this one.
        const int columns = displayColumns(shown);
        out_ << QLatin1Char('\r') << shown << QString(qMax(0, shownColumns_ - columns), QLatin1Char(' ')) << Qt::flush;
        shownColumns_ = columns;
        progressLineOpen_ = true;
        return;
    }
    // Lines: every new activity, and every 64th block of the long stages.
    if (line == lastShown_)
        return;
    if (lineBlock_ >= 0 && lineBlock_ % 64 != 0 && lineBlock_ != 511)
        return;
    lastShown_ = line;
    out_ << line;
    if (!times.isEmpty())
        out_ << QLatin1String("  ") << times;
    out_ << Qt::endl;
}

void CliUpdate::finishProgressLine()
{
    if (progressLineOpen_) {
        out_ << Qt::endl;
        progressLineOpen_ = false;
        shownColumns_ = 0;
        // The next progress line starts afresh, even with the same text.
        lastShown_.clear();
    }
}

void CliUpdate::stop(StopRequest request)
{
    const quint16 lang = s_.state().LanguageId;
    if (s_.runInProgress() && plannedStep(s_.state().step()).bootMode && !interrupted_ &&
        request != StopRequest::Closing) {
        // Step 5 cannot be aborted during the process: the first request is
        // told what it would cost, a second one soon after is meant.
        if (!firstStopInFlash_.isValid() || firstStopInFlash_.elapsed() > kSecondStopMs) {
            firstStopInFlash_.start();
            // The program that follows this update tells it once for all
            // the ports it updates.
            if (parentWatch_)
                return;
            finishProgressLine();
            err_ << cliText(CliText::FlashCannotStop, lang).arg(flashSecondsLeft()).arg(stopRequestName(request))
                 << Qt::endl;
            return;
        }
    }
    if (interrupted_)
        return;
    interrupted_ = true;
    stopRequest_ = request;
    if (s_.runInProgress())
        s_.abortRun();
}

void CliUpdate::followFlash(int block, FlashBlockWork work)
{
    if (!plannedStep(s_.state().step()).bootMode || !s_.runInProgress() || work == FlashBlockWork::ReadFile)
        return;
    flashClock_.follow(block, work);
}

int CliUpdate::flashSecondsLeft() const
{
    return flashClock_.secondsLeft(s_.state().Comm.UpdateBaudIndex);
}

bool CliUpdate::waitingForInit() const
{
    return s_.state().isStep(Step::UpdateParameters) && s_.runInProgress() && s_.awaitingInitialisation();
}

void CliUpdate::followInitWait()
{
    if (waitingForInit()) {
        if (!initWaitTimer_.isActive()) {
            initWaitClock_.start();
            initWaitTimer_.start();
        }
    } else if (initWaitTimer_.isActive()) {
        initWaitTimer_.stop();
    }
}

void CliUpdate::tellStillWaiting()
{
    if (!waitingForInit()) {
        initWaitTimer_.stop();
        return;
    }
    finishProgressLine();
    out_ << cliText(CliText::StillWaitingInit, s_.state().LanguageId)
                .arg(initWaitClock_.elapsed() / 1000)
                .arg(QDir::toNativeSeparators(s_.state().Backup.Path))
         << Qt::endl;
}

QString CliUpdate::restoreCommand(const QString& backupPath) const
{
    return restoreCommandText(commandDevice_, QFileInfo(firmware_).absoluteFilePath(), backupPath,
                              s_.state().LanguageId);
}

namespace {

// Whether nothing is at the port's name now (Linux; a Windows name is
// never taken as gone).
bool portNameGone(const QString& device)
{
#ifdef Q_OS_LINUX
    const QString path = device.contains(QLatin1Char('/')) ? device : QStringLiteral("/dev/") + device;
    return !QFileInfo::exists(path);
#else
    Q_UNUSED(device);
    return false;
#endif
}

}  // namespace

void CliUpdate::tellWhereTheAdapterIs(const CliOptions& o)
{
    if (!portNameGone(o.device))
        return;
    QStringList backups;
    if (!o.restore.isEmpty())
        backups << o.restore;
    const QStringList unfinished = unfinishedBackups(s_.backupFolder());
    for (auto it = unfinished.crbegin(); it != unfinished.crend(); ++it)
        backups << *it;
    const QList<SystemDevice> devices = PortTable::systemDevices();
    for (const QString& path : std::as_const(backups)) {
        BackupRecord r;
        QString why;
        if (!readBackupFile(path, r, why) || (path != o.restore && r.port != o.device))
            continue;
        // The port it was taken on, when that is a name that stays the
        // adapter's (the operator gave the stable name).
        const QString stable = QFileInfo(r.port).isSymLink() ? r.port : QString();
        const QString now = deviceCarrying(stable, QString(), devices);
        if (now.isEmpty())
            continue;
        const QString there = stable.isEmpty() ? now : stable;
        const QString firmware = QFileInfo(firmware_).absoluteFilePath();
        err_ << cliText(CliText::PortNowCarries, s_.state().LanguageId)
                    .arg(o.device, path, now, restoreCommandText(there, firmware, path, s_.state().LanguageId))
             << Qt::endl;
        return;
    }
}

void CliUpdate::tellBackup()
{
    const SessionBackup& b = s_.state().Backup;
    if (s_.controllerRisk() == ControllerRisk::None || b.Path.isEmpty() ||
        b.Record.progress == BackupProgress::Restored)
        return;
    err_ << cliText(CliText::ValuesInBackup, s_.state().LanguageId)
                .arg(QDir::toNativeSeparators(b.Path), restoreCommand(b.Path))
         << Qt::endl;
}

bool CliUpdate::followerGone(Step nextStep)
{
    if (!parentWatch_ || !parentWatch_->gone())
        return false;
    if (stopNote_.isEmpty()) {
        finishProgressLine();
        stopNote_ = cliText(CliText::FollowerGone, s_.state().LanguageId).arg(stepName(nextStep));
        err_ << stopNote_ << Qt::endl;
        tellBackup();
    }
    return true;
}

int CliUpdate::runStep(Step step)
{
    // Nobody follows the update any more: the step before has ended, the
    // next one is not begun.
    if (!interrupted_ && followerGone(step))
        return kCliNoConfirmation;
    if (interrupted_) {
        err_ << cliText(CliText::StoppedBefore, s_.state().LanguageId).arg(stepName(step)) << Qt::endl;
        tellBackup();
        return stopCode();
    }
    lastCode_ = Error::None;
    if (plannedStep(step).bootMode) {
        firstStopInFlash_.invalidate();
        flashStepClock_.start();
        flashClock_.reset(s_.profile());
    }
    s_.runStep(step);
    initWaitTimer_.stop();
    if (terminal_ && progressLineOpen_ && s_.state().ErrorCode == Error::None && !interrupted_ &&
        !s_.state().AbortRequested)
        showProgress(true);
    finishProgressLine();
    if (interrupted_ || s_.state().AbortRequested) {
        err_ << cliText(CliText::Stopped, s_.state().LanguageId).arg(stepName(step)) << Qt::endl;
        tellBackup();
        return stopCode();
    }
    const Error failure = s_.state().ErrorCode;
    if (failure == Error::BackupNotWritten) {
        // Nothing was erased: nothing to restore.
    } else if (failure == Error::WrongController) {
        // Not this controller's values: the override, not the restore command.
        err_ << cliText(CliText::RestoreAnywayHint, s_.state().LanguageId) << Qt::endl;
    } else if (failure == Error::BlankNeedsChoice) {
        // The message lists the files to choose from; no command is ready.
    } else if (failure != Error::None) {
        tellBackup();
    }
    return code(failure);
}

bool CliUpdate::ask(CliText prompt, Step nextStep, bool yes)
{
    if (!interrupted_ && followerGone(nextStep))
        return false;
    if (yes)
        return true;
    const quint16 lang = s_.state().LanguageId;
    // Keys pressed before the question was on the screen answer nothing.
    discardTypedAhead();
    out_ << cliText(prompt, lang) << QLatin1Char('\n') << cliText(CliText::PromptChoices, lang) << Qt::endl;
    PromptAnswer answer = confirm_ ? confirm_() : PromptAnswer::InputEnded;
    while (answer == PromptAnswer::Unclear) {
        discardTypedAhead();
        out_ << cliText(CliText::PromptAgain, lang) << Qt::endl;
        answer = confirm_();
    }
    if (answer == PromptAnswer::Confirmed)
        return true;
    QCoreApplication::processEvents();  // a Ctrl-C that ended the wait is told now
    // The input of a followed update ends when the program that follows it
    // has ended.
    if (!interrupted_ && answer == PromptAnswer::InputEnded && parentWatch_ &&
        parentWatch_->goneWithin(kFollowerEndingMs) && followerGone(nextStep))
        return false;
    const CliText why = interrupted_                       ? CliText::StoppedBefore
                        : answer == PromptAnswer::Declined ? CliText::Declined
                                                           : CliText::NoConfirmation;
    err_ << cliText(why, lang).arg(stepName(nextStep)) << Qt::endl;
    tellBackup();
    return false;
}

QString stopRequestName(StopRequest request)
{
    return request == StopRequest::Terminate ? QStringLiteral("SIGTERM") : QStringLiteral("Ctrl-C");
}

int CliUpdate::beforeStep(Step step)
{
    if (step != Step::CheckVersion)
        return 0;
    // The values are known now (read, entered or restored) and go to disk
    // at once; the serial number, the controller's write password, only
    // there. A restore's file keeps its state until step 5 begins.
    const quint16 lang = s_.state().LanguageId;
    const SessionBackup& backup = s_.state().Backup;
    if (!s_.saveBackup(backup.Restoring ? backup.Record.progress : BackupProgress::Read)) {
        s_.subShowError();
        return code(s_.state().ErrorCode);
    }
    // One arg() for all: a '%' in the model name is no place for the others.
    out_ << cliText(CliText::SavedValues, lang)
                .arg(displayText(s_.state().Params.ModelName), QString::number(s_.state().Params.Item04Value),
                     QDir::toNativeSeparators(s_.state().Backup.Path))
         << Qt::endl;
    if (!s_.state().Backup.ReadPath.isEmpty())
        out_ << cliText(CliText::ReadValuesSaved, lang).arg(QDir::toNativeSeparators(s_.state().Backup.ReadPath))
             << Qt::endl;
    return 0;
}

int CliUpdate::afterStep(Step step, const CliOptions& o)
{
    if (step != Step::CheckVersion)
        return 0;
    const quint16 lang = s_.state().LanguageId;
    out_ << cliText(CliText::ControllerVersion, lang).arg(s_.screen().fwOld) << Qt::endl;
    out_ << cliText(CliText::FileVersion, lang).arg(s_.screen().fwNew) << Qt::endl;
    out_ << cliText(CliText::FileSha256, lang).arg(QString::fromLatin1(s_.state().Firmware.Sha256)) << Qt::endl;
    const QString shortImage = shortImageNote(s_.state().Firmware.FirmwareFileLength, lang, s_.profile());
    if (!shortImage.isEmpty())
        out_ << shortImage << Qt::endl;

    // The same or an older firmware: told, and flashed when confirmed. An
    // update followed by the several-ports update asks nothing: an older one
    // needs --allow-downgrade there.
    const VersionOrder order = s_.versionOrder();
    if (order == VersionOrder::Same || order == VersionOrder::Older) {
        const bool followed = parentWatch_ != nullptr;
        (followed ? err_ : out_) << withLineFeeds(s_.versionNotice()) << Qt::endl;
        if (order == VersionOrder::Older && (o.yes || followed) && !o.allowDowngrade) {
            err_ << withLineFeeds(errorMessage(Error::Downgrade, lang)) << Qt::endl;
            return code(Error::Downgrade);
        }
        const std::optional<Step> next = nextPromptedStep(step);
        if (!ask(CliText::PromptVersionGoOn, next.value_or(step), o.yes || followed))
            return interrupted_ ? stopCode() : kCliNoConfirmation;
    }
    return 0;
}

void CliUpdate::stepFailed(Step step, int rc, const CliOptions& o)
{
    if (step != Step::GetParameters)
        return;
    if (rc == code(Error::InvalidPort))
        tellWhereTheAdapterIs(o);
    // A controller without identity: the restore that may give it back.
    const QString& suggestion = s_.state().Backup.BlankSuggestion;
    if (o.restore.isEmpty() && rc == code(Error::NoIdentity) && !suggestion.isEmpty())
        err_ << cliText(CliText::BlankRestoreCommand, s_.state().LanguageId).arg(restoreCommand(suggestion))
             << Qt::endl;
}

int CliUpdate::run(const CliOptions& o, int portNumber)
{
    const quint16 lang = s_.state().LanguageId;
    s_.startUp();
    CommSettings comm = s_.commSettings();
    comm.PortNumber = static_cast<quint8>(portNumber);
    comm.UpdateBaudIndex = static_cast<quint8>(o.updateBaudIndex);
    s_.setCommSettings(comm);
    if (!o.backupDir.isEmpty())
        s_.setBackupFolder(o.backupDir);
    device_ = o.device;
    firmware_ = o.firmware;
    // A command printed later names the adapter by the name that stays its
    // own when it is plugged in again.
    const QString stable = stableNameOf(o.device);
    commandDevice_ = stable.isEmpty() ? o.device : stable;
    s_.setPortNames([device = o.device](int) { return device; });
    s_.setPortAdapters([this](int) { return adapter_; });

    // Backups of updates that did not complete, except the one restored
    // now: a line for each controller.
    const QString restoring = o.restore.isEmpty() ? QString() : QFileInfo(o.restore).absoluteFilePath();
    QStringList unfinished = unfinishedBackups(s_.backupFolder());
    unfinished.removeAll(restoring);
    const QString notice =
        unfinishedBackupsNotice(unfinished, QFileInfo(firmware_).absoluteFilePath(), s_.backupFolder(), lang);
    if (!notice.isEmpty())
        out_ << notice << Qt::endl;

    // A wrong file never starts an update.
    s_.setExpectedSha256(o.expectSha256);
    s_.selectFirmware(o.firmware, QFileInfo(o.firmware).fileName());
    if (!s_.state().Firmware.FirmwareFileValid)
        return code(lastCode_ != Error::None ? lastCode_ : Error::FileUnreadable);

    if (!o.restore.isEmpty()) {
        QString why;
        if (!s_.loadRestore(o.restore, why)) {
            err_ << cliText(CliText::BadBackup, lang).arg(o.restore, why) << Qt::endl;
            return kCliUsage;
        }
        s_.setRestoreAnyway(o.restoreAnyway);
        s_.setRestoreBlank(o.restoreBlank);
    } else if (!o.model.isEmpty()) {
        s_.setForcedUpdate(o.model, o.serial);
    }
    // The steps of the plan the command line runs, in its order; the
    // window's screens between them become the questions before the steps
    // they lead to. A forced update enters where the window's does: the
    // controller is not read. A restore reads it first: which one it is
    // decides whether the file's values may go onto it.
    const Step entry = o.model.isEmpty() ? Step::Start : kForcedUpdateEntry;
    for (const PlannedStep& planned : kUpdatePlan) {
        if (!planned.commandLine || stepNo(planned.step) < stepNo(entry))
            continue;
        int rc = beforeStep(planned.step);
        if (rc != 0)
            return rc;
        if (planned.prompt != StepPrompt::None && !ask(stepPromptText(planned.prompt, false), planned.step, o.yes))
            return interrupted_ ? stopCode() : kCliNoConfirmation;
        if ((rc = runStep(planned.step)) != 0) {
            stepFailed(planned.step, rc, o);
            return rc;
        }
        if ((rc = afterStep(planned.step, o)) != 0)
            return rc;
    }
    out_ << cliText(CliText::Completed, lang) << Qt::endl;
    tellNewVersion();
    return kCliOk;
}

void CliUpdate::tellNewVersion()
{
    // The restarted controller's firmware version, once it answers (tried
    // again for a bounded time). One that does not answer yet is told; the
    // update stays completed either way. The outcome is told here in full,
    // not as a progress line.
    versionWait_ = true;
    s_.checkNewVersion();
    if (s_.newVersionCheck() == NewVersionCheck::Reading) {
        out_ << withLineFeeds(wizardText(WizardText::RunReadNewVersion, s_.state().LanguageId)) << Qt::endl;
        loop::waitUntil([this] { return s_.newVersionCheck() != NewVersionCheck::Reading; }, interrupted_);
    }
    s_.stopVersionCheck();
    versionWait_ = false;
    if (!s_.newVersionText().isEmpty())
        out_ << withLineFeeds(s_.newVersionText()) << Qt::endl;
}

void recordCliRun(const UpdateSession& session, const CliOptions& o, int rc, const QString& stopNote, QTextStream& err)
{
    const quint16 lang = session.languageId();
    UpdateOutcome outcome;
    if (rc == kCliOk)
        outcome = UpdateOutcome{QStringLiteral("completed"), rc, QString()};
    else if (rc == kCliInterrupted || rc == kCliTerminated || rc == kCliNoConfirmation)
        outcome = UpdateOutcome{QStringLiteral("stopped"), rc, stopNote};
    else
        outcome =
            UpdateOutcome{QStringLiteral("failed"), rc, errorMessage(quint8(rc), lang, session.state().ErrorDetail)};
    const QJsonObject report = session.report(QStringLiteral("command line"), outcome);
    QString why;
    if (!o.report.isEmpty() && !writeReportFile(o.report, report, why))
        err << cliText(CliText::ReportNotWritten, lang).arg(o.report, why) << Qt::endl;
    if (session.hasRunSteps() && !appendHistoryLine(defaultHistoryPath(), report, why))
        err << cliText(CliText::HistoryNotWritten, lang).arg(defaultHistoryPath(), why) << Qt::endl;
}

int dismissBackups(const QStringList& paths, QTextStream& out, QTextStream& err, quint16 lang)
{
    int rc = kCliOk;
    for (const QString& path : paths) {
        BackupRecord r;
        QString why;
        if (!readBackupFile(path, r, why)) {
            err << cliText(CliText::NotDismissed, lang).arg(path, why) << Qt::endl;
            rc = rc ? rc : kCliUsage;
            continue;
        }
        // A restored file tells more than "dismissed"; a dismissed one is so.
        if (r.progress == BackupProgress::Restored || r.progress == BackupProgress::Dismissed) {
            out << cliText(CliText::DismissNotNeeded, lang).arg(path, backupStateText(r.progress, lang)) << Qt::endl;
            continue;
        }
        if (!setBackupState(path, BackupProgress::Dismissed, why)) {
            err << cliText(CliText::NotDismissed, lang).arg(path, why) << Qt::endl;
            rc = rc ? rc : int(code(Error::BackupNotWritten));
            continue;
        }
        out << cliText(CliText::Dismissed, lang)
                   .arg(path, printableValue(r.values.ModelName), printableValue(r.values.SerialNumber))
            << Qt::endl;
    }
    return rc;
}

bool reportWritableOrTold(const QString& path, const QString& shown, QTextStream& err, quint16 languageId)
{
    QString why;
    if (reportPathWritable(path, why))
        return true;
    err << cliText(CliText::ReportNotWritable, languageId).arg(shown, why) << Qt::endl;
    return false;
}

QString portLockRefusedText(const PortLock& lock, quint16 languageId)
{
    const CliText id = lock.refusal() == PortLock::Refusal::FolderNotOwned ? CliText::LockFolderNotOwned
                       : lock.refusal() == PortLock::Refusal::FolderOpen   ? CliText::LockFolderOpen
                                                                           : CliText::LockFileNotOwn;
    return cliText(id, languageId).arg(lock.refusedPath());
}

PortTable commandLinePortTable(const QString& device, int& number)
{
    // The device given is port 1 of the table, unless it is a Windows COMn name.
    number = 1;
    static const QRegularExpression comName(QStringLiteral("^COM(\\d{1,2})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto m = comName.match(device);
#ifdef Q_OS_WIN
    if (m.hasMatch()) {
        number = m.captured(1).toInt();
        return PortTable::fromSystem();
    }
#endif
    Q_UNUSED(m);
    return PortTable::fromEntries({PortEntry{1, device, device}});
}

int runCliProgram(const QStringList& arguments, quint16 languageId)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    CliOptions o;
    QString error;
    if (!parseCliOptions(arguments.mid(1), o, error, languageId)) {
        err << error << Qt::endl;
        return kCliUsage;
    }
    if (o.help || o.version) {
        out << (o.help ? commandLineUsage(languageId) : programVersion()) << Qt::flush;
        return kCliOk;
    }
    if (!o.dismiss.isEmpty())
        return dismissBackups(o.dismiss, out, err, languageId);

    // A report that cannot be written is known before anything is sent.
    if (!o.report.isEmpty() && !reportWritableOrTold(o.report, o.report, err, languageId))
        return kCliUsage;

    // One update per port among this tool's programs: a port held by another
    // one is told with that update's process, before anything is sent. A
    // lock that cannot be taken at all (no folder for it, or one that is not
    // safe to use, which is told) holds nothing up: the port's own opening
    // still refuses a port in use.
    PortLock portLock;
    const PortLock::Result lockResult = portLock.take(o.device);
    if (lockResult == PortLock::Result::Refused)
        err << portLockRefusedText(portLock, languageId) << Qt::endl;
    if (lockResult == PortLock::Result::Held) {
        const QString text = portLock.holderPid() > 0
                                 ? cliText(CliText::UpdateRunning, languageId)
                                       .arg(o.device)
                                       .arg(portLock.holderPid())
                                       .arg(defaultHistoryPath())
                                 : cliText(CliText::UpdateRunningNoPid, languageId).arg(o.device, defaultHistoryPath());
        err << text << Qt::endl;
        if (o.events) {
            CliEventWriter::writeLine(out, QStringLiteral("message"), escapedEventText(text));
            CliEventWriter::writeLine(out, QStringLiteral("result"), QString::number(kCliPortBusy));
        }
        return kCliPortBusy;
    }
    // Started by the several-ports update: followed until it is gone.
    const ParentWatch parentWatch(followingProcessId());

    int number = 1;
    const PortTable table = commandLinePortTable(o.device, number);
    QtSerialPort port(table);
    UpdateSession session(port, languageId);
    ConsoleStop stops;
    const bool terminal = outputIsTerminal();
    std::unique_ptr<CliEventWriter> events;
    if (o.events)
        events = std::make_unique<CliEventWriter>(session, out);
    CliUpdate cli(
        session, out, err,
        [&stops, &events, languageId] {
            if (events)
                events->promptReached();
            const PromptAnswer answer = readPromptLine(std::cin, stops.flag(), consoleStopGrace(), languageId);
            stops.deliver();  // a stop that ended the wait reaches the update now
            return answer;
        },
        terminal);
    if (terminal)
        cli.setColumns(consoleColumns());
    if (events)
        events->setBeforeLine([&cli] { cli.endProgressLine(); });
    if (parentWatch.watching())
        cli.setParentWatch(&parentWatch);
    cli.setPortAdapter(adapterOfPort(table.systemName(number)));
    // Why the port did not open, where the system tells: after the message
    // (the command line's own connection comes first).
    QObject::connect(&session, &UpdateSession::messageRequested, &session,
                     withPortReason([](const QString&) {}, port, languageId,
                                    [&err, &events](const QString& reason) {
                                        err << reason << Qt::flush;
                                        if (events)
                                            events->diagnosis(reason.trimmed());
                                    },
                                    ReasonOrder::AfterMessage));

    QObject::connect(&stops, &ConsoleStop::stopRequested, &session, [&cli](StopRequest request) { cli.stop(request); });
    const int rc = cli.run(o, number);
    if (port.isOpen())
        port.closePort();
    recordCliRun(session, o, rc, cli.stopNote(), err);
    if (events)
        events->finished(rc);
    stops.finished();
    return rc;
}

}  // namespace qz
