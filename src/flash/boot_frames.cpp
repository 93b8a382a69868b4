/*
 * Builds the boot-mode frames byte by byte and judges the status frames that come back. Command
 * frames come from makeCommandFrame, which appends fncCommandSum over LEN and the bytes after it;
 * image data frames carry a fixed 00h length and use fncDataSum instead. The fixed frames are
 * built from these two makers. judgeBootReply reuses fncCommandSum to check a reply before it
 * reads the status bytes.
 */
#include "flash/boot_frames.h"

namespace qz {

namespace {

// Only the low byte of the sum counts, so the span plus this byte adds to 00h modulo 256; a sum of
// 101h gives FFh.
quint8 twosComplement(unsigned sum)
{
    return static_cast<quint8>((256u - (sum & 0xFFu)) & 0xFFu);
}

// Start and end address, three bytes each, high byte first: 000000h to the
// image's last byte.
QByteArray wholeFlashRange(const ControllerProfile& profile)
{
    // For 512 blocks of 256 bytes the last address is 1FFFFh, so after the three zero start bytes
    // the range reads 01 FF FF.
    const qint64 last = profile.imageBytes() - 1;
    QByteArray range(3, '\0');
    for (int shift : {16, 8, 0})
        range.append(static_cast<char>((last >> shift) & 0xFF));
    return range;
}

}  // namespace

quint8 fncCommandSum(const QByteArray& frame)
{
    if (frame.size() < 2)
        return 0;
    const int len = static_cast<quint8>(frame[1]);
    // The cap keeps the loop inside the frame. makeCommandFrame sums before appending SUM, so its
    // frame ends exactly at index LEN+1.
    const int last = std::min(len + 1, static_cast<int>(frame.size()) - 1);
    unsigned sum = 0;
    for (int i = 1; i <= last; ++i)
        sum += static_cast<quint8>(frame[i]);
    return twosComplement(sum);
}

quint8 fncDataSum(const QByteArray& frame)
{
    // The 00h length byte says nothing about the span, so it is fixed at indexes 1..257.
    const int last = std::min(kImageFrameBytes + 1, static_cast<int>(frame.size()) - 1);
    unsigned sum = 0;
    for (int i = 1; i <= last; ++i)
        sum += static_cast<quint8>(frame[i]);
    return twosComplement(sum);
}

QByteArray makeCommandFrame(quint8 command, const QByteArray& data)
{
    QByteArray f;
    f.reserve(data.size() + 5);
    f.append(static_cast<char>(BOOT_SOH));
    // LEN counts COM plus the data bytes: 1 for a bare command, 5 for OFS.
    f.append(static_cast<char>(data.size() + 1));
    f.append(static_cast<char>(command));
    f.append(data);
    f.append(static_cast<char>(fncCommandSum(f)));
    f.append(static_cast<char>(BOOT_ETX));
    return f;
}

QByteArray makeImageDataFrame(const FirmwareBlock& block, bool last)
{
    QByteArray f(BOOT_IMAGE_FRAME_LENGTH, '\0');
    f[0] = static_cast<char>(BOOT_STX);
    f[1] = 0;  // 256 bytes
    for (int j = 0; j < kImageFrameBytes; ++j)
        f[2 + j] = static_cast<char>(block[j]);
    // Index 258 is still zero here, so only the length byte and data are summed.
    f[kImageFrameBytes + 2] = static_cast<char>(fncDataSum(f));
    f[kImageFrameBytes + 3] = static_cast<char>(last ? BOOT_ETX : BOOT_ETB);
    return f;
}

QByteArray bootResetFrame()
{
    return makeCommandFrame(BOOT_CMD_RESET);
}

QByteArray bootOfsFrame()
{
    return makeCommandFrame(BOOT_CMD_OFS, QByteArray("\x04\x09\x01\x04", 4));
}

QByteArray bootChipEraseFrame()
{
    return makeCommandFrame(BOOT_CMD_CHIP_ERASE);
}

QByteArray bootProgramFrame(const ControllerProfile& profile)
{
    return makeCommandFrame(BOOT_CMD_PROGRAM, wholeFlashRange(profile));
}

QByteArray bootVerifyFrame(const ControllerProfile& profile)
{
    return makeCommandFrame(BOOT_CMD_VERIFY, wholeFlashRange(profile));
}

QByteArray bootSecurityFrame()
{
    return makeCommandFrame(BOOT_CMD_SECURITY, QByteArray("\x00\x00", 2));
}

QByteArray bootSecurityDataFrame()
{
    // LEN 02h spans F7h and 00h: 02+F7+00 = F9h, so the sum is 07h.
    QByteArray f("\x02\x02\xF7\x00", 4);
    f.append(static_cast<char>(fncCommandSum(f)));
    f.append(static_cast<char>(BOOT_ETX));
    return f;
}

QByteArray bootBaudRateFrame(int updateBaudIndex)
{
    return bootBaudRateFrame(kUpdateBaudRates.at(updateBaudIndex));
}

QByteArray bootBaudRateFrame(const UpdateBaudRate& rate)
{
    return makeCommandFrame(BOOT_CMD_BAUD_RATE, QByteArray(1, static_cast<char>(rate.code)));
}

qint32 imageExchangeLineMs(qint32 baudRate)
{
    // At 9600 baud the 266 bytes take 2660 bits, which is 278 ms rounded up.
    return lineTimeMs(BOOT_IMAGE_FRAME_LENGTH + BOOT_DATA_STATUS_LENGTH, baudRate);
}

qint32 imageDataTimeoutMs(qint32 controllerMs, int updateBaudIndex)
{
    // An invalid index gets the allowance alone, as a profile without a rate does.
    if (!isValidUpdateBaudIndex(updateBaudIndex))
        return controllerMs;
    return imageDataTimeoutMs(controllerMs, &kUpdateBaudRates.at(updateBaudIndex));
}

qint32 imageDataTimeoutMs(qint32 controllerMs, const UpdateBaudRate* rate)
{
    return rate ? controllerMs + imageExchangeLineMs(rate->rate) : controllerMs;
}

QString updateBaudSettings(int updateBaudIndex)
{
    return updateBaudSettings(kUpdateBaudRates.at(updateBaudIndex));
}

QString updateBaudSettings(const UpdateBaudRate& rate)
{
    return QString::number(rate.rate) + QStringLiteral(",N,8,1");
}

BootVerdict judgeBootReply(const QByteArray& reply, bool secondStatus)
{
    BootVerdict v;
    if (reply.size() < 3) {
        v.reason = BOOT_FAIL_CHECKSUM;
        return v;
    }
    const int len = static_cast<quint8>(reply[1]);
    // SUM sits at index LEN+2: index 3 in a 5-byte status frame, index 4 in the 6-byte data
    // status.
    if (len + 2 >= reply.size() || fncCommandSum(reply) != static_cast<quint8>(reply[len + 2])) {
        v.reason = BOOT_FAIL_CHECKSUM;
        return v;
    }
    const quint8 st1 = static_cast<quint8>(reply[2]);
    if (st1 != BOOT_ACK) {
        v.reason = st1;
        return v;
    }
    // ST2 is at index 3. When it is refused, the reason stays ST1, which is ACK at this point.
    if (secondStatus && (reply.size() < 4 || static_cast<quint8>(reply[3]) != BOOT_ACK)) {
        v.reason = st1;
        return v;
    }
    v.accepted = true;
    return v;
}

}  // namespace qz
