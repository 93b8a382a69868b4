/*
 * Works out why a serial port may fail to open and who holds it. On Linux diagnosePort stats the
 * node, records its owner, group and mode and whether the user and this process have that group,
 * lists other processes that have the device open by reading /proc/<pid>/fd links, and looks for a
 * lock file naming a living process. Last, a brief non-blocking open gives the driver's own
 * answer, and its errno together with those findings chooses the PortProblem. On Windows a brief
 * exclusive CreateFileW and windowsOpenProblem do this; on other systems only the device is filled
 * in.
 */
#include "link/port_diagnosis.h"

#include "link/line_rules.h"
#include "link/qt_serial_port.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <qt_windows.h>

#include <string>
#endif

namespace qz {

namespace {

#ifdef Q_OS_LINUX

// Reads at most 4096 bytes; a file that cannot be opened gives an empty array.
QByteArray readSmallFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.read(4096);
}

QString commOf(const QString& procRoot, qint64 pid)
{
    // The comm file ends in a newline, hence the trim; a process that is gone gives an empty name.
    return QString::fromUtf8(readSmallFile(QStringLiteral("%1/%2/comm").arg(procRoot).arg(pid))).trimmed();
}

QString userName(uid_t uid)
{
    const passwd* pw = ::getpwuid(uid);
    // Without a passwd entry the number itself is the name.
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

QString groupName(gid_t gid)
{
    const group* gr = ::getgrgid(gid);
    return gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(gid);
}

// Whether the user is listed in the group (or has it as primary group), and
// whether this process has it.
void groupMembership(gid_t gid, PortDiagnosis& d)
{
    const uid_t uid = ::geteuid();
    const passwd* pw = ::getpwuid(uid);
    const QByteArray name = pw ? QByteArray(pw->pw_name) : QByteArray();
    const gid_t primary = pw ? pw->pw_gid : gid_t(-1);
    // The primary group counts, because gr_mem lists only supplementary members.
    d.userInGroup = primary == gid;
    if (const group* gr = ::getgrgid(gid)) {
        for (char** m = gr->gr_mem; m && *m && !d.userInGroup; ++m)
            d.userInGroup = name == QByteArray(*m);
    }
    d.loginHasGroup = ::getegid() == gid;
    // A first call with 0 returns the count; if the second call fails it returns -1 and the loop
    // is skipped.
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
        QList<gid_t> groups(n);
        const int got = ::getgroups(n, groups.data());
        for (int i = 0; i < got; ++i)
            d.loginHasGroup = d.loginHasGroup || groups.at(i) == gid;
    }
}

// Lock files a serial program may leave for the device: LCK..ttyUSB0, and
// LCK..pts_3 for a device below /dev/pts.
QStringList lockFileCandidates(const QString& canonical)
{
    // For "/dev/pts/3" the candidates are "LCK..3" and "LCK..pts_3"; for "/dev/ttyUSB0" both forms
    // are "LCK..ttyUSB0", and the check below keeps one.
    QStringList names{QStringLiteral("LCK..") + QFileInfo(canonical).fileName()};
    if (canonical.startsWith(QLatin1String("/dev/"))) {
        QString rel = canonical.mid(5);
        rel.replace(QLatin1Char('/'), QLatin1Char('_'));
        names << QStringLiteral("LCK..") + rel;
    }
    QStringList paths;
    QSet<QString> seen;
    for (const char* dir : {"/var/lock", "/run/lock"}) {
        // Canonical paths keep a lock folder that is a link to the other from being searched
        // twice; a missing folder is skipped.
        const QString folder = QFileInfo(QString::fromLatin1(dir)).canonicalFilePath();
        if (folder.isEmpty() || seen.contains(folder))
            continue;
        seen.insert(folder);
        for (const QString& n : names)
            if (!paths.contains(folder + QLatin1Char('/') + n))
                paths << folder + QLatin1Char('/') + n;
    }
    return paths;
}

#endif

}  // namespace

QString printableText(const QString& in)
{
    QString out;
    out.reserve(in.size());
    for (QChar c : in) {
        const ushort u = c.unicode();
        // C0 controls, DEL and C1 controls each become '?', so "a\nb" gives "a?b" of the same
        // length.
        out += (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) ? QChar(u'?') : c;
    }
    return out;
}

qint64 lockFilePid(const QByteArray& content)
{
    // simplified() trims and collapses whitespace, so "    1234\n" gives 1234; anything that is
    // not a positive number gives 0.
    const QByteArray first = content.simplified().split(' ').value(0);
    bool ok = false;
    const qint64 pid = first.toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

QList<PortHolder> portHolders(const QString& device, const QString& procRoot, qint64 exceptPid)
{
    QList<PortHolder> holders;
#ifdef Q_OS_LINUX
    struct stat dev {};
    // A missing node or one that is not a character device has no holders.
    if (::stat(QFile::encodeName(device).constData(), &dev) != 0 || !S_ISCHR(dev.st_mode))
        return holders;
    // The kernel names an open file by its real path; the links are only
    // read, never followed (a file on a hung network share would hang).
    const QByteArray target = QFile::encodeName(QFileInfo(device).canonicalFilePath());
    const QDir proc(procRoot);
    // Only numeric entries are processes; exceptPid leaves out the caller's own process.
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid == exceptPid)
            continue;
        const QDir fds(proc.filePath(entry) + QStringLiteral("/fd"));
        // Unreadable for the programs of other users (unless root).
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char link[4096];
            // readlink does not terminate the text, so the length it returns builds the
            // comparison.
            const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link);
            if (n > 0 && QByteArray(link, n) == target) {
                holders.append(PortHolder{pid, commOf(procRoot, pid)});
                // One entry per process, however many descriptors it has on the device.
                break;
            }
        }
    }
#else
    Q_UNUSED(device);
    Q_UNUSED(procRoot);
    Q_UNUSED(exceptPid);
#endif
    return holders;
}

PortDiagnosis diagnosePort(const QString& device, bool seenBefore)
{
    PortDiagnosis d;
    d.device = device;
#ifdef Q_OS_LINUX
    d.checked = true;
    // The serial layer opens a bare name in /dev.
    const QString where = device.contains(QLatin1Char('/')) ? device : QStringLiteral("/dev/") + device;
    const QByteArray path = QFile::encodeName(where);
    d.user = userName(::geteuid());
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        d.systemError = errno;
        d.errorText = QString::fromLocal8Bit(std::strerror(errno));
        if (errno == ENOENT || errno == ENOTDIR)
            d.problem = seenBefore ? PortProblem::Vanished : PortProblem::Missing;
        else
            d.problem = PortProblem::Unknown;
        return d;
    }
    if (!S_ISCHR(st.st_mode)) {
        d.problem = PortProblem::NotSerial;
        d.notSerialKind = S_ISREG(st.st_mode)   ? NotSerialKind::File
                          : S_ISDIR(st.st_mode) ? NotSerialKind::Folder
                                                : NotSerialKind::Other;
        return d;
    }
    d.owner = userName(st.st_uid);
    d.group = groupName(st.st_gid);
    d.mode = st.st_mode & 07777;
    d.groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    groupMembership(st.st_gid, d);

    const qint64 self = QCoreApplication::applicationPid();
    // This process is excluded, so a port it holds itself is not reported as shared.
    d.holders = portHolders(where, QStringLiteral("/proc"), self);
    for (const QString& lock : lockFileCandidates(QFileInfo(where).canonicalFilePath())) {
        const qint64 pid = lockFilePid(readSmallFile(lock));
        // A lock counts only if its pid is positive, not ours, and still in /proc, so a lock left
        // by a dead process is ignored; the first such lock wins.
        if (pid > 0 && pid != self && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))) {
            d.lockFile = lock;
            d.lockHolder = PortHolder{pid, commOf(QStringLiteral("/proc"), pid)};
            break;
        }
    }

    // The driver's own answer: a moment's open, without becoming our terminal.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // errno is saved before close() can change it.
    const int openErrno = fd < 0 ? errno : 0;
    bool terminal = true;
    if (fd >= 0) {
        // A character device that is no terminal (/dev/null, /dev/zero) is no port.
        terminal = ::isatty(fd) != 0;
        int exclusive = 0;
        // Root opens a device held exclusively all the same; the flag tells.
        if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
            d.exclusive = true;
        ::close(fd);
    }
    switch (openErrno) {
    case 0:
        // A device that is no terminal outranks everything; then the exclusive flag or a living
        // lock means Busy; then other holders mean Shared.
        if (!terminal) {
            d.problem = PortProblem::NotSerial;
            d.notSerialKind = NotSerialKind::NoTerminal;
            d.holders.clear();
        } else if (d.exclusive || !d.lockFile.isEmpty())
            d.problem = PortProblem::Busy;
        else
            d.problem = d.holders.isEmpty() ? PortProblem::None : PortProblem::Shared;
        break;
    case EACCES:
    case EPERM: d.problem = PortProblem::AccessRefused; break;
    case EBUSY:
        // The open failing with EBUSY is taken as an exclusive hold, the same as the flag above.
        d.exclusive = true;
        d.problem = PortProblem::Busy;
        break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        // The node is there, the device behind it is not.
        d.problem = PortProblem::Vanished;
        break;
    default: d.problem = PortProblem::Unknown; break;
    }
    // 0 when the open succeeded, and then no error text.
    d.systemError = openErrno;
    if (openErrno != 0)
        d.errorText = QString::fromLocal8Bit(std::strerror(openErrno));
#elif defined(Q_OS_WIN)
    // A port opens for one program at a time: a moment's open tells whether
    // another has it.
    d.checked = true;
    d.windows = true;
    const std::wstring path = windowsDevicePath(device).toStdWString();
    // A share mode of 0 asks for sole access, so a handle open elsewhere makes this fail.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD error = 0;
    if (h == INVALID_HANDLE_VALUE)
        error = ::GetLastError();
    else
        ::CloseHandle(h);
    d.problem = windowsOpenProblem(error, seenBefore);
    d.systemError = static_cast<int>(error);
    if (error != 0)
        d.errorText = qt_error_string(static_cast<int>(error));
#else
    Q_UNUSED(seenBefore);
#endif
    return d;
}

// Compiled on every system, so the mapping can be called outside Windows; codes not listed fall to
// windowsErrorMeansDeviceGone, and seenBefore tells Vanished from Missing.
PortProblem windowsOpenProblem(quint32 error, bool seenBefore)
{
    switch (error) {
    case 0: return PortProblem::None;
    case 5:   // ERROR_ACCESS_DENIED: what a port open elsewhere answers
    case 32:  // ERROR_SHARING_VIOLATION
        return PortProblem::Busy;
    case 2:  // ERROR_FILE_NOT_FOUND
    case 3:  // ERROR_PATH_NOT_FOUND
        return seenBefore ? PortProblem::Vanished : PortProblem::Missing;
    default: return windowsErrorMeansDeviceGone(error) ? PortProblem::Vanished : PortProblem::Unknown;
    }
}

}  // namespace qz
