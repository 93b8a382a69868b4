#pragma once
// Every text of the port settings and forced update dialogs in both
// languages, chosen by LanguageId: one table of TextRow
// (core/text_catalogue.h), one row per DialogText, looked up by
// dialogText(). The words among the items of their lists are rows too (the
// same in both languages); the numbers are data.

#include <QString>
#include <QtGlobal>

#include <array>

namespace qz {

enum class DialogText {
    // frmPortConf
    PortConfCaption,
    LblCommPortTitle,
    LblCommBaudrateTitle,
    LblUpBaudrateTitle,
    LblParityTitle,
    LblDataBitsTitle,
    LblStopBitsTitle,
    LblFlowTitle,
    PortCmdSet,
    PortCmdCancel,
    PortCancelFailed,  // message: the saved port values could not be given back
    // frmForceUpdate
    ForceCaption,
    LblModelTitle,
    TxtModelInfo,
    LblSerialTitle,
    TxtSerialInfo,
    ForceCmdCancel,
    ForceCmdSet,
    MsgSerialNotNumeric,  // message: empty, or a character other than 0-9
    MsgSerialDigitCount,  // message: digits only, but not five of them
    // frmPortConf, added
    PortCannotOpen,  // list item of a port that is there but does not open: %1 the port, %2 why
    // list items of frmPortConf: parity, flow control
    ParityEven,
    ParityNone,
    ParityOdd,
    ParitySpace,
    ParityMark,
    FlowNone,
    FlowXonXoff,
    FlowRtsCts,
    FlowXonXoffRtsCts,
};
inline constexpr int kDialogTextCount = static_cast<int>(DialogText::FlowXonXoffRtsCts) + 1;

QString dialogText(DialogText id, quint16 languageId);

// List items of frmPortConf.
inline constexpr std::array<const char*, 11> kCommBaudrateItems{"110",   "300",   "1200",  "2400",   "4800",  "9600",
                                                                "19200", "38400", "56000", "115200", "307200"};
inline constexpr std::array<DialogText, 5> kParityItems{DialogText::ParityEven, DialogText::ParityNone,
                                                        DialogText::ParityOdd, DialogText::ParitySpace,
                                                        DialogText::ParityMark};
// The parity letter of each item of kParityItems.
inline constexpr char kParityLetters[] = "ENOSM";
inline constexpr std::array<const char*, 5> kDataBitsItems{"4", "5", "6", "7", "8"};
inline constexpr std::array<const char*, 3> kStopBitsItems{"1", "1.5", "2"};
inline constexpr std::array<DialogText, 4> kFlowCtlItems{DialogText::FlowNone, DialogText::FlowXonXoff,
                                                         DialogText::FlowRtsCts, DialogText::FlowXonXoffRtsCts};

// Settings text the port scan opens every candidate port with.
inline constexpr const char* kScanSettings = "9600,o,8,1";
// Port numbers the scan tries.
inline constexpr int kScanFirstPort = 1;
inline constexpr int kScanLastPort = 16;

}  // namespace qz
