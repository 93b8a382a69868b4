// The command line in the pseudo-language (LanguageId 0x0501): every text
// it prints comes from a catalogue, so every text is wrapped in ⟦ ⟧. What a
// run prints outside the markers must be data, never words of a language:
// a text that escapes the catalogue shows here as a run of plain words.
//
// The runs: the help of both modes, the port list, a whole update against
// qz-sim with both prompts answered, a firmware file that is not there and
// a port that is not there.

#include "e2e/cli_process.h"
#include "core/error_messages.h"
#include "core/text_catalogue.h"
#include "wizard/wizard_texts.h"
#include "sim/demo_firmware.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using qz::test::SimProcess;

namespace {

constexpr QChar kOpen = QChar(0x27E6);   // ⟦
constexpr QChar kClose = QChar(0x27E7);  // ⟧
constexpr quint16 kEnglish = 1033;

// What may stand outside the markers, word by word (blanks between them
// are layout). Data is the same in every language and never comes from a
// catalogue:
//  - paths and device names (/dev/pts/3, '/tmp/a b/x.bin', COM3): what
//    the operator gave or the system has;
//  - firmware versions (Ver.1.2.0, 1.3.0), model names (QZA-4411),
//    serial numbers and other numbers (31415, 0x1a2b, 12%, 3/512): read
//    from the controller, the file or the clock;
//  - times and dates (0:42, 2026-12-14, 03:04): the clock's;
//  - the progress bar's drawing ([#####-----], |, =, >): a picture;
//  - the help's option column (--port DEVICE, -h, --help): what the
//    operator types, the same in every language;
//  - the program's name before a message (qzupdate:), as the system's
//    tools write theirs;
//  - punctuation alone between data (a colon, a comma, parentheses).
const QRegularExpression kDataWord(
    QStringLiteral("^(?:"
                   "['\"]?(?:/|\\.\\.?/|~/)[^\\s]*['\"]?"           // a path
                   "|COM\\d+"                                       // a Windows port
                   "|Ver\\.\\d+(?:\\.\\d+)*"                        // a firmware version
                   "|\\d+(?:[.:/-]\\d+)*%?"                         // numbers, versions, times, dates, block/blocks
                   "|0x[0-9A-Fa-f]+|[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}"  // hex, USB vendor:product
                   "|[0-9a-f]{64}"                                  // a SHA-256
                   "|QZA-\\d+"                                      // a model name
                   "|\\[?[#=>.\\- ]*\\]?|\\|"                       // the progress bar's drawing
                   "|--?[a-z][a-z0-9-]*,?|[A-Z][A-Z0-9]*(?:\\.\\.\\.)?"  // the option column: -h, --port DEVICE
                   "|qzupdate:"                                          // the program's name
                   "|[:,;()\\[\\]]"                                      // punctuation alone
                   ")$"));

// What a line holds outside the markers. Texts nest (a text filled into
// another one), and `depth` carries the open markers over to the next line
// (a help paragraph is wrapped inside its markers).
QString outsideMarkers(const QString& line, int& depth)
{
    QString out;
    for (const QChar c : line) {
        if (c == kOpen) {
            ++depth;
            out += QLatin1Char(' ');
        } else if (c == kClose) {
            depth = qMax(0, depth - 1);
            out += QLatin1Char(' ');
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

// The lines of `output` with words outside the markers that are no data,
// but for lines of a text in `pending` (catalogues not yet in the
// pseudo-language).
QStringList escapedLines(const QString& output, const QList<QRegularExpression>& pending = {})
{
    QStringList bad;
    int depth = 0;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QString rest = outsideMarkers(line, depth);
        for (const QString& word : rest.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            if (kDataWord.match(word).hasMatch())
                continue;
            const bool isPending = std::any_of(pending.begin(), pending.end(), [&line](const QRegularExpression& re) {
                return re.match(line).hasMatch();
            });
            if (!isPending)
                bad << line + QStringLiteral("    <- ") + word;
            break;
        }
    }
    if (depth > 0)
        bad << QStringLiteral("(a marker opened and never closed)");
    return bad;
}

// Each line of the English texts as a pattern for a whole line (%1 and the
// like stand for anything); lines with hardly a word of their own left out.
QList<QRegularExpression> linePatterns(const QStringList& texts)
{
    static const QRegularExpression placeholder(QStringLiteral("\\\\%\\d"));
    static const QRegularExpression letters(QStringLiteral("[A-Za-z]{3}"));
    QList<QRegularExpression> patterns;
    for (const QString& text : texts) {
        for (QString line : text.split(QLatin1Char('\n'))) {
            line = line.trimmed();
            if (!QString(line).remove(QRegularExpression(QStringLiteral("%\\d"))).contains(letters))
                continue;
            QString re = QRegularExpression::escape(line);
            re.replace(placeholder, QStringLiteral(".*"));
            patterns << QRegularExpression(QStringLiteral("^\\s*") + re + QStringLiteral("\\s*$"));
        }
    }
    return patterns;
}

// The command line also shows the window's step lines and the error
// messages, from catalogues of their own. Until one of them is in the
// pseudo-language, its English lines are let through (they show as they
// are); once it is, they must carry the markers like every other text.
QList<QRegularExpression> pendingCatalogues()
{
    QStringList texts;
    if (!qz::wizardText(qz::WizardText::RunGetParameters, qz::kLanguagePseudo).startsWith(kOpen))
        for (int id = 0; id < qz::kWizardTextCount; ++id)
            texts << qz::wizardText(static_cast<qz::WizardText>(id), kEnglish);
    if (!qz::errorMessage(qz::Error::InvalidPort, qz::kLanguagePseudo).startsWith(kOpen))
        for (int code = 1; code < 256; ++code)
            texts << qz::errorMessage(static_cast<quint8>(code), kEnglish);
    return linePatterns(texts);
}

}  // namespace

class TstCliPseudoLanguage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void theCheckSeesAnEscapedText_data();
    void theCheckSeesAnEscapedText();
    void everyTextComesFromACatalogue_data();
    void everyTextComesFromACatalogue();

private:
    struct Run {
        int exitCode = -1;
        QString out;
    };
    Run run(const QStringList& args, const QByteArray& input = QByteArray());
    QTemporaryDir dir_;
    QString firmware_;
};

void TstCliPseudoLanguage::initTestCase()
{
    QVERIFY2(!qEnvironmentVariable("QZ_TEST_BINARY_DIR").isEmpty(), "QZ_TEST_BINARY_DIR is not set");
    QVERIFY(dir_.isValid());
    firmware_ = dir_.filePath(QStringLiteral("demo firmware.bin"));
    QVERIFY(qz::sim::writeDemoFirmware(firmware_, 1, 3, 0));
}

TstCliPseudoLanguage::Run TstCliPseudoLanguage::run(const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QZUPDATE_LANGUAGE_ID"), QStringLiteral("0x0501"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
    p.setProcessEnvironment(env);
    p.start(qz::test::binaryPath(QStringLiteral("qzupdate")), args);
    p.write(input);
    p.closeWriteChannel();
    Run r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

// The rule itself: plain words are caught, data and marked texts pass.
void TstCliPseudoLanguage::theCheckSeesAnEscapedText_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("escapes");
    QTest::newRow("marked") << QStringLiteral("⟦Updating work is completed.⟧") << false;
    QTest::newRow("marked over lines") << QStringLiteral("  --yes    ⟦Do not wait\n           for Enter.⟧") << false;
    QTest::newRow("data after a text") << QStringLiteral("⟦Before update : ⟧Ver.1.2.0") << false;
    QTest::newRow("path and bar") << QStringLiteral("⟦Device: ⟧/dev/pts/3\n[#####-----] 40/512 0:42") << false;
    QTest::newRow("plain line") << QStringLiteral("Updating work is completed.") << true;
    QTest::newRow("words after a text") << QStringLiteral("⟦Now writing new firmware ⟧40 Block") << true;
    QTest::newRow("unmarked word among data") << QStringLiteral("/dev/pts/3 busy") << true;
    QTest::newRow("nested") << QStringLiteral("⟦Can this user open it: ⟦no: ⟦does not exist⟧⟧⟧") << false;
    QTest::newRow("words after a nested text") << QStringLiteral("⟦Access: ⟦no⟧ for now⟧") << false;
    QTest::newRow("words after the outer text") << QStringLiteral("⟦Access: ⟦no⟧⟧ for now") << true;
    QTest::newRow("marker left open") << QStringLiteral("⟦Usage: qzupdate") << true;
}

void TstCliPseudoLanguage::theCheckSeesAnEscapedText()
{
    QFETCH(QString, output);
    QFETCH(bool, escapes);
    QCOMPARE(!escapedLines(output).isEmpty(), escapes);
}

void TstCliPseudoLanguage::everyTextComesFromACatalogue_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("help") << QStringLiteral("help");
    QTest::newRow("command-line help") << QStringLiteral("cli help");
    QTest::newRow("port list") << QStringLiteral("list");
    QTest::newRow("whole update with prompts") << QStringLiteral("update");
    QTest::newRow("firmware file not there") << QStringLiteral("no file");
    QTest::newRow("port not there") << QStringLiteral("no port");
    QTest::newRow("usage error") << QStringLiteral("usage");
    QTest::newRow("window without a display") << QStringLiteral("no display");
}

void TstCliPseudoLanguage::everyTextComesFromACatalogue()
{
    QFETCH(QString, kind);
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--model"), QStringLiteral("QZA-4411"), QStringLiteral("--serial"),
                       QStringLiteral("31415"), QStringLiteral("--version"), QStringLiteral("1.2.0"),
                       QStringLiteral("--new-version"), QStringLiteral("1.3.0")}));
    const QString missing = dir_.filePath(QStringLiteral("no such firmware.bin"));
    Run r;
    int expectedCode = 0;
    if (kind == QLatin1String("help")) {
        r = run({QStringLiteral("--help")});
    } else if (kind == QLatin1String("cli help")) {
        r = run({QStringLiteral("--cli"), QStringLiteral("--help")});
    } else if (kind == QLatin1String("list")) {
        r = run({QStringLiteral("--list-ports"), QStringLiteral("--port"), sim.path(), QStringLiteral("--port"),
                 QStringLiteral("/dev/qz-no-such-port")});
    } else if (kind == QLatin1String("update")) {
        // Enter before step 5 and before step 7.
        r = run({QStringLiteral("--cli"), QStringLiteral("--port"), sim.path(), QStringLiteral("--firmware"), firmware_,
                 QStringLiteral("--update-baud"), QStringLiteral("153600")},
                "\n\n");
    } else if (kind == QLatin1String("no file")) {
        r = run({QStringLiteral("--cli"), QStringLiteral("--port"), sim.path(), QStringLiteral("--firmware"), missing,
                 QStringLiteral("--yes")});
        expectedCode = 21;
    } else if (kind == QLatin1String("no port")) {
        r = run({QStringLiteral("--cli"), QStringLiteral("--port"), QStringLiteral("/dev/qz-no-such-port"),
                 QStringLiteral("--firmware"), firmware_, QStringLiteral("--yes")});
        expectedCode = 11;
    } else if (kind == QLatin1String("usage")) {
        r = run({QStringLiteral("--cli"), QStringLiteral("--port"), sim.path()});
        expectedCode = 2;
    } else {
        r = run({});
        expectedCode = 2;
    }
    QVERIFY2(r.exitCode == expectedCode, qPrintable(QString::number(r.exitCode) + QLatin1Char('\n') + r.out));
    QVERIFY2(r.out.contains(kOpen), qPrintable(r.out));
    const QStringList bad = escapedLines(r.out, pendingCatalogues());
    QVERIFY2(bad.isEmpty(), qPrintable(QStringLiteral("texts outside the catalogue:\n") + bad.join(QLatin1Char('\n')) +
                                       QStringLiteral("\n--- the whole output:\n") + r.out));
}

QTEST_GUILESS_MAIN(TstCliPseudoLanguage)
#include "tst_cli_pseudo_language.moc"
