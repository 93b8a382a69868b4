#include "sim/demo_firmware.h"

#include <QFile>
#include <QSaveFile>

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
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = makeDemoFirmware(major, minor, revision, imageBytes);
    if (f.write(data) != data.size())
        return false;
    return f.commit();
}

}  // namespace qz::sim
