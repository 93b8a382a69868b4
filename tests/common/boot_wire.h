#pragma once
// The boot-mode frames as the tests write them down, byte for byte from the
// wire format, independent of the product's own frame builders.

#include <QByteArray>

namespace qz::test {

// "01 01 00 FF 03" -> the bytes (blanks ignored).
inline QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

inline const QByteArray kPreamble = hex("00 00");
inline const QByteArray kReset = hex("01 01 00 FF 03");
inline const QByteArray kClock = hex("01 05 90 04 09 01 04 59 03");
inline const QByteArray kErase = hex("01 01 20 DF 03");
inline const QByteArray kProgram = hex("01 07 40 00 00 00 01 FF FF BA 03");
inline const QByteArray kVerify = hex("01 07 13 00 00 00 01 FF FF E7 03");
inline const QByteArray kSecurity = hex("01 03 A0 00 00 5D 03");
inline const QByteArray kSecurityData = hex("02 02 F7 00 07 03");
// Status frames: a command's (5 bytes) and a data frame's (6 bytes).
inline const QByteArray kAck = hex("02 01 06 F9 03");
inline const QByteArray kNak = hex("02 01 15 EA 03");
inline const QByteArray kDataAck = hex("02 02 06 06 F2 03");
inline const QByteArray kDataNak = hex("02 02 15 15 D4 03");

// An image data frame of 256 bytes, its checksum worked out here: ETX ends
// the last frame of a command, ETB every other.
inline QByteArray imageFrame(const QByteArray& bytes256, bool last)
{
    QByteArray f = hex("02 00") + bytes256;
    unsigned sum = 0;
    for (qsizetype i = 1; i < f.size(); ++i)
        sum += static_cast<quint8>(f[i]);
    f.append(static_cast<char>((256 - sum % 256) % 256));
    f.append(static_cast<char>(last ? 0x03 : 0x17));
    return f;
}

}  // namespace qz::test
