#include "link/command_frame.h"

namespace qz {

namespace {

quint8 payloadByte(const CommandRecord& rec, int i)
{
    return i < rec.Payload.size() ? static_cast<quint8>(rec.Payload[i]) : 0;
}

}  // namespace

quint8 fncMakeChecksum(const CommandRecord& rec)
{
    quint8 sum = rec.Code ^ rec.Status ^ rec.Direction ^ rec.Length;
    for (int i = 0; i < rec.Length; ++i)
        sum ^= payloadByte(rec, i);
    return sum;
}

bool fncCheckChecksum(const CommandRecord& rec)
{
    return fncMakeChecksum(rec) == rec.Checksum;
}

QByteArray buildTxFrame(const CommandRecord& rec)
{
    const int n = rec.Length;
    QByteArray frame(n + 11, '\0');
    for (int i = 0; i < 5; ++i)
        frame[i] = static_cast<char>(rec.Preamble[i]);
    frame[5] = static_cast<char>(rec.Code);
    frame[6] = 0;
    frame[7] = static_cast<char>(rec.Direction);
    frame[8] = static_cast<char>(rec.Length);
    for (int i = 0; i < n; ++i)
        frame[9 + i] = static_cast<char>(payloadByte(rec, i));
    frame[9 + n] = static_cast<char>(rec.Checksum);
    return frame;
}

void parseRxRecord(const QByteArray& bytes, CommandRecord& rec)
{
    auto at = [&bytes](int i) { return i < bytes.size() ? static_cast<quint8>(bytes[i]) : quint8(0); };
    for (int i = 0; i < 5; ++i)
        rec.Preamble[i] = at(i);
    rec.Code = at(5);
    rec.Status = at(6);
    rec.Direction = at(7);
    rec.Length = at(8);
    if (rec.Length != 0) {
        rec.Payload = bytes.mid(FRAME_HEADER_LENGTH, rec.Length);
        if (rec.Payload.size() < rec.Length)
            rec.Payload.append(QByteArray(rec.Length - rec.Payload.size(), '\0'));
    }
    rec.Checksum = at(FRAME_HEADER_LENGTH + rec.Length);
}

bool isAcceptedStatus(quint8 status)
{
    switch (status) {
    case 0x00: case 0x1F: case 0x20: case 0x21: case 0x22:
    case 0x25: case 0x26: case 0x27: case 0x2A: case 0x36:
        return true;
    default:
        return false;
    }
}

}  // namespace qz
