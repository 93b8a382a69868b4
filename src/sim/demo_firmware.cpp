/*
 * Builds a demo firmware file in memory and writes it to disk. The file is a zeroed header of
 * FW_HEADER_SIZE bytes, with the firmware marker at its start and the three version bytes at the
 * profile's offsets, followed by an image drawn from a fixed xorshift seed, so every call gives
 * the same bytes.
 */
#include "sim/demo_firmware.h"

#include "core/atomic_file.h"
#include "core/firmware_state.h"

namespace qz::sim {

QByteArray makeDemoFirmware(quint8 major, quint8 minor, quint8 revision, int imageBytes,
                            const ControllerProfile& profile)
{
    // Negative sizes become an empty image, and sizes above the profile's image are cut to it.
    imageBytes = qBound(0, imageBytes, static_cast<int>(profile.imageBytes()));
    QByteArray file(FW_HEADER_SIZE + imageBytes, '\0');
    const QByteArray marker(FIRMWARE_MARKER);
    file.replace(0, marker.size(), marker);
    const quint8 version[] = {major, minor, revision};
    for (int i = 0; i < 3; ++i)
        file[profile.versionOffsets[i]] = static_cast<char>(version[i]);
    quint32 x = 0x2545F491u;  // xorshift: looks like code, repeatable
    for (int i = 0; i < imageBytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        file[FW_HEADER_SIZE + i] = static_cast<char>(x & 0xFF);
    }
    return file;
}

bool writeDemoFirmware(const QString& path, quint8 major, quint8 minor, quint8 revision, int imageBytes)
{
    QString why;
    return writeFileAtomically(path, makeDemoFirmware(major, minor, revision, imageBytes), why, FileAccess::Usual);
}

}  // namespace qz::sim
