/*
 * Writes a file through a temporary sibling that is filled, synced and then renamed over the
 * target, with separate Windows and POSIX paths. It also makes the folders it needs, private ones
 * for owner-only data. writeFileAtomically calls ensureFolder first, which hands owner-only
 * targets to ensurePrivateFolder. Each failure takes its reason from the error of the failing
 * system call and removes the temporary file before returning false.
 */
#include "core/atomic_file.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qz {

namespace {

bool ensureFolder(const QDir& folder, FileAccess access, QString& why)
{
    if (access == FileAccess::OwnerOnly)
        return ensurePrivateFolder(folder, why);
    if (folder.exists() || folder.mkpath(QStringLiteral(".")))
        return true;
    why = QStringLiteral("cannot create the folder %1").arg(QDir::toNativeSeparators(folder.absolutePath()));
    return false;
}

#ifdef Q_OS_WIN
QString windowsError(const char* what)
{
    // GetLastError is read first, before any other call can overwrite it.
    const DWORD code = ::GetLastError();
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // When FormatMessageW finds no text, the bare code is shown, such as "error 5".
    const QString reason = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    ::LocalFree(text);
    return QStringLiteral("%1: %2").arg(QLatin1String(what), reason);
}
#else
QString systemError(const char* what)
{
    // errno is read here, so callers build the reason right after the failing call and before
    // close or unlink can change it.
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}
#endif

}  // namespace

bool ensurePrivateFolder(const QDir& folder, QString& why)
{
    // An existing folder is taken as it is; its mode is not changed.
    if (folder.exists())
        return true;
    if (!folder.mkpath(QStringLiteral("."))) {
        why = QStringLiteral("cannot create the folder %1").arg(QDir::toNativeSeparators(folder.absolutePath()));
        return false;
    }
    // Only the last folder of the path gets 0700; folders that mkpath made above it keep the usual
    // mode, and the result of setPermissions is not checked.
    QFile::setPermissions(folder.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString& why, FileAccess access)
{
    const QFileInfo target(path);
    const QDir folder = target.absoluteDir();
    if (!ensureFolder(folder, access, why))
        return false;
    // The temporary file sits in the same folder, so the rename stays on one file system; for
    // "backups/a.json" it is "backups/.a.json.tmp".
    const QString temp = folder.absoluteFilePath(QStringLiteral(".%1.tmp").arg(target.fileName()));
#ifdef Q_OS_WIN
    QFile f(temp);
    // _commit pushes the written bytes to disk before the rename, so the replaced target never
    // holds a partly written file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush() ||
        ::_commit(f.handle()) != 0) {
        why = f.error() != QFileDevice::NoError ? f.errorString() : QStringLiteral("cannot sync the file to disk");
        f.close();
        QFile::remove(temp);
        return false;
    }
    f.close();
    if (access == FileAccess::OwnerOnly)
        QFile::setPermissions(temp, QFile::ReadOwner | QFile::WriteOwner);
    // One call that replaces the target: there is no moment without it.
    const QString from = QDir::toNativeSeparators(temp);
    const QString to = QDir::toNativeSeparators(target.absoluteFilePath());
    if (!::MoveFileExW(reinterpret_cast<const wchar_t*>(from.utf16()), reinterpret_cast<const wchar_t*>(to.utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        why = windowsError("cannot rename the file");
        QFile::remove(temp);
        return false;
    }
    return true;
#else
    const QByteArray tempName = QFile::encodeName(temp);
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    // A temporary file an earlier crashed run left behind, with its mode.
    ::unlink(tempName.constData());
    // O_EXCL makes this create the file anew, which is what gives it the mode below; that is why
    // any old temporary file is unlinked first. O_NOFOLLOW keeps a symbolic link at the temporary
    // name from being followed.
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        why = systemError("cannot create the file");
        return false;
    }
    // The reason is taken before close and unlink, so their own errno cannot replace it.
    auto fail = [&](const char* what) {
        why = systemError(what);
        ::close(fd);
        ::unlink(tempName.constData());
        return false;
    };
    // Exactly 0600, whatever the umask.
    if (access == FileAccess::OwnerOnly && ::fchmod(fd, 0600) != 0)
        return fail("cannot set the file's mode");
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, and the loop goes on from where it stopped.
        // EINTR retries; a return of 0 counts as failure, so the loop cannot spin forever.
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot write the file");
        done += n;
    }
    // The file is synced before the rename, so the new name never points at data still held only
    // in memory.
    if (::fsync(fd) != 0)
        return fail("cannot sync the file to disk");
    if (::close(fd) != 0) {
        why = systemError("cannot close the file");
        ::unlink(tempName.constData());
        return false;
    }
    if (::rename(tempName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        why = systemError("cannot rename the file");
        ::unlink(tempName.constData());
        return false;
    }
    // The rename itself is made durable with the folder.
    const int dirFd = ::open(QFile::encodeName(folder.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If the folder cannot be opened or synced, the write still counts as done.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
#endif
}

}  // namespace qz
