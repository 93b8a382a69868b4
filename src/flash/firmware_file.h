#pragma once
// The firmware file: selection with its checks, and the image built from it.

#include "wizard/session_context.h"

namespace qz {

class FirmwareFile {
public:
    explicit FirmwareFile(SessionContext& ctx) : c(ctx) {}

    // Called with what the open dialog returned (an empty path after a
    // cancel). Shows its own messages.
    void selectFile(const QString& path, const QString& title);
    // Builds FirmwareImage from the kept file bytes: 0, or 36 (ErrorCode 22)
    // when the file is longer than header plus image.
    quint8 fncReadFirmware();

private:
    SessionContext& c;
};

}  // namespace qz
