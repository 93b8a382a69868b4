#include "gui/dialog_texts.h"

#include "core/session_state.h"

#include <QStringView>
#include <iterator>

namespace qz {

namespace {

struct Entry {
    const char16_t* english;
    const char16_t* japanese;
};

// One row per DialogText, in the order of the enum.
constexpr Entry kTexts[] = {
    /* PortConfCaption */ {u"Comm settings",
        u"通信設定"},
    /* LblCommPortTitle */ {u"Comm port :",
        u"ポート番号："},
    /* LblCommBaudrateTitle */ {u"Comm baud rate :",
        u"通信用ボーレート："},
    /* LblUpBaudrateTitle */ {u"Update baud rate :",
        u"更新用ボーレート："},
    /* LblParityTitle */ {u"Parity :",
        u"パリティ・チェック："},
    /* LblDataBitsTitle */ {u"Data bit :",
        u"データ・ビット："},
    /* LblStopBitsTitle */ {u"Stop bit :",
        u"ストップ・ビット："},
    /* LblFlowTitle */ {u"Flow control :",
        u"フロー制御："},
    /* PortCmdSet */ {u"Set",
        u"設定"},
    /* PortCmdCancel */ {u"Cancel",
        u"中止"},
    /* PortCancelFailed */ {u"Please do the resetting that setting of a port is invalidity.",
        u"ポートの設定が無効です再設定してください。"},
    /* ForceCaption */ {u"Forced update config",
        u"Forced update config"},
    /* LblModelTitle */ {u"Product Model number :",
        u"製品型番："},
    /* TxtModelInfo */ {u"Select the Model number for your updating product.",
        u"更新を行う製品の型番を選択してください。"},
    /* LblSerialTitle */ {u"Serial number :",
        u"シリアルナンバー："},
    /* TxtSerialInfo */ {u"Enter the serial number (5 digits) of your updating product.\r\nThe serial number can be checked on the product label that is attached on the product.",
        u"更新を行う製品のシリアルナンバー\r\n（5桁の数値）を入力してください。\r\nシリアルナンバーは製品に貼付されている\r\n銘板シールをご覧ください。"},
    /* ForceCmdCancel */ {u"Cancel",
        u"中止"},
    /* ForceCmdSet */ {u"Settings",
        u"設定"},
    /* MsgSerialNotNumeric */ {u"Non-numerical character was entered for the serial number field.\r\nEnter the correct serial number, and click [Set] again.",
        u"シリアルナンバーに数値以外の文字が入力されいます。\r\n正しいナンバーを入力してから再度「Set」ボタンをクリックしてください。"},
    /* MsgSerialDigitCount */ {u"The wrong number of digits was entered for the serial number field.\r\nEnter the correct serial number, and click [Set] again.",
        u"シリアルナンバーの桁数が正しくありません。\r\n正しいナンバーを入力してから再度「Set」ボタンをクリックしてください。"},
    /* PortCannotOpen */ {u"%1  (cannot be opened: %2)",
        u"%1  (開けません: %2)"},
};

static_assert(std::size(kTexts) == static_cast<std::size_t>(DialogText::PortCannotOpen) + 1,
              "one row per DialogText");

}  // namespace

QString dialogText(DialogText id, quint16 languageId)
{
    const Entry& e = kTexts[static_cast<int>(id)];
    return QStringView(languageId == kLanguageJapanese ? e.japanese : e.english).toString();
}

}  // namespace qz
