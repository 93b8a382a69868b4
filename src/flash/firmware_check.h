#pragma once
// The SHA-256 of a firmware file and the hash it is expected to have: given
// by the operator, or in a checksum file FILE.sha256 beside it, as sha256sum
// writes it ("HEX  NAME", "HEX *NAME") or in the BSD form
// ("SHA256 (NAME) = HEX").

#include "core/firmware_state.h"

#include <QByteArray>
#include <QString>

namespace qz {

// 64 hexadecimal digits in any case: the digits in lower case. Empty for any
// other text.
QByteArray sha256FromText(const QString& text);

// What a checksum file says of the firmware file named `fileName`: result
// None (it holds no line at all), Matched with `expected` set (the hash of
// that file, not yet compared), SidecarGarbled (a line that is no SHA-256
// line; detail is that line) or SidecarOtherFile (detail is the first file
// it names). A line that names the file in a folder ("dir/fw.bin") names it.
FirmwareChecksum parseChecksumFile(const QByteArray& text, const QString& fileName);

// The checksum file beside the firmware file at `path`, read and parsed:
// result None when there is none; source is its path otherwise.
FirmwareChecksum readChecksumFile(const QString& path);

// What the firmware file at `path`, whose SHA-256 is `sha256`, is checked
// against: the hash `given` by the operator when there is one (it stands in
// for the checksum file), otherwise its checksum file. Matched or Mismatch
// when there was a hash to compare.
FirmwareChecksum checkSha256(const QString& path, const QByteArray& sha256, const QByteArray& given);

// The checksum file's path of the firmware file at `path`: FILE.sha256.
QString checksumFilePath(const QString& path);

}  // namespace qz
