#pragma once
// Which adapter carries a serial port, as the system tells it (USB ids, the
// adapter's serial number, its stable name). Asked when a backup is written,
// so that the backup names the cable it was taken through.

#include "core/adapter_identity.h"

#include <QString>

namespace qz {

// The adapter of the device the serial layer opens by `systemName`
// ("/dev/ttyUSB0", a /dev/serial/by-id link, "COM3"); empty when the system
// tells nothing of it (no such device, no USB adapter, a virtual port).
AdapterIdentity adapterOfPort(const QString& systemName);

// Linux: the link in `folder` (/dev/serial/by-id) that leads to the same
// device as `device`; `device` itself when it is such a link; empty when
// none does.
QString stableNameIn(const QString& folder, const QString& device);

}  // namespace qz
