#pragma once
// Every text of the firmware file and of step 5, in both languages, chosen by
// LanguageId; and the texts that are the same in both.

#include <QString>
#include <QtGlobal>

namespace qz {

enum class FlashText {
    // building the image
    CreatingBinaryData,
    ReadingBinFile,  // followed by the block number and " Block"
    CreatingBinaryDataDone,
    // the stages of step 5: started, per block (followed by the block
    // number and " Block"), completed
    ResetStarted, ResetCompleted,
    ClockStarted, ClockCompleted,
    BaudRateStarted, BaudRateCompleted,
    ChipEraseStarted, ChipEraseCompleted,
    WriteStarted, WriteBlock, WriteCompleted,
    SecurityStarted, SecurityCompleted,
    VerifyStarted, VerifyBlock, VerifyCompleted,
};

QString flashText(FlashText id, quint16 languageId);

// The seven stages of step 5, in their order.
enum class FlashStage { Reset, Clock, BaudRate, ChipErase, Write, Security, Verify };

// A stage's lines: when it starts, per block (Write and Verify only), when it
// has completed.
struct FlashStageTexts {
    FlashText started;
    FlashText block;
    FlashText completed;
};
FlashStageTexts flashStageTexts(FlashStage stage);

// A block line: the text of `prefix`, the block number in decimal, " Block".
QString flashBlockLine(FlashText prefix, int block, quint16 languageId);

// The same in both languages.
inline constexpr char kBlockSuffix[] = " Block";
inline constexpr char kVersionPrefix[] = "Ver.";
// The open dialog's filter as designed ("description|pattern")...
inline constexpr char kFirmwareFileFilterDesigned[] = "Bin code|*.bin";
// ...and the same filter in the form Qt's file dialog takes.
inline constexpr char kFirmwareFileFilter[] = "Bin code (*.bin)";

// Panel 2 of the status bar while the image is built.
inline constexpr char kStatusHexRead[] = "HEX READ";

// Panel 2 of the status bar while a boot-mode exchange runs: on send, on reply.
inline constexpr char kStatusResetSend[] = "RESET SEND";
inline constexpr char kStatusResetRecv[] = "RESET RECV";
inline constexpr char kStatusOfsSend[] = "OFS SEND";
inline constexpr char kStatusOfsRecv[] = "OFS RECV";
inline constexpr char kStatusBaudRateSend[] = "BAUDRATE SEND";
inline constexpr char kStatusBaudRateRecv[] = "BAUDRATE RECV";
inline constexpr char kStatusChipEraseSend[] = "CHIP ERASE SEND";
inline constexpr char kStatusChipEraseRecv[] = "CHIP ERASE RECV";
inline constexpr char kStatusWriteCmdSend[] = "WRITE CMD SEND";
inline constexpr char kStatusWriteCmdRecv[] = "WRITE CMD RECV";
inline constexpr char kStatusWriteDataSend[] = "WRITE DATA SEND";
inline constexpr char kStatusWriteDataRecv[] = "WRITE DATA RECV";
inline constexpr char kStatusVerifyCmdSend[] = "VERIFY CMD SEND";
inline constexpr char kStatusVerifyCmdRecv[] = "VERIFY CMD RECV";
inline constexpr char kStatusVerifyDataSend[] = "VERIFY DATA SEND";
inline constexpr char kStatusVerifyDataRecv[] = "VERIFY DATA RECV";
inline constexpr char kStatusSecurityCmdSend[] = "SECURITY SET CMD SEND";
inline constexpr char kStatusSecurityCmdRecv[] = "SECURITY SET CMD RECV";
inline constexpr char kStatusSecurityDataSend[] = "SECURITY SET DATA SEND";
inline constexpr char kStatusSecurityDataRecv1[] = "SECURITY SET DATA RECV1";
inline constexpr char kStatusSecurityDataRecv2[] = "SECURITY SET DATA RECV2";

}  // namespace qz
