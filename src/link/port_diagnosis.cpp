#include "link/port_diagnosis.h"

#include "link/line_rules.h"
#include "link/qt_serial_port.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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

enum class Line {
    Vanished,        // %1 device
    Missing,         // %1 device
    ComNameOnLinux,  // %1 device
    NotSerial,       // %1 device, %2 what it is
    NoTerminal,      // (none): a device that is no terminal
    RegularFile,     // (none)
    Folder,          // (none)
    OtherFile,       // (none)
    AccessRefused,   // %1 device, %2 user, %3 owner, %4 group, %5 mode
    AddToGroup,      // %1 group, %2 user
    LogInAgain,      // %1 group, %2 user
    OnlyRoot,        // %1 group
    Busy,            // %1 device
    HeldBy,          // %1 program, %2 pid
    HolderUnknown,   // %1 device
    CloseHolder,     // (none): on Windows, where the holder is not shown
    LockFile,        // %1 lock file, %2 program, %3 pid
    Exclusive,       // (none)
    ModemManager,    // (none)
    Shared,          // %1 device
    OpenFailed,      // %1 device, %2 the system's words
    SummaryYes,
    SummaryShared,
    SummaryVanished,
    SummaryMissing,
    SummaryNotSerial,
    SummaryNo,       // %1 the reason
    SummaryAccess,
    SummaryBusy,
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
    {Line::Missing, "%1 does not exist: there is no device of that name.",
     "%1 は存在しません。その名前のデバイスはありません。"},
    {Line::ComNameOnLinux,
     "On Linux a serial port is not called %1: USB serial adapters are /dev/ttyUSB0, /dev/ttyUSB1, ..., "
     "USB modems /dev/ttyACM0, ... (qzupdate --list-ports lists them).",
     "Linux ではシリアルポートは %1 という名前ではありません。USB シリアルアダプターは /dev/ttyUSB0、/dev/ttyUSB1、"
     "…、USB モデムは /dev/ttyACM0、… です (qzupdate --list-ports で一覧できます)。"},
    {Line::NotSerial, "%1 is not a serial port: it is %2.", "%1 はシリアルポートではありません (%2)。"},
    {Line::NoTerminal, "a device that is no terminal", "端末ではないデバイス"},
    {Line::RegularFile, "a file", "ファイル"},
    {Line::Folder, "a folder", "フォルダー"},
    {Line::OtherFile, "neither a file nor a device", "ファイルでもデバイスでもないもの"},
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
    {Line::CloseHolder,
     "Close the program that uses it (a terminal program, another copy of this tool) and try again, "
     "or choose another port.",
     "使用しているプログラム (端末ソフト、このツールの別の起動など) を閉じてからやり直すか、別のポートを選んでください。"},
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
    {Line::SummaryVanished, "the device has vanished", "デバイスがありません"},
    {Line::SummaryMissing, "does not exist", "存在しません"},
    {Line::SummaryNotSerial, "not a serial port", "シリアルポートではありません"},
    {Line::SummaryAccess, "access refused", "アクセスが拒否されました"},
    {Line::SummaryBusy, "in use by another program", "他のプログラムが使用中です"},
    {Line::SummaryNo, "no: %1", "不可: %1"},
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
        d.errorText = QString::fromLocal8Bit(std::strerror(errno));
        if (errno == ENOENT || errno == ENOTDIR)
            d.problem = seenBefore ? PortProblem::Vanished : PortProblem::Missing;
        else
            d.problem = PortProblem::Unknown;
        return d;
    }
    if (!S_ISCHR(st.st_mode)) {
        d.problem = PortProblem::NotSerial;
        d.notSerialKind = S_ISREG(st.st_mode) ? NotSerialKind::File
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
    d.holders = portHolders(where, QStringLiteral("/proc"), self);
    for (const QString& lock : lockFileCandidates(QFileInfo(where).canonicalFilePath())) {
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
        // The node is there, the device behind it is not.
        d.problem = PortProblem::Vanished;
        break;
    default:
        d.problem = PortProblem::Unknown;
        break;
    }
    if (openErrno != 0)
        d.errorText = QString::fromLocal8Bit(std::strerror(openErrno));
#elif defined(Q_OS_WIN)
    // A port opens for one program at a time: a moment's open tells whether
    // another has it.
    d.checked = true;
    d.windows = true;
    const std::wstring path = windowsDevicePath(device).toStdWString();
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD error = 0;
    if (h == INVALID_HANDLE_VALUE)
        error = ::GetLastError();
    else
        ::CloseHandle(h);
    d.problem = windowsOpenProblem(error, seenBefore);
    if (error != 0)
        d.errorText = qt_error_string(static_cast<int>(error));
#else
    Q_UNUSED(seenBefore);
#endif
    return d;
}

PortProblem windowsOpenProblem(quint32 error, bool seenBefore)
{
    switch (error) {
    case 0:
        return PortProblem::None;
    case 5:   // ERROR_ACCESS_DENIED: what a port open elsewhere answers
    case 32:  // ERROR_SHARING_VIOLATION
        return PortProblem::Busy;
    case 2:  // ERROR_FILE_NOT_FOUND
    case 3:  // ERROR_PATH_NOT_FOUND
        return seenBefore ? PortProblem::Vanished : PortProblem::Missing;
    default:
        return windowsErrorMeansDeviceGone(error) ? PortProblem::Vanished : PortProblem::Unknown;
    }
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
    case PortProblem::Missing: {
        lines << text(Line::Missing, lang).arg(device);
        // A Windows name, where the system has device paths.
        static const QRegularExpression comName(QStringLiteral("^COM\\d+$"), QRegularExpression::CaseInsensitiveOption);
        if (d.checked && !d.windows && comName.match(d.device).hasMatch())
            lines << text(Line::ComNameOnLinux, lang).arg(device);
        break;
    }
    case PortProblem::NotSerial: {
        Line kind = Line::OtherFile;
        switch (d.notSerialKind) {
        case NotSerialKind::NoTerminal: kind = Line::NoTerminal; break;
        case NotSerialKind::File: kind = Line::RegularFile; break;
        case NotSerialKind::Folder: kind = Line::Folder; break;
        case NotSerialKind::Other: kind = Line::OtherFile; break;
        }
        lines << text(Line::NotSerial, lang).arg(device, text(kind, lang));
        break;
    }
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
        if (d.windows)
            lines << text(Line::CloseHolder, lang);
        else if (d.holders.isEmpty() && d.lockFile.isEmpty())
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

QStringList portTroubleLines(const QtSerialPort& port, quint16 lang)
{
    if (port.isOpen() || port.lastErrorText().isEmpty())
        return {};
    const QString device = port.systemName();
    if (device.isEmpty())
        return {};
    return diagnosisLines(diagnosePort(device, port.hasBeenOpen(device)), lang);
}

QString problemSummary(const PortDiagnosis& d, quint16 lang)
{
    if (!d.checked)
        return QString();
    switch (d.problem) {
    case PortProblem::None:
    case PortProblem::Shared: return QString();
    case PortProblem::Vanished: return text(Line::SummaryVanished, lang);
    case PortProblem::Missing: return text(Line::SummaryMissing, lang);
    case PortProblem::NotSerial: return text(Line::SummaryNotSerial, lang);
    case PortProblem::AccessRefused: return text(Line::SummaryAccess, lang);
    case PortProblem::Busy: return text(Line::SummaryBusy, lang);
    case PortProblem::Unknown: break;
    }
    return printableText(d.errorText);
}

QString accessSummary(const PortDiagnosis& d, quint16 lang)
{
    if (!d.checked)
        return text(Line::SummaryUnknown, lang);
    switch (d.problem) {
    case PortProblem::None: return text(Line::SummaryYes, lang);
    case PortProblem::Shared: return text(Line::SummaryShared, lang);
    default: break;
    }
    return text(Line::SummaryNo, lang).arg(problemSummary(d, lang));
}

}  // namespace qz
