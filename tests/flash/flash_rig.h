#pragma once
// Step 5 with no session: a flash sequence on the tool end of a virtual
// cable with the boot-mode controller on the device end, and firmware files
// made in a temporary folder.

#include "core/comm_settings.h"
#include "core/firmware_state.h"
#include "flash/firmware_file.h"
#include "flash/flash_sequence.h"
#include "link/virtual_port.h"
#include "sim/boot_controller.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace qz::test {

inline const QByteArray kMarker(FIRMWARE_MARKER);

// A firmware file: the marker at markerOffset in the 48-byte header, the
// version bytes at 33, 35 and 37 (unless the marker covers them), then
// imageBytes bytes of a repeatable pattern.
inline QByteArray firmwareBytes(int imageBytes, int markerOffset = 0, quint8 v1 = 1, quint8 v2 = 2, quint8 v3 = 3)
{
    QByteArray f(FW_HEADER_SIZE, '\x20');
    const quint8 version[] = {v1, v2, v3};
    for (int i = 0; i < 3; ++i)
        f[kFirmwareVersionOffsets[i]] = static_cast<char>(version[i]);
    if (markerOffset >= 0) {
        f.replace(markerOffset, kMarker.size(), kMarker);
        f.truncate(std::max<qsizetype>(FW_HEADER_SIZE, markerOffset + kMarker.size()));
    }
    quint32 x = 0x12345678u;
    for (int i = 0; i < imageBytes; ++i) {
        x = x * 1664525u + 1013904223u;
        f.append(static_cast<char>(x >> 24));
    }
    return f;
}

// The flash a file should leave: its bytes after the header, then FFh.
inline QByteArray expectedFlash(const QByteArray& file)
{
    QByteArray image = file.mid(48, 131072);
    image.append(QByteArray(131072 - image.size(), static_cast<char>(0xFF)));
    return image;
}

// Writes a file of these bytes into the folder: its path, or empty when it
// cannot be written.
inline QString writeFileIn(const QTemporaryDir& dir, const QString& name, const QByteArray& contents)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(contents) != contents.size())
        return QString();
    f.close();
    return path;
}

// The tool's end of step 5 on a port: its firmware file, chosen as the open
// dialog would return it, its port settings and its flash sequence.
struct ToolSide {
    explicit ToolSide(SerialPort& port) : flash(port) {}

    QString writeFile(const QString& name, const QByteArray& contents) { return writeFileIn(dir, name, contents); }
    // Chooses a file of these bytes; true when it was kept as a firmware file.
    bool choose(const QString& name, const QByteArray& contents)
    {
        file.selectFile(writeFile(name, contents), name);
        return fw.FirmwareFileValid;
    }
    // A whole step 5 with the chosen file.
    FlashRunResult run() { return flash.run(file, comm); }

    QTemporaryDir dir;
    FirmwareState fw;
    FirmwareFile file{fw};
    CommSettings comm;
    FlashSequence flash;
};

struct FlashRig {
    VirtualPortPair pair;
    sim::BootController controller{pair.device()};
    ToolSide tool{pair.tool()};
};

}  // namespace qz::test
