/*
 * Puts together the demo: a port table where a virtual controller sits beside the system's serial
 * ports, a controller store holding the values from before the update, and a demo firmware file in
 * a temporary folder. demoPortNumber chooses the controller's number and demoPortTable places the
 * real ports around it. The DemoSetup constructor then wires the cable's device end to the
 * controller, routes the controller's number to the cable's tool end and writes the firmware file.
 * Its initialisers rely on the header's member order: systemPort reads ports, and controller takes
 * cable's device end.
 */
#include "sim/demo_setup.h"

#include "sim/demo_firmware.h"
#include "core/backup_file.h"
#include "core/host_system.h"
#include "core/session_state.h"
#include "core/text_catalogue.h"

#include <QDir>
#include <QSet>

#include <algorithm>

namespace qz::sim {

namespace {

enum class DemoText { PortDescription };

constexpr TextRow<DemoText, char> kTexts[] = {
    {DemoText::PortDescription, "Virtual QZ controller (demo)", "仮想QZコントローラ (デモ)"},
};
// Fails the build unless every DemoText value has a row in kTexts.
static_assert(catalogueComplete(kTexts, static_cast<std::size_t>(DemoText::PortDescription) + 1));

// What the routed port's number 1 stands for (never opened by the system):
// kDemoPortName, which the backups taken on it name.
constexpr const char* kVirtualSystemName = kDemoPortName;

QByteArray twoBytes(quint8 first, quint8 second)
{
    QByteArray b(2, '\0');
    b[0] = static_cast<char>(first);
    b[1] = static_cast<char>(second);
    return b;
}

QString demoFileName()
{
    return QStringLiteral("qz_demo_firmware_%1.%2.%3.bin")
        .arg(kDemoFileVersion[0])
        .arg(kDemoFileVersion[1])
        .arg(kDemoFileVersion[2]);
}

}  // namespace

QString demoPortDescription(quint16 languageId)
{
    return catalogueText(kTexts, DemoText::PortDescription, languageId);
}

int demoPortNumber(const QList<SystemDevice>& devices, HostSystem system)
{
    // Outside Windows the number is fixed, and demoPortTable moves every real port one number up
    // instead.
    if (system != HostSystem::Windows)
        return kDemoPortNumber;
    QSet<int> taken;
    const QLatin1String com("COM");
    for (const SystemDevice& d : devices) {
        // Matched case-insensitively, so "com7" marks 7 as taken; a bare "COM" or a non-numeric
        // tail fails toInt and is skipped.
        if (!d.path.startsWith(com, Qt::CaseInsensitive))
            continue;
        bool ok = false;
        const int n = d.path.mid(com.size()).toInt(&ok);
        if (ok)
            taken.insert(n);
    }
    // Example: with COM1, COM2 and COM4 listed, the result is 3.
    for (int n = 1; n <= kMaxPortNumber; ++n)
        if (!taken.contains(n))
            return n;
    // When every number is taken, the controller shares kMaxPortNumber with a real port, and
    // demoPortTable then drops that real port.
    return kMaxPortNumber;
}

PortTable demoPortTable(const QStringList& extraPaths, const QList<SystemDevice>& devices, quint16 languageId,
                        HostSystem system)
{
    const int virtualNumber = demoPortNumber(devices, system);
    QList<PortEntry> entries{
        PortEntry{virtualNumber, QString::fromLatin1(kVirtualSystemName), demoPortDescription(languageId)}};
    if (system == HostSystem::Windows) {
        // The COM entries come from extraPaths only; any entry on the controller's number is left
        // out so that the controller owns it.
        const PortTable comPorts = PortTable::fromComNames(extraPaths);
        for (const PortEntry& e : comPorts.entries())
            if (e.number != virtualNumber)
                entries.append(e);
        // Sorting by number puts the virtual entry in its place among the COM numbers.
        std::sort(entries.begin(), entries.end(),
                  [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
        return PortTable::fromEntries(entries);
    }
    const PortTable table = PortTable::fromDevices(extraPaths, devices);
    // Each entry moves one number up, and the loop stops at the first one that would pass
    // kMaxPortNumber, dropping that entry and every later one.
    for (const PortEntry& e : table.entries()) {
        if (e.number + 1 > kMaxPortNumber)
            break;
        entries.append(PortEntry{e.number + 1, e.systemName, e.description});
    }
    return PortTable::fromEntries(entries);
}

NormalController::Store demoControllerStore()
{
    NormalController::Store s;
    s.modelName = QByteArrayLiteral("QZA-4411");
    // Six bytes with the leading blank, matching the store's six-byte serial field.
    s.serialNumber = QByteArrayLiteral(" 10234");
    s.item04 = twoBytes(200, 0);
    // The first byte packs major times ten plus minor, and the second byte is the patch.
    s.firmwareVersion = twoBytes(11, 0);  // Ver.1.1.0
    s.item06 = twoBytes(7, 0);
    return s;
}

DemoSetup::DemoSetup(const QStringList& portPaths, quint16 languageId, bool paced)
    : DemoSetup(portPaths, PortTable::systemDevices(), languageId, paced)
{
}

DemoSetup::DemoSetup(const QStringList& portPaths, const QList<SystemDevice>& devices, quint16 languageId, bool paced)
    : virtualPortNumber(demoPortNumber(devices)),
      ports(demoPortTable(portPaths, devices, languageId)),
      systemPort(ports),
      controller(cable.device()),
      port(systemPort)
{
    cable.setPaced(paced);
    controller.setStore(demoControllerStore());
    controller.setAutoSwitch(true);
    // With the version {1, 2, 0} this gives 1*10+2 = 12 and patch 0, the version that the
    // controller reports after flashing.
    controller.setNewFirmwareVersion(static_cast<quint8>(kDemoFileVersion[0] * 10 + kDemoFileVersion[1]),
                                     kDemoFileVersion[2]);
    // The routed port, built on systemPort, sends the controller's number to the cable's tool end
    // instead.
    port.setBackend(virtualPortNumber, &cable.tool());

    // If the folder is invalid or the write fails, firmwarePath stays empty and ready() returns
    // false.
    if (folder_.isValid()) {
        const QString path = QDir(folder_.path()).filePath(demoFileName());
        if (writeDemoFirmware(path, kDemoFileVersion[0], kDemoFileVersion[1], kDemoFileVersion[2]))
            firmwarePath = path;
    }
}

}  // namespace qz::sim
