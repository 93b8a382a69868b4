#pragma once
// Every text of the window and of its steps in both languages, chosen by
// LanguageId: one table of TextRow (core/text_catalogue.h), one row per
// WizardText, looked up by wizardText().

#include "core/backup_file.h"
#include "core/controller_profile.h"

#include <QString>
#include <QtGlobal>

namespace qz {

enum class LinkStatus;  // link/normal_link.h

enum class WizardText {
    // captions set at start-up
    FraProcess,
    LblProcess01,
    LblProcess02,
    LblProcess03,
    LblProcess04,
    LblProcess05,
    LblProcess06,
    LblProcess07,
    LblProcess08,
    FraFWInfo,
    LblFWFileTitle,
    LblFWOldTitle,
    LblFWNewTitle,
    CmdCommSetting,
    CmdForceUpdate,
    CmdCancel,
    CmdNext,
    CmdNextEnd,
    // txtInfo of the screens
    InfoStep1,
    InfoStep2,
    InfoStep2Done,
    InfoStep3,
    InfoStep4,
    InfoStep5,
    InfoStep5DoneSuffix,
    InfoStep6,
    InfoStep7,
    InfoStep7Done,
    InfoStep8,
    // txtProcess of the parameter steps
    RunGetParameters,
    GetParametersDone,
    RunInitParameters,
    RunWriteParameters,
    WriteParametersDone,
    // the same in both languages
    CmdFWFileSel,
    LblFWTo,
    FWOldUnknown,
    FWNewNoSelect,
    StatusUpdateStart,
    StatusParameterRead,
    StatusVersionCheck,
    StatusFirmwareUpdate,
    StatusParameterUpdate,
    StatusUpdateEnd,
    StatusReady,
    StatusSend,
    StatusRetry,
    StatusWait,
    StatusRecv,     // panel 2 while a normal-mode command runs
    WindowCaption,  // the window's and the message boxes' title: %1 the tool's version
    TipFileDigest,  // the file label's tool tip, below the path: %1 the file's SHA-256
    // the backup of the controller's values and its restore
    RunReadSerialNumber,  // txtProcess: restore, before the initialisation
    MsgUnfinishedBackup,  // %1 file, %2 model name, %3 item 4, %4 state, %5 serial number
    CmdRestoreNow,
    CmdRestoreLater,
    MsgBadBackup,  // %1 file, %2 reason
    // leaving the window while the controller is not whole
    MsgStopDuringUpdate,  // the question before Stop or the close box ends steps 5 to 7
    CmdYes,
    CmdNo,
    TxtFirmwareIncomplete,  // the state after a failure or stop in step 5
    TxtValuesNotWritten,    // the state after step 5, before step 7 has written the values back
    TxtValuesInBackup,      // %1 file
    TxtRestoreQuestion,     // the choice of the box
    MsgStopAfterFlash,      // standard error: a stop from outside waits for the end of step 5
    // the start-up offer's third choice
    CmdDiscard,
    MsgNotDismissed,  // %1 file, %2 reason
    // a restore checks which controller it writes to
    RestoreNoAnswer,   // txtProcess: step 2 of a restore without an answer
    MsgRestoreAnyway,  // %1, %2 the backup's model name and serial number, %3, %4 the controller's
    CmdRestoreAnyway,
    CmdRestoreCancel,
    // a controller without identity: the backups to choose from
    MsgChooseBackup,   // the question; the numbered backups follow it
    CmdRestoreNumber,  // %1 the number of the backup in the list
    // said at the end of a restore
    MsgStateNotRecorded,  // %1 file, %2 reason
    MsgStateRecordedIn,   // %1 file, %2 the file that records its state
    MsgReadNotSaved,      // %1 reason
    // what the window knows of the controller and of step 5
    LblController,        // %1 model name, %2 item 4
    LblControllerBackup,  // added to LblController once the backup file is written: %1 file
    // beside the progress bar in step 5, writing or verifying: %1 blocks
    // done (the number of the block line), %2 blocks, %3 time left
    LblFlashWriting,
    LblFlashVerifying,
    // what a screen reader says of the controls that show no words of their own
    AccFWFileSel,
    AccInfo,
    AccProcess,
    AccProgress,
    AccCurrentStep,  // the step list's description: %1 the current step's label
    // the names of labels while they are empty (a screen reader would else
    // take a name from around them)
    AccNoFile,
    AccNoController,
    AccNoStatus,
    AccNoFlashBlock,
    // a file whose image part does not fill the flash
    NoteShortImage,        // %1 the bytes of firmware the file holds
    InfoShortImageBefore,  // what stands between the step-4 instructions and NoteShortImage
    // the file's firmware against the controller's, before step 4
    MsgSameVersion,  // %1 the version both have
    MsgDowngrade,    // %1 the controller's version, %2 the file's
    MsgVersionGoOn,  // the question after either
    // the adapter of a lost device is back
    MsgAdapterBack,  // %1 the device that carries it now, %2 backup file
    CmdFinishUpdate,
    // step 7 reads back what it wrote
    RunCheckParameters,  // txtProcess: the values written are read back
    // step 8: the restarted controller's firmware version
    RunReadNewVersion,   // txtProcess: waiting for it to answer
    NewVersionMatches,   // %1 the version read ("Ver.2.4.1")
    NewVersionDiffers,   // %1 the version read, %2 the file's
    NewVersionNoAnswer,  // %1 the file's version
    // step 8: the next controller, and the update's details in a file
    CmdUpdateAnother,
    CmdSaveDetails,
    DlgSaveDetails,        // the save dialog's title
    DlgSaveDetailsFilter,  // its file type
    MsgDetailsNotSaved,    // %1 file, %2 reason
};
inline constexpr int kWizardTextCount = static_cast<int>(WizardText::MsgDetailsNotSaved) + 1;

QString wizardText(WizardText id, quint16 languageId);

// A backup's state as the operator reads it in a list or a message, in the
// operator's language. The backup file and the JSON report keep the English
// words of backupProgressName(): they are a format, read by programs.
QString backupStateText(BackupProgress progress, quint16 languageId);

// The bytes of firmware a file of `fileLength` bytes holds (what follows
// the header), and, when they do not fill the controller's flash, the
// sentence that says so; empty otherwise.
int firmwareImageBytes(qint64 fileLength, const ControllerProfile& profile = defaultControllerProfile());
QString shortImageNote(qint64 fileLength, quint16 languageId,
                       const ControllerProfile& profile = defaultControllerProfile());
// The step-4 screen's instructions for a file of `fileLength` bytes: with
// the short image's sentence after them, when it has one.
QString prepareUpdateInfo(qint64 fileLength, quint16 languageId,
                          const ControllerProfile& profile = defaultControllerProfile());

// Panel 2 of the status bar while the normal-mode link works: Send, Retry,
// Wait, Recv, Ready.
QString linkStatusCaption(LinkStatus status, quint16 languageId);

// Text of step label 1..8 (lblProcess01..08).
QString stepLabelText(int step, quint16 languageId);

// Window caption: designed caption + " (Ver1.1.2)".
QString windowCaption(quint16 languageId);
// The tool's version, "1.1.2", and with its name, "qzupdate 1.1.2".
QString toolVersionNumber();
QString toolVersionText();

// Font family of every control: "Courier New" or "ＭＳ ゴシック".
QString uiFontFamily(quint16 languageId);

// A multi-line text with line feeds alone where it has CR LF: the texts keep
// the message boxes' CR LF, widgets and terminals want LF.
QString withLineFeeds(QString text);

}  // namespace qz
