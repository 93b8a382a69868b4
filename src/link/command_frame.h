#pragma once
// Normal-mode frames on the wire.
//
// Request:  FF FF FF FF FF, Code, 00, Direction, Length, Payload[Length],
//           Checksum, 00 (Length + 11 bytes).
// Response: the same up to and including the Checksum, no trailing byte
//           (Length + 10 bytes, Length at most 245).
// Checksum: XOR of Code, Status, Direction, Length and the payload bytes.

#include "core/command_record.h"

#include <QByteArray>
#include <QtGlobal>

namespace qz {

inline constexpr int FRAME_HEADER_LENGTH = 9;     // preamble, code, status, direction, length
inline constexpr int RESPONSE_MAX_PAYLOAD = 245;  // a response is at most 255 bytes

// The checksum computed from the record's fields.
quint8 fncMakeChecksum(const CommandRecord& rec);
// True when the record's Checksum equals the one computed from its fields.
bool fncCheckChecksum(const CommandRecord& rec);

// The request frame of a queued record: its stored Checksum is used as it is,
// status is always 00, and a zero byte ends the frame.
QByteArray buildTxFrame(const CommandRecord& rec);

// Parses a response frame that starts at bytes[0] into rec (the bytes must
// hold at least Length + 10 of them). Payload is replaced only when Length is
// not 0.
void parseRxRecord(const QByteArray& bytes, CommandRecord& rec);

// Where a response frame begins in `bytes`, searching from `from`: the first
// run of at least five FFh, of which the last five are the preamble (an FFh
// before a frame is noise or the remnant of another one). -1 when there is
// no run of five (yet).
qsizetype findResponseStart(const QByteArray& bytes, qsizetype from = 0);

// Whether a whole response frame that passes its length and checksum checks
// begins at `at` (at a preamble).
bool goodFrameAt(const QByteArray& bytes, qsizetype at);

// Statuses with which the controller accepts a request.
bool isAcceptedStatus(quint8 status);

}  // namespace qz
