#pragma once
// The boot-mode flash programming frames as the tool speaks them: command
// frames and data frames to the controller, status frames back, the two
// checksums, and the fixed commands with their reply time-outs.

#include "core/firmware_state.h"
#include "core/update_rates.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>

namespace qz {

inline constexpr quint8 BOOT_SOH = 0x01;  // starts a command frame
inline constexpr quint8 BOOT_STX = 0x02;  // starts a data or status frame
inline constexpr quint8 BOOT_ETX = 0x03;  // ends a frame (and the last data frame of a command)
inline constexpr quint8 BOOT_ETB = 0x17;  // ends every data frame but the last
inline constexpr quint8 BOOT_ACK = 0x06;  // status: accepted

// Command codes (COM).
inline constexpr quint8 BOOT_CMD_RESET = 0x00;
inline constexpr quint8 BOOT_CMD_OFS = 0x90;  // oscillating frequency set
inline constexpr quint8 BOOT_CMD_BAUD_RATE = 0x9A;
inline constexpr quint8 BOOT_CMD_CHIP_ERASE = 0x20;
inline constexpr quint8 BOOT_CMD_PROGRAM = 0x40;
inline constexpr quint8 BOOT_CMD_VERIFY = 0x13;
inline constexpr quint8 BOOT_CMD_SECURITY = 0xA0;

// Reply lengths: a status frame after a command or the security data frame,
// and after an image data frame.
inline constexpr int BOOT_STATUS_LENGTH = 5;
inline constexpr int BOOT_DATA_STATUS_LENGTH = 6;
inline constexpr int BOOT_IMAGE_FRAME_LENGTH = kImageFrameBytes + 4;  // 260

// Reply time-outs in milliseconds.
inline constexpr qint32 BOOT_TIMEOUT_COMMAND = 3000;
inline constexpr qint32 BOOT_TIMEOUT_CHIP_ERASE = 65535;
inline constexpr qint32 BOOT_TIMEOUT_PROGRAM_DATA = 318;
inline constexpr qint32 BOOT_TIMEOUT_PROGRAM_END = 1088;  // the status after the last programming frame
inline constexpr qint32 BOOT_TIMEOUT_VERIFY_DATA = 100;
inline constexpr qint32 BOOT_TIMEOUT_SECURITY_DATA1 = 4162;
inline constexpr qint32 BOOT_TIMEOUT_SECURITY_DATA2 = 4193;

// What an image data frame and its 6-byte reply take on the line at an
// update rate, 10 bits a byte, in whole milliseconds rounded up.
qint32 imageExchangeLineMs(qint32 baudRate);
// The reply time-out of an image data frame: the controller's own allowance
// (BOOT_TIMEOUT_PROGRAM_DATA or BOOT_TIMEOUT_VERIFY_DATA) plus the line time
// of frame and reply at the update rate. Those allowances alone leave no time
// for the controller at the lower rates (a frame takes 271 ms at 9600 baud),
// so that the rates could never complete an update.
qint32 imageDataTimeoutMs(qint32 controllerMs, int updateBaudIndex);
// The same at a rate of a controller's profile (none: the allowance alone).
qint32 imageDataTimeoutMs(qint32 controllerMs, const UpdateBaudRate* rate);

// Resends of the Reset command allowed per Reset exchange.
inline constexpr int BOOT_RESET_RESENDS = 16;

// BootFailPoint values besides the controller's own status values.
inline constexpr quint8 BOOT_FAIL_CHECKSUM = 7;
inline constexpr quint8 BOOT_FAIL_TIMEOUT = 31;
inline constexpr quint8 BOOT_FAIL_RESENDS = 32;

// Two's complement of the 8-bit sum of indexes 1 .. LEN+1 (LEN = frame[1]):
// command frames, the security data frame, and the check of status frames.
// Bytes the frame does not hold count as absent.
quint8 fncCommandSum(const QByteArray& frame);
// Two's complement of the 8-bit sum of indexes 1 .. 257 (the 00h length byte
// and 256 data bytes): image data frames.
quint8 fncDataSum(const QByteArray& frame);

// SOH, LEN, COM, data, SUM, ETX.
QByteArray makeCommandFrame(quint8 command, const QByteArray& data = QByteArray());
// STX, 00h, the 256 bytes of the block, SUM, then ETX for the last frame of
// a command and ETB for every other.
QByteArray makeImageDataFrame(const FirmwareBlock& block, bool last);

// The fixed frames.
QByteArray bootResetFrame();      // 01 01 00 FF 03
QByteArray bootOfsFrame();        // 01 05 90 04 09 01 04 59 03
QByteArray bootChipEraseFrame();  // 01 01 20 DF 03
// Programming and verify name the controller's whole image: from address 0
// to its last byte (01FFFFh for 512 blocks of 256 bytes).
QByteArray
bootProgramFrame(const ControllerProfile& profile = defaultControllerProfile());  // 01 07 40 00 00 00 01 FF FF BA 03
QByteArray
bootVerifyFrame(const ControllerProfile& profile = defaultControllerProfile());  // 01 07 13 00 00 00 01 FF FF E7 03
QByteArray bootSecurityFrame();                                                  // 01 03 A0 00 00 5D 03
QByteArray bootSecurityDataFrame();                                              // 02 02 F7 00 07 03

inline constexpr char kBootStartSettings[] = "9600,N,8,1";

// 01 02 9A nn SUM 03. The index must be valid.
QByteArray bootBaudRateFrame(int updateBaudIndex);
// "38400,N,8,1" and so on. The index must be valid.
QString updateBaudSettings(int updateBaudIndex);
// The same for a rate of a controller's profile.
QByteArray bootBaudRateFrame(const UpdateBaudRate& rate);
QString updateBaudSettings(const UpdateBaudRate& rate);

// The verdict on a reply in BootRxBuffer.
struct BootVerdict {
    bool accepted = false;
    quint8 reason = 0;  // BootFailPoint when refused: 7 or the ST1 value
};
// Checks, in order: the checksum found through LEN (a LEN that points past
// the reply counts as a checksum mismatch), ST1 = ACK, and with
// secondStatus ST2 = ACK as well (a bad ST2 keeps ST1 as the reason).
BootVerdict judgeBootReply(const QByteArray& reply, bool secondStatus);

}  // namespace qz
