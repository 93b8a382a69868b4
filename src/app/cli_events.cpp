/*
 * Turns an update session's progress into one-line "@qz" events on a text stream, and reads such
 * lines back. CliEventWriter listens to three UpdateSession signals and is also called directly
 * for the prompt, a diagnosis and the result. Every line passes through write, which runs the
 * beforeLine_ hook before writeLine. catchUp runs before step, prompt and result lines, so a
 * reader learns a new model or backup file first.
 */
#include "app/cli_events.h"

#include "core/update_rates.h"
#include "wizard/update_plan.h"
#include "wizard/update_session.h"

namespace qz {

namespace {

const QString kPrefix = QStringLiteral("@qz ");

// The kinds whose one word is a text that may hold blanks.
bool isTextKind(const QString& kind)
{
    return kind == QLatin1String("model") || kind == QLatin1String("backup") || kind == QLatin1String("message") ||
           kind == QLatin1String("diagnosis");
}

// The line speed of a working step.
int stepRate(const SessionState& st)
{
    // Boot-mode steps run at the update rate picked by index; an invalid index falls back to
    // kDefaultUpdateBaudIndex, so kUpdateBaudRates is never read out of range. Other steps report
    // the comm rate text as a number, which is 0 when the text is not a number.
    if (plannedStep(st.step()).bootMode) {
        const int index =
            isValidUpdateBaudIndex(st.Comm.UpdateBaudIndex) ? st.Comm.UpdateBaudIndex : kDefaultUpdateBaudIndex;
        return kUpdateBaudRates[index].rate;
    }
    return st.Comm.CommBaudRate.toInt();
}

}  // namespace

// The backslash is doubled before any \xNN is written, so unescapedEventText cannot mistake a
// backslash of the text for an escape. Every escaped character is below U+00A0, so two lowercase
// hex digits always suffice: a line feed becomes \x0a. Blanks stay, which is why a text has to
// come last on its line.
QString escapedEventText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString unescapedEventText(const QString& word)
{
    QString out;
    out.reserve(word.size());
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word.at(i) != QLatin1Char('\\') || i + 1 >= word.size()) {
            out += word.at(i);
        } else if (word.at(i + 1) == QLatin1Char('x') && i + 3 < word.size()) {
            bool ok = false;
            const ushort u = word.mid(i + 2, 2).toUShort(&ok, 16);
            out += ok ? QChar(u) : word.at(i);
            i += ok ? 3 : 0;
        } else {
            out += word.at(i + 1);
            ++i;
        }
    }
    return out;
}

// Blanks also become \x20, so the port stays one word when a line is split at blanks: "COM 3"
// gives "COM\x203".
QString eventPortWord(const QString& port)
{
    return escapedEventText(port).replace(QLatin1Char(' '), QLatin1String("\\x20"));
}

// The kind ends at the first blank after the prefix. A line with no such blank holds only its kind
// and gets the port appended. "@qz result 33" with /dev/ttyUSB1 gives "@qz result /dev/ttyUSB1
// 33".
QString eventLineWithPort(const QString& line, const QString& port)
{
    const qsizetype kindEnd = line.indexOf(QLatin1Char(' '), kPrefix.size());
    const QString word = QLatin1Char(' ') + eventPortWord(port);
    return kindEnd < 0 ? line + word : line.left(kindEnd) + word + line.mid(kindEnd);
}

// No event comes back for a line without the prefix, or for one whose kind is empty, as after a
// double blank. A text kind yields exactly one word, which may be empty. Other kinds split at each
// blank and yield no words when nothing follows the kind.
std::optional<CliEvent> parseCliEvent(const QString& line)
{
    if (!line.startsWith(kPrefix))
        return std::nullopt;
    const QString body = line.mid(kPrefix.size());
    CliEvent e;
    e.kind = body.section(QLatin1Char(' '), 0, 0);
    if (e.kind.isEmpty())
        return std::nullopt;
    const qsizetype blank = body.indexOf(QLatin1Char(' '));
    const QString rest = blank < 0 ? QString() : body.mid(blank + 1);
    if (isTextKind(e.kind))
        e.words = QStringList{unescapedEventText(rest)};
    else if (!rest.isEmpty())
        e.words = rest.split(QLatin1Char(' '));
    return e;
}

// The lambdas capture this, so the writer has to stay alive for as long as the session can emit
// these signals.
CliEventWriter::CliEventWriter(UpdateSession& session, QTextStream& out) : s_(session), out_(out)
{
    // Connected to the session's own context: they end with the session.
    QObject::connect(&s_, &UpdateSession::runningChanged, &s_, [this](bool running) {
        catchUp();
        if (running) {
            const SessionState& st = s_.state();
            write(QStringLiteral("step"), QStringLiteral("%1 %2").arg(stepLabel(stepOf(st.StepNo))).arg(stepRate(st)));
        }
    });
    QObject::connect(&s_, &UpdateSession::flashBlock, &s_, [this](int block, FlashBlockWork work) {
        if (work == FlashBlockWork::ReadFile || !s_.runInProgress())
            return;
        write(QStringLiteral("block"),
              QStringLiteral("%1 %2").arg(block).arg(work == FlashBlockWork::Write ? QLatin1String("write")
                                                                                   : QLatin1String("verify")));
    });
    QObject::connect(&s_, &UpdateSession::messageRequested, &s_,
                     [this](const QString& text) { write(QStringLiteral("message"), escapedEventText(text)); });
}

// Each value is remembered once it is written, so the same model or path again writes nothing. The
// model is compared trimmed, and an empty model or path is never written.
void CliEventWriter::catchUp()
{
    const SessionState& st = s_.state();
    const QString model = st.Params.ModelName.trimmed();
    if (!model.isEmpty() && model != model_) {
        model_ = model;
        write(QStringLiteral("model"), escapedEventText(model));
    }
    if (!st.Backup.Path.isEmpty() && st.Backup.Path != backup_) {
        backup_ = st.Backup.Path;
        write(QStringLiteral("backup"), escapedEventText(backup_));
    }
}

void CliEventWriter::promptReached()
{
    catchUp();
    // The step the answer leads to: the next one of the plan that asks first.
    const Step now = s_.state().step();
    write(QStringLiteral("prompt"), QString::number(stepLabel(nextPromptedStep(now).value_or(now))));
}

void CliEventWriter::diagnosis(const QString& text)
{
    write(QStringLiteral("diagnosis"), escapedEventText(text));
}

void CliEventWriter::finished(int exitCode)
{
    catchUp();
    write(QStringLiteral("result"), QString::number(exitCode));
}

void CliEventWriter::write(const QString& kind, const QString& rest)
{
    if (beforeLine_)
        beforeLine_();
    writeLine(out_, kind, rest);
}

void CliEventWriter::writeLine(QTextStream& out, const QString& kind, const QString& rest)
{
    out << kPrefix << kind << QLatin1Char(' ') << rest << Qt::endl;
}

}  // namespace qz
