// The manual page qzupdate(1) says what --help says: every option the help
// lists has an entry in the page's section of its mode, and the entry holds
// the help's description word for word (the page may say more after it);
// the page names no option the help does not. Besides: the number of the
// wizard's steps, the settings file and the language variable.

#include "app/command_line.h"
#include "core/step.h"
#include "wizard/language.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

using namespace qz;

namespace {

// A line of troff as it reads: the font macros' words joined as they
// print, escapes undone.
QString plainLine(QString line)
{
    // Only lines that start with a font macro are rebuilt from their words; any other line that
    // starts with a dot is a request that prints nothing and gives an empty string.
    static const QRegularExpression macro(QStringLiteral("^\\.(B|I|BI|IB|BR|RB|IR|RI)\\s+(.*)$"));
    const QRegularExpressionMatch m = macro.match(line);
    if (m.hasMatch()) {
        // The words, quoted or not, printed without the blanks between them.
        static const QRegularExpression word(QStringLiteral("\"([^\"]*)\"|(\\S+)"));
        QString joined;
        // Two-letter macros such as BR alternate fonts with no space between the words, so `.BR
        // \-\-port " NAME"` prints "--port NAME"; one-letter ones such as B keep a blank between
        // their words.
        const bool alternating = m.captured(1).size() == 2;
        auto it = word.globalMatch(m.captured(2));
        while (it.hasNext()) {
            const QRegularExpressionMatch w = it.next();
            joined += w.captured(1).isNull() ? w.captured(2) : w.captured(1);
            if (!alternating)
                joined += QLatin1Char(' ');
        }
        line = joined.trimmed();
    } else if (line.startsWith(QLatin1Char('.'))) {
        return QString();
    }
    // Escapes are undone after the words are joined, so text from both macro and plain lines ends
    // up as it prints.
    line.replace(QLatin1String("\\-"), QLatin1String("-"));
    line.replace(QLatin1String("\\e"), QLatin1String("\\"));
    line.replace(QLatin1String("\\(aq"), QLatin1String("'"));
    line.replace(QLatin1String("\\&"), QString());
    return line;
}

// Collapses every run of whitespace to one blank and trims the ends, so help and page texts
// compare regardless of how their lines were wrapped.
QString normalised(QString text)
{
    return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

struct ManPage {
    QString whole;                                  // as it reads, blanks normalised
    // Keys are the plain tag line after .TP, for example "-h, --help"; the value is that entry's
    // following lines, each with a blank after it.
    QMap<QString, QMap<QString, QString>> entries;  // section -> "--name VALUE" -> text
    QStringList sections;
};

ManPage readManPage(const QString& path)
{
    ManPage page;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return page;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    QString section, entry;
    // Set by .TP: the next line is the entry's tag, not its text.
    bool tagNext = false;
    QStringList plain;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String(".SH "))) {
            // Quotes are dropped from the heading, so `.SH "FILES"` and `.SH FILES` give the same
            // section name.
            section = line.mid(4).remove(QLatin1Char('"')).trimmed();
            page.sections << section;
            entry.clear();
            continue;
        }
        if (line.startsWith(QLatin1String(".TP"))) {
            tagNext = true;
            entry.clear();
            continue;
        }
        const QString p = plainLine(line);
        plain << p;
        if (tagNext) {
            tagNext = false;
            entry = p;
            // Creates the entry with a null text. An entry with no text lines keeps that null
            // value, which the option check reports as "no entry".
            page.entries[section][entry];
            continue;
        }
        // A paragraph break ends the entry's text; the line's own plain form is empty, so nothing
        // more is appended until the next .TP.
        if (line.startsWith(QLatin1String(".PP")))
            entry.clear();
        if (!entry.isEmpty())
            page.entries[section][entry] += p + QLatin1Char(' ');
    }
    // Request lines add empty strings and extra blanks here; normalising removes them.
    page.whole = normalised(plain.join(QLatin1Char(' ')));
    return page;
}

const char* sectionOf(OptionGroup group)
{
    switch (group) {
    case OptionGroup::Window: return "WINDOW OPTIONS";
    case OptionGroup::CommandLine: return "COMMAND-LINE OPTIONS";
    case OptionGroup::Inventory: return "INVENTORY OPTIONS";
    case OptionGroup::Program: return "OTHER OPTIONS";
    }
    // Reached only for a group value that no case lists; its empty name matches no section.
    return "";
}

}  // namespace

class TstManPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyOptionAsTheHelpSaysIt();
    void noOptionTheHelpLacks();
    void stepsFilesAndEnvironment();

private:
    ManPage page_;
};

void TstManPage::initTestCase()
{
    // The page is read once for all checks. An unreadable file gives no sections, and this check
    // fails the whole test case.
    page_ = readManPage(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../packaging/man/qzupdate.1"));
    QVERIFY(!page_.sections.isEmpty());
}

void TstManPage::everyOptionAsTheHelpSaysIt()
{
    QStringList differ;
    for (const OptionHelp& o : optionHelp(0x0409)) {
        const QString section = QLatin1String(sectionOf(o.group));
        // With a value name the tag is, for example, "--port NAME", as the page writes it after
        // .TP.
        QString tag = QStringLiteral("--") + o.name;
        if (!o.valueName.isEmpty())
            tag += QLatin1Char(' ') + o.valueName;
        QString found;
        for (auto it = page_.entries.value(section).cbegin(); it != page_.entries.value(section).cend(); ++it)
            if (it.key() == tag || it.key().endsWith(QStringLiteral(", ") + tag))
                found = it.value();
        // The description loses its last character before the prefix test, so "Runs quietly."
        // matches a page that goes on "Runs quietly: for scripts ...".
        if (found.isNull())
            differ << section + QStringLiteral(": no entry ") + tag;
        // The page may go on with the last sentence ("for scripts: ...").
        else if (!normalised(found).startsWith(normalised(o.description).chopped(1)))
            differ << tag + QStringLiteral("\n  help: ") + normalised(o.description) + QStringLiteral("\n  page: ") +
                          normalised(found);
    }
    // Every difference is printed before the single verdict, so one run shows them all.
    for (const QString& d : differ)
        qWarning().noquote() << d;
    QVERIFY2(differ.isEmpty(), "the page says otherwise than the help (above)");
}

void TstManPage::noOptionTheHelpLacks()
{
    QSet<QString> known;
    for (const OptionHelp& o : optionHelp(0x0409))
        known << QLatin1String(sectionOf(o.group)) + QLatin1Char('|') + QStringLiteral("--") + o.name;
    for (OptionGroup g :
         {OptionGroup::Window, OptionGroup::CommandLine, OptionGroup::Inventory, OptionGroup::Program}) {
        const QString section = QLatin1String(sectionOf(g));
        for (const QString& tag : page_.entries.value(section).keys()) {
            // Keeps the last comma-separated name, then its first word: "-p, --port NAME" gives
            // "--port".
            const QString name = tag.section(QLatin1String(", "), -1).section(QLatin1Char(' '), 0, 0);
            QVERIFY2(known.contains(section + QLatin1Char('|') + name),
                     qPrintable(section + QStringLiteral(": ") + tag));
        }
    }
}

void TstManPage::stepsFilesAndEnvironment()
{
    // The page states the count in words, so it is checked against the constant separately.
    QVERIFY2(page_.whole.contains(QStringLiteral("the eight steps of an update")), "the number of steps");
    QCOMPARE(kStepCount, 8);
    QVERIFY(page_.sections.contains(QStringLiteral("FILES")));
    QVERIFY(page_.sections.contains(QStringLiteral("ENVIRONMENT")));
    // Exactly one FILES entry tag may contain the settings file's name.
    QVERIFY(page_.entries.value(QStringLiteral("FILES")).keys().filter(QStringLiteral("qzupdate.ini")).size() == 1);
    // The ENVIRONMENT entry's tag must be the variable's name exactly.
    QVERIFY(page_.entries.value(QStringLiteral("ENVIRONMENT")).contains(QString::fromLatin1(kLanguageIdVariable)));
}

QTEST_MAIN(TstManPage)
#include "tst_man_page.moc"
