#include "core/error_messages.h"

#include "core/command_record.h"
#include "core/session_state.h"

#include <iterator>

namespace qz {

namespace {

struct ErrorEntry {
    Error code;
    const char16_t* english;
    const char16_t* japanese;
};

// Codes without a row show nothing.
constexpr ErrorEntry kMessages[] = {
    {Error::InvalidPort,
     u"Unable to initiate the communication.\r\n"
     u"\r\n"
     u"  Check the connections of instrument and communication settings.\r\n"
     u"  If this error occurs despite of correct settings and connections, \r\n"
     u"  please contact the Quellmark office.",
     u"通信が開始できません。\r\n"
     u"\r\n"
     u"　機器間の接続、通信設定を確認してください。\r\n"
     u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
     u"　弊社サポートまでご連絡ください。"},
    {Error::NoAnswer,
     u"Excessive retries occur when communicating.\r\n"
     u"\r\n"
     u"  Check the connections of instrument and communication settings.\r\n"
     u"  If this error occurs despite of correct settings and connections, \r\n"
     u"　remove the USB cable and re-connect it after a while. \r\n"
     u"  If the error can not be remedied by any solution, \r\n"
     u"  please contact the Quellmark office.",
     u"通信で過剰なリトライが発生しました。\r\n"
     u"\r\n"
     u"　機器間の接続、通信設定を確認してください。\r\n"
     u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
     u"　一度USBケーブルを抜いてしばらく待った後に再挿入してください。\r\n"
     u"　改善されない場合は弊社サポートまでご連絡ください。"},
    {Error::NoCts,
     u"Time out occurs when communicating.\r\n"
     u"\r\n"
     u"  Check the connections of instrument and communication settings.\r\n"
     u"  If this error occurs despite of correct settings and connections, \r\n"
     u"　remove the USB cable and re-connect it after a while. \r\n"
     u"  If the error can not be remedied by any solution, \r\n"
     u"  please contact the Quellmark office.",
     u"通信でタイムアウトが発生しました。\r\n"
     u"\r\n"
     u"　機器間の接続、通信設定を確認してください。\r\n"
     u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
     u"　一度USBケーブルを抜いてしばらく待った後に再挿入してください。\r\n"
     u"　改善されない場合は弊社サポートまでご連絡ください。"},
    {Error::BadSettings,
     u"Incorrect communication setting.\r\n"
     u"\r\n"
     u"  Check the connections of instrument and communication settings.\r\n"
     u"  If this error occurs despite of correct settings and connections, \r\n"
     u"　remove the USB cable and re-connect it after a while. \r\n"
     u"  If the error can not be remedied by any solution, \r\n"
     u"  please contact the Quellmark office.",
     u"通信設定が正しくありません。\r\n"
     u"\r\n"
     u"　機器間の接続、通信設定を確認してください。\r\n"
     u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
     u"　一度USBケーブルを抜いてしばらく待った後に再挿入してください。\r\n"
     u"　改善されない場合は弊社サポートまでご連絡ください。"},
    {Error::FileMissing,
     u"The filename of updating file is not correct.\r\n"
     u"\r\n"
     u"  Select the updating file again.",
     u"更新用ファイルの名前が正しくありません。\r\n"
     u"\r\n"
     u"　更新用ファイルを選択しなおしてください。"},
    {Error::FileNotFirmware,
     u"The updating file is not correct.\r\n"
     u"\r\n"
     u"  Select the updating file again.\r\n"
     u"  If an error occurs despite of selecting the correct file, \r\n"
     u"  there is a problem in the updating file possibly.\r\n"
     u"　Get the updating file again.",
     u"更新ファイルが正しくありません。\r\n"
     u"\r\n"
     u"　更新用ファイルを選択しなおしてください。\r\n"
     u"　正しいファイルを選択しているにかかわらずエラーが発生する場合\r\n"
     u"　更新用ファイルが壊れている可能性があります。\r\n"
     u"　その場合は更新用ファイルを入手しなおしてください。"},
    {Error::FileUnreadable,
     u"The updating file can not be opened.\r\n"
     u"\r\n"
     u"  Select the updating file again.",
     u"更新用ファイルが開けません。\r\n"
     u"\r\n"
     u"　更新用ファイルを選択しなおしてください。"},
    {Error::FlashPlatform,
     u"Unable to initiate the communication.\r\n"
     u"\r\n"
     u"  Check the connections of instrument and communication settings.\r\n"
     u"  If this error occurs despite of correct settings and connections, \r\n"
     u"  remove the USB cable and re-connect it after a while. \r\n"
     u"　If the error can not be remedied by any solution, \r\n"
     u"  please contact the Quellmark office.",
     u"通信が開始できません。\r\n"
     u"\r\n"
     u"　機器間の接続、通信設定を確認してください。\r\n"
     u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
     u"　一度USBケーブルを抜いてしばらく待った後に再挿入してください。\r\n"
     u"　改善されない場合は弊社サポートまでご連絡ください。"},
    {Error::FlashNoConnection,
     u"The connection for updating can not be established.\r\n"
     u"\r\n"
     u"  Check the connections of instrument and communication settings.\r\n"
     u"  If this error occurs despite of correct settings and connections, \r\n"
     u"  remove the USB cable and re-connect it after a while. \r\n"
     u"　If the error can not be remedied by any solution, \r\n"
     u"  please contact the Quellmark office.",
     u"更新の接続が確立できません。\r\n"
     u"\r\n"
     u"　機器間の接続、通信設定を確認してください。\r\n"
     u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
     u"　一度USBケーブルを抜いてしばらく待った後に再挿入してください。\r\n"
     u"　改善されない場合は弊社サポートまでご連絡ください。"},
    {Error::FlashResendsUsed,
     u"Excessive retry occurs when updating process.\r\n"
     u"\r\n"
     u"  Check the connections of instrument and communication settings.\r\n"
     u"  If this error occurs despite of correct settings and connections, \r\n"
     u"  remove the USB cable and re-connect it after a while. \r\n"
     u"　If the error can not be remedied by any solution, \r\n"
     u"  please contact the Quellmark office.",
     u"更新処理で過剰なリトライが発生しました。\r\n"
     u"\r\n"
     u"　機器間の接続、通信設定を確認してください。\r\n"
     u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
     u"　一度USBケーブルを抜いてしばらく待った後に再挿入してください。\r\n"
     u"　改善されない場合は弊社サポートまでご連絡ください。"},
    {Error::FlashTimeout,
     u"Timeout occurs when updating process.\r\n"
     u"\r\n"
     u"  Check the connections of instrument and communication settings.\r\n"
     u"  If this error occurs despite of correct settings and connections, \r\n"
     u"  remove the USB cable and re-connect it after a while. \r\n"
     u"　If the error can not be remedied by any solution, \r\n"
     u"  please contact the Quellmark office.",
     u"更新処理でタイムアウトが発生しました。\r\n"
     u"\r\n"
     u"　機器間の接続、通信設定を確認してください。\r\n"
     u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
     u"　一度USBケーブルを抜いてしばらく待った後に再挿入してください。\r\n"
     u"　改善されない場合は弊社サポートまでご連絡ください。"},
    {Error::FlashClockOrSecurity,
     u"The failure occurs when setting the updating process. \r\n"
     u"\r\n"
     u"  Check the connections of instrument and communication settings.\r\n"
     u"  If this error occurs despite of correct settings and connections, \r\n"
     u"  please contact the Quellmark office.",
     u"更新処理の設定で異常が発生しました。\r\n"
     u"\r\n"
     u"　機器間の接続、通信設定を確認してください。\r\n"
     u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
     u"　弊社サポートまでご連絡ください。"},
    {Error::FlashErase,
     u"The failure occurs when erasing the firmware.\r\n"
     u"\r\n"
     u"  Check the connections of instrument and communication settings.\r\n"
     u"  If this error occurs despite of correct settings and connections, \r\n"
     u"  please contact the Quellmark office.",
     u"ファームウェアの消去で異常が発生しました。\r\n"
     u"\r\n"
     u"　機器間の接続、通信設定を確認してください。\r\n"
     u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
     u"　弊社サポートまでご連絡ください。"},
    {Error::FlashWrite,
     u"The failure occurs when writing the firmware.\r\n"
     u"\r\n"
     u"  Check the connections of instrument and communication settings.\r\n"
     u"  If this error occurs despite of correct settings and connections, \r\n"
     u"  please contact the Quellmark office.",
     u"ファームウェアの書き込みで異常が発生しました。\r\n"
     u"\r\n"
     u"　機器間の接続、通信設定を確認してください。\r\n"
     u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
     u"　弊社サポートまでご連絡ください。"},
    {Error::FlashVerify,
     u"The failure occurs when verifying the firmware.\r\n"
     u"\r\n"
     u"  Check the connections of instrument and communication settings.\r\n"
     u"  If this error occurs despite of correct settings and connections, \r\n"
     u"  please contact the Quellmark office.",
     u"ファームウェアのベリファイで異常が発生しました。\r\n"
     u"\r\n"
     u"　機器間の接続、通信設定を確認してください。\r\n"
     u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
     u"　弊社サポートまでご連絡ください。"},
    // Not one of the designed codes: the backup file of the controller's
    // values could not be written, so step 5 was not started.
    {Error::BackupNotWritten,
     u"The backup file of the parameters can not be written.\r\n"
     u"\r\n"
     u"  The firmware update has not been started; nothing was erased.\r\n"
     u"  Check that the backup folder exists and can be written, \r\n"
     u"  or start the tool with --backup-dir and a folder that can be written.\r\n"
     u"  Then click [Next] again.",
     u"パラメーターのバックアップファイルを書き込めません。\r\n"
     u"\r\n"
     u"　ファームウェアの更新は開始していません。何も消去されていません。\r\n"
     u"　バックアップ用フォルダーが存在し書き込めることを確認するか、\r\n"
     u"　書き込めるフォルダーを --backup-dir で指定してツールを起動してください。\r\n"
     u"　その後、もう一度「次へ」をクリックしてください。"},
    // Not one of the designed codes: step 2 got an answer without the value
    // that step 7 writes back. %1 is the value (see kValueNames).
    {Error::IncompleteAnswer,
     u"The controller's answer for %1 was incomplete.\r\n"
     u"\r\n"
     u"  Nothing has been changed; check the cable and try again.",
     u"QZシステムからの%1の応答が不完全でした。\r\n"
     u"\r\n"
     u"　何も変更されていません。ケーブルを確認して、もう一度やり直してください。"},
    // The restore of a backup file checks which controller it writes to.
    // %1 and %2: the backup's model name and serial number, %3 and %4 the
    // controller's (each quoted).
    {Error::WrongController,
     u"The QZ system connected is not the one whose values are in the backup file.\r\n"
     u"\r\n"
     u"  Backup file : model name %1, serial number %2\r\n"
     u"  QZ system   : model name %3, serial number %4\r\n"
     u"\r\n"
     u"  The model name, serial number and settings of the QZ system have not been changed.\r\n"
     u"  Connect the QZ system of this backup file, or restore the backup file \r\n"
     u"  of the QZ system connected.",
     u"接続されているQZシステムは、バックアップファイルに値が保存されているQZシステムではありません。\r\n"
     u"\r\n"
     u"　バックアップファイル：製品型番 %1、シリアルナンバー %2\r\n"
     u"　QZシステム　　　　　：製品型番 %3、シリアルナンバー %4\r\n"
     u"\r\n"
     u"　QZシステムの製品型番、シリアルナンバー、設定は変更していません。\r\n"
     u"　このバックアップファイルのQZシステムを接続するか、\r\n"
     u"　接続されているQZシステムのバックアップファイルを復元してください。"},
    // The firmware file is not the one its SHA-256 says (given by the
    // operator or in a checksum file beside it).
    {Error::ChecksumMismatch,
     u"The SHA-256 of the updating file is not the one expected.\r\n"
     u"\r\n"
     u"  The file may be damaged or another one; it has not been taken, \r\n"
     u"  and nothing has been sent to the QZ system.\r\n"
     u"  Get the updating file again.",
     u"更新用ファイルのSHA-256が期待する値と一致しません。\r\n"
     u"\r\n"
     u"　ファイルが壊れているか別のファイルです。ファイルは選択されず、\r\n"
     u"　QZシステムには何も送信していません。\r\n"
     u"　更新用ファイルを入手しなおしてください。"},
    // An older firmware than the controller runs, with no one to allow it.
    {Error::Downgrade,
     u"The updating file holds an older firmware than the QZ system runs.\r\n"
     u"\r\n"
     u"  The update has not been started, and nothing has been changed.\r\n"
     u"  To go back to the older firmware, confirm the question, \r\n"
     u"  or give --allow-downgrade together with --yes.",
     u"更新用ファイルのファームウェアはQZシステムのものより古いバージョンです。\r\n"
     u"\r\n"
     u"　更新は開始しておらず、何も変更していません。\r\n"
     u"　古いファームウェアに戻す場合は、確認に答えるか、\r\n"
     u"　--yes と一緒に --allow-downgrade を指定してください。"},
    // An ordinary update of a controller whose identity was wiped would
    // save blanks and write them back.
    {Error::NoIdentity,
     u"The QZ system holds no model name or no serial number.\r\n"
     u"\r\n"
     u"  Its values have been erased, as an update that did not complete leaves them.\r\n"
     u"  An update now would keep the blanks: it has not been started, \r\n"
     u"  and nothing has been changed.",
     u"QZシステムに製品型番またはシリアルナンバーがありません。\r\n"
     u"\r\n"
     u"　完了しなかった更新の後のように、値が消去されています。\r\n"
     u"　このまま更新すると空白のままになるため、更新は開始していません。\r\n"
     u"　何も変更していません。"},
    {Error::BlankNeedsChoice,
     u"The QZ system holds no serial number, and the backup file was taken through \r\n"
     u"another adapter or port.\r\n"
     u"\r\n"
     u"  Whether its values are those of this QZ system cannot be told: they have not \r\n"
     u"  been written, and the values of the QZ system have not been changed.",
     u"QZシステムにシリアルナンバーがなく、バックアップファイルは別のアダプターまたは\r\n"
     u"ポートで取得されています。\r\n"
     u"\r\n"
     u"　その値がこのQZシステムのものか判断できないため、書き込んでいません。\r\n"
     u"　QZシステムの値は変更していません。"},
    // The device vanished while open: the cable was pulled, the adapter or
    // the controller lost its power. %1: what that left the controller in,
    // and the one thing to do next (kLostStates).
    {Error::DeviceLost,
     u"The connection to the QZ system was lost: the USB cable was pulled, \r\n"
     u"or the adapter or the QZ system lost its power.\r\n"
     u"\r\n"
     u"%1",
     u"QZシステムとの接続が切れました。USBケーブルが抜けたか、\r\n"
     u"アダプターまたはQZシステムの電源が切れました。\r\n"
     u"\r\n"
     u"%1"},
    // Step 7 reads back what it wrote, and writes once more what differs.
    // %1..%3 the values written (the backup's), %4..%6 those read back,
    // %7 the backup file.
    {Error::ReadBackDiffers,
     u"The values read back from the QZ system are not the ones written.\r\n"
     u"\r\n"
     u"  Written   : model name %1, serial number %2, item 4 %3\r\n"
     u"  Read back : model name %4, serial number %5, item 4 %6\r\n"
     u"\r\n"
     u"  The update has not been completed. The values are in the backup file\r\n"
     u"  %7\r\n"
     u"  Write them back: start the tool with --restore and this file \r\n"
     u"  (in the window, or on the command line with --cli):\r\n"
     u"  qzupdate --restore \"%7\"",
     u"QZシステムから読み戻した値が、書き込んだ値と一致しません。\r\n"
     u"\r\n"
     u"　書き込んだ値：製品型番 %1、シリアルナンバー %2、項目4 %3\r\n"
     u"　読み戻した値：製品型番 %4、シリアルナンバー %5、項目4 %6\r\n"
     u"\r\n"
     u"　更新は完了していません。値は次のバックアップファイルに保存されています。\r\n"
     u"　%7\r\n"
     u"　--restore とこのファイルを指定してツールを起動し（ウィンドウ、\r\n"
     u"　または --cli のコマンドライン）、値を書き戻してください：\r\n"
     u"　qzupdate --restore \"%7\""},
    {Error::Other,
     u"Unknown error occurs.\r\n"
     u"  Quit this application, and confirm the following matters.\r\n"
     u"    Is your computer connected with the QZ system correctly?\r\n"
     u"    Is your QZ system started up in normal mode?\r\n"
     u"    Is your communication setting set correctly?\r\n"
     u"  Re-start the application after checkings.",
     u"原因不明のエラーが発生しました。\r\n"
     u"　このアプリケーションをいったん終了し以下のことを確認してください。\r\n"
     u"　　・パソコンとQZシステムが正しく接続されていますか？\r\n"
     u"　　・QZシステムは通常モードで起動していますか？\r\n"
     u"　　・通信設定は正しく設定されていますか？\r\n"
     u"　確認が済みましたら、再度アプリケーションを起動してください。"},
};

struct LostStateText {
    LostState state;
    const char16_t* english;
    const char16_t* japanese;
};

// DeviceLost: the state of the controller, then what to do next.
constexpr LostStateText kLostStates[] = {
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

QString lostStateText(quint8 detail, bool japanese)
{
    // Without a state known, the careful one: the controller may be erased.
    const LostStateText* found = &kLostStates[1];
    for (const LostStateText& t : kLostStates)
        if (quint8(t.state) == detail)
            found = &t;
    return QString::fromUtf16(japanese ? found->japanese : found->english);
}

struct ValueName {
    quint8 command;  // 0: no value named
    const char16_t* english;
    const char16_t* japanese;
};

struct NoteEntry {
    ErrorNote note;
    const char16_t* english;
    const char16_t* japanese;
};

// The values a message can name, by the command code that reads them.
constexpr ValueName kValueNames[] = {
    {CMD_MODEL_NAME, u"the model name", u"製品型番"},
    {CMD_SERIAL_NUMBER, u"the serial number", u"シリアルナンバー"},
    {CMD_ITEM_04, u"item 4", u"項目4"},
    {CMD_FIRMWARE_VERSION, u"the firmware version", u"ファームウェアのバージョン"},
    {CMD_ITEM_06, u"item 6", u"項目6"},
    {0, u"a value", u"パラメーター"},
};

QString valueName(quint8 command, bool japanese)
{
    const ValueName* found = &kValueNames[std::size(kValueNames) - 1];
    for (const ValueName& v : kValueNames)
        if (v.command == command) {
            found = &v;
            break;
        }
    return QString::fromUtf16(japanese ? found->japanese : found->english);
}

constexpr NoteEntry kNotes[] = {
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

struct ChecksumEntry {
    ChecksumCheck result;
    const char16_t* english;
    const char16_t* japanese;
};

// After the message of ChecksumMismatch: the two hashes. %1 where the
// expected one came from, %2 that hash, %3 the file's.
constexpr ChecksumEntry kChecksumsCompared = {
    ChecksumCheck::Mismatch,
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

QString checksumText(const ChecksumEntry& e, bool japanese)
{
    return QString::fromUtf16(japanese ? e.japanese : e.english);
}

}  // namespace

QString checksumMessage(const FirmwareState& fw, quint16 languageId)
{
    const bool japanese = languageId == kLanguageJapanese;
    const FirmwareChecksum& c = fw.Checksum;
    if (c.result == ChecksumCheck::Mismatch) {
        const QString source = c.source.isEmpty() ? QStringLiteral("--expect-sha256") : c.source;
        return errorMessage(Error::ChecksumMismatch, languageId) +
               checksumText(kChecksumsCompared, japanese)
                   .arg(source, QString::fromLatin1(c.expected), QString::fromLatin1(fw.Sha256));
    }
    // A garbled checksum file without a line at all holds no SHA-256 line.
    const ChecksumCheck why =
        c.result == ChecksumCheck::SidecarGarbled && c.detail.isEmpty() ? ChecksumCheck::None : c.result;
    for (const ChecksumEntry& e : kChecksumFileReasons) {
        if (e.result != why || c.result == ChecksumCheck::None)
            continue;
        QString reason = checksumText(e, japanese);
        if (reason.contains(QLatin1String("%1")))
            reason = reason.arg(c.detail);
        return checksumText(kChecksumFileUnusable, japanese).arg(c.source, reason);
    }
    return QString();
}

QString errorNote(ErrorNote note, quint16 languageId)
{
    for (const NoteEntry& e : kNotes)
        if (e.note == note)
            return QString::fromUtf16(languageId == kLanguageJapanese ? e.japanese : e.english);
    return QString();
}

QString errorMessage(quint8 code, quint16 languageId, quint8 detail)
{
    const bool japanese = languageId == kLanguageJapanese;
    for (const ErrorEntry& e : kMessages)
        if (qz::code(e.code) == code) {
            const QString text = QString::fromUtf16(japanese ? e.japanese : e.english);
            if (e.code == Error::IncompleteAnswer)
                return text.arg(valueName(detail, japanese));
            if (e.code == Error::DeviceLost)
                return text.arg(lostStateText(detail, japanese));
            return text;
        }
    return QString();
}

}  // namespace qz
