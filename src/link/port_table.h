#pragma once
// Which device each port number stands for. On Windows port n is COMn. On
// Linux the numbers 1..16 stand for the device paths given on the command
// line (--port PATH) followed by the system's serial devices (ttyUSB*,
// ttyACM*, ttyS*) in a stable order; the operator always sees the device.

#include <QList>
#include <QString>
#include <QStringList>

namespace qz {

struct PortEntry {
    int number = 0;       // 1..16
    QString systemName;   // what the serial layer opens: "COM3", "/dev/ttyUSB0"
    QString description;  // shown beside the number, e.g. "/dev/ttyUSB0 (FTDI USB Serial)"
};

class PortTable {
public:
    PortTable() = default;
    // Scans the system's serial devices; extraPaths come first.
    static PortTable fromSystem(const QStringList& extraPaths = {});
    // A table with exactly these entries (tests, demo).
    static PortTable fromEntries(const QList<PortEntry>& entries);

    // Empty when the number stands for nothing.
    QString systemName(int number) const;
    // "COM3" on Windows; "COM1  /dev/ttyUSB0" style text elsewhere.
    QString displayName(int number) const;
    const QList<PortEntry>& entries() const { return entries_; }

private:
    QList<PortEntry> entries_;
};

}  // namespace qz
