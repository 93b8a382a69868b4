#pragma once
// Which device each port number stands for. On Windows port n is COMn
// (COM1 to COM16, and any COMn named with --port). On
// Linux the numbers 1..16 stand for the device paths given on the command
// line (--port PATH) followed by the system's serial devices (ttyUSB*,
// ttyACM*, ttyS*) in a stable order; the operator always sees the device.

#include "core/host_system.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qz {

inline constexpr int kMaxPortNumber = 16;
// The highest number a Windows port name (COMn) can have here: port
// numbers are bytes.
inline constexpr int kMaxComNumber = 255;

struct PortEntry {
    int number = 0;       // 1..16
    QString systemName;   // what the serial layer opens: "COM3", "/dev/ttyUSB0"
    QString description;  // shown beside the number, e.g. "/dev/ttyUSB0 (FTDI USB Serial)"
    // Windows: a port given by a name that is no COMn, which its item shows
    // beside the number.
    bool otherName = false;
};

// A serial device as the system lists it.
struct SystemDevice {
    QString path;         // "/dev/ttyUSB0" (Linux) or "COM3" (Windows)
    QString description;  // driver's or adapter's own words, may be empty
    QString usbSerial;    // the USB adapter's own serial number; empty when not told
};

// Where Linux names each USB serial adapter by what identifies it (vendor,
// product, serial number), whatever ttyUSBn or ttyACMn it gets when plugged in.
inline constexpr const char* kStableNameFolder = "/dev/serial/by-id";

// The stable name of a device: the link in `folder` that leads to the same
// device; `device` itself when it is such a link; empty when none does (no
// USB adapter, Windows, a device that is gone).
QString stableNameOf(const QString& device, const QString& folder = QString::fromLatin1(kStableNameFolder));

// Which device now carries the adapter a port was taken through, found by
// what stays the adapter's when it is plugged in again: its stable name
// (the link leads to a device now) or its USB serial number (a device of
// `devices` has it). Empty when the adapter is not there.
QString deviceCarrying(const QString& stableName, const QString& usbSerial, const QList<SystemDevice>& devices);

class PortTable {
public:
    PortTable() = default;
    // Scans the system's serial devices; extraPaths come first.
    static PortTable fromSystem(const QStringList& extraPaths = {});
    // A table with exactly these entries (tests, demo).
    static PortTable fromEntries(const QList<PortEntry>& entries);
    // The table fromSystem builds on Linux, from a given device list: the
    // extra paths first, then the devices in the order ttyUSB (by number),
    // ttyACM, ttyS, anything else (by name); a device that is one of the
    // extra paths is not listed twice; at most 16 entries.
    static PortTable fromDevices(const QStringList& extraPaths, const QList<SystemDevice>& devices);
    // The table fromSystem builds on Windows, where port n is COMn: COM1 to
    // COM16, and each port given by name (COMn or \\.\COMn, any case) at
    // its own number, also above 16; a name of another kind (\\.\CNCA0) at
    // the next number after the highest.
    static PortTable fromComNames(const QStringList& givenNames);
    // n for COMn or \\.\COMn (any case, n from 1 to kMaxComNumber), else 0.
    static int comNumber(const QString& name);
    // The system's serial devices as QSerialPortInfo lists them.
    static QList<SystemDevice> systemDevices();
    // The paths of every "--port PATH" and "--port=PATH" in a command line.
    static QStringList portPathsFromArguments(const QStringList& arguments);

    // Adds devices that appeared since the table was built (an adapter
    // plugged in later) at the free numbers, in the same order; numbers
    // already given keep their device, even one that is now gone.
    void addNewDevices(const QList<SystemDevice>& devices);
    void refresh() { addNewDevices(systemDevices()); }

    // Empty when the number stands for nothing.
    QString systemName(int number) const;
    // The port list's item for a number. On Windows exactly "COM" + n: the
    // number is the system's own name of the port, and Set reads the number
    // back from the item's text; only a port given by a name of another
    // kind (otherName) shows it beside: "COM17  \\.\CNCA0". On Linux, where
    // no device is called COMn, the device follows: "COM1  /dev/ttyUSB0
    // (FTDI USB Serial)"; "COMn" alone for a number that stands for nothing.
    QString displayName(int number, HostSystem system = kHostSystem) const;
    const QList<PortEntry>& entries() const { return entries_; }
    // The number of the first port given on the command line (the window
    // starts with it chosen); 0 when none was given.
    int firstGivenNumber() const { return firstGiven_; }

private:
    QList<PortEntry> entries_;
    int firstGiven_ = 0;
};

}  // namespace qz
