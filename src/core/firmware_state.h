#pragma once
// The chosen firmware file and the image built from it.

#include "core/controller_profile.h"
#include "core/firmware_version.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>
#include <vector>

namespace qz {

// The header (FW_HEADER_SIZE bytes) carries this marker; the controller's
// profile says where the version stands and how long the image may be.
inline const char* const FIRMWARE_MARKER = "QZ-SYSTEM FIRMWARE P.MERIDALE VER";

// What the SHA-256 of a chosen file was checked against, and how it ended.
enum class ChecksumCheck {
    None,               // nothing to check against: no hash given, no checksum file
    Matched,            // the file's hash is the one expected
    Mismatch,           // the file's hash is another one
    SidecarUnreadable,  // the checksum file beside it cannot be read
    SidecarGarbled,     // a line of the checksum file is no SHA-256 line
    SidecarOtherFile,   // the checksum file holds no hash of this file
};

struct FirmwareChecksum {
    ChecksumCheck result = ChecksumCheck::None;
    // Where the expected hash came from: the checksum file's path, or
    // empty for the hash the operator gave.
    QString source;
    QByteArray expected;  // lower-case hex
    QString detail;       // the file a checksum file names, or its line that is no SHA-256 line
};

using FirmwareBlock = std::array<quint8, kImageFrameBytes>;

struct FirmwareState {
    QString FirmwareFilePath;
    QString FirmwareFileTitle;
    qint32 FirmwareFileLength = 0;
    QByteArray FirmwareFileData;
    bool FirmwareFileValid = false;
    // The version in the header of the last file accepted; none until one is.
    std::optional<FirmwareVersion> FileVersion;
    // The SHA-256 of the whole file as read at selection (lower-case hex),
    // and what it was checked against.
    QByteArray Sha256;
    FirmwareChecksum Checksum;
    // As many blocks as the controller's profile has, once built.
    std::vector<FirmwareBlock> FirmwareImage = std::vector<FirmwareBlock>(defaultControllerProfile().blockCount);
};

}  // namespace qz
