/*
 * Turns what the system reports of a serial adapter into JSON and back, into one line for the
 * operator, and decides whether a backup's adapter is the one on a port now. adapterJson writes
 * only the members that are known, and adapterFromJson reads them back through the two strict
 * helpers below, so a round trip gives the same identity. printableName escapes every name before
 * it reaches text. sameAdapter falls from serial number to stable name to port name, as far as
 * both sides allow.
 */
#include "core/adapter_identity.h"

#include <QJsonValue>
#include <QStringList>

namespace qz {

namespace {

const QString kVendor = QStringLiteral("usbVendorId");
const QString kProduct = QStringLiteral("usbProductId");
const QString kSerial = QStringLiteral("usbSerialNumber");
const QString kStable = QStringLiteral("stableName");

QString hexId(int id)
{
    // Four lowercase hex digits, zero-padded: 1027 gives "0403" and 0x6001 gives "6001".
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

// An id as written: exactly four hex digits.
bool idFromJson(const QJsonObject& json, const QString& key, int& out, QString& why)
{
    // An absent member leaves out untouched, so its -1 (not told) stays.
    const QJsonValue v = json.value(key);
    if (v.isUndefined())
        return true;
    bool ok = false;
    // Only a string of exactly four characters is parsed; anything else, a JSON number included,
    // becomes -1 and fails. The string "6001" gives 24577, while 6001 as a number is refused.
    const int id = v.isString() && v.toString().size() == 4 ? v.toString().toInt(&ok, 16) : -1;
    if (!ok || id < 0) {
        why = QStringLiteral("the adapter's %1 is not four hex digits").arg(key);
        return false;
    }
    out = id;
    return true;
}

bool textFromJson(const QJsonObject& json, const QString& key, QString& out, QString& why)
{
    const QJsonValue v = json.value(key);
    if (v.isUndefined())
        return true;
    if (!v.isString()) {
        why = QStringLiteral("the adapter's %1 is not a text").arg(key);
        return false;
    }
    out = v.toString();
    return true;
}

// Names of the system's own kind: paths are told apart by case, Windows
// names (COM3, USB\VID_0403&PID_6001\A1) are not.
bool sameName(const QString& a, const QString& b)
{
    // When either side starts with '/', the comparison is case-sensitive: "/dev/ttyUSB0" and
    // "/dev/ttyusb0" differ, while "COM3" and "com3" match.
    const bool path = a.startsWith(QLatin1Char('/')) || b.startsWith(QLatin1Char('/'));
    return a.compare(b, path ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

}  // namespace

QString printableName(const QString& text)
{
    QString out;
    // Characters below 0x20, DEL, the range 0x80 to 0x9F and the backslash itself become \xNN, so
    // a tab reads "\x09" and a backslash "\x5c"; a backslash in the output therefore always starts
    // an escape.
    for (QChar c : text) {
        const ushort u = c.unicode();
        // The line and paragraph separators break the line where text is
        // laid out: escaped as the controls are.
        if (u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else if (u >= 0x20 && u != 0x7F && !(u >= 0x80 && u < 0xA0) && u != '\\')
            out += c;
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out;
}

QJsonObject adapterJson(const AdapterIdentity& a)
{
    QJsonObject o;
    if (a.vendorId >= 0)
        o.insert(kVendor, hexId(a.vendorId));
    if (a.productId >= 0)
        o.insert(kProduct, hexId(a.productId));
    if (!a.serialNumber.isEmpty())
        o.insert(kSerial, a.serialNumber);
    if (!a.stableName.isEmpty())
        o.insert(kStable, a.stableName);
    return o;
}

bool adapterFromJson(const QJsonObject& json, AdapterIdentity& out, QString& why)
{
    AdapterIdentity a;
    // The first member of the wrong kind stops the read with its reason, and out is assigned only
    // after all four pass, so a failed read leaves the caller's identity as it was.
    if (!idFromJson(json, kVendor, a.vendorId, why) || !idFromJson(json, kProduct, a.productId, why) ||
        !textFromJson(json, kSerial, a.serialNumber, why) || !textFromJson(json, kStable, a.stableName, why))
        return false;
    out = a;
    return true;
}

bool sameAdapter(const QString& backupPort, const AdapterIdentity& b, const QString& port, const AdapterIdentity& a)
{
    // When both sides have a serial number it alone decides, and stable names are not looked at.
    // Backup S/N A1 with vendor 0403 against S/N A1 with no vendor matches; vendor 0403 against
    // 0404 does not.
    if (!b.serialNumber.isEmpty() && !a.serialNumber.isEmpty()) {
        const bool idsDiffer = (b.vendorId >= 0 && a.vendorId >= 0 && b.vendorId != a.vendorId) ||
                               (b.productId >= 0 && a.productId >= 0 && b.productId != a.productId);
        return !idsDiffer && b.serialNumber == a.serialNumber;
    }
    if (!b.stableName.isEmpty() && !a.stableName.isEmpty())
        return sameName(b.stableName, a.stableName);
    // With no adapter facts to compare, an empty backup port never matches.
    return !backupPort.isEmpty() && sameName(backupPort, port);
}

QString adapterText(const AdapterIdentity& a)
{
    QStringList parts;
    if (a.vendorId >= 0 || a.productId >= 0)
        parts << QStringLiteral("USB %1:%2")
                     .arg(a.vendorId >= 0 ? hexId(a.vendorId) : QStringLiteral("????"),
                          a.productId >= 0 ? hexId(a.productId) : QStringLiteral("????"));
    if (!a.serialNumber.isEmpty())
        parts << QStringLiteral("S/N %1").arg(printableName(a.serialNumber));
    if (!a.stableName.isEmpty())
        parts << printableName(a.stableName);
    return parts.join(QStringLiteral(", "));
}

}  // namespace qz
