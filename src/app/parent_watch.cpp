#include "app/parent_watch.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <poll.h>
#include <sys/syscall.h>
#endif

namespace qz {

namespace {

constexpr char kFollowedBy[] = "QZUPDATE_FOLLOWED_BY";

}  // namespace

QProcessEnvironment environmentFollowedByThisProcess()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kFollowedBy), QString::number(QCoreApplication::applicationPid()));
    return env;
}

qint64 followingProcessId()
{
    bool ok = false;
    const qint64 pid = qEnvironmentVariable(kFollowedBy).toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

#ifndef Q_OS_WIN

ParentWatch::ParentWatch(qint64 pid) : pid_(pid > 0 ? pid : 0)
{
    // A process that is not (or no longer) the parent follows nothing here.
    goneAtStart_ = pid_ > 0 && qint64(::getppid()) != pid_;
}

ParentWatch::~ParentWatch() = default;

bool ParentWatch::gone() const
{
    return pid_ > 0 && (goneAtStart_ || qint64(::getppid()) != pid_);
}

bool ParentWatch::goneWithin(int ms) const
{
    if (pid_ == 0)
        return false;
    if (gone())
        return true;
#if defined(Q_OS_LINUX) && defined(SYS_pidfd_open)
    // The process's pidfd turns readable when it has ended: a wait that
    // sleeps until then.
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid_), 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        (void)::poll(&p, 1, ms);
        ::close(fd);
    }
#endif
    return gone();
}

#else

ParentWatch::ParentWatch(qint64 pid) : pid_(pid > 0 ? pid : 0)
{
    if (pid_ == 0)
        return;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid_));
    if (h == nullptr) {
        goneAtStart_ = GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
        return;
    }
    // A process made after this one is not the one that started it: the
    // number was given again after that one ended.
    FILETIME created{}, mine{}, unused1{}, unused2{}, unused3{};
    if (GetProcessTimes(h, &created, &unused1, &unused2, &unused3) &&
        GetProcessTimes(GetCurrentProcess(), &mine, &unused1, &unused2, &unused3) &&
        CompareFileTime(&created, &mine) > 0) {
        CloseHandle(h);
        goneAtStart_ = true;
        return;
    }
    process_ = h;
}

ParentWatch::~ParentWatch()
{
    if (process_)
        CloseHandle(process_);
}

bool ParentWatch::gone() const
{
    if (pid_ == 0)
        return false;
    if (goneAtStart_)
        return true;
    return process_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
}

bool ParentWatch::goneWithin(int ms) const
{
    if (pid_ == 0)
        return false;
    if (goneAtStart_)
        return true;
    return process_ && WaitForSingleObject(process_, DWORD(ms)) == WAIT_OBJECT_0;
}

#endif

}  // namespace qz
