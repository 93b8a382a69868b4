#pragma once
// Every text of the port settings and forced update dialogs in both
// languages, chosen by LanguageId, and the fixed items of their lists (the
// same in both languages).

#include <QString>
#include <QtGlobal>

#include <array>

namespace qz {

enum class DialogText {
    // frmPortConf
    PortConfCaption, LblCommPortTitle, LblCommBaudrateTitle, LblUpBaudrateTitle, LblParityTitle,
    LblDataBitsTitle, LblStopBitsTitle, LblFlowTitle, PortCmdSet, PortCmdCancel,
    PortCancelFailed,  // message: the saved port values could not be given back
    // frmForceUpdate
    ForceCaption, LblModelTitle, TxtModelInfo, LblSerialTitle, TxtSerialInfo, ForceCmdCancel,
    ForceCmdSet,
    MsgSerialNotNumeric,  // message: empty, or a character other than 0-9
    MsgSerialDigitCount,  // message: digits only, but not five of them
    // frmPortConf, added
    PortCannotOpen,  // list item of a port that is there but does not open: %1 the port, %2 why
};

QString dialogText(DialogText id, quint16 languageId);

// List items of frmPortConf.
inline constexpr std::array<const char*, 11> kCommBaudrateItems{
    "110", "300", "1200", "2400", "4800", "9600", "19200", "38400", "56000", "115200", "307200"};
inline constexpr std::array<const char*, 5> kParityItems{"Even", "None", "Odd", "Space", "Mark"};
inline constexpr std::array<const char*, 5> kDataBitsItems{"4", "5", "6", "7", "8"};
inline constexpr std::array<const char*, 3> kStopBitsItems{"1", "1.5", "2"};
inline constexpr std::array<const char*, 4> kFlowCtlItems{
    "No handshake", "Xon / Xoff", "RTS / CTS", "Xon/Xoff RTS/CTS"};

// Settings text the port scan opens every candidate port with.
inline constexpr const char* kScanSettings = "9600,o,8,1";
// Port numbers the scan tries.
inline constexpr int kScanFirstPort = 1;
inline constexpr int kScanLastPort = 16;


}  // namespace qz
