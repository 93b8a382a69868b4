#pragma once
// qz-sim on its pseudo-terminal and qzupdate --cli as processes, for the
// end-to-end tests that stop, kill or signal the tool mid-update.

#include "common/expected_flash.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QMap>
#include <QProcess>
#include <QTest>

#include <memory>
#include <vector>

namespace qz::test {

inline QString binaryPath(const QString& name)
{
    return qEnvironmentVariable("QZ_TEST_BINARY_DIR") + QStringLiteral("/src/") + name;
}

// What qz-sim tells as flash-sha256 after a complete update with the
// firmware file: the SHA-256 (hex) of the bytes after its header, then FFh
// to the end of the flash. Empty when the file cannot be read.
inline QString flashDigestAfterUpdate(const QString& firmwarePath)
{
    QFile f(firmwarePath);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(expectedFlash(f.readAll()), QCryptographicHash::Sha256).toHex());
}

// qz-sim running on its pseudo-terminal.
class SimProcess {
public:
    ~SimProcess()
    {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished(5000);
        }
    }
    bool start(const QStringList& args)
    {
        p_.start(binaryPath(QStringLiteral("qz-sim")), args);
        if (!p_.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!p_.canReadLine() && !deadline.hasExpired())
            p_.waitForReadyRead(100);
        path_ = QString::fromLocal8Bit(p_.readLine()).trimmed();
        return path_.startsWith(QLatin1String("/dev/"));
    }
    QString path() const { return path_; }
    qint64 pid() const { return p_.processId(); }
    // Ends it (SIGTERM), or waits for it to end by itself, and reads what it
    // holds: model, serial, item04, ... (paced, also late-ms). Once it has
    // ended, what it told then.
    QMap<QString, QString> stop(bool terminate = true)
    {
        if (stopped_)
            return held_;
        if (terminate)
            p_.terminate();
        p_.waitForFinished(10000);
        stopped_ = p_.state() == QProcess::NotRunning;
        QMap<QString, QString> held;
        const QList<QByteArray> lines = p_.readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            const int colon = line.indexOf(": ");
            if (colon > 0)
                held.insert(QString::fromLatin1(line.left(colon)), QString::fromLatin1(line.mid(colon + 2)));
        }
        held_ = held;
        return held;
    }
    // What it told on its standard error output (with --verbose: whether
    // the tool opened its port), once it has ended.
    QByteArray errorOutput() { return p_.readAllStandardError(); }
    int exitCode() const { return p_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return p_.exitStatus(); }

private:
    QString path_;
    QProcess p_;
    bool stopped_ = false;
    QMap<QString, QString> held_;
};

// How late a paced qz-sim may hand bytes on before the tool's time-outs (the
// shortest reply time-out of the flash is 100 ms) may be its doing rather
// than the tool's.
inline constexpr int kRigLateMs = 50;

// Ends the simulators and tells whether one of them was late (its process
// starved by a busy machine): the reason to give, or empty. A test whose
// tool did not end as it should calls this first: the rig being late is
// told as such, never as a fault of the tool.
inline QString rigLate(const std::vector<std::unique_ptr<SimProcess>>& sims)
{
    for (const auto& sim : sims) {
        const int late = sim->stop().value(QStringLiteral("late-ms")).toInt();
        if (late > kRigLateMs)
            return QStringLiteral("the rig was late, not the tool: qz-sim on %1 handed bytes on %2 ms later than due "
                                  "(a machine too busy for a paced simulator)")
                .arg(sim->path())
                .arg(late);
    }
    return QString();
}

// qz-sim processes, each started with its own arguments, and the tool's
// --port arguments for them in the same order. False when one did not start.
inline bool startSims(std::vector<std::unique_ptr<SimProcess>>& sims, const QList<QStringList>& argumentsOfEach,
                      QStringList& portArguments)
{
    for (const QStringList& args : argumentsOfEach) {
        sims.push_back(std::make_unique<SimProcess>());
        if (!sims.back()->start(args))
            return false;
        portArguments << QStringLiteral("--port") << sims.back()->path();
    }
    return true;
}

// What qzupdate --cli runs with in these tests: no display, the English
// texts (unless QZUPDATE_LANGUAGE_ID is added), its data in dataHome.
inline QProcessEnvironment cliEnvironment(const QString& dataHome)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    return env;
}

// qzupdate --cli (or the mode given) with the English texts, no display, the
// given standard input left open (for the prompts) or closed.
class CliProcess {
public:
    ~CliProcess()
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
    void start(const QStringList& args, const QString& dataHome, bool keepInput = false,
               const QString& mode = QStringLiteral("--cli"))
    {
        QProcessEnvironment env = cliEnvironment(dataHome);
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        p.start(binaryPath(QStringLiteral("qzupdate")), QStringList{mode} + args);
        if (!keepInput)
            p.closeWriteChannel();
    }
    // Waits until standard output holds the text (or the tool has ended).
    bool waitForOutput(const QByteArray& text, int ms = 60000)
    {
        return QTest::qWaitFor(
                   [&] {
                       out.append(p.readAllStandardOutput());
                       return out.contains(text) || p.state() == QProcess::NotRunning;
                   },
                   ms) &&
               out.contains(text);
    }
    // Waits for the end; the exit code, -1 when it did not end normally.
    int finish(int ms = 120000)
    {
        if (!p.waitForFinished(ms))
            return -1;
        out.append(p.readAllStandardOutput());
        err.append(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    qint64 pid() const { return p.processId(); }

    QProcess p;
    QByteArray out;
    QByteArray err;
    // Set for the tool besides the above (QZUPDATE_LANGUAGE_ID, ...).
    QMap<QString, QString> environment;
};

// Waits for a status line of the several-ports update for the simulator's
// port (by its name without /dev/) that goes on with the text.
inline bool waitForStatusLine(CliProcess& tool, const SimProcess& sim, const QString& text)
{
    const QRegularExpression line(QStringLiteral("(^|\\n)%1 +%2")
                                      .arg(QRegularExpression::escape(sim.path().mid(QStringLiteral("/dev/").size())),
                                           QRegularExpression::escape(text)));
    return QTest::qWaitFor(
               [&] {
                   tool.out.append(tool.p.readAllStandardOutput());
                   return QString::fromUtf8(tool.out).contains(line) || tool.p.state() == QProcess::NotRunning;
               },
               60000) &&
           QString::fromUtf8(tool.out).contains(line);
}

// The processes a process has started (Linux): the ports' updates of the
// several-ports update.
inline QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> out;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& word : children.readAll().simplified().split(' '))
        if (!word.isEmpty())
            out << word.toLongLong();
    return out;
}

// The backup files of a folder.
inline QStringList backupFiles(const QString& folder)
{
    QStringList out;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name))
        out << QDir(folder).absoluteFilePath(name);
    return out;
}

}  // namespace qz::test
