#include "link/line_rules.h"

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
    const qint64 tenthBits = 10 * (1 + settings.dataBits + (settings.parity == 'N' ? 0 : 1)) +
                             settings.stopBitsTimesTen;
    const qint64 denominator = 10LL * settings.baudRate;
    return (tenthBits * 1000000 + denominator - 1) / denominator;
}

}  // namespace qz
