#pragma once
// qzupdate --list-ports, and what the standard error output says when a
// port does not open: the port table as the window numbers it, with what
// the system tells of each device and whether this user can open it.

#include "link/port_table.h"

#include <QString>
#include <QtGlobal>

#include <functional>

namespace qz {

class QtSerialPort;

// Every port of the table: its number and device, the adapter's
// description, USB vendor:product and serial number where known, whether
// this user can open it and, when not, why (lines indented below it).
QString portListing(const PortTable& table, quint16 languageId);

// The same for scripts, one JSON document: {"ports": [...]}, each port with
// "number", "name" (as the window shows it), "device", "description",
// "usbVendor" and "usbProduct" (4 hex digits), "serialNumber" (those four
// only where known), "canOpen", "problem" (none, shared, vanished, missing,
// not-serial, access-refused, busy, unknown; "unchecked" where the system
// tells nothing) and "reason" (the operator's lines, in the language; empty
// when it opens).
QString portListingJson(const PortTable& table, quint16 languageId);

using MessageSink = std::function<void(const QString&)>;
enum class ReasonOrder { BeforeMessage, AfterMessage };
// A session's message box that also tells why the real port did not open:
// show gets every message unchanged; while the port is closed after a failed
// open (or a device lost), tell gets the diagnosis, before or after it.
MessageSink withPortReason(MessageSink show, const QtSerialPort& port, quint16 languageId, MessageSink tell,
                           ReasonOrder order);

}  // namespace qz
