#include "sim/demo_firmware.h"

#include "core/atomic_file.h"

namespace qz::sim {

QByteArray makeDemoFirmware(quint8 major, quint8 minor, quint8 revision, int imageBytes)
{
    imageBytes = qBound(0, imageBytes, 131072);
    QByteArray file(48 + imageBytes, '\0');
    const QByteArray marker("QZ-SYSTEM FIRMWARE P.MERIDALE VER");
    file.replace(0, marker.size(), marker);
    file[33] = static_cast<char>(major);
    file[35] = static_cast<char>(minor);
    file[37] = static_cast<char>(revision);
    quint32 x = 0x2545F491u;  // xorshift: looks like code, repeatable
    for (int i = 0; i < imageBytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        file[48 + i] = static_cast<char>(x & 0xFF);
    }
    return file;
}

bool writeDemoFirmware(const QString& path, quint8 major, quint8 minor, quint8 revision, int imageBytes)
{
    QString why;
    return writeFileAtomically(path, makeDemoFirmware(major, minor, revision, imageBytes), why, FileAccess::Usual);
}

}  // namespace qz::sim
