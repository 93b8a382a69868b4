#include "wizard/parameter_steps.h"

#include "core/controller_identity.h"
#include "core/error_codes.h"
#include "link/command_queue.h"
#include "core/event_loop.h"
#include "link/normal_link.h"
#include "core/wizard_texts.h"

namespace qz {

namespace {

constexpr int kLinkTickMs = 10;

quint8 openFailureCode(OpenFailure failure)
{
    switch (failure) {
    case OpenFailure::None: return code(Error::None);
    case OpenFailure::InvalidPort: return code(Error::InvalidPort);
    case OpenFailure::BadSettings: return code(Error::BadSettings);
    case OpenFailure::Other: break;
    }
    return code(Error::Other);
}

}  // namespace

bool ParameterSteps::openLinkPort()
{
    SerialPort& port = c.port;
    if (port.isOpen()) {
        // Left open by a run that failed while the controller's access was
        // open: start again from a closed port.
        port.closePort();
        c.st.Access.AccessOpen = false;
    }
    const CommSettings& s = c.st.Comm;
    // A number the port does not take stands for no port; a settings text or
    // flow control it refuses are settings that cannot be applied.
    if (!port.setPortNumber(s.PortNumber)) {
        c.st.ErrorCode = code(Error::InvalidPort);
        return false;
    }
    if (!port.setSettings(s.normalModeSettingsText()) || !port.setFlowControl(s.FlowControl)) {
        c.st.ErrorCode = code(Error::BadSettings);
        return false;
    }
    // Step 5 leaves the receive threshold at a reply's length; the link
    // must hear of every byte, or an answer that comes in small pieces is
    // never noticed whole.
    port.setReceiveThreshold(1);
    port.setSendThreshold(0);
    c.tmrComm.setEnabled(false);
    c.tmrComm.setInterval(kLinkTickMs);
    const quint8 code = openFailureCode(port.openPort());
    if (code != 0) {
        c.st.ErrorCode = code;
        return false;
    }
    return true;
}

void ParameterSteps::beginRun(qint32& count)
{
    count = 0;
    c.tmrComm.setEnabled(false);
    c.tmrComm.setInterval(kLinkTickMs);
}

void ParameterSteps::enqueue(qint32& count, quint8 code, quint8 direction)
{
    subEnqueueCommand(c.st.Link.Queue, count, code, direction, c.st.Params, c.st.Access);
}

bool ParameterSteps::runQueued(qint32 count, const QString& runText)
{
    LinkState& L = c.st.Link;
    L.LinkBusy = true;
    L.QueueLast = count - 1;
    L.QueueRemaining = count - 1;
    screen_.setProcess(runText);
    const qint32 last = L.QueueLast;
    screen_.setProgressRange(last, 0);
    screen_.setProgressValue(last - L.QueueRemaining);

    link_.subFirstSend();
    // The bar follows the run between events. Closing the window ends the
    // run (the link stops), and so this wait.
    loop::waitUntil(
        [&] {
            if (!L.LinkBusy)
                return true;
            if (L.QueueRemaining >= 0) {
                const double value = last - L.QueueRemaining;
                if (value != screen_.progressValue)
                    screen_.setProgressValue(value);
            }
            return false;
        },
        c.st.AbortRequested);
    screen_.setProgressValue(screen_.progressMax);
    return c.st.ErrorCode == code(Error::None);
}

void ParameterSteps::setWorkButtons(bool enabled)
{
    for (Button b : {Button::FWFileSel, Button::CommSetting, Button::ForceUpdate, Button::Cancel, Button::Next})
        screen_.setEnabled(b, enabled);
}

void ParameterSteps::subGetParameters()
{
    const quint16 lang = c.st.LanguageId;
    // A restore reads the controller too, but keeps the backup's values as
    // the ones step 7 writes back.
    const bool restoring = c.st.Backup.Restoring;
    const ParameterImage kept = c.st.Params;
    if (!openLinkPort())
        return;
    setStepLabels(screen_, Step::GetParameters);
    screen_.setInfo(wizardText(WizardText::InfoStep2, lang));
    setWorkButtons(false);
    screen_.setProcess(QString());
    screen_.setStatus(1, wizardText(WizardText::StatusParameterRead, lang));
    screen_.setStatus(2, wizardText(WizardText::StatusReady, lang));

    qint32 count = 0;
    beginRun(count);
    c.st.Access.AccessMode = ACCESS_READ;
    enqueue(count, CMD_ACCESS_MODE, DIR_WRITE);
    enqueue(count, CMD_MODEL_NAME, DIR_READ);
    enqueue(count, CMD_SERIAL_NUMBER, DIR_READ);
    enqueue(count, CMD_ITEM_04, DIR_READ);
    enqueue(count, CMD_FIRMWARE_VERSION, DIR_READ);
    enqueue(count, CMD_ITEM_06, DIR_READ);
    c.st.Access.AccessMode = ACCESS_CLOSED;
    enqueue(count, CMD_ACCESS_MODE, DIR_WRITE);
    c.st.Link.ValuesRead.reset();
    const bool ok = runQueued(count, wizardText(WizardText::RunGetParameters, lang));
    const ParameterImage read = c.st.Params;
    if (restoring)
        c.st.Params = kept;
    if (c.st.AbortRequested)
        return;
    const bool nothingRead = c.st.Link.ValuesRead.none();
    // The values step 7 writes back must really have been read: a refusal
    // without data or an answer of the wrong length leaves a field as it
    // was, and step 7 would write that back over the controller's identity.
    // The firmware version (only shown) and item 6 (not written back) keep
    // what they held when their answer has the wrong length.
    if (ok) {
        for (quint8 command : {CMD_MODEL_NAME, CMD_SERIAL_NUMBER, CMD_ITEM_04}) {
            if (!c.st.Link.ValuesRead.test(command)) {
                c.st.ErrorCode = code(Error::IncompleteAnswer);
                c.st.ErrorDetail = command;
                break;
            }
        }
    }
    if (restoring) {
        checkRestoreTarget(read, nothingRead);
        return;
    }
    if (c.st.ErrorCode != code(Error::None))
        return;
    // A controller without identity (an update cut short, an initialisation)
    // is not updated: its backup would hold blanks, and step 7 would write
    // them back. Its own values may be in a backup file.
    if (holdsNoIdentity(read)) {
        c.st.ErrorCode = code(Error::NoIdentity);
        return;
    }
    showReadDone(wizardText(WizardText::GetParametersDone, lang));
}

void ParameterSteps::showReadDone(const QString& processText)
{
    screen_.setProcess(processText);
    screen_.setInfo(wizardText(WizardText::InfoStep2Done, c.st.LanguageId));
    setWorkButtons(true);
}

void ParameterSteps::checkRestoreTarget(const ParameterImage& read, bool nothingRead)
{
    SessionBackup& b = c.st.Backup;
    const Error e = static_cast<Error>(c.st.ErrorCode);
    b.ControllerAnswered = false;
    if (nothingRead && (e == Error::NoAnswer || e == Error::NoCts)) {
        // Not a word in normal mode: its firmware may have been cut short by
        // the interruption. The flash goes on; step 7 compares the serial
        // number it still holds before anything is initialised.
        c.st.ErrorCode = code(Error::None);
        showReadDone(wizardText(WizardText::RestoreNoAnswer, c.st.LanguageId));
        return;
    }
    if (e != Error::None)
        return;
    b.ControllerAnswered = true;
    b.Controller = read;
    // Only onto the controller the values came from, or onto one that holds
    // no identity; another controller's values are never replaced unasked.
    if (!b.RestoreAnyway && !sameOrBlankIdentity(read, b.Record.values)) {
        c.st.ErrorCode = code(Error::WrongController);
        return;
    }
    showReadDone(wizardText(WizardText::GetParametersDone, c.st.LanguageId));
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
    const quint16 lang = c.st.LanguageId;
    if (!openLinkPort())
        return;
    setStepLabels(screen_, Step::UpdateParameters);
    screen_.setInfo(wizardText(WizardText::InfoStep7, lang));
    setWorkButtons(false);
    screen_.setProcess(QString());
    screen_.setStatus(1, wizardText(WizardText::StatusParameterUpdate, lang));
    screen_.setStatus(2, wizardText(WizardText::StatusReady, lang));

    qint32 count = 0;
    bool ok = true;
    // The controller opens write access for the initialisation only with
    // the serial number it holds. After a normal update that is the one step
    // 2 read; a restore cannot know: an update cut short after the
    // initialisation has left blanks. So a restore reads it first, into the
    // image and out again, so that the backup's values stay.
    //
    // The serial number read is also the last look at which controller this
    // is before its values are wiped: one that holds another serial number
    // than the backup's is not initialised (unless the operator said so).
    QString initPassword = c.st.Params.SerialNumber;
    if (fromBackup) {
        const ParameterImage saved = c.st.Params;
        beginRun(count);
        c.st.Access.AccessMode = ACCESS_READ;
        enqueue(count, CMD_ACCESS_MODE, DIR_WRITE);
        enqueue(count, CMD_MODEL_NAME, DIR_READ);
        enqueue(count, CMD_SERIAL_NUMBER, DIR_READ);
        c.st.Access.AccessMode = ACCESS_CLOSED;
        enqueue(count, CMD_ACCESS_MODE, DIR_WRITE);
        c.st.Link.ValuesRead.reset();
        ok = runQueued(count, wizardText(WizardText::RunReadSerialNumber, lang));
        const ParameterImage held = c.st.Params;
        c.st.Params = saved;
        if (c.st.AbortRequested || !ok)
            return;
        if (!c.st.Link.ValuesRead.test(CMD_MODEL_NAME) || !c.st.Link.ValuesRead.test(CMD_SERIAL_NUMBER)) {
            c.st.ErrorCode = code(Error::NoAnswer);
            return;
        }
        SessionBackup& b = c.st.Backup;
        b.Controller.ModelName = held.ModelName;
        b.Controller.SerialNumber = held.SerialNumber;
        if (!b.RestoreAnyway && !isBlankSerialNumber(held.SerialNumber) &&
            held.SerialNumber != b.Record.values.SerialNumber) {
            c.st.ErrorCode = code(Error::WrongController);
            return;
        }
        initPassword = held.SerialNumber;
        if (!c.port.isOpen() && !openLinkPort())
            return;
    }

    // Initialisation: write access with the controller's serial number.
    beginRun(count);
    c.st.Access.AccessMode = ACCESS_WRITE;
    c.st.Access.AccessPassword = initPassword;
    enqueue(count, CMD_ACCESS_MODE, DIR_WRITE);
    enqueue(count, CMD_PARAM_INIT, DIR_WRITE);
    ok = runQueued(count, wizardText(WizardText::RunInitParameters, lang));
    if (c.st.AbortRequested || !ok)
        return;

    // The controller normally keeps its write access open, and with it the
    // link keeps the port. When it reported its access closed the link has
    // closed the port: open it again, the next run opens its own access.
    if (!c.port.isOpen() && !openLinkPort())
        return;

    // Writing back: write access with the default password.
    beginRun(count);
    c.st.Access.AccessMode = ACCESS_WRITE;
    c.st.Access.AccessPassword = c.st.Access.DefaultPassword;
    enqueue(count, CMD_ACCESS_MODE, DIR_WRITE);
    enqueue(count, CMD_MODEL_NAME, DIR_WRITE);
    enqueue(count, CMD_SERIAL_NUMBER, DIR_WRITE);
    enqueue(count, CMD_ITEM_04, DIR_WRITE);
    c.st.Access.AccessMode = ACCESS_CLOSED;
    enqueue(count, CMD_ACCESS_MODE, DIR_WRITE);
    ok = runQueued(count, wizardText(WizardText::RunWriteParameters, lang));
    if (c.st.AbortRequested || !ok)
        return;

    screen_.setProcess(wizardText(WizardText::WriteParametersDone, lang));
    screen_.setInfo(wizardText(WizardText::InfoStep7Done, lang));
    screen_.setEnabled(Button::FWFileSel, false);
    screen_.setEnabled(Button::CommSetting, false);
    screen_.setEnabled(Button::ForceUpdate, false);
    screen_.setEnabled(Button::Cancel, true);
    screen_.setEnabled(Button::Next, true);
}

}  // namespace qz
