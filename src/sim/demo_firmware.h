#pragma once
// A firmware file made by the project itself for the demo, the tests and the
// benchmarks: a 48-byte header carrying the identification marker and the
// version, then a deterministic image.

#include "core/controller_profile.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace qz::sim {

// imageBytes: how many image bytes follow the header (at most the
// profile's image, 131072 bytes for the present controller; fewer leaves the
// rest of the flash to the FFh fill). The version stands where the profile
// says.
QByteArray makeDemoFirmware(quint8 major, quint8 minor, quint8 revision, int imageBytes = 120000,
                            const ControllerProfile& profile = defaultControllerProfile());

// Writes the file; false when it cannot be written.
bool writeDemoFirmware(const QString& path, quint8 major = 1, quint8 minor = 2, quint8 revision = 0,
                       int imageBytes = 120000);

}  // namespace qz::sim
