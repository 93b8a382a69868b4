/*
 * Builds qzupdate's argument reading and help texts from one table of option rows, each tying a
 * name to its mode, value name, translated description and visibility. addOptions feeds one mode's
 * rows, plus the Program rows, into a QCommandLineParser. refusalReason walks the raw arguments
 * itself to name the first bad word in the user's terms, and parseModeArguments and
 * parseWindowOptions combine both checks. switchGiven reads the arguments with every row of every
 * mode to tell which mode was asked for before that mode's own parser runs. The help lays the same
 * rows out in two columns, wrapping descriptions by display columns so that wide characters count
 * double.
 */
#include "app/command_line.h"

#include "app/cli_texts.h"
#include "app/console.h"
#include "core/option_argument.h"
#include "core/update_rates.h"
#include "wizard/wizard_texts.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QSet>

namespace qz {

namespace {

// A name may appear in several groups (port, json, backup-dir, restore, report), once per group,
// each row with its own description and value name.
struct OptionRow {
    OptionGroup group;
    const char* name;
    const char* letter;     // the one-letter name, or nullptr
    const char* valueName;  // nullptr: a switch
    CliText description;
    // A hidden row is still parsed but left out of the help and of optionHelp.
    bool hidden;
};

// In the order the help lists them. An option of both modes has one row in
// each, with the meaning it has there.
const OptionRow kOptions[] = {
    {OptionGroup::Window, "port", nullptr, "PATH", CliText::OptWindowPort, false},
    {OptionGroup::Window, "demo", nullptr, nullptr, CliText::OptDemo, false},
    {OptionGroup::Window, "backup-dir", nullptr, "DIR", CliText::OptBackupDir, false},
    {OptionGroup::Window, "restore", nullptr, "FILE", CliText::OptWindowRestore, false},
    {OptionGroup::Window, "list-ports", nullptr, nullptr, CliText::OptListPorts, false},
    {OptionGroup::Window, "json", nullptr, nullptr, CliText::OptJson, false},
    // Pictures of the window for the tests and the documentation.
    {OptionGroup::Window, "screenshot", nullptr, "FILE", CliText::OptScreenshot, true},
    {OptionGroup::CommandLine, "cli", nullptr, nullptr, CliText::OptCli, false},
    {OptionGroup::CommandLine, "port", nullptr, "DEVICE", CliText::OptCliPort, false},
    {OptionGroup::CommandLine, "firmware", nullptr, "FILE", CliText::OptFirmware, false},
    {OptionGroup::CommandLine, "update-baud", nullptr, "RATE", CliText::OptUpdateBaud, false},
    {OptionGroup::CommandLine, "expect-sha256", nullptr, "HEX", CliText::OptExpectSha256, false},
    {OptionGroup::CommandLine, "yes", nullptr, nullptr, CliText::OptYes, false},
    {OptionGroup::CommandLine, "model", nullptr, "NAME", CliText::OptModel, false},
    {OptionGroup::CommandLine, "serial", nullptr, "DIGITS", CliText::OptSerial, false},
    {OptionGroup::CommandLine, "restore", nullptr, "BACKUP", CliText::OptCliRestore, false},
    {OptionGroup::CommandLine, "restore-anyway", nullptr, nullptr, CliText::OptRestoreAnyway, false},
    {OptionGroup::CommandLine, "restore-blank", nullptr, nullptr, CliText::OptRestoreBlank, false},
    {OptionGroup::CommandLine, "allow-downgrade", nullptr, nullptr, CliText::OptAllowDowngrade, false},
    {OptionGroup::CommandLine, "backup-dir", nullptr, "DIR", CliText::OptBackupDir, false},
    {OptionGroup::CommandLine, "dismiss", nullptr, "BACKUP", CliText::OptDismiss, false},
    {OptionGroup::CommandLine, "report", nullptr, "FILE", CliText::OptReport, false},
    {OptionGroup::CommandLine, "events", nullptr, nullptr, CliText::OptEvents, false},
    {OptionGroup::Inventory, "inventory", nullptr, nullptr, CliText::OptInventory, false},
    {OptionGroup::Inventory, "port", nullptr, "DEVICE", CliText::OptInventoryPort, false},
    {OptionGroup::Inventory, "json", nullptr, nullptr, CliText::OptInventoryJson, false},
    {OptionGroup::Inventory, "csv", nullptr, nullptr, CliText::OptInventoryCsv, false},
    {OptionGroup::Inventory, "report", nullptr, "FILE", CliText::OptInventoryReport, false},
    {OptionGroup::Program, "help", "h", nullptr, CliText::OptHelp, false},
    {OptionGroup::Program, "version", "v", nullptr, CliText::OptVersion, false},
};

// The help's width in terminal columns.
constexpr int kHelpWidth = 79;

// Program rows belong to every mode, so help and version are accepted whichever way the program
// starts.
bool inMode(const OptionRow& row, OptionGroup mode)
{
    return row.group == mode || row.group == OptionGroup::Program;
}

// For the update-baud row the translated text gets every rate of kUpdateBaudRates joined by ", "
// as %1 and the default rate's text as %2; every other description is returned as translated.
QString description(const OptionRow& row, quint16 lang)
{
    QString text = cliText(row.description, lang);
    if (row.description == CliText::OptUpdateBaud) {
        QStringList rates;
        for (const UpdateBaudRate& r : kUpdateBaudRates)
            rates << QString::fromLatin1(r.text);
        text = text.arg(rates.join(QStringLiteral(", ")),
                        QString::fromLatin1(kUpdateBaudRates[kDefaultUpdateBaudIndex].text));
    }
    return text;
}

// The letter goes before the long name when there is one; a null valueName gives an empty value
// name, which the parser treats as a switch.
QCommandLineOption commandLineOption(const OptionRow& row, quint16 lang)
{
    QStringList names{QString::fromLatin1(row.name)};
    if (row.letter)
        names.prepend(QString::fromLatin1(row.letter));
    QCommandLineOption option(names, description(row, lang),
                              row.valueName ? QString::fromLatin1(row.valueName) : QString());
    if (row.hidden)
        option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

// Returns the first row of the mode, or of Program, whose long name or letter equals name. Since a
// name occurs once per group, the group decides which row's value name applies.
const OptionRow* findOption(OptionGroup mode, const QString& name)
{
    for (const OptionRow& row : kOptions)
        if (inMode(row, mode) && (name == QLatin1String(row.name) || (row.letter && name == QLatin1String(row.letter))))
            return &row;
    return nullptr;
}

// Lines of at most `width` columns, broken at blanks and around wide
// characters (Japanese has no blanks between words).
QStringList wrapped(const QString& paragraph, int width)
{
    QStringList pieces;  // words of narrow characters, single wide characters, blanks
    bool inWord = false;
    // A non-blank, one-column character extends the current word; each blank and each wide
    // character is a piece of its own. Example: "ab 漢字." gives "ab", " ", "漢", "字", ".", because
    // the "." follows a wide piece.
    for (QChar c : paragraph) {
        const bool narrowWord = c != QLatin1Char(' ') && displayColumns(QString(c)) == 1;
        if (narrowWord && inWord)
            pieces.last() += c;
        else
            pieces << QString(c);
        inWord = narrowWord;
    }
    // Closing punctuation stays at the end of its line: the piece before
    // it goes to the next line with it.
    static const QString closing = QStringLiteral("、。）)」.,");
    // Out of range counts as no closing piece, so the lookahead at the last piece is harmless.
    auto closes = [&](qsizetype i) {
        return i < pieces.size() && pieces.at(i).size() == 1 && closing.contains(pieces.at(i).at(0));
    };
    QStringList lines;
    QString line;
    bool blank = false;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString& piece = pieces.at(i);
        // A blank is remembered only after text on the line, so leading blanks and blanks at a
        // break are dropped and a run of blanks becomes one.
        if (piece == QLatin1String(" ")) {
            blank = !line.isEmpty();
            continue;
        }
        const QString next = line + (blank ? QStringLiteral(" ") : QString()) + piece;
        // A following closing piece is counted as well, so a piece is moved down together with the
        // punctuation that must stay beside it.
        const int needed = displayColumns(next) + (closes(i + 1) ? displayColumns(pieces.at(i + 1)) : 0);
        // Never breaks before a closing piece or onto an empty line, so one piece wider than width
        // stays on a line of its own, too long. Width 4 on "漢","字","。": "漢字" needs 4+2 > 4, so "漢"
        // ends a line and "字。" forms the next.
        if (!line.isEmpty() && needed > width && !closes(i)) {
            lines << line;
            line = piece;
        } else {
            line = next;
        }
        blank = false;
    }
    // An empty paragraph still gives one empty line, so a blank line in a description stays in the
    // help.
    if (!line.isEmpty() || lines.isEmpty())
        lines << line;
    return lines;
}

// For example "  -h, --help" or "  --port PATH": two blanks of indent, then the letter, the long
// name and the value name.
QString optionColumn(const OptionRow& row)
{
    QString left = QStringLiteral("  ");
    if (row.letter)
        left += QStringLiteral("-%1, ").arg(QLatin1String(row.letter));
    left += QStringLiteral("--%1").arg(QLatin1String(row.name));
    if (row.valueName)
        left += QLatin1Char(' ') + QLatin1String(row.valueName);
    return left;
}

}  // namespace

// The letter names are not listed; the descriptions match the help's, rates filled in.
QList<OptionHelp> optionHelp(quint16 languageId)
{
    QList<OptionHelp> out;
    for (const OptionRow& row : kOptions) {
        if (row.hidden)
            continue;
        out << OptionHelp{row.group, QString::fromLatin1(row.name),
                          row.valueName ? QString::fromLatin1(row.valueName) : QString(), description(row, languageId)};
    }
    return out;
}

void addOptions(QCommandLineParser& parser, OptionGroup mode, quint16 languageId)
{
    // Single-dash words are read as long options, so "-port" means "--port" and "-h" still finds
    // the row whose letter is h.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRow& row : kOptions)
        if (inMode(row, mode))
            parser.addOption(commandLineOption(row, languageId));
}

QString refusalReason(OptionGroup mode, const QStringList& args, quint16 lang)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        const QString name = optionName(arg);
        const OptionRow* row = name.isEmpty() ? nullptr : findOption(mode, name);
        // An "=" anywhere counts as an inline value, e.g. "--port=/dev/x" carries its value.
        const bool inlineValue = arg.contains(QLatin1Char('='));
        if (!row && !name.isEmpty() && name != QLatin1String("-")) {
            // An option of another way of starting says so.
            const QString given = arg.section(QLatin1Char('='), 0, 0);
            // Inventory has two other modes to check; Window and CommandLine each have one, the
            // other of the two.
            if (mode == OptionGroup::Inventory) {
                if (findOption(OptionGroup::Window, name) || findOption(OptionGroup::CommandLine, name))
                    return cliText(CliText::NotOfInventory, lang).arg(given);
            } else {
                const OptionGroup other = mode == OptionGroup::Window ? OptionGroup::CommandLine : OptionGroup::Window;
                if (findOption(other, name))
                    return cliText(mode == OptionGroup::Window ? CliText::OptionOfCommandLine : CliText::OptionOfWindow,
                                   lang)
                        .arg(given);
            }
        }
        // Reached too for an option of no mode, and for a switch given "=value".
        if (!row || (!row->valueName && inlineValue))
            return cliText(CliText::UnknownArgument, lang).arg(arg);
        if (!row->valueName || inlineValue)
            continue;
        // The end of the arguments or a word starting with "--" counts as a missing value; a
        // single-dash word is taken as the value.
        if (i + 1 >= args.size() || args.at(i + 1).startsWith(QLatin1String("--")))
            return cliText(CliText::MissingValue, lang).arg(arg);
        // Skipping the value keeps it from being checked as an option, e.g. the path after
        // --firmware.
        ++i;  // the value
    }
    return QString();
}

bool parseModeArguments(QCommandLineParser& parser, OptionGroup mode, const QStringList& args, QString& why, bool& help,
                        bool& version, quint16 lang)
{
    addOptions(parser, mode, lang);
    // The parser takes its first word as the program name, hence the prepended name; any
    // positional word is refused too.
    const bool parsed =
        parser.parse(QStringList{QStringLiteral("qzupdate")} + args) && parser.positionalArguments().isEmpty();
    // The reason in the user's words; it also catches an option where a
    // value should be ("--port --firmware f"), which the parser takes as the
    // value.
    const QString reason = refusalReason(mode, args, lang);
    // refusalReason runs even when parsing succeeded, and its message wins over the parser's error
    // text.
    if (!parsed || !reason.isEmpty()) {
        why = reason.isEmpty() ? parser.errorText() : reason;
        return false;
    }
    help = parser.isSet(QStringLiteral("help"));
    // With both given, help wins and version reads false.
    version = !help && parser.isSet(QStringLiteral("version"));
    return true;
}

namespace {

// Whether the arguments hold the switch, read with every option of every
// mode, so that the value of another option is not taken for it.
bool switchGiven(const QStringList& arguments, const QString& switchName)
{
    // A parser of its own, so the mode's parser is added to only once and this call leaves no
    // state behind.
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Names shared by several groups are added once, since the parser refuses an option whose name
    // was already added.
    QSet<QString> added;
    for (const OptionRow& row : kOptions) {
        const QString name = QString::fromLatin1(row.name);
        if (!added.contains(name)) {
            added.insert(name);
            // The descriptions are never shown from this parser, so their language makes no
            // difference.
            parser.addOption(commandLineOption(row, 1033));
        }
    }
    parser.parse(arguments);  // a usage error is told by the mode's own parser
    return parser.isSet(switchName);
}

}  // namespace

bool commandLineUpdateRequested(const QStringList& arguments)
{
    return switchGiven(arguments, QStringLiteral("cli"));
}

bool inventoryRequested(const QStringList& arguments)
{
    return switchGiven(arguments, QStringLiteral("inventory"));
}

namespace {

// The width of the option column: the widest option of the help, and two
// blanks.
int optionColumnWidth()
{
    // Measured over every group, so all sections align to one column. The widest visible row, "
    // --expect-sha256 HEX", has 21 characters; the width is 23 and descriptions wrap at 79 - 23 =
    // 56 columns.
    int width = 0;
    for (const OptionRow& row : kOptions)
        if (!row.hidden)
            width = qMax(width, int(optionColumn(row).size()));
    return width + 2;
}

// The options of a group, each with its description wrapped beside it.
QString optionLines(OptionGroup group, quint16 lang)
{
    const int width = optionColumnWidth();
    QString text;
    for (const OptionRow& row : kOptions) {
        if (row.group != group || row.hidden)
            continue;
        // Only a description's first line shows the option; later lines get blanks of the same
        // width.
        QString left = optionColumn(row).leftJustified(width);
        // Each line of the description is wrapped as its own paragraph.
        for (const QString& paragraph : description(row, lang).split(QLatin1Char('\n'))) {
            for (const QString& line : wrapped(paragraph, kHelpWidth - width)) {
                text += left + line + QLatin1Char('\n');
                left = QString(width, QLatin1Char(' '));
            }
        }
    }
    return text;
}

QString wrappedParagraph(const QString& paragraph)
{
    // Wraps at the full help width and ends with a line break, ready to be joined.
    return wrapped(paragraph, kHelpWidth).join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace

QString programHelp(quint16 lang)
{
    // Each section is an empty line, its title, then its option lines.
    auto section = [&](OptionGroup group, CliText title) {
        return QLatin1Char('\n') + cliText(title, lang) + QLatin1Char('\n') + optionLines(group, lang);
    };
    return cliText(CliText::HelpUsage, lang) + QLatin1Char('\n') +
           section(OptionGroup::Window, CliText::HelpWindowOptions) +
           section(OptionGroup::CommandLine, CliText::HelpCliOptions) + QLatin1Char('\n') +
           cliText(CliText::ExitCodes, lang) + QLatin1Char('\n') +
           section(OptionGroup::Inventory, CliText::HelpInventoryOptions) +
           section(OptionGroup::Program, CliText::HelpOtherOptions);
}

QString commandLineUsage(quint16 lang)
{
    // The CommandLine rows are followed by the Program rows with no title of their own between
    // them.
    return cliText(CliText::Usage, lang) + QLatin1Char('\n') + wrappedParagraph(cliText(CliText::CliHelpIntro, lang)) +
           QLatin1Char('\n') + cliText(CliText::CliHelpOptions, lang) + QLatin1Char('\n') +
           optionLines(OptionGroup::CommandLine, lang) + optionLines(OptionGroup::Program, lang) + QLatin1Char('\n') +
           wrappedParagraph(cliText(CliText::CliHelpSeveralPorts, lang)) + QLatin1Char('\n') +
           cliText(CliText::ExitCodes, lang) + QLatin1Char('\n');
}

QString inventoryUsage(quint16 lang)
{
    // Laid out like commandLineUsage, with the inventory's texts and rows.
    return cliText(CliText::InventoryUsage, lang) + QLatin1Char('\n') +
           wrappedParagraph(cliText(CliText::InventoryIntro, lang)) + QLatin1Char('\n') +
           cliText(CliText::CliHelpOptions, lang) + QLatin1Char('\n') + optionLines(OptionGroup::Inventory, lang) +
           optionLines(OptionGroup::Program, lang) + QLatin1Char('\n') + cliText(CliText::InventoryExitCodes, lang) +
           QLatin1Char('\n');
}

QString programVersion()
{
    return toolVersionText() + QLatin1Char('\n');
}

WindowStart parseWindowOptions(const QStringList& arguments, GuiOptions& options, QString& output, quint16 languageId)
{
    QCommandLineParser parser;
    addOptions(parser, OptionGroup::Window, languageId);
    // The reason in the user's words, and where the help is.
    const QString reason = refusalReason(OptionGroup::Window, arguments.mid(1), languageId);
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty() || !reason.isEmpty()) {
        // The order is refusalReason's message, then the parser's error; a parse without an error
        // that still has positional words quotes the first of them as unknown.
        const QString error =
            !reason.isEmpty() ? reason
            : parser.errorText().isEmpty()
                ? cliText(CliText::UnknownArgument, languageId).arg(parser.positionalArguments().first())
                : parser.errorText();
        output = QStringLiteral("qzupdate: %1\n%2\n").arg(error, cliText(CliText::SeeProgramHelp, languageId));
        return WindowStart::UsageError;
    }
    // Help is checked before version, and either one ends before any window option is read.
    if (parser.isSet(QStringLiteral("help"))) {
        output = programHelp(languageId);
        return WindowStart::Exit;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        output = programVersion();
        return WindowStart::Exit;
    }
    // --port may be repeated; every value is kept in order.
    options.portPaths = parser.values(QStringLiteral("port"));
    options.screenshotPath = parser.value(QStringLiteral("screenshot"));
    options.demo = parser.isSet(QStringLiteral("demo"));
    options.backupDir = parser.value(QStringLiteral("backup-dir"));
    options.restorePath = parser.value(QStringLiteral("restore"));
    options.listPorts = parser.isSet(QStringLiteral("list-ports"));
    options.json = parser.isSet(QStringLiteral("json"));
    // --json only shapes the port list, so without --list-ports it is a usage error.
    if (options.json && !options.listPorts) {
        output =
            QStringLiteral("qzupdate: %1\n%2\n")
                .arg(cliText(CliText::JsonWithoutListPorts, languageId), cliText(CliText::SeeProgramHelp, languageId));
        return WindowStart::UsageError;
    }
    return WindowStart::Run;
}

}  // namespace qz
