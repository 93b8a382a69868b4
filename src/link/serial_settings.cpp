#include "link/serial_port.h"

#include <QStringList>

namespace qz {

bool parseSettingsText(const QString& text, PortSettings& out)
{
    const QStringList f = text.split(QLatin1Char(','));
    if (f.size() != 4)
        return false;
    bool ok = false;
    const QString baudText = f[0].trimmed();
    const qint64 baud = baudText.toLongLong(&ok);
    if (!ok || baud <= 0 || baud > 4000000 || baudText.startsWith(QLatin1Char('+')))
        return false;
    const QString par = f[1].trimmed().toUpper();
    if (par.size() != 1 || !QStringLiteral("ENOSM").contains(par))
        return false;
    const int data = f[2].trimmed().toInt(&ok);
    if (!ok || data < 4 || data > 8)
        return false;
    const QString stop = f[3].trimmed();
    int stop10 = 0;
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
