#pragma once
// Steps 2 (read the controller's parameters) and 7 (initialise them and write
// the saved values back).

#include "core/parameter_image.h"
#include "link/session_context.h"
#include "wizard/screen.h"

#include <QString>
#include <QtGlobal>

namespace qz {

class NormalLink;

class ParameterSteps {
public:
    ParameterSteps(SessionContext& ctx, Screen& screen, NormalLink& link) : c(ctx), screen_(screen), link_(link) {}

    void subGetParameters();
    void subUpdateParameters();
    // Step 7 of a restore from a backup file: as step 7, but the password
    // that opens the initialisation is the serial number the controller
    // holds now, read first.
    void subRestoreParameters();

private:
    void restoreValues(bool fromBackup);
    // Step 2 of a restore: whether the backup's values may go onto the
    // controller that answered with `read` (nothingRead: not a single value
    // came). Sets ErrorCode when not.
    void checkRestoreTarget(const ParameterImage& read, bool nothingRead);
    // The step-2 completion screen with this process text.
    void showReadDone(const QString& processText);
    // Opens the port for the normal-mode link with CommSettings. A port still
    // open from an earlier failed run is closed first, so that a repeated step
    // starts afresh. On failure sets ErrorCode (11 invalid port, 15 settings
    // refused by the port, 99 anything else) and returns false.
    bool openLinkPort();
    // Starts a run: count 0, tmrComm off at 10 ms.
    void beginRun(qint32& count);
    void enqueue(qint32& count, quint8 code, quint8 direction);
    // Hands the queued records to the link and waits until the run is over,
    // showing its progress. True when it succeeded.
    bool runQueued(qint32 count, const QString& runText);
    void setWorkButtons(bool enabled);

    SessionContext& c;
    Screen& screen_;
    NormalLink& link_;
};

}  // namespace qz
