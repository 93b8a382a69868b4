/*
 * Builds the English and Japanese texts of error messages from constexpr tables of TextRow, each
 * holding an id and one text per language, which rowText and catalogueText pick by languageId.
 * errorMessage finds the row of an Error by its index. For two codes it fills the %1 of that row
 * from a smaller table chosen by the detail byte: a value name for IncompleteAnswer, a controller
 * state for DeviceLost. errorNote returns the texts that follow some messages. checksumMessage
 * builds the reason a firmware file was refused from the checksum result held in its
 * FirmwareState.
 */
#include "core/error_messages.h"

#include "core/command_record.h"
#include "core/session_state.h"

#include "core/text_catalogue.h"

#include <cstddef>
#include <iterator>

namespace qz {

namespace {

// The messages of the codes, one row for each code of the list, in its
// order (the row of Error e is errorIndex(e)).
enum class ErrorRow : std::size_t {};

// Each QZ_ERROR entry of the list expands to one row keyed by errorIndex of its code, so the table
// follows the list's order; ErrorRow gives that index a type of its own for catalogueText to look
// up.
constexpr TextRow<ErrorRow> kMessages[] = {
#define QZ_ERROR(name, number, english, japanese) {ErrorRow{errorIndex(Error::name)}, english, japanese},
#include "core/error_list.h"
#undef QZ_ERROR
};
// The build fails unless catalogueComplete accepts the message table for as many codes as
// kErrorCodes holds, so a code added to the list without its row is caught at compile time.
static_assert(catalogueComplete(kMessages, std::size(kErrorCodes)));

// DeviceLost: the state of the controller, then what to do next.
constexpr TextRow<LostState> kLostStates[] = {
    {LostState::Unchanged,
     u"  Nothing on the QZ system has been changed.\r\n"
     u"  Plug the USB cable in again, then click [Next] to try again \r\n"
     u"  (on the command line: run the same command again).",
     u"　QZシステムは何も変更されていません。\r\n"
     u"　USBケーブルを接続し直してから「次へ」をクリックして、もう一度やり直してください\r\n"
     u"　（コマンドラインでは同じコマンドをもう一度実行してください）。"},
    {LostState::Erased,
     u"  The old firmware has been erased: the QZ system has no working firmware \r\n"
     u"  until the update is finished. Its values are kept in the backup file.\r\n"
     u"  Plug the USB cable in again, leave the FW switch on [W], then click [Next] \r\n"
     u"  to write the firmware again (on the command line: run the restore command below).",
     u"　旧ファームウェアは消去されています。更新が終わるまで、QZシステムには\r\n"
     u"　動作するファームウェアがありません。値はバックアップファイルに保存されています。\r\n"
     u"　USBケーブルを接続し直し、「FW」スイッチを「W」側のまま「次へ」をクリックして、\r\n"
     u"　ファームウェアをもう一度書き込んでください（コマンドラインでは下の復元コマンドを実行してください）。"},
    {LostState::ValuesNotWritten,
     u"  The new firmware is in place, but the model name, serial number and settings \r\n"
     u"  have not all been written back yet. They are kept in the backup file.\r\n"
     u"  Plug the USB cable in again, then click [Next] to write them back \r\n"
     u"  (on the command line: run the restore command below).",
     u"　新しいファームウェアは書き込まれていますが、製品型番、シリアルナンバー、設定の\r\n"
     u"　書き戻しが終わっていません。値はバックアップファイルに保存されています。\r\n"
     u"　USBケーブルを接続し直してから「次へ」をクリックして、値を書き戻してください\r\n"
     u"　（コマンドラインでは下の復元コマンドを実行してください）。"},
};

// The detail byte is compared with each LostState's value; a detail that matches no row keeps the
// Erased text chosen below.
QString lostStateText(quint8 detail, quint16 languageId)
{
    // Without a state known, the careful one: the controller may be erased.
    const TextRow<LostState>* found = &kLostStates[1];
    // The scan does not stop at a match, so the last matching row wins.
    for (const TextRow<LostState>& t : kLostStates)
        if (quint8(t.id) == detail)
            found = &t;
    return rowText(*found, languageId);
}

// The values a message can name, by the command code that reads them (0:
// no value named).
constexpr TextRow<quint8> kValueNames[] = {
    {CMD_MODEL_NAME, u"the model name", u"製品型番"},
    {CMD_SERIAL_NUMBER, u"the serial number", u"シリアルナンバー"},
    {CMD_ITEM_04, u"item 4", u"項目4"},
    {CMD_FIRMWARE_VERSION, u"the firmware version", u"ファームウェアのバージョン"},
    {CMD_ITEM_06, u"item 6", u"項目6"},
    {0, u"a value", u"パラメーター"},
};

// Turns the command code of an incomplete answer into the value's name; the first row whose id
// equals the code wins.
QString valueName(quint8 command, quint16 languageId)
{
    // The fallback is the last row (id 0, "a value"), so it must stay last; a command code missing
    // from the table, like 0 itself, yields "a value".
    const TextRow<quint8>* found = &kValueNames[std::size(kValueNames) - 1];
    for (const TextRow<quint8>& v : kValueNames)
        if (v.id == command) {
            found = &v;
            break;
        }
    return rowText(*found, languageId);
}

// Rows in ErrorNote order. Most begin with two line breaks to stand apart from the message;
// BackupChoiceLine begins with only one, so the lines of a list follow directly under their
// heading.
constexpr TextRow<ErrorNote> kNotes[] = {
    {ErrorNote::BackupOfBlankController,
     u"\r\n"
     u"\r\n"
     u"  An update that did not complete saved the values of model name %1, \r\n"
     u"  serial number %2 in the backup file\r\n"
     u"  %3\r\n"
     u"  If they are the values of this QZ system, write them back: start the tool \r\n"
     u"  with --restore and this file (in the window, or on the command line with --cli).",
     u"\r\n"
     u"\r\n"
     u"　完了しなかった更新で、製品型番 %1、シリアルナンバー %2 の値が\r\n"
     u"　次のバックアップファイルに保存されています。\r\n"
     u"　%3\r\n"
     u"　このQZシステムの値であれば、--restore とこのファイルを指定してツールを起動し\r\n"
     u"　（ウィンドウ、または --cli のコマンドライン）、値を書き戻してください。"},
    {ErrorNote::NoBackupOfBlankController,
     u"\r\n"
     u"\r\n"
     u"  No backup of an update that did not complete was found for it in\r\n"
     u"  %1\r\n"
     u"  If you know its model name and serial number, enter them with [Forced  update] \r\n"
     u"  (on the command line: --model and --serial).",
     u"\r\n"
     u"\r\n"
     u"　次のフォルダーに、完了しなかった更新のバックアップが見つかりません。\r\n"
     u"　%1\r\n"
     u"　製品型番とシリアルナンバーがわかる場合は「強制更新」で入力してください\r\n"
     u"　（コマンドラインでは --model と --serial）。"},
    {ErrorNote::SeveralBackupsOfThisAdapter,
     u"\r\n"
     u"\r\n"
     u"  Several updates that did not complete were made through this adapter, and \r\n"
     u"  which of their backups holds the values of this QZ system cannot be told.\r\n"
     u"  Backups of updates that did not complete, newest first:",
     u"\r\n"
     u"\r\n"
     u"　このアダプターで完了しなかった更新が複数あり、どのバックアップが\r\n"
     u"　このQZシステムの値か判断できません。\r\n"
     u"　完了しなかった更新のバックアップ（新しい順）："},
    {ErrorNote::NoBackupOfThisAdapter,
     u"\r\n"
     u"\r\n"
     u"  No update that did not complete was made through this adapter.\r\n"
     u"  Backups of updates that did not complete, made through other adapters or \r\n"
     u"  ports, newest first:",
     u"\r\n"
     u"\r\n"
     u"　このアダプターで完了しなかった更新はありません。\r\n"
     u"　別のアダプターまたはポートで完了しなかった更新のバックアップ（新しい順）："},
    {ErrorNote::BackupsToChooseFrom,
     u"\r\n"
     u"\r\n"
     u"  Backups to choose from, newest first:",
     u"\r\n"
     u"\r\n"
     u"　選択できるバックアップ（新しい順）："},
    {ErrorNote::BackupChoiceLine,
     u"\r\n"
     u"  %1. model name %2, serial number %3, %4, saved %5\r\n"
     u"     port %6%7\r\n"
     u"     %8",
     u"\r\n"
     u"　%1. 製品型番 %2、シリアルナンバー %3、%4、保存 %5\r\n"
     u"　　 ポート %6%7\r\n"
     u"　　 %8"},
    {ErrorNote::HowToChooseABackup,
     u"\r\n"
     u"\r\n"
     u"  None is chosen for you: the values of another QZ system would give this one \r\n"
     u"  its identity. If one of them holds the values of this QZ system, restore it: \r\n"
     u"  in the window choose it in the box that follows; on the command line add \r\n"
     u"  --restore FILE --restore-blank.",
     u"\r\n"
     u"\r\n"
     u"　自動では選択しません。別のQZシステムの値を書き込むと、その識別情報になります。\r\n"
     u"　このQZシステムの値のバックアップがあれば、復元してください。\r\n"
     u"　ウィンドウでは次の画面で選択し、コマンドラインでは \r\n"
     u"　--restore FILE --restore-blank を追加してください。"},
};
// The count is the last enumerator plus one, so a note added after HowToChooseABackup also needs
// this bound moved to it.
static_assert(catalogueComplete(kNotes, std::size_t(ErrorNote::HowToChooseABackup) + 1));

using ChecksumEntry = TextRow<ChecksumCheck>;

// After the message of ChecksumMismatch: the two hashes. %1 where the
// expected one came from, %2 that hash, %3 the file's.
constexpr ChecksumEntry kChecksumsCompared = {ChecksumCheck::Mismatch,
                                              u"\r\n"
                                              u"\r\n"
                                              u"  Expected (%1):\r\n"
                                              u"    %2\r\n"
                                              u"  Updating file:\r\n"
                                              u"    %3",
                                              u"\r\n"
                                              u"\r\n"
                                              u"　期待する値（%1）：\r\n"
                                              u"　　%2\r\n"
                                              u"　更新用ファイル：\r\n"
                                              u"　　%3"};

// A checksum file that cannot be used: %1 the checksum file, %2 why.
constexpr ChecksumEntry kChecksumFileUnusable = {
    ChecksumCheck::None,
    u"The checksum file of the updating file can not be used.\r\n"
    u"\r\n"
    u"  %1\r\n"
    u"  %2\r\n"
    u"\r\n"
    u"  The updating file has not been taken, and nothing has been sent to the QZ system.\r\n"
    u"  Correct or remove the checksum file, or get both files again.",
    u"更新用ファイルのチェックサムファイルが使用できません。\r\n"
    u"\r\n"
    u"　%1\r\n"
    u"　%2\r\n"
    u"\r\n"
    u"　更新用ファイルは選択されず、QZシステムには何も送信していません。\r\n"
    u"　チェックサムファイルを修正または削除するか、両方のファイルを入手しなおしてください。"};

// Why: %1 the line that is no SHA-256 line, or the file named instead.
constexpr ChecksumEntry kChecksumFileReasons[] = {
    {ChecksumCheck::SidecarUnreadable, u"It can not be read.", u"読み取れません。"},
    {ChecksumCheck::SidecarGarbled, u"This line is no SHA-256 line: %1", u"次の行はSHA-256の行ではありません：%1"},
    {ChecksumCheck::None, u"It holds no SHA-256 line.", u"SHA-256の行がありません。"},
    {ChecksumCheck::SidecarOtherFile, u"It holds no SHA-256 of this file, but one of %1.",
     u"このファイルのSHA-256がなく、%1 のSHA-256があります。"},
};

}  // namespace

// Needs fw.Checksum filled by the check and, for a mismatch, fw.Sha256 holding the file's hash.
QString checksumMessage(const FirmwareState& fw, quint16 languageId)
{
    const FirmwareChecksum& c = fw.Checksum;
    if (c.result == ChecksumCheck::Mismatch) {
        // An empty source means the operator gave the hash, so the option name is shown in its
        // place.
        const QString source = c.source.isEmpty() ? QStringLiteral("--expect-sha256") : c.source;
        // The ChecksumMismatch message followed by the comparison block, whose %1, %2 and %3 take
        // the source, the expected hash and the file's hash.
        return errorMessage(Error::ChecksumMismatch, languageId) +
               rowText(kChecksumsCompared, languageId)
                   .arg(source, QString::fromLatin1(c.expected), QString::fromLatin1(fw.Sha256));
    }
    // A garbled checksum file without a line at all holds no SHA-256 line.
    const ChecksumCheck why =
        c.result == ChecksumCheck::SidecarGarbled && c.detail.isEmpty() ? ChecksumCheck::None : c.result;
    for (const ChecksumEntry& e : kChecksumFileReasons) {
        // A result of None means nothing was checked, so even the None row is skipped; Matched has
        // no row at all. Both fall through to the empty string.
        if (e.id != why || c.result == ChecksumCheck::None)
            continue;
        QString reason = rowText(e, languageId);
        // Only the garbled-line and other-file reasons have a %1, and only those get the detail.
        if (reason.contains(QLatin1String("%1")))
            reason = reason.arg(c.detail);
        // %1 takes the checksum file's path, %2 the reason.
        return rowText(kChecksumFileUnusable, languageId).arg(c.source, reason);
    }
    return QString();
}

QString errorNote(ErrorNote note, quint16 languageId)
{
    // The note's own enumerator is the row id.
    return catalogueText(kNotes, note, languageId);
}

QString errorMessage(Error e, quint16 languageId, quint8 detail)
{
    // The row is looked up by the code's index, the same key the table was built with.
    const QString text = catalogueText(kMessages, ErrorRow{errorIndex(e)}, languageId);
    // For IncompleteAnswer the detail is a command code: 0 or an unknown code names "a value".
    if (e == Error::IncompleteAnswer)
        return text.arg(valueName(detail, languageId));
    // For DeviceLost the detail is a LostState; an unmatched value gives the text for an erased
    // controller.
    if (e == Error::DeviceLost)
        return text.arg(lostStateText(detail, languageId));
    return text;
}

}  // namespace qz
