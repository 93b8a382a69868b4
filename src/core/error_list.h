// The error codes: each one's name, its number and its message in English
// and Japanese, in the order of the numbers. Everything else about the codes
// is made from this list: the Error enumeration (core/error_codes.h), the
// table errorMessage() looks up (core/error_messages.cpp), the rows of the
// tests, and the check that the tables of the README and the manual page
// say the same. Adding a code is adding an entry here.
//
// The numbers are the ones operators and the controller's documentation
// know: never change or reuse one. A message is the exact text shown, CR LF
// and ideographic spaces (U+3000) included.
//
// No include guard: the file is read once for each use, with QZ_ERROR
// defined as that use needs it:
//   QZ_ERROR(Name, number, english, japanese)

#ifndef QZ_ERROR
#error "define QZ_ERROR(name, number, english, japanese) before including core/error_list.h"
#endif

// step 2: the port number stands for no port
QZ_ERROR(InvalidPort, 11,
         u"Unable to initiate the communication.\r\n"
         u"\r\n"
         u"  Check the connections of instrument and communication settings.\r\n"
         u"  If this error occurs despite of correct settings and connections, \r\n"
         u"  please contact the Quellmark office.",
         u"通信が開始できません。\r\n"
         u"\r\n"
         u"　機器間の接続、通信設定を確認してください。\r\n"
         u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
         u"　弊社サポートまでご連絡ください。")

// normal mode: no accepted response after 10 resends
QZ_ERROR(NoAnswer, 12,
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
         u"　改善されない場合は弊社サポートまでご連絡ください。")

// normal mode: CTS not asserted before a send
QZ_ERROR(NoCts, 13,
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
         u"　改善されない場合は弊社サポートまでご連絡ください。")

// step 2: the settings cannot be applied to the port
QZ_ERROR(BadSettings, 15,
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
         u"　改善されない場合は弊社サポートまでご連絡ください。")

// firmware file: nothing at the chosen path
QZ_ERROR(FileMissing, 21,
         u"The filename of updating file is not correct.\r\n"
         u"\r\n"
         u"  Select the updating file again.",
         u"更新用ファイルの名前が正しくありません。\r\n"
         u"\r\n"
         u"　更新用ファイルを選択しなおしてください。")

// firmware file: no marker, or too long for the image
QZ_ERROR(FileNotFirmware, 22,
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
         u"　その場合は更新用ファイルを入手しなおしてください。")

// firmware file: cannot be opened or read, or no regular file
QZ_ERROR(FileUnreadable, 23,
         u"The updating file can not be opened.\r\n"
         u"\r\n"
         u"  Select the updating file again.",
         u"更新用ファイルが開けません。\r\n"
         u"\r\n"
         u"　更新用ファイルを選択しなおしてください。")

// step 5: the port or the system failed
QZ_ERROR(FlashPlatform, 30,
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
         u"　改善されない場合は弊社サポートまでご連絡ください。")

// step 5: DSR stayed active
QZ_ERROR(FlashNoConnection, 31,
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
         u"　改善されない場合は弊社サポートまでご連絡ください。")

// step 5: the Reset command used up its resends
QZ_ERROR(FlashResendsUsed, 32,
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
         u"　改善されない場合は弊社サポートまでご連絡ください。")

// step 5: no reply within the time-out
QZ_ERROR(FlashTimeout, 33,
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
         u"　改善されない場合は弊社サポートまでご連絡ください。")

// step 5: clock or security setting refused
QZ_ERROR(FlashClockOrSecurity, 34,
         u"The failure occurs when setting the updating process. \r\n"
         u"\r\n"
         u"  Check the connections of instrument and communication settings.\r\n"
         u"  If this error occurs despite of correct settings and connections, \r\n"
         u"  please contact the Quellmark office.",
         u"更新処理の設定で異常が発生しました。\r\n"
         u"\r\n"
         u"　機器間の接続、通信設定を確認してください。\r\n"
         u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
         u"　弊社サポートまでご連絡ください。")

// step 5: chip erase failed
QZ_ERROR(FlashErase, 35,
         u"The failure occurs when erasing the firmware.\r\n"
         u"\r\n"
         u"  Check the connections of instrument and communication settings.\r\n"
         u"  If this error occurs despite of correct settings and connections, \r\n"
         u"  please contact the Quellmark office.",
         u"ファームウェアの消去で異常が発生しました。\r\n"
         u"\r\n"
         u"　機器間の接続、通信設定を確認してください。\r\n"
         u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
         u"　弊社サポートまでご連絡ください。")

// step 5: programming failed
QZ_ERROR(FlashWrite, 36,
         u"The failure occurs when writing the firmware.\r\n"
         u"\r\n"
         u"  Check the connections of instrument and communication settings.\r\n"
         u"  If this error occurs despite of correct settings and connections, \r\n"
         u"  please contact the Quellmark office.",
         u"ファームウェアの書き込みで異常が発生しました。\r\n"
         u"\r\n"
         u"　機器間の接続、通信設定を確認してください。\r\n"
         u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
         u"　弊社サポートまでご連絡ください。")

// step 5: verifying failed
QZ_ERROR(FlashVerify, 37,
         u"The failure occurs when verifying the firmware.\r\n"
         u"\r\n"
         u"  Check the connections of instrument and communication settings.\r\n"
         u"  If this error occurs despite of correct settings and connections, \r\n"
         u"  please contact the Quellmark office.",
         u"ファームウェアのベリファイで異常が発生しました。\r\n"
         u"\r\n"
         u"　機器間の接続、通信設定を確認してください。\r\n"
         u"　接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
         u"　弊社サポートまでご連絡ください。")

// the backup of the values could not be written before step 5
// Not one of the designed codes: the backup file of the controller's
// values could not be written, so step 5 was not started.
QZ_ERROR(BackupNotWritten, 40,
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
         u"　その後、もう一度「次へ」をクリックしてください。")

// a restore: the controller holds another identity than the backup
// The restore of a backup file checks which controller it writes to.
// %1 and %2: the backup's model name and serial number, %3 and %4 the
// controller's (each quoted).
QZ_ERROR(WrongController, 41,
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
         u"　接続されているQZシステムのバックアップファイルを復元してください。")

// step 2: the answer for the model name, serial number or item 4 lacked its value
// Not one of the designed codes: step 2 got an answer without the value
// that step 7 writes back. %1 is the value (see kValueNames).
QZ_ERROR(IncompleteAnswer, 42,
         u"The controller's answer for %1 was incomplete.\r\n"
         u"\r\n"
         u"  Nothing has been changed; check the cable and try again.",
         u"QZシステムからの%1の応答が不完全でした。\r\n"
         u"\r\n"
         u"　何も変更されていません。ケーブルを確認して、もう一度やり直してください。")

// firmware file: not the SHA-256 expected, or its checksum file is unusable
// The firmware file is not the one its SHA-256 says (given by the
// operator or in a checksum file beside it).
QZ_ERROR(ChecksumMismatch, 43,
         u"The SHA-256 of the updating file is not the one expected.\r\n"
         u"\r\n"
         u"  The file may be damaged or another one; it has not been taken, \r\n"
         u"  and nothing has been sent to the QZ system.\r\n"
         u"  Get the updating file again.",
         u"更新用ファイルのSHA-256が期待する値と一致しません。\r\n"
         u"\r\n"
         u"　ファイルが壊れているか別のファイルです。ファイルは選択されず、\r\n"
         u"　QZシステムには何も送信していません。\r\n"
         u"　更新用ファイルを入手しなおしてください。")

// the file's firmware is older than the controller's, and going back was not allowed
// An older firmware than the controller runs, with no one to allow it.
QZ_ERROR(Downgrade, 44,
         u"The updating file holds an older firmware than the QZ system runs.\r\n"
         u"\r\n"
         u"  The update has not been started, and nothing has been changed.\r\n"
         u"  To go back to the older firmware, confirm the question, \r\n"
         u"  or give --allow-downgrade together with --yes.",
         u"更新用ファイルのファームウェアはQZシステムのものより古いバージョンです。\r\n"
         u"\r\n"
         u"　更新は開始しておらず、何も変更していません。\r\n"
         u"　古いファームウェアに戻す場合は、確認に答えるか、\r\n"
         u"　--yes と一緒に --allow-downgrade を指定してください。")

// step 2: the controller's model name or serial number is blank
// An ordinary update of a controller whose identity was wiped would
// save blanks and write them back.
QZ_ERROR(NoIdentity, 45,
         u"The QZ system holds no model name or no serial number.\r\n"
         u"\r\n"
         u"  Its values have been erased, as an update that did not complete leaves them.\r\n"
         u"  An update now would keep the blanks: it has not been started, \r\n"
         u"  and nothing has been changed.",
         u"QZシステムに製品型番またはシリアルナンバーがありません。\r\n"
         u"\r\n"
         u"　完了しなかった更新の後のように、値が消去されています。\r\n"
         u"　このまま更新すると空白のままになるため、更新は開始していません。\r\n"
         u"　何も変更していません。")

// steps 2, 5, 7: the device vanished while open (cable pulled)
// The device vanished while open: the cable was pulled, the adapter or
// the controller lost its power. %1: what that left the controller in,
// and the one thing to do next (kLostStates).
QZ_ERROR(DeviceLost, 46,
         u"The connection to the QZ system was lost: the USB cable was pulled, \r\n"
         u"or the adapter or the QZ system lost its power.\r\n"
         u"\r\n"
         u"%1",
         u"QZシステムとの接続が切れました。USBケーブルが抜けたか、\r\n"
         u"アダプターまたはQZシステムの電源が切れました。\r\n"
         u"\r\n"
         u"%1")

// step 7: the values read back are not the ones written (after writing them again)
// Step 7 reads back what it wrote, and writes once more what differs.
// %1..%3 the values written (the backup's), %4..%6 those read back,
// %7 the backup file.
QZ_ERROR(ReadBackDiffers, 47,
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
         u"　qzupdate --restore \"%7\"")

// A restore onto a controller without serial number from a backup taken
// through another adapter (or port), which the operator did not choose.
QZ_ERROR(BlankNeedsChoice, 48,
         u"The QZ system holds no serial number, and the backup file was taken through \r\n"
         u"another adapter or port.\r\n"
         u"\r\n"
         u"  Whether its values are those of this QZ system cannot be told: they have not \r\n"
         u"  been written, and the values of the QZ system have not been changed.",
         u"QZシステムにシリアルナンバーがなく、バックアップファイルは別のアダプターまたは\r\n"
         u"ポートで取得されています。\r\n"
         u"\r\n"
         u"　その値がこのQZシステムのものか判断できないため、書き込んでいません。\r\n"
         u"　QZシステムの値は変更していません。")

// step 2: any other failure
QZ_ERROR(Other, 99,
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
         u"　確認が済みましたら、再度アプリケーションを起動してください。")
