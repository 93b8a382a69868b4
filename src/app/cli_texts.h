#pragma once
// Texts of the command line, in English and Japanese, in one catalogue
// (core/text_catalogue.h).

#include "core/backup_file.h"
#include "wizard/update_plan.h"

#include <QString>
#include <QtGlobal>

namespace qz {

enum class CliText {
    Usage,
    BadUpdateBaud,
    BadModel,
    SerialNotNumeric,
    SerialDigitCount,
    ModelWithoutSerial,
    UnknownArgument,
    MissingValue,
    ControllerVersion,
    FileVersion,
    FileSha256,  // %1 the firmware file's SHA-256
    PromptBootMode,
    PromptNormalMode,
    NoConfirmation,
    PromptChoices,  // the answers a prompt takes
    PromptAgain,    // a line that answers nothing
    Declined,       // %1 the step not begun
    Stopped,
    StoppedBefore,
    Completed,
    // the update of one port started by the several-ports update, which has
    // ended: %1 the step not begun
    FollowerGone,
    // another update of this tool holds the port: %1 port, %2 its process
    // id, %3 the history file
    UpdateRunning,
    UpdateRunningNoPid,  // %1 port, %2 the history file
    // the port lock's folder or file is not safe to use and is left alone;
    // the run goes on without the lock: %1 the folder or the file
    LockFolderNotOwned,
    LockFolderOpen,
    LockFileNotOwn,
    // the backup of the controller's values and its restore
    BadRestoreCombination,
    SavedValues,         // %1 model name, %2 item 4, %3 backup file
    UnfinishedHeading,   // the start-up notice: its first line
    UnfinishedLine,      // %1 model, %2 serial number, %3 state, %4 time, %5 port, %6 file
    UnfinishedOlder,     // %1 how many older unfinished backups of that controller
    UnfinishedCommands,  // %1 restore command with DEVICE and BACKUP, %2 dismiss command, %3 backup folder
    DismissCommand,      // %1 backup file
    DismissAlone,        // usage: --dismiss with an update's options
    Dismissed,           // %1 file, %2 model, %3 serial number
    DismissNotNeeded,    // %1 file, %2 state
    NotDismissed,        // %1 file, %2 reason
    RestoreCommand,      // %1 device, %2 firmware file, %3 backup file
    RestoreAnywayWithoutRestore,
    RestoreBlankWithoutRestore,
    RestoreAnywayHint,
    ReadValuesSaved,       // %1 the backup of what a restore read first
    BlankRestoreCommand,   // %1 restore command
    BadBackup,             // %1 file, %2 reason
    ValuesInBackup,        // %1 backup file, %2 restore command
    PortNowCarries,        // %1 port given, %2 backup file, %3 the device now, %4 the command there
    FlashCannotStop,       // %1 seconds, %2 key or signal
    MultiFlashCannotStop,  // the same for the updates of several ports
    StillWaitingInit,      // %1 seconds waited, %2 backup file
    FlashTimes,            // %1 time since the flash began, %2 time it still takes (m:ss)
    ExitCodes,
    // qzupdate --help: the usage of both modes, the section titles and one
    // description per option
    HelpUsage,
    HelpWindowOptions,
    HelpCliOptions,
    HelpOtherOptions,
    OptWindowPort,
    OptDemo,
    OptBackupDir,
    OptReport,
    OptEvents,
    ReportNotWritten,
    ReportNotWritable,  // %1 file, %2 why: found before the update starts
    HistoryNotWritten,
    OptWindowRestore,
    OptScreenshot,
    OptCli,
    OptCliPort,
    OptFirmware,
    OptUpdateBaud,  // %1 the rates, %2 the default one
    OptYes,
    OptModel,
    OptSerial,
    OptCliRestore,
    OptRestoreAnyway,
    OptRestoreBlank,
    OptHelp,
    OptVersion,
    OptListPorts,
    OptDismiss,
    OptExpectSha256,
    OptAllowDowngrade,
    PromptVersionGoOn,
    BadSha256,  // usage: %1 the value given
    // qzupdate --list-ports: one port's facts
    ListDevice,        // %1 device path
    ListDescription,   // %1 the adapter's own words
    ListUsb,           // %1 vendor, %2 product (hex)
    ListSerialNumber,  // %1 the adapter's serial number
    ListAccess,        // %1 yes, or no and why
    ListNoPorts,
    // several ports at once: one update process per port
    MultiOneController,   // usage: --model, --serial, --restore with several ports
    MultiPromptBootMode,  // %1 the number of controllers, %2 their ports
    MultiPromptNormalMode,
    MultiStarting,
    MultiWaiting,  // %1 the step that follows
    MultiRate,     // %1 the baud rate of the step
    MultiBlock,    // %1 block, %2 blocks, %3 MultiWrite or MultiVerify
    MultiWrite,
    MultiVerify,
    MultiCompleted,
    MultiFailed,         // %1 exit code
    MultiStoppedCode,    // %1 exit code
    MultiCrashed,        // %1 signal
    MultiNamedTwice,     // %1 a --port, %2 the --port given before it that names the same port
    MultiNotStarted,     // %1 why
    MultiSummary,        // %1 updated, %2 ports
    MultiSummaryHeader,  // the columns: port, model, result, time
    MultiFailure,        // %1 port, %2 exit code, %3 message
    MultiCrashBackup,    // %1 backup file, %2 restore command
    // the window asked for where there is none
    NoDisplay,
    // usage errors: the reason, then where the help is
    SeeCliHelp,
    SeeProgramHelp,
    MissingOption,        // %1 the option and its value
    MissingOptions,       // %1, %2 the options and their values
    OptionOfCommandLine,  // %1 the argument, an option of --cli only
    OptionOfWindow,       // %1 the argument, an option of the window only
    // qzupdate --cli --help
    CliHelpIntro,
    CliHelpOptions,
    CliHelpSeveralPorts,
    OptJson,
    JsonWithoutListPorts,
    // qzupdate --inventory: the controllers on the ports given, read only
    InventoryUsage,
    SeeInventoryHelp,
    InventoryIntro,
    InventoryExitCodes,
    HelpInventoryOptions,
    OptInventory,
    OptInventoryPort,
    OptInventoryJson,
    OptInventoryCsv,
    OptInventoryReport,
    NotOfInventory,        // usage: %1 an option of another mode
    InventoryNoPort,       // usage: no --port
    InventoryJsonAndCsv,   // usage: both forms asked for
    InventoryNamedTwice,   // usage: %1 the port, %2 the name it had before
    InventoryColumns,      // the table's headings, separated by '|'
    InventoryRead,         // the result of a port: the controller was read
    InventoryNoSuchPort,   // ... the port does not open (11, 15)
    InventoryNoAnswer,     // 12
    InventoryNoCts,        // 13
    InventoryIncomplete,   // 42
    InventoryNoIdentity,   // 45: read, but no model name or serial number
    InventoryPortBusy,     // 4: an update of this tool holds the port
    InventoryFailed,       // any other code
    InventoryStopped,      // Ctrl-C or SIGTERM: not read to the end, or not begun
    InventoryStoppedNote,  // %1 ports read, %2 ports given
    // below the message of a firmware file refused (21, 23): why, %1 the path
    FileDoesNotExist,
    FileIsNotAFile,
    FileCannotBeRead,  // %2 the system's reason
    // below the message 15: the setting the port refused, %1 the device,
    // %2 the settings, %3 the system's reason
    PortRefusedSettings,
    // a prompt's answers in the language, besides y, yes, n, no and q that
    // every language takes; empty where there is none
    PromptYesWord,
    PromptNoWord,
    // the console program (Windows) could not start the window's: %1 that program
    WindowNotStarted,
};
// How many there are (the last one + 1).
inline constexpr int kCliTextCount = static_cast<int>(CliText::WindowNotStarted) + 1;

QString cliText(CliText id, quint16 languageId);

// The question before a step that asks the operator first: of one update,
// or of the update of several ports (its arguments: how many, which).
CliText stepPromptText(StepPrompt prompt, bool severalPorts);

// The restore command for a backup file, each argument quoted for the
// system's shell where it needs it, ready to copy.
QString restoreCommandText(const QString& device, const QString& firmware, const QString& backup, quint16 languageId);

// The notice of the unfinished backups at start-up (paths oldest first, as
// unfinishedBackups gives them): one line per controller with its newest
// backup and how many older ones it has, then how to restore or dismiss one
// and the folder that holds them all; empty when there is none.
QString unfinishedBackupsNotice(const QStringList& paths, const QString& firmware, const QString& folder,
                                quint16 languageId);
// A value of the controller as the command line prints it (displayText:
// printable ASCII as it is, other bytes as \xNN) without the blanks around
// it.
QString printableValue(const QString& text);

}  // namespace qz
