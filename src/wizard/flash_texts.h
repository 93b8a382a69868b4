#pragma once
// The words of the firmware file's reading and of step 5's stages, in
// English and Japanese, in one catalogue (core/text_catalogue.h): the flash
// layer reports stages and block numbers (flash/flash_stage.h), the flash
// screen shows them in these words.

#include "flash/flash_stage.h"

#include <QString>
#include <QtGlobal>

namespace qz {

enum class FlashText {
    // building the image
    CreatingBinaryData,
    ReadingBinFile,  // %1 the block number
    CreatingBinaryDataDone,
    // the stages of step 5: started, per block (%1 the block number),
    // completed
    ResetStarted,
    ResetCompleted,
    ClockStarted,
    ClockCompleted,
    BaudRateStarted,
    BaudRateCompleted,
    ChipEraseStarted,
    ChipEraseCompleted,
    WriteStarted,
    WriteBlock,
    WriteCompleted,
    SecurityStarted,
    SecurityCompleted,
    VerifyStarted,
    VerifyBlock,
    VerifyCompleted,
};
inline constexpr int kFlashTextCount = static_cast<int>(FlashText::VerifyCompleted) + 1;

QString flashText(FlashText id, quint16 languageId);

// A stage's lines: when it starts, per block (Write and Verify only), when it
// has completed.
struct FlashStageTexts {
    FlashText started;
    FlashText block;
    FlashText completed;
};
FlashStageTexts flashStageTexts(FlashStage stage);

// A block line: the text of `prefix` with the block number in decimal.
QString flashBlockLine(FlashText prefix, int block, quint16 languageId);

// The same in both languages.
// The open dialog's filter as designed ("description|pattern")...
inline constexpr char kFirmwareFileFilterDesigned[] = "Bin code|*.bin";
// ...and the same filter in the form Qt's file dialog takes.
inline constexpr char kFirmwareFileFilter[] = "Bin code (*.bin)";

}  // namespace qz
