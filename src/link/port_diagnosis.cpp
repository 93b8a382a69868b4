#include "link/port_diagnosis.h"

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

namespace qz {

namespace {

enum class Line {
    Vanished,        // %1 device
    AccessRefused,   // %1 device, %2 user, %3 owner, %4 group, %5 mode
    AddToGroup,      // %1 group, %2 user
    LogInAgain,      // %1 group, %2 user
    OnlyRoot,        // %1 group
    Busy,            // %1 device
    HeldBy,          // %1 program, %2 pid
    HolderUnknown,   // %1 device
    LockFile,        // %1 lock file, %2 program, %3 pid
    Exclusive,       // (none)
    ModemManager,    // (none)
    Shared,          // %1 device
    OpenFailed,      // %1 device, %2 the system's words
    SummaryYes,
    SummaryShared,
    SummaryVanished,
    SummaryAccess,
    SummaryBusy,
    SummaryFailed,
    SummaryUnknown,
    UnknownProgram,
};

struct LineText {
    Line id;
    const char* english;
    const char* japanese;
};

constexpr LineText kLines[] = {
    {Line::Vanished, "%1 is not there: the device has vanished (unplugged or switched off). Plug it in again.",
     "%1 がありません。デバイスが見つかりません (取り外されたか電源が切れています)。接続し直してください。"},
    {Line::AccessRefused, "%1 can not be opened by user %2: access refused (owner %3, group %4, mode %5).",
     "ユーザー %2 は %1 を開けません。アクセスが拒否されました (所有者 %3、グループ %4、モード %5)。"},
    {Line::AddToGroup, "The device is opened through group %1. Add user %2 to it, then log out and log in again:\n"
                       "  sudo usermod -aG %1 %2",
     "このデバイスはグループ %1 で開きます。ユーザー %2 をグループに追加し、ログアウトしてからログインし直して"
     "ください:\n"
     "  sudo usermod -aG %1 %2"},
    {Line::LogInAgain, "User %2 is in group %1, but this login does not have it yet: log out and log in again.",
     "ユーザー %2 はグループ %1 に入っていますが、このログインにはまだ反映されていません。ログアウトしてから"
     "ログインし直してください。"},
    {Line::OnlyRoot, "Its mode lets neither group %1 nor other users open it; only root can.",
     "モードがグループ %1 にも他のユーザーにも開くことを許していません。root だけが開けます。"},
    {Line::Busy, "%1 is in use by another program.", "%1 は他のプログラムが使用中です。"},
    {Line::HeldBy, "  held by %1 (pid %2)", "  使用中のプログラム: %1 (pid %2)"},
    {Line::HolderUnknown,
     "The program holding it could not be found: programs of other users are hidden from this user "
     "(sudo fuser -v %1 shows them).",
     "使用中のプログラムは見つかりませんでした。他のユーザーのプログラムはこのユーザーからは見えません "
     "(sudo fuser -v %1 で表示できます)。"},
    {Line::LockFile, "Lock file %1 is held by %2 (pid %3).", "ロックファイル %1 を %2 (pid %3) が保持しています。"},
    {Line::Exclusive, "It is open exclusively (TIOCEXCL): no other program can open it until that one closes it.",
     "排他的に開かれています (TIOCEXCL)。そのプログラムが閉じるまで他のプログラムは開けません。"},
    {Line::ModemManager,
     "On ttyACM devices this is usually a modem manager probing the device: stop it while updating "
     "(sudo systemctl stop ModemManager).",
     "ttyACM デバイスでは、通常はモデムマネージャーがデバイスを調べています。更新の間は停止してください "
     "(sudo systemctl stop ModemManager)。"},
    {Line::Shared, "%1 is also open in another program:", "%1 は他のプログラムでも開かれています:"},
    {Line::OpenFailed, "%1 can not be opened: %2", "%1 を開けません: %2"},
    {Line::SummaryYes, "yes", "可"},
    {Line::SummaryShared, "yes, but another program has it open too", "可 (他のプログラムも開いています)"},
    {Line::SummaryVanished, "no: the device has vanished", "不可: デバイスがありません"},
    {Line::SummaryAccess, "no: access refused", "不可: アクセスが拒否されました"},
    {Line::SummaryBusy, "no: in use by another program", "不可: 他のプログラムが使用中です"},
    {Line::SummaryFailed, "no: %1", "不可: %1"},
    {Line::SummaryUnknown, "unknown", "不明"},
    {Line::UnknownProgram, "a program", "不明なプログラム"},
};

QString text(Line id, quint16 lang)
{
    for (const LineText& t : kLines)
        if (t.id == id)
            return QString::fromUtf8(lang == 1041 ? t.japanese : t.english);
    return QString();
}

QString programName(const PortHolder& h, quint16 lang)
{
    return h.program.isEmpty() ? text(Line::UnknownProgram, lang) : printableText(h.program);
}

#ifdef Q_OS_LINUX

QByteArray readSmallFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.read(4096);
}

QString commOf(const QString& procRoot, qint64 pid)
{
    return QString::fromUtf8(readSmallFile(QStringLiteral("%1/%2/comm").arg(procRoot).arg(pid))).trimmed();
}

QString userName(uid_t uid)
{
    const passwd* pw = ::getpwuid(uid);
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
    d.userInGroup = primary == gid;
    if (const group* gr = ::getgrgid(gid)) {
        for (char** m = gr->gr_mem; m && *m && !d.userInGroup; ++m)
            d.userInGroup = name == QByteArray(*m);
    }
    d.loginHasGroup = ::getegid() == gid;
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
    QStringList names{QStringLiteral("LCK..") + QFileInfo(canonical).fileName()};
    if (canonical.startsWith(QLatin1String("/dev/"))) {
        QString rel = canonical.mid(5);
        rel.replace(QLatin1Char('/'), QLatin1Char('_'));
        names << QStringLiteral("LCK..") + rel;
    }
    QStringList paths;
    QSet<QString> seen;
    for (const char* dir : {"/var/lock", "/run/lock"}) {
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
        out += (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) ? QChar(u'?') : c;
    }
    return out;
}

qint64 lockFilePid(const QByteArray& content)
{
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
    if (::stat(QFile::encodeName(device).constData(), &dev) != 0 || !S_ISCHR(dev.st_mode))
        return holders;
    // The kernel names an open file by its real path; the links are only
    // read, never followed (a file on a hung network share would hang).
    const QByteArray target = QFile::encodeName(QFileInfo(device).canonicalFilePath());
    const QDir proc(procRoot);
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid == exceptPid)
            continue;
        const QDir fds(proc.filePath(entry) + QStringLiteral("/fd"));
        // Unreadable for the programs of other users (unless root).
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char link[4096];
            const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link);
            if (n > 0 && QByteArray(link, n) == target) {
                holders.append(PortHolder{pid, commOf(procRoot, pid)});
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

PortDiagnosis diagnosePort(const QString& device)
{
    PortDiagnosis d;
    d.device = device;
#ifdef Q_OS_LINUX
    d.checked = true;
    const QByteArray path = QFile::encodeName(device);
    d.user = userName(::geteuid());
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        d.errorText = QString::fromLocal8Bit(std::strerror(errno));
        d.problem = (errno == ENOENT || errno == ENOTDIR) ? PortProblem::Vanished : PortProblem::Unknown;
        return d;
    }
    d.owner = userName(st.st_uid);
    d.group = groupName(st.st_gid);
    d.mode = st.st_mode & 07777;
    d.groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    groupMembership(st.st_gid, d);

    const qint64 self = QCoreApplication::applicationPid();
    d.holders = portHolders(device, QStringLiteral("/proc"), self);
    for (const QString& lock : lockFileCandidates(QFileInfo(device).canonicalFilePath())) {
        const qint64 pid = lockFilePid(readSmallFile(lock));
        if (pid > 0 && pid != self && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))) {
            d.lockFile = lock;
            d.lockHolder = PortHolder{pid, commOf(QStringLiteral("/proc"), pid)};
            break;
        }
    }

    // The driver's own answer: a moment's open, without becoming our terminal.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int openErrno = fd < 0 ? errno : 0;
    if (fd >= 0) {
        int exclusive = 0;
        // Root opens a device held exclusively all the same; the flag tells.
        if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
            d.exclusive = true;
        ::close(fd);
    }
    switch (openErrno) {
    case 0:
        if (d.exclusive || !d.lockFile.isEmpty())
            d.problem = PortProblem::Busy;
        else
            d.problem = d.holders.isEmpty() ? PortProblem::None : PortProblem::Shared;
        break;
    case EACCES:
    case EPERM:
        d.problem = PortProblem::AccessRefused;
        break;
    case EBUSY:
        d.exclusive = true;
        d.problem = PortProblem::Busy;
        break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        d.problem = PortProblem::Vanished;
        break;
    default:
        d.problem = PortProblem::Unknown;
        break;
    }
    if (openErrno != 0)
        d.errorText = QString::fromLocal8Bit(std::strerror(openErrno));
#endif
    return d;
}

QStringList diagnosisLines(const PortDiagnosis& d, quint16 lang)
{
    QStringList lines;
    const QString device = printableText(d.device);
    auto holderLines = [&] {
        for (const PortHolder& h : d.holders)
            lines << text(Line::HeldBy, lang).arg(programName(h, lang)).arg(h.pid);
    };
    switch (d.problem) {
    case PortProblem::None:
        break;
    case PortProblem::Vanished:
        lines << text(Line::Vanished, lang).arg(device);
        break;
    case PortProblem::AccessRefused: {
        const QString group = printableText(d.group);
        const QString user = printableText(d.user);
        lines << text(Line::AccessRefused, lang)
                     .arg(device, user, printableText(d.owner), group,
                          QStringLiteral("%1").arg(d.mode, 4, 8, QLatin1Char('0')));
        const bool rootGroup = d.group == QLatin1String("root") || d.group == QLatin1String("0");
        if (d.userInGroup && !d.loginHasGroup)
            lines << text(Line::LogInAgain, lang).arg(group, user);
        else if (!d.loginHasGroup && !rootGroup)
            lines << text(Line::AddToGroup, lang).arg(group, user);
        if (!d.groupMayOpen)
            lines << text(Line::OnlyRoot, lang).arg(group);
        break;
    }
    case PortProblem::Busy: {
        lines << text(Line::Busy, lang).arg(device);
        holderLines();
        if (!d.lockFile.isEmpty())
            lines << text(Line::LockFile, lang)
                         .arg(printableText(d.lockFile), programName(d.lockHolder, lang))
                         .arg(d.lockHolder.pid);
        if (d.exclusive)
            lines << text(Line::Exclusive, lang);
        if (d.holders.isEmpty() && d.lockFile.isEmpty())
            lines << text(Line::HolderUnknown, lang).arg(device);
        if (QFileInfo(d.device).canonicalFilePath().contains(QLatin1String("ttyACM")) ||
            d.device.contains(QLatin1String("ttyACM")))
            lines << text(Line::ModemManager, lang);
        break;
    }
    case PortProblem::Shared:
        lines << text(Line::Shared, lang).arg(device);
        holderLines();
        break;
    case PortProblem::Unknown:
        lines << text(Line::OpenFailed, lang).arg(device, printableText(d.errorText));
        break;
    }
    return lines;
}

QString accessSummary(const PortDiagnosis& d, quint16 lang)
{
    if (!d.checked)
        return text(Line::SummaryUnknown, lang);
    switch (d.problem) {
    case PortProblem::None: return text(Line::SummaryYes, lang);
    case PortProblem::Shared: return text(Line::SummaryShared, lang);
    case PortProblem::Vanished: return text(Line::SummaryVanished, lang);
    case PortProblem::AccessRefused: return text(Line::SummaryAccess, lang);
    case PortProblem::Busy: return text(Line::SummaryBusy, lang);
    case PortProblem::Unknown: break;
    }
    return text(Line::SummaryFailed, lang).arg(printableText(d.errorText));
}

}  // namespace qz
