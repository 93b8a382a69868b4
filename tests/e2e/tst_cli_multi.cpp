// Several controllers from one command line against qz-sim: each port's
// update runs on its own, a fault on one port leaves the others to complete
// with their identities written back, a port that does not exist is
// reported while the others go on, a port named twice is refused before
// anything starts, the status lines fit the terminal with the ports' short
// names, the operator is asked once for all ports before steps 5 and 7, and
// the stop signals reach every port's update, which applies its own rules;
// that a flash is not cut short is told once. Model names of terminal
// escapes reach the terminal as text, never as escapes.

#include "core/backup_file.h"
#include "app/cli_texts.h"
#include "app/console.h"
#include "app/multi_update.h"
#include "common/hostile_identities.h"
#include "core/display_text.h"
#include "wizard/wizard_texts.h"
#include "e2e/cli_process.h"
#include "core/firmware_state.h"
#include "sim/demo_firmware.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace qz;
using namespace qz::test;

namespace {

// qzupdate --cli with its standard output on a terminal of a given width
// (a pseudo-terminal whose master side the test reads), in a given language.
class TerminalTool {
public:
    ~TerminalTool()
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
        for (int fd : {master_, slave_})
            if (fd >= 0)
                ::close(fd);
    }
    bool open(int columns)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || !::ptsname(master_))
            return false;
        slavePath_ = QString::fromLocal8Bit(::ptsname(master_));
        // Held open by the test too: what the tool wrote stays readable after it ended.
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        termios t{};
        if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0)
            return false;
        ::cfmakeraw(&t);  // line breaks as written
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        return ::tcsetattr(slave_, TCSANOW, &t) == 0 && ::ioctl(master_, TIOCSWINSZ, &size) == 0;
    }
    void start(const QStringList& args, const QString& dataHome, quint16 languageId)
    {
        QProcessEnvironment env = cliEnvironment(dataHome);
        env.insert(QStringLiteral("QZUPDATE_LANGUAGE_ID"), QString::number(languageId));
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(slavePath_);
        p.start(binaryPath(QStringLiteral("qzupdate")), QStringList{QStringLiteral("--cli")} + args);
        p.closeWriteChannel();
    }
    // Reads the terminal until what it showed satisfies `done` (or the tool ended).
    bool waitFor(const std::function<bool(const QString&)>& done, int ms = 60000)
    {
        return QTest::qWaitFor(
                   [&] {
                       drain();
                       return done(shown()) || p.state() == QProcess::NotRunning;
                   },
                   ms) &&
               done(shown());
    }
    int finish(int ms = 120000)
    {
        if (!p.waitForFinished(ms))
            return -1;
        drain();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QString shown() const { return QString::fromUtf8(bytes_); }

    QProcess p;

private:
    void drain()
    {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(master_, buf, sizeof buf)) > 0)
            bytes_.append(buf, n);
    }
    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
    QByteArray bytes_;
};

// What a terminal shows of the tool's output, line by line: the status
// lines (drawn in place, each ending with an erase to the line's end) and
// the other lines.
struct ShownLines {
    QStringList status;
    QStringList other;
};

ShownLines shownLines(const QString& output)
{
    static const QRegularExpression control(QStringLiteral("\x1b\\[[0-9;]*[A-Za-z]"));
    ShownLines lines;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        QString line = raw;
        line.remove(control);
        line = line.section(QLatin1Char('\r'), -1);
        (raw.contains(QLatin1String("\x1b[K")) ? lines.status : lines.other) << line;
    }
    return lines;
}

}  // namespace

class TstCliMulti : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rowsAfterAResize_data();
    void rowsAfterAResize();
    void shortPortNames_data();
    void shortPortNames();
    void statusLinesFitTheTerminal_data();
    void statusLinesFitTheTerminal();
    void faultOnOnePortLeavesTheOthers();
    void portNamedTwiceIsRefused_data();
    void portNamedTwiceIsRefused();
    void eventsCarryTheirPort();
    void promptsOnceForAllPorts();
    void signalsReachEveryPort_data();
    void signalsReachEveryPort();
    void sigtermAtThePromptStopsEveryPort();
    void crashOfOnePortTellsItsBackup();
    void noticeNamesEachBackupsControllerAndPort();
    void hostileModelsOnATerminal_data();
    void hostileModelsOnATerminal();

private:
    // qz-sim instances with serial numbers 1000n and item 4 = 40 + n.
    bool startSims(std::vector<std::unique_ptr<SimProcess>>& sims, int count, const QStringList& extra = {});
    QString firmware_;
    QString expectedDigest_;
    QTemporaryDir dir_;
};

void TstCliMulti::initTestCase()
{
    QVERIFY2(!qEnvironmentVariable("QZ_TEST_BINARY_DIR").isEmpty(), "QZ_TEST_BINARY_DIR is not set");
    QVERIFY(dir_.isValid());
    firmware_ = dir_.filePath(QStringLiteral("fw.bin"));
    QVERIFY(sim::writeDemoFirmware(firmware_, 1, 3, 0, 100000));
    expectedDigest_ = flashDigestAfterUpdate(firmware_);
    QVERIFY(!expectedDigest_.isEmpty());
}

bool TstCliMulti::startSims(std::vector<std::unique_ptr<SimProcess>>& sims, int count, const QStringList& extra)
{
    for (int n = 1; n <= count; ++n) {
        auto sim = std::make_unique<SimProcess>();
        if (!sim->start(QStringList{"--serial", QStringLiteral("1000%1").arg(n), "--item04", QString::number(40 + n)} +
                        extra))
            return false;
        sims.push_back(std::move(sim));
    }
    return true;
}

void TstCliMulti::rowsAfterAResize_data()
{
    // The status lines drawn, and how many rows they take on the terminal
    // once it is this wide: those are taken away before the lines are drawn
    // again for the new width.
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::newRow("wider") << QList<int>{79, 79, 40} << 120 << 3;
    QTest::newRow("narrower: wrapped") << QList<int>{79, 79, 40} << 60 << 5;
    QTest::newRow("exactly as wide") << QList<int>{60, 61} << 60 << 3;
    QTest::newRow("empty lines") << QList<int>{0, 0} << 40 << 2;
}

void TstCliMulti::rowsAfterAResize()
{
    QFETCH(QList<int>, widths);
    QFETCH(int, columns);
    QFETCH(int, rows);
    QCOMPARE(rowsOnTerminal(widths, columns), rows);
}

void TstCliMulti::shortPortNames_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("shown");
    const QString byId = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_FT1234-if00-port0");
    QTest::newRow("USB serial") << "/dev/ttyUSB0" << 12 << "ttyUSB0";
    QTest::newRow("pseudo-terminal") << "/dev/pts/13" << 12 << "pts/13";
    QTest::newRow("by-id, room for all") << byId << 60 << byId.mid(12);
    QTest::newRow("by-id, cut from the left") << byId << 20 << QStringLiteral("\u2026_FT1234-if00-port0");
    QTest::newRow("just fits") << "/dev/ttyUSB10" << 8 << "ttyUSB10";
    QTest::newRow("one column less") << "/dev/ttyUSB10" << 7 << QStringLiteral("\u2026USB10");
    QTest::newRow("elsewhere") << "/home/op/ports/bench-3" << 12 << QStringLiteral("\u2026ts/bench-3");
    QTest::newRow("wide characters, even")
        << "/tmp/\u30DD\u30FC\u30C8\u30DD\u30FC\u30C8" << 8 << QStringLiteral("\u2026\u30DD\u30FC\u30C8");
    QTest::newRow("wide characters, odd")
        << "/tmp/\u30DD\u30FC\u30C8\u30DD\u30FC\u30C8" << 7 << QStringLiteral("\u2026\u30FC\u30C8");
    QTest::newRow("Windows name") << "COM3" << 12 << "COM3";
    QTest::newRow("Windows device path") << "\\\\.\\COM12" << 12 << "COM12";
}

void TstCliMulti::shortPortNames()
{
    QFETCH(QString, device);
    QFETCH(int, columns);
    QFETCH(QString, shown);
    QCOMPARE(shortPortName(device, columns), shown);
    QVERIFY(displayColumns(shortPortName(device, columns)) <= columns);
}

void TstCliMulti::statusLinesFitTheTerminal_data()
{
    QTest::addColumn<quint16>("languageId");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("model");  // room left for the model and the elapsed time
    QTest::addColumn<bool>("time");
    QTest::newRow("English, 100 columns") << quint16(1033) << 100 << true << true;
    QTest::newRow("English, 80 columns") << quint16(1033) << 80 << false << true;
    QTest::newRow("Japanese, 80 columns") << quint16(1041) << 80 << false << true;
    QTest::newRow("English, 64 columns") << quint16(1033) << 64 << false << false;
    QTest::newRow("Japanese, 64 columns") << quint16(1041) << 64 << false << false;
}

void TstCliMulti::statusLinesFitTheTerminal()
{
    // A port with a long name, as /dev/serial/by-id gives them: its status
    // line shows the end of the name, and step, rate and block whole within
    // the terminal's width; the summary names every port in full.
    QFETCH(quint16, languageId);
    QFETCH(int, columns);
    QFETCH(bool, model);
    QFETCH(bool, time);
    QTemporaryDir work;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startSims(sims, 2, {"--paced"}));
    const QString linkName = QStringLiteral("usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0");
    const QString link = work.filePath(linkName);
    QVERIFY(QFile::link(sims[0]->path(), link));

    TerminalTool tool;
    QVERIFY(tool.open(columns));
    tool.start({"--port", link, "--port", sims[1]->path(), "--firmware", firmware_, "--yes", "--update-baud", "153600",
                "--backup-dir", work.filePath(QStringLiteral("backups"))},
               work.path(), languageId);

    // Step 5 writing, as the status line of each port shows it.
    QString block = QRegularExpression::escape(cliText(CliText::MultiBlock, languageId)
                                                   .arg(QStringLiteral("#"))
                                                   .arg(FW_BLOCK_COUNT)
                                                   .arg(cliText(CliText::MultiWrite, languageId)));
    block.replace(QLatin1String("\\#"), QLatin1String("\\d+"));
    const QRegularExpression writing(QStringLiteral("^(\\S+) +%1%2%3  153600 bd  %4$")
                                         .arg(model ? QStringLiteral("QZA-4411  ") : QString(),
                                              time ? QStringLiteral("\\d+:\\d\\d +") : QString(),
                                              QRegularExpression::escape(stepLabelText(5, languageId)), block));
    QString longName;
    QString shortName;
    auto bothWriting = [&](const QString& output) {
        longName.clear();
        shortName.clear();
        for (const QString& line : shownLines(output).status) {
            const QRegularExpressionMatch m = writing.match(line);
            if (m.hasMatch())
                (m.captured(1).startsWith(QChar(0x2026)) ? longName : shortName) = m.captured(1);
        }
        return !longName.isEmpty() && !shortName.isEmpty();
    };
    QVERIFY2(tool.waitFor(bothWriting), qPrintable(tool.shown()));
    QVERIFY2(linkName.endsWith(longName.mid(1)) && longName.size() > 1 + QStringLiteral("-if00-port0").size(),
             qPrintable(longName));
    QCOMPARE(shortName, sims[1]->path().mid(QStringLiteral("/dev/").size()));
    for (const QString& line : shownLines(tool.shown()).status)
        QVERIFY2(displayColumns(line) < columns, qPrintable(line));

    // Both ports' updates end abruptly: the summary follows at once.
    const QList<qint64> pids = childrenOf(tool.p.processId());
    QCOMPARE(pids.size(), 2);
    for (qint64 pid : pids)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    QCOMPARE(tool.finish(), 128 + SIGKILL);
    const QStringList other = shownLines(tool.shown()).other;
    for (const QString& device : {link, sims[1]->path()}) {
        bool inTable = false;
        for (const QString& line : other)
            inTable |= line.startsWith(device + QLatin1Char(' '));
        QVERIFY2(inTable, qPrintable(other.join(QLatin1Char('\n'))));
    }
}

void TstCliMulti::faultOnOnePortLeavesTheOthers()
{
    QTemporaryDir work;
    const QString backups = work.filePath(QStringLiteral("backups"));
    const QString reports = work.filePath(QStringLiteral("reports"));
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startSims(sims, 3));
    SimProcess faulty;
    QVERIFY(faulty.start({"--serial", "10004", "--fault", "boot-silence:program-data,block=100"}));
    const QString missing = work.filePath(QStringLiteral("no-such-port"));

    // The faulty port comes before the missing one: its code is the exit code.
    CliProcess tool;
    tool.start({"--port", sims[0]->path(), "--port", faulty.path(), "--port", sims[1]->path(), "--port", missing,
                "--port", sims[2]->path(), "--firmware", firmware_, "--yes", "--update-baud", "153600", "--backup-dir",
                backups, "--report", reports},
               work.path());
    QCOMPARE(tool.finish(), 33);
    const QString out = QString::fromUtf8(tool.out);
    const QString err = QString::fromUtf8(tool.err);

    // The three good controllers: updated, their identities written back.
    for (int n = 1; n <= 3; ++n) {
        const QMap<QString, QString> held = sims[n - 1]->stop();
        QCOMPARE(held.value(QStringLiteral("model")), QStringLiteral("\"QZA-4411\""));
        QCOMPARE(held.value(QStringLiteral("serial")), QStringLiteral("\" 1000%1\"").arg(n));
        QCOMPARE(held.value(QStringLiteral("item04")), QString::number(40 + n));
        QCOMPARE(held.value(QStringLiteral("flash-sha256")), expectedDigest_);
        QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
        QVERIFY2(out.contains(QRegularExpression(QStringLiteral("\\n%1 +QZA-4411 +\\d+:\\d\\d +completed\\n")
                                                     .arg(QRegularExpression::escape(sims[n - 1]->path())))),
                 qPrintable(out));
    }
    // The faulty one stopped mid-flash; where its values are is told.
    QCOMPARE(faulty.stop().value(QStringLiteral("updates")), QStringLiteral("0"));
    const QStringList files = backupFiles(backups);
    QCOMPARE(files.size(), 4);
    QString faultyBackup;
    for (const QString& f : files)
        if (f.contains(QLatin1String("_10004_")))
            faultyBackup = f;
    QVERIFY2(err.contains(faulty.path() + QLatin1String(": The values of the QZ system are in the backup file ") +
                          faultyBackup),
             qPrintable(err));

    // The summary names each failure: port, code, message.
    QVERIFY2(
        out.contains(QStringLiteral("Failed: %1, code 33: Timeout occurs when updating process.\n").arg(faulty.path())),
        qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Failed: %1, code 11: Unable to initiate the communication.\n").arg(missing)),
             qPrintable(out));
    QVERIFY2(out.endsWith(QLatin1String("Summary: 3 of 5 controllers updated.\n")), qPrintable(out));
    // Not a terminal: plain lines.
    QVERIFY2(!out.contains(QLatin1Char('\x1b')) && !out.contains(QLatin1Char('\r')), qPrintable(out));

    // One report per port started, each with its own outcome.
    auto outcome = [&](const QString& name) {
        QFile f(QDir(reports).filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("outcome")).toObject();
    };
    auto reportName = [](const QString& device) {
        return device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_')) + ".json";
    };
    for (int n = 0; n < 3; ++n)
        QCOMPARE(outcome(reportName(sims[n]->path())).value(QStringLiteral("result")).toString(),
                 QStringLiteral("completed"));
    QCOMPARE(outcome(reportName(faulty.path())).value(QStringLiteral("code")).toInt(), 33);
    QCOMPARE(outcome(QStringLiteral("no-such-port.json")).value(QStringLiteral("code")).toInt(), 11);
}

void TstCliMulti::portNamedTwiceIsRefused_data()
{
    QTest::addColumn<QString>("spelling");  // how the first port is named again
    QTest::newRow("the same path") << "same";
    QTest::newRow("a link to it") << "link";
    QTest::newRow("another path to it") << "dot";
}

void TstCliMulti::portNamedTwiceIsRefused()
{
    // Refused before anything starts: one line, exit code 2, no controller
    // so much as connected to.
    QFETCH(QString, spelling);
    QTemporaryDir work;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startSims(sims, 2, {"--verbose"}));
    const QString first = sims[0]->path();
    QString again = first;
    if (spelling == QLatin1String("link")) {
        again = work.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0"));
        QVERIFY(QFile::link(first, again));
    } else if (spelling == QLatin1String("dot")) {
        again = QStringLiteral("/dev/./") + first.mid(QStringLiteral("/dev/").size());
    }
    CliProcess tool;
    tool.start({"--port", first, "--port", sims[1]->path(), "--port", again, "--firmware", firmware_, "--yes",
                "--backup-dir", work.filePath(QStringLiteral("backups"))},
               work.path());
    QCOMPARE(tool.finish(), 2);
    QCOMPARE(QString::fromUtf8(tool.err),
             QStringLiteral("--port %1 names the same port as --port %2: nothing was started.\n").arg(again, first));
    QVERIFY2(tool.out.isEmpty(), tool.out.constData());
    for (const auto& sim : sims) {
        const QMap<QString, QString> held = sim->stop();
        QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("0"));
        const QByteArray simErr = sim->errorOutput();
        QVERIFY2(!simErr.contains("tool connected"), simErr.constData());
    }
    QVERIFY(!QFile::exists(work.filePath(QStringLiteral("backups"))));
}

void TstCliMulti::eventsCarryTheirPort()
{
    // --events passes on every port's events, each with its port after the
    // kind (a blank in it as \x20): a controller updated, one behind a name
    // with a blank, a port that does not exist.
    QTemporaryDir work;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startSims(sims, 2));
    const QString spaced = work.filePath(QStringLiteral("bench port 2"));
    QVERIFY(QFile::link(sims[1]->path(), spaced));
    const QString missing = work.filePath(QStringLiteral("no-such-port"));
    CliProcess tool;
    tool.start({"--port", sims[0]->path(), "--port", spaced, "--port", missing, "--firmware", firmware_, "--yes",
                "--update-baud", "153600", "--events", "--backup-dir", work.filePath(QStringLiteral("backups"))},
               work.path());
    QCOMPARE(tool.finish(), 11);
    const QStringList lines = QString::fromUtf8(tool.out).split(QLatin1Char('\n'));
    const QString spacedWord = QString(spaced).replace(QLatin1Char(' '), QLatin1String("\\x20"));

    // Every event names one of the ports, right after its kind.
    const QStringList words{sims[0]->path(), spacedWord, missing};
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("@qz ")))
            QVERIFY2(words.contains(line.section(QLatin1Char(' '), 2, 2)), qPrintable(line));
    }
    for (const QString& word : {sims[0]->path(), spacedWord}) {
        for (const QString& event : {QStringLiteral("step %1 2 307200"), QStringLiteral("model %1 QZA-4411"),
                                     QStringLiteral("step %1 5 153600"), QStringLiteral("block %1 511 verify"),
                                     QStringLiteral("step %1 7 307200"), QStringLiteral("result %1 0")})
            QVERIFY2(lines.contains(QStringLiteral("@qz ") + event.arg(word)), qPrintable(event.arg(word)));
    }
    const QString message = QStringLiteral("@qz message %1 Unable to initiate the communication.\\x0d").arg(missing);
    QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(message); }),
             tool.out.constData());
    QVERIFY2(lines.contains(QStringLiteral("@qz result %1 11").arg(missing)), tool.out.constData());
    for (const auto& sim : sims)
        QCOMPARE(sim->stop().value(QStringLiteral("updates")), QStringLiteral("1"));
}

void TstCliMulti::promptsOnceForAllPorts()
{
    QTemporaryDir work;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startSims(sims, 2, {"--exit-after-update"}));
    const QString missing = work.filePath(QStringLiteral("no-such-port"));
    CliProcess tool;
    // The port that fails at once is not waited for.
    tool.start({"--port", sims[0]->path(), "--port", missing, "--port", sims[1]->path(), "--firmware", firmware_,
                "--backup-dir", work.filePath(QStringLiteral("backups"))},
               work.path(), true);
    const QByteArray bootPrompt = QStringLiteral("All 2 QZ systems are ready for the firmware update: %1, %2\n")
                                      .arg(sims[0]->path(), sims[1]->path())
                                      .toUtf8();
    QVERIFY2(tool.waitForOutput(bootPrompt), tool.out.constData());
    QVERIFY(tool.waitForOutput("press Enter to update the firmware of all of them (Ctrl-C stops).\n"));
    // Nothing is flashed before the answer.
    QVERIFY2(!tool.out.contains("5. Firmware update  "), tool.out.constData());
    tool.p.write("\n");

    const QByteArray normalPrompt = QStringLiteral("All 2 QZ systems have their new firmware: %1, %2\n")
                                        .arg(sims[0]->path(), sims[1]->path())
                                        .toUtf8();
    QVERIFY2(tool.waitForOutput(normalPrompt), tool.out.constData());
    QVERIFY(tool.waitForOutput("press Enter to write the parameters of all of them back.\n"));
    QCOMPARE(tool.out.count(bootPrompt), 1);
    // Both flashed, neither written back yet.
    QVERIFY2(!tool.out.contains("7. Parameter update  "), tool.out.constData());
    tool.p.write("\n");
    tool.p.closeWriteChannel();

    QCOMPARE(tool.finish(), 11);
    QCOMPARE(tool.out.count(normalPrompt), 1);
    for (int n = 1; n <= 2; ++n) {
        const QMap<QString, QString> held = sims[n - 1]->stop(false);
        QCOMPARE(sims[n - 1]->exitCode(), 0);
        QCOMPARE(held.value(QStringLiteral("serial")), QStringLiteral("\" 1000%1\"").arg(n));
        QCOMPARE(held.value(QStringLiteral("item04")), QString::number(40 + n));
        QCOMPARE(held.value(QStringLiteral("flash-sha256")), expectedDigest_);
    }
}

void TstCliMulti::signalsReachEveryPort_data()
{
    QTest::addColumn<int>("signo");
    QTest::addColumn<QString>("told");  // what the operator is told, once for all ports, if anything
    QTest::newRow("one Ctrl-C") << int(SIGINT) << "Ctrl-C";
    QTest::newRow("one SIGTERM") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("terminal closed") << int(SIGHUP) << QString();
    QTest::newRow("reader gone") << int(SIGPIPE) << QString();
}

void TstCliMulti::signalsReachEveryPort()
{
    // During the flash no single request stops an update: the operator is
    // told so once, not by each port's update, and every update completes.
    QFETCH(int, signo);
    QFETCH(QString, told);
    QTemporaryDir work;
    std::vector<std::unique_ptr<SimProcess>> sims;
    // Paced: the flash takes its time on the wire, long enough to be signalled in.
    QVERIFY(startSims(sims, 2, {"--paced"}));
    CliProcess tool;
    tool.start({"--port", sims[0]->path(), "--port", sims[1]->path(), "--firmware", firmware_, "--yes", "--update-baud",
                "153600", "--backup-dir", work.filePath(QStringLiteral("backups"))},
               work.path());
    for (const auto& sim : sims)
        QVERIFY2(waitForStatusLine(tool, *sim, QStringLiteral("QZA-4411  ")), tool.out.constData());
    QVERIFY2(tool.waitForOutput("5. Firmware update  153600 bd"), tool.out.constData());
    ::kill(static_cast<pid_t>(tool.pid()), signo);

    const int rc = tool.finish();
    if (rc != 0 && !rigLate(sims).isEmpty())
        QSKIP(qPrintable(rigLate(sims)));
    QCOMPARE(rc, 0);
    for (const auto& sim : sims) {
        QVERIFY2(!tool.err.contains(sim->path().toUtf8() + ": "), tool.err.constData());
        const QMap<QString, QString> held = sim->stop();
        QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
        QCOMPARE(held.value(QStringLiteral("flash-sha256")), expectedDigest_);
    }
    const QString err = QString::fromUtf8(tool.err);
    if (told.isEmpty()) {
        QVERIFY2(!err.contains(QLatin1String("within 3 s")), qPrintable(err));
    } else {
        const QRegularExpression notice(
            QStringLiteral("^The firmware updates can not be aborted during the process: the QZ systems\n"
                           "would be left without firmware. About \\d+ s remain. %1 again within 3 s\n"
                           "stops them anyway.\n$")
                .arg(told));
        QVERIFY2(err.contains(notice), qPrintable(err));
    }
    QVERIFY2(tool.out.endsWith("Summary: 2 of 2 controllers updated.\n"), tool.out.constData());
}

void TstCliMulti::sigtermAtThePromptStopsEveryPort()
{
    QTemporaryDir work;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startSims(sims, 2));
    CliProcess tool;
    tool.start({"--port", sims[0]->path(), "--port", sims[1]->path(), "--firmware", firmware_, "--backup-dir",
                work.filePath(QStringLiteral("backups"))},
               work.path(), true);
    QVERIFY(tool.waitForOutput("press Enter to update the firmware of all of them"));
    ::kill(static_cast<pid_t>(tool.pid()), SIGTERM);
    QCOMPARE(tool.finish(30000), 143);
    for (const auto& sim : sims) {
        QVERIFY2(
            tool.err.contains(sim->path().toUtf8() + ": Stopped before \"5. Firmware update\". The port is closed.\n"),
            tool.err.constData());
        QVERIFY2(tool.out.contains(QStringLiteral("Failed: %1, code 143: ").arg(sim->path()).toUtf8()),
                 tool.out.constData());
        QCOMPARE(sim->stop().value(QStringLiteral("mode")), QStringLiteral("normal"));
    }
}

void TstCliMulti::crashOfOnePortTellsItsBackup()
{
    QTemporaryDir work;
    const QString backups = work.filePath(QStringLiteral("backups"));
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startSims(sims, 2, {"--paced"}));
    CliProcess tool;
    // With --events: the result the dead update cannot tell is told for it.
    tool.start({"--port", sims[0]->path(), "--port", sims[1]->path(), "--firmware", firmware_, "--yes", "--update-baud",
                "153600", "--backup-dir", backups, "--events"},
               work.path());
    for (const auto& sim : sims)
        QVERIFY2(waitForStatusLine(tool, *sim, QStringLiteral("QZA-4411  0:")), tool.out.constData());
    QVERIFY2(tool.waitForOutput("5. Firmware update  153600 bd"), tool.out.constData());

    // The first port's update process dies mid-flash without a word.
    const QList<qint64> pids = childrenOf(tool.pid());
    QCOMPARE(pids.size(), 2);
    qint64 firstPid = 0;
    for (qint64 pid : pids) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        if (cmdline.readAll().split('\0').contains(sims[0]->path().toUtf8()))
            firstPid = pid;
    }
    QVERIFY(firstPid > 0);
    ::kill(static_cast<pid_t>(firstPid), SIGKILL);

    QCOMPARE(tool.finish(), 128 + SIGKILL);
    QString backup;
    for (const QString& f : backupFiles(backups))
        if (f.contains(QLatin1String("_10001_")))
            backup = f;
    QVERIFY(!backup.isEmpty());
    QVERIFY2(tool.out.contains(QStringLiteral("Failed: %1, code 137: ended abnormally (signal 9)\n"
                                              "The update ended abnormally once the flash had begun. The values of "
                                              "the QZ system\nare in the backup file %2\nTo write them back:\n"
                                              "  qzupdate --cli --port %1 --firmware %3 --restore %2\n")
                                   .arg(sims[0]->path(), backup, firmware_)
                                   .toUtf8()),
             tool.out.constData());
    QCOMPARE(sims[1]->stop().value(QStringLiteral("updates")), QStringLiteral("1"));
    const QStringList lines = QString::fromUtf8(tool.out).split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("@qz result %1 137").arg(sims[0]->path())), tool.out.constData());
    QVERIFY2(lines.contains(QStringLiteral("@qz result %1 0").arg(sims[1]->path())), tool.out.constData());
}

void TstCliMulti::noticeNamesEachBackupsControllerAndPort()
{
    // Two controllers' updates left unfinished on two ports: the notice
    // names each one's controller and the port it was taken on, the same
    // notice as with one port, once for all ports.
    QTemporaryDir work;
    const QString backups = work.filePath(QStringLiteral("backups"));
    QStringList paths;
    for (int n = 1; n <= 2; ++n) {
        BackupRecord r;
        r.values.ModelName = QStringLiteral("QZA-4411");
        r.values.SerialNumber = QStringLiteral(" 1000%1").arg(n);
        r.progress = n == 1 ? BackupProgress::Flashed : BackupProgress::Flashing;
        r.port = QStringLiteral("/dev/ttyUSB%1").arg(n);
        r.savedUtc = QDateTime::currentDateTimeUtc().addSecs(n - 3);
        const QString path = QDir(backups).filePath(QStringLiteral("b%1.json").arg(n));
        QString why;
        QVERIFY(writeBackupFile(path, r, why));
        paths << path;
    }
    const QString expected = unfinishedBackupsNotice(paths, firmware_, backups, 1033);
    for (int n = 1; n <= 2; ++n)
        QVERIFY2(expected.contains(QStringLiteral("\n  QZA-4411, serial number 1000%1: \"%2\" ")
                                       .arg(n)
                                       .arg(QLatin1String(n == 1 ? "flashed" : "flashing"))),
                 qPrintable(expected));
    CliProcess tool;
    tool.start({"--port", work.filePath(QStringLiteral("none-1")), "--port", work.filePath(QStringLiteral("none-2")),
                "--firmware", firmware_, "--yes", "--backup-dir", backups},
               work.path());
    QCOMPARE(tool.finish(), 11);
    QVERIFY2(tool.out.startsWith((expected + QLatin1Char('\n')).toUtf8()), tool.out.constData());
    QCOMPARE(tool.out.count(expected.section(QLatin1Char('\n'), 0, 0).toUtf8()), 1);
}

void TstCliMulti::hostileModelsOnATerminal_data()
{
    QTest::addColumn<int>("ports");
    QTest::newRow("one port") << 1;
    QTest::newRow("three ports") << 3;
}

void TstCliMulti::hostileModelsOnATerminal()
{
    // Controllers whose model names would retitle the terminal window
    // (OSC ... BEL), clear its screen (CSI 2 J) and start a sequence with a
    // C1 byte, updated on an 80-column terminal: the escapes that reach it
    // are the status lines' own (cursor up, erase to the line's or the
    // screen's end), and the models are shown as \xNN.
    QFETCH(int, ports);
    const QList<HostileIdentity> ids = hostileIdentities().mid(0, 3);
    QTemporaryDir work;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QStringList args;
    for (int i = 0; i < ports; ++i) {
        sims.push_back(std::make_unique<SimProcess>());
        QVERIFY(sims.back()->start(
            {"--model", simBytesArgument(ids.at(i).model), "--serial", simBytesArgument(ids.at(i).serial)}));
        args << "--port" << sims.back()->path();
    }
    TerminalTool tool;
    QVERIFY(tool.open(80));
    tool.start(
        args + QStringList{"--firmware", firmware_, "--yes", "--backup-dir", work.filePath(QStringLiteral("backups"))},
        work.path(), 1033);
    // Read as it comes: one port's progress bars fill the terminal's buffer.
    tool.waitFor([](const QString&) { return false; }, 120000);
    const int code =
        tool.p.state() == QProcess::NotRunning && tool.p.exitStatus() == QProcess::NormalExit ? tool.p.exitCode() : -1;
    tool.waitFor([](const QString&) { return true; }, 0);  // what came last
    QString shown = tool.shown();
    QVERIFY2(code == 0, qPrintable(QStringLiteral("exit %1: %2").arg(code).arg(shown)));
    QVERIFY2(!shown.contains(QChar(QChar::ReplacementCharacter)), "bytes that are no UTF-8");
    static const QRegularExpression ownEscapes(QStringLiteral("\x1b\\[(\\d+A|K|J)"));
    shown.remove(ownEscapes);
    QVERIFY2(rawControlIn(shown.toUtf8(), QStringLiteral("\r\n")).isEmpty(),
             qPrintable(rawControlIn(shown.toUtf8(), QStringLiteral("\r\n"))));
    for (int i = 0; i < ports; ++i)
        QVERIFY2(shown.contains(displayText(latin1(ids.at(i).model)).trimmed().left(6)), qPrintable(shown));
}

QTEST_GUILESS_MAIN(TstCliMulti)
#include "tst_cli_multi.moc"
