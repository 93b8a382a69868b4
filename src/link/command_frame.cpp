/*
 * Turns CommandRecords into request bytes and back, computes the XOR checksum and finds response
 * frames in a byte stream. findResponseStart locates a preamble, goodFrameAt confirms a whole
 * frame at it, and parseRxRecord reads it; missing bytes read as 0 throughout.
 */
#include "link/command_frame.h"

namespace qz {

namespace {

quint8 payloadByte(const CommandRecord& rec, int i)
{
    // Bytes past the end of Payload read as 0, so a record whose Payload is shorter than Length
    // still gives Length bytes.
    return i < rec.Payload.size() ? static_cast<quint8>(rec.Payload[i]) : 0;
}

}  // namespace

quint8 fncMakeChecksum(const CommandRecord& rec)
{
    // Example: Code 02h, Status 00h, Direction 01h and Length 0 give 03h.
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
    // Five preamble bytes, code, status, direction, length, n payload bytes, the checksum and a
    // closing zero make n + 11 bytes, e.g. 19 for n = 8.
    QByteArray frame(n + 11, '\0');
    for (int i = 0; i < 5; ++i)
        frame[i] = static_cast<char>(rec.Preamble[i]);
    frame[5] = static_cast<char>(rec.Code);
    // Status goes out as 0 whatever the record holds, and the stored checksum is used without
    // being recomputed here.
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
        // A short input gives a Payload padded with zeros up to Length.
        if (rec.Payload.size() < rec.Length)
            rec.Payload.append(QByteArray(rec.Length - rec.Payload.size(), '\0'));
    }
    rec.Checksum = at(FRAME_HEADER_LENGTH + rec.Length);
}

qsizetype findResponseStart(const QByteArray& bytes, qsizetype from)
{
    const qsizetype n = bytes.size();
    auto ff = [&bytes](qsizetype i) { return static_cast<quint8>(bytes[i]) == 0xFF; };
    for (qsizetype i = qMax<qsizetype>(from, 0); i + 5 <= n; ++i) {
        if (!(ff(i) && ff(i + 1) && ff(i + 2) && ff(i + 3) && ff(i + 4)))
            continue;
        qsizetype start = i;
        // Example: seven FFh followed by 02h give 2, the start of the last five FFh of the run.
        while (start + 5 < n && ff(start + 5))
            ++start;
        return start;
    }
    return -1;
}

bool goodFrameAt(const QByteArray& bytes, qsizetype at)
{
    if (at < 0 || bytes.size() < at + FRAME_HEADER_LENGTH)
        return false;
    const int length = static_cast<quint8>(bytes[at + 8]);
    // Both checks come before parsing, so parseRxRecord never reads past the frame it is handed.
    if (length > RESPONSE_MAX_PAYLOAD || bytes.size() < at + length + 10)
        return false;
    CommandRecord rec;
    parseRxRecord(bytes.mid(at, length + 10), rec);
    return fncCheckChecksum(rec);
}

bool isAcceptedStatus(quint8 status)
{
    switch (status) {
    case 0x00:
    case 0x1F:
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x2A:
    case 0x36: return true;
    default: return false;
    }
}

}  // namespace qz
