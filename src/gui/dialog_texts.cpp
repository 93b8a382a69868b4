/*
 * Holds every text of the port settings and forced update dialogs in English and Japanese, one row
 * per DialogText, and answers a lookup by id and language through the shared text catalogue. Some
 * rows carry the same English words in both columns, such as the parity and flow names and the
 * forced update caption, so both languages show them alike. Multi-line messages keep their "\r\n"
 * breaks within the text.
 */
#include "gui/dialog_texts.h"

#include "core/text_catalogue.h"

namespace qz {

namespace {

// One row per DialogText, in the order of the enum.
constexpr TextRow<DialogText> kTexts[] = {
    {DialogText::PortConfCaption, u"Comm settings", u"通信設定"},
    {DialogText::LblCommPortTitle, u"Comm port :", u"ポート番号："},
    {DialogText::LblCommBaudrateTitle, u"Comm baud rate :", u"通信用ボーレート："},
    {DialogText::LblUpBaudrateTitle, u"Update baud rate :", u"更新用ボーレート："},
    {DialogText::LblParityTitle, u"Parity :", u"パリティ・チェック："},
    {DialogText::LblDataBitsTitle, u"Data bit :", u"データ・ビット："},
    {DialogText::LblStopBitsTitle, u"Stop bit :", u"ストップ・ビット："},
    {DialogText::LblFlowTitle, u"Flow control :", u"フロー制御："},
    {DialogText::PortCmdSet, u"Set", u"設定"},
    {DialogText::PortCmdCancel, u"Cancel", u"中止"},
    {DialogText::PortCancelFailed, u"Please do the resetting that setting of a port is invalidity.",
     u"ポートの設定が無効です再設定してください。"},
    {DialogText::ForceCaption, u"Forced update config", u"Forced update config"},
    {DialogText::LblModelTitle, u"Product Model number :", u"製品型番："},
    {DialogText::TxtModelInfo, u"Select the Model number for your updating product.",
     u"更新を行う製品の型番を選択してください。"},
    {DialogText::LblSerialTitle, u"Serial number :", u"シリアルナンバー："},
    {DialogText::TxtSerialInfo,
     u"Enter the serial number (5 digits) of your updating product.\r\nThe serial number can be checked on the product label that is attached on the product.",
     u"更新を行う製品のシリアルナンバー\r\n（5桁の数値）を入力してください。\r\nシリアルナンバーは製品に貼付されている\r\n銘板シールをご覧ください。"},
    {DialogText::ForceCmdCancel, u"Cancel", u"中止"},
    {DialogText::ForceCmdSet, u"Settings", u"設定"},
    {DialogText::MsgSerialNotNumeric,
     u"Non-numerical character was entered for the serial number field.\r\nEnter the correct serial number, and click [Set] again.",
     u"シリアルナンバーに数値以外の文字が入力されいます。\r\n正しいナンバーを入力してから再度「Set」ボタンをクリックしてください。"},
    {DialogText::MsgSerialDigitCount,
     u"The wrong number of digits was entered for the serial number field.\r\nEnter the correct serial number, and click [Set] again.",
     u"シリアルナンバーの桁数が正しくありません。\r\n正しいナンバーを入力してから再度「Set」ボタンをクリックしてください。"},
    {DialogText::PortCannotOpen, u"%1  (cannot be opened: %2)", u"%1  (開けません: %2)"},
    {DialogText::ParityEven, u"Even", u"Even"},
    {DialogText::ParityNone, u"None", u"None"},
    {DialogText::ParityOdd, u"Odd", u"Odd"},
    {DialogText::ParitySpace, u"Space", u"Space"},
    {DialogText::ParityMark, u"Mark", u"Mark"},
    {DialogText::FlowNone, u"No handshake", u"No handshake"},
    {DialogText::FlowXonXoff, u"Xon / Xoff", u"Xon / Xoff"},
    {DialogText::FlowRtsCts, u"RTS / CTS", u"RTS / CTS"},
    {DialogText::FlowXonXoffRtsCts, u"Xon/Xoff RTS/CTS", u"Xon/Xoff RTS/CTS"},
};

// The table is checked when the program is built. A DialogText added without its row, given two
// rows, or a row put out of enumeration order stops the build, rather than showing the wrong text
// when the program runs.
static_assert(catalogueComplete(kTexts, kDialogTextCount),
              "every DialogText has exactly one row, in enumeration order, in every language");

}  // namespace

// Returns the row of `id` in the column that languageId picks, as catalogueText decides.
// PortCannotOpen holds the markers %1 and %2, which are left for the caller to fill.
QString dialogText(DialogText id, quint16 languageId)
{
    return catalogueText(kTexts, id, languageId);
}

}  // namespace qz
