#include "flash/firmware_file.h"

namespace qz {

void FirmwareFile::selectFile(const QString&, const QString&) {}
quint8 FirmwareFile::fncReadFirmware() { return 0; }

}  // namespace qz
