#pragma once
// The backup file: the controller's values on disk from before anything is
// erased until step 7 has written them back. One JSON file per update, written
// atomically and readable by the user only. `qzupdate --restore FILE` reads
// it back.

#include "core/adapter_identity.h"
#include "core/atomic_file.h"
#include "core/parameter_image.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace qz {

// read: written once step 2 has read the values, nothing erased yet (files
// of earlier versions say "saved", read as this); flashing: step 5 has begun,
// the controller may have lost its values; flashed: step 5 done; restored:
// step 7 done; dismissed: the operator decided it is not to be restored.
enum class BackupProgress { Read, Flashing, Flashed, Restored, Dismissed };

QString backupProgressName(BackupProgress progress);
// Whether a backup in this state may hold the only copy of a controller's
// values: its update erased, or may have erased, the controller and did not
// write them back. Only these are offered for a restore.
bool backupIsUnfinished(BackupProgress progress);

struct BackupRecord {
    // The values as step 2 read them (or as a forced update entered them):
    // the text fields hold single-byte characters, kept byte for byte.
    ParameterImage values;
    bool entered = false;  // forced update: typed in, not read
    BackupProgress progress = BackupProgress::Read;
    QString firmwareFileName;
    QString firmwareFileVersion;  // "Ver.1.3.0"
    QString port;
    // The adapter the port was (empty: not told, or a file of an earlier
    // version).
    AdapterIdentity adapter;
    QDateTime savedUtc;
    QString toolVersion;
};

// model_serial_yyyyMMdd-HHmmss.json, every character that is not a letter,
// digit, '-' or '.' replaced by '_'.
QString backupFileName(const BackupRecord& record);

// A new backup file's path in the folder: the record's name, or name_2,
// name_3, ... when taken. The file is created empty (mode 0600) in the same
// step that finds the name free, so that two updates running at once can
// never choose the same file. Empty with the reason when none can be made.
QString claimNewBackupFile(const QDir& folder, const BackupRecord& record, QString& why);

QByteArray backupJson(const BackupRecord& record);
// False with the reason when the bytes are not a backup of this tool.
bool parseBackup(const QByteArray& json, BackupRecord& out, QString& why);

// A text field as JSON: its exact bytes ("hex") and a readable form
// ("text": printable ASCII as it is, other bytes as \xNN).
QJsonObject textValueJson(const QString& text);

bool writeBackupFile(const QString& path, const BackupRecord& record, QString& why);
bool readBackupFile(const QString& path, BackupRecord& out, QString& why);

// Records a new state in the backup file, everything else in it left as it
// is (replaced atomically). False with the reason when the file is no
// readable backup or cannot be written.
bool setBackupState(const QString& path, BackupProgress state, QString& why);

// The port name of the demo's virtual controller. A backup taken on it
// belongs to no controller on the desk (earlier versions wrote the demo's
// backups into the real folder).
inline constexpr char kDemoPortName[] = "virtual:qz-controller";

// The unfinished backups of a folder (backupIsUnfinished), oldest first.
// Files that are not backups, and backups of the demo's virtual controller,
// are left out.
QStringList unfinishedBackups(const QString& folder);

// backups/ under the application data folder.
QString defaultBackupFolder();

}  // namespace qz
