#pragma once
// Which adapter a port is, as far as the system tells it: the USB vendor and
// product id, the adapter's own USB serial number, and a name that stays the
// adapter's when it is plugged in again (Linux: its /dev/serial/by-id link;
// Windows: its device instance path). A backup records the adapter it was
// taken through beside the port name, so that the backup of a controller is
// found again by the cable it hangs on, not by a port name the system may
// give another adapter tomorrow.

#include <QJsonObject>
#include <QString>

namespace qz {

struct AdapterIdentity {
    int vendorId = -1;     // USB vendor id, -1: not told
    int productId = -1;    // USB product id, -1: not told
    QString serialNumber;  // the adapter's USB serial number
    QString stableName;    // /dev/serial/by-id/... or the device instance path

    // Nothing is known of the adapter (a port that is no USB adapter, a
    // virtual port, a backup of an earlier version).
    bool isEmpty() const { return vendorId < 0 && productId < 0 && serialNumber.isEmpty() && stableName.isEmpty(); }
    bool operator==(const AdapterIdentity&) const = default;
};

// The members known, as JSON ("usbVendorId" and "usbProductId" as four hex
// digits, "usbSerialNumber", "stableName"); empty when nothing is known.
QJsonObject adapterJson(const AdapterIdentity& adapter);
// Reads adapterJson's object back. Missing members stay unknown; false with
// the reason when a member is there but not of its kind.
bool adapterFromJson(const QJsonObject& json, AdapterIdentity& out, QString& why);

// Whether a backup taken through `backupPort` with `backupAdapter` was taken
// through the adapter that is on `port` now. The adapter's serial number
// decides when both sides have one (with the ids, where both are known);
// else its stable name when both have one; else, with no adapter to compare,
// the port's name.
bool sameAdapter(const QString& backupPort, const AdapterIdentity& backupAdapter, const QString& port,
                 const AdapterIdentity& adapter);

// The adapter as one line for the operator, the same in every language:
// "USB 0403:6001, S/N A1B2C3, /dev/serial/by-id/usb-FTDI_...", every
// character that does not print as \xNN; empty when nothing is known.
QString adapterText(const AdapterIdentity& adapter);
// A name from the system or a file (a port, a stable name) as the operator
// sees it: every character that does not print as \xNN (the line and
// paragraph separators as \u2028, \u2029).
QString printableName(const QString& name);

}  // namespace qz
