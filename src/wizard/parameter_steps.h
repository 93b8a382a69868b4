#pragma once
// Steps 2 (read the controller's parameters) and 7 (initialise them and write
// the saved values back).

#include "core/command_record.h"
#include "core/parameter_image.h"
#include "core/session_state.h"
#include "wizard/screen.h"

#include <QString>
#include <QtGlobal>

namespace qz {

class NormalLink;
struct LinkResult;

// The steps plan the runs and read their results; the link sends them.
class ParameterSteps {
public:
    ParameterSteps(SessionState& st, Screen& screen, NormalLink& link) : st_(st), screen_(screen), link_(link) {}

    void subGetParameters();
    void subUpdateParameters();
    // Step 7 of a restore from a backup file: as step 7, but the password
    // that opens the initialisation is the serial number the controller
    // holds now, read first.
    void subRestoreParameters();
    // Step 8: one read of the firmware version (read access, the version,
    // access closed), started without waiting: the link tells its end.
    // False when the port does not open (nothing is sent); ErrorCode is
    // left alone either way.
    bool startVersionRead();

private:
    void restoreValues(bool fromBackup);
    // Step 2 of a restore: whether the backup's values may go onto the
    // controller that answered with `read` (nothingRead: not a single value
    // came). Sets ErrorCode when not.
    void checkRestoreTarget(const ParameterImage& read, bool nothingRead);
    // A restore onto a controller that holds this serial number: one
    // without a serial number takes only a backup of the adapter it hangs
    // on, or one the operator chose (or restores anyway).
    bool mayRestoreOntoBlank(const QString& heldSerialNumber) const;
    // The step-2 completion screen with this process text.
    void showReadDone(const QString& processText);
    // Opens the port for the link with CommSettings; on failure sets
    // ErrorCode (11, 15 or 99) and returns false.
    bool openLinkPort();
    // Hands the records to the link and waits until the run is over,
    // showing its progress. ErrorCode is the run's; the values it has read
    // are in the result (the caller decides where they go).
    LinkResult runQueued(CommandQueue records, const QString& runText);
    void setWorkButtons(bool enabled);

    SessionState& st_;
    Screen& screen_;
    NormalLink& link_;
};

}  // namespace qz
