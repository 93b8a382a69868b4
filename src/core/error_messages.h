#pragma once
// The message of each error code, in both languages (the list is
// core/error_list.h), and what some messages add.

#include "core/error_codes.h"
#include "core/firmware_state.h"

#include <QString>
#include <QtGlobal>

namespace qz {

// The message of the code in the language of languageId; empty for 0 and for
// every code that has no message. A message that names a value (42, an
// incomplete answer) names the one of the command code `detail`
// (SessionState::ErrorDetail), or speaks of "a value" without it. The
// message of a lost device (46) tells the LostState `detail`; without one,
// that the controller may have been erased.
QString errorMessage(Error e, quint16 languageId, quint8 detail = 0);
// The same for a number read from outside (a report, a test's row).
inline QString errorMessage(quint8 code, quint16 languageId, quint8 detail = 0)
{
    return errorMessage(static_cast<Error>(code), languageId, detail);
}

// What some messages add after the text of their code, in both languages.
enum class ErrorNote {
    // NoIdentity: the newest backup of an update that did not complete.
    // %1 model name, %2 serial number (quoted), %3 backup file
    BackupOfBlankController,
    // NoIdentity: no such backup. %1 the backup folder
    NoBackupOfBlankController,
    // NoIdentity with a blank serial number: several backups were taken
    // through this adapter, or none was (others were); the list follows.
    SeveralBackupsOfThisAdapter,
    NoBackupOfThisAdapter,
    // BlankNeedsChoice: the list follows.
    BackupsToChooseFrom,
    // One backup of such a list: %1 its number, %2 model name, %3 serial
    // number (quoted), %4 state, %5 time saved, %6 port, %7 the adapter
    // ("  (USB 0403:6001, ...)") or nothing, %8 the file.
    BackupChoiceLine,
    // After the list: how to choose, and that nothing is chosen.
    HowToChooseABackup,
};

// The text, beginning with the line breaks that set it apart.
QString errorNote(ErrorNote note, quint16 languageId);

// Why the firmware file was refused by its SHA-256 (ChecksumMismatch): the
// hash expected, where it came from and the file's own, or why its checksum
// file cannot be used. Empty when the check refused nothing.
QString checksumMessage(const FirmwareState& fw, quint16 languageId);

}  // namespace qz
