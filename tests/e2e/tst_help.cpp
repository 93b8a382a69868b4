// qzupdate's help as a user sees it, without a display: every mode and
// option in qzupdate --help, the command line's usage with --cli --help,
// the version, and usage errors with their reason, in both languages.

#include "app/cli_texts.h"
#include "app/console.h"
#include "e2e/tool_programs.h"
#include "wizard/language.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace qz;

namespace {

// exitCode stays -1 when the child ran past the time-out or did not exit normally, and out and err
// then stay empty, so a hang or a crash fails each test's exit-code comparison.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// What a console program wrote, with its line ends as they are on the
// system (CR LF on Windows) checked and turned into "\n".
QString linesOf(const QByteArray& bytes, const char* what)
{
    // The help holds Japanese text, so the output is read as UTF-8 before any comparison.
    QString text = QString::fromUtf8(bytes);
#ifdef Q_OS_WIN
    // On Windows every LF must belong to a CR LF: "a\r\nb\n" has two LFs but one CR LF and fails.
    // qFail records the failure without returning, so the text is still converted and returned.
    if (text.count(QLatin1Char('\n')) != text.count(QLatin1String("\r\n")))
        QTest::qFail(qPrintable(QStringLiteral("%1 has a line not ended by CR LF: %2").arg(QLatin1String(what), text)),
                     __FILE__, __LINE__);
    // After the check, the text uses only "\n", so the tests compare against the same literals on
    // every system.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
#else
    // The name of the stream is needed only for the Windows message.
    Q_UNUSED(what);
#endif
    return text;
}

// qzupdate as a terminal runs it (or the window's program), without a
// display, in the language lang.
Run runQzupdate(const QStringList& args, quint16 lang, const QString& program = qz::test::qzupdateConsoleProgram())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The display variables are removed so that the window's program finds no display, as
    // windowWithoutDisplay expects. LANGUAGE and LANG are removed and LC_ALL is fixed so that only
    // the language id variable picks the language.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LANG"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QString::fromLatin1(kLanguageIdVariable), QString::number(lang));
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run run;
    // The wait is up to 60 s. A time-out or a crash returns the default Run, whose -1 exit code is
    // never a value the tests expect.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = p.exitCode();
    // Both streams go through linesOf, so a line without CR LF on Windows fails the test that ran
    // the program.
    run.out = linesOf(p.readAllStandardOutput(), "standard output");
    run.err = linesOf(p.readAllStandardError(), "standard error");
    return run;
}

}  // namespace

// Each slot ending in _data fills the rows for the test slot of the same name, which QFETCH then
// reads row by row.
class TstHelp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyOptionIsListed_data();
    void everyOptionIsListed();
    void commandLineUsage_data();
    void commandLineUsage();
    void inventoryUsage_data();
    void inventoryUsage();
    void version_data();
    void version();
    void usageErrors_data();
    void usageErrors();
    void windowWithoutDisplay_data();
    void windowWithoutDisplay();
    void windowSystemNamedOnTheCommandLine();
};

// Both programs must exist before any test runs. Otherwise every later test would fail only with
// an exit code of -1 and no reason.
void TstHelp::initTestCase()
{
    for (const QString& program : {qz::test::qzupdateConsoleProgram(), qz::test::qzupdateWindowProgram()})
        QVERIFY2(QFile::exists(program), qPrintable(program));
}

void TstHelp::everyOptionIsListed_data()
{
    QTest::addColumn<quint16>("lang");
    QTest::newRow("English") << quint16(1033);
    QTest::newRow("Japanese") << quint16(1041);
}

void TstHelp::everyOptionIsListed()
{
    QFETCH(quint16, lang);
    const Run run = runQzupdate({QStringLiteral("--help")}, lang);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    // The help opens with the usage text in the language asked for, so a wrong language fails here
    // first.
    QVERIFY2(run.out.startsWith(cliText(CliText::HelpUsage, lang)), qPrintable(run.out));

    // Each mode's section, each option in it with its value and a description.
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    // Each pair is a section's title text and the options that must appear under that title in the
    // output.
    const QList<std::pair<CliText, QStringList>> sections{
        {CliText::HelpWindowOptions,
         {"--port PATH", "--demo", "--backup-dir DIR", "--restore FILE", "--list-ports", "--json"}},
        {CliText::HelpCliOptions,
         {"--cli", "--port DEVICE", "--firmware FILE", "--update-baud RATE", "--yes", "--model NAME", "--serial DIGITS",
          "--restore BACKUP", "--backup-dir DIR"}},
        {CliText::HelpInventoryOptions, {"--inventory", "--port DEVICE", "--json", "--csv", "--report FILE"}},
        {CliText::HelpOtherOptions, {"-h, --help", "-v, --version"}},
    };
    for (const auto& [title, options] : sections) {
        // indexOf matches a whole line only, so the title must stand alone on its line. Otherwise
        // it returns -1 and the check fails.
        const qsizetype at = lines.indexOf(cliText(title, lang));
        QVERIFY2(at >= 0, qPrintable(cliText(title, lang)));
        for (const QString& option : options) {
            // Within the section: before the next blank line.
            bool found = false;
            // The scan starts on the line after the title and stops at the first blank line, at
            // the end of the output, or as soon as the option is found.
            for (qsizetype i = at + 1; i < lines.size() && !lines.at(i).isEmpty() && !found; ++i) {
                const QString& line = lines.at(i);
                // An option line is two spaces, the option, a space, then some text. "  --yes
                // Answer yes" passes because the part after offset 7 is not empty, while "  --yes
                // " with nothing after it fails.
                found = line.startsWith(QLatin1String("  ") + option + QLatin1Char(' ')) &&
                        !line.mid(2 + option.size()).trimmed().isEmpty();
            }
            QVERIFY2(found, qPrintable(option + QLatin1String(" in ") + cliText(title, lang)));
        }
    }
    // The rates are those the command line takes (the description may be
    // wrapped between them).
    QVERIFY2(run.out.simplified().contains(QLatin1String("9600, 19200, 31250, 38400, 76800, 153600")),
             qPrintable(run.out));
    QVERIFY(run.out.contains(cliText(CliText::ExitCodes, lang)));
    // The window's --port shows a port name of this system.
    if (lang == 1033) {
#ifdef Q_OS_WIN
        // In the help this reads \\.\COM12; the backslashes are doubled only for the C++ literal.
        const QLatin1String example("e.g. COM7 or \\\\.\\COM12.");
#else
        const QLatin1String example("e.g. /dev/pts/3.");
#endif
        QVERIFY2(run.out.simplified().contains(example), qPrintable(run.out));
    }
    // The window's picture-taking option is for the tests, not for users.
    QVERIFY(!run.out.contains(QLatin1String("--screenshot")));
    // Every line, in both languages, must fit in 79 columns as displayColumns counts them.
    for (const QString& line : lines)
        QVERIFY2(displayColumns(line) <= 79, qPrintable(line));
}

void TstHelp::commandLineUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<quint16>("lang");
    QTest::newRow("English") << QStringList{"--cli", "--help"} << quint16(1033);
    QTest::newRow("Japanese") << QStringList{"--cli", "--help"} << quint16(1041);
    // The short -h placed before --cli still gives the command line's usage and not the window's
    // help.
    QTest::newRow("short, before --cli") << QStringList{"-h", "--cli"} << quint16(1033);
    // Help is asked for: the missing firmware file is no error.
    QTest::newRow("with a port") << QStringList{"--cli", "--port", "/dev/null", "--help"} << quint16(1033);
}

void TstHelp::commandLineUsage()
{
    QFETCH(QStringList, args);
    QFETCH(quint16, lang);
    const Run run = runQzupdate(args, lang);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    QVERIFY2(run.out.startsWith(cliText(CliText::Usage, lang) + QLatin1Char('\n')), qPrintable(run.out));
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    // Every option of the single-port update, each with a description.
    const QStringList options{
        "--cli",        "--port DEVICE",   "--firmware FILE",  "--update-baud RATE", "--yes",
        "--model NAME", "--serial DIGITS", "--restore BACKUP", "--backup-dir DIR",   "--report FILE",
        "--events",     "-h, --help",      "-v, --version"};
    // Unlike the check in everyOptionIsListed, this search covers the whole output and not one
    // section.
    for (const QString& option : options) {
        bool found = false;
        for (const QString& line : lines)
            found = found || (line.startsWith(QLatin1String("  ") + option + QLatin1Char(' ')) &&
                              !line.mid(2 + option.size()).trimmed().isEmpty());
        QVERIFY2(found, qPrintable(option + QLatin1String(" in\n") + run.out));
    }
    // None of the window's.
    for (const char* option : {"--demo", "--list-ports", "--json", "--port PATH"})
        QVERIFY2(!run.out.contains(QLatin1String(option)), option);
    // The exit codes as a table: each code at the start of a row, its
    // meaning beside it.
    const qsizetype at = lines.indexOf(cliText(CliText::ExitCodes, lang).section(QLatin1Char('\n'), 0, 0));
    // Only the first line of the exit-code text is looked up, since that text may span lines. at >
    // 0 also rules out the heading being the very first line.
    QVERIFY2(at > 0, qPrintable(run.out));
    QStringList codes;
    // The pattern is two spaces, a code or a range, spaces, then the meaning. "  11 to 99  ..."
    // captures "11 to 99", and a Japanese "  11～99 ..." captures "11～99", which the replace turns
    // into "11 to 99" so both languages meet one list.
    static const QRegularExpression row(QStringLiteral("^  (\\d+(?: to \\d+|～\\d+)?) +\\S"));
    for (qsizetype i = at + 1; i < lines.size(); ++i) {
        const auto m = row.match(lines.at(i));
        if (m.hasMatch())
            codes << m.captured(1).replace(QStringLiteral("～"), QStringLiteral(" to "));
    }
    // The codes must appear in this order, and no other row may match.
    QCOMPARE(codes, QStringList({"0", "2", "3", "4", "11 to 99", "130", "143"}));
    for (const QString& line : lines)
        QVERIFY2(displayColumns(line) <= 79,
                 qPrintable(QStringLiteral("%1 columns: %2").arg(displayColumns(line)).arg(line)));
}

void TstHelp::inventoryUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<quint16>("lang");
    QTest::newRow("English") << QStringList{"--inventory", "--help"} << quint16(1033);
    QTest::newRow("Japanese") << QStringList{"--inventory", "--help"} << quint16(1041);
    // Help is asked for: the missing port is no error.
    QTest::newRow("short, before --inventory") << QStringList{"-h", "--inventory"} << quint16(1033);
}

void TstHelp::inventoryUsage()
{
    QFETCH(QStringList, args);
    QFETCH(quint16, lang);
    const Run run = runQzupdate(args, lang);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    // The inventory help begins with its own usage line, not the update's.
    QVERIFY2(run.out.startsWith(cliText(CliText::InventoryUsage, lang) + QLatin1Char('\n')), qPrintable(run.out));
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    for (const QString& option :
         {"--inventory", "--port DEVICE", "--json", "--csv", "--report FILE", "-h, --help", "-v, --version"}) {
        bool found = false;
        for (const QString& line : lines)
            found = found || (line.startsWith(QLatin1String("  ") + option + QLatin1Char(' ')) &&
                              !line.mid(2 + option.size()).trimmed().isEmpty());
        QVERIFY2(found, qPrintable(option + QLatin1String(" in\n") + run.out));
    }
    // Nothing of the update's.
    for (const char* option : {"--firmware", "--yes", "--backup-dir", "--events", "--demo"})
        QVERIFY2(!run.out.contains(QLatin1String(option)), option);
    // The exit codes as a table, each row's codes at its start.
    const qsizetype at = lines.indexOf(cliText(CliText::InventoryExitCodes, lang).section(QLatin1Char('\n'), 0, 0));
    QVERIFY2(at > 0, qPrintable(run.out));
    QStringList codes;
    // The lazy capture takes digits, commas, "、", spaces, "～" and the letters of "to" up to two or
    // more spaces before the meaning, or up to the line end. "  4、11～99  ..." gives "4、11～99",
    // which the replaces turn into "4, 11 to 99".
    static const QRegularExpression row(QStringLiteral("^  (\\d[\\d,、 ～to]*?)(?: {2,}\\S|$)"));
    for (qsizetype i = at + 1; i < lines.size(); ++i) {
        const auto m = row.match(lines.at(i));
        if (m.hasMatch())
            codes << m.captured(1)
                         .trimmed()
                         .replace(QStringLiteral("、"), QStringLiteral(", "))
                         .replace(QStringLiteral("～"), QStringLiteral(" to "));
    }
    // On this table 4 shares a row with 11 to 99, and there is no 3.
    QCOMPARE(codes, QStringList({"0", "2", "4, 11 to 99", "130", "143"}));
    for (const QString& line : lines)
        QVERIFY2(displayColumns(line) <= 79,
                 qPrintable(QStringLiteral("%1 columns: %2").arg(displayColumns(line)).arg(line)));
}

void TstHelp::version_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("window") << QStringList{"--version"};
    QTest::newRow("command line") << QStringList{"--cli", "--version"};
    QTest::newRow("short") << QStringList{"-v"};
}

void TstHelp::version()
{
    QFETCH(QStringList, args);
    const Run run = runQzupdate(args, 1033);
    // The version check reads standard output only; a line on standard error would not fail this
    // test.
    QCOMPARE(run.exitCode, 0);
    // The whole output must be exactly one line built from the three version macros, in every form
    // of the option.
    QCOMPARE(run.out,
             QStringLiteral("qzupdate %1.%2.%3\n").arg(QZ_VERSION_MAJOR).arg(QZ_VERSION_MINOR).arg(QZ_VERSION_PATCH));
}

void TstHelp::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<quint16>("lang");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("unknown option") << QStringList{"--cli", "--port", "p", "--firmware", "f", "--fast"} << quint16(1033)
                                    << "Unknown argument: --fast";
    QTest::newRow("unknown option, Japanese") << QStringList{"--cli", "--port", "p", "--firmware", "f", "--fast"}
                                              << quint16(1041) << "不明な引数です: --fast";
    QTest::newRow("a window option on the command line")
        << QStringList{"--cli", "--demo", "--port", "p", "--firmware", "f"} << quint16(1033)
        << "--demo is an option of the window, not of --cli.";
    QTest::newRow("help given a value") << QStringList{"--cli", "--help=yes"} << quint16(1033)
                                        << "Unknown argument: --help=yes";
    QTest::newRow("--cli alone") << QStringList{"--cli"} << quint16(1033)
                                 << "--port DEVICE and --firmware FILE are missing.";
    QTest::newRow("no firmware, Japanese")
        << QStringList{"--cli", "--port", "p"} << quint16(1041) << "--firmware FILE の指定がありません。";
    QTest::newRow("several ports, no firmware")
        << QStringList{"--cli", "--port", "p", "--port", "q"} << quint16(1033) << "--firmware FILE is missing.";
    QTest::newRow("a command-line option in the window")
        << QStringList{"--firmware", "f"} << quint16(1033)
        << "qzupdate: --firmware is an option of the command line (--cli).";
    QTest::newRow("unknown option in the window")
        << QStringList{"--fast"} << quint16(1033) << "qzupdate: Unknown argument: --fast";
    QTest::newRow("unknown option in the window, Japanese")
        << QStringList{"--fast"} << quint16(1041) << "qzupdate: 不明な引数です: --fast";
    QTest::newRow("a word in the window") << QStringList{"now"} << quint16(1033) << "qzupdate: Unknown argument: now";
    QTest::newRow("--json alone") << QStringList{"--json"} << quint16(1033)
                                  << "qzupdate: --json goes with --list-ports.";
}

void TstHelp::usageErrors()
{
    // The reason on one line, then where the help is; not the whole help.
    QFETCH(QStringList, args);
    QFETCH(quint16, lang);
    QFETCH(QString, firstLine);
    const Run run = runQzupdate(args, lang);
    // Exit code 2 marks a usage error, and standard output must stay empty.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    // The hint line depends only on whether --cli appears among the arguments. The row with
    // "--firmware f" has no --cli, so it expects the hint to the program's help.
    const bool commandLine = args.contains(QLatin1String("--cli"));
    // Standard error must be exactly two lines: the reason, then the hint, with no usage text
    // after them.
    QCOMPARE(run.err, firstLine + QLatin1Char('\n') +
                          cliText(commandLine ? CliText::SeeCliHelp : CliText::SeeProgramHelp, lang) +
                          QLatin1Char('\n'));
}

void TstHelp::windowWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<quint16>("lang");
    QTest::newRow("English") << QStringList{} << quint16(1033);
    QTest::newRow("Japanese") << QStringList{} << quint16(1041);
    QTest::newRow("with window options") << QStringList{"--demo", "--port", "/dev/null"} << quint16(1033);
}

void TstHelp::windowWithoutDisplay()
{
    // No DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: one line that says
    // what to do, instead of the window system's abort.
#ifdef Q_OS_WIN
    QSKIP("Windows always has its desktop: qzupdate without --cli opens the window");
#endif
    QFETCH(QStringList, args);
    QFETCH(quint16, lang);
    // runQzupdate has already removed the display variables, so the program finds no window
    // system.
    const Run run = runQzupdate(args, lang);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    // The message is one line with the program name in front, in the language asked for.
    QCOMPARE(run.err, QLatin1String("qzupdate: ") + cliText(CliText::NoDisplay, lang) + QLatin1Char('\n'));
}

void TstHelp::windowSystemNamedOnTheCommandLine()
{
    // -platform names one that needs no display: the window starts.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("window.png"));
    // On Windows qzupdate.com hands the window over to qzupdate.exe and
    // returns at once: the window's own program is waited for.
    const Run run =
        runQzupdate({QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--screenshot"), picture},
                    1033, qz::test::qzupdateWindowProgram());
    // On failure the message shows standard error.
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The picture on disk shows that the window was built and drawn.
    QVERIFY(QFile::exists(picture));
}

// The tests need no GUI of their own, because only the child processes open windows.
QTEST_GUILESS_MAIN(TstHelp)
#include "tst_help.moc"
