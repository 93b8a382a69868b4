#pragma once
// Texts of the command-line update, in both languages.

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
    PromptBootMode,
    PromptNormalMode,
    NoConfirmation,
    Stopped,
    StoppedBefore,
    Completed,
    // the backup of the controller's values and its restore
    BadRestoreCombination,
    SavedValues,          // %1 model name, %2 item 4, %3 backup file
    UnfinishedBackup,     // %1 file, %2 state, %3 restore command
    RestoreCommand,       // %1 device, %2 firmware file, %3 backup file
    BadBackup,            // %1 file, %2 reason
    ValuesInBackup,       // %1 backup file, %2 restore command
    FlashCannotStop,      // %1 seconds, %2 key or signal
    StillWaitingInit,     // %1 seconds waited, %2 backup file
    FlashTimes,           // %1 time since the flash began, %2 time it still takes (m:ss)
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
    ReportNotWritten,
    HistoryNotWritten,
    OptWindowRestore,
    OptScreenshot,
    OptCli,
    OptCliPort,
    OptFirmware,
    OptUpdateBaud,        // %1 the rates, %2 the default one
    OptYes,
    OptModel,
    OptSerial,
    OptCliRestore,
    OptHelp,
    OptVersion,
    OptListPorts,
    // qzupdate --list-ports: one port's facts
    ListDevice,           // %1 device path
    ListDescription,      // %1 the adapter's own words
    ListUsb,              // %1 vendor, %2 product (hex)
    ListSerialNumber,     // %1 the adapter's serial number
    ListAccess,           // %1 yes, or no and why
    ListNoPorts,
};

QString cliText(CliText id, quint16 languageId);

}  // namespace qz
