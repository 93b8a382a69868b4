#include "app/port_listing.h"

#include "app/cli_texts.h"
#include "link/port_diagnosis.h"
#include "link/qt_serial_port.h"

#include <QFileInfo>
#include <QMap>
#include <QSerialPortInfo>

namespace qz {

namespace {

const QString kIndent = QStringLiteral("    ");

#ifndef Q_OS_WIN
// The same device however it is named (a /dev/serial/by-id link and its
// target). Windows ports are known by their names alone.
QString identity(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}
#endif

QString hex4(quint16 id)
{
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

}  // namespace

QString portListing(const PortTable& table, quint16 lang)
{
    QMap<QString, QSerialPortInfo> known;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        known.insert(info.portName().toUpper(), info);
#else
        known.insert(identity(info.systemLocation()), info);
#endif
    }
    QString out;
    for (const PortEntry& e : table.entries()) {
#ifdef Q_OS_WIN
        // Port n is COMn whether or not it exists: only those that do.
        const auto found = known.constFind(e.systemName.toUpper());
        if (found == known.cend())
            continue;
#else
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
                out += kIndent +
                       cliText(CliText::ListUsb, lang).arg(hex4(info.vendorIdentifier()), hex4(info.productIdentifier())) +
                       QLatin1Char('\n');
            if (!info.serialNumber().isEmpty())
                out += kIndent + cliText(CliText::ListSerialNumber, lang).arg(printableText(info.serialNumber())) +
                       QLatin1Char('\n');
        }
        const PortDiagnosis d = diagnosePort(e.systemName);
        out += kIndent + cliText(CliText::ListAccess, lang).arg(accessSummary(d, lang)) + QLatin1Char('\n');
        for (const QString& line : diagnosisLines(d, lang))
            for (const QString& part : line.split(QLatin1Char('\n')))
                out += kIndent + kIndent + part + QLatin1Char('\n');
    }
    if (out.isEmpty())
        out = cliText(CliText::ListNoPorts, lang) + QLatin1Char('\n');
    return out;
}

MessageSink withPortReason(MessageSink show, const QtSerialPort& port, quint16 lang, MessageSink tell,
                           ReasonOrder order)
{
    return [show = std::move(show), &port, lang, tell = std::move(tell), order](const QString& text) {
        const QStringList lines = portTroubleLines(port, lang);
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
