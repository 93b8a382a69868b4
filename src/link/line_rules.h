#pragma once
// Rules of the real port that differ between the systems, kept apart from
// the driver calls so that both halves can be tried anywhere.

#include "core/host_system.h"
#include "link/serial_port.h"

#include <QtGlobal>

namespace qz {

// What one query of the modem lines (CTS, DSR) found.
enum class LineQuery {
    Read,         // the driver gave the lines
    Unsupported,  // the device answers that it has no modem lines
    Failed,       // this query failed, the device is still there
    DeviceGone,   // the device vanished
};

// How the tool sees a device's modem lines.
struct ModemLines {
    bool present = true;  // RTS and DTR are driven, CTS and DSR read
    bool cts = false;
    bool dsr = false;
};

// The lines as the first query after opening found them. Only on Linux can a
// device lack modem lines: a pseudo-terminal, or a USB adapter without them,
// answers the query as unsupported. It then reads CTS as asserted and DSR as
// inactive. Every Windows COM port has RTS, CTS, DTR and DSR, whatever its
// driver answers to a query it need not support; taking such a port for one
// without lines would never drive DTR and RTS, and the boot connection would
// fail without a word.
ModemLines modemLinesAfterOpen(HostSystem system, LineQuery first, bool cts, bool dsr);

// Microseconds one character takes on the line with these settings: the
// start bit, the data bits, the parity bit if any and the stop bits.
qint64 characterTimeUs(const PortSettings& settings);

}  // namespace qz
