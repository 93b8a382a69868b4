/*
 * Builds the payload of each normal-mode request and stores the values of its response. The
 * builders of the parameter commands and of the access mode give a read request Length 0 and a
 * write request the field from the parameter image at its fixed width. A handler stores a value
 * only when the response's Length equals that width and Payload holds that many bytes, which
 * responseStoresValue checks the same way.
 */
#include "link/commands.h"

#include "core/event_loop.h"

namespace qz {

namespace {

// The longest payload whose length still fits the length byte.
constexpr int kMaxPayload = 255;

bool isWrite(const CommandRecord& rec)
{
    return rec.Direction == DIR_WRITE;
}

void setPayload(CommandRecord& rec, const QByteArray& bytes)
{
    // Length takes the size as a single byte; the builders here keep their payloads at most
    // kMaxPayload bytes long.
    rec.Length = static_cast<quint8>(bytes.size());
    rec.Payload = bytes;
}

// A text field as single-byte characters: exactly `width` bytes, a shorter
// text padded with zero bytes, a longer one cut.
QByteArray textBytes(const QString& text, int width)
{
    // Example: "AB" at width 6 gives 41h 42h followed by four zero bytes.
    QByteArray bytes(width, '\0');
    const QByteArray latin = text.toLatin1();
    for (int i = 0; i < width && i < latin.size(); ++i)
        bytes[i] = latin[i];
    return bytes;
}

QString textFromPayload(const CommandRecord& rec)
{
    // All Length bytes are taken, so zero padding stays in the text; callers first check with
    // hasPayload that Payload holds that many bytes.
    return QString::fromLatin1(rec.Payload.constData(), rec.Length);
}

bool hasPayload(const CommandRecord& rec, int length)
{
    return rec.Length == length && rec.Payload.size() >= length;
}

void buildFixed(CommandRecord& rec, const QByteArray& writeBytes)
{
    if (!isWrite(rec)) {
        // Only Length is reset, so a read keeps whatever Payload the record had.
        rec.Length = 0;
        return;
    }
    setPayload(rec, writeBytes);
}

}  // namespace

void subReqAccessMode(CommandRecord& rec, const AccessState& access)
{
    if (!isWrite(rec)) {
        rec.Length = 0;
        return;
    }
    // Closing and read access carry the default password, write access the
    // password the step has chosen.
    const QString& password = access.AccessMode == ACCESS_WRITE ? access.AccessPassword : access.DefaultPassword;
    // The password is cut to 254 bytes so that, with the mode byte, the payload still fits the
    // length byte; e.g. the mode byte plus "abc" gives Length 4.
    const QByteArray pw = password.toLatin1().left(kMaxPayload - 1);
    QByteArray payload(1 + pw.size(), '\0');
    payload[0] = static_cast<char>(access.AccessMode);
    for (int i = 0; i < pw.size(); ++i)
        payload[1 + i] = pw[i];
    setPayload(rec, payload);
}

void subReqParamInit(CommandRecord& rec)
{
    // A read request is left untouched, its Length as it was when queued.
    if (isWrite(rec))
        rec.Length = 0;
}

void subReqModelName(CommandRecord& rec, const ParameterImage& params)
{
    buildFixed(rec, isWrite(rec) ? textBytes(params.ModelName, MODEL_NAME_LENGTH) : QByteArray());
}

void subReqSerialNumber(CommandRecord& rec, const ParameterImage& params)
{
    buildFixed(rec, isWrite(rec) ? textBytes(params.SerialNumber, SERIAL_NUMBER_LENGTH) : QByteArray());
}

void subReqItem04(CommandRecord& rec, const ParameterImage& params)
{
    QByteArray bytes(ITEM_LENGTH, '\0');
    // The value goes in the first byte and the second byte stays 0.
    bytes[0] = static_cast<char>(params.Item04Value);
    buildFixed(rec, bytes);
}

void subReqFirmwareVersion(CommandRecord& rec, const ParameterImage& params)
{
    QByteArray bytes(FIRMWARE_VERSION_LENGTH, '\0');
    bytes[0] = static_cast<char>(params.FirmwareVersion[0]);
    bytes[1] = static_cast<char>(params.FirmwareVersion[1]);
    buildFixed(rec, bytes);
}

void subReqItem06(CommandRecord& rec, const ParameterImage& params)
{
    QByteArray bytes(ITEM_LENGTH, '\0');
    bytes[0] = static_cast<char>(params.Item06Value);
    buildFixed(rec, bytes);
}

bool responseStoresValue(const CommandRecord& rec)
{
    switch (rec.Code) {
    case CMD_MODEL_NAME: return hasPayload(rec, MODEL_NAME_LENGTH);
    case CMD_SERIAL_NUMBER: return hasPayload(rec, SERIAL_NUMBER_LENGTH);
    case CMD_ITEM_04:
    case CMD_ITEM_06: return hasPayload(rec, ITEM_LENGTH);
    case CMD_FIRMWARE_VERSION: return hasPayload(rec, FIRMWARE_VERSION_LENGTH);
    default: return false;
    }
}

void subRespAccessMode(const CommandRecord& rec, bool& accessOpen)
{
    // Only payloads of 1 or 7 bytes are read, and only their first byte; a mode other than the
    // three leaves accessOpen unchanged.
    if ((rec.Length != 1 && rec.Length != 7) || rec.Payload.isEmpty())
        return;
    switch (static_cast<quint8>(rec.Payload[0])) {
    case ACCESS_CLOSED: accessOpen = false; break;
    case ACCESS_READ:
    case ACCESS_WRITE: accessOpen = true; break;
    default: break;
    }
}

void subRespYield(const CommandRecord&)
{
    // Stores nothing and hands the event loop one turn while the answer is taken.
    loop::yieldOnce();
}

void subRespModelName(const CommandRecord& rec, ParameterImage& params)
{
    if (hasPayload(rec, MODEL_NAME_LENGTH))
        params.ModelName = textFromPayload(rec);
}

void subRespSerialNumber(const CommandRecord& rec, ParameterImage& params)
{
    if (hasPayload(rec, SERIAL_NUMBER_LENGTH))
        params.SerialNumber = textFromPayload(rec);
}

void subRespItem04(const CommandRecord& rec, ParameterImage& params)
{
    if (hasPayload(rec, ITEM_LENGTH))
        params.Item04Value = static_cast<quint8>(rec.Payload[0]);
}

void subRespFirmwareVersion(const CommandRecord& rec, ParameterImage& params)
{
    if (!hasPayload(rec, FIRMWARE_VERSION_LENGTH))
        return;
    params.FirmwareVersion[0] = static_cast<quint8>(rec.Payload[0]);
    params.FirmwareVersion[1] = static_cast<quint8>(rec.Payload[1]);
}

void subRespItem06(const CommandRecord& rec, ParameterImage& params)
{
    if (hasPayload(rec, ITEM_LENGTH))
        params.Item06Value = static_cast<quint8>(rec.Payload[0]);
}

}  // namespace qz
