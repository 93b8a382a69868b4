#pragma once
// Files written whole or not at all: every file the tool writes in one piece
// (backups, update reports, demo firmware) goes through writeFileAtomically.

#include <QByteArray>
#include <QDir>
#include <QString>

namespace qz {

enum class FileAccess {
    OwnerOnly,  // mode 0600, a folder made for it 0700: controller values
    Usual,      // what the process's umask gives new files and folders
};

// Writes the bytes to a temporary file in the target's folder, flushes and
// syncs it to disk and then renames it over the target in one step (on
// Windows MoveFileEx replacing the target, written through). The target is
// either left as it was or replaced whole; at no moment is it missing. Creates
// the folder when missing. False with the reason on failure, the temporary
// file removed.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString& why,
                         FileAccess access = FileAccess::OwnerOnly);

// Creates the folder (and those above it) when missing, readable by its
// owner only (0700). False with the reason when it cannot.
bool ensurePrivateFolder(const QDir& folder, QString& why);

}  // namespace qz
