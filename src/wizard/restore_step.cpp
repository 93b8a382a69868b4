/*
 * Runs step 7 of a restore from a backup file as three link runs: read the serial number the
 * controller holds, initialise its parameters with that number as the write password, then write
 * the backup's model name, serial number and item 4 with the default password. Each run is built
 * record by record in the session's link queue, with the access mode and password set just before
 * the record is added. The run is then handed to the link, and progress is polled from the
 * LinkState counters until LinkBusy clears. The step stops at a port that does not open or at the
 * first run that fails or is aborted.
 */
#include "wizard/restore_step.h"

#include "link/command_queue.h"
#include "link/event_loop.h"
#include "link/normal_link.h"
#include "wizard/wizard_texts.h"

namespace qz {

namespace {

constexpr int kLinkTickMs = 10;

// Other, and any value the cases do not name, gives 99.
quint8 openFailureCode(OpenFailure failure)
{
    switch (failure) {
    case OpenFailure::None: return 0;
    case OpenFailure::InvalidPort: return 11;
    case OpenFailure::BadSettings: return 15;
    case OpenFailure::Other: break;
    }
    return 99;
}

}  // namespace

bool RestoreStep::openLinkPort()
{
    SerialPort& port = c.port;
    // Every open starts from a closed port, and the access state is reset with it.
    if (port.isOpen()) {
        port.closePort();
        c.st.Access.AccessOpen = false;
    }
    const CommSettings& s = c.st.Comm;
    if (!port.setPortNumber(s.PortNumber)) {
        c.st.ErrorCode = 11;
        return false;
    }
    if (!port.setSettings(s.normalModeSettingsText()) || !port.setFlowControl(s.FlowControl)) {
        c.st.ErrorCode = 15;
        return false;
    }
    c.tmrComm.setEnabled(false);
    c.tmrComm.setInterval(kLinkTickMs);
    const quint8 code = openFailureCode(port.openPort());
    if (code != 0) {
        c.st.ErrorCode = code;
        return false;
    }
    return true;
}

// The record is built from Params and Access as they stand at this call, so the access mode and
// password must be set before each enqueue; count is the running total later passed to runQueued.
void RestoreStep::enqueue(qint32& count, quint8 code, quint8 direction)
{
    subEnqueueCommand(c.st.Link.Queue, count, code, direction, c.st.Params, c.st.Access);
}

bool RestoreStep::runQueued(qint32 count, const QString& runText)
{
    LinkState& L = c.st.Link;
    L.LinkBusy = true;
    // Both counters start at the last index: with 3 records, both are 2.
    L.QueueLast = count - 1;
    L.QueueRemaining = count - 1;
    c.screen.setProcess(runText);
    const qint32 last = L.QueueLast;
    c.screen.setProgressRange(last, 0);
    c.screen.setProgressValue(0);

    link_.subFirstSend();
    while (L.LinkBusy) {
        if (L.QueueRemaining >= 0) {
            // The bar shows records done: with QueueLast 2, remaining 2 shows 0 and remaining 0
            // shows 2; a negative remaining leaves the bar as it is.
            const double value = last - L.QueueRemaining;
            if (value != c.screen.progressValue)
                c.screen.setProgressValue(value);
        }
        loop::waitForEvent();
    }
    c.screen.setProgressValue(c.screen.progressMax);
    // Success is read from ErrorCode alone, as the link leaves it.
    return c.st.ErrorCode == 0;
}

void RestoreStep::setWorkButtons(bool enabled)
{
    for (Button b : {Button::FWFileSel, Button::CommSetting, Button::ForceUpdate, Button::Cancel, Button::Next})
        c.screen.setEnabled(b, enabled);
}

void RestoreStep::subRestoreParameters()
{
    const quint16 lang = c.st.LanguageId;
    if (!openLinkPort())
        return;
    c.screen.setStepBold(6, false);
    c.screen.setStepBold(7, true);
    c.screen.setStepBold(8, false);
    c.screen.setInfo(wizardText(WizardText::InfoStep7, lang));
    setWorkButtons(false);
    c.screen.setProcess(QString());
    c.screen.setStatus(1, wizardText(WizardText::StatusParameterUpdate, lang));
    c.screen.setStatus(2, wizardText(WizardText::StatusReady, lang));

    // The serial number the controller holds now: the backup's, or blanks
    // when an earlier update was cut short after the initialisation. Read
    // into the image and taken out again, so the backup's values stay.
    const ParameterImage saved = c.st.Params;
    qint32 count = 0;
    c.tmrComm.setEnabled(false);
    c.st.Access.AccessMode = ACCESS_READ;
    enqueue(count, CMD_ACCESS_MODE, DIR_WRITE);
    enqueue(count, CMD_SERIAL_NUMBER, DIR_READ);
    c.st.Access.AccessMode = ACCESS_CLOSED;
    enqueue(count, CMD_ACCESS_MODE, DIR_WRITE);
    bool ok = runQueued(count, wizardText(WizardText::RunReadSerialNumber, lang));
    // The serial number is taken before Params is put back, even after a failed run; it is used
    // only when the run succeeded.
    const QString heldSerial = c.st.Params.SerialNumber;
    c.st.Params = saved;
    if (c.st.AbortRequested || !ok)
        return;

    // Initialisation: write access with the serial number the controller holds.
    if (!c.port.isOpen() && !openLinkPort())
        return;
    count = 0;
    c.st.Access.AccessMode = ACCESS_WRITE;
    c.st.Access.AccessPassword = heldSerial;
    enqueue(count, CMD_ACCESS_MODE, DIR_WRITE);
    enqueue(count, CMD_PARAM_INIT, DIR_WRITE);
    ok = runQueued(count, wizardText(WizardText::RunInitParameters, lang));
    if (c.st.AbortRequested || !ok)
        return;

    if (!c.port.isOpen() && !openLinkPort())
        return;

    // Writing back the backup's values: write access with the default password.
    count = 0;
    c.st.Access.AccessMode = ACCESS_WRITE;
    c.st.Access.AccessPassword = c.st.Access.DefaultPassword;
    enqueue(count, CMD_ACCESS_MODE, DIR_WRITE);
    enqueue(count, CMD_MODEL_NAME, DIR_WRITE);
    enqueue(count, CMD_SERIAL_NUMBER, DIR_WRITE);
    enqueue(count, CMD_ITEM_04, DIR_WRITE);
    c.st.Access.AccessMode = ACCESS_CLOSED;
    enqueue(count, CMD_ACCESS_MODE, DIR_WRITE);
    // Params still holds the backup's values put back after the serial-number read, so these are
    // what is written.
    ok = runQueued(count, wizardText(WizardText::RunWriteParameters, lang));
    if (c.st.AbortRequested || !ok)
        return;

    c.screen.setProcess(wizardText(WizardText::WriteParametersDone, lang));
    c.screen.setInfo(wizardText(WizardText::InfoStep7Done, lang));
    c.screen.setEnabled(Button::FWFileSel, false);
    c.screen.setEnabled(Button::CommSetting, false);
    c.screen.setEnabled(Button::ForceUpdate, false);
    c.screen.setEnabled(Button::Cancel, true);
    c.screen.setEnabled(Button::Next, true);
}

}  // namespace qz
