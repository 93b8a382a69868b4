#pragma once
// What the flash layer reports of its work: the stage of step 5 (and the
// block numbers, with the signals of FlashSequence), and the names of the
// boot-mode exchanges for the status bar. These names and the version's
// prefix are the same in every language; the words of the stages are the
// wizard's (wizard/flash_texts.h).

namespace qz {

// The seven stages of step 5, in their order.
enum class FlashStage { Reset, Clock, BaudRate, ChipErase, Write, Security, Verify };

// How a firmware version is written: "Ver." and the numbers.
inline constexpr char kVersionPrefix[] = "Ver.";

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
