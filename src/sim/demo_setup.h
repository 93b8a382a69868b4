#pragma once
// The demo: the wizard's port with the virtual QZ controller attached as
// port number 1 beside the system's real ports (from number 2 on; on
// Windows each real port keeps its COM number and the controller takes the
// first number free), and a demo
// firmware file in a folder that lives as long as the setup. The controller
// follows the wizard's instructions on its own (normal mode for steps 2 and
// 7, boot mode for step 5), so the whole update can be walked without a
// controller on the desk.
//
// The session uses `port`, the window shows `ports`. Build the setup before
// the session and the window that use it, and end them first.

#include "link/port_table.h"
#include "link/qt_serial_port.h"
#include "link/routed_port.h"
#include "link/virtual_port.h"
#include "sim/normal_controller.h"
#include "sim/virtual_controller.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace qz::sim {

inline constexpr int kDemoPortNumber = 1;
// Version of the demo firmware file, and what the controller reports once it
// has been flashed with it.
inline constexpr quint8 kDemoFileVersion[3] = {1, 2, 0};

// What port 1 is called in the port list, in the language of languageId.
QString demoPortDescription(quint16 languageId);

// The number of the virtual controller. On Linux kDemoPortNumber, with the
// system's devices after it. On Windows port n is COMn, and the operator
// knows a real port by that number: the controller takes the lowest number
// that no COM port the system lists has (16 when every number has one).
int demoPortNumber(const QList<SystemDevice>& devices, HostSystem system = kHostSystem);

// The demo's port table. On Linux: number 1 the virtual controller, then the
// extra paths and the system's devices as PortTable::fromDevices orders
// them, each one number further on (at most 16 numbers in all). On Windows:
// the virtual controller at demoPortNumber, every other number n COMn.
PortTable demoPortTable(const QStringList& extraPaths, const QList<SystemDevice>& devices, quint16 languageId,
                        HostSystem system = kHostSystem);

// What the demo controller holds before the update: model QZA-4411, serial
// number " 10234", item 4 = 200, item 6 = 7, firmware Ver.1.1.0.
NormalController::Store demoControllerStore();

class DemoSetup {
public:
    // Scans the system's serial devices; portPaths come first after port 1.
    // paced: bytes take their time on the wire at the line's speed, as on a
    // real cable.
    DemoSetup(const QStringList& portPaths, quint16 languageId, bool paced = true);
    DemoSetup(const QStringList& portPaths, const QList<SystemDevice>& devices, quint16 languageId, bool paced);
    DemoSetup(const DemoSetup&) = delete;
    DemoSetup& operator=(const DemoSetup&) = delete;

    // False when the demo firmware file could not be written.
    bool ready() const { return !firmwarePath.isEmpty(); }
    // The folder that holds the demo firmware file. The demo's backups and
    // history go there too, never where a real update's are: they end with
    // the demo.
    QString folderPath() const { return folder_.path(); }
    QString backupFolder() const { return QDir(folder_.path()).filePath(QStringLiteral("backups")); }
    QString historyPath() const { return QDir(folder_.path()).filePath(QStringLiteral("updates.log")); }

    int virtualPortNumber;  // the controller's (demoPortNumber)
    PortTable ports;
    QtSerialPort systemPort;  // every number but the controller's
    VirtualPortPair cable;    // tool end: port 1; device end: the controller
    VirtualController controller;
    RoutedPort port;       // what the session uses
    QString firmwarePath;  // empty when it could not be written

private:
    QTemporaryDir folder_;
};

}  // namespace qz::sim
