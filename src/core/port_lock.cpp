#include "core/port_lock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qz {

namespace {

// The longest readable part of a lock file's name.
constexpr int kReadableChars = 80;

}  // namespace

QString portKeyOf(const QString& device)
{
#ifdef Q_OS_WIN
    QString key = device;
    if (key.startsWith(QLatin1String("\\\\.\\")))
        key = key.mid(4);
    return key.toUpper();
#else
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return canonical.isEmpty() ? device : canonical;
#endif
}

bool portNamedTwice(const QStringList& ports, QString& again, QString& first)
{
    for (qsizetype i = 1; i < ports.size(); ++i) {
        for (qsizetype j = 0; j < i; ++j) {
            if (portKeyOf(ports.at(j)) == portKeyOf(ports.at(i))) {
                again = ports.at(i);
                first = ports.at(j);
                return true;
            }
        }
    }
    return false;
}

namespace {

// The pid written in a lock file; 0 when it holds none.
qint64 pidInText(const QByteArray& text)
{
    bool ok = false;
    const qint64 pid = text.trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

}  // namespace

QString portLockFolder()
{
#ifndef Q_OS_WIN
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("qzupdate/ports"));
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1String("/ports");
#else
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QLatin1String("/ports");
#endif
}

QString portLockFileName(const QString& device)
{
    const QString key = portKeyOf(device);
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    QString readable = key;
    readable.replace(unsafe, QStringLiteral("_"));
    while (readable.startsWith(QLatin1Char('_')) || readable.startsWith(QLatin1Char('.')))
        readable.remove(0, 1);
    readable = readable.left(kReadableChars);
    if (readable.isEmpty())
        readable = QStringLiteral("port");
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    return readable + QLatin1Char('-') + QString::fromLatin1(digest) + QLatin1String(".lock");
}

PortLock::~PortLock()
{
    release();
}

bool PortLock::prepare(const QString& device, const QString& folder)
{
    release();
    holderPid_ = 0;
    why_.clear();
    refusal_ = Refusal::None;
    refusedPath_.clear();
    const QDir dir(folder);
    const bool existed = dir.exists();
    if (!dir.mkpath(QStringLiteral("."))) {
        why_ = QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(dir.absolutePath()));
        return false;
    }
#ifndef Q_OS_WIN
    // A folder found is used as it is (or refused), never changed: it may
    // be another one than it seems.
    if (!existed)
        ::chmod(QFile::encodeName(dir.absolutePath()).constData(), 0700);
#else
    Q_UNUSED(existed);
#endif
    path_ = dir.absoluteFilePath(portLockFileName(device));
    return true;
}

PortLock::Result PortLock::refuse(Refusal refusal, const QString& path)
{
    refusal_ = refusal;
    refusedPath_ = QDir::toNativeSeparators(path);
    why_ = refusal == Refusal::FolderNotOwned ? QStringLiteral("%1 belongs to another user").arg(refusedPath_)
           : refusal == Refusal::FolderOpen   ? QStringLiteral("others can write in %1").arg(refusedPath_)
                                              : QStringLiteral("%1 is no regular file of this user").arg(refusedPath_);
    return Result::Refused;
}

#ifndef Q_OS_WIN

PortLock::Result PortLock::take(const QString& device, const QString& folder)
{
    if (!prepare(device, folder))
        return Result::Failed;
    // The folder as it is held open: what is checked is what the file is
    // made in, even if its path is changed meanwhile.
    const QString folderPath = QFileInfo(path_).absolutePath();
    const int dirFd = ::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        why_ = QStringLiteral("%1: %2").arg(folderPath, QString::fromLocal8Bit(std::strerror(errno)));
        return Result::Failed;
    }
    struct stat dirInfo {};
    if (::fstat(dirFd, &dirInfo) != 0 || dirInfo.st_uid != ::geteuid()) {
        ::close(dirFd);
        return refuse(Refusal::FolderNotOwned, folderPath);
    }
    if (dirInfo.st_mode & (S_IWGRP | S_IWOTH)) {
        ::close(dirFd);
        return refuse(Refusal::FolderOpen, folderPath);
    }
    // Never through a link, and never blocking on something that is no file.
    const QByteArray name = QFile::encodeName(QFileInfo(path_).fileName());
    const int fd = ::openat(dirFd, name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    const int openError = errno;
    ::close(dirFd);
    if (fd < 0) {
        if (openError == ELOOP)
            return refuse(Refusal::FileNotOwn, path_);
        why_ = QStringLiteral("%1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(openError)));
        return Result::Failed;
    }
    struct stat fileInfo {};
    if (::fstat(fd, &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode) || fileInfo.st_uid != ::geteuid()) {
        ::close(fd);
        return refuse(Refusal::FileNotOwn, path_);
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    if (::fcntl(fd, F_SETLK, &whole) != 0) {
        const int error = errno;
        if (error != EACCES && error != EAGAIN) {
            ::close(fd);
            why_ = QStringLiteral("%1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(error)));
            return Result::Failed;
        }
        // The system names the holder; its own words in the file serve
        // where it cannot (a lock held on another machine).
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0)
            holderPid_ = probe.l_pid;
        if (holderPid_ == 0) {
            char buf[32] = {};
            const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
            holderPid_ = n > 0 ? pidInText(QByteArray(buf, int(n))) : 0;
        }
        // Closing the file here gives up no lock: this process holds none on it.
        ::close(fd);
        return Result::Held;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
        // The lock holds all the same; only its words for other systems are missing.
    }
    handle_ = fd;
    return Result::Taken;
}

void PortLock::release()
{
    if (handle_ == kNoHandle)
        return;
    // The file stays: removing it could part a second update that has just
    // opened it from the one that locks it next.
    (void)!::ftruncate(handle_, 0);
    ::close(handle_);
    handle_ = kNoHandle;
}

#else

PortLock::Result PortLock::take(const QString& device, const QString& folder)
{
    if (!prepare(device, folder))
        return Result::Failed;
    const std::wstring native = QDir::toNativeSeparators(path_).toStdWString();
    // Others may read the pid, none may open it for writing while it is held.
    HANDLE h = CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION) {
            why_ = QStringLiteral("%1: system error %2").arg(QDir::toNativeSeparators(path_)).arg(error);
            return Result::Failed;
        }
        HANDLE r = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (r != INVALID_HANDLE_VALUE) {
            char buf[32] = {};
            DWORD n = 0;
            if (ReadFile(r, buf, sizeof buf - 1, &n, nullptr) && n > 0)
                holderPid_ = pidInText(QByteArray(buf, int(n)));
            CloseHandle(r);
        }
        return Result::Held;
    }
    const QByteArray pid = QByteArray::number(qint64(GetCurrentProcessId())) + "\r\n";
    DWORD written = 0;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    WriteFile(h, pid.constData(), DWORD(pid.size()), &written, nullptr);
    FlushFileBuffers(h);
    handle_ = h;
    return Result::Taken;
}

void PortLock::release()
{
    if (handle_ == kNoHandle)
        return;
    SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(handle_);
    CloseHandle(handle_);
    handle_ = kNoHandle;
}

#endif

}  // namespace qz
