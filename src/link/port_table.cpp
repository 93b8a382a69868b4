/*
 * Maps port numbers to the devices the serial layer opens. On Linux, fromDevices numbers the
 * command-line paths from 1 and then hands the system's devices to addNewDevices, which gives them
 * the free numbers in keyLess order. Each device enters once, judged by its canonical path
 * (identity). On Windows, fromComNames keys a sorted map by COM number and places names of another
 * kind after the highest number. stableNameOf and deviceCarrying find a USB adapter again after it
 * is plugged back in, and displayName words each number for the port list.
 */
#include "link/port_table.h"

#include "core/host_system.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>

#include <algorithm>

namespace qz {

namespace {

// Sort key of a device: its kind (ttyUSB, ttyACM, ttyS, other), the number at
// the end of its name, then the name itself.
struct DeviceKey {
    // Any stem other than the three known ones keeps 3, so those devices sort after ttyS.
    int group = 3;
    QString stem;
    // Stays -1 when the name has no trailing digits or more than nine, so such a name sorts before
    // numbered ones of the same stem and falls back to path order.
    qint64 number = -1;
    QString path;
};

DeviceKey keyOf(const QString& path)
{
    DeviceKey k;
    k.path = path;
    const QString base = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Example: "/dev/ttyUSB12" gives base "ttyUSB12", the loop stops at 6, so the stem is
    // "ttyUSB", the number is 12 and the group is 0. Comparing the number rather than the text
    // puts ttyUSB2 before ttyUSB10.
    qsizetype digits = base.size();
    while (digits > 0 && base.at(digits - 1).isDigit())
        --digits;
    k.stem = base.left(digits);
    const QString tail = base.mid(digits);
    if (!tail.isEmpty() && tail.size() <= 9)
        k.number = tail.toLongLong();
    if (k.stem == QLatin1String("ttyUSB"))
        k.group = 0;
    else if (k.stem == QLatin1String("ttyACM"))
        k.group = 1;
    else if (k.stem == QLatin1String("ttyS"))
        k.group = 2;
    return k;
}

bool keyLess(const DeviceKey& a, const DeviceKey& b)
{
    if (a.group != b.group)
        return a.group < b.group;
    if (a.stem != b.stem)
        return a.stem < b.stem;
    if (a.number != b.number)
        return a.number < b.number;
    // Only names with equal stem and number reach this, e.g. the same base name in two folders.
    return a.path < b.path;
}

// The same device however it is named (a /dev/serial/by-id link and its
// target are one device).
QString identity(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a path where nothing exists, so a missing path is still told
    // apart by its absolute spelling.
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

QString describe(const SystemDevice& d)
{
    return d.description.isEmpty() ? d.path : QStringLiteral("%1 (%2)").arg(d.path, d.description);
}

QList<SystemDevice> inStableOrder(const QList<SystemDevice>& devices)
{
    QList<SystemDevice> sorted = devices;
    // stable_sort keeps the system's order for entries whose keys compare equal, which here means
    // identical paths.
    std::stable_sort(sorted.begin(), sorted.end(), [](const SystemDevice& a, const SystemDevice& b) {
        return keyLess(keyOf(a.path), keyOf(b.path));
    });
    return sorted;
}

}  // namespace

QString stableNameOf(const QString& device, const QString& folder)
{
    if (device.isEmpty() || folder.isEmpty())
        return QString();
    // The serial layer opens a bare name in /dev.
    const QString path = device.contains(QLatin1Char('/')) ? device : QStringLiteral("/dev/") + device;
    // Resolves every link, so the comparison below is between the real device nodes; empty means
    // nothing is at the path now.
    const QString id = QFileInfo(path).canonicalFilePath();
    if (id.isEmpty())
        return QString();  // nothing there now
    const QDir links(folder);
    // A device already named by a link in the folder is returned as given, not made absolute.
    if (QFileInfo(path).isSymLink() && QFileInfo(path).absolutePath() == links.absolutePath())
        return device;
    // System is included so that links to device nodes are listed. Name order makes the choice
    // deterministic when two links lead to the same device.
    for (const QFileInfo& link : links.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        if (link.isSymLink() && link.canonicalFilePath() == id)
            return link.absoluteFilePath();
    return QString();
}

QString deviceCarrying(const QString& stableName, const QString& usbSerial, const QList<SystemDevice>& devices)
{
    if (!stableName.isEmpty()) {
        // The stable name is tried first; its canonical path is the ttyUSBn or ttyACMn the adapter
        // has now.
        const QString now = QFileInfo(stableName).canonicalFilePath();
        if (!now.isEmpty())
            return now;
    }
    if (!usbSerial.isEmpty())
        for (const SystemDevice& d : devices)
            if (d.usbSerial == usbSerial)
                return d.path;
    return QString();
}

PortTable PortTable::fromSystem(const QStringList& extraPaths)
{
#ifdef Q_OS_WIN
    return fromComNames(extraPaths);
#else
    return fromDevices(extraPaths, systemDevices());
#endif
}

// The pattern admits 1 to 999, and the check below caps that at kMaxComNumber: "\\.\com20" gives
// 20, "COM300" gives 0, and "COM0" does not match at all.
int PortTable::comNumber(const QString& name)
{
    // COMn, or the same in the device namespace: \\.\COMn.
    static const QRegularExpression com(QStringLiteral(R"(^(?:\\\\\.\\)?COM([1-9][0-9]{0,2})$)"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(name);
    if (!m.hasMatch())
        return 0;
    const int n = m.captured(1).toInt();
    return n <= kMaxComNumber ? n : 0;
}

PortTable PortTable::fromComNames(const QStringList& givenNames)
{
    QMap<int, QString> names;  // number -> the name the serial layer opens
    for (int n = 1; n <= kMaxPortNumber; ++n)
        names.insert(n, comPortName(n));
    for (const QString& given : givenNames)
        if (const int n = comNumber(given))
            names.insert(n, comPortName(n));
    // Names of another kind (a device namespace name such as \\.\CNCA0)
    // follow the highest number.
    const auto numberOf = [&names](const QString& name) {
        if (const int n = comNumber(name))
            return n;
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            if (it.value().compare(name, Qt::CaseInsensitive) == 0)
                return it.key();
        return 0;
    };
    for (const QString& given : givenNames) {
        // Skips names that already have a number: COMn forms, or a name equal in any case to one
        // stored, including one added earlier in this loop, so a repeated name enters once.
        // Example: "\\.\CNCA0" with only COM1..16 becomes 17. Adding stops once the highest number
        // reaches 255.
        if (given.isEmpty() || numberOf(given) != 0 || names.lastKey() >= kMaxComNumber)
            continue;
        names.insert(names.lastKey() + 1, given);
    }

    PortTable t;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        t.entries_.append(PortEntry{it.key(), it.value(), it.value(), comNumber(it.value()) == 0});
    for (const QString& given : givenNames) {
        // The first non-empty given name that has a number; a name left out by the 255 cap is
        // passed over.
        if (const int n = given.isEmpty() ? 0 : numberOf(given)) {
            t.firstGiven_ = n;
            break;
        }
    }
    return t;
}

PortTable PortTable::fromEntries(const QList<PortEntry>& entries)
{
    PortTable t;
    t.entries_ = entries;
    return t;
}

PortTable PortTable::fromDevices(const QStringList& extraPaths, const QList<SystemDevice>& devices)
{
    PortTable t;
    QSet<QString> seen;
    for (const QString& p : extraPaths) {
        // Empty paths are skipped, and paths beyond the 16th are dropped.
        if (p.isEmpty() || t.entries_.size() >= kMaxPortNumber)
            continue;
        const QString id = identity(p);
        if (seen.contains(id))
            continue;
        seen.insert(id);
        t.entries_.append(PortEntry{static_cast<int>(t.entries_.size()) + 1, p, p});
    }
    if (!t.entries_.isEmpty())
        t.firstGiven_ = 1;
    t.addNewDevices(devices);
    return t;
}

void PortTable::addNewDevices(const QList<SystemDevice>& devices)
{
    QSet<QString> seen;
    QSet<int> used;
    for (const PortEntry& e : entries_) {
        seen.insert(identity(e.systemName));
        used.insert(e.number);
    }
    // next only climbs, so new devices take the lowest free numbers in sorted order. In a
    // fromDevices table they follow the extra paths directly.
    int next = 1;
    for (const SystemDevice& d : inStableOrder(devices)) {
        if (d.path.isEmpty())
            continue;
        const QString id = identity(d.path);
        if (seen.contains(id))
            continue;
        while (next <= kMaxPortNumber && used.contains(next))
            ++next;
        // All 16 numbers are taken, so the remaining devices stay unlisted.
        if (next > kMaxPortNumber)
            break;
        seen.insert(id);
        used.insert(next);
        entries_.append(PortEntry{next, d.path, describe(d)});
    }
    // New numbers can fill gaps below existing ones (e.g. a fromEntries table with 1 and 5 gets
    // 2), so the list is put back in number order.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
}

QList<SystemDevice> PortTable::systemDevices()
{
    QList<SystemDevice> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        QString description = info.description();
        if (description.isEmpty())
            description = info.manufacturer();
#ifdef Q_OS_WIN
        // Windows lists the bare port name ("COM3"), which is what the serial layer opens there;
        // elsewhere it lists the full device path.
        out.append(SystemDevice{info.portName(), description, info.serialNumber()});
#else
        out.append(SystemDevice{info.systemLocation(), description, info.serialNumber()});
#endif
    }
    return out;
}

QStringList PortTable::portPathsFromArguments(const QStringList& arguments)
{
    QStringList paths;
    const QString option = QStringLiteral("--port");
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == option) {
            // A trailing "--port" with no value is ignored; otherwise the next argument is taken
            // whatever it looks like, even one starting with "--".
            if (i + 1 < arguments.size())
                paths.append(arguments.at(++i));
        } else if (a.startsWith(option + QLatin1Char('='))) {
            const QString p = a.mid(option.size() + 1);
            if (!p.isEmpty())
                paths.append(p);
        }
    }
    return paths;
}

QString PortTable::systemName(int number) const
{
    for (const PortEntry& e : entries_)
        if (e.number == number)
            return e.systemName;
    return QString();
}

QString PortTable::displayName(int number, HostSystem system) const
{
    const QString com = comPortName(number);
    if (system == HostSystem::Windows) {
        // The port's own name; a port given by a name of another kind
        // shows that name beside its number.
        for (const PortEntry& e : entries_)
            if (e.number == number && e.otherName)
                return QStringLiteral("%1  %2").arg(com, e.systemName);
        return com;
    }
    for (const PortEntry& e : entries_) {
        if (e.number != number)
            continue;
        const QString shown = e.description.isEmpty() ? e.systemName : e.description;
        // An empty text or one equal to COMn shows the number alone, so no item reads "COM3
        // COM3".
        if (shown.isEmpty() || shown.compare(com, Qt::CaseInsensitive) == 0)
            return com;
        return QStringLiteral("%1  %2").arg(com, shown);
    }
    return com;
}

}  // namespace qz
