#include "wizard/update_session.h"

#include "core/controller_identity.h"
#include "core/event_loop.h"
#include "core/error_messages.h"
#include "core/forced_update.h"
#include "core/host_system.h"
#include "wizard/update_plan.h"
#include "wizard/wizard_texts.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace qz {

UpdateSession::UpdateSession(SerialPort& port, quint16 languageId, QObject* parent)
    : QObject(parent),
      link(port),
      paramSteps(st, screen_, link),
      firmwareFile(st.Firmware),
      flash(port),
      backupFolder_(defaultBackupFolder()),
      flashScreen_(screen_, st, firmwareFile, flash),
      port_(port)
{
    st.LanguageId = languageId;
    // Every change of the screen is told; the progress bar's also as figures.
    screen_.onChange = [this](ScreenField field) {
        emit screenChanged(field);
        if (field == ScreenField::Progress)
            emit progress(screen_.progressValue, screen_.progressMax);
    };
    // The backup says "flashing" before the first erase command is sent;
    // a file that cannot say so stops the flash there, nothing erased.
    flash.setBeforeErase([this]() -> Error {
        if (writeBackup(BackupProgress::Flashing) || st.Backup.Restoring)
            return Error::None;
        return Error::BackupNotWritten;
    });
    connect(&flashScreen_, &FlashScreen::messageRequested, this, &UpdateSession::messageRequested);
    connect(&flashScreen_, &FlashScreen::flashBlock, this, &UpdateSession::flashBlock);
    // The link says what it does; panel 2 and the pointer show it.
    connect(&link, &NormalLink::statusChanged, this,
            [this](LinkStatus status) { screen_.setStatus(2, linkStatusCaption(status, st.LanguageId)); });
    connect(&link, &NormalLink::finished, this, [this] { screen_.setBusy(false); });
    versionRetry_.setSingleShot(true);
    connect(&versionRetry_, &QTimer::timeout, this, &UpdateSession::tryVersionRead);
    connect(&link, &NormalLink::finished, this, [this](const LinkResult& result) {
        if (versionRunActive_)
            versionReadEnded(result);
    });
}

UpdateSession::~UpdateSession()
{
    stopVersionCheck();
    screen_.onChange = nullptr;
}

void UpdateSession::startUp()
{
    stopVersionCheck();
    const quint16 lang = st.LanguageId;
    st = SessionState{};
    st.LanguageId = lang;
    risk_ = ControllerRisk::None;
    flash.clearAbort();

    screen_.setFwFile(QString());
    screen_.setFwFileTip(QString());
    screen_.setFwOld(wizardText(WizardText::FWOldUnknown, lang));
    screen_.setFwNew(wizardText(WizardText::FWNewNoSelect, lang));
    screen_.setProcess(QString());
    screen_.setProgressRange(1, 0);
    screen_.setProgressValue(0);
    screen_.setNextCaption(wizardText(WizardText::CmdNext, lang));
    for (int label = 1; label <= kStepCount; ++label)
        screen_.setStepBold(label, label == stepLabel(Step::Start));

    // The port is configured closed (a number cannot change while open).
    if (port_.isOpen())
        port_.closePort();
    port_.setReceiveThreshold(1);
    port_.setPortNumber(kStartupPortNumber);
    port_.setFlowControl(0);
    port_.setSettings(QString::fromLatin1(kStartupSettings));

    link.reset();

    subStartScreen();
}

void UpdateSession::startOver()
{
    const CommSettings comm = st.Comm;
    const FirmwareState firmware = st.Firmware;
    const QString fwFile = screen_.fwFile, fwFileTip = screen_.fwFileTip, fwNew = screen_.fwNew;
    startUp();
    runs_.clear();
    startedUtc_ = QDateTime::currentDateTimeUtc();
    versionText_.clear();
    versionCheck_ = NewVersionCheck::None;
    st.Comm = comm;
    st.Firmware = firmware;
    screen_.setFwFile(fwFile);
    screen_.setFwFileTip(fwFileTip);
    screen_.setFwNew(fwNew);
    // The next controller's model is not known yet: the file is read as at
    // a fresh start (its version where the first profile keeps it) until
    // step 2 has read the model.
    firmwareFile.setProfile(profile());
}

void UpdateSession::selectFirmware(const QString& path, const QString& name)
{
    firmwareFile.setProfile(profile());
    firmwareFile.selectFile(path, name);
}

const ControllerProfile& UpdateSession::profile() const
{
    return profileForModel(st.Params.ModelName, profiles_);
}

void UpdateSession::cmdNext()
{
    // A run owns the wizard until it returns (its buttons are disabled; a
    // caller without buttons gets the same rule).
    if (running_)
        return;
    stopVersionCheck();
    // A same or older firmware is flashed only when the operator says so.
    if (st.isStep(Step::CheckVersion) && versionQuestion_) {
        const QString notice = versionNotice();
        if (!notice.isEmpty() && !versionQuestion_(notice + wizardText(WizardText::MsgVersionGoOn, st.LanguageId)))
            return;
    }
    st.StepNo += 1;
    if (st.StepNo == kStepCount) {
        cmdCancel();
        return;
    }
    subRunStep();
    if (st.AbortRequested)
        return;
    if (st.ErrorCode != Error::None) {
        const bool wrongController = st.ErrorCode == Error::WrongController;
        // A controller without identity: the backups the operator may
        // choose from (the one named, or the list), none chosen for him.
        QStringList offered;
        if (st.ErrorCode == Error::NoIdentity)
            offered =
                st.Backup.BlankSuggestion.isEmpty() ? st.Backup.BlankChoices : QStringList{st.Backup.BlankSuggestion};
        else if (st.ErrorCode == Error::BlankNeedsChoice)
            offered = st.Backup.BlankChoices;
        st.StepNo -= 1;
        subRunStep();
        if (!offered.isEmpty() && blankChoiceQuestion_) {
            const QString text = wizardText(WizardText::MsgChooseBackup, st.LanguageId) + backupChoiceLines(offered);
            const int chosen = blankChoiceQuestion_(text, offered);
            if (chosen >= 0 && chosen < offered.size())
                restoreChosen(offered[chosen]);
            return;
        }
        // A restore onto another controller: asked once more, on the
        // screen it went back to; yes runs the step again.
        if (wrongController && st.Backup.Restoring && !st.Backup.RestoreAnyway && restoreAnywayQuestion_ &&
            restoreAnywayQuestion_(restoreAnywayText())) {
            st.Backup.RestoreAnyway = true;
            cmdNext();
        }
    }
}

VersionOrder UpdateSession::versionOrder() const
{
    const QByteArray& file = st.Firmware.FirmwareFileData;
    if (st.ForcedUpdate || st.Backup.Restoring || !st.Firmware.FirmwareFileValid || file.size() < FW_HEADER_SIZE ||
        !st.Firmware.FileVersion || !st.ControllerVersion)
        return VersionOrder::Unknown;
    const FirmwareVersion& fileVersion = *st.Firmware.FileVersion;
    const FirmwareVersion& held = *st.ControllerVersion;
    return fileVersion > held ? VersionOrder::Newer : fileVersion == held ? VersionOrder::Same : VersionOrder::Older;
}

QString UpdateSession::versionNotice() const
{
    switch (versionOrder()) {
    case VersionOrder::Same: return wizardText(WizardText::MsgSameVersion, st.LanguageId).arg(fileVersionText());
    case VersionOrder::Older:
        return wizardText(WizardText::MsgDowngrade, st.LanguageId)
            .arg(firmwareVersionText(*st.ControllerVersion), fileVersionText());
    case VersionOrder::Unknown:
    case VersionOrder::Newer: break;
    }
    return QString();
}

QString UpdateSession::fileVersionText() const
{
    // As the screen says it: the file's version, or that none is chosen.
    return st.Firmware.FileVersion ? firmwareVersionText(*st.Firmware.FileVersion)
                                   : wizardText(WizardText::FWNewNoSelect, st.LanguageId);
}

QString UpdateSession::restoreAnywayText() const
{
    const ParameterImage& backup = st.Backup.Record.values;
    const ParameterImage& held = st.Backup.Controller;
    return wizardText(WizardText::MsgRestoreAnyway, st.LanguageId)
        .arg(quotedFieldText(backup.ModelName), quotedFieldText(backup.SerialNumber), quotedFieldText(held.ModelName),
             quotedFieldText(held.SerialNumber));
}

void UpdateSession::cmdCancel()
{
    stopVersionCheck();
    emit quitRequested();
}

void UpdateSession::subRunStep()
{
    // The controller's model, read or given, chooses how its file is read
    // and flashed.
    firmwareFile.setProfile(profile());
    screen_.setBusy(true);
    st.ErrorCode = Error::None;
    const PlannedStep& planned = plannedStep(st.step());
    const bool working = planned.working;
    const ControllerRisk riskBefore = risk_;
    if (planned.riskWhile != ControllerRisk::None)
        risk_ = planned.riskWhile;
    setRunning(working);
    QElapsedTimer stepClock;
    stepClock.start();
    const QDateTime stepStart = QDateTime::currentDateTimeUtc();
    const int stepNumber = st.StepNo + 1;
    switch (st.step()) {
    case Step::Start: subStartScreen(); break;
    case Step::GetParameters:
        noteAdapterOfRestore();
        paramSteps.subGetParameters();
        // The values read go to disk at once, as read: nothing is erased
        // yet. A file that cannot be written now is tried again, and then
        // required, before step 5.
        if (st.ErrorCode == Error::None && !st.AbortRequested)
            writeBackup(BackupProgress::Read);
        if (st.ErrorCode == Error::NoIdentity)
            findBackupsOfBlankController();
        if (st.ErrorCode == Error::BlankNeedsChoice)
            listBackupsToChooseFrom();
        break;
    case Step::CheckVersion: subCheckVersion(); break;
    case Step::PrepareUpdate: subPrepareUpdate(); break;
    case Step::UpdateFirmware:
        // Nothing is erased before the values are safe on disk; the file
        // says "flashing" from the moment the first erase command goes out
        // (a connection refused before that leaves it "read").
        // A step 5 run again keeps what the file says already (an erase of
        // the run before stays told).
        if (saveBackup(st.Backup.Path.isEmpty() ? BackupProgress::Read : st.Backup.Record.progress)) {
            flashScreen_.showRunning();
            st.ErrorCode = flash.run(firmwareFile, st.Comm).ErrorCode;
            // A complete flash leaves working firmware; an erase without it none.
            st.FlashErased = st.ErrorCode == Error::None ? false : st.FlashErased || flash.state().EraseSent;
            if (st.ErrorCode == Error::DeviceLost)
                st.ErrorDetail = quint8(st.FlashErased ? LostState::Erased : LostState::Unchanged);
            if (!st.AbortRequested && st.ErrorCode == Error::None)
                flashScreen_.showDone();
        }
        break;
    case Step::PrepareParameters: subPrepareParameters(); break;
    case Step::UpdateParameters:
        noteAdapterOfRestore();
        // After a run that failed, the serial number the controller opens
        // its initialisation with may be blank: it is read first.
        if (st.Backup.Restoring || st.ParametersCutShort)
            paramSteps.subRestoreParameters();
        else
            paramSteps.subUpdateParameters();
        if (st.ErrorCode == Error::BlankNeedsChoice)
            listBackupsToChooseFrom();
        st.ParametersCutShort = st.ErrorCode != Error::None || st.AbortRequested;
        break;
    case Step::Finish: subFinishScreen(); break;
    default: break;
    }
    if (working)
        runs_.append(StepRun{stepNumber, stepStart, stepClock.elapsed(), st.ErrorCode});
    followRisk(planned, riskBefore);
    setRunning(false);
    if (st.ErrorCode == Error::None && !st.AbortRequested) {
        if (st.isStep(Step::UpdateFirmware))
            advanceBackup(BackupProgress::Flashed);
        else if (st.isStep(Step::UpdateParameters) && st.Backup.Restoring)
            finishRestore();
        else if (st.isStep(Step::UpdateParameters))
            advanceBackup(BackupProgress::Restored);
    }
    if (st.AbortRequested) {
        emit quitRequested();
        return;
    }
    subShowError();
    screen_.setBusy(false);
}

void UpdateSession::followRisk(const PlannedStep& planned, ControllerRisk before)
{
    if (planned.riskWhile == ControllerRisk::None)
        return;
    if (st.ErrorCode == Error::None && !st.AbortRequested) {
        risk_ = planned.riskAfter;
        return;
    }
    // A flash refused for want of its backup erased nothing: the controller
    // is as it was before, and when that was at risk, it is told as a flash
    // that did not complete.
    if (planned.bootMode && st.ErrorCode == Error::BackupNotWritten)
        risk_ = before == ControllerRisk::None ? ControllerRisk::None : ControllerRisk::FirmwareIncomplete;
}

void UpdateSession::runStep(Step step)
{
    st.StepNo = stepNo(step);
    subRunStep();
}

void UpdateSession::readController()
{
    st.StepNo = stepNo(Step::GetParameters);
    st.ErrorCode = Error::None;
    screen_.setBusy(true);
    setRunning(true);
    paramSteps.subGetParameters();
    setRunning(false);
    screen_.setBusy(false);
}

void UpdateSession::setRunning(bool running)
{
    if (running_ == running)
        return;
    running_ = running;
    emit runningChanged(running);
}

void UpdateSession::subShowError()
{
    QString text = errorMessage(st.ErrorCode, st.LanguageId, st.ErrorDetail);
    if (text.isEmpty())
        return;
    // Which file could not be written, and why.
    if (st.ErrorCode == Error::BackupNotWritten && !st.Backup.Failure.isEmpty())
        text += QLatin1String("\r\n\r\n  ") + st.Backup.Failure;
    // Which controller the backup is of, and which one answered.
    if (st.ErrorCode == Error::WrongController) {
        const ParameterImage& backup = st.Backup.Record.values;
        const ParameterImage& held = st.Backup.Controller;
        text = text.arg(quotedFieldText(backup.ModelName), quotedFieldText(backup.SerialNumber),
                        quotedFieldText(held.ModelName), quotedFieldText(held.SerialNumber));
    }
    // What was written, what was read back, and the file that holds it.
    if (st.ErrorCode == Error::ReadBackDiffers) {
        const ParameterImage& w = st.Written;
        const ParameterImage& r = st.ReadBack;
        text = text.arg(quotedFieldText(w.ModelName), quotedFieldText(w.SerialNumber), QString::number(w.Item04Value),
                        quotedFieldText(r.ModelName), quotedFieldText(r.SerialNumber), QString::number(r.Item04Value),
                        QDir::toNativeSeparators(st.Backup.Path));
    }
    // Where the values of a controller without identity may be.
    if (st.ErrorCode == Error::NoIdentity) {
        BackupRecord r;
        QString why;
        const QString& path = st.Backup.BlankSuggestion;
        const QStringList& choices = st.Backup.BlankChoices;
        if (!path.isEmpty() && readBackupFile(path, r, why)) {
            text += errorNote(ErrorNote::BackupOfBlankController, st.LanguageId)
                        .arg(quotedFieldText(r.values.ModelName), quotedFieldText(r.values.SerialNumber),
                             QDir::toNativeSeparators(path));
        } else if (!choices.isEmpty()) {
            // Through this adapter several, or none: which is whose cannot be told.
            const SessionBackup& b = st.Backup;
            const bool severalHere = std::count_if(choices.cbegin(), choices.cend(), [&](const QString& p) {
                                         return b.ChoicesOfThisAdapter.contains(p);
                                     }) > 1;
            text += errorNote(severalHere ? ErrorNote::SeveralBackupsOfThisAdapter : ErrorNote::NoBackupOfThisAdapter,
                              st.LanguageId) +
                    backupChoiceLines(choices) + errorNote(ErrorNote::HowToChooseABackup, st.LanguageId);
        } else {
            text += errorNote(ErrorNote::NoBackupOfBlankController, st.LanguageId)
                        .arg(QDir::toNativeSeparators(QDir(backupFolder_).absolutePath()));
        }
    }
    if (st.ErrorCode == Error::BlankNeedsChoice)
        text += errorNote(ErrorNote::BackupsToChooseFrom, st.LanguageId) + backupChoiceLines(st.Backup.BlankChoices) +
                errorNote(ErrorNote::HowToChooseABackup, st.LanguageId);
    showMessage(text);
}

namespace {

// At most this many backups are listed to choose from (the newest).
constexpr int kMostChoices = 9;

}  // namespace

QString UpdateSession::currentPortName() const
{
    return portName_ ? portName_(st.Comm.PortNumber) : comPortName(st.Comm.PortNumber);
}

AdapterIdentity UpdateSession::currentAdapter() const
{
    return portAdapter_ ? portAdapter_(st.Comm.PortNumber) : AdapterIdentity{};
}

void UpdateSession::noteAdapterOfRestore()
{
    SessionBackup& b = st.Backup;
    if (b.Restoring)
        b.SameAdapter = sameAdapter(b.Record.port, b.Record.adapter, currentPortName(), currentAdapter());
}

void UpdateSession::findBackupsOfBlankController()
{
    SessionBackup& b = st.Backup;
    b.BlankSuggestion.clear();
    b.BlankChoices.clear();
    b.ChoicesOfThisAdapter.clear();
    const QString& serial = st.Params.SerialNumber;
    const bool serialKnown = !isBlankSerialNumber(serial);
    const QString port = currentPortName();
    const AdapterIdentity adapter = currentAdapter();
    QStringList all;   // holding an identity, newest first
    QStringList mine;  // of the serial number read, or through this adapter
    const QStringList unfinished = unfinishedBackups(backupFolder_);  // oldest first
    for (auto it = unfinished.crbegin(); it != unfinished.crend(); ++it) {
        BackupRecord r;
        QString why;
        if (!readBackupFile(*it, r, why) || holdsNoIdentity(r.values))
            continue;
        all << *it;
        if (serialKnown ? r.values.SerialNumber == serial : sameAdapter(r.port, r.adapter, port, adapter))
            mine << *it;
    }
    if (serialKnown) {
        // Its own serial number tells whose values they are: the newest.
        if (!mine.isEmpty())
            b.BlankSuggestion = mine.first();
        return;
    }
    // Only one backup taken through this adapter is named; several, or none
    // but others, are listed and none is chosen.
    if (mine.size() == 1) {
        b.BlankSuggestion = mine.first();
        return;
    }
    b.BlankChoices = all.mid(0, kMostChoices);
    b.ChoicesOfThisAdapter = mine;
}

void UpdateSession::listBackupsToChooseFrom()
{
    SessionBackup& b = st.Backup;
    QStringList choices{b.Path};
    const QStringList unfinished = unfinishedBackups(backupFolder_);  // oldest first
    for (auto it = unfinished.crbegin(); it != unfinished.crend() && choices.size() < kMostChoices; ++it) {
        BackupRecord r;
        QString why;
        if (QFileInfo(*it).canonicalFilePath() != QFileInfo(b.Path).canonicalFilePath() &&
            readBackupFile(*it, r, why) && !holdsNoIdentity(r.values))
            choices << *it;
    }
    b.BlankChoices = choices;
}

QString UpdateSession::backupChoiceLines(const QStringList& paths) const
{
    const quint16 lang = st.LanguageId;
    QString out;
    for (int i = 0; i < paths.size(); ++i) {
        BackupRecord r;
        QString why;
        if (!readBackupFile(paths[i], r, why))
            continue;
        const QString adapter = adapterText(r.adapter);
        out += errorNote(ErrorNote::BackupChoiceLine, lang)
                   .arg(i + 1)
                   .arg(quotedFieldText(r.values.ModelName), quotedFieldText(r.values.SerialNumber),
                        backupStateText(r.progress, lang),
                        r.savedUtc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")), printableName(r.port),
                        adapter.isEmpty() ? QString() : QStringLiteral("  (%1)").arg(adapter),
                        QDir::toNativeSeparators(paths[i]));
    }
    return out;
}

void UpdateSession::restoreChosen(const QString& path)
{
    QString why;
    if (!loadRestore(path, why)) {
        showMessage(wizardText(WizardText::MsgBadBackup, st.LanguageId).arg(QDir::toNativeSeparators(path), why));
        return;
    }
    // Chosen by the operator from the list: what the adapter cannot tell.
    st.Backup.RestoreBlank = true;
    // From the screen the wizard went back to: step 2 (or step 7 once the
    // firmware is written again) runs with the file chosen.
    cmdNext();
}

void UpdateSession::setForcedUpdate(const QString& model, const QString& serialDigits)
{
    st.Params.ModelName = model;
    st.Params.SerialNumber = serialNumberFromEntry(serialDigits);
    st.ForcedUpdate = true;
    st.Backup = SessionBackup{};
}

void UpdateSession::forcedUpdateEntry()
{
    if (!st.ForcedUpdate)
        return;
    st.StepNo = stepNo(kForcedUpdateEntry);
    subRunStep();
}

bool UpdateSession::loadRestore(const QString& path, QString& why)
{
    BackupRecord record;
    if (!readBackupFile(path, record, why))
        return false;
    // Blanks written back would leave the controller without identity.
    if (holdsNoIdentity(record.values)) {
        why = QStringLiteral("it holds no model name or no serial number");
        return false;
    }
    st.Backup = SessionBackup{};
    st.Params.ModelName = record.values.ModelName;
    st.Params.SerialNumber = record.values.SerialNumber;
    st.Params.Item04Value = record.values.Item04Value;
    // Shown on step 3 as the version before the update that was cut short.
    st.Params.FirmwareVersion = record.values.FirmwareVersion;
    st.Params.Item06Value = record.values.Item06Value;
    st.ForcedUpdate = true;
    st.Backup.Path = QFileInfo(path).absoluteFilePath();
    st.Backup.Record = record;
    st.Backup.Restoring = true;
    return true;
}

bool UpdateSession::restoreEntry(const QString& path, QString& why)
{
    if (!loadRestore(path, why))
        return false;
    st.StepNo = stepNo(Step::Start);
    cmdNext();
    return true;
}

bool UpdateSession::saveBackup(BackupProgress state)
{
    if (writeBackup(state))
        return true;
    st.ErrorCode = Error::BackupNotWritten;
    return false;
}

bool UpdateSession::writeBackup(BackupProgress state)
{
    SessionBackup& b = st.Backup;
    if (b.Restoring) {
        // The file restored is not rewritten before anything is erased; its
        // state moves on where it can be written.
        if (!saveReadBeforeRestore())
            return false;
        if (state != BackupProgress::Read)
            advanceBackup(state);
        return true;
    }
    QString claimed;  // a new file made for this backup
    // The values this update will write back, and what it flashes.
    BackupRecord record = newBackupRecord(st.Params);
    const ParameterImage& old = b.Record.values;
    const bool sameValues =
        !b.Path.isEmpty() && old.ModelName == record.values.ModelName &&
        old.SerialNumber == record.values.SerialNumber && old.Item04Value == record.values.Item04Value &&
        old.FirmwareVersion == record.values.FirmwareVersion && old.Item06Value == record.values.Item06Value;
    if (!sameValues) {
        // A new file; one of another update, in this program or another
        // one running at the same time, is never replaced.
        QString why;
        b.Path = claimNewBackupFile(QDir(backupFolder_), record, why);
        if (b.Path.isEmpty()) {
            b.Failure = QStringLiteral("%1: %2").arg(
                QDir::toNativeSeparators(QDir(backupFolder_).absoluteFilePath(backupFileName(record))), why);
            return false;
        }
        claimed = b.Path;
    }
    record.progress = state;
    QString why;
    if (!writeBackupFile(b.Path, record, why)) {
        if (!claimed.isEmpty())
            QFile::remove(claimed);  // the empty file this update made for it
        b.Failure = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(b.Path), why);
        b.Path.clear();
        return false;
    }
    b.Record = record;
    b.Failure.clear();
    return true;
}

BackupRecord UpdateSession::newBackupRecord(const ParameterImage& values) const
{
    BackupRecord record;
    record.values = values;
    record.entered = st.ForcedUpdate && !st.Backup.Restoring;
    record.firmwareFileName = st.Firmware.FirmwareFileTitle;
    record.firmwareFileVersion = fileVersionText();
    record.port = currentPortName();
    record.adapter = currentAdapter();
    record.savedUtc = QDateTime::currentDateTimeUtc();
    record.toolVersion = toolVersionText();
    return record;
}

QString UpdateSession::writeNewBackupFile(const BackupRecord& record, QString& why) const
{
    const QString path = claimNewBackupFile(QDir(backupFolder_), record, why);
    if (path.isEmpty()) {
        why = QStringLiteral("%1: %2").arg(QDir(backupFolder_).absoluteFilePath(backupFileName(record)), why);
        return QString();
    }
    if (!writeBackupFile(path, record, why)) {
        QFile::remove(path);  // the empty file made for it
        why = QStringLiteral("%1: %2").arg(path, why);
        return QString();
    }
    return path;
}

bool UpdateSession::saveReadBeforeRestore()
{
    // The values to write back are on disk already: the file restored is
    // not rewritten (its folder may be full or not writable, and nothing
    // needs it changed before step 7). What step 2 read from the controller
    // gets a file of its own, once.
    SessionBackup& b = st.Backup;
    if (!b.ControllerAnswered || !b.ReadPath.isEmpty())
        return true;
    QString why;
    BackupRecord read = newBackupRecord(b.Controller);
    read.progress = BackupProgress::Read;
    b.ReadPath = writeNewBackupFile(read, why);
    if (!b.ReadPath.isEmpty())
        return true;
    if (nothingBeyondBackup(b.Controller, b.Record.values)) {
        // Nothing of it would be lost: the restore goes on and says so.
        const QString note = wizardText(WizardText::MsgReadNotSaved, st.LanguageId).arg(why);
        if (!b.Notes.contains(note))
            b.Notes << note;
        return true;
    }
    b.Failure = why;
    return false;
}

namespace {

// The file a path names: a symbolic link's target, so that a file restored
// through a link is updated rather than replaced by a file of its own.
QString fileBehind(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    return target.isEmpty() ? path : target;
}

}  // namespace

void UpdateSession::advanceBackup(BackupProgress progress)
{
    SessionBackup& b = st.Backup;
    if (b.Path.isEmpty())
        return;
    BackupRecord record = b.Record;
    record.progress = progress;
    QString why;
    // A file that cannot be moved on still says "flashing" or "flashed":
    // the next start offers a restore, which is harmless.
    if (writeBackupFile(fileBehind(b.Path), record, why)) {
        b.Record = record;
        b.Failure.clear();
    } else {
        b.Failure = why;
    }
}

void UpdateSession::finishRestore()
{
    SessionBackup& b = st.Backup;
    const quint16 lang = st.LanguageId;
    advanceBackup(BackupProgress::Restored);
    if (b.Record.progress != BackupProgress::Restored) {
        // The file or its folder cannot be written (read-only, full): the
        // restore is recorded in a new file of the backup folder, or told.
        BackupRecord record = b.Record;
        record.progress = BackupProgress::Restored;
        QString whyNew;
        const QString recorded = writeNewBackupFile(record, whyNew);
        if (!recorded.isEmpty())
            b.Notes << wizardText(WizardText::MsgStateRecordedIn, lang)
                           .arg(QDir::toNativeSeparators(b.Path), QDir::toNativeSeparators(recorded));
        else
            b.Notes
                << wizardText(WizardText::MsgStateNotRecorded, lang).arg(QDir::toNativeSeparators(b.Path), b.Failure);
    }
    // The backup of what step 2 read is done with when that controller was
    // the backup's or held no identity: its values are on it again. One of
    // another controller's (restored anyway) stays as it is.
    if (!b.ReadPath.isEmpty() && sameOrBlankIdentity(b.Controller, b.Record.values)) {
        BackupRecord read;
        QString why;
        if (readBackupFile(b.ReadPath, read, why)) {
            read.progress = BackupProgress::Restored;
            writeBackupFile(b.ReadPath, read, why);
        }
    }
    if (!b.Notes.isEmpty())
        showMessage(b.Notes.join(QStringLiteral("\r\n\r\n")));
}

void UpdateSession::subStartScreen()
{
    setStepLabels(screen_, Step::Start);
    screen_.setInfo(wizardText(WizardText::InfoStep1, st.LanguageId));
    for (Button b : {Button::FWFileSel, Button::CommSetting, Button::ForceUpdate, Button::Cancel, Button::Next})
        screen_.setEnabled(b, true);
    screen_.setProcess(QString());
    screen_.setStatus(1, wizardText(WizardText::StatusUpdateStart, st.LanguageId));
    screen_.setStatus(2, QString());
}

void UpdateSession::subCheckVersion()
{
    setStepLabels(screen_, Step::CheckVersion);
    st.ControllerVersion = controllerFirmwareVersion(st.Params.FirmwareVersion);
    screen_.setFwOld(firmwareVersionText(*st.ControllerVersion));
    screen_.setInfo(wizardText(WizardText::InfoStep3, st.LanguageId));
    screen_.setProcess(QString());
    screen_.setProgressValue(0);
    screen_.setEnabled(Button::CommSetting, true);
    screen_.setEnabled(Button::ForceUpdate, true);
    screen_.setEnabled(Button::Cancel, true);
    screen_.setEnabled(Button::Next, st.Firmware.FirmwareFileValid);
    screen_.setStatus(1, wizardText(WizardText::StatusVersionCheck, st.LanguageId));
    screen_.setStatus(2, QString());
}

void UpdateSession::subPrepareUpdate()
{
    setStepLabels(screen_, Step::PrepareUpdate);
    // A file that does not fill the flash is flashed as it is; the operator
    // is told before the flash begins.
    screen_.setInfo(prepareUpdateInfo(st.Firmware.FirmwareFileLength, st.LanguageId, profile()));
    screen_.setEnabled(Button::CommSetting, true);
    screen_.setEnabled(Button::ForceUpdate, true);
    screen_.setEnabled(Button::Cancel, true);
    screen_.setEnabled(Button::Next, true);
    screen_.setProcess(QString());
    screen_.setStatus(1, wizardText(WizardText::StatusFirmwareUpdate, st.LanguageId));
    screen_.setStatus(2, QString());
}

void UpdateSession::subPrepareParameters()
{
    setStepLabels(screen_, Step::PrepareParameters);
    screen_.setInfo(wizardText(WizardText::InfoStep6, st.LanguageId));
    screen_.setProcess(QString());
    screen_.setProgressValue(0);
    screen_.setEnabled(Button::FWFileSel, false);
    screen_.setEnabled(Button::CommSetting, false);
    screen_.setEnabled(Button::ForceUpdate, false);
    screen_.setEnabled(Button::Cancel, false);
    screen_.setEnabled(Button::Next, true);
    screen_.setStatus(1, wizardText(WizardText::StatusParameterUpdate, st.LanguageId));
    screen_.setStatus(2, QString());
}

void UpdateSession::subFinishScreen()
{
    setStepLabels(screen_, Step::Finish);
    screen_.setInfo(wizardText(WizardText::InfoStep8, st.LanguageId));
    screen_.setProcess(QString());
    screen_.setProgressValue(0);
    screen_.setEnabled(Button::FWFileSel, false);
    screen_.setEnabled(Button::CommSetting, false);
    screen_.setEnabled(Button::ForceUpdate, false);
    screen_.setEnabled(Button::Cancel, false);
    screen_.setEnabled(Button::Next, true);
    screen_.setNextCaption(wizardText(WizardText::CmdNextEnd, st.LanguageId));
    screen_.setStatus(1, wizardText(WizardText::StatusUpdateEnd, st.LanguageId));
    screen_.setStatus(2, QString());
    checkNewVersion();
}

void UpdateSession::checkNewVersion()
{
    stopVersionCheck();
    if (!st.Firmware.FirmwareFileValid || st.Firmware.FirmwareFileData.size() < FW_HEADER_SIZE)
        return;
    versionCheck_ = NewVersionCheck::Reading;
    versionText_.clear();
    screen_.setProcess(wizardText(WizardText::RunReadNewVersion, st.LanguageId));
    versionClock_.start();
    tryVersionRead();
}

void UpdateSession::tryVersionRead()
{
    if (versionCheck_ != NewVersionCheck::Reading)
        return;
    // Set first: the link may tell its end before start returns.
    versionRunActive_ = true;
    if (paramSteps.startVersionRead())
        return;
    // The port is not there (yet): as a controller that does not answer.
    versionReadEnded(LinkResult{});
}

void UpdateSession::versionReadEnded(const LinkResult& result)
{
    versionRunActive_ = false;
    // Each try opens the port afresh.
    if (port_.isOpen())
        port_.closePort();
    if (versionCheck_ != NewVersionCheck::Reading)
        return;
    const quint16 lang = st.LanguageId;
    if (result.ok() && result.ValuesRead.test(CMD_FIRMWARE_VERSION)) {
        ParameterImage read;
        result.applyTo(read);
        const FirmwareVersion held = controllerFirmwareVersion(read.FirmwareVersion);
        const QString heldText = firmwareVersionText(held);
        if (held == st.Firmware.FileVersion)
            endVersionCheck(NewVersionCheck::Matches, wizardText(WizardText::NewVersionMatches, lang).arg(heldText));
        else
            endVersionCheck(NewVersionCheck::Differs,
                            wizardText(WizardText::NewVersionDiffers, lang).arg(heldText, fileVersionText()));
        return;
    }
    if (versionClock_.elapsed() + versionIntervalMs_ <= versionLimitMs_) {
        versionRetry_.start(versionIntervalMs_);
        return;
    }
    endVersionCheck(NewVersionCheck::NoAnswer, wizardText(WizardText::NewVersionNoAnswer, lang).arg(fileVersionText()));
}

void UpdateSession::endVersionCheck(NewVersionCheck outcome, const QString& text)
{
    versionCheck_ = outcome;
    versionText_ = text;
    screen_.setProcess(text);
    screen_.setStatus(2, QString());
    emit newVersionChecked(outcome);
}

void UpdateSession::stopVersionCheck()
{
    versionRetry_.stop();
    if (versionRunActive_) {
        versionRunActive_ = false;
        link.abort();
        if (port_.isOpen())
            port_.closePort();
    }
    if (versionCheck_ == NewVersionCheck::Reading)
        versionCheck_ = NewVersionCheck::None;
}

QJsonObject UpdateSession::report(const QString& origin, const UpdateOutcome& outcome) const
{
    UpdateFacts facts;
    facts.origin = origin;
    facts.port = currentPortName();
    facts.adapter = currentAdapter();
    facts.startedUtc = startedUtc_;
    facts.endedUtc = QDateTime::currentDateTimeUtc();
    facts.steps = runs_;
    facts.outcome = outcome;
    return updateReportJson(st, screen_, facts);
}

UpdateOutcome UpdateSession::windowOutcome() const
{
    // On step 8, or past it once End was clicked.
    if (st.StepNo >= stepNo(Step::Finish))
        return UpdateOutcome{QStringLiteral("completed"), 0, QString()};
    const Error last = runs_.isEmpty() ? Error::None : runs_.last().errorCode;
    if (last != Error::None)
        return UpdateOutcome{QStringLiteral("failed"), code(last), errorMessage(last, st.LanguageId, st.ErrorDetail)};
    return UpdateOutcome{QStringLiteral("stopped"), 0, QString()};
}

void UpdateSession::release()
{
    stopVersionCheck();
    link.abort();
    if (port_.isOpen())
        port_.closePort();
}

void UpdateSession::abortRun()
{
    stopVersionCheck();
    st.AbortRequested = true;
    flash.abort();
    if (!running_)
        return;
    link.abort();
    if (port_.isOpen())
        port_.closePort();
}

}  // namespace qz
