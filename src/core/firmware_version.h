#pragma once
// A firmware version as a value: compared as numbers, written as
// "Ver.a.b.c" only where it is shown or saved.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <compare>
#include <optional>

namespace qz {

struct FirmwareVersion {
    int first = 0;
    int second = 0;
    int third = 0;

    friend constexpr auto operator<=>(const FirmwareVersion&, const FirmwareVersion&) = default;
};

// The controller's version as it answers it: 12, 3 stands for 1.2.3 (the
// first two numbers as one two-digit value, then the third).
constexpr FirmwareVersion controllerFirmwareVersion(const std::array<quint8, 2>& v)
{
    return FirmwareVersion{v[0] / 10, v[0] % 10, v[1]};
}

// A firmware file's version: one byte for each number, at `offsets` of its
// header. None when the file is too short to hold them.
inline std::optional<FirmwareVersion> fileFirmwareVersion(const QByteArray& file, const std::array<int, 3>& offsets)
{
    for (int offset : offsets)
        if (offset >= file.size())
            return std::nullopt;
    return FirmwareVersion{quint8(file[offsets[0]]), quint8(file[offsets[1]]), quint8(file[offsets[2]])};
}

// "Ver.1.2.3".
inline QString firmwareVersionText(const FirmwareVersion& v)
{
    return QStringLiteral("Ver.%1.%2.%3").arg(v.first).arg(v.second).arg(v.third);
}

}  // namespace qz
