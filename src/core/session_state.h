#pragma once
// All state of one update session, in plain structs. One UpdateSession owns
// one SessionState; tests build a fresh one, and two sessions can coexist.

#include "core/firmware_state.h"
#include "core/comm_settings.h"
#include "core/error_codes.h"
#include "core/parameter_image.h"
#include "core/backup_file.h"
#include "core/step.h"
#include "core/text_catalogue.h"

#include <QtGlobal>

namespace qz {

// The backup file of this update: where it is, what it holds, and whether the
// update restores an earlier one.
struct SessionBackup {
    QString Path;         // empty until written (or loaded for a restore)
    BackupRecord Record;  // as last written
    bool Restoring = false;
    QString Failure;  // why the last write failed

    // A restore checks which controller it writes to. What the controller
    // holds: step 2's values (ControllerAnswered: step 2 read them all),
    // then the model name and serial number step 7 reads before the
    // initialisation.
    bool ControllerAnswered = false;
    ParameterImage Controller;
    // The operator wants the values written onto a controller of another
    // identity (--restore-anyway, or the window's second confirmation).
    bool RestoreAnyway = false;
    // The operator chose this file for a controller without serial number
    // although it was taken through another adapter (--restore-blank, or a
    // choice from the window's list).
    bool RestoreBlank = false;
    // The file restored was taken through the adapter on the port now (or,
    // where no adapter is known, through the same port). Set as step 2 and
    // step 7 begin.
    bool SameAdapter = false;
    // The backup of what step 2 of a restore read, once written.
    QString ReadPath;
    // Said once the restore has completed: what could not be recorded.
    QStringList Notes;
    // Step 2 found no identity: the one backup of an update that did not
    // complete which may hold it (of the serial number read, or taken
    // through this adapter when that is blank too); empty when there is
    // none or more than one.
    QString BlankSuggestion;
    // Without such a backup, or with several (error 45), and for a restore
    // the operator has to choose (error 48): the unfinished backups to choose
    // from, newest first; none is chosen for the operator.
    QStringList BlankChoices;
    // Of those, the ones taken through this adapter.
    QStringList ChoicesOfThisAdapter;
};

struct SessionState {
    quint16 LanguageId = 1033;
    quint8 StepNo = 0;  // current step minus one: 0 (step 1) .. 7 (step 8), see Step
    Error ErrorCode = Error::None;
    // What the message of ErrorCode names, where it names something: with
    // 42 (an incomplete answer) the command code of the value; with 46 (a
    // lost device) the LostState of the controller.
    quint8 ErrorDetail = 0;
    bool ForcedUpdate = false;
    bool AbortRequested = false;  // the window is closing: a run in progress ends at once
    // A run of step 5 in this session has sent the erase: the controller may
    // hold no firmware until a later run completes.
    bool FlashErased = false;
    // A run of step 7 in this session failed, maybe after the initialisation
    // wiped the controller's values: the next one reads what it holds first,
    // as a restore does.
    bool ParametersCutShort = false;

    CommSettings Comm;
    ParameterImage Params;
    AccessState Access;
    FirmwareState Firmware;
    SessionBackup Backup;
    // Step 7: the values written and what the controller held when they
    // were read back (the message of 47 names both).
    ParameterImage Written;
    ParameterImage ReadBack;
    // The controller's firmware version as step 3 shows it; none before.
    std::optional<FirmwareVersion> ControllerVersion;

    Step step() const { return stepOf(StepNo); }
    bool isStep(Step s) const { return StepNo == stepNo(s); }
};

}  // namespace qz
