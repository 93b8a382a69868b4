/*
 * Holds the English and Japanese wording for building the image and for each flash stage, looked
 * up by FlashText id and language identifier through the shared catalogue. flashStageTexts maps a
 * stage to the ids of its started, per-block and completed lines, and flashBlockLine puts a block
 * number into a per-block text. The flash screen composes its process lines from these.
 */
#include "wizard/flash_texts.h"

#include "core/text_catalogue.h"

namespace qz {

namespace {

// Each row gives an id, its English text and its Japanese text; the block texts carry %1, which
// flashBlockLine fills with the block number.
constexpr TextRow<FlashText> kTexts[] = {
    {FlashText::CreatingBinaryData, u"Now creating binary data. . .", u"バイナリ・データ作成中"},
    {FlashText::ReadingBinFile, u"Now reading BIN file : %1 Block", u"BINファイル読み込み中　：%1 Block"},
    {FlashText::CreatingBinaryDataDone, u"Creating binary data completed.", u"バイナリ・データ作成完了"},
    {FlashText::ResetStarted, u"Connection started", u"接続開始"},
    {FlashText::ResetCompleted, u"Connection completed", u"接続完了"},
    {FlashText::ClockStarted, u"Clock setting started", u"クロック設定開始"},
    {FlashText::ClockCompleted, u"Clock setting completed", u"クロック設定完了"},
    {FlashText::BaudRateStarted, u"Baud rate setting started", u"書き込みボーレート設定開始"},
    {FlashText::BaudRateCompleted, u"Baud rate setting completed", u"書き込みボーレート設定完了"},
    {FlashText::ChipEraseStarted, u"Erasing the old firmware started", u"旧ファームウェア消去開始"},
    {FlashText::ChipEraseCompleted, u"Erasing the old firmware completed", u"旧ファームウェア消去完了"},
    {FlashText::WriteStarted, u"Writing new firmware started", u"新ファームウェア書き込み開始"},
    {FlashText::WriteBlock, u"Now writing new firmware %1 Block", u"新ファームウェア書き込み中 %1 Block"},
    {FlashText::WriteCompleted, u"Writing new firmware completed", u"新ファームウェア書き込み完了"},
    {FlashText::SecurityStarted, u"Final setting started", u"最終設定開始"},
    {FlashText::SecurityCompleted, u"Final setting completed", u"最終設定完了"},
    {FlashText::VerifyStarted, u"Verifying started", u"ベリファイ開始"},
    {FlashText::VerifyBlock, u"Now verifying %1 Block", u"ベリファイ中 %1 Block"},
    {FlashText::VerifyCompleted, u"Verifying completed", u"ベリファイ完了"},
};
// Stops the build when catalogueComplete rejects the table for kFlashTextCount ids, so a value
// added to FlashText needs its row here as well.
static_assert(catalogueComplete(kTexts, kFlashTextCount));

}  // namespace

QString flashText(FlashText id, quint16 languageId)
{
    return catalogueText(kTexts, id, languageId);
}

FlashStageTexts flashStageTexts(FlashStage stage)
{
    switch (stage) {
    // A stage without blocks repeats its started text as its block text; only Write and Verify
    // have block lines of their own.
    case FlashStage::Reset: return {FlashText::ResetStarted, FlashText::ResetStarted, FlashText::ResetCompleted};
    case FlashStage::Clock: return {FlashText::ClockStarted, FlashText::ClockStarted, FlashText::ClockCompleted};
    case FlashStage::BaudRate:
        return {FlashText::BaudRateStarted, FlashText::BaudRateStarted, FlashText::BaudRateCompleted};
    case FlashStage::ChipErase:
        return {FlashText::ChipEraseStarted, FlashText::ChipEraseStarted, FlashText::ChipEraseCompleted};
    case FlashStage::Write: return {FlashText::WriteStarted, FlashText::WriteBlock, FlashText::WriteCompleted};
    case FlashStage::Security:
        return {FlashText::SecurityStarted, FlashText::SecurityStarted, FlashText::SecurityCompleted};
    // Verify breaks out so its texts come from the return after the switch, which also hands any
    // value outside the listed stages the Verify texts.
    case FlashStage::Verify: break;
    }
    return {FlashText::VerifyStarted, FlashText::VerifyBlock, FlashText::VerifyCompleted};
}

// The block number is put in as given, counted from 0, in decimal: block 7 with ReadingBinFile in
// English gives "Now reading BIN file : 7 Block".
QString flashBlockLine(FlashText prefix, int block, quint16 languageId)
{
    return flashText(prefix, languageId).arg(block);
}

}  // namespace qz
