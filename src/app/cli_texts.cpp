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
     "                [--model NAME --serial DIGITS]\n"
     "  DEVICE  system port name or device path (COM3, /dev/ttyUSB0)\n"
     "  RATE    9600, 19200, 31250, 38400 (default), 76800 or 153600\n"
     "  --yes   do not wait for Enter before steps 5 and 7\n"
     "  --model, --serial  forced update: the model (QZA-4411 or QZA-4410) and the\n"
     "          five-digit serial number, instead of reading them from the controller",
     "使い方: qzupdate --cli --port DEVICE --firmware FILE [--update-baud RATE] [--yes]\n"
     "                [--model NAME --serial DIGITS]\n"
     "  DEVICE  ポート名またはデバイスのパス (COM3, /dev/ttyUSB0)\n"
     "  RATE    9600, 19200, 31250, 38400 (既定), 76800, 153600\n"
     "  --yes   手順5と7の前にEnterを待たない\n"
     "  --model, --serial  強制更新: 型番 (QZA-4411 または QZA-4410) と5桁のシリアルナンバー"},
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
