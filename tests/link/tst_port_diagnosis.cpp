// Why a port cannot be opened, on pseudo-terminals (Linux): one held
// exclusively by another program, one this user may not open, one that
// vanished; then the rules that turn the facts into the operator's lines,
// the search through /proc and the lock files' contents.
//
// The program plays two helpers of its own: "--hold DEVICE" opens the device
// exclusively and keeps it until its input ends; "--diagnose DEVICE" prints
// the diagnosis (run as an unprivileged user when the test runs as root).

#include "link/port_diagnosis.h"
#include "wizard/port_texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_LINUX
#include "common/pty_master.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#endif

using namespace qz;

// Registering PortDiagnosis as a metatype is what lets lines_data use it as a QTest column and
// lets lines() fetch it back with QFETCH.
Q_DECLARE_METATYPE(qz::PortDiagnosis)

namespace {

// Language codes handed to diagnosisLines and accessSummary; rows that pass kEnglish expect
// English text, and rows that pass kJapanese expect Japanese text.
constexpr quint16 kEnglish = 1033;
constexpr quint16 kJapanese = 1041;
// Exit code of the unprivileged helper when it could not drop to that user.
constexpr int kCannotDrop = 77;
// This is the user and group id the --diagnose helper drops to when the test runs as root, because
// root could open the mode-0000 device and the access check would never fail.
constexpr uid_t kNobody = 65534;

#ifdef Q_OS_LINUX

// Helper for "--hold DEVICE": it opens the device without making it the controlling terminal and
// marks it exclusive with TIOCEXCL. It returns 1, without printing "ready", if either step fails,
// so the parent's readLine check fails instead of diagnosing a device that is not held.
int holdDevice(const char* path)
{
    const int fd = ::open(path, O_RDWR | O_NOCTTY);
    if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0)
        return 1;
    // "ready" tells the parent that the exclusive mark is already set, so its diagnosis cannot run
    // before the hold exists.
    std::fputs("ready\n", stdout);
    // stdout is a pipe to the parent here, so it is not line-buffered; without the flush, "ready"
    // would sit in the buffer and waitForReadyRead would time out.
    std::fflush(stdout);
    char c;
    // This blocks until the parent closes its write channel (read returns 0) or reading fails, and
    // the exclusive descriptor stays open the whole time.
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    ::close(fd);
    // Exit code 0 is what heldByAnotherProgram checks after releasing the hold.
    return 0;
}

// Helper for "--diagnose DEVICE": the first output line is the problem as a bare integer and every
// following line is one English diagnosis line. unreadableDevice splits the output on newlines and
// reads it back in that order.
int printDiagnosis(const char* path)
{
    const PortDiagnosis d = diagnosePort(QString::fromLocal8Bit(path));
    // The integer form lets the parent compare the first line against
    // QString::number(int(PortProblem::AccessRefused)).
    std::printf("%d\n", int(d.problem));
    for (const QString& line : diagnosisLines(d, kEnglish))
        std::printf("%s\n", line.toLocal8Bit().constData());
    return 0;
}

// Gives the name of the group that owns the path, or the numeric gid when that gid has no group
// entry, or an empty string when stat fails. unreadableDevice uses it to build the "group %1" and
// "usermod -aG %1" text it expects.
QString groupOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    const group* gr = ::getgrgid(st.st_gid);
    return gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(st.st_gid);
}

// Gives the login name for a uid, or the uid as a number when the passwd database has no entry,
// matching the name the diagnosis prints for the user.
QString userName(uid_t uid)
{
    const passwd* pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

#endif

// The test binary's own path; the helpers are this same program started again with "--hold" or
// "--diagnose".
QString self()
{
    return QCoreApplication::applicationFilePath();
}

// Builds a fixed set of facts for the text rules; the rows copy it and change single fields. Mode
// 0660 gives owner and group read and write, which is why groupMayOpen starts true. The rows
// expect "alice", "root" and "dialout" in the lines, such as "sudo usermod -aG dialout alice".
PortDiagnosis facts(PortProblem problem, const QString& device)
{
    PortDiagnosis d;
    d.device = device;
    d.problem = problem;
    d.checked = true;
    d.user = QStringLiteral("alice");
    d.owner = QStringLiteral("root");
    d.group = QStringLiteral("dialout");
    d.mode = 0660;
    d.groupMayOpen = true;
    return d;
}

}  // namespace

class TstPortDiagnosis : public QObject {
    Q_OBJECT
private slots:
    void heldByAnotherProgram();
    void unreadableDevice();
    void vanishedDevice();
    void namesOnlyWhatItKnows_data();
    void namesOnlyWhatItKnows();
    void lines_data();
    void lines();
    void holdersThroughProc();
    void windowsOpenProblem_data();
    void windowsOpenProblem();
    void lockFilePid_data();
    void lockFilePid();
};

// A fresh pseudo-terminal first diagnoses as None, so the later Busy result comes only from the
// helper's exclusive hold.
void TstPortDiagnosis::heldByAnotherProgram()
{
#ifndef Q_OS_LINUX
    QSKIP("pseudo-terminals and /proc are Linux's");
#else
    test::PtyMaster pty;
    QVERIFY(pty.ok());
    QCOMPARE(diagnosePort(pty.slavePath()).problem, PortProblem::None);

    // The holder is a separate process, so the diagnosis has to find it from outside; its pid is
    // then checked against what the diagnosis reports.
    QProcess holder;
    holder.start(self(), {QStringLiteral("--hold"), pty.slavePath()});
    QVERIFY(holder.waitForStarted());
    // The thirty-second wait covers a slow start of the helper before it prints "ready".
    QVERIFY(holder.waitForReadyRead(30000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("ready"));

    const PortDiagnosis d = diagnosePort(pty.slavePath());
    QCOMPARE(d.problem, PortProblem::Busy);
    QVERIFY(d.exclusive);
    // The kernel keeps the first 15 bytes of the program's name.
    const QString comm = QFileInfo(self()).fileName().left(15);
    QCOMPARE(d.holders.size(), qsizetype(1));
    QCOMPARE(d.holders.first().pid, holder.processId());
    QCOMPARE(d.holders.first().program, comm);
    const QStringList lines = diagnosisLines(d, kEnglish);
    QVERIFY2(lines.contains(QStringLiteral("  held by %1 (pid %2)").arg(comm).arg(holder.processId())),
             qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(lines.join(QLatin1Char('\n')).contains(QLatin1String("TIOCEXCL")),
             qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(accessSummary(d, kEnglish), QStringLiteral("no: in use by another program"));

    // Closing the helper's input ends its read loop; it then closes the device and exits 0.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(30000));
    QCOMPARE(holder.exitCode(), 0);
    // A pseudo-terminal keeps the exclusive mark while its master is open
    // (a serial device loses it with its last close); the holder is gone.
    const PortDiagnosis after = diagnosePort(pty.slavePath());
    QVERIFY(after.holders.isEmpty());
    QVERIFY(!diagnosisLines(after, kEnglish).join(QLatin1Char('\n')).contains(QLatin1String("held by")));
#endif
}

// The pseudo-terminal's mode is cleared to 0000, and a separate process that cannot open it runs
// the diagnosis, so the result is AccessRefused with advice naming the group and user.
void TstPortDiagnosis::unreadableDevice()
{
#ifndef Q_OS_LINUX
    QSKIP("pseudo-terminals are Linux's");
#else
    test::PtyMaster pty;
    QVERIFY(pty.ok());
    // Root's pseudo-terminals belong to group root; a serial device's group
    // is one users can join.
    if (::geteuid() == 0) {
        const group* serial = ::getgrnam("dialout");
        if (!serial)
            serial = ::getgrnam("tty");
        QVERIFY(serial);
        // uid_t(-1) leaves the owner as it is and changes only the group; the assert that chown
        // returns 0 makes a failed change stop the test here.
        QCOMPARE(::chown(QFile::encodeName(pty.slavePath()).constData(), uid_t(-1), serial->gr_gid), 0);
    }
    // An empty permission set leaves mode 0000, which gives both the "mode 0000" text and the
    // "only root can" line the checks expect.
    QVERIFY(QFile::setPermissions(pty.slavePath(), QFileDevice::Permissions()));
    const QString group = groupOf(pty.slavePath());

    // Root opens anything: the diagnosis runs as an unprivileged user then.
    QProcess p;
    // When not running as root, the helper runs as the current user, so that is the name the text
    // must show.
    QString user = userName(::geteuid());
    if (::geteuid() == 0) {
        user = userName(kNobody);
        // The modifier runs in the child after fork and before exec. Supplementary groups and the
        // gid must be dropped before setuid, because once the uid is unprivileged the process may
        // no longer change its groups. A failure exits with kCannotDrop, which is turned into a
        // skip below.
        p.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(kCannotDrop);
        });
    }
    p.start(self(), {QStringLiteral("--diagnose"), pty.slavePath()});
    QVERIFY(p.waitForFinished(30000));
    if (p.exitCode() == kCannotDrop)
        QSKIP("running as root, and the check cannot drop to the unprivileged user 65534 here");
    QCOMPARE(p.exitCode(), 0);
    // The first output line is the problem number; the rest, rejoined, is the text searched below.
    const QStringList out = QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    QCOMPARE(out.first(), QString::number(int(PortProblem::AccessRefused)));
    const QString text = out.mid(1).join(QLatin1Char('\n'));
    QVERIFY2(
        text.contains(QStringLiteral("%1 can not be opened by user %2: access refused").arg(pty.slavePath(), user)),
        qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("group %1, mode 0000").arg(group)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("sudo usermod -aG %1 %2").arg(group, user)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("only root can")), qPrintable(text));
#endif
}

// Once the master is closed the slave node disappears, so the same path that diagnosed as None now
// has no device behind it.
void TstPortDiagnosis::vanishedDevice()
{
#ifndef Q_OS_LINUX
    QSKIP("pseudo-terminals are Linux's");
#else
    test::PtyMaster pty;
    QVERIFY(pty.ok());
    const QString path = pty.slavePath();
    QCOMPARE(diagnosePort(path).problem, PortProblem::None);
    pty.closeMaster();  // the device goes away
    // The call passes true and the test then expects Vanished, not the Missing that a path which
    // never existed gets in namesOnlyWhatItKnows.
    const PortDiagnosis d = diagnosePort(path, true);
    // The check comes after the diagnosis: if a new pseudo-terminal has already reused the number,
    // the path exists again and the result says nothing about a vanished device.
    if (QFileInfo::exists(path))
        QSKIP("another program took the same pseudo-terminal number at once");
    QCOMPARE(d.problem, PortProblem::Vanished);
    QCOMPARE(d.systemError, ENOENT);  // the number beside the system's words
    QCOMPARE(diagnosisLines(d, kEnglish).value(0),
             QStringLiteral("%1 is not there: the device has vanished (unplugged or switched off). Plug it in again.")
                 .arg(path));
    QCOMPARE(accessSummary(d, kEnglish), QStringLiteral("no: the device has vanished"));
#endif
}

// These rows are diagnosed on real paths of this system, and each expects the full list of lines,
// not just parts of it. COM3 gets a second line about Linux port names in both languages, while
// /dev/null and /dev get only the reason they are not serial ports.
void TstPortDiagnosis::namesOnlyWhatItKnows_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("problem");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<quint16>("lang");
    const QString never = QStringLiteral("/dev/ttyQZ-never-there");
    QTest::newRow("/dev/null") << "/dev/null" << int(PortProblem::NotSerial)
                               << QStringList{"/dev/null is not a serial port: it is a device that is no terminal."}
                               << "no: not a serial port" << kEnglish;
    QTest::newRow("a path that never existed")
        << never << int(PortProblem::Missing)
        << QStringList{never + " does not exist: there is no device of that name."} << "no: does not exist" << kEnglish;
    QTest::newRow("below a folder that never existed")
        << "/no-such-folder-qz/ttyUSB0" << int(PortProblem::Missing)
        << QStringList{"/no-such-folder-qz/ttyUSB0 does not exist: there is no device of that name."}
        << "no: does not exist" << kEnglish;
    QTest::newRow("COM3 on Linux")
        << "COM3" << int(PortProblem::Missing)
        << QStringList{"COM3 does not exist: there is no device of that name.",
                       "On Linux a serial port is not called COM3: USB serial adapters are /dev/ttyUSB0, "
                       "/dev/ttyUSB1, ..., USB modems /dev/ttyACM0, ... (qzupdate --list-ports lists them)."}
        << "no: does not exist" << kEnglish;
    QTest::newRow("COM3 on Linux, Japanese")
        << "COM3" << int(PortProblem::Missing)
        << QStringList{"COM3 は存在しません。その名前のデバイスはありません。",
                       "Linux ではシリアルポートは COM3 という名前ではありません。USB シリアルアダプターは "
                       "/dev/ttyUSB0、/dev/ttyUSB1、…、USB モデムは /dev/ttyACM0、… です (qzupdate --list-ports "
                       "で一覧できます)。"}
        << "不可: 存在しません" << kJapanese;
    QTest::newRow("a folder") << "/dev" << int(PortProblem::NotSerial)
                              << QStringList{"/dev is not a serial port: it is a folder."} << "no: not a serial port"
                              << kEnglish;
}

// The whole list is compared for equality, so any extra or missing line fails, unlike lines(),
// which looks for substrings.
void TstPortDiagnosis::namesOnlyWhatItKnows()
{
#ifndef Q_OS_LINUX
    QSKIP("the system's facts are Linux's");
#else
    QFETCH(QString, device);
    QFETCH(int, problem);
    QFETCH(QStringList, lines);
    QFETCH(QString, summary);
    QFETCH(quint16, lang);
    const PortDiagnosis d = diagnosePort(device);
    QCOMPARE(int(d.problem), problem);
    QCOMPARE(diagnosisLines(d, lang), lines);
    QCOMPARE(accessSummary(d, lang), summary);
#endif
}

// Each row pairs hand-built facts with substrings that must appear and substrings that must not,
// so it pins which advice a case gets and which it must leave out.
void TstPortDiagnosis::lines_data()
{
    QTest::addColumn<PortDiagnosis>("diagnosis");
    QTest::addColumn<quint16>("lang");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    const QString usermod = QStringLiteral("sudo usermod -aG dialout alice");
    PortDiagnosis d = facts(PortProblem::AccessRefused, QStringLiteral("/dev/ttyUSB0"));
    QTest::newRow("not in the group: the command that adds the user")
        << d << kEnglish
        << QStringList{"/dev/ttyUSB0 can not be opened by user alice: access refused (owner root, group dialout, mode 0660).",
                       "  " + usermod}
        << QStringList{"log out and log in again.", "only root"};
    QTest::newRow("Japanese: the same command")
        << d << kJapanese << QStringList{"  " + usermod, "ユーザー alice は /dev/ttyUSB0 を開けません。"}
        << QStringList{};
    // The rows before this hold their own copies of d, so this change only affects the rows that
    // follow. Being in the group without the login having it swaps the usermod command for the
    // advice to log in again.
    d.userInGroup = true;
    QTest::newRow("in the group, not in this login: log in again")
        << d << kEnglish
        << QStringList{"User alice is in group dialout, but this login does not have it yet: log out and log in again."}
        << QStringList{"  " + usermod};
    // With group root and mode 0600 no group membership helps, so the usermod advice must be
    // absent.
    d = facts(PortProblem::AccessRefused, QStringLiteral("/dev/ttyS0"));
    d.group = QStringLiteral("root");
    d.groupMayOpen = false;
    d.mode = 0600;
    QTest::newRow("group root, mode 0600: only root")
        << d << kEnglish << QStringList{"Its mode lets neither group root nor other users open it; only root can."}
        << QStringList{"sudo usermod"};

    d = facts(PortProblem::Busy, QStringLiteral("/dev/ttyACM0"));
    d.exclusive = true;
    d.holders = {PortHolder{812, QStringLiteral("ModemManager")}};
    QTest::newRow("exclusive open by a modem manager")
        << d << kEnglish
        << QStringList{"/dev/ttyACM0 is in use by another program.", "  held by ModemManager (pid 812)",
                       "It is open exclusively (TIOCEXCL): no other program can open it until that one closes it.",
                       "On ttyACM devices this is usually a modem manager probing the device: stop it while updating "
                       "(sudo systemctl stop ModemManager)."}
        << QStringList{"sudo fuser"};
    d = facts(PortProblem::Busy, QStringLiteral("/dev/ttyUSB1"));
    d.lockFile = QStringLiteral("/run/lock/LCK..ttyUSB1");
    // The escape byte in the program name must come out as '?' in the lock-file line, as the
    // expected text shows.
    d.lockHolder = PortHolder{77, QStringLiteral("term\x1b[2Jx")};
    QTest::newRow("lock file; the program's name made printable")
        << d << kEnglish << QStringList{"Lock file /run/lock/LCK..ttyUSB1 is held by term?[2Jx (pid 77)."}
        << QStringList{"TIOCEXCL", "ttyACM", "sudo fuser"};
    d = facts(PortProblem::Busy, QStringLiteral("/dev/ttyUSB1"));
    d.exclusive = true;
    // An exclusive mark with no holders found gives the hint that other users' programs are
    // hidden, together with the fuser command.
    QTest::newRow("holder hidden from this user")
        << d << kEnglish
        << QStringList{"The program holding it could not be found: programs of other users are hidden from this user "
                       "(sudo fuser -v /dev/ttyUSB1 shows them)."}
        << QStringList{"held by"};
    // Windows: a port opens for one program at a time, and which program
    // has it is not shown; no Linux advice.
    d = facts(PortProblem::Busy, QStringLiteral("COM5"));
    // With windows set, a Busy port gets only the advice to close the other program, with no sudo
    // command or hidden-holder hint.
    d.windows = true;
    QTest::newRow("Windows: in use by another program")
        << d << kEnglish
        << QStringList{"COM5 is in use by another program.",
                       "Close the program that uses it (a terminal program, another copy of this tool) and try "
                       "again, or choose another port."}
        << QStringList{"sudo", "could not be found"};
    d = facts(PortProblem::Missing, QStringLiteral("COM9"));
    d.windows = true;
    QTest::newRow("Windows: COM9 missing, no word of Linux names")
        << d << kEnglish << QStringList{"COM9 does not exist: there is no device of that name."}
        << QStringList{"On Linux"};
    // A holder with an empty program name is shown as "a program", and a Shared problem must not
    // be worded as "in use by".
    d = facts(PortProblem::Shared, QStringLiteral("/dev/ttyUSB2"));
    d.holders = {PortHolder{4242, QString()}};
    QTest::newRow("shared with a program whose name is unknown")
        << d << kEnglish
        << QStringList{"/dev/ttyUSB2 is also open in another program:", "  held by a program (pid 4242)"}
        << QStringList{"in use by"};
}

// The final check uses each row's device and language: a diagnosis with no problem must give no
// lines at all.
void TstPortDiagnosis::lines()
{
    QFETCH(PortDiagnosis, diagnosis);
    QFETCH(quint16, lang);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const QString text = diagnosisLines(diagnosis, lang).join(QLatin1Char('\n'));
    for (const QString& s : present)
        QVERIFY2(text.contains(s), qPrintable(s + QLatin1String("\n--- in ---\n") + text));
    for (const QString& s : absent)
        QVERIFY2(!text.contains(s), qPrintable(s + QLatin1String("\n--- in ---\n") + text));
    QVERIFY(diagnosisLines(facts(PortProblem::None, diagnosis.device), lang).isEmpty());
}

// portHolders is given a temporary directory laid out like /proc, with pid/comm files and pid/fd
// symbolic links, so which processes hold the device is set by the test.
void TstPortDiagnosis::holdersThroughProc()
{
#ifndef Q_OS_LINUX
    QSKIP("/proc is Linux's");
#else
    test::PtyMaster pty;
    QVERIFY(pty.ok());
    QTemporaryDir proc;
    QVERIFY(proc.isValid());
    // Each fake process gets a comm file with the given contents and one fd link per map entry,
    // named by descriptor number and pointing at the given target.
    auto process = [&](const QString& pid, const QByteArray& comm, const QMap<QString, QString>& fds) {
        QVERIFY(QDir(proc.path()).mkpath(pid + QStringLiteral("/fd")));
        QFile f(proc.filePath(pid + QStringLiteral("/comm")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(comm);
        for (auto it = fds.cbegin(); it != fds.cend(); ++it)
            QVERIFY(QFile::link(it.value(), proc.filePath(pid + QStringLiteral("/fd/") + it.key())));
    };
    // Pid 123 holds the pty at fd 5 and 456 holds nothing relevant. Pid 789 holds it but has an
    // empty comm, so its program is expected to be empty. The non-numeric "net" entry points at
    // the pty yet must not be counted as a holder.
    process(QStringLiteral("123"), "holder\n", {{"0", "/dev/null"}, {"5", pty.slavePath()}});
    process(QStringLiteral("456"), "other\n", {{"0", "/dev/null"}, {"1", "/nonexistent"}});
    process(QStringLiteral("789"), "", {{"3", pty.slavePath()}});
    process(QStringLiteral("net"), "notaprocess\n", {{"5", pty.slavePath()}});

    QList<PortHolder> holders = portHolders(pty.slavePath(), proc.path(), 0);
    // Sorting by pid makes the checks independent of the order in which portHolders lists the
    // directory.
    std::sort(holders.begin(), holders.end(), [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
    QCOMPARE(holders.size(), qsizetype(2));
    QCOMPARE(holders.at(0).pid, qint64(123));
    QCOMPARE(holders.at(0).program, QStringLiteral("holder"));
    QCOMPARE(holders.at(1).pid, qint64(789));
    QCOMPARE(holders.at(1).program, QString());
    // The asking program leaves itself out.
    const QList<PortHolder> others = portHolders(pty.slavePath(), proc.path(), 123);
    QCOMPARE(others.size(), qsizetype(1));
    QCOMPARE(others.first().pid, qint64(789));
#endif
}

// Each row maps an open error code and whether the port was seen before to a problem and a
// one-line summary. Code 2 gives Missing when the port was not seen before and Vanished when it
// was. An unlisted code gives Unknown, and its summary quotes errorText.
void TstPortDiagnosis::windowsOpenProblem_data()
{
    QTest::addColumn<quint32>("error");
    QTest::addColumn<bool>("seenBefore");
    QTest::addColumn<int>("problem");
    QTest::addColumn<QString>("summary");
    QTest::newRow("opened") << quint32(0) << false << int(PortProblem::None) << "yes";
    // Another program has the port: Windows answers access denied.
    QTest::newRow("ERROR_ACCESS_DENIED") << quint32(5) << false << int(PortProblem::Busy)
                                         << "no: in use by another program";
    QTest::newRow("ERROR_SHARING_VIOLATION")
        << quint32(32) << true << int(PortProblem::Busy) << "no: in use by another program";
    QTest::newRow("no such port") << quint32(2) << false << int(PortProblem::Missing) << "no: does not exist";
    QTest::newRow("no such port any more")
        << quint32(2) << true << int(PortProblem::Vanished) << "no: the device has vanished";
    QTest::newRow("ERROR_DEVICE_NOT_CONNECTED")
        << quint32(1167) << false << int(PortProblem::Vanished) << "no: the device has vanished";
    QTest::newRow("another failure: the system's words")
        << quint32(87) << false << int(PortProblem::Unknown) << "no: The parameter is wrong";
}

void TstPortDiagnosis::windowsOpenProblem()
{
    QFETCH(quint32, error);
    QFETCH(bool, seenBefore);
    QFETCH(int, problem);
    QFETCH(QString, summary);
    PortDiagnosis d = facts(qz::windowsOpenProblem(error, seenBefore), QStringLiteral("COM5"));
    d.windows = true;
    // errorText is set for every failing code, but only the Unknown row's summary is expected to
    // show it.
    if (error != 0)
        d.errorText = QStringLiteral("The parameter is wrong");
    QCOMPARE(int(d.problem), problem);
    QCOMPARE(accessSummary(d, kEnglish), summary);
}

// Only the first number counts: leading spaces are accepted and the lines after the pid are
// ignored, while empty content, no number or a negative value all give 0.
void TstPortDiagnosis::lockFilePid_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("pid");
    QTest::newRow("ten columns, UUCP style") << QByteArray("      1234\n") << qint64(1234);
    QTest::newRow("pid, program and host lines") << QByteArray("5678\nminicom\nbench\n") << qint64(5678);
    QTest::newRow("empty") << QByteArray() << qint64(0);
    QTest::newRow("no number") << QByteArray("locked\n") << qint64(0);
    QTest::newRow("negative") << QByteArray("-5\n") << qint64(0);
}

void TstPortDiagnosis::lockFilePid()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, pid);
    QCOMPARE(qz::lockFilePid(content), pid);
}

// The helper modes are picked before QCoreApplication is built and before any test runs. Each
// needs exactly two arguments; any other command line runs the tests, with argv passed to qExec
// for QTest's own options.
int main(int argc, char** argv)
{
#ifdef Q_OS_LINUX
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0)
        return holdDevice(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--diagnose") == 0)
        return printDiagnosis(argv[2]);
#endif
    QCoreApplication app(argc, argv);
    TstPortDiagnosis test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_port_diagnosis.moc"
