#include "wizard/parameter_steps.h"

#include "core/controller_identity.h"
#include "core/error_codes.h"
#include "link/command_queue.h"
#include "core/event_loop.h"
#include "link/normal_link.h"
#include "wizard/wizard_texts.h"

namespace qz {

namespace {

// How many times step 7 writes the values when the controller does not
// hold them when they are read back.
constexpr int kReadBackWrites = 2;

// The records of one run, each request built the moment it is added, from
// the values and the access it names then: the two CMD_ACCESS_MODE records of
// one run carry different modes.
class RunPlan {
public:
    RunPlan(const ParameterImage& values, const AccessState& access) : values_(values), access_(access) {}

    // CMD_ACCESS_MODE, write: opens or closes the controller's access
    // (write access with `password`; the others carry the default one).
    RunPlan& access(quint8 mode, const QString& password = QString())
    {
        access_.AccessMode = mode;
        access_.AccessPassword = password;
        return add(CMD_ACCESS_MODE, DIR_WRITE);
    }
    RunPlan& add(quint8 code, quint8 direction)
    {
        subEnqueueCommand(records_, count_, code, direction, values_, access_);
        return *this;
    }
    CommandQueue records() { return std::move(records_); }

private:
    const ParameterImage& values_;
    AccessState access_;
    CommandQueue records_;
    qint32 count_ = 0;
};

}  // namespace

bool ParameterSteps::openLinkPort()
{
    const Error failure = link_.openPort(st_.Comm);
    if (failure == Error::None)
        return true;
    st_.ErrorCode = failure;
    return false;
}

LinkResult ParameterSteps::runQueued(CommandQueue records, const QString& runText)
{
    const double last = static_cast<double>(records.size()) - 1;
    screen_.setProcess(runText);
    screen_.setProgressRange(last, 0);
    screen_.setProgressValue(0);

    QObject listening;
    // The bar counts the records sent; the step to full comes with the end.
    QObject::connect(&link_, &NormalLink::recordSent, &listening, [this](int sent, int count) {
        const double value = qMin(sent, count - 1);
        if (value != screen_.progressValue)
            screen_.setProgressValue(value);
    });
    bool ended = false;
    QObject::connect(&link_, &NormalLink::finished, &listening, [&ended] { ended = true; });
    link_.start(std::move(records));
    // Closing the window ends the run (the link stops), and so this wait.
    loop::waitUntil([&ended] { return ended; }, st_.AbortRequested);
    screen_.setProgressValue(screen_.progressMax);
    const LinkResult& result = link_.result();
    st_.ErrorCode = result.ErrorCode;
    // A lost device leaves the controller as it was before step 7, which
    // may have wiped its values.
    if (result.ErrorCode == Error::DeviceLost)
        st_.ErrorDetail =
            quint8(st_.isStep(Step::UpdateParameters) ? LostState::ValuesNotWritten : LostState::Unchanged);
    return result;
}

void ParameterSteps::setWorkButtons(bool enabled)
{
    for (Button b : {Button::FWFileSel, Button::CommSetting, Button::ForceUpdate, Button::Cancel, Button::Next})
        screen_.setEnabled(b, enabled);
}

void ParameterSteps::subGetParameters()
{
    const quint16 lang = st_.LanguageId;
    // A restore reads the controller too, but keeps the backup's values as
    // the ones step 7 writes back.
    const bool restoring = st_.Backup.Restoring;
    if (!openLinkPort())
        return;
    setStepLabels(screen_, Step::GetParameters);
    screen_.setInfo(wizardText(WizardText::InfoStep2, lang));
    setWorkButtons(false);
    screen_.setProcess(QString());
    screen_.setStatus(1, wizardText(WizardText::StatusParameterRead, lang));
    screen_.setStatus(2, wizardText(WizardText::StatusReady, lang));

    RunPlan plan(st_.Params, st_.Access);
    plan.access(ACCESS_READ);
    for (quint8 command : {CMD_MODEL_NAME, CMD_SERIAL_NUMBER, CMD_ITEM_04, CMD_FIRMWARE_VERSION, CMD_ITEM_06})
        plan.add(command, DIR_READ);
    plan.access(ACCESS_CLOSED);
    const LinkResult run = runQueued(plan.records(), wizardText(WizardText::RunGetParameters, lang));
    const bool ok = run.ok();
    // What the controller holds, as far as it was read; a field not read
    // keeps what the session held.
    ParameterImage read = st_.Params;
    run.applyTo(read);
    if (!restoring)
        st_.Params = read;
    if (st_.AbortRequested)
        return;
    const bool nothingRead = run.ValuesRead.none();
    // The values step 7 writes back must really have been read: a refusal
    // without data or an answer of the wrong length leaves a field as it
    // was, and step 7 would write that back over the controller's identity.
    // The firmware version (only shown) and item 6 (not written back) keep
    // what they held when their answer has the wrong length.
    if (ok) {
        for (quint8 command : {CMD_MODEL_NAME, CMD_SERIAL_NUMBER, CMD_ITEM_04}) {
            if (!run.ValuesRead.test(command)) {
                st_.ErrorCode = Error::IncompleteAnswer;
                st_.ErrorDetail = command;
                break;
            }
        }
    }
    if (restoring) {
        checkRestoreTarget(read, nothingRead);
        return;
    }
    if (st_.ErrorCode != Error::None)
        return;
    // A controller without identity (an update cut short, an initialisation)
    // is not updated: its backup would hold blanks, and step 7 would write
    // them back. Its own values may be in a backup file.
    if (holdsNoIdentity(read)) {
        st_.ErrorCode = Error::NoIdentity;
        return;
    }
    showReadDone(wizardText(WizardText::GetParametersDone, lang));
}

bool ParameterSteps::startVersionRead()
{
    if (!link_.portOpen() && link_.openPort(st_.Comm) != Error::None)
        return false;
    RunPlan plan(st_.Params, st_.Access);
    plan.access(ACCESS_READ).add(CMD_FIRMWARE_VERSION, DIR_READ);
    plan.access(ACCESS_CLOSED);
    link_.start(plan.records());
    return true;
}

void ParameterSteps::showReadDone(const QString& processText)
{
    screen_.setProcess(processText);
    screen_.setInfo(wizardText(WizardText::InfoStep2Done, st_.LanguageId));
    setWorkButtons(true);
}

void ParameterSteps::checkRestoreTarget(const ParameterImage& read, bool nothingRead)
{
    SessionBackup& b = st_.Backup;
    const Error e = st_.ErrorCode;
    b.ControllerAnswered = false;
    if (nothingRead && (e == Error::NoAnswer || e == Error::NoCts)) {
        // Not a word in normal mode: its firmware may have been cut short by
        // the interruption. The flash goes on; step 7 compares the serial
        // number it still holds before anything is initialised.
        st_.ErrorCode = Error::None;
        showReadDone(wizardText(WizardText::RestoreNoAnswer, st_.LanguageId));
        return;
    }
    if (e != Error::None)
        return;
    b.ControllerAnswered = true;
    b.Controller = read;
    // Only onto the controller the values came from, or onto one that holds
    // no identity; another controller's values are never replaced unasked.
    if (!b.RestoreAnyway && !sameOrBlankIdentity(read, b.Record.values)) {
        st_.ErrorCode = Error::WrongController;
        return;
    }
    // Without a serial number nothing tells whose values it held: only a
    // backup taken through this adapter, or one the operator chose.
    if (!mayRestoreOntoBlank(read.SerialNumber)) {
        st_.ErrorCode = Error::BlankNeedsChoice;
        return;
    }
    showReadDone(wizardText(WizardText::GetParametersDone, st_.LanguageId));
}

bool ParameterSteps::mayRestoreOntoBlank(const QString& heldSerialNumber) const
{
    // An update's own values (step 7 run again after it was cut short) are
    // this controller's: read from it in step 2.
    const SessionBackup& b = st_.Backup;
    return !b.Restoring || !isBlankSerialNumber(heldSerialNumber) || b.SameAdapter || b.RestoreBlank || b.RestoreAnyway;
}

void ParameterSteps::subUpdateParameters()
{
    restoreValues(false);
}

void ParameterSteps::subRestoreParameters()
{
    restoreValues(true);
}

void ParameterSteps::restoreValues(bool fromBackup)
{
    const quint16 lang = st_.LanguageId;
    if (!openLinkPort())
        return;
    setStepLabels(screen_, Step::UpdateParameters);
    screen_.setInfo(wizardText(WizardText::InfoStep7, lang));
    setWorkButtons(false);
    screen_.setProcess(QString());
    screen_.setStatus(1, wizardText(WizardText::StatusParameterUpdate, lang));
    screen_.setStatus(2, wizardText(WizardText::StatusReady, lang));

    // The controller opens write access for the initialisation only with
    // the serial number it holds. After a normal update that is the one step
    // 2 read; a restore cannot know: an update cut short after the
    // initialisation has left blanks. So a restore reads it first; the
    // image keeps the backup's values.
    //
    // The serial number read is also the last look at which controller this
    // is before its values are wiped: one that holds another serial number
    // than the backup's is not initialised (unless the operator said so).
    QString initPassword = st_.Params.SerialNumber;
    if (fromBackup) {
        RunPlan plan(st_.Params, st_.Access);
        plan.access(ACCESS_READ).add(CMD_MODEL_NAME, DIR_READ).add(CMD_SERIAL_NUMBER, DIR_READ);
        plan.access(ACCESS_CLOSED);
        const LinkResult run = runQueued(plan.records(), wizardText(WizardText::RunReadSerialNumber, lang));
        ParameterImage held = st_.Params;
        run.applyTo(held);
        if (st_.AbortRequested || !run.ok())
            return;
        if (!run.ValuesRead.test(CMD_MODEL_NAME) || !run.ValuesRead.test(CMD_SERIAL_NUMBER)) {
            st_.ErrorCode = Error::NoAnswer;
            return;
        }
        SessionBackup& b = st_.Backup;
        b.Controller.ModelName = held.ModelName;
        b.Controller.SerialNumber = held.SerialNumber;
        if (!b.RestoreAnyway && !isBlankSerialNumber(held.SerialNumber) &&
            held.SerialNumber != b.Record.values.SerialNumber) {
            st_.ErrorCode = Error::WrongController;
            return;
        }
        if (!mayRestoreOntoBlank(held.SerialNumber)) {
            st_.ErrorCode = Error::BlankNeedsChoice;
            return;
        }
        initPassword = held.SerialNumber;
        if (!link_.portOpen() && !openLinkPort())
            return;
    }

    // Initialisation: write access with the controller's serial number.
    RunPlan init(st_.Params, st_.Access);
    init.access(ACCESS_WRITE, initPassword).add(CMD_PARAM_INIT, DIR_WRITE);
    LinkResult run = runQueued(init.records(), wizardText(WizardText::RunInitParameters, lang));
    run.applyTo(st_.Params);
    if (st_.AbortRequested || !run.ok())
        return;

    // The controller normally keeps its write access open, and with it the
    // link keeps the port. When it reported its access closed the link has
    // closed the port: open it again, the next run opens its own access.
    if (!link_.portOpen() && !openLinkPort())
        return;

    // Writing back: write access with the default password. Then what the
    // controller holds is read back and compared with what was written (the
    // backup's values): a difference is written once more, and a second one
    // stops the step with 47. An update is never told complete on values
    // that were not read back.
    const ParameterImage toWrite = st_.Params;
    st_.Written = toWrite;
    for (int writes = 1;; ++writes) {
        if (!link_.portOpen() && !openLinkPort())
            return;
        RunPlan write(toWrite, st_.Access);
        write.access(ACCESS_WRITE, st_.Access.DefaultPassword);
        for (quint8 command : {CMD_MODEL_NAME, CMD_SERIAL_NUMBER, CMD_ITEM_04})
            write.add(command, DIR_WRITE);
        write.access(ACCESS_CLOSED);
        CommandQueue records = write.records();
        // The bytes each value went out as.
        QByteArray sent[3];
        for (const CommandRecord& rec : records) {
            if (rec.Code == CMD_MODEL_NAME)
                sent[0] = rec.Payload.left(rec.Length);
            else if (rec.Code == CMD_SERIAL_NUMBER)
                sent[1] = rec.Payload.left(rec.Length);
            else if (rec.Code == CMD_ITEM_04)
                sent[2] = rec.Payload.left(1);
        }
        run = runQueued(std::move(records), wizardText(WizardText::RunWriteParameters, lang));
        // An answer that carries a value stores it, as an answer to a read does.
        run.applyTo(st_.Params);
        if (st_.AbortRequested || !run.ok())
            return;

        // The write run closed the access, and with it the port.
        if (!link_.portOpen() && !openLinkPort())
            return;
        RunPlan check(toWrite, st_.Access);
        check.access(ACCESS_READ);
        for (quint8 command : {CMD_MODEL_NAME, CMD_SERIAL_NUMBER, CMD_ITEM_04})
            check.add(command, DIR_READ);
        check.access(ACCESS_CLOSED);
        const LinkResult back = runQueued(check.records(), wizardText(WizardText::RunCheckParameters, lang));
        if (st_.AbortRequested || !back.ok())
            return;
        ParameterImage held;
        back.applyTo(held);
        st_.ReadBack = held;
        const bool same = back.ValuesRead.test(CMD_MODEL_NAME) && back.ValuesRead.test(CMD_SERIAL_NUMBER) &&
                          back.ValuesRead.test(CMD_ITEM_04) && held.ModelName.toLatin1() == sent[0] &&
                          held.SerialNumber.toLatin1() == sent[1] && sent[2].size() == 1 &&
                          held.Item04Value == static_cast<quint8>(sent[2][0]);
        if (same)
            break;
        if (writes >= kReadBackWrites) {
            st_.ErrorCode = Error::ReadBackDiffers;
            return;
        }
    }

    screen_.setProcess(wizardText(WizardText::WriteParametersDone, lang));
    screen_.setInfo(wizardText(WizardText::InfoStep7Done, lang));
    screen_.setEnabled(Button::FWFileSel, false);
    screen_.setEnabled(Button::CommSetting, false);
    screen_.setEnabled(Button::ForceUpdate, false);
    screen_.setEnabled(Button::Cancel, true);
    screen_.setEnabled(Button::Next, true);
}

}  // namespace qz
