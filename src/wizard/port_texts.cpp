/*
 * Turns a PortDiagnosis into operator texts in English or Japanese: a list of detailed lines, and
 * two short summaries. Each text is one row of kLines keyed by Line and looked up by language
 * through catalogueText. Its placeholders are filled with QString::arg after device, user, group
 * and program names pass through printableText. diagnosisLines picks lines by problem kind and
 * adds hints from the diagnosis flags, and accessSummary builds on problemSummary.
 * portTroubleLines links a real port to this: it diagnoses the port's device only when the port is
 * closed and reports an error text.
 */
#include "wizard/port_texts.h"

#include "core/text_catalogue.h"
#include "link/qt_serial_port.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace qz {

namespace {

enum class Line {
    Vanished,        // %1 device
    Missing,         // %1 device
    ComNameOnLinux,  // %1 device
    NotSerial,       // %1 device, %2 what it is
    NoTerminal,      // (none): a device that is no terminal
    RegularFile,     // (none)
    Folder,          // (none)
    OtherFile,       // (none)
    AccessRefused,   // %1 device, %2 user, %3 owner, %4 group, %5 mode
    AddToGroup,      // %1 group, %2 user
    LogInAgain,      // %1 group, %2 user
    OnlyRoot,        // %1 group
    Busy,            // %1 device
    HeldBy,          // %1 program, %2 pid
    HolderUnknown,   // %1 device
    CloseHolder,     // (none): on Windows, where the holder is not shown
    LockFile,        // %1 lock file, %2 program, %3 pid
    Exclusive,       // (none)
    ModemManager,    // (none)
    Shared,          // %1 device
    OpenFailed,      // %1 device, %2 the system's words
    SummaryYes,
    SummaryShared,
    SummaryVanished,
    SummaryMissing,
    SummaryNotSerial,
    SummaryAccess,
    SummaryBusy,
    SummaryNo,  // %1 the reason
    SummaryUnknown,
    UnknownProgram,
};

// One row per Line, with the English text followed by the Japanese one; the numbered placeholders
// of both must match the arg calls made for that Line in diagnosisLines, since arg fills them by
// number.
constexpr TextRow<Line, char> kLines[] = {
    {Line::Vanished, "%1 is not there: the device has vanished (unplugged or switched off). Plug it in again.",
     "%1 がありません。デバイスが見つかりません (取り外されたか電源が切れています)。接続し直してください。"},
    {Line::Missing, "%1 does not exist: there is no device of that name.",
     "%1 は存在しません。その名前のデバイスはありません。"},
    {Line::ComNameOnLinux,
     "On Linux a serial port is not called %1: USB serial adapters are /dev/ttyUSB0, /dev/ttyUSB1, ..., "
     "USB modems /dev/ttyACM0, ... (qzupdate --list-ports lists them).",
     "Linux ではシリアルポートは %1 という名前ではありません。USB シリアルアダプターは /dev/ttyUSB0、/dev/ttyUSB1、"
     "…、USB モデムは /dev/ttyACM0、… です (qzupdate --list-ports で一覧できます)。"},
    {Line::NotSerial, "%1 is not a serial port: it is %2.", "%1 はシリアルポートではありません (%2)。"},
    {Line::NoTerminal, "a device that is no terminal", "端末ではないデバイス"},
    {Line::RegularFile, "a file", "ファイル"},
    {Line::Folder, "a folder", "フォルダー"},
    {Line::OtherFile, "neither a file nor a device", "ファイルでもデバイスでもないもの"},
    {Line::AccessRefused, "%1 can not be opened by user %2: access refused (owner %3, group %4, mode %5).",
     "ユーザー %2 は %1 を開けません。アクセスが拒否されました (所有者 %3、グループ %4、モード %5)。"},
    {Line::AddToGroup,
     "The device is opened through group %1. Add user %2 to it, then log out and log in again:\n"
     "  sudo usermod -aG %1 %2",
     "このデバイスはグループ %1 で開きます。ユーザー %2 をグループに追加し、ログアウトしてからログインし直して"
     "ください:\n"
     "  sudo usermod -aG %1 %2"},
    {Line::LogInAgain, "User %2 is in group %1, but this login does not have it yet: log out and log in again.",
     "ユーザー %2 はグループ %1 に入っていますが、このログインにはまだ反映されていません。ログアウトしてから"
     "ログインし直してください。"},
    {Line::OnlyRoot, "Its mode lets neither group %1 nor other users open it; only root can.",
     "モードがグループ %1 にも他のユーザーにも開くことを許していません。root だけが開けます。"},
    {Line::Busy, "%1 is in use by another program.", "%1 は他のプログラムが使用中です。"},
    {Line::HeldBy, "  held by %1 (pid %2)", "  使用中のプログラム: %1 (pid %2)"},
    {Line::HolderUnknown,
     "The program holding it could not be found: programs of other users are hidden from this user "
     "(sudo fuser -v %1 shows them).",
     "使用中のプログラムは見つかりませんでした。他のユーザーのプログラムはこのユーザーからは見えません "
     "(sudo fuser -v %1 で表示できます)。"},
    {Line::CloseHolder,
     "Close the program that uses it (a terminal program, another copy of this tool) and try again, "
     "or choose another port.",
     "使用しているプログラム (端末ソフト、このツールの別の起動など) を閉じてからやり直すか、別のポートを選んでください。"},
    {Line::LockFile, "Lock file %1 is held by %2 (pid %3).", "ロックファイル %1 を %2 (pid %3) が保持しています。"},
    {Line::Exclusive, "It is open exclusively (TIOCEXCL): no other program can open it until that one closes it.",
     "排他的に開かれています (TIOCEXCL)。そのプログラムが閉じるまで他のプログラムは開けません。"},
    {Line::ModemManager,
     "On ttyACM devices this is usually a modem manager probing the device: stop it while updating "
     "(sudo systemctl stop ModemManager).",
     "ttyACM デバイスでは、通常はモデムマネージャーがデバイスを調べています。更新の間は停止してください "
     "(sudo systemctl stop ModemManager)。"},
    {Line::Shared, "%1 is also open in another program:", "%1 は他のプログラムでも開かれています:"},
    {Line::OpenFailed, "%1 can not be opened: %2", "%1 を開けません: %2"},
    {Line::SummaryYes, "yes", "可"},
    {Line::SummaryShared, "yes, but another program has it open too", "可 (他のプログラムも開いています)"},
    {Line::SummaryVanished, "the device has vanished", "デバイスがありません"},
    {Line::SummaryMissing, "does not exist", "存在しません"},
    {Line::SummaryNotSerial, "not a serial port", "シリアルポートではありません"},
    {Line::SummaryAccess, "access refused", "アクセスが拒否されました"},
    {Line::SummaryBusy, "in use by another program", "他のプログラムが使用中です"},
    {Line::SummaryNo, "no: %1", "不可: %1"},
    {Line::SummaryUnknown, "unknown", "不明"},
    {Line::UnknownProgram, "a program", "不明なプログラム"},
};
// The count checked is one past UnknownProgram, so UnknownProgram has to stay the last enumerator
// for a row added after it to be counted.
static_assert(catalogueComplete(kLines, static_cast<std::size_t>(Line::UnknownProgram) + 1));

QString text(Line id, quint16 lang)
{
    return catalogueText(kLines, id, lang);
}

// A holder with an empty program name is shown with the UnknownProgram text rather than as a
// blank.
QString programName(const PortHolder& h, quint16 lang)
{
    return h.program.isEmpty() ? text(Line::UnknownProgram, lang) : printableText(h.program);
}

}  // namespace

QStringList diagnosisLines(const PortDiagnosis& d, quint16 lang)
{
    QStringList lines;
    const QString device = printableText(d.device);
    // Appends one HeldBy line per holder, in the order of d.holders, and nothing when the list is
    // empty.
    auto holderLines = [&] {
        for (const PortHolder& h : d.holders)
            lines << text(Line::HeldBy, lang).arg(programName(h, lang)).arg(h.pid);
    };
    // None adds no line, so a port without a problem gives an empty list.
    switch (d.problem) {
    case PortProblem::None: break;
    case PortProblem::Vanished: lines << text(Line::Vanished, lang).arg(device); break;
    case PortProblem::Missing: {
        lines << text(Line::Missing, lang).arg(device);
        // A Windows name, where the system has device paths.
        static const QRegularExpression comName(QStringLiteral("^COM\\d+$"), QRegularExpression::CaseInsensitiveOption);
        // The hint needs a checked diagnosis on a system other than Windows and a device name that
        // is a bare COM name, matched without case, e.g. com3; a path such as /dev/COM3 fails the
        // anchors.
        if (d.checked && !d.windows && comName.match(d.device).hasMatch())
            lines << text(Line::ComNameOnLinux, lang).arg(device);
        break;
    }
    case PortProblem::NotSerial: {
        // OtherFile is the fallback for a kind none of the cases below names.
        Line kind = Line::OtherFile;
        switch (d.notSerialKind) {
        case NotSerialKind::NoTerminal: kind = Line::NoTerminal; break;
        case NotSerialKind::File: kind = Line::RegularFile; break;
        case NotSerialKind::Folder: kind = Line::Folder; break;
        case NotSerialKind::Other: kind = Line::OtherFile; break;
        }
        lines << text(Line::NotSerial, lang).arg(device, text(kind, lang));
        break;
    }
    case PortProblem::AccessRefused: {
        const QString group = printableText(d.group);
        const QString user = printableText(d.user);
        // The mode is printed in octal, padded to four digits: mode 432 gives 0660, and mode 384
        // gives 0600.
        lines << text(Line::AccessRefused, lang)
                     .arg(device, user, printableText(d.owner), group,
                          QStringLiteral("%1").arg(d.mode, 4, 8, QLatin1Char('0')));
        // A group given by the name root or by the number 0 gets no advice to join it.
        const bool rootGroup = d.group == QLatin1String("root") || d.group == QLatin1String("0");
        // At most one of these two: a user already in the group only needs a new login, while
        // AddToGroup needs the login to lack the group and the group not to be root's. When the
        // login has the group, neither is added.
        if (d.userInGroup && !d.loginHasGroup)
            lines << text(Line::LogInAgain, lang).arg(group, user);
        else if (!d.loginHasGroup && !rootGroup)
            lines << text(Line::AddToGroup, lang).arg(group, user);
        // Independent of the advice above, so a user told to join a group may also read that the
        // group cannot open the device.
        if (!d.groupMayOpen)
            lines << text(Line::OnlyRoot, lang).arg(group);
        break;
    }
    case PortProblem::Busy: {
        lines << text(Line::Busy, lang).arg(device);
        holderLines();
        if (!d.lockFile.isEmpty())
            lines << text(Line::LockFile, lang)
                         .arg(printableText(d.lockFile), programName(d.lockHolder, lang))
                         .arg(d.lockHolder.pid);
        if (d.exclusive)
            lines << text(Line::Exclusive, lang);
        // On Windows CloseHolder is added whatever was found; elsewhere HolderUnknown is added
        // only when neither a holder nor a lock file was found.
        if (d.windows)
            lines << text(Line::CloseHolder, lang);
        else if (d.holders.isEmpty() && d.lockFile.isEmpty())
            lines << text(Line::HolderUnknown, lang).arg(device);
        // canonicalFilePath resolves a symbolic link to the ttyACM device behind it, but it gives
        // an empty string for a path that does not exist, so the name as given is checked as well.
        if (QFileInfo(d.device).canonicalFilePath().contains(QLatin1String("ttyACM")) ||
            d.device.contains(QLatin1String("ttyACM")))
            lines << text(Line::ModemManager, lang);
        break;
    }
    case PortProblem::Shared:
        lines << text(Line::Shared, lang).arg(device);
        holderLines();
        break;
    case PortProblem::Unknown: lines << text(Line::OpenFailed, lang).arg(device, printableText(d.errorText)); break;
    }
    return lines;
}

QStringList portTroubleLines(const QtSerialPort& port, quint16 lang)
{
    // No lines while the port is open or reports no error text, and none without a system name to
    // diagnose.
    if (port.isOpen() || port.lastErrorText().isEmpty())
        return {};
    const QString device = port.systemName();
    if (device.isEmpty())
        return {};
    return diagnosisLines(diagnosePort(device, port.hasBeenOpen(device)), lang);
}

QString problemSummary(const PortDiagnosis& d, quint16 lang)
{
    // An unchecked diagnosis has no summary here, whereas accessSummary reports it as unknown.
    if (!d.checked)
        return QString();
    switch (d.problem) {
    case PortProblem::None:
    case PortProblem::Shared: return QString();
    case PortProblem::Vanished: return text(Line::SummaryVanished, lang);
    case PortProblem::Missing: return text(Line::SummaryMissing, lang);
    case PortProblem::NotSerial: return text(Line::SummaryNotSerial, lang);
    case PortProblem::AccessRefused: return text(Line::SummaryAccess, lang);
    case PortProblem::Busy: return text(Line::SummaryBusy, lang);
    // Unknown leaves the switch and returns the system's own error text, made printable.
    case PortProblem::Unknown: break;
    }
    return printableText(d.errorText);
}

QString accessSummary(const PortDiagnosis& d, quint16 lang)
{
    if (!d.checked)
        return text(Line::SummaryUnknown, lang);
    switch (d.problem) {
    case PortProblem::None: return text(Line::SummaryYes, lang);
    case PortProblem::Shared: return text(Line::SummaryShared, lang);
    default: break;
    }
    // Every other problem is a no followed by its reason, e.g. Busy gives no: in use by another
    // program.
    return text(Line::SummaryNo, lang).arg(problemSummary(d, lang));
}

}  // namespace qz
