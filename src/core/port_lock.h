#pragma once
// An update's hold on its serial port, among the programs of this tool.
//
// While an update runs on a port it holds a lock file named after the port
// (one per device, in the user's runtime folder or else the application data
// folder), with an exclusive lock that the system releases when the process
// ends, however it ends. A second update on the same port learns that an
// update runs there and which process it is, before it sends anything,
// instead of failing to open a port that is busy.
//
// POSIX: a record lock (fcntl) on the file, whose holder the system names;
// the file also holds the pid as text. Windows: the file opened without
// write sharing, the pid in it.
//
// The lock folder may lie where others write (a runtime folder given by
// the environment, a shared one): a folder of another user, or one that
// others may write in, is not used; a link is never followed to the lock
// file, and a file is emptied only when it is a regular file of this user.
// Otherwise another user could have the tool (run as root, say) empty any
// file through a link planted there.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace qz {

// Where the lock files are: $XDG_RUNTIME_DIR/qzupdate/ports when the
// runtime folder exists, otherwise ports/ in the application data folder
// (on Windows in the local application data folder).
QString portLockFolder();

// What identifies a port: the device a path leads to (links followed), on
// Windows the port's name in capitals without a leading \\.\. Two names of
// one device give the same.
QString portKeyOf(const QString& device);

// Whether two of the ports name one device (portKeyOf): then again is the
// first port found that an earlier one already names, first that earlier
// one.
bool portNamedTwice(const QStringList& ports, QString& again, QString& first);

// The lock file's name for a port: the port's device (a path followed to
// the device it leads to, so that two names of one device share a lock;
// Windows port names in capitals) as letters, digits, '.', '_' and '-', with
// a short digest of the whole name so that two names never share a file by
// accident. E.g. /dev/ttyUSB0 -> "dev_ttyUSB0-1a2b3c4d5e6f.lock".
QString portLockFileName(const QString& device);

class PortLock {
public:
    enum class Result {
        Taken,    // this process holds the port now
        Held,     // another process holds it: holderPid()
        Failed,   // the lock could not be taken or checked: why()
        Refused,  // the folder or the file is not safe to use: refusal(), refusedPath()
    };
    enum class Refusal {
        None,
        FolderNotOwned,  // the folder belongs to another user
        FolderOpen,      // others (group or all) may write in the folder
        FileNotOwn,      // the lock file is a link, or no regular file of this user
    };

    PortLock() = default;
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    // Takes the lock of the port, without waiting. folder: where the lock
    // files are (made when missing).
    Result take(const QString& device, const QString& folder = portLockFolder());
    // Gives the port up (also done when the object ends).
    void release();

    bool held() const { return handle_ != kNoHandle; }
    // The process that holds the port after Held; 0 when it cannot be told.
    qint64 holderPid() const { return holderPid_; }
    QString why() const { return why_; }
    QString path() const { return path_; }
    Refusal refusal() const { return refusal_; }
    // The folder or file refused.
    QString refusedPath() const { return refusedPath_; }

private:
    // What every take starts with: nothing held, nothing told, the folder
    // made when missing (mode 0700) and path_ the device's lock file in it.
    // False with why_ when the folder cannot be made.
    bool prepare(const QString& device, const QString& folder);
    Result refuse(Refusal refusal, const QString& path);

#ifdef Q_OS_WIN
    using Handle = void*;
    static inline const Handle kNoHandle = reinterpret_cast<void*>(static_cast<quintptr>(-1));
#else
    using Handle = int;
    static constexpr Handle kNoHandle = -1;
#endif
    Handle handle_ = kNoHandle;
    qint64 holderPid_ = 0;
    QString why_;
    QString path_;
    Refusal refusal_ = Refusal::None;
    QString refusedPath_;
};

}  // namespace qz
