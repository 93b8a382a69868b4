#include "app/inventory.h"

#include "app/cli_texts.h"
#include "app/cli_update.h"
#include "app/command_line.h"
#include "app/console.h"
#include "core/atomic_file.h"
#include "core/backup_file.h"
#include "core/display_text.h"
#include "core/error_codes.h"
#include "core/error_messages.h"
#include "core/port_lock.h"
#include "wizard/wizard_texts.h"
#include "link/port_diagnosis.h"
#include "link/qt_serial_port.h"
#include "wizard/port_texts.h"
#include "wizard/update_report.h"
#include "wizard/update_session.h"

#include <QCommandLineParser>
#include <QJsonDocument>
#include <QSet>
#include <QTextStream>

#include <algorithm>
#include <optional>

namespace qz {

bool parseInventoryOptions(const QStringList& args, InventoryOptions& out, QString& error, quint16 lang)
{
    auto usage = [&](const QString& why) {
        error = why + QLatin1Char('\n') + cliText(CliText::SeeInventoryHelp, lang);
        return false;
    };
    QCommandLineParser parser;
    QString reason;
    if (!parseModeArguments(parser, OptionGroup::Inventory, args, reason, out.help, out.version, lang))
        return usage(reason);
    if (out.help || out.version)
        return true;
    out.ports = parser.values(QStringLiteral("port"));
    out.ports.removeAll(QString());
    if (out.ports.isEmpty())
        return usage(cliText(CliText::InventoryNoPort, lang));
    const bool json = parser.isSet(QStringLiteral("json"));
    const bool csv = parser.isSet(QStringLiteral("csv"));
    if (json && csv)
        return usage(cliText(CliText::InventoryJsonAndCsv, lang));
    out.form = json ? InventoryForm::Json : csv ? InventoryForm::Csv : InventoryForm::Table;
    out.report = parser.value(QStringLiteral("report"));
    QString again, first;
    if (portNamedTwice(out.ports, again, first))
        return usage(cliText(CliText::InventoryNamedTwice, lang).arg(again, first));
    return true;
}

QString inventoryResult(const InventoryEntry& e)
{
    if (e.code == 0)
        return QStringLiteral("read");
    if (e.code == kCliInterrupted || e.code == kCliTerminated)
        return QStringLiteral("stopped");
    return QStringLiteral("failed");
}

namespace {

// A value read, for the table and the CSV: printable, without the blanks
// around it.
QString shownValue(const InventoryEntry& e, const QString& value)
{
    return e.valuesRead ? printableValue(value) : QString();
}

QString shownVersion(const InventoryEntry& e)
{
    return e.valuesRead ? firmwareVersionText(e.values.FirmwareVersion) : QString();
}

QString resultText(const InventoryEntry& e, quint16 lang)
{
    CliText id = CliText::InventoryFailed;
    switch (e.code) {
    case 0: return cliText(CliText::InventoryRead, lang);
    case kCliPortBusy: id = CliText::InventoryPortBusy; break;
    case kCliInterrupted:
    case kCliTerminated: id = CliText::InventoryStopped; break;
    case code(Error::InvalidPort):
    case code(Error::BadSettings): id = CliText::InventoryNoSuchPort; break;
    case code(Error::NoAnswer): id = CliText::InventoryNoAnswer; break;
    case code(Error::NoCts): id = CliText::InventoryNoCts; break;
    case code(Error::IncompleteAnswer): id = CliText::InventoryIncomplete; break;
    case code(Error::NoIdentity): id = CliText::InventoryNoIdentity; break;
    default: break;
    }
    return cliText(id, lang).arg(e.code);
}

// What stands for the part of a text left out.
QString mark()
{
    return QStringLiteral("...");
}

// The text cut in the middle to `width` columns.
QString elided(const QString& text, int width)
{
    if (displayColumns(text) <= width)
        return text;
    const int room = width - int(mark().size());
    if (room <= 0)
        return mark().left(qMax(width, 0));
    const int tailRoom = room / 2;
    const int headRoom = room - tailRoom;
    QString head;
    for (QChar c : text) {
        if (displayColumns(head + c) > headRoom)
            break;
        head += c;
    }
    QString tail;
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (displayColumns(text.at(i) + tail) > tailRoom)
            break;
        tail.prepend(text.at(i));
    }
    return head + mark() + tail;
}

QString padded(const QString& text, int width)
{
    return text + QString(qMax(0, width - displayColumns(text)), QLatin1Char(' '));
}

// A field as CSV. One that a spreadsheet would take for a formula (it
// starts with '=', '+', '-', '@', a tab or a carriage return) gets a leading
// "'", which makes it text there; the JSON keeps the value as it is.
QString csvField(const QString& value)
{
    const QStringView formulaStart = u"=+-@\t\r";
    const QString text = !value.isEmpty() && formulaStart.contains(value.front()) ? QLatin1Char('\'') + value : value;
    const bool plain = !text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
                       !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')) && text.trimmed() == text;
    if (plain)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

QString inventoryTable(const QList<InventoryEntry>& entries, quint16 lang, int width)
{
    const QString gap = QStringLiteral("  ");
    const QString none = QStringLiteral("-");
    QList<QStringList> rows{cliText(CliText::InventoryColumns, lang).split(QLatin1Char('|'))};
    for (const InventoryEntry& e : entries) {
        // A blank value (a controller without identity) is shown as "".
        auto value = [&](const QString& v) {
            if (!e.valuesRead)
                return none;
            const QString shown = shownValue(e, v);
            return shown.isEmpty() ? QStringLiteral("\"\"") : shown;
        };
        rows << QStringList{printableText(e.port),
                            value(e.values.ModelName),
                            value(e.values.SerialNumber),
                            e.valuesRead ? shownVersion(e) : none,
                            e.valuesRead ? QString::number(e.values.Item04Value) : none,
                            resultText(e, lang)};
    }
    const qsizetype columns = rows.first().size();
    QList<int> widths(columns, 0);
    for (const QStringList& row : rows)
        for (qsizetype c = 0; c < columns; ++c)
            widths[c] = qMax(widths[c], displayColumns(row.value(c)));
    // Too wide: the port gives up columns first (a long device path keeps
    // its beginning and its end), then the widest of the values (a value
    // full of unprintable bytes), then the widest of all; the result, which
    // the operator reads first, last of all.
    auto total = [&] {
        int sum = int(gap.size()) * int(columns - 1);
        for (int w : widths)
            sum += w;
        return sum;
    };
    auto narrow = [&](qsizetype from, qsizetype to, int minimum) {
        while (total() > width) {
            const auto widest = std::max_element(widths.begin() + from, widths.begin() + to);
            if (*widest <= minimum)
                return;
            --*widest;
        }
    };
    narrow(0, 1, 12);                        // the port
    narrow(1, columns - 1, 8);               // the values (a model name is 8)
    narrow(0, columns, int(mark().size()));  // any
    QString out;
    auto addLine = [&](const QStringList& cells) {
        QString line;
        for (qsizetype c = 0; c < columns; ++c) {
            const QString cell = elided(cells.value(c), widths[c]);
            line += c + 1 < columns ? padded(cell, widths[c]) + gap : cell;
        }
        out += line + QLatin1Char('\n');
    };
    addLine(rows.first());
    QStringList rule;
    for (int w : widths)
        rule << QString(w, QLatin1Char('-'));
    addLine(rule);
    for (qsizetype r = 1; r < rows.size(); ++r)
        addLine(rows.at(r));
    return out;
}

QString inventoryCsv(const QList<InventoryEntry>& entries)
{
    QString out = QStringLiteral("port,modelName,serialNumber,firmwareVersion,item04,item06,result,code\n");
    // For scripts: the model name and serial number as the controller holds
    // them, blanks included (quoted), so that they compare equal to what a
    // backup or a later read gives.
    const auto exact = [](const InventoryEntry& e, const QString& value) {
        return e.valuesRead ? displayText(value) : QString();
    };
    for (const InventoryEntry& e : entries) {
        const QStringList fields{printableText(e.port),
                                 exact(e, e.values.ModelName),
                                 exact(e, e.values.SerialNumber),
                                 shownVersion(e),
                                 e.valuesRead ? QString::number(e.values.Item04Value) : QString(),
                                 e.valuesRead ? QString::number(e.values.Item06Value) : QString(),
                                 inventoryResult(e),
                                 QString::number(e.code)};
        QStringList quoted;
        for (const QString& f : fields)
            quoted << csvField(f);
        out += quoted.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return out;
}

QJsonObject inventoryEntryJson(const InventoryEntry& e)
{
    const QJsonValue null(QJsonValue::Null);
    QJsonObject o;
    o.insert(QStringLiteral("port"), e.port);
    o.insert(QStringLiteral("result"), inventoryResult(e));
    o.insert(QStringLiteral("code"), e.code);
    o.insert(QStringLiteral("message"),
             e.portTrouble.isEmpty() ? e.message
                                     : e.message + QStringLiteral("\n\n") + e.portTrouble.join(QLatin1Char('\n')));
    o.insert(QStringLiteral("started"),
             e.started.isValid() ? QJsonValue(e.started.toUTC().toString(Qt::ISODateWithMs)) : null);
    o.insert(QStringLiteral("modelName"), e.valuesRead ? QJsonValue(textValueJson(e.values.ModelName)) : null);
    o.insert(QStringLiteral("serialNumber"), e.valuesRead ? QJsonValue(textValueJson(e.values.SerialNumber)) : null);
    o.insert(QStringLiteral("firmwareVersion"), e.valuesRead ? QJsonValue(shownVersion(e)) : null);
    o.insert(QStringLiteral("item04"), e.valuesRead ? QJsonValue(int(e.values.Item04Value)) : null);
    o.insert(QStringLiteral("item06"), e.valuesRead ? QJsonValue(int(e.values.Item06Value)) : null);
    return o;
}

QJsonArray inventoryJson(const QList<InventoryEntry>& entries)
{
    QJsonArray a;
    for (const InventoryEntry& e : entries)
        a.append(inventoryEntryJson(e));
    return a;
}

namespace {

// Reads the controllers one port after the other; a stop request ends the
// read in progress (its port closed) and leaves the ports after it unread.
class Inventory {
public:
    Inventory(quint16 lang, ConsoleStop& stops) : lang_(lang), stops_(stops)
    {
        QObject::connect(&stops_, &ConsoleStop::stopRequested, &stops_, [this](StopRequest request) {
            if (!stop_)
                stop_ = request;
            if (reading_)
                reading_->abortRun();
        });
    }

    QList<InventoryEntry> run(const QStringList& ports)
    {
        QList<InventoryEntry> entries;
        for (const QString& device : ports) {
            stops_.deliver();  // a stop that came meanwhile counts before the next port
            entries << (stop_ ? notBegun(device) : read(device));
        }
        return entries;
    }

    bool stopped() const { return stop_.has_value(); }
    // 130 for Ctrl-C, 143 for SIGTERM (and a closing console).
    int stopCode() const { return stop_ == StopRequest::Interrupt ? kCliInterrupted : kCliTerminated; }

private:
    InventoryEntry notBegun(const QString& device) const
    {
        InventoryEntry e;
        e.port = device;
        e.code = stopCode();
        return e;
    }

    InventoryEntry read(const QString& device)
    {
        InventoryEntry e;
        e.port = device;
        // An update of this tool on the port is not disturbed.
        PortLock lock;
        const PortLock::Result lockResult = lock.take(device);
        if (lockResult == PortLock::Result::Refused) {
            // Told once: the same folder refuses every port.
            const QString text = portLockRefusedText(lock, lang_);
            if (!lockTold_.contains(text))
                QTextStream(stderr) << text << Qt::endl;
            lockTold_.insert(text);
        }
        if (lockResult == PortLock::Result::Held) {
            e.code = kCliPortBusy;
            e.message =
                lock.holderPid() > 0
                    ? cliText(CliText::UpdateRunning, lang_).arg(device).arg(lock.holderPid()).arg(defaultHistoryPath())
                    : cliText(CliText::UpdateRunningNoPid, lang_).arg(device, defaultHistoryPath());
            return e;
        }
        int number = 1;
        const PortTable table = commandLinePortTable(device, number);
        QtSerialPort port(table);
        UpdateSession session(port, lang_);
        session.startUp();
        CommSettings comm = session.commSettings();
        comm.PortNumber = static_cast<quint8>(number);
        session.setCommSettings(comm);
        e.started = QDateTime::currentDateTimeUtc();
        reading_ = &session;
        session.readController();
        reading_ = nullptr;
        // A read that failed with the controller's access open leaves the
        // port open; nothing more is sent to it.
        if (port.isOpen())
            port.closePort();
        const SessionState& st = session.state();
        e.code = st.AbortRequested ? stopCode() : code(st.ErrorCode);
        e.valuesRead = e.code == 0 || e.code == code(Error::NoIdentity);
        e.values = st.Params;
        if (e.code != 0 && !st.AbortRequested) {
            e.message = withLineFeeds(errorMessage(st.ErrorCode, lang_, st.ErrorDetail));
            // Why the port did not open, where the system tells.
            e.portTrouble = portTroubleLines(port, lang_);
        }
        record(e);
        return e;
    }

    // The read's line in the history.
    void record(const InventoryEntry& e)
    {
        QJsonObject line = inventoryEntryJson(e);
        line.insert(QStringLiteral("kind"), QStringLiteral("inventory"));
        line.insert(QStringLiteral("tool"), toolVersionText());
        QString why;
        if (!appendHistoryLine(defaultHistoryPath(), line, why) && !historyTold_) {
            historyTold_ = true;
            QTextStream(stderr) << cliText(CliText::HistoryNotWritten, lang_).arg(defaultHistoryPath(), why)
                                << Qt::endl;
        }
    }

    quint16 lang_;
    ConsoleStop& stops_;
    std::optional<StopRequest> stop_;
    UpdateSession* reading_ = nullptr;
    bool historyTold_ = false;
    QSet<QString> lockTold_;
};

}  // namespace

int runInventory(const QStringList& arguments, quint16 lang)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    InventoryOptions o;
    QString error;
    if (!parseInventoryOptions(arguments.mid(1), o, error, lang)) {
        err << error << Qt::endl;
        return kCliUsage;
    }
    if (o.help || o.version) {
        out << (o.help ? inventoryUsage(lang) : programVersion()) << Qt::flush;
        return kCliOk;
    }
    // A report that cannot be written is known before anything is sent.
    if (!o.report.isEmpty() && !reportWritableOrTold(o.report, o.report, err, lang))
        return kCliUsage;

    ConsoleStop stops;
    Inventory inventory(lang, stops);
    const QList<InventoryEntry> entries = inventory.run(o.ports);

    switch (o.form) {
    case InventoryForm::Table: out << inventoryTable(entries, lang); break;
    case InventoryForm::Csv: out << inventoryCsv(entries); break;
    case InventoryForm::Json:
        out << QString::fromUtf8(QJsonDocument(inventoryJson(entries)).toJson(QJsonDocument::Indented));
        break;
    }
    out.flush();
    // Why a port was not read: the first line of its message, and what the
    // system tells of the port.
    int rc = kCliOk;
    int read = 0;
    for (const InventoryEntry& e : entries) {
        read += e.code == 0 ? 1 : 0;
        if (e.code != 0 && rc == kCliOk)
            rc = e.code;
        if (e.message.isEmpty())
            continue;
        err << printableText(e.port) << QStringLiteral(": ") << e.message.section(QLatin1Char('\n'), 0, 0)
            << QLatin1Char('\n');
        for (const QString& line : e.portTrouble)
            for (const QString& part : line.split(QLatin1Char('\n')))
                err << QStringLiteral("    ") << part << QLatin1Char('\n');
    }
    // A stopped inventory is incomplete, whatever came before the stop.
    if (inventory.stopped()) {
        err << cliText(CliText::InventoryStoppedNote, lang).arg(read).arg(entries.size()) << QLatin1Char('\n');
        rc = inventory.stopCode();
    }
    err.flush();
    if (!o.report.isEmpty()) {
        QString why;
        if (!writeFileAtomically(o.report, QJsonDocument(inventoryJson(entries)).toJson(QJsonDocument::Indented), why))
            err << cliText(CliText::ReportNotWritten, lang).arg(o.report, why) << Qt::endl;
    }
    stops.finished();
    return rc;
}

}  // namespace qz
