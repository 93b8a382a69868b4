// One update per port: the lock file's name for a port (safe, the same for
// two names of one device, distinct for distinct ones), the ports of a list
// that name one device twice, and the lock itself between two processes: the
// second is told the first's process id, and the port is free once the first
// has let go or ended, however it ended. A lock folder or file that another
// user could have planted is refused, and what a planted link leads to is
// never emptied.

#include "core/port_lock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qz;

class TstPortLock : public QObject {
    Q_OBJECT
private slots:
    void fileNames_data();
    void fileNames();
    void twoNamesOfOneDevice();
    void portNamedTwice_data();
    void portNamedTwice();
    void heldByAnotherProcess_data();
    void heldByAnotherProcess();
    void plantedFolderOrFileIsRefused_data();
    void plantedFolderOrFileIsRefused();
};

void TstPortLock::fileNames_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("readable");  // the name before its digest
    QTest::newRow("usb") << "/dev/ttyUSB0"
                         << "dev_ttyUSB0";
    QTest::newRow("pty") << "/nonexistent/pts/3"
                         << "nonexistent_pts_3";
    QTest::newRow("blanks and dots") << "/no such/../x y"
                                     << "no_such_.._x_y";
    QTest::newRow("windows name") << "COM3"
                                  << "COM3";
    QTest::newRow("nothing readable") << "///"
                                      << "port";
}

void TstPortLock::fileNames()
{
    QFETCH(QString, device);
    QFETCH(QString, readable);
    const QString name = portLockFileName(device);
    static const QRegularExpression form(QStringLiteral("^(.+)-[0-9a-f]{12}\\.lock$"));
    const QRegularExpressionMatch m = form.match(name);
    QVERIFY2(m.hasMatch(), qPrintable(name));
    QCOMPARE(m.captured(1), readable);
    QVERIFY2(!name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.')), qPrintable(name));
    // Names that read alike are still two files.
    QVERIFY(portLockFileName(device + QLatin1Char('_')) != name);
    QVERIFY(portLockFileName(QStringLiteral("/nonexistent/pts_3")) !=
            portLockFileName(QStringLiteral("/nonexistent/pts/3")));
}

void TstPortLock::twoNamesOfOneDevice()
{
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("device"));
    QFile f(device);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(QFile::link(device, dir.filePath(QStringLiteral("by-id"))));
    QCOMPARE(portLockFileName(dir.filePath(QStringLiteral("by-id"))), portLockFileName(device));
}

void TstPortLock::portNamedTwice_data()
{
    // Names in a folder that holds the files "device" and "other", the link
    // "by-id" to "device" and the folder "sub"; a name starting with / is
    // taken as it is.
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<int>("again");  // -1: no port named twice
    QTest::addColumn<int>("first");
    QTest::newRow("distinct") << QStringList{"device", "other", "sub"} << -1 << -1;
    QTest::newRow("one port") << QStringList{"device"} << -1 << -1;
    QTest::newRow("same path") << QStringList{"device", "other", "device"} << 2 << 0;
    QTest::newRow("link to it") << QStringList{"by-id", "other", "device"} << 2 << 0;
    QTest::newRow("another path to it") << QStringList{"other", "sub/../device", "device"} << 2 << 1;
    QTest::newRow("the first one named again") << QStringList{"device", "other", "other", "device"} << 2 << 1;
    QTest::newRow("no such device, same name") << QStringList{"/nonexistent/pts/3", "/nonexistent/pts/3"} << 1 << 0;
    QTest::newRow("no such device, two names") << QStringList{"/nonexistent/pts/3", "/nonexistent/pts_3"} << -1 << -1;
}

void TstPortLock::portNamedTwice()
{
    QFETCH(QStringList, ports);
    QFETCH(int, again);
    QFETCH(int, first);
    QTemporaryDir dir;
    for (const char* name : {"device", "other"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("device")), dir.filePath(QStringLiteral("by-id"))));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    for (QString& port : ports)
        if (!port.startsWith(QLatin1Char('/')))
            port = dir.filePath(port);
    QString foundAgain = QStringLiteral("unset");
    QString foundFirst = QStringLiteral("unset");
    const bool twice = qz::portNamedTwice(ports, foundAgain, foundFirst);
    QCOMPARE(twice, again >= 0);
    if (twice) {
        QCOMPARE(foundAgain, ports.at(again));
        QCOMPARE(foundFirst, ports.at(first));
    }
}

void TstPortLock::heldByAnotherProcess_data()
{
    QTest::addColumn<bool>("killed");  // the holder is killed rather than letting go
    QTest::newRow("released") << false;
    QTest::newRow("killed") << true;
}

void TstPortLock::heldByAnotherProcess()
{
    QFETCH(bool, killed);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("locks/ports"));
    int toChild[2], toParent[2];
    QCOMPARE(::pipe(toChild), 0);
    QCOMPARE(::pipe(toParent), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The holder: takes the port, says so, and lets go when told.
        PortLock lock;
        const char taken = lock.take(QStringLiteral("/dev/ttyUSB7"), folder) == PortLock::Result::Taken ? 'T' : 'F';
        (void)!::write(toParent[1], &taken, 1);
        char c;
        (void)!::read(toChild[0], &c, 1);
        lock.release();
        (void)!::write(toParent[1], "R", 1);
        (void)!::read(toChild[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    QCOMPARE(::read(toParent[0], &c, 1), 1);
    QCOMPARE(c, 'T');

    PortLock second;
    QCOMPARE(second.take(QStringLiteral("/dev/ttyUSB7"), folder), PortLock::Result::Held);
    QCOMPARE(second.holderPid(), qint64(child));
    QVERIFY(!second.held());
    // Another port is not held.
    QCOMPARE(second.take(QStringLiteral("/dev/ttyUSB8"), folder), PortLock::Result::Taken);
    second.release();

    if (killed) {
        ::kill(child, SIGKILL);
    } else {
        QCOMPARE(::write(toChild[1], "x", 1), 1);
        QCOMPARE(::read(toParent[0], &c, 1), 1);
        QCOMPARE(c, 'R');
    }
    if (killed) {
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
    }
    PortLock third;
    QCOMPARE(third.take(QStringLiteral("/dev/ttyUSB7"), folder), PortLock::Result::Taken);
    QVERIFY(third.held());
    QFile file(third.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray::number(qint64(::getpid())) + '\n');
    if (!killed) {
        QCOMPARE(::write(toChild[1], "x", 1), 1);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
    }
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        ::close(fd);
}

void TstPortLock::plantedFolderOrFileIsRefused_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("folderOfOther");  // owned by another user (root can make it so)
    QTest::addColumn<QString>("lockFile");    // what is in the lock file's place: link, pipe, other's, none
    QTest::addColumn<int>("result");          // PortLock::Result
    QTest::addColumn<int>("refusal");         // PortLock::Refusal
    const int taken = int(PortLock::Result::Taken), refused = int(PortLock::Result::Refused);
    const int none = int(PortLock::Refusal::None), open = int(PortLock::Refusal::FolderOpen),
              notOwned = int(PortLock::Refusal::FolderNotOwned), file = int(PortLock::Refusal::FileNotOwn);
    QTest::newRow("own folder, readable by all") << 0755 << false << "none" << taken << none;
    QTest::newRow("link planted as the lock file") << 0700 << false << "link" << refused << file;
    QTest::newRow("named pipe as the lock file") << 0700 << false << "pipe" << refused << file;
    QTest::newRow("lock file of another user") << 0700 << false << "other's" << refused << file;
    QTest::newRow("folder the group can write in") << 0770 << false << "link" << refused << open;
    QTest::newRow("folder all can write in (sticky)") << 01777 << false << "link" << refused << open;
    QTest::newRow("folder of another user") << 0700 << true << "link" << refused << notOwned;
}

void TstPortLock::plantedFolderOrFileIsRefused()
{
    QFETCH(int, folderMode);
    QFETCH(bool, folderOfOther);
    QFETCH(QString, lockFile);
    QFETCH(int, result);
    QFETCH(int, refusal);
    const bool root = ::geteuid() == 0;
    if ((folderOfOther || lockFile == QLatin1String("other's")) && !root)
        QSKIP("only root can give a file to another user");
    const uid_t other = 65534;  // nobody

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(folder));
    const QString device = QStringLiteral("/dev/ttyUSB7");
    const QString lockPath = QDir(folder).filePath(portLockFileName(device));
    // What another user would have the tool empty.
    const QString victim = dir.filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("precious\n");
    }
    const QByteArray lockName = QFile::encodeName(lockPath);
    if (lockFile == QLatin1String("link"))
        QVERIFY(QFile::link(victim, lockPath));
    else if (lockFile == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(lockName.constData(), 0600), 0);
    if (lockFile == QLatin1String("other's")) {
        QVERIFY(QFile::copy(victim, lockPath));
        QCOMPARE(::chown(lockName.constData(), other, other), 0);
    }
    const QByteArray folderName = QFile::encodeName(folder);
    QCOMPARE(::chmod(folderName.constData(), mode_t(folderMode)), 0);
    if (folderOfOther)
        QCOMPARE(::chown(folderName.constData(), other, other), 0);

    PortLock lock;
    QCOMPARE(int(lock.take(device, folder)), result);
    QCOMPARE(int(lock.refusal()), refusal);
    if (result == int(PortLock::Result::Refused)) {
        QVERIFY(!lock.held());
        const QString refused = refusal == int(PortLock::Refusal::FileNotOwn) ? lockPath : folder;
        QCOMPARE(lock.refusedPath(), refused);
        QVERIFY2(lock.why().contains(refused), qPrintable(lock.why()));
    } else {
        QVERIFY(lock.held());
        lock.release();
    }
    // Nothing emptied, the folder as it was.
    QFile f(victim);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("precious\n"));
    if (lockFile == QLatin1String("other's")) {
        QFile planted(lockPath);
        QVERIFY(planted.open(QIODevice::ReadOnly));
        QCOMPARE(planted.readAll(), QByteArray("precious\n"));
    }
    struct stat info {};
    QCOMPARE(::stat(folderName.constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), folderMode);
}

QTEST_GUILESS_MAIN(TstPortLock)
#include "tst_port_lock.moc"
