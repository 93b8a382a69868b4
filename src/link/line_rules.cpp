#include "link/line_rules.h"

#include <algorithm>

namespace qz {

ModemLines modemLinesAfterOpen(HostSystem system, LineQuery first, bool cts, bool dsr)
{
    const bool present = system == HostSystem::Windows || first == LineQuery::Read;
    if (!present)
        return ModemLines{false, true, false};
    const bool read = first == LineQuery::Read;
    return ModemLines{true, read && cts, read && dsr};
}

qint64 characterTimeUs(const PortSettings& settings)
{
    if (settings.baudRate <= 0)
        return 0;
    // Bits in tenths, so that 1.5 stop bits count exactly.
    const qint64 tenthBits =
        10 * (1 + settings.dataBits + (settings.parity == 'N' ? 0 : 1)) + settings.stopBitsTimesTen;
    const qint64 denominator = 10LL * settings.baudRate;
    return (tenthBits * 1000000 + denominator - 1) / denominator;
}

qint64 lineBusyAfterHandOver(qint64 busyUntilUs, qint64 nowUs, qint64 bytes, qint64 charUs)
{
    return std::max(busyUntilUs, nowUs) + std::max<qint64>(bytes, 0) * std::max<qint64>(charUs, 0);
}

qint64 drainMarginUs(qint64 charUs)
{
    return 2 * std::max<qint64>(charUs, 0) + 1000;
}

bool windowsErrorMeansDeviceGone(quint32 error)
{
    // By number: the Windows headers are not at hand on every system.
    switch (error) {
    case 2:     // ERROR_FILE_NOT_FOUND
    case 5:     // ERROR_ACCESS_DENIED (a handle whose device was removed)
    case 6:     // ERROR_INVALID_HANDLE
    case 22:    // ERROR_BAD_COMMAND
    case 31:    // ERROR_GEN_FAILURE
    case 55:    // ERROR_DEV_NOT_EXIST ("no longer available")
    case 433:   // ERROR_NO_SUCH_DEVICE
    case 995:   // ERROR_OPERATION_ABORTED (the driver ended the request as it went)
    case 1167:  // ERROR_DEVICE_NOT_CONNECTED
    case 1617:  // ERROR_DEVICE_REMOVED
        return true;
    default: return false;
    }
}

QString windowsDevicePath(const QString& name)
{
    if (name.startsWith(QLatin1String("\\\\.\\")) || name.startsWith(QLatin1String("\\\\?\\")) ||
        name.startsWith(QLatin1String("//./")))
        return name;
    return QStringLiteral("\\\\.\\") + name;
}

}  // namespace qz
