// What a controller holds is data, never a command: controllers (qz-sim)
// whose model names and serial numbers hold terminal escapes, C1 controls,
// NULs, bytes that are no UTF-8, spreadsheet formulas, quotes, commas and
// line breaks, through every output of the command line. The update of one
// port and of several, the events, the inventory as table, CSV and JSON: no
// raw control byte reaches a stream a terminal shows, the values are shown
// as \xNN, and the outputs for programs (events, reports, backup, history,
// JSON) give the exact bytes back. The controllers keep their identities.
// Also the files the tool writes beside an update: a named pipe as the
// history is refused at once (the update's outcome unchanged), and a lock
// folder others can write in is told and left alone, in both languages.

#include "app/cli_events.h"
#include "app/cli_texts.h"
#include "common/hostile_identities.h"
#include "core/display_text.h"
#include "e2e/cli_process.h"
#include "sim/demo_firmware.h"
#include "wizard/update_report.h"
#include "simapp/sim_options.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace qz;
using namespace qz::test;

namespace {

QJsonObject jsonObject(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The exact bytes of a value as the JSON files give them ("hex").
QByteArray hexValue(const QJsonObject& values, const char* key)
{
    return QByteArray::fromHex(
        values.value(QLatin1String(key)).toObject().value(QStringLiteral("hex")).toString().toLatin1());
}

// The text of the events of one kind, unescaped (of the port given, after
// the kind, for the several-ports update).
QStringList eventTexts(const QByteArray& out, const QString& kind, const QString& port = QString())
{
    QStringList texts;
    for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
        QString prefix = QStringLiteral("@qz %1 ").arg(kind);
        if (!port.isEmpty())
            prefix += eventPortWord(port) + QLatin1Char(' ');
        if (line.startsWith(prefix))
            texts << unescapedEventText(line.mid(prefix.size()));
    }
    return texts;
}

// The model name as the controller holds it: the bytes given, blanks to 8.
QByteArray heldModel(const HostileIdentity& id)
{
    return id.model.leftJustified(8, ' ');
}

QStringList simArguments(const HostileIdentity& id)
{
    return {"--model", simBytesArgument(id.model), "--serial", simBytesArgument(id.serial)};
}

}  // namespace

class TstCliHostile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void onePort_data();
    void onePort();
    void severalPorts();
    void inventory_data();
    void inventory();
    void namedPipeAsHistory();
    void historyAndReportAreRegularFiles_data();
    void historyAndReportAreRegularFiles();
    void historyMadeOwnerOnly();
    void lockFolderOthersCanWriteIn_data();
    void lockFolderOthersCanWriteIn();

private:
    QTemporaryDir dir_;
    QString firmware_;
};

void TstCliHostile::initTestCase()
{
    QVERIFY2(!qEnvironmentVariable("QZ_TEST_BINARY_DIR").isEmpty(), "QZ_TEST_BINARY_DIR is not set");
    QVERIFY(dir_.isValid());
    firmware_ = dir_.filePath(QStringLiteral("fw.bin"));
    QVERIFY(sim::writeDemoFirmware(firmware_, 1, 3, 0, 100000));
}

void TstCliHostile::onePort_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < hostileIdentities().size(); ++i)
        QTest::newRow(hostileIdentities().at(i).name) << i;
}

void TstCliHostile::onePort()
{
    QFETCH(int, index);
    const HostileIdentity id = hostileIdentities().at(index);
    QTemporaryDir work;
    SimProcess sim;
    QVERIFY(sim.start(simArguments(id)));
    CliProcess tool;
    const QString report = work.filePath(QStringLiteral("report.json"));
    tool.start({"--port", sim.path(), "--firmware", firmware_, "--yes", "--events", "--report", report, "--backup-dir",
                work.filePath(QStringLiteral("backups"))},
               work.path());
    QCOMPARE(tool.finish(), 0);

    // For people: shown, not obeyed.
    QVERIFY2(rawControlIn(tool.out).isEmpty(), qPrintable(rawControlIn(tool.out)));
    QVERIFY2(rawControlIn(tool.err).isEmpty(), qPrintable(rawControlIn(tool.err)));
    QVERIFY2(
        QString::fromUtf8(tool.out).contains(QStringLiteral("Model name  : ") + displayText(latin1(heldModel(id)))),
        tool.out.constData());
    // For programs: the exact bytes.
    QCOMPARE(eventTexts(tool.out, QStringLiteral("model")), QStringList{latin1(heldModel(id)).trimmed()});
    const QJsonObject values = jsonObject(readAll(report)).value(QStringLiteral("values")).toObject();
    QCOMPARE(hexValue(values, "modelName"), heldModel(id));
    QCOMPARE(hexValue(values, "serialNumber"), id.serial);
    const QStringList backups = backupFiles(work.filePath(QStringLiteral("backups")));
    QCOMPARE(backups.size(), 1);
    const QJsonObject backup = jsonObject(readAll(backups.first())).value(QStringLiteral("values")).toObject();
    QCOMPARE(hexValue(backup, "modelName"), heldModel(id));
    QCOMPARE(hexValue(backup, "serialNumber"), id.serial);
    const QList<QByteArray> history = readAll(work.filePath(QStringLiteral("qzupdate/updates.log"))).split('\n');
    const QJsonObject logged = jsonObject(history.value(0)).value(QStringLiteral("values")).toObject();
    QCOMPARE(hexValue(logged, "modelName"), heldModel(id));
    QCOMPARE(hexValue(logged, "serialNumber"), id.serial);

    // The controller holds its identity as before, with the new firmware.
    const QMap<QString, QString> held = sim.stop();
    QCOMPARE(held.value(QStringLiteral("model")), sim::quotedBytes(heldModel(id)));
    QCOMPARE(held.value(QStringLiteral("serial")), sim::quotedBytes(id.serial));
    QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
}

void TstCliHostile::severalPorts()
{
    // Every hostile controller on a port of one update, with --events: the
    // status lines and the summary for people, the events for programs,
    // both on the standard output (a pipe: lines, as to a log or a pager).
    QTemporaryDir work;
    const QList<HostileIdentity> ids = hostileIdentities();
    std::vector<std::unique_ptr<SimProcess>> sims;
    QList<QStringList> simArgs;
    for (const HostileIdentity& id : ids)
        simArgs << simArguments(id);
    QStringList ports;
    QVERIFY(startSims(sims, simArgs, ports));
    CliProcess tool;
    tool.start(ports + QStringList{"--firmware", firmware_, "--yes", "--events", "--backup-dir",
                                   work.filePath(QStringLiteral("backups"))},
               work.path());
    QCOMPARE(tool.finish(), 0);
    QVERIFY2(rawControlIn(tool.out).isEmpty(), qPrintable(rawControlIn(tool.out)));
    QVERIFY2(rawControlIn(tool.err).isEmpty(), qPrintable(rawControlIn(tool.err)));

    const QStringList lines = QString::fromUtf8(tool.out).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QString device = sims.at(i)->path();
        const QString model = latin1(heldModel(ids.at(i))).trimmed();
        QCOMPARE(eventTexts(tool.out, QStringLiteral("model"), device), QStringList{model});
        // Its row of the summary: the port, the model as \xNN where it
        // does not print, the result.
        const QRegularExpression row(
            QStringLiteral("^%1 +%2 +\\d+:\\d\\d +completed$")
                .arg(QRegularExpression::escape(device), QRegularExpression::escape(displayText(model))));
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return row.match(l).hasMatch(); }),
                 qPrintable(row.pattern() + QStringLiteral("\n---\n") + QString::fromUtf8(tool.out)));
        const QMap<QString, QString> held = sims.at(i)->stop();
        QCOMPARE(held.value(QStringLiteral("model")), sim::quotedBytes(heldModel(ids.at(i))));
        QCOMPARE(held.value(QStringLiteral("serial")), sim::quotedBytes(ids.at(i).serial));
        QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
    }
    QVERIFY2(tool.out.endsWith(QStringLiteral("Summary: %1 of %1 controllers updated.\n").arg(ids.size()).toUtf8()),
             tool.out.constData());
}

void TstCliHostile::inventory_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("table") << "table";
    QTest::newRow("csv") << "csv";
    QTest::newRow("json") << "json";
}

void TstCliHostile::inventory()
{
    QFETCH(QString, form);
    QTemporaryDir work;
    const QList<HostileIdentity> ids = hostileIdentities();
    std::vector<std::unique_ptr<SimProcess>> sims;
    QList<QStringList> simArgs;
    for (const HostileIdentity& id : ids)
        simArgs << simArguments(id);
    QStringList ports;
    QVERIFY(startSims(sims, simArgs, ports));
    QStringList args = ports;
    if (form != QLatin1String("table"))
        args << QLatin1String("--") + form;
    // Nine simulators answer one read after the other, each within the
    // link's resend time; on a machine busy with other work one of them may
    // be scheduled too late (code 12), which no controller would be: that
    // is said, and the inventory read once more.
    std::unique_ptr<CliProcess> run;
    int code = -1;
    for (int attempt = 0; attempt < 2 && code != 0; ++attempt) {
        if (code == 12)
            qWarning("a simulator answered too late (the machine is busy): read once more");
        else if (code >= 0)
            break;
        QFile::remove(work.filePath(QStringLiteral("qzupdate/updates.log")));
        run = std::make_unique<CliProcess>();
        run->start(args, work.path(), false, QStringLiteral("--inventory"));
        code = run->finish();
    }
    CliProcess& tool = *run;
    QVERIFY2(code == 0, qPrintable(QStringLiteral("exit %1: %2").arg(code).arg(QString::fromUtf8(tool.err))));
    QVERIFY2(rawControlIn(tool.out).isEmpty(), qPrintable(rawControlIn(tool.out)));
    QVERIFY2(rawControlIn(tool.err).isEmpty(), qPrintable(rawControlIn(tool.err)));

    if (form == QLatin1String("json")) {
        const QJsonArray list = QJsonDocument::fromJson(tool.out).array();
        QCOMPARE(list.size(), ids.size());
        for (qsizetype i = 0; i < ids.size(); ++i) {
            QCOMPARE(hexValue(list.at(i).toObject(), "modelName"), heldModel(ids.at(i)));
            QCOMPARE(hexValue(list.at(i).toObject(), "serialNumber"), ids.at(i).serial);
        }
    } else if (form == QLatin1String("csv")) {
        // A record a line (the values' line breaks are \x0d, \x0a): the
        // model and serial as displayText spells their exact bytes, with a
        // "'" before a formula.
        const QStringList lines = QString::fromUtf8(tool.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), ids.size() + 1);
        for (qsizetype i = 0; i < ids.size(); ++i) {
            QStringList fields{QString()};
            bool quoted = false;
            const QString& line = lines.at(i + 1);
            for (qsizetype k = 0; k < line.size(); ++k) {
                const QChar c = line.at(k);
                if (quoted && c == QLatin1Char('"') && k + 1 < line.size() && line.at(k + 1) == QLatin1Char('"'))
                    fields.last() += line.at(++k);
                else if (c == QLatin1Char('"'))
                    quoted = !quoted;
                else if (c == QLatin1Char(',') && !quoted)
                    fields << QString();
                else
                    fields.last() += c;
            }
            auto expected = [](const QByteArray& bytes) {
                const QString shown = displayText(latin1(bytes));
                return QStringLiteral("=+-@").contains(shown.front()) ? QLatin1Char('\'') + shown : shown;
            };
            QCOMPARE(fields.value(1), expected(heldModel(ids.at(i))));
            QCOMPARE(fields.value(2), expected(ids.at(i).serial));
            for (const QString& f : fields)
                QVERIFY2(f.isEmpty() || !QStringLiteral("=+-@\t\r").contains(f.front()), qPrintable(line));
        }
    } else {
        // Where the table has to cut a value, it keeps its beginning.
        const QStringList lines = QString::fromUtf8(tool.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), ids.size() + 2);
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const QString cell = lines.at(i + 2).mid(lines.at(0).indexOf(QLatin1String("Model")));
            QVERIFY2(cell.startsWith(displayText(latin1(heldModel(ids.at(i)))).left(3)), qPrintable(lines.at(i + 2)));
        }
    }
    // Each read is a line of the history with the exact bytes.
    const QList<QByteArray> history = readAll(work.filePath(QStringLiteral("qzupdate/updates.log"))).split('\n');
    for (qsizetype i = 0; i < ids.size(); ++i)
        QCOMPARE(hexValue(jsonObject(history.value(i)), "modelName"), heldModel(ids.at(i)));
}

void TstCliHostile::namedPipeAsHistory()
{
    // A named pipe where the history is: nobody reads it, and opening it
    // to write would wait for ever (with the port held). The update ends as
    // it would have, the history's trouble told.
    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("qzupdate")));
    const QString history = work.filePath(QStringLiteral("qzupdate/updates.log"));
    QCOMPARE(::mkfifo(QFile::encodeName(history).constData(), 0600), 0);
    SimProcess sim;
    QVERIFY(sim.start({}));
    const QString report = work.filePath(QStringLiteral("report.json"));
    CliProcess tool;
    QElapsedTimer clock;
    clock.start();
    tool.start({"--port", sim.path(), "--firmware", firmware_, "--yes", "--report", report, "--backup-dir",
                work.filePath(QStringLiteral("backups"))},
               work.path());
    const int code = tool.finish(60000);
    QVERIFY2(
        code == 0,
        qPrintable(
            QStringLiteral("exit %1 after %2 ms: %3").arg(code).arg(clock.elapsed()).arg(QString::fromUtf8(tool.err))));
    QVERIFY2(
        QString::fromUtf8(tool.err).contains(
            cliText(CliText::HistoryNotWritten, 1033).arg(history, history + QStringLiteral(" is not a regular file"))),
        tool.err.constData());
    QCOMPARE(jsonObject(readAll(report))
                 .value(QStringLiteral("outcome"))
                 .toObject()
                 .value(QStringLiteral("result"))
                 .toString(),
             QStringLiteral("completed"));
    QCOMPARE(sim.stop().value(QStringLiteral("updates")), QStringLiteral("1"));
    // Still the pipe, untouched.
    struct stat info {};
    QCOMPARE(::lstat(QFile::encodeName(history).constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
}

void TstCliHostile::historyAndReportAreRegularFiles_data()
{
    // What stands where the history or a report is to be written.
    QTest::addColumn<QString>("what");
    QTest::newRow("named pipe, nobody reading") << "pipe";
    QTest::newRow("named pipe, someone reading") << "pipe read";
    QTest::newRow("socket") << "socket";
    QTest::newRow("link to a device") << "device";
}

void TstCliHostile::historyAndReportAreRegularFiles()
{
    // Refused at once, with the reason; left as it is.
    QFETCH(QString, what);
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("updates.log"));
    const QByteArray name = QFile::encodeName(path);
    int reader = -1, socketFd = -1;
    if (what.startsWith(QLatin1String("pipe"))) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        if (what == QLatin1String("pipe read"))
            QVERIFY((reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK)) >= 0);
    } else if (what == QLatin1String("socket")) {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(name.size()) < sizeof address.sun_path);
        std::copy(name.begin(), name.end(), address.sun_path);
        QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    } else {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    }
    const QString expected = path + QStringLiteral(" is not a regular file");
    QString why;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!appendHistoryLine(path, QJsonObject{{QStringLiteral("a"), 1}}, why));
    QCOMPARE(why, expected);
    why.clear();
    QVERIFY(!reportPathWritable(path, why));
    QCOMPARE(why, expected);
    why.clear();
    QVERIFY(!writeReportFile(path, QJsonObject{{QStringLiteral("a"), 1}}, why));
    QCOMPARE(why, expected);
    QVERIFY2(clock.elapsed() < 5000, "waited on it");
    if (reader >= 0) {
        char buf[16];
        QCOMPARE(::read(reader, buf, sizeof buf), ssize_t(0));  // nothing came through
        ::close(reader);
    }
    if (socketFd >= 0)
        ::close(socketFd);
    struct stat info {};
    QCOMPARE(::lstat(name.constData(), &info), 0);
    QVERIFY(!S_ISREG(info.st_mode));
}

void TstCliHostile::historyMadeOwnerOnly()
{
    // A history the user made readable by others (by hand, or an earlier
    // version) holds serial numbers: the next line makes it 0600, and
    // what it held stays.
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("qzupdate/updates.log"));
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("qzupdate")));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"earlier\":1}\n");
    }
    const QByteArray name = QFile::encodeName(path);
    QCOMPARE(::chmod(name.constData(), 0644), 0);
    QString why;
    QVERIFY2(appendHistoryLine(path, QJsonObject{{QStringLiteral("later"), 2}}, why), qPrintable(why));
    struct stat info {};
    QCOMPARE(::stat(name.constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), 0600);
    QCOMPARE(readAll(path), QByteArray("{\"earlier\":1}\n{\"later\":2}\n"));
}

void TstCliHostile::lockFolderOthersCanWriteIn_data()
{
    QTest::addColumn<quint16>("lang");
    QTest::newRow("English") << quint16(1033);
    QTest::newRow("Japanese") << quint16(1041);
}

void TstCliHostile::lockFolderOthersCanWriteIn()
{
    // The runtime folder's lock folder, writable by all: it is not used
    // (which folder, and why, is told), and the update goes on as it would
    // without a lock: here to a port that does not exist.
    QFETCH(quint16, lang);
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("run/qzupdate/ports"));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    CliProcess tool;
    tool.environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.filePath(QStringLiteral("run")));
    tool.environment.insert(QStringLiteral("QZUPDATE_LANGUAGE_ID"), QString::number(lang));
    tool.start({"--port", work.filePath(QStringLiteral("no-such-port")), "--firmware", firmware_, "--yes"},
               work.path());
    QCOMPARE(tool.finish(), 11);
    QVERIFY2(tool.err.startsWith((cliText(CliText::LockFolderOpen, lang).arg(folder) + QLatin1Char('\n')).toUtf8()),
             tool.err.constData());
    // Left as it was: nothing made in it, its mode unchanged.
    QVERIFY(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden).isEmpty());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0777));
}

QTEST_GUILESS_MAIN(TstCliHostile)
#include "tst_cli_hostile.moc"
