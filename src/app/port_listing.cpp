/*
 * Builds the two port listings of the command line: a JSON document and an indented text for
 * people. Both walk the PortTable entries in order, look each one up in a single snapshot of what
 * the system reports through QSerialPortInfo, and add the result of diagnosePort with its reason
 * lines. On Windows an entry is listed only when the system knows its COM name. withPortReason
 * wraps a message sink so that the port's trouble lines reach a second sink before or after each
 * message.
 */
#include "app/port_listing.h"

#include "app/cli_texts.h"
#include "link/qt_serial_port.h"
#include "wizard/port_texts.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSerialPortInfo>

namespace qz {

namespace {

// One level of indent: detail lines get one, diagnosis lines two.
const QString kIndent = QStringLiteral("    ");

#ifndef Q_OS_WIN
// The same device however it is named (a /dev/serial/by-id link and its
// target). Windows ports are known by their names alone.
QString identity(const QString& path)
{
    // canonicalFilePath is empty when the path does not exist, so a missing device keeps its own
    // name as its key.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}
#endif

QString hex4(quint16 id)
{
    // Four lowercase hex digits, zero-padded: vendor 1027 gives "0403".
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

// What the system knows of each serial device, by the name it is looked up by.
QMap<QString, QSerialPortInfo> knownPorts()
{
    // Keyed exactly as lookupName keys the table's names, so the two meet; a second port under the
    // same key replaces the first.
    QMap<QString, QSerialPortInfo> known;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        known.insert(info.portName().toUpper(), info);
#else
        known.insert(identity(info.systemLocation()), info);
#endif
    }
    return known;
}

QString lookupName(const QString& systemName)
{
#ifdef Q_OS_WIN
    return systemName.toUpper();
#else
    return identity(systemName);
#endif
}

QString problemKey(const PortDiagnosis& d)
{
    // An unchecked diagnosis is reported as "unchecked" whatever its problem field holds.
    if (!d.checked)
        return QStringLiteral("unchecked");
    switch (d.problem) {
    case PortProblem::None: return QStringLiteral("none");
    case PortProblem::Shared: return QStringLiteral("shared");
    case PortProblem::Vanished: return QStringLiteral("vanished");
    case PortProblem::Missing: return QStringLiteral("missing");
    case PortProblem::NotSerial: return QStringLiteral("not-serial");
    case PortProblem::AccessRefused: return QStringLiteral("access-refused");
    case PortProblem::Busy: return QStringLiteral("busy");
    case PortProblem::Unknown: return QStringLiteral("unknown");
    }
    // Reached only when problem holds a value outside the listed cases.
    return QStringLiteral("unknown");
}

}  // namespace

QString portListingJson(const PortTable& table, quint16 lang)
{
    // One snapshot of the system's ports per listing, not one per entry.
    const QMap<QString, QSerialPortInfo> known = knownPorts();
    QJsonArray ports;
    for (const PortEntry& e : table.entries()) {
        const auto found = known.constFind(lookupName(e.systemName));
#ifdef Q_OS_WIN
        // Port n is COMn whether or not it exists: only those that do.
        if (found == known.cend())
            continue;
#endif
        QJsonObject port;
        port.insert(QStringLiteral("number"), e.number);
        port.insert(QStringLiteral("name"), printableText(table.displayName(e.number)));
        port.insert(QStringLiteral("device"), printableText(e.systemName));
        // Off Windows an entry the system does not know is still listed, with number, name and
        // device alone.
        if (found != known.cend()) {
            const QSerialPortInfo& info = found.value();
            if (!info.description().isEmpty())
                port.insert(QStringLiteral("description"), printableText(info.description()));
            if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
                port.insert(QStringLiteral("usbVendor"), hex4(info.vendorIdentifier()));
                port.insert(QStringLiteral("usbProduct"), hex4(info.productIdentifier()));
            }
            if (!info.serialNumber().isEmpty())
                port.insert(QStringLiteral("serialNumber"), printableText(info.serialNumber()));
        }
        const PortDiagnosis d = diagnosePort(e.systemName);
        // A shared port counts as openable, like one with no problem.
        port.insert(QStringLiteral("canOpen"), d.problem == PortProblem::None || d.problem == PortProblem::Shared);
        port.insert(QStringLiteral("problem"), problemKey(d));
        // The reason lines joined by newlines; an empty string when there are none.
        port.insert(QStringLiteral("reason"), diagnosisLines(d, lang).join(QLatin1Char('\n')));
        ports.append(port);
    }
    // The result is one object, {"ports": [...]}, indented.
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("ports"), ports}}).toJson(QJsonDocument::Indented));
}

QString portListing(const PortTable& table, quint16 lang)
{
    const QMap<QString, QSerialPortInfo> known = knownPorts();
    QString out;
    for (const PortEntry& e : table.entries()) {
#ifdef Q_OS_WIN
        // Port n is COMn whether or not it exists: only those that do.
        const auto found = known.constFind(e.systemName.toUpper());
        if (found == known.cend())
            continue;
#else
        // The same key as lookupName gives.
        const auto found = known.constFind(identity(e.systemName));
#endif
        out += printableText(table.displayName(e.number)) + QLatin1Char('\n');
        out += kIndent + cliText(CliText::ListDevice, lang).arg(printableText(e.systemName)) + QLatin1Char('\n');
        if (found != known.cend()) {
            const QSerialPortInfo& info = found.value();
            if (!info.description().isEmpty())
                out += kIndent + cliText(CliText::ListDescription, lang).arg(printableText(info.description())) +
                       QLatin1Char('\n');
            if (info.hasVendorIdentifier() && info.hasProductIdentifier())
                out +=
                    kIndent +
                    cliText(CliText::ListUsb, lang).arg(hex4(info.vendorIdentifier()), hex4(info.productIdentifier())) +
                    QLatin1Char('\n');
            if (!info.serialNumber().isEmpty())
                out += kIndent + cliText(CliText::ListSerialNumber, lang).arg(printableText(info.serialNumber())) +
                       QLatin1Char('\n');
        }
        const PortDiagnosis d = diagnosePort(e.systemName);
        out += kIndent + cliText(CliText::ListAccess, lang).arg(accessSummary(d, lang)) + QLatin1Char('\n');
        // A diagnosis line may hold newlines of its own; each part gets the double indent so a
        // long reason stays under its port.
        for (const QString& line : diagnosisLines(d, lang))
            for (const QString& part : line.split(QLatin1Char('\n')))
                out += kIndent + kIndent + part + QLatin1Char('\n');
    }
    // Empty when the table has no entries or, on Windows, none of them exists: one line saying
    // there are no ports.
    if (out.isEmpty())
        out = cliText(CliText::ListNoPorts, lang) + QLatin1Char('\n');
    return out;
}

// The port is captured by reference and must outlive the returned sink. Its trouble lines are read
// anew at every message, so they tell the port's state when the message is shown; with none, tell
// is not called.
MessageSink withPortReason(MessageSink show, const QtSerialPort& port, quint16 lang, MessageSink tell,
                           ReasonOrder order)
{
    return [show = std::move(show), &port, lang, tell = std::move(tell), order](const QString& text) {
        const QStringList lines = portTroubleLines(port, lang);
        // Joined lines with a closing newline, so the reason ends as a finished line.
        const QString reason = lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        if (order == ReasonOrder::BeforeMessage && !reason.isEmpty())
            tell(reason);
        if (show)
            show(text);
        if (order == ReasonOrder::AfterMessage && !reason.isEmpty())
            tell(reason);
    };
}

}  // namespace qz
