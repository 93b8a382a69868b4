/*
 * Reads the settings text "baud,parity,data,stop" into PortSettings. Blanks around a field are
 * allowed; baud and data bits must be plain digits. Every field is checked before out is written,
 * so on any refusal out keeps its previous values.
 */
#include "link/serial_port.h"

#include <QStringList>

namespace qz {

namespace {

// A field of plain decimal digits (no sign, no blanks inside).
bool isDecimal(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

}  // namespace

bool parseSettingsText(const QString& text, PortSettings& out)
{
    const QStringList f = text.split(QLatin1Char(','));
    if (f.size() != 4)
        return false;
    const QString baudText = f[0].trimmed();
    // The cap of 8 digits keeps toLongLong in range; "99999999" still parses and is then refused
    // by the limit of 4000000.
    if (!isDecimal(baudText) || baudText.size() > 8)
        return false;
    const qint64 baud = baudText.toLongLong();
    if (baud <= 0 || baud > 4000000)
        return false;
    const QString par = f[1].trimmed().toUpper();
    // The size check keeps "EN" from passing as a substring of ENOSM.
    if (par.size() != 1 || !QStringLiteral("ENOSM").contains(par))
        return false;
    const QString dataText = f[2].trimmed();
    if (!isDecimal(dataText) || dataText.size() > 2)
        return false;
    const int data = dataText.toInt();
    if (data < 4 || data > 8)
        return false;
    const QString stop = f[3].trimmed();
    int stop10 = 0;
    // Only these exact texts match: "1.0" or "01" are refused.
    if (stop == QLatin1String("1"))
        stop10 = 10;
    else if (stop == QLatin1String("1.5"))
        stop10 = 15;
    else if (stop == QLatin1String("2"))
        stop10 = 20;
    else
        return false;
    out.baudRate = static_cast<qint32>(baud);
    out.parity = par.at(0).toLatin1();
    out.dataBits = data;
    out.stopBitsTimesTen = stop10;
    return true;
}

}  // namespace qz
