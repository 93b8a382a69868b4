// Exit codes a script can trust: a report that cannot be written is found
// before anything is sent (exit 2, with the reason), and an output that
// nobody reads any more (a pipe into "head -1" that has ended) leaves the
// update's own exit code as it is.

#include "e2e/cli_process.h"
#include "core/backup_file.h"
#include "sim/demo_firmware.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

using namespace qz;
using namespace qz::test;

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kCannotDrop = 77;

}  // namespace

class TstCliExitCodes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void reportThatCannotBeWritten_data();
    void reportThatCannotBeWritten();
    void closedOutputKeepsTheExitCode_data();
    void closedOutputKeepsTheExitCode();

private:
    QTemporaryDir dir_;
    QString firmware_;
};

void TstCliExitCodes::initTestCase()
{
    QVERIFY2(!qEnvironmentVariable("QZ_TEST_BINARY_DIR").isEmpty(), "QZ_TEST_BINARY_DIR is not set");
    QVERIFY(dir_.isValid());
    // Readable by every user: one row runs the tool as another user.
    QVERIFY(QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                                   QFile::ExeGroup));
    firmware_ = dir_.filePath(QStringLiteral("fw.bin"));
    QVERIFY(sim::writeDemoFirmware(firmware_, 1, 3, 0, 100000));
    QVERIFY(QFile::setPermissions(firmware_, QFile::ReadOwner | QFile::ReadOther | QFile::ReadGroup));
}

void TstCliExitCodes::reportThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("place");  // where --report points, below the test's folder
    QTest::addColumn<int>("ports");
    QTest::addColumn<bool>("asAnotherUser");
    QTest::addColumn<QString>("why");
    QTest::newRow("folder is a file") << "a-file/report.json" << 1 << false << "cannot create the folder";
    QTest::newRow("report is a folder") << "a-folder" << 1 << false << "is a folder";
    QTest::newRow("read-only folder") << "read-only/report.json" << 1 << true << "cannot create a file in";
    QTest::newRow("several ports, folder is a file") << "a-file" << 2 << false << "cannot create the folder";
    QTest::newRow("several ports, read-only folder") << "read-only" << 2 << true << "cannot create a file in";
}

void TstCliExitCodes::reportThatCannotBeWritten()
{
    QFETCH(QString, place);
    QFETCH(int, ports);
    QFETCH(bool, asAnotherUser);
    QFETCH(QString, why);
    QTemporaryDir work;
    QVERIFY(QFile::setPermissions(work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                                   QFile::ExeGroup));
    QFile file(work.filePath(QStringLiteral("a-file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral("a-folder")));
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral("read-only")));
    QVERIFY(QFile::setPermissions(work.filePath(QStringLiteral("read-only")),
                                  QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

    std::vector<std::unique_ptr<SimProcess>> sims;
    QStringList args;
    QVERIFY(startSims(sims, QList<QStringList>(ports, {"--verbose"}), args));
    const QString report = work.filePath(place);
    CliProcess tool;
    // Root writes into any folder: the read-only one is tried as a user.
    if (asAnotherUser && ::geteuid() == 0) {
        tool.p.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(kCannotDrop);
        });
    }
    tool.start(args + QStringList{"--firmware", firmware_, "--yes", "--backup-dir", work.filePath("backups"),
                                  "--report", report},
               work.path());
    const int rc = tool.finish();
    if (rc == kCannotDrop)
        QSKIP("running as root, and the tool cannot drop to the unprivileged user 65534 here");
    QCOMPARE(rc, 2);
    const QString err = QString::fromUtf8(tool.err);
    QVERIFY2(err.startsWith(QStringLiteral("The report can not be written: %1 (").arg(report)), qPrintable(err));
    QVERIFY2(err.contains(why), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("Nothing was sent to the QZ system.")), qPrintable(err));
    QVERIFY2(!tool.out.contains("Now getting parameters"), tool.out.constData());
    // No controller heard from the tool.
    for (const auto& sim : sims) {
        QVERIFY(sim->stop().value(QStringLiteral("updates")) == QStringLiteral("0"));
    }
    QVERIFY(!QFile::exists(work.filePath(QStringLiteral("backups"))));
}

void TstCliExitCodes::closedOutputKeepsTheExitCode_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("ports");
    QTest::newRow("output already closed") << "closed" << 1;
    QTest::newRow("into head -1") << "head" << 1;
    QTest::newRow("several ports, output already closed") << "closed" << 2;
    QTest::newRow("several ports, into head -1") << "head" << 2;
}

void TstCliExitCodes::closedOutputKeepsTheExitCode()
{
    // An update that fails: the port does not exist (code 11). --events
    // makes sure there is output after the first line.
    QFETCH(QString, how);
    QFETCH(int, ports);
    QTemporaryDir work;
    // An earlier update left its backup: the tool tells of it first thing.
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral("backups")));
    BackupRecord left;
    left.values.ModelName = QStringLiteral("QZA-4411");
    left.values.SerialNumber = QStringLiteral(" 04213");
    left.progress = BackupProgress::Flashed;
    left.savedUtc = QDateTime::currentDateTimeUtc();
    QString why;
    QVERIFY(writeBackupFile(work.filePath(QStringLiteral("backups/left.json")), left, why));
    QStringList args{"--cli", "--events", "--firmware", firmware_, "--yes", "--backup-dir", work.filePath("backups")};
    for (int n = 0; n < ports; ++n)
        args << "--port" << work.filePath(QStringLiteral("no-such-port-%1").arg(n));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), work.path());
    p.setProcessEnvironment(env);
    int pipeFds[2] = {-1, -1};
    if (how == QLatin1String("closed")) {
        // Nobody reads the output from the first byte on.
        QCOMPARE(::pipe2(pipeFds, O_CLOEXEC), 0);
        ::close(pipeFds[0]);
        const int writeEnd = pipeFds[1];
        p.setChildProcessModifier([writeEnd] {
            ::dup2(writeEnd, STDOUT_FILENO);
            ::signal(SIGPIPE, SIG_DFL);  // as a shell starts it; this test program ignores it
        });
        p.start(binaryPath(QStringLiteral("qzupdate")), args);
    } else {
        QStringList quoted;
        for (const QString& a : QStringList{binaryPath(QStringLiteral("qzupdate"))} + args)
            quoted << QLatin1Char('\'') + a + QLatin1Char('\'');
        p.setChildProcessModifier([] { ::signal(SIGPIPE, SIG_DFL); });
        p.start(QStringLiteral("/bin/bash"),
                {"-c", quoted.join(QLatin1Char(' ')) + QStringLiteral(" | head -1 >/dev/null; exit ${PIPESTATUS[0]}")});
    }
    QVERIFY(p.waitForFinished(60000));
    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 11);
}

QTEST_GUILESS_MAIN(TstCliExitCodes)
#include "tst_cli_exit_codes.moc"
