/*
 * Holds the English and Japanese wording of the firmware update wizard and of the backup progress
 * states, and builds the strings the wizard shows from that wording. Two constexpr tables give
 * each enumerator one row with a text per language, and static_asserts check them at compile time.
 * wizardText and backupStateText look a row up by id and language through catalogueText. The
 * remaining functions build on those lookups: step 4 gets a note when the firmware file is shorter
 * than the controller's image, link states map to status words, and step numbers map to labels
 * through the update plan. The tool version fills the window caption, and helpers pick a font per
 * language and convert line ends.
 */
#include "wizard/wizard_texts.h"

#include "core/firmware_state.h"
#include "core/text_catalogue.h"
#include "link/normal_link.h"
#include "wizard/update_plan.h"

namespace qz {

namespace {

// One row per WizardText, in the order of the enumeration.
constexpr TextRow<WizardText> kTexts[] = {
    {WizardText::FraProcess, u"Processing status", u"処理状況"},
    {WizardText::LblProcess01, u"1. Start", u"１．開始"},
    {WizardText::LblProcess02, u"2. Getting parameters", u"２．更新前パラメーター取得"},
    {WizardText::LblProcess03, u"3. Checking the version", u"３．バージョン確認"},
    {WizardText::LblProcess04, u"4. Preparing firmware update", u"４．ファームウェア更新準備"},
    {WizardText::LblProcess05, u"5. Firmware update", u"５．ファームウェア更新"},
    {WizardText::LblProcess06, u"6. Preparing parameter update", u"６．パラメーター更新準備"},
    {WizardText::LblProcess07, u"7. Parameter update", u"７．パラメーター更新"},
    {WizardText::LblProcess08, u"8. Quit", u"８．終了"},
    {WizardText::FraFWInfo, u"Firmware information", u"ファームウェア情報"},
    {WizardText::LblFWFileTitle, u"Updating file :", u"更新用ファイル："},
    {WizardText::LblFWOldTitle, u"Before update", u"更新前"},
    {WizardText::LblFWNewTitle, u"After update", u"更新後"},
    {WizardText::CmdCommSetting, u"Comm settings", u"通信設定"},
    {WizardText::CmdForceUpdate, u"Forced  update", u"強制更新"},
    {WizardText::CmdCancel, u"Stop", u"中止"},
    {WizardText::CmdNext, u"Next ->", u"次へ ＞"},
    {WizardText::CmdNextEnd, u"End", u"終了"},
    {WizardText::InfoStep1,
     u"1. Start\r\n"
     u"\r\n"
     u"  a. Connect your computer and QZ system with USB cable.\r\n"
     u"  b. Click [...] on the upper right, and choose the update file \r\n"
     u"     for firmware.\r\n"
     u"  c. Click [Comm Setting] on the lower left, \r\n"
     u"     and set the communication port.\r\n"
     u"  d. Start your QZ system in normal mode.\r\n"
     u"\r\n"
     u"  Once those tasks above finished, click [Next].",
     u"１．開始\r\n"
     u"\r\n"
     u"　①QZシステムとパソコンをUSBケーブルで接続してください。\r\n"
     u"　②右上の「...」をクリックして更新用ファームウェアのファイルを選択してください。\r\n"
     u"　③左下の「通信設定」をクリックして通信ポートの設定を行ってください。\r\n"
     u"　④QZシステムの前面パネルにある「FW」スイッチが「-」側にあることを確認してください。\r\n"
     u"　  もし「W」側でしたら「-」側へ動かしてください。\r\n"
     u"　⑤QZシステム主電源を入れてください。\r\n"
     u"\r\n"
     u"　上記の作業が終わりましたら、「次へ」をクリックしてください。"},
    {WizardText::InfoStep2,
     u"2. Getting the previous parameters before update\r\n"
     u"\r\n"
     u"  Getting parameters stored in the QZ system.\r\n"
     u"  Do not turn off the power of your QZ system.\r\n"
     u"  Please wait for a while.",
     u"２．更新前パラメーターの取得\r\n"
     u"\r\n"
     u"　QZシステムに記録されているパラメーターを取得しています。\r\n"
     u"　QZシステムの電源を切らないでしばらくお待ちください。"},
    {WizardText::InfoStep2Done,
     u"2. Getting the previous parameters before update\r\n"
     u"\r\n"
     u"  Getting parameters stored in the QZ system.\r\n"
     u"  Do not turn off the power of your QZ system.\r\n"
     u"  Please wait for a while.\r\n"
     u"\r\n"
     u"  Getting the parameters before update has been completed.\r\n"
     u"  Click [Next].",
     u"２．更新前パラメーターの取得\r\n"
     u"\r\n"
     u"　QZシステムに記録されているパラメーターを取得しています。\r\n"
     u"　QZシステムの電源を切らないでしばらくお待ちください。\r\n"
     u"\r\n"
     u"　更新前パラメーターの取得が完了しました。\r\n"
     u"　「次へ」をクリックしてください。"},
    {WizardText::InfoStep3,
     u"3. Checking the version of firmware\r\n"
     u"\r\n"
     u"  Check the firmware version before/after update, on the upper right.\r\n"
     u"  If the update file for firmware is not selected, \r\n"
     u"  this process cannot proceed.\r\n"
     u"  Click [...] on the upper right, and choose the file.\r\n"
     u"\r\n"
     u"  Click [Next] after checkings.\r\n"
     u"\r\n"
     u"  Click [Stop] if updating work needs to be stopped.",
     u"３．ファームウェアのバージョン確認\r\n"
     u"\r\n"
     u"　右上に表示されている更新前、更新後のファームウェアのバージョンを確認してください。\r\n"
     u"　更新用ファームウェアのファイルが未選択の場合は処理を続けることが出来ません。\r\n"
     u"　右上の「...」をクリックしてファイルを選択してください。\r\n"
     u"\r\n"
     u"　確認が終わりましたら「次へ」をクリックしてください。\r\n"
     u"\r\n"
     u"　更新処理を中断する場合は「中止」をクリックしてください。"},
    {WizardText::InfoStep4,
     u"4. Preparation for firmware update\r\n"
     u"\r\n"
     u"  Firmware update will be started.\r\n"
     u"  a. Turn off the main power of your QZ system.\r\n"
     u"  b. On the front panel of your QZ system, change the FW switch \r\n"
     u"     to the [W] side.\r\n"
     u"  c. Turn on the main power of your QZ system.\r\n"
     u"     Confirm system LED blinking green and red, and click [Next].\r\n"
     u"\r\n"
     u"  CAUTION! : Firmware update will be started by clicking [Next]. \r\n"
     u"             Once the firmware update is started, it can not be \r\n"
     u"             aborted during the process.\r\n"
     u"\r\n"
     u"  Click [Stop] if updating work needs to be stopped.",
     u"４．ファームウェアの更新準備\r\n"
     u"\r\n"
     u"　ファームウェアの更新を行います。\r\n"
     u"　①QZシステムの主電源を切ってください。\r\n"
     u"　②QZシステムの前面パネルにある「FW」スイッチを「W」側へ動かしてください。\r\n"
     u"　③QZシステムの主電源を入れてください。\r\n"
     u"　　システムLEDが「緑⇔赤」と交互に点滅していることを確認してから\r\n"
     u"　　「次へ」をクリックしてください。\r\n"
     u"\r\n"
     u"　注意！：「次へ」をクリックすることでファームウェアの更新が始まります。\r\n"
     u"　　　　　更新が始まると処理を中断することはできません。\r\n"
     u"\r\n"
     u"　更新処理を中断する場合は「中止」をクリックしてください。"},
    {WizardText::InfoStep5,
     u"5. Now updating the firmware\r\n"
     u"\r\n"
     u"  The firmware is updating.\r\n"
     u"  *This process takes 2 or 3 minutes approximately.\r\n"
     u"\r\n"
     u"  Do not turn off the power of your QZ system in the middle of \r\n"
     u"  updating process.\r\n"
     u"  Please wait for a while.\r\n"
     u"  CAUTION! : If the power of QZ system shut down by any possibility, \r\n"
     u"             Quellmark can not gurantee proper operation of the product.\r\n"
     u"             If the power of QZ system shut down accidentally, \r\n"
     u"             please contact the Quellmark office.",
     u"５．ファームウェアの更新中\r\n"
     u"\r\n"
     u"　ファームウェアを更新しています。\r\n"
     u"　※この処理は２～３分ほどかかります。\r\n"
     u"\r\n"
     u"　更新中はQZシステムの電源を切らずにしばらくお待ちください。\r\n"
     u"\r\n"
     u"　注意！：更新中にQZシステムの電源が落ちた場合は動作保証をすることができません。\r\n"
     u"　　　　　もし不慮の事故により電源が落ちた場合は弊社サポートまでご連絡ください。"},
    {WizardText::InfoStep5DoneSuffix,
     u"\r\n"
     u"\r\n"
     u"  The firmware update is completed. Click [Next].",
     u"\r\n"
     u"\r\n"
     u"　更新作業が終了しました。「次へ」をクリックしてください。"},
    {WizardText::InfoStep6,
     u"6. Preparation for updating parameters\r\n"
     u"\r\n"
     u"  Updating parameters will be started.\r\n"
     u"  a. Turn off the main power of your QZ system.\r\n"
     u"  b. On the front panel of your QZ system, change the FW switch \r\n"
     u"     to the [-] side.\r\n"
     u"  c. Turn on the main power of your QZ system.\r\n"
     u"     Confirm system LED lighted up in green, and click [Next].\r\n"
     u"\r\n"
     u"  CAUTION! : After clicking [Next], updating parameters will be started.\r\n"
     u"             Quellmark can not gurantee proper operation of the QZ system \r\n"
     u"             if the updating is aborted in the middle of process.",
     u"６．パラメーターの更新準備\r\n"
     u"\r\n"
     u"　パラメーターの更新を行います。\r\n"
     u"　①QZシステムの主電源を切ってください。\r\n"
     u"　②QZシステムの前面パネルにある「FW」スイッチを「-」側へ動かしてください。\r\n"
     u"　③QZシステムの主電源を入れてください。\r\n"
     u"　　システムLEDが「緑」に点灯していることを確認してから\r\n"
     u"　　「次へ」をクリックしてください。\r\n"
     u"\r\n"
     u"　注意！：「次へ」をクリックすることでパラメーターの更新が始まります。\r\n"
     u"　　　　　ここで更新処理を中断した場合にはQZシステムの動作を保証することができません。"},
    {WizardText::InfoStep7,
     u"7. Now updating parameters\r\n"
     u"\r\n"
     u"  Currently parameters are in updating process.\r\n"
     u"  Do not turn off the power of your QZ system when updating.\r\n"
     u"  Please wait for a while.\r\n"
     u"\r\n"
     u"  CAUTION! : Quellmark can not gurantee proper operation of the QZ system \r\n"
     u"             if it has been shut down in the middle of updating.\r\n"
     u"             If your QZ system has been accidentaly shut down \r\n"
     u"             when updating, \r\n"
     u"             Please contact the Quellmark office.",
     u"７．パラメーターの更新中\r\n"
     u"\r\n"
     u"　パラメーターを更新しています。\r\n"
     u"　更新中はQZシステムの電源を切らずにしばらくお待ちください。\r\n"
     u"\r\n"
     u"　注意！：更新中にQZシステムの電源が落ちた場合は動作保証をすることができません。\r\n"
     u"　　　　　もし不慮の事故により電源が落ちた場合は弊社サポートまでご連絡ください。"},
    {WizardText::InfoStep7Done,
     u"7. Now updating parameters\r\n"
     u"\r\n"
     u"  Currently parameters are in updating process.\r\n"
     u"  Do not turn off the power of your QZ system when updating.\r\n"
     u"  Please wait for a while.\r\n"
     u"\r\n"
     u"  CAUTION! : Quellmark can not gurantee proper operation of the QZ system \r\n"
     u"             if it has been shut down in the middle of updating.\r\n"
     u"             If your QZ system has been accidentaly shut down \r\n"
     u"             when updating, \r\n"
     u"             Please contact the Quellmark office.\r\n"
     u"\r\n"
     u"  Updating parameters completed. Click [Next].",
     u"７．パラメーターの更新中\r\n"
     u"\r\n"
     u"　パラメーターを更新しています。\r\n"
     u"　更新中はQZシステムの電源を切らずにしばらくお待ちください。\r\n"
     u"\r\n"
     u"　注意！：更新中にQZシステムの電源が落ちた場合は動作保証をすることができません。\r\n"
     u"　　　　　もし不慮の事故により電源が落ちた場合は弊社サポートまでご連絡ください。\r\n"
     u"\r\n"
     u"　パラメーターの更新が完了しました。\r\n"
     u"　「次へ」をクリックしてください。"},
    {WizardText::InfoStep8,
     u"8. Completion of updating work\r\n"
     u"\r\n"
     u"  Updating work is completed.\r\n"
     u"  Re-start your QZ system.\r\n"
     u"  Make sure the current firmware version is the same as of \r\n"
     u"  updated version.\r\n"
     u"\r\n"
     u"  If the firmware version does not change from one before update, \r\n"
     u"  it means the update has failed.\r\n"
     u"  Start over the updating work from the beginning.",
     u"８．更新作業の終了\r\n"
     u"\r\n"
     u"　更新作業が終了しました。\r\n"
     u"　QZシステムを再起動しファームウェアのバージョンが\r\n"
     u"　「更新後」のバージョンと同じことを確認してください。\r\n"
     u"　バージョンはQZシステムを起動した時に表示されます。\r\n"
     u"\r\n"
     u"　もしバージョンが「更新前」のバージョンのままの場合は更新が失敗しています。\r\n"
     u"　更新作業を最初からやり直してください。"},
    {WizardText::RunGetParameters, u"Now getting parameters. . .", u"パラメーター取得中 ………"},
    {WizardText::GetParametersDone, u"Getting parameters completed.", u"パラメーター取得完了"},
    {WizardText::RunInitParameters, u"Now initializing parameters. . .", u"パラメーター初期化中 ………"},
    {WizardText::RunWriteParameters,
     u"Initializing parameters completed.\r\n"
     u"Now writing parameters. . .",
     u"パラメーター初期化完了\r\n"
     u"パラメーター書き込み中 ………"},
    {WizardText::WriteParametersDone,
     u"Initializing parameters completed.\r\n"
     u"Writing parameters completed.",
     u"パラメーター初期化完了\r\n"
     u"パラメーター書き込み完了"},
    {WizardText::CmdFWFileSel, u"...", u"..."},
    {WizardText::LblFWTo, u"--->", u"--->"},
    {WizardText::FWOldUnknown, u"Unkonwn", u"Unkonwn"},
    {WizardText::FWNewNoSelect, u"No select", u"No select"},
    {WizardText::StatusUpdateStart, u"Update start", u"Update start"},
    {WizardText::StatusParameterRead, u"Prameter read", u"Prameter read"},
    {WizardText::StatusVersionCheck, u"Version check", u"Version check"},
    {WizardText::StatusFirmwareUpdate, u"Firmware update", u"Firmware update"},
    {WizardText::StatusParameterUpdate, u"Parameter update", u"Parameter update"},
    {WizardText::StatusUpdateEnd, u"Update end", u"Update end"},
    {WizardText::StatusReady, u"Ready", u"Ready"},
    {WizardText::StatusSend, u"Send", u"Send"},
    {WizardText::StatusRetry, u"Retry", u"Retry"},
    {WizardText::StatusWait, u"Wait", u"Wait"},
    {WizardText::StatusRecv, u"Recv", u"Recv"},
    {WizardText::WindowCaption, u"QZ SYSTEM  Firmware update tool (Ver%1)", u"QZ SYSTEM  Firmware update tool (Ver%1)"},
    {WizardText::TipFileDigest, u"SHA-256: %1", u"SHA-256: %1"},
    {WizardText::RunReadSerialNumber, u"Now reading the model name and serial number held by the QZ system. . .",
     u"QZシステムの製品型番とシリアルナンバー確認中 ………"},
    {WizardText::MsgUnfinishedBackup,
     u"An earlier update was not completed.\r\n"
     u"The values of the QZ system were saved before the update:\r\n"
     u"\r\n"
     u"  Model name    : %2\r\n"
     u"  Serial number : %5\r\n"
     u"  Item 4        : %3\r\n"
     u"  State         : %4\r\n"
     u"  File          : %1\r\n"
     u"\r\n"
     u"Restore them now? Connect that QZ system: the firmware is written again \r\n"
     u"and the saved values are written back to it.\r\n"
     u"Click [Later] to keep the file and be asked at the next start.\r\n"
     u"Click [Discard] if the values are not needed any more: the file stays \r\n"
     u"on disk but is not offered again.",
     u"前回の更新が完了していません。\r\n"
     u"更新前のQZシステムの値が保存されています：\r\n"
     u"\r\n"
     u"　製品型番　　　：%2\r\n"
     u"　シリアルナンバー：%5\r\n"
     u"　項目4　　　　：%3\r\n"
     u"　状態　　　　　：%4\r\n"
     u"　ファイル　　　：%1\r\n"
     u"\r\n"
     u"今すぐ復元しますか？そのQZシステムを接続してください。\r\n"
     u"ファームウェアを再度書き込み、保存された値をQZシステムへ書き戻します。\r\n"
     u"「後で」をクリックするとファイルは残り、次回の起動時に再度確認します。\r\n"
     u"値が不要な場合は「破棄」をクリックしてください。ファイルは残りますが、\r\n"
     u"再度確認することはありません。"},
    {WizardText::CmdRestoreNow, u"Restore now", u"今すぐ復元"},
    {WizardText::CmdRestoreLater, u"Later", u"後で"},
    {WizardText::MsgBadBackup,
     u"The backup file can not be used for restoring.\r\n"
     u"\r\n"
     u"  File   : %1\r\n"
     u"  Reason : %2\r\n"
     u"\r\n"
     u"  Nothing has been sent to the QZ system.",
     u"バックアップファイルを復元に使用できません。\r\n"
     u"\r\n"
     u"　ファイル：%1\r\n"
     u"　理由　　：%2\r\n"
     u"\r\n"
     u"　QZシステムへは何も送信していません。"},
    {WizardText::MsgStopDuringUpdate,
     u"The controller is being updated. If you stop now, it has no working firmware until the update is run again. "
     u"Stop anyway?",
     u"コントローラーを更新中です。ここで中止すると、もう一度更新を行うまでコントローラーには動作するファームウェアが"
     u"ありません。中止しますか？"},
    {WizardText::CmdYes, u"Yes", u"はい"},
    {WizardText::CmdNo, u"No", u"いいえ"},
    {WizardText::TxtFirmwareIncomplete,
     u"The firmware of the QZ system is incomplete: the QZ system does not work\r\n"
     u"until the firmware has been written again.",
     u"QZシステムのファームウェアは不完全です。ファームウェアをもう一度書き込むまで\r\n"
     u"QZシステムは動作しません。"},
    {WizardText::TxtValuesNotWritten,
     u"The QZ system has its new firmware, but its values (model number, serial number,\r\n"
     u"settings) have not been written back yet.",
     u"QZシステムには新しいファームウェアが書き込まれていますが、値（型番、シリアルナンバー、\r\n"
     u"設定）はまだ書き戻されていません。"},
    {WizardText::TxtValuesInBackup,
     u"The values of the QZ system are in the backup file:\r\n"
     u"\r\n"
     u"  %1",
     u"QZシステムの値はバックアップファイルにあります：\r\n"
     u"\r\n"
     u"　%1"},
    {WizardText::TxtRestoreQuestion,
     u"Restore now? The firmware is written again and the saved values \r\n"
     u"are written back to the QZ system.\r\n"
     u"Click [Later] to keep the file and be asked at the next start.",
     u"今すぐ復元しますか？ファームウェアをもう一度書き込み、\r\n"
     u"保存された値をQZシステムへ書き戻します。\r\n"
     u"「後で」をクリックするとファイルは残り、次回の起動時に再度確認します。"},
    {WizardText::MsgStopAfterFlash,
     u"qzupdate: asked to end while the firmware is being written: the firmware update goes on to its end, "
     u"then the program ends.",
     u"qzupdate: ファームウェアの書き込み中に終了を求められました。ファームウェアの更新を最後まで行ってから終了します。"},
    {WizardText::CmdDiscard, u"Discard", u"破棄"},
    {WizardText::MsgNotDismissed,
     u"The backup file could not be marked as dismissed.\r\n"
     u"\r\n"
     u"  File   : %1\r\n"
     u"  Reason : %2\r\n"
     u"\r\n"
     u"  It will be offered again at the next start.",
     u"バックアップファイルを破棄済みにできませんでした。\r\n"
     u"\r\n"
     u"　ファイル：%1\r\n"
     u"　理由　　：%2\r\n"
     u"\r\n"
     u"　次回の起動時に再度確認します。"},
    {WizardText::RestoreNoAnswer,
     u"No answer in normal mode: the serial number is checked in step 7, before initializing.",
     u"通常モードの応答がありません。シリアルナンバーは手順７の初期化の前に照合します。"},
    {WizardText::MsgRestoreAnyway,
     u"Write the values of the backup file onto this QZ system all the same?\r\n"
     u"\r\n"
     u"  Backup file : model name %1, serial number %2\r\n"
     u"  QZ system   : model name %3, serial number %4\r\n"
     u"\r\n"
     u"  The model name and serial number of the QZ system are replaced by the backup file's.\r\n"
     u"  Click [Cancel] unless you are sure.",
     u"このQZシステムにバックアップファイルの値を書き込みますか？\r\n"
     u"\r\n"
     u"　バックアップファイル：製品型番 %1、シリアルナンバー %2\r\n"
     u"　QZシステム　　　　　：製品型番 %3、シリアルナンバー %4\r\n"
     u"\r\n"
     u"　QZシステムの製品型番とシリアルナンバーはバックアップファイルの値に置き換わります。\r\n"
     u"　確かでない場合は「キャンセル」をクリックしてください。"},
    {WizardText::CmdRestoreAnyway, u"Restore anyway", u"それでも復元"},
    {WizardText::CmdRestoreCancel, u"Cancel", u"キャンセル"},
    {WizardText::MsgChooseBackup,
     u"Which backup file holds the values of this QZ system?\r\n"
     u"\r\n"
     u"  None is chosen for you: the values of another QZ system would give this one its \r\n"
     u"  model name and serial number. Click [Cancel] unless you are sure.",
     u"このQZシステムの値を保存したバックアップファイルはどれですか？\r\n"
     u"\r\n"
     u"　自動では選択しません。別のQZシステムの値を書き込むと、その製品型番と\r\n"
     u"　シリアルナンバーになります。確かでない場合は「キャンセル」をクリックしてください。"},
    {WizardText::CmdRestoreNumber, u"Restore %1", u"%1 を復元"},
    {WizardText::MsgStateNotRecorded,
     u"The values of the backup file have been written back, but the file could not record it:\r\n"
     u"\r\n"
     u"  File   : %1\r\n"
     u"  Reason : %2\r\n"
     u"\r\n"
     u"  The file still tells an update that did not complete.",
     u"バックアップファイルの値を書き戻しましたが、そのことをファイルに記録できませんでした。\r\n"
     u"\r\n"
     u"　ファイル：%1\r\n"
     u"　理由　　：%2\r\n"
     u"\r\n"
     u"　ファイルは完了していない更新のままです。"},
    {WizardText::MsgStateRecordedIn,
     u"The values of the backup file have been written back. The file itself could not be changed:\r\n"
     u"  %1\r\n"
     u"The restore is recorded in a new file in the backup folder instead:\r\n"
     u"  %2",
     u"バックアップファイルの値を書き戻しました。ファイルを変更できないため、\r\n"
     u"　%1\r\n"
     u"書き戻したことはバックアップ用フォルダーの次のファイルに記録しました。\r\n"
     u"　%2"},
    {WizardText::MsgReadNotSaved,
     u"The values read from the QZ system before the restore could not be saved in a backup file \r\n"
     u"(%1). They held nothing that the backup file does not hold.",
     u"復元前にQZシステムから読み出した値をバックアップファイルに保存できませんでした\r\n"
     u"（%1）。バックアップファイルにない値は含まれていませんでした。"},
    {WizardText::LblController, u"Model name : %1   Item 4 : %2", u"製品型番：%1　項目4：%2"},
    {WizardText::LblControllerBackup, u"   Backup file : %1", u"　バックアップファイル：%1"},
    {WizardText::LblFlashWriting, u"Writing: %1 of %2 blocks, %3 left", u"書き込み中：%1 / %2 ブロック　残り %3"},
    {WizardText::LblFlashVerifying, u"Verifying: %1 of %2 blocks, %3 left", u"ベリファイ中：%1 / %2 ブロック　残り %3"},
    {WizardText::AccFWFileSel, u"Choose firmware file", u"ファームウェアファイルの選択"},
    {WizardText::AccInfo, u"Instructions", u"操作説明"},
    {WizardText::AccProcess, u"Activity", u"処理内容"},
    {WizardText::AccProgress, u"Progress", u"進捗"},
    {WizardText::AccCurrentStep, u"Current step: %1", u"現在のステップ：%1"},
    {WizardText::AccNoFile, u"Firmware file: none chosen", u"ファームウェアファイル：未選択"},
    {WizardText::AccNoController, u"QZ system: not read yet", u"QZシステム：未読み取り"},
    {WizardText::AccNoStatus, u"Status: none", u"状態：なし"},
    {WizardText::AccNoFlashBlock, u"Blocks: none in progress", u"ブロック：処理中なし"},
    {WizardText::NoteShortImage, u"The file holds %1 bytes of firmware; the rest of the flash will be left erased.",
     u"このファイルのファームウェアは %1 バイトです。フラッシュの残りは消去されたままになります。"},
    {WizardText::InfoShortImageBefore, u"\r\n\r\n  ", u"\r\n\r\n\u3000"},
    {WizardText::MsgSameVersion, u"The controller already runs %1; updating again rewrites the same firmware.",
     u"コントローラーはすでに %1 で動作しています。もう一度更新すると同じファームウェアを書き直します。"},
    {WizardText::MsgDowngrade,
     u"The updating file holds an older firmware than the controller runs: this update is a downgrade.\r\n"
     u"\r\n"
     u"  QZ system     : %1\r\n"
     u"  Updating file : %2",
     u"更新用ファイルのファームウェアはコントローラーのものより古いバージョンです。この更新はダウングレードです。\r\n"
     u"\r\n"
     u"　QZシステム　　：%1\r\n"
     u"　更新用ファイル：%2"},
    {WizardText::MsgVersionGoOn,
     u"\r\n"
     u"\r\n"
     u"  Update the firmware all the same?",
     u"\r\n"
     u"\r\n"
     u"　このままファームウェアを更新しますか？"},
    {WizardText::MsgAdapterBack,
     u"The USB adapter of the QZ system is plugged in again, now as %1.\r\n"
     u"\r\n"
     u"  Finish the update on it: the firmware is written again and the values \r\n"
     u"  of the backup file are written back.\r\n"
     u"  %2\r\n"
     u"  Click [Later] to keep the file and do it another time.",
     u"QZシステムのUSBアダプターが %1 として接続し直されました。\r\n"
     u"\r\n"
     u"　このポートで更新を完了します。ファームウェアをもう一度書き込み、\r\n"
     u"　バックアップファイルの値を書き戻します。\r\n"
     u"　%2\r\n"
     u"　「後で」をクリックするとファイルは残り、後で行うことができます。"},
    {WizardText::CmdFinishUpdate, u"Finish the update", u"更新を完了する"},
    {WizardText::RunCheckParameters,
     u"Initializing parameters completed.\r\n"
     u"Writing parameters completed.\r\n"
     u"Now reading the parameters back. . .",
     u"パラメーター初期化完了\r\n"
     u"パラメーター書き込み完了\r\n"
     u"パラメーター確認中 ………"},
    {WizardText::RunReadNewVersion, u"Now reading the firmware version of the restarted QZ system. . .",
     u"再起動したQZシステムのファームウェアバージョン確認中 ………"},
    {WizardText::NewVersionMatches, u"Controller now reports %1: matches the file",
     u"QZシステムのファームウェアバージョンは %1 です：ファイルと一致しています"},
    {WizardText::NewVersionDiffers, u"Controller now reports %1: does not match the file (%2)",
     u"QZシステムのファームウェアバージョンは %1 です：ファイル（%2）と一致しません"},
    {WizardText::NewVersionNoAnswer,
     u"The controller does not answer yet: its firmware version could not be read.\r\n"
     u"Re-start it and make sure it reports %1.",
     u"QZシステムが応答しないため、ファームウェアバージョンを確認できませんでした。\r\n"
     u"再起動して %1 になっていることを確認してください。"},
    {WizardText::CmdUpdateAnother, u"Update another", u"続けて更新"},
    {WizardText::CmdSaveDetails, u"Save details\u2026", u"詳細を保存\u2026"},
    {WizardText::DlgSaveDetails, u"Save the details of the update", u"更新の詳細を保存"},
    {WizardText::DlgSaveDetailsFilter, u"Details of the update (*.json)", u"更新の詳細 (*.json)"},
    {WizardText::MsgDetailsNotSaved,
     u"The details of the update could not be saved.\r\n"
     u"\r\n"
     u"  File   : %1\r\n"
     u"  Reason : %2\r\n"
     u"\r\n"
     u"  Nothing has been written there: a file already there is as it was.",
     u"更新の詳細を保存できませんでした。\r\n"
     u"\r\n"
     u"　ファイル：%1\r\n"
     u"　理由　　：%2\r\n"
     u"\r\n"
     u"　何も書き込んでいません。既存のファイルは元のままです。"},
};

// Compilation stops unless catalogueComplete accepts this table for kWizardTextCount entries.
// Adding an enumerator to WizardText therefore needs a row here, in the matching position, with
// both language texts. Because the check is a static_assert, the table and its rows have to stay
// constexpr.
static_assert(catalogueComplete(kTexts, kWizardTextCount),
              "every WizardText has exactly one row, in enumeration order, in every language");

// One row per BackupProgress, in the order of the enumeration. The English
// words are those of the file.
constexpr TextRow<BackupProgress> kBackupStates[] = {
    {BackupProgress::Read, u"read", u"読出し済み"},          // values read, nothing erased yet
    {BackupProgress::Flashing, u"flashing", u"書換え中"},    // the flash was being written
    {BackupProgress::Flashed, u"flashed", u"書換え済み"},    // new firmware, values not written back
    {BackupProgress::Restored, u"restored", u"復元済み"},    // values written back
    {BackupProgress::Dismissed, u"dismissed", u"破棄済み"},  // not to be restored
};
// The count passed here is one past Dismissed, so the check only covers enumerators up to
// Dismissed. An enumerator placed after Dismissed is not counted unless this expression is changed
// to name the new last one.
static_assert(catalogueComplete(kBackupStates, static_cast<std::size_t>(BackupProgress::Dismissed) + 1),
              "every BackupProgress has exactly one row, in enumeration order, in every language");

}  // namespace

// Gives how many bytes of a firmware file lie after its header, that is, how many image bytes the
// file supplies. The result is clamped to 0 for a file no longer than the header. For a longer
// file it is clamped to one more than the controller's image size, so a caller can tell an exact
// fit from an oversize file by comparing with imageBytes().
int firmwareImageBytes(qint64 fileLength, const ControllerProfile& profile)
{
    // With imageBytes() of 1000: a file of FW_HEADER_SIZE + 400 bytes gives 400, and one of
    // FW_HEADER_SIZE + 1000 gives 1000. One of FW_HEADER_SIZE + 5000 gives 1001, and one shorter
    // than the header gives 0. The clamp runs in qint64 before the cast, so the int only ever
    // receives a value from 0 to imageBytes() + 1.
    return static_cast<int>(qBound(qint64(0), fileLength - FW_HEADER_SIZE, profile.imageBytes() + 1));
}

// Returns a note telling the user how many firmware bytes the file holds when that is less than
// the controller's image. It returns an empty string when the file fills the image or is longer,
// and callers test for that empty result to leave the note out.
QString shortImageNote(qint64 fileLength, quint16 languageId, const ControllerProfile& profile)
{
    // The count depends only on the file length and the profile, so the note can be produced from
    // the length alone.
    const int bytes = firmwareImageBytes(fileLength, profile);
    // Both the exact fit (imageBytes()) and the clamped oversize value (imageBytes() + 1) stop
    // here with no note. A file with no bytes after its header gives 0, passes this test and still
    // gets a note saying 0 bytes.
    if (bytes >= profile.imageBytes())
        return QString();
    // The byte count replaces %1, so 400 bytes gives the English note that the file holds 400
    // bytes of firmware and the rest of the flash stays erased.
    return wizardText(WizardText::NoteShortImage, languageId).arg(bytes);
}

// Builds the instructions of step 4, the preparation before the firmware is written, and appends
// the short-image note when the chosen file does not fill the controller's image.
QString prepareUpdateInfo(qint64 fileLength, quint16 languageId, const ControllerProfile& profile)
{
    // The step 4 text in the requested language is the base. Everything appended after it is
    // looked up with the same language id, so the combined text never mixes English and Japanese.
    QString info = wizardText(WizardText::InfoStep4, languageId);
    // The note comes from the same profile and length as the size test, so a file that exactly
    // fits, or is longer, adds nothing to the instructions.
    const QString shortImage = shortImageNote(fileLength, languageId, profile);
    // The separator goes in only together with a note, so a full-size file leaves the step 4 text
    // exactly as catalogued. The separator is a blank line plus an indent: two spaces in English,
    // an ideographic space in Japanese, matching the indent of the step 4 lines above it.
    if (!shortImage.isEmpty())
        info += wizardText(WizardText::InfoShortImageBefore, languageId) + shortImage;
    // The result keeps the CR LF line ends of the catalogue texts; withLineFeeds converts them if
    // single line feeds are needed.
    return info;
}

// Looks up the wording of one wizard id in the requested language. shortImageNote,
// prepareUpdateInfo, linkStatusCaption, stepLabelText and windowCaption all take their wording
// through here.
QString wizardText(WizardText id, quint16 languageId)
{
    // catalogueText receives the whole table together with the id and the language id. The id
    // picks the row and the language id decides which of the row's texts comes back.
    return catalogueText(kTexts, id, languageId);
}

// Gives the name of a backup progress state in the requested language, taken from the second
// table.
QString backupStateText(BackupProgress progress, quint16 languageId)
{
    // The same lookup as wizardText, run on the backup state table, whose row order the
    // static_assert above checks against BackupProgress.
    return catalogueText(kBackupStates, progress, languageId);
}

// Maps a link state to its status word. The switch names every enumerator and has no default, so a
// compiler warning on unhandled enumerators points here when LinkStatus gains a value.
QString linkStatusCaption(LinkStatus status, quint16 languageId)
{
    switch (status) {
    // Send, Retry, Wait and Recv each have a row of their own, and those rows carry the same
    // English word in both languages.
    case LinkStatus::Send: return wizardText(WizardText::StatusSend, languageId);
    case LinkStatus::Retry: return wizardText(WizardText::StatusRetry, languageId);
    case LinkStatus::Wait: return wizardText(WizardText::StatusWait, languageId);
    case LinkStatus::Recv: return wizardText(WizardText::StatusRecv, languageId);
    // Ready has no return of its own but breaks to the shared return below. That return also
    // catches any value outside the enumerators, so every path yields a caption.
    case LinkStatus::Ready: break;
    }
    return wizardText(WizardText::StatusReady, languageId);
}

// Gives the label of the wizard step with the given number, using the label id that the update
// plan stores for that step.
QString stepLabelText(int step, quint16 languageId)
{
    // The number is passed on unchanged; which numbers have a step is decided by
    // plannedStepOfLabel, not here.
    const PlannedStep* planned = plannedStepOfLabel(step);
    // plannedStepOfLabel yields null when no planned step has that number, and the result is then
    // an empty string instead of a lookup.
    return planned ? wizardText(planned->label, languageId) : QString();
}

// Joins the three version macros as major.minor.patch. Each arg call fills the lowest-numbered
// marker left, so 2, 1 and 0 give 2.1.0.
QString toolVersionNumber()
{
    return QStringLiteral("%1.%2.%3").arg(QZ_VERSION_MAJOR).arg(QZ_VERSION_MINOR).arg(QZ_VERSION_PATCH);
}

// Prefixes the version number with the program name, giving for example qzupdate 2.1.0.
QString toolVersionText()
{
    return QStringLiteral("qzupdate ") + toolVersionNumber();
}

// Fills %1 of the caption with the bare version number, because the caption text already writes
// Ver before the marker. Version 2.1.0 gives a caption ending in (Ver2.1.0), the same in both
// languages.
QString windowCaption(quint16 languageId)
{
    return wizardText(WizardText::WindowCaption, languageId).arg(toolVersionNumber());
}

// Picks the font family for the wizard's widgets from the language that textLanguage derives from
// the language id.
QString uiFontFamily(quint16 languageId)
{
    // A font, not a text: the pseudo-language keeps the English one. A new
    // language is a new case here (the compiler names a missing one).
    switch (textLanguage(languageId)) {
    // Japanese gets a font family of its own, named in Japanese characters.
    case TextLanguage::Japanese: return QStringLiteral("ＭＳ ゴシック");
    case TextLanguage::English:
    case TextLanguage::Pseudo: break;
    }
    // English and the pseudo-language fall through to Courier New, a fixed-pitch font. The English
    // instructions indent their continuation lines with spaces, as under CAUTION!, and in a
    // fixed-pitch font those lines keep their columns.
    return QStringLiteral("Courier New");
}

// Turns every CR LF pair into a single line feed and returns the result. All multi-line texts in
// the catalogue are written with CR LF.
QString withLineFeeds(QString text)
{
    // The parameter is taken by value, so replace edits this function's own copy and the caller's
    // string is not changed. A lone CR or LF is left as it is, so a\r\nb\n becomes a\nb\n.
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

}  // namespace qz
