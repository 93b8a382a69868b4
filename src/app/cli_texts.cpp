#include "app/cli_texts.h"

namespace qz {

namespace {

struct Row {
    CliText id;
    const char* english;
    const char* japanese;
};

// %1.. are filled in by the caller.
const Row kRows[] = {
    {CliText::Usage,
     "Usage: qzupdate --cli --port DEVICE --firmware FILE [--update-baud RATE] [--yes]\n"
     "                [--model NAME --serial DIGITS | --restore BACKUP] [--backup-dir DIR]\n"
     "  DEVICE  system port name or device path (COM3, /dev/ttyUSB0)\n"
     "  RATE    9600, 19200, 31250, 38400 (default), 76800 or 153600\n"
     "  --yes   do not wait for Enter before steps 5 and 7\n"
     "  --model, --serial  forced update: the model (QZA-4411 or QZA-4410) and the\n"
     "          five-digit serial number, instead of reading them from the controller\n"
     "  --restore BACKUP  write back the values of a backup file (steps 3 to 7)\n"
     "  --backup-dir DIR  folder of the backup files (default: backups/ in the\n"
     "          application data folder)",
     "使い方: qzupdate --cli --port DEVICE --firmware FILE [--update-baud RATE] [--yes]\n"
     "                [--model NAME --serial DIGITS | --restore BACKUP] [--backup-dir DIR]\n"
     "  DEVICE  ポート名またはデバイスのパス (COM3, /dev/ttyUSB0)\n"
     "  RATE    9600, 19200, 31250, 38400 (既定), 76800, 153600\n"
     "  --yes   手順5と7の前にEnterを待たない\n"
     "  --model, --serial  強制更新: 型番 (QZA-4411 または QZA-4410) と5桁のシリアルナンバー\n"
     "  --restore BACKUP  バックアップファイルの値を書き戻す (手順3から7)\n"
     "  --backup-dir DIR  バックアップファイルのフォルダー (既定: アプリケーションデータフォルダーの backups/)"},
    {CliText::BadUpdateBaud, "Unknown update baud rate: %1", "更新用ボーレートが正しくありません: %1"},
    {CliText::BadModel, "Unknown model: %1 (QZA-4411 or QZA-4410)", "型番が正しくありません: %1 (QZA-4411 または QZA-4410)"},
    {CliText::SerialNotNumeric,
     "Non-numerical character was entered for the serial number field.",
     "シリアルナンバーに数値以外の文字が入力されいます。"},
    {CliText::SerialDigitCount,
     "The wrong number of digits was entered for the serial number field.",
     "シリアルナンバーの桁数が正しくありません。"},
    {CliText::ModelWithoutSerial, "--model and --serial go together.", "--model と --serial は一緒に指定してください。"},
    {CliText::UnknownArgument, "Unknown argument: %1", "不明な引数です: %1"},
    {CliText::MissingValue, "%1 needs a value.", "%1 には値が必要です。"},
    {CliText::ControllerVersion, "Before update : %1", "更新前 : %1"},
    {CliText::FileVersion, "After update  : %1", "更新後 : %1"},
    {CliText::PromptBootMode,
     "Turn off the main power of your QZ system, change the FW switch to the [W] side\n"
     "and turn the power on again. When the system LED blinks green and red,\n"
     "press Enter to update the firmware (Ctrl-C stops).",
     "QZシステムの主電源を切り、「FW」スイッチを「W」側へ動かしてから主電源を入れてください。\n"
     "システムLEDが「緑⇔赤」と交互に点滅したら、Enterキーでファームウェアの更新を始めます（Ctrl-Cで中止）。"},
    {CliText::PromptNormalMode,
     "Turn off the main power of your QZ system, change the FW switch to the [-] side\n"
     "and turn the power on again. When the system LED lights green,\n"
     "press Enter to write the parameters back.",
     "QZシステムの主電源を切り、「FW」スイッチを「-」側へ動かしてから主電源を入れてください。\n"
     "システムLEDが「緑」に点灯したら、Enterキーでパラメーターの更新を始めます。"},
    {CliText::NoConfirmation, "No confirmation from the operator: stopped before \"%1\".",
     "作業者の確認がないため、「%1」の前で中止しました。"},
    {CliText::Stopped, "Stopped during \"%1\". The port is closed.", "「%1」の途中で中止しました。ポートは閉じています。"},
    {CliText::StoppedBefore, "Stopped before \"%1\". The port is closed.", "「%1」の前で中止しました。ポートは閉じています。"},
    {CliText::Completed,
     "Updating work is completed. Re-start your QZ system and make sure the firmware\n"
     "version is the same as the updated version.",
     "更新作業が終了しました。QZシステムを再起動し、ファームウェアのバージョンが\n"
     "「更新後」のバージョンと同じことを確認してください。"},
    {CliText::BadRestoreCombination, "--restore takes the values from the backup: no --model or --serial.",
     "--restore はバックアップの値を使います。--model と --serial は指定できません。"},
    {CliText::SavedValues,
     "Model name  : %1\n"
     "Item 4      : %2\n"
     "Backup file : %3",
     "製品型番         : %1\n"
     "項目4            : %2\n"
     "バックアップファイル : %3"},
    {CliText::UnfinishedBackup,
     "Notice: an earlier update was not completed (state \"%2\").\n"
     "The values of the QZ system are kept in the backup file\n"
     "  %1\n"
     "To write them back:\n"
     "  %3",
     "お知らせ: 前回の更新が完了していません (状態 \"%2\")。\n"
     "QZシステムの値は次のバックアップファイルに保存されています。\n"
     "  %1\n"
     "書き戻すには:\n"
     "  %3"},
    {CliText::RestoreCommand, "qzupdate --cli --port %1 --firmware %2 --restore %3",
     "qzupdate --cli --port %1 --firmware %2 --restore %3"},
    {CliText::BadBackup, "The backup file can not be used for restoring: %1 (%2). Nothing was sent.",
     "バックアップファイルを復元に使用できません: %1 (%2)。何も送信していません。"},
    {CliText::ValuesInBackup,
     "The values of the QZ system are in the backup file %1\n"
     "To write them back:\n"
     "  %2",
     "QZシステムの値はバックアップファイル %1 にあります。\n"
     "書き戻すには:\n"
     "  %2"},
    {CliText::FlashCannotStop,
     "The firmware update can not be aborted during the process: the QZ system would be\n"
     "left without firmware. About %1 s remain. %2 again within 3 s stops it anyway.",
     "ファームウェアの更新中は処理を中断できません。QZシステムのファームウェアが失われます。\n"
     "残り約 %1 秒です。3秒以内にもう一度 %2 で強制的に中止します。"},
    {CliText::StillWaitingInit,
     "Still waiting for the QZ system to initialize its parameters (%1 s). Stopping now is\n"
     "safe: the values are in the backup file %2",
     "QZシステムのパラメーター初期化を待っています (%1 秒)。ここで中止しても安全です。\n"
     "値はバックアップファイル %2 に保存されています。"},
};

}  // namespace

QString cliText(CliText id, quint16 languageId)
{
    for (const Row& r : kRows)
        if (r.id == id)
            return QString::fromUtf8(languageId == 1041 ? r.japanese : r.english);
    return QString();
}

}  // namespace qz
