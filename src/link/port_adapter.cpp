/*
 * Finds which adapter carries a serial port by matching the given name against the ports the
 * serial layer lists: on Windows by port name, elsewhere by the device both names lead to through
 * symbolic links. The first matching port gives the vendor and product ids, when it has them, and
 * the serial number. The stable name is looked up apart from that list: the device instance path
 * through the setup API on Windows, the matching /dev/serial/by-id link elsewhere.
 */
#include "link/port_adapter.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#include <setupapi.h>
#endif

namespace qz {

namespace {

// The device a name leads to, through symbolic links.
QString deviceBehind(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so such a name is compared by its
    // absolute path instead.
    return canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
}

#ifdef Q_OS_WIN
// The longest device instance path the system makes (MAX_DEVICE_ID_LEN).
constexpr DWORD kLongestInstanceId = 200;

// The device instance path of the device whose port is COMn (its
// "PortName"), e.g. USB\VID_0403&PID_6001\A1B2C3; empty when not found.
QString instancePathOf(const QString& portName)
{
    QString found;
    // Every class of device, but only those present, so an unplugged adapter is not found.
    const HDEVINFO set = ::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    // The loop ends at the first match, or when the enumeration runs past the last device.
    for (DWORD i = 0; found.isEmpty() && ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t name[64] = {};
        // One wchar_t is held back and the buffer starts zeroed, so a value that fills the rest
        // still ends in a terminator.
        DWORD size = sizeof(name) - sizeof(wchar_t);
        DWORD type = 0;
        const bool named = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<LPBYTE>(name),
                                              &size) == ERROR_SUCCESS &&
                           type == REG_SZ;
        ::RegCloseKey(key);
        // Case is ignored: "com3" matches "COM3".
        if (!named || QString::fromWCharArray(name).compare(portName, Qt::CaseInsensitive) != 0)
            continue;
        wchar_t id[kLongestInstanceId + 1] = {};
        // The buffer is one longer than the count passed and zeroed, so the id is always
        // terminated.
        if (::SetupDiGetDeviceInstanceIdW(set, &device, id, kLongestInstanceId, nullptr))
            found = QString::fromWCharArray(id);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return found;
}
#endif

}  // namespace

QString stableNameIn(const QString& folder, const QString& device)
{
    const QDir dir(folder);
    // A link given directly in the folder is returned as it stands, without scanning.
    if (QFileInfo(device).absolutePath() == dir.absolutePath() && QFileInfo(device).isSymLink())
        return QFileInfo(device).absoluteFilePath();
    const QString target = deviceBehind(device);
    // QDir::System is needed because the links lead to device nodes; sorting by name makes the
    // first link by name win when several lead to the same device.
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        if (link.isSymLink() && deviceBehind(link.absoluteFilePath()) == target)
            return link.absoluteFilePath();
    return QString();
}

AdapterIdentity adapterOfPort(const QString& systemName)
{
    AdapterIdentity a;
    if (systemName.isEmpty())
        return a;
#ifdef Q_OS_WIN
    QString name = systemName;
    // "\\.\COM10" becomes "COM10", the form portName() reports.
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name = name.mid(4);
#else
    const QString device = deviceBehind(systemName);
#endif
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        if (info.portName().compare(name, Qt::CaseInsensitive) != 0)
            continue;
#else
        if (deviceBehind(info.systemLocation()) != device)
            continue;
#endif
        // Ids are set only when the system reports them.
        if (info.hasVendorIdentifier())
            a.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            a.productId = info.productIdentifier();
        a.serialNumber = info.serialNumber();
        break;
    }
#ifdef Q_OS_WIN
    // The stable name is looked up even when no listed port matched.
    a.stableName = instancePathOf(name);
#else
    a.stableName = stableNameIn(QStringLiteral("/dev/serial/by-id"), systemName);
#endif
    return a;
}

}  // namespace qz
