#pragma once
// Every text of the firmware file and of step 5, in both languages, chosen by
// LanguageId; and the texts that are the same in both.

#include "flash/flash_stage.h"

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
// The open dialog's filter as designed ("description|pattern")...
inline constexpr char kFirmwareFileFilterDesigned[] = "Bin code|*.bin";
// ...and the same filter in the form Qt's file dialog takes.
inline constexpr char kFirmwareFileFilter[] = "Bin code (*.bin)";

}  // namespace qz
