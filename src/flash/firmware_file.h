#pragma once
// The firmware file: selection with its checks, and the image built from it.

#include "link/session_context.h"

namespace qz {

class FirmwareFile {
public:
    explicit FirmwareFile(SessionContext& ctx) : c(ctx) {}

    // Called with what the open dialog returned (an empty path after a
    // cancel). Reads the file once, checks it and shows its version; shows
    // its own messages and leaves ErrorCode 0. The file label always names
    // the file whose bytes are kept: a cancel or a file that cannot be read
    // leaves the kept file, its label and its version as they were.
    void selectFile(const QString& path, const QString& title);
    // Builds FirmwareImage from the kept file bytes: 0, or 36 (ErrorCode 22)
    // when the file is longer than header plus image or was refused at
    // selection. 37 when the run was aborted meanwhile.
    quint8 fncReadFirmware();

private:
    void refuse(quint8 code);
    void showError(quint8 code);

    SessionContext& c;
};

// The longest file that fits: header plus 512 blocks of 256 bytes.
inline constexpr qint64 FW_MAX_FILE_LENGTH = FW_HEADER_SIZE + FW_BLOCK_COUNT * FW_BLOCK_SIZE;  // 131120

}  // namespace qz
