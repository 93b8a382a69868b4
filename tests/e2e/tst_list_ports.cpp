// qzupdate --list-ports as a user runs it, without a display: the --port
// paths take the first numbers in their order, each with its device and
// whether it can be opened (a free pseudo-terminal, a vanished device, a
// pseudo-terminal another program holds exclusively), in both languages;
// and the command line's diagnosis when the port does not open.
//
// The program doubles as the holder: "--hold DEVICE" opens the device
// exclusively and keeps it until its input ends.

#include "app/port_listing.h"
#include "core/error_messages.h"
#include "link/qt_serial_port.h"
#include "sim/demo_firmware.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <cstring>

#ifdef Q_OS_LINUX
#include "common/pty_master.h"
#endif

namespace {

// The language code passed to runQzupdate and to qz::errorMessage; runQzupdate gives any value
// other than kJapanese the C.UTF-8 locale, so kEnglish is also what every other value falls back
// to.
constexpr quint16 kEnglish = 1033;
constexpr quint16 kJapanese = 1041;
// A device path every test expects not to exist; the expected "does not exist" reason text begins
// with this path, and the JSON reason is checked against it too.
const QString kMissing = QStringLiteral("/dev/qz-test-no-such-port");

// Outcome of one qzupdate run; exitCode stays -1 when the process did not finish or did not exit
// normally, so a comparison against 0 or 11 then fails and out and err stay empty.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the built qzupdate found under QZ_TEST_BINARY_DIR in a copy of this process's environment,
// so the only locale setting it sees is the LC_ALL chosen from lang and it has no display to open;
// a non-empty dataHome replaces XDG_DATA_HOME for that one run.
Run runQzupdate(const QStringList& args, quint16 lang, const QString& dataHome = QString())
{
    const QString program = qEnvironmentVariable("QZ_TEST_BINARY_DIR") + QStringLiteral("/src/qzupdate");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these removals an inherited LANGUAGE or LANG could choose the language ahead of
    // LC_ALL, and an inherited display could let the program reach one.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LANG"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LC_ALL"), lang == kJapanese ? QStringLiteral("ja_JP.UTF-8") : QStringLiteral("C.UTF-8"));
    if (!dataHome.isEmpty())
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    p.setProcessEnvironment(env);
    p.start(program, args);
    // Its standard input is closed at once, so the program sees end of input and any read from it
    // returns immediately.
    p.closeWriteChannel();
    Run run;
    // Up to 60 seconds; a timeout or a crash returns the default Run with exit code -1.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = p.exitCode();
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

// The lines of one port's entry: its head line and the indented ones below.
QStringList entry(const QString& listing, const QString& head)
{
    const QStringList lines = listing.split(QLatin1Char('\n'));
    // The head must match a whole line exactly; when it is not found the entry is empty and the
    // callers' size checks fail with the listing printed.
    const qsizetype at = lines.indexOf(head);
    if (at < 0)
        return {};
    QStringList out{head};
    // Lines that start with a space belong to the entry. The first unindented line ends it: the
    // next port's head, or the empty string after the final newline. For "COM1  X\n    Device: X\n
    // Can ...: yes\nCOM2  Y" the result is the three COM1 lines.
    for (qsizetype i = at + 1; i < lines.size() && lines.at(i).startsWith(QLatin1Char(' ')); ++i)
        out << lines.at(i);
    return out;
}

#ifdef Q_OS_LINUX
// The "--hold" child: it opens the device and sets TIOCEXCL, so later opens of the device by other
// processes fail as busy while this descriptor stays open. Returns 1 without printing when open or
// ioctl fails, so the parent's wait for "ready" times out.
int holdDevice(const char* path)
{
    const int fd = ::open(path, O_RDWR | O_NOCTTY);
    if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0)
        return 1;
    // The parent runs qzupdate only after reading this line, so the device is already locked when
    // it is probed.
    std::fputs("ready\n", stdout);
    // Standard output to a pipe is fully buffered; without the flush "ready" would stay in the
    // buffer while the loop blocks.
    std::fflush(stdout);
    char c;
    // Blocks until the parent closes its write channel: read returns 0 at end of input or -1 on
    // error, and either ends the loop and releases the device.
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    ::close(fd);
    return 0;
}
#endif

}  // namespace

class TstListPorts : public QObject {
    Q_OBJECT
private slots:
    void listsGivenPorts_data();
    void listsGivenPorts();
    void listsAsJson();
    void commandLineTellsWhyThePortDoesNotOpen();
    void messagesStayAndTheReasonFollows_data();
    void messagesStayAndTheReasonFollows();
};

// One row per language: the labels hold %1 for QString::arg, and the access values are what fills
// the access label for each case.
void TstListPorts::listsGivenPorts_data()
{
    QTest::addColumn<quint16>("lang");
    QTest::addColumn<QString>("device");  // label of the device line
    QTest::addColumn<QString>("access");  // label of the access line
    QTest::addColumn<QString>("yes");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("busy");
    QTest::addColumn<QString>("heldBy");  // %1 program, %2 pid
    QTest::newRow("English") << kEnglish << "Device: %1"
                             << "Can this user open it: %1"
                             << "yes"
                             << "no: does not exist"
                             << "no: in use by another program"
                             << "held by %1 (pid %2)";
    QTest::newRow("Japanese") << kJapanese << "デバイス: %1"
                              << "このユーザーが開けるか: %1"
                              << "可"
                              << "不可: 存在しません"
                              << "不可: 他のプログラムが使用中です"
                              << "使用中のプログラム: %1 (pid %2)";
}

// Lists three ports in one run: an idle pseudo-terminal, the missing path and a pseudo-terminal
// locked by a child process, then checks each entry line by line.
void TstListPorts::listsGivenPorts()
{
#ifndef Q_OS_LINUX
    QSKIP("pseudo-terminals are Linux's");
#else
    QFETCH(quint16, lang);
    QFETCH(QString, device);
    QFETCH(QString, access);
    QFETCH(QString, yes);
    QFETCH(QString, missing);
    QFETCH(QString, busy);
    QFETCH(QString, heldBy);

    // Two separate pseudo-terminals, so the idle one stays openable while the other is held.
    qz::test::PtyMaster idle;
    qz::test::PtyMaster held;
    QVERIFY(idle.ok() && held.ok());
    QProcess holder;
    // The test program itself is started again as the holder; main sees "--hold" before starting
    // Qt.
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), held.slavePath()});
    QVERIFY(holder.waitForStarted());
    QVERIFY(holder.waitForReadyRead(30000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("ready"));
    // Read while the holder still runs; the listing must report this pid as the program holding
    // the device.
    const qint64 holderPid = holder.processId();

    // The ports are given in two spellings, "--port PATH" and "--port=PATH", and the listing must
    // number them COM1 to COM3 in that order.
    const Run run = runQzupdate({QStringLiteral("--list-ports"), QStringLiteral("--port"), idle.slavePath(),
                                 QStringLiteral("--port=") + kMissing, QStringLiteral("--port"), held.slavePath()},
                                lang);
    // The holder is released only after qzupdate has finished, so the device was locked during the
    // whole listing.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(30000));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());

    // The given paths first, in their order.
    QVERIFY2(run.out.startsWith(QStringLiteral("COM1  ") + idle.slavePath() + QLatin1Char('\n')), qPrintable(run.out));
    // Entry lines are indented once; the reason lines under a failed access line twice.
    const QString indent = QStringLiteral("    ");
    QCOMPARE(entry(run.out, QStringLiteral("COM1  ") + idle.slavePath()),
             QStringList({QStringLiteral("COM1  ") + idle.slavePath(), indent + device.arg(idle.slavePath()),
                          indent + access.arg(yes)}));

    const QStringList absent = entry(run.out, QStringLiteral("COM2  ") + kMissing);
    // Head, device line, access line and at least one reason line that starts with the missing
    // path.
    QVERIFY2(absent.size() >= 4, qPrintable(run.out));
    QCOMPARE(absent.at(1), indent + device.arg(kMissing));
    QCOMPARE(absent.at(2), indent + access.arg(missing));
    QVERIFY2(absent.at(3).startsWith(indent + indent + kMissing), qPrintable(run.out));

    const QStringList busyEntry = entry(run.out, QStringLiteral("COM3  ") + held.slavePath());
    QVERIFY2(busyEntry.size() >= 4, qPrintable(run.out));
    QCOMPARE(busyEntry.at(1), indent + device.arg(held.slavePath()));
    QCOMPARE(busyEntry.at(2), indent + access.arg(busy));
    // The process name Linux reports is cut to 15 characters, so the holder's file name is cut the
    // same way before it is compared.
    const QString comm = QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15);
    // The holder line carries two more spaces than the reason lines; contains is used because its
    // place among them is not fixed.
    QVERIFY2(busyEntry.contains(indent + indent + QStringLiteral("  ") + heldBy.arg(comm).arg(holderPid)),
             qPrintable(run.out));
#endif
}

// Asked in the Japanese locale, so the fixed keys and the "none" and "missing" values show that
// the JSON does not follow the language.
void TstListPorts::listsAsJson()
{
#ifndef Q_OS_LINUX
    QSKIP("pseudo-terminals are Linux's");
#else
    // The same facts for a script: one JSON document, keys that do not
    // depend on the language.
    qz::test::PtyMaster idle;
    QVERIFY(idle.ok());
    const Run run = runQzupdate({QStringLiteral("--list-ports"), QStringLiteral("--json"), QStringLiteral("--port"),
                                 idle.slavePath(), QStringLiteral("--port"), kMissing},
                                kJapanese);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString() + QLatin1Char('\n') + run.out));
    const QJsonArray ports = doc.object().value(QStringLiteral("ports")).toArray();
    QVERIFY2(ports.size() >= 2, qPrintable(run.out));

    const QJsonObject first = ports.at(0).toObject();
    // Numbers start at 1 and follow the order of the --port options.
    QCOMPARE(first.value(QStringLiteral("number")).toInt(), 1);
    QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("COM1  ") + idle.slavePath());
    QCOMPARE(first.value(QStringLiteral("device")).toString(), idle.slavePath());
    QCOMPARE(first.value(QStringLiteral("canOpen")), QJsonValue(true));
    QCOMPARE(first.value(QStringLiteral("problem")).toString(), QStringLiteral("none"));
    // toString gives an empty string both for an empty reason and for a missing key, so either
    // passes.
    QCOMPARE(first.value(QStringLiteral("reason")).toString(), QString());

    const QJsonObject second = ports.at(1).toObject();
    QCOMPARE(second.value(QStringLiteral("number")).toInt(), 2);
    QCOMPARE(second.value(QStringLiteral("device")).toString(), kMissing);
    QCOMPARE(second.value(QStringLiteral("canOpen")), QJsonValue(false));
    QCOMPARE(second.value(QStringLiteral("problem")).toString(), QStringLiteral("missing"));
    // The reason text starts with the device path, as in the plain listing.
    QVERIFY2(second.value(QStringLiteral("reason")).toString().startsWith(kMissing), qPrintable(run.out));
#endif
}

// Runs an update from the command line against the missing port and expects exit code 11, the
// message for error 11, then the reason on its own line.
void TstListPorts::commandLineTellsWhyThePortDoesNotOpen()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString firmware = dir.filePath(QStringLiteral("fw.bin"));
    // A firmware file is written so the command line is given a real file to name in --firmware.
    QVERIFY(qz::sim::writeDemoFirmware(firmware));
    const Run run = runQzupdate({QStringLiteral("--cli"), QStringLiteral("--port"), kMissing,
                                 QStringLiteral("--firmware"), firmware, QStringLiteral("--yes")},
                                kEnglish, dir.filePath(QStringLiteral("data")));
    QCOMPARE(run.exitCode, 11);
    // The message of error 11 as it is, then the reason.
    const QString message = qz::errorMessage(11, kEnglish).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QVERIFY2(run.err.startsWith(message + QLatin1Char('\n')), qPrintable(run.err));
    // After the message and its newline, the rest of stderr must be exactly the one reason line.
    QCOMPARE(run.err.mid(message.size() + 1),
             kMissing + QStringLiteral(" does not exist: there is no device of that name.\n"));

    // A program that follows the update through its events learns it too,
    // after the message.
    const Run followed = runQzupdate({QStringLiteral("--cli"), QStringLiteral("--events"), QStringLiteral("--port"),
                                      kMissing, QStringLiteral("--firmware"), firmware, QStringLiteral("--yes")},
                                     kEnglish, dir.filePath(QStringLiteral("data")));
    QCOMPARE(followed.exitCode, 11);
    // Event lines on standard output start with "@qz "; the filter keeps only message and
    // diagnosis events, which must be exactly two with the message first.
    const QStringList events =
        followed.out.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^@qz (message|diagnosis) ")));
    QCOMPARE(events.size(), 2);
    QVERIFY2(events.at(0).startsWith(QStringLiteral("@qz message ")), qPrintable(followed.out));
    QCOMPARE(events.at(1), QStringLiteral("@qz diagnosis ") + kMissing +
                               QStringLiteral(" does not exist: there is no device of that name."));
}

// Two rows with a missing device, one for each order, and one with an openable device where the
// reason sink must stay silent.
void TstListPorts::messagesStayAndTheReasonFollows_data()
{
    QTest::addColumn<bool>("deviceThere");
    QTest::addColumn<int>("order");
    QTest::newRow("missing, reason before the message (window)") << false << int(qz::ReasonOrder::BeforeMessage);
    QTest::newRow("missing, reason after the message (command line)") << false << int(qz::ReasonOrder::AfterMessage);
    QTest::newRow("port opens: nothing to tell") << true << int(qz::ReasonOrder::BeforeMessage);
}

void TstListPorts::messagesStayAndTheReasonFollows()
{
#ifndef Q_OS_LINUX
    QSKIP("pseudo-terminals are Linux's");
#else
    QFETCH(bool, deviceThere);
    QFETCH(int, order);
    qz::test::PtyMaster pty;
    QVERIFY(pty.ok());
    const QString device = deviceThere ? pty.slavePath() : kMissing;
    // A one-entry table that names port number 1 with the device path as both its name and its
    // device.
    const qz::PortTable table = qz::PortTable::fromEntries({qz::PortEntry{1, device, device}});
    qz::QtSerialPort port(table);
    QVERIFY(port.setPortNumber(1));
    // The port is opened once so that it has a result for withPortReason to report; it opens
    // exactly when the device exists.
    QCOMPARE(port.openPort() == qz::OpenFailure::None, deviceThere);
    port.closePort();

    QStringList said;  // what went where, in order
    // The box sink and the reason sink both append to said, so the comparison checks what was sent
    // where and in which order.
    const qz::MessageSink show = qz::withPortReason(
        [&said](const QString& text) { said << QStringLiteral("box: ") + text; }, port, kEnglish,
        [&said](const QString& reason) { said << QStringLiteral("stderr: ") + reason; }, qz::ReasonOrder(order));
    const QString message = qz::errorMessage(11, kEnglish);
    show(message);
    // The message always reaches the box unchanged; only for a missing device is the reason added,
    // before or after it according to the row's order.
    QStringList expected{QStringLiteral("box: ") + message};
    if (!deviceThere) {
        const QString reason = QStringLiteral("stderr: ") + kMissing +
                               QStringLiteral(" does not exist: there is no device of that name.\n");
        if (qz::ReasonOrder(order) == qz::ReasonOrder::BeforeMessage)
            expected.prepend(reason);
        else
            expected.append(reason);
    }
    QCOMPARE(said, expected);
#endif
}

// "--hold" is handled before QCoreApplication and QTest run, so the holder child never starts the
// test run or parses its options.
int main(int argc, char** argv)
{
#ifdef Q_OS_LINUX
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0)
        return holdDevice(argv[2]);
#endif
    QCoreApplication app(argc, argv);
    TstListPorts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_list_ports.moc"
