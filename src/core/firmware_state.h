#pragma once
// The chosen firmware file and the image built from it.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <vector>

namespace qz {

inline constexpr int FW_HEADER_SIZE = 48;
inline constexpr int FW_BLOCK_COUNT = 512;
inline constexpr int FW_BLOCK_SIZE = 256;
inline const char* const FIRMWARE_MARKER = "QZ-SYSTEM FIRMWARE P.MERIDALE VER";
// Where the three version numbers stand in the header (one byte each),
// whatever offset the marker was found at.
inline constexpr std::array<int, 3> kFirmwareVersionOffsets{33, 35, 37};

using FirmwareBlock = std::array<quint8, FW_BLOCK_SIZE>;

struct FirmwareState {
    QString FirmwareFilePath;
    QString FirmwareFileTitle;
    qint32 FirmwareFileLength = 0;
    QByteArray FirmwareFileData;
    bool FirmwareFileValid = false;
    std::vector<FirmwareBlock> FirmwareImage = std::vector<FirmwareBlock>(FW_BLOCK_COUNT);
};

}  // namespace qz
