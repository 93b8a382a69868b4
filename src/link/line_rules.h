#pragma once
// Rules of the real port that differ between the systems, kept apart from
// the driver calls so that both halves can be tried anywhere.

#include "core/host_system.h"
#include "link/serial_port.h"

#include <QString>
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

// When the line will have sent the last of `bytes` bytes handed to the
// driver at nowUs, the line being busy with earlier bytes until busyUntilUs
// (a time already past: the line is idle). A driver reports bytes as sent
// once they are in the UART's or the adapter's FIFO, so a drain must wait
// for this time before the speed changes.
qint64 lineBusyAfterHandOver(qint64 busyUntilUs, qint64 nowUs, qint64 bytes, qint64 charUs);

// What a drain waits beyond the estimated end of the line's last byte: two
// characters (the transmit holding and shift registers) and a millisecond
// for the clocks and the sleeps' granularity.
qint64 drainMarginUs(qint64 charUs);

// Whether a Windows system error code from a serial handle means that its
// device has gone (an adapter pulled out, a virtual port removed).
bool windowsErrorMeansDeviceGone(quint32 error);

// The path CreateFile opens a Windows port by: the device namespace
// (\\.\COM12, needed from COM10 on); a name already given in it
// (\\.\CNCA0, or \\?\...) as it is.
QString windowsDevicePath(const QString& name);

}  // namespace qz
