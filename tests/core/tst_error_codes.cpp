// Every error code of the list has its message in both languages, and the
// tables of the README and the manual page say what the list says: each
// code, with the first sentence of its English message.

#include "core/error_messages.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <iterator>

using namespace qz;

Q_DECLARE_METATYPE(qz::Error)

namespace {

using CodeLines = QList<std::pair<int, QString>>;

// The first sentence of a message: its lines, trimmed and joined, up to the
// one that ends with a full stop.
QString firstSentence(const QString& message)
{
    QStringList words;
    for (const QString& line : message.split(QStringLiteral("\r\n"))) {
        words << line.trimmed();
        if (line.trimmed().endsWith(QLatin1Char('.')))
            break;
    }
    return words.join(QLatin1Char(' '));
}

CodeLines fromTheList()
{
    CodeLines rows;
    for (Error e : kErrorCodes)
        rows.append({int(code(e)), firstSentence(errorMessage(e, 1033))});
    return rows;
}

QStringList linesOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
}

// The rows "| 11 | text |" of the README's section "### Error codes".
CodeLines fromTheReadme(const QStringList& lines)
{
    CodeLines rows;
    static const QRegularExpression row(QStringLiteral("^\\|\\s*(\\d+)\\s*\\|\\s*(.*?)\\s*\\|\\s*$"));
    bool inSection = false;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('#'))) {
            inSection = line == QLatin1String("### Error codes");
            continue;
        }
        const QRegularExpressionMatch m = row.match(line);
        if (inSection && m.hasMatch())
            rows.append({m.captured(1).toInt(), m.captured(2)});
    }
    return rows;
}

// The entries ".TP", ".B 11", text of the page's section DIAGNOSTICS.
CodeLines fromTheManPage(const QStringList& lines)
{
    CodeLines rows;
    static const QRegularExpression tag(QStringLiteral("^\\.B\\s+(\\d+)\\s*$"));
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String(".SH "))) {
            inSection = lines[i] == QLatin1String(".SH DIAGNOSTICS");
            continue;
        }
        if (!inSection || lines[i] != QLatin1String(".TP") || i + 2 >= lines.size())
            continue;
        const QRegularExpressionMatch m = tag.match(lines[i + 1]);
        if (m.hasMatch())
            rows.append(
                {m.captured(1).toInt(), QString(lines[i + 2]).replace(QLatin1String("\\-"), QLatin1String("-"))});
    }
    return rows;
}

QString described(const CodeLines& rows)
{
    QStringList out;
    for (const auto& [n, text] : rows)
        out << QString::number(n) + QStringLiteral(" ") + text;
    return out.join(QLatin1Char('\n'));
}

}  // namespace

class TstErrorCodes : public QObject {
    Q_OBJECT
private slots:
    void messagesInBothLanguages_data();
    void messagesInBothLanguages();
    void numbersOutsideTheListShowNothing();
    void documentedAsListed_data();
    void documentedAsListed();
    void detailsInBothLanguages();
};

void TstErrorCodes::messagesInBothLanguages_data()
{
    QTest::addColumn<Error>("error");
    for (Error e : kErrorCodes)
        QTest::newRow(qPrintable(QString::number(code(e)))) << e;
}

void TstErrorCodes::messagesInBothLanguages()
{
    QFETCH(Error, error);
    QVERIFY(isListedError(error));
    const QString english = errorMessage(error, 1033);
    const QString japanese = errorMessage(error, 1041);
    QVERIFY(!english.isEmpty());
    QVERIFY(!japanese.isEmpty());
    QVERIFY(english != japanese);
    // The number read back from a report or an exit code finds the same text.
    QCOMPARE(errorMessage(code(error), 1041), japanese);
    QVERIFY(errorMessage(Error::None, 1033).isEmpty());
}

void TstErrorCodes::numbersOutsideTheListShowNothing()
{
    for (int n = 0; n < 256; ++n) {
        const Error e = static_cast<Error>(n);
        if (isListedError(e))
            continue;
        QVERIFY2(errorMessage(e, 1033).isEmpty(), qPrintable(QString::number(n)));
        QVERIFY2(errorMessage(e, 1041).isEmpty(), qPrintable(QString::number(n)));
    }
}

void TstErrorCodes::documentedAsListed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("manPage");
    QTest::newRow("README") << QStringLiteral(QT_TESTCASE_SOURCEDIR "/../README.md") << false;
    QTest::newRow("manual page") << QStringLiteral(QT_TESTCASE_SOURCEDIR "/../packaging/man/qzupdate.1") << true;
}

// A code added to the list, renumbered or given another message shows here
// until the documentation says so too.
void TstErrorCodes::documentedAsListed()
{
    QFETCH(QString, path);
    QFETCH(bool, manPage);
    const QStringList lines = linesOf(path);
    QVERIFY2(!lines.isEmpty(), qPrintable(path));
    const CodeLines documented = manPage ? fromTheManPage(lines) : fromTheReadme(lines);
    const CodeLines listed = fromTheList();
    if (documented != listed)
        qWarning().noquote() << "documented:\n" + described(documented) + "\nlisted:\n" + described(listed);
    QCOMPARE(documented, listed);
}

void TstErrorCodes::detailsInBothLanguages()
{
    for (ErrorNote d : {ErrorNote::BackupOfBlankController, ErrorNote::NoBackupOfBlankController,
                        ErrorNote::SeveralBackupsOfThisAdapter, ErrorNote::NoBackupOfThisAdapter,
                        ErrorNote::BackupsToChooseFrom, ErrorNote::HowToChooseABackup}) {
        const QString english = errorNote(d, 1033);
        const QString japanese = errorNote(d, 1041);
        // Set apart from the message they follow.
        QVERIFY(english.startsWith(QStringLiteral("\r\n\r\n  ")));
        QVERIFY(japanese.startsWith(QStringLiteral("\r\n\r\n\u3000")));
        QVERIFY(english != japanese);
        QCOMPARE(errorNote(d, 1042), english);
    }
    // A line of a list: on a line of its own.
    QVERIFY(errorNote(ErrorNote::BackupChoiceLine, 1033).startsWith(QStringLiteral("\r\n  %1. ")));
    QVERIFY(errorNote(ErrorNote::BackupChoiceLine, 1041).startsWith(QStringLiteral("\r\n\u3000%1. ")));
}

QTEST_GUILESS_MAIN(TstErrorCodes)
#include "tst_error_codes.moc"
