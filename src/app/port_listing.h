#pragma once
// qzupdate --list-ports, and what the standard error output says when a
// port does not open: the port table as the window numbers it, with what
// the system tells of each device and whether this user can open it.

#include "link/port_table.h"

#include <QString>
#include <QtGlobal>

namespace qz {

// Every port of the table: its number and device, the adapter's
// description, USB vendor:product and serial number where known, whether
// this user can open it and, when not, why (lines indented below it).
QString portListing(const PortTable& table, quint16 languageId);

// Why the device does not open, as lines ending in a line break; empty when
// the system shows nothing wrong (or the name is no device path).
QString portProblemReport(const QString& device, quint16 languageId);

}  // namespace qz
