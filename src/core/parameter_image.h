#pragma once
// The controller's values that the update must keep, and the access state of
// its parameter store.

#include "core/firmware_version.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>

namespace qz {

inline constexpr quint8 ACCESS_CLOSED = 0;
inline constexpr quint8 ACCESS_READ = 1;
inline constexpr quint8 ACCESS_WRITE = 2;

// "Ver.1.2.3" for the bytes 12, 3 (first and second number as one two-digit
// value, then the third).
inline QString firmwareVersionText(const std::array<quint8, 2>& v)
{
    return firmwareVersionText(controllerFirmwareVersion(v));
}

struct ParameterImage {
    // Text fields hold single-byte characters (Latin-1, NUL bytes included).
    QString ModelName;     // 8 characters on the wire
    QString SerialNumber;  // 6 characters on the wire
    quint8 Item04Value = 0;
    std::array<quint8, 2> FirmwareVersion{};  // 12,3 = Ver.1.2.3
    quint8 Item06Value = 0;
};

// The controller's default access password. A setting, not a constant of the
// code: whoever builds a session may supply another value.
inline const char* const kDefaultPasswordSetting = "739164";

// What a CMD_ACCESS_MODE request carries: the mode, and the password of
// write access (closing and read access carry the default password). Whether
// the controller has access open is the link's to know (LinkState).
struct AccessState {
    quint8 AccessMode = ACCESS_CLOSED;
    QString AccessPassword;
    QString DefaultPassword = QString::fromLatin1(kDefaultPasswordSetting);
};

}  // namespace qz
