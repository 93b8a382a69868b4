/*
 * Keeps every text of the command line in two languages and builds the longer messages that need
 * quoting or backup files. cliText finds the row of kRows for a CliText id through catalogueText,
 * and callers fill its %1.. with arg. stepPromptText maps a step's prompt to its row.
 * restoreCommandText and unfinishedBackupsNotice fill command rows with arguments quoted by
 * shellArgument, so a user can paste the result into a shell. unfinishedBackupsNotice reads the
 * given backup files, writes one line per controller and ends with the commands to restore or
 * dismiss.
 */
#include "app/cli_texts.h"

#include "core/display_text.h"
#include "core/text_catalogue.h"
#include "wizard/wizard_texts.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace qz {

namespace {

// %1.. are filled in by the caller.
constexpr TextRow<CliText, char> kRows[] = {
    {CliText::Usage,
     "Usage: qzupdate --cli --port DEVICE --firmware FILE [OPTION]...\n"
     "       qzupdate --cli --port DEVICE... --firmware FILE [OPTION]...\n"
     "       qzupdate --cli --dismiss BACKUP...",
     "使い方: qzupdate --cli --port DEVICE --firmware FILE [OPTION]...\n"
     "        qzupdate --cli --port DEVICE... --firmware FILE [OPTION]...\n"
     "        qzupdate --cli --dismiss BACKUP..."},
    {CliText::BadUpdateBaud, "Unknown update baud rate: %1", "更新用ボーレートが正しくありません: %1"},
    {CliText::BadModel, "Unknown model: %1 (QZA-4411 or QZA-4410)",
     "型番が正しくありません: %1 (QZA-4411 または QZA-4410)"},
    {CliText::SerialNotNumeric, "Non-numerical character was entered for the serial number field.",
     "シリアルナンバーに数値以外の文字が入力されいます。"},
    {CliText::SerialDigitCount, "The wrong number of digits was entered for the serial number field.",
     "シリアルナンバーの桁数が正しくありません。"},
    {CliText::ModelWithoutSerial, "--model and --serial go together.",
     "--model と --serial は一緒に指定してください。"},
    {CliText::UnknownArgument, "Unknown argument: %1", "不明な引数です: %1"},
    {CliText::MissingValue, "%1 needs a value.", "%1 には値が必要です。"},
    {CliText::ControllerVersion, "Before update : %1", "更新前 : %1"},
    {CliText::FileVersion, "After update  : %1", "更新後 : %1"},
    {CliText::FileSha256, "SHA-256       : %1", "SHA-256 : %1"},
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
    {CliText::PromptChoices, "[Enter/y: go on, n/q: stop]", "[Enter/y/はい: 続行、n/q/いいえ: 中止]"},
    {CliText::PromptAgain, "Please answer Enter or y to go on, n or q to stop. [Enter/y: go on, n/q: stop]",
     "続行は Enter か y、中止は n か q で答えてください。[Enter/y/はい: 続行、n/q/いいえ: 中止]"},
    {CliText::Declined, "Stopped by the operator before \"%1\". The port is closed.",
     "作業者の指示により「%1」の前で中止しました。ポートは閉じています。"},
    {CliText::Stopped, "Stopped during \"%1\". The port is closed.",
     "「%1」の途中で中止しました。ポートは閉じています。"},
    {CliText::StoppedBefore, "Stopped before \"%1\". The port is closed.",
     "「%1」の前で中止しました。ポートは閉じています。"},
    {CliText::Completed,
     "Updating work is completed. Re-start your QZ system and make sure the firmware\n"
     "version is the same as the updated version.",
     "更新作業が終了しました。QZシステムを再起動し、ファームウェアのバージョンが\n"
     "「更新後」のバージョンと同じことを確認してください。"},
    {CliText::FollowerGone,
     "The program that started this update (the update of several ports) has ended:\n"
     "stopped before \"%1\". The port is closed.",
     "この更新を開始したプログラム（複数ポートの更新）が終了したため、\n"
     "「%1」の前で中止しました。ポートは閉じています。"},
    {CliText::UpdateRunning,
     "An update is already running on %1 (process %2): nothing was sent.\n"
     "Wait until it has ended, then start again. Each update leaves its result in\n"
     "%3",
     "%1 では既に更新が実行中です（プロセス %2）。何も送信していません。\n"
     "終了するのを待ってから、もう一度実行してください。各更新の結果は次のファイルに記録されます:\n"
     "%3"},
    {CliText::UpdateRunningNoPid,
     "An update is already running on %1: nothing was sent.\n"
     "Wait until it has ended, then start again. Each update leaves its result in\n"
     "%2",
     "%1 では既に更新が実行中です。何も送信していません。\n"
     "終了するのを待ってから、もう一度実行してください。各更新の結果は次のファイルに記録されます:\n"
     "%2"},
    {CliText::LockFolderNotOwned,
     "The port lock is not used: its folder %1 belongs to another user.\n"
     "Going on without it.",
     "ポートのロックを使用しません: ロック用フォルダー %1 は他のユーザーのものです。\n"
     "ロックなしで続けます。"},
    {CliText::LockFolderOpen,
     "The port lock is not used: others can write in its folder %1.\n"
     "Going on without it (chmod 700 the folder to have it used again).",
     "ポートのロックを使用しません: ロック用フォルダー %1 には他のユーザーも書き込めます。\n"
     "ロックなしで続けます (フォルダーを chmod 700 にすると再び使用します)。"},
    {CliText::LockFileNotOwn,
     "The port lock is not used: %1 is a link or not a regular file of yours.\n"
     "Going on without it.",
     "ポートのロックを使用しません: %1 はリンクか、あなたの通常のファイルではありません。\n"
     "ロックなしで続けます。"},
    {CliText::BadRestoreCombination, "--restore takes the values from the backup: no --model or --serial.",
     "--restore はバックアップの値を使います。--model と --serial は指定できません。"},
    {CliText::SavedValues,
     "Model name  : %1\n"
     "Item 4      : %2\n"
     "Backup file : %3",
     "製品型番             : %1\n"
     "項目4                : %2\n"
     "バックアップファイル : %3"},
    {CliText::UnfinishedHeading,
     "Notice: updates that were not completed left the values of these QZ systems in backup files:",
     "お知らせ: 完了しなかった更新があり、次のQZシステムの値がバックアップファイルに残っています:"},
    {CliText::UnfinishedLine, "  %1, serial number %2: \"%3\" %4 on %5, %6",
     "  %1 (シリアルナンバー %2): \"%3\" %4 (%5)、%6"},
    {CliText::UnfinishedOlder, " (%1 older unfinished)", " (他に未完了 %1 件)"},
    {CliText::UnfinishedCommands,
     "To write one back, with its QZ system on DEVICE: %1\n"
     "To stop its notice (the file stays): %2\n"
     "Every backup file is in %3",
     "値を書き戻すには (そのQZシステムを DEVICE に接続して): %1\n"
     "お知らせを止めるには (ファイルは残ります): %2\n"
     "バックアップファイルはすべて次のフォルダーにあります: %3"},
    {CliText::DismissCommand, "qzupdate --cli --dismiss %1", "qzupdate --cli --dismiss %1"},
    {CliText::DismissAlone, "--dismiss marks backup files only: no other option goes with it.",
     "--dismiss はバックアップファイルに印を付けるだけです。他のオプションは指定できません。"},
    {CliText::Dismissed,
     "Dismissed: %1 (QZ system %2, serial number %3). The file stays; it is no longer offered for a restore.",
     "破棄済みにしました: %1 (QZシステム %2、シリアルナンバー %3)。ファイルは残り、復元の案内には出なくなります。"},
    {CliText::DismissNotNeeded, "Nothing to dismiss: %1 is \"%2\".", "破棄の必要はありません: %1 は \"%2\" です。"},
    {CliText::NotDismissed, "The backup file could not be marked as dismissed: %1 (%2)",
     "バックアップファイルを破棄済みにできませんでした: %1 (%2)"},
    {CliText::RestoreCommand, "qzupdate --cli --port %1 --firmware %2 --restore %3",
     "qzupdate --cli --port %1 --firmware %2 --restore %3"},
    {CliText::RestoreAnywayWithoutRestore, "--restore-anyway goes with --restore.",
     "--restore-anyway は --restore と一緒に指定してください。"},
    {CliText::RestoreBlankWithoutRestore, "--restore-blank goes with --restore.",
     "--restore-blank は --restore と一緒に指定してください。"},
    {CliText::RestoreAnywayHint,
     "To write the values of the backup file onto this QZ system all the same, add --restore-anyway.",
     "それでもこのQZシステムにバックアップファイルの値を書き込むには、--restore-anyway を追加してください。"},
    {CliText::ReadValuesSaved, "Values read  : %1", "読み出した値 : %1"},
    {CliText::BlankRestoreCommand, "To write them back:\n  %1", "書き戻すには:\n  %1"},
    {CliText::BadBackup, "The backup file can not be used for restoring: %1 (%2). Nothing was sent.",
     "バックアップファイルを復元に使用できません: %1 (%2)。何も送信していません。"},
    {CliText::ValuesInBackup,
     "The values of the QZ system are in the backup file %1\n"
     "To write them back:\n"
     "  %2",
     "QZシステムの値はバックアップファイル %1 にあります。\n"
     "書き戻すには:\n"
     "  %2"},
    {CliText::PortNowCarries,
     "%1 is not there, but the adapter the backup file %2 was taken through\n"
     "is plugged in again, now as %3. To go on with it:\n"
     "  %4",
     "%1 はありませんが、バックアップファイル %2 を取ったアダプターが\n"
     "%3 として接続し直されています。続けるには:\n"
     "  %4"},
    {CliText::FlashCannotStop,
     "The firmware update can not be aborted during the process: the QZ system\n"
     "would be left without firmware. About %1 s remain. %2 again within 3 s\n"
     "stops it anyway.",
     "ファームウェアの更新中は処理を中断できません。\n"
     "QZシステムのファームウェアが失われます。残り約 %1 秒です。\n"
     "3秒以内にもう一度 %2 で強制的に中止します。"},
    {CliText::MultiFlashCannotStop,
     "The firmware updates can not be aborted during the process: the QZ systems\n"
     "would be left without firmware. About %1 s remain. %2 again within 3 s\n"
     "stops them anyway.",
     "ファームウェアの更新中は処理を中断できません。各QZシステムのファームウェアが\n"
     "失われます。残り約 %1 秒です。3秒以内にもう一度 %2 で強制的に中止します。"},
    {CliText::StillWaitingInit,
     "Still waiting for the QZ system to initialize its parameters (%1 s). Stopping now is\n"
     "safe: the values are in the backup file %2",
     "QZシステムのパラメーター初期化を待っています (%1 秒)。ここで中止しても安全です。\n"
     "値はバックアップファイル %2 に保存されています。"},
    {CliText::FlashTimes, "%1, %2 left", "%1 残り %2"},
    {CliText::ExitCodes,
     "Exit codes:\n"
     "  0         the update is done (or the help or the version was shown)\n"
     "  2         a usage error, a report that cannot be written or a file that is\n"
     "            no backup: nothing was sent\n"
     "  3         stopped by the operator at a prompt (n, q), or its input ended,\n"
     "            or the update of several ports that started it has ended\n"
     "  4         another update is running on the port: nothing was sent\n"
     "  11 to 99  the error code of the step that failed, as its message says;\n"
     "            46: the device was lost (cable pulled) in step 2, 5 or 7, the\n"
     "            message tells what state the controller is in\n"
     "  130       stopped with Ctrl-C\n"
     "  143       stopped with SIGTERM\n"
     "  With several ports: 0 when every port's update is done, otherwise the code\n"
     "  of the first port (in the order given) whose update is not.",
     "終了コード:\n"
     "  0         更新完了 (またはヘルプ、バージョンを表示)\n"
     "  2         使い方の誤り、書き込めないレポート、またはバックアップではない\n"
     "            ファイル: 何も送信していません\n"
     "  3         確認で操作者が中止 (n、q)、確認の入力がないまま終了、\n"
     "            または開始元の複数ポートの更新が終了\n"
     "  4         そのポートで別の更新が実行中: 何も送信していません\n"
     "  11～99    失敗した手順のエラーコード (メッセージのとおり)。\n"
     "            46: 手順2、5、7でデバイスとの接続が切れた (ケーブルが抜けた)。\n"
     "            コントローラーの状態はメッセージのとおり\n"
     "  130       Ctrl-Cで中止\n"
     "  143       SIGTERMで中止\n"
     "  複数のポート: 全台の更新が完了すれば0、そうでなければ完了しなかった\n"
     "  最初のポート (指定の順) のコード。"},
    {CliText::HelpUsage,
     "Usage: qzupdate [--demo] [--port PATH]... [--backup-dir DIR] [--restore FILE]\n"
     "       qzupdate --cli --port DEVICE --firmware FILE [OPTION]...\n"
     "       qzupdate --inventory --port DEVICE... [--json | --csv] [--report FILE]\n"
     "QZ system firmware update tool: replaces the firmware of a QZ system controller\n"
     "connected over a serial cable and keeps the values that identify it. Without\n"
     "--cli it opens the wizard window, with --cli it updates from a terminal;\n"
     "--inventory lists the controllers on the ports given and writes nothing.",
     "使い方: qzupdate [--demo] [--port PATH]... [--backup-dir DIR] [--restore FILE]\n"
     "        qzupdate --cli --port DEVICE --firmware FILE [OPTION]...\n"
     "        qzupdate --inventory --port DEVICE... [--json | --csv] [--report FILE]\n"
     "QZシステム ファームウェア更新ツール: シリアルケーブルで接続したQZシステムの\n"
     "コントローラーのファームウェアを、識別する値を保ったまま書き換えます。\n"
     "--cli なしではウィザードのウィンドウを開き、--cli では端末から更新します。\n"
     "--inventory は指定ポートのコントローラーを一覧表示し、何も書き込みません。"},
    {CliText::HelpWindowOptions, "The wizard window (without --cli):", "ウィザードのウィンドウ (--cli なし):"},
    {CliText::HelpCliOptions, "The update from a terminal or a script (--cli), no display needed:",
     "端末やスクリプトからの更新 (--cli)、ディスプレイは不要:"},
    {CliText::HelpOtherOptions, "Other options:", "その他のオプション:"},
#ifdef Q_OS_WIN
    // Port n is COMn: the port keeps its number, and the window starts with
    // the first one chosen.
    {CliText::OptWindowPort,
     "Serial port to offer in the port list and choose at start (repeatable), e.g. COM7 or \\\\.\\COM12.",
     "ポート一覧に出し、最初に選んでおくシリアルポート (複数指定可)。例: COM7、\\\\.\\COM12"},
#else
    {CliText::OptWindowPort, "Serial device that comes first in the port list (repeatable), e.g. /dev/pts/3.",
     "ポート一覧の先頭に出すシリアルデバイス (複数指定可)。例: /dev/pts/3"},
#endif
    {CliText::OptDemo,
     "Try the update without hardware: port COM1 is a virtual QZ controller, and a demo firmware file is "
     "offered.",
     "ハードウェアなしで更新を試します。ポートCOM1が仮想のQZコントローラーになり、デモ用のファームウェア"
     "ファイルが選べます。"},
    {CliText::OptBackupDir,
     "Folder of the backup files of the controller's values (default: backups/ in the application data "
     "folder).",
     "コントローラーの値のバックアップファイルのフォルダー (既定: アプリケーションデータフォルダーの "
     "backups/)。"},
    {CliText::OptReport,
     "Write a JSON report of the run to FILE: times, port and rates, the values read, versions, the "
     "firmware file with its SHA-256, the result and the backup file (readable by you only).",
     "実行のJSONレポートをFILEに書き込みます: 時刻、ポートと速度、読み取った値、バージョン、"
     "ファームウェアファイルとそのSHA-256、結果、バックアップファイル (本人のみ読み取り可)。"},
    {CliText::OptEvents,
     "Also write machine-readable lines on the standard output, one per event, for a program that runs "
     "the update: the step and its baud rate, model, backup file, block, prompt, message and result, each "
     "line starting with @qz. With several --port, the word after the event's kind is its port.",
     "更新を実行するプログラムのために、機械可読の行をイベントごとに1行、標準出力にも書き出します: "
     "手順とボーレート、型番、バックアップファイル、ブロック、確認待ち、メッセージ、結果。各行は @qz で"
     "始まります。--port が複数のときは、イベントの種類の次の語がそのポートです。"},
    {CliText::ReportNotWritten, "The report could not be written: %1 (%2)", "レポートを書き込めませんでした: %1 (%2)"},
    {CliText::ReportNotWritable, "The report can not be written: %1 (%2). Nothing was sent to the QZ system.",
     "レポートを書き込めません: %1 (%2)。QZシステムには何も送信していません。"},
    {CliText::HistoryNotWritten, "The update history could not be written: %1 (%2)",
     "更新履歴を書き込めませんでした: %1 (%2)"},
    {CliText::OptWindowRestore,
     "Write back the values of a backup file: the wizard reads the controller at once (step 2) and goes on "
     "with the file's values.",
     "バックアップファイルの値を書き戻します。ウィザードはすぐにコントローラーを読み (手順2)、"
     "ファイルの値で続けます。"},
    {CliText::OptScreenshot, "Save the window as an image and end.", "ウィンドウを画像に保存して終了します。"},
    {CliText::OptCli,
     "Update from a terminal or a script: checks the firmware file, runs steps 2 to 7 and asks for Enter "
     "before steps 5 and 7. qzupdate --cli --help shows its usage.",
     "端末やスクリプトから更新します。ファームウェアファイルを確認し、手順2から7を実行し、手順5と7の前に"
     "Enterを待ちます。使い方は qzupdate --cli --help で表示します。"},
    {CliText::OptCliPort,
     "System port name or device path of the controller (COM3, /dev/ttyUSB0). Repeatable: several "
     "controllers are updated at once, and --report then names a folder with one report per port.",
     "コントローラーのポート名またはデバイスのパス (COM3, /dev/ttyUSB0)。複数指定すると全台を同時に"
     "更新し、--report はポートごとのレポートを入れるフォルダーになります。"},
    {CliText::OptFirmware, "The firmware file (*.bin); it is only read.",
     "ファームウェアファイル (*.bin)。読み取るだけで書き込みません。"},
    {CliText::OptUpdateBaud, "Baud rate of the firmware update (step 5): %1 (default %2).",
     "ファームウェア更新 (手順5) のボーレート: %1 (既定 %2)。"},
    {CliText::OptYes, "Do not wait for Enter before steps 5 and 7.", "手順5と7の前にEnterを待ちません。"},
    {CliText::OptModel,
     "Forced update: the model (QZA-4411 or QZA-4410) instead of reading it from the controller; goes with "
     "--serial.",
     "強制更新: コントローラーから読む代わりに使う型番 (QZA-4411 または QZA-4410)。--serial と一緒に"
     "指定します。"},
    {CliText::OptSerial, "Forced update: the five-digit serial number; goes with --model.",
     "強制更新: 5桁のシリアルナンバー。--model と一緒に指定します。"},
    {CliText::OptCliRestore,
     "Write back the values of a backup file (steps 2 to 7). The controller is read first: its values go "
     "into a new backup file, and a controller of another model name and serial number is refused (error "
     "41); not with --model or --serial.",
     "バックアップファイルの値を書き戻します (手順2から7)。最初にコントローラーを読み、その値を新しい"
     "バックアップファイルに保存します。製品型番とシリアルナンバーが異なるコントローラーには書き戻しません "
     "(エラー41)。--model、--serial とは一緒に指定できません。"},
    {CliText::OptRestoreAnyway,
     "With --restore: write the values also onto a controller that holds another model name and serial "
     "number.",
     "--restore と一緒に: 製品型番とシリアルナンバーが異なるコントローラーにも値を書き戻します。"},
    {CliText::OptRestoreBlank,
     "With --restore: write the values also onto a controller without serial number when the backup file "
     "was taken through another adapter or port (otherwise error 48). Give it only for the file you know "
     "is this controller's.",
     "--restore と一緒に: バックアップファイルが別のアダプターまたはポートで取得されていても、シリアル"
     "ナンバーのないコントローラーに値を書き戻します (指定がなければエラー48)。このコントローラーのものと"
     "わかっているファイルにだけ指定してください。"},
    {CliText::OptHelp, "Show this help; with --cli or --inventory, the usage of that mode.",
     "このヘルプを表示します。--cli または --inventory と一緒ならそのモードの使い方を表示します。"},
    {CliText::OptVersion, "Show the version.", "バージョンを表示します。"},
    {CliText::OptListPorts,
     "List the serial ports with the numbers the window gives them (--port paths first): device, description, "
     "USB vendor:product and serial number, and whether this user can open each (and why not); then end.",
     "ウィンドウと同じ番号でシリアルポートを一覧表示して終了します (--port のパスが先頭)。デバイス、説明、"
     "USBのベンダー:プロダクト、シリアル番号と、このユーザーが開けるかどうか (開けない理由) を示します。"},
    {CliText::OptDismiss,
     "Mark a backup file as dismissed (repeatable): it stays on disk but is no longer offered for a restore; "
     "nothing else is done.",
     "バックアップファイルを破棄済みにします (複数指定可)。ファイルは残りますが、復元の案内には出なくなります。"
     "他には何もしません。"},
    {CliText::OptExpectSha256,
     "The firmware file's SHA-256 (64 hex digits): a file with another one is refused (error 43) before "
     "anything is sent. Without it, a checksum file FILE.sha256 beside the firmware file, if there is one, "
     "is checked the same way.",
     "ファームウェアファイルのSHA-256 (16進64桁)。異なるファイルは何も送信する前に拒否します (エラー43)。"
     "指定がなければ、ファームウェアファイルの横にチェックサムファイル FILE.sha256 があれば同様に確認します。"},
    {CliText::OptAllowDowngrade,
     "With --yes, or with several ports: flash also a firmware older than the controller's; without it "
     "such an update stops before anything is erased (error 44).",
     "--yes と一緒に、または複数のポートで: コントローラーより古いファームウェアも書き込みます。"
     "指定がなければ、その更新は何も消去する前に中止します (エラー44)。"},
    {CliText::PromptVersionGoOn, "Press Enter to update the firmware all the same.",
     "このままファームウェアを更新する場合は Enter を押してください。"},
    {CliText::BadSha256, "Not a SHA-256 (64 hexadecimal digits): %1", "SHA-256 (16進64桁) ではありません: %1"},
    {CliText::ListDevice, "Device: %1", "デバイス: %1"},
    {CliText::ListDescription, "Description: %1", "説明: %1"},
    {CliText::ListUsb, "USB vendor:product: %1:%2", "USB ベンダー:プロダクト: %1:%2"},
    {CliText::ListSerialNumber, "Serial number: %1", "シリアル番号: %1"},
    {CliText::ListAccess, "Can this user open it: %1", "このユーザーが開けるか: %1"},
    {CliText::ListNoPorts, "No serial ports found.", "シリアルポートが見つかりません。"},
    {CliText::MultiOneController, "--model, --serial and --restore are for one controller: give one --port with them.",
     "--model、--serial、--restore は1台のコントローラー用です。--port は1つだけ指定してください。"},
    {CliText::MultiPromptBootMode,
     "All %1 QZ systems are ready for the firmware update: %2\n"
     "Turn off the main power of each QZ system, change its FW switch to the [W] side\n"
     "and turn the power on again. When every system LED blinks green and red,\n"
     "press Enter to update the firmware of all of them (Ctrl-C stops).",
     "%1台のQZシステムのファームウェア更新の準備ができました: %2\n"
     "各QZシステムの主電源を切り、「FW」スイッチを「W」側へ動かしてから主電源を入れてください。\n"
     "すべてのシステムLEDが「緑⇔赤」と交互に点滅したら、Enterキーで全台のファームウェアの更新を始めます（Ctrl-Cで中止）。"},
    {CliText::MultiPromptNormalMode,
     "All %1 QZ systems have their new firmware: %2\n"
     "Turn off the main power of each QZ system, change its FW switch to the [-] side\n"
     "and turn the power on again. When every system LED lights green,\n"
     "press Enter to write the parameters of all of them back.",
     "%1台のQZシステムのファームウェアを更新しました: %2\n"
     "各QZシステムの主電源を切り、「FW」スイッチを「-」側へ動かしてから主電源を入れてください。\n"
     "すべてのシステムLEDが「緑」に点灯したら、Enterキーで全台のパラメーターの更新を始めます。"},
    {CliText::MultiStarting, "starting", "開始中"},
    {CliText::MultiWaiting, "waiting for Enter before %1", "「%1」の前でEnter待ち"},
    {CliText::MultiRate, "%1 bd", "%1 bd"},
    {CliText::MultiBlock, "%3 %1/%2", "%3 %1/%2"},
    {CliText::MultiWrite, "write", "書込"},
    {CliText::MultiVerify, "verify", "照合"},
    {CliText::MultiCompleted, "completed", "完了"},
    {CliText::MultiFailed, "failed, code %1", "失敗 コード %1"},
    {CliText::MultiStoppedCode, "stopped, code %1", "中止 コード %1"},
    {CliText::MultiCrashed, "ended abnormally (signal %1)", "異常終了 (シグナル %1)"},
    {CliText::MultiNamedTwice, "--port %1 names the same port as --port %2: nothing was started.",
     "--port %1 は --port %2 と同じポートです。何も開始していません。"},
    {CliText::MultiNotStarted, "not started: %1", "開始できません: %1"},
    {CliText::MultiSummary, "Summary: %1 of %2 controllers updated.", "まとめ: %2台中%1台を更新しました。"},
    {CliText::MultiSummaryHeader, "Port|Model|Result|Time", "ポート|型番|結果|時間"},
    {CliText::MultiFailure, "Failed: %1, code %2: %3", "失敗: %1、コード %2: %3"},
    {CliText::MultiCrashBackup,
     "The update ended abnormally once the flash had begun. The values of the QZ system\n"
     "are in the backup file %1\n"
     "To write them back:\n"
     "  %2",
     "フラッシュの書き込み開始後に更新が異常終了しました。QZシステムの値は\n"
     "バックアップファイル %1 にあります。\n"
     "書き戻すには:\n"
     "  %2"},
    {CliText::NoDisplay, "no display: use --cli, see --help",
     "ディスプレイがありません: --cli を使ってください (--help を参照)"},
    {CliText::SeeCliHelp, "See qzupdate --cli --help.", "qzupdate --cli --help を参照してください。"},
    {CliText::SeeProgramHelp, "See qzupdate --help.", "qzupdate --help を参照してください。"},
    {CliText::MissingOption, "%1 is missing.", "%1 の指定がありません。"},
    {CliText::MissingOptions, "%1 and %2 are missing.", "%1 と %2 の指定がありません。"},
    {CliText::OptionOfCommandLine, "%1 is an option of the command line (--cli).",
     "%1 はコマンドライン (--cli) のオプションです。"},
    {CliText::OptionOfWindow, "%1 is an option of the window, not of --cli.",
     "%1 はウィンドウのオプションです (--cli では使えません)。"},
    {CliText::CliHelpIntro,
     "Updates the firmware of the QZ system controller on DEVICE from a terminal or a script, no display "
     "needed: checks the firmware file FILE, runs steps 2 to 7 and asks for Enter before steps 5 and 7.",
     "ディスプレイなしで、端末やスクリプトからDEVICEのQZシステムのファームウェアを更新します。"
     "ファームウェアファイルFILEを確認し、手順2から7を実行し、手順5と7の前にEnterを待ちます。"},
    {CliText::CliHelpOptions, "Options:", "オプション:"},
    {CliText::CliHelpSeveralPorts,
     "With several --port the controllers are updated at once, each by a process of its own, with a status "
     "line each, one Enter for all before steps 5 and 7, and a summary; --report DIR writes one report per "
     "port in DIR. --model, --serial and --restore are for one controller.",
     "--port を複数指定すると、各コントローラーを個別のプロセスで同時に更新します。ポートごとに1行の状態"
     "表示、手順5と7の前に全台まとめて1回のEnter、最後にまとめを表示します。--report DIR はポートごとの"
     "レポートを DIR に書き込みます。--model、--serial、--restore は1台だけの更新に使います。"},
    {CliText::OptJson, "With --list-ports: the list as one JSON document, for scripts.",
     "--list-ports と一緒に: 一覧をスクリプト向けに1つのJSON文書で出力します。"},
    {CliText::JsonWithoutListPorts, "--json goes with --list-ports.",
     "--json は --list-ports と一緒に指定してください。"},
    {CliText::InventoryUsage, "Usage: qzupdate --inventory --port DEVICE... [--json | --csv] [--report FILE]",
     "使い方: qzupdate --inventory --port DEVICE... [--json | --csv] [--report FILE]"},
    {CliText::SeeInventoryHelp, "See qzupdate --inventory --help.", "qzupdate --inventory --help を参照してください。"},
    {CliText::InventoryIntro,
     "Lists the QZ system controllers on the ports given: each is read as step 2 of an update reads it "
     "(model name, serial number, item 4, firmware version, item 6) and nothing is written to it, no "
     "backup file either. The ports are read one after the other, in the order given: a read takes "
     "a fraction of a second (a silent controller is given up as quickly), and one at a time keeps the list "
     "in that order and the first failure plain. Each read is a line of the history (updates.log).",
     "指定したポートのQZシステムのコントローラーを一覧表示します。各コントローラーを更新の手順2と同じ"
     "ように読み取り (型番、シリアルナンバー、項目4、ファームウェアのバージョン、項目6)、何も書き込み"
     "ません (バックアップファイルも作りません)。ポートは指定した順に1つずつ読み取ります。1台の読み取り"
     "は1秒もかからず (応答しないコントローラーもすぐに打ち切ります)、1つずつ読むことで一覧が指定順に並び、"
     "最初の失敗がはっきりします。読み取りごとに履歴 "
     "(updates.log) に1行を残します。"},
    {CliText::InventoryExitCodes,
     "Exit codes:\n"
     "  0         every controller was read (or the help or the version was shown)\n"
     "  2         a usage error or a report that cannot be written: nothing was sent\n"
     "  4, 11 to 99\n"
     "            the code of the first port (in the order given) that was not read:\n"
     "            4 an update runs on it, 11 to 99 the error code of step 2\n"
     "  130       stopped with Ctrl-C (the ports not read are listed as stopped)\n"
     "  143       stopped with SIGTERM",
     "終了コード:\n"
     "  0         全台を読み取りました (またはヘルプ、バージョンを表示)\n"
     "  2         使い方の誤り、または書き込めないレポート: 何も送信していません\n"
     "  4、11～99\n"
     "            読み取れなかった最初のポート (指定順) のコード: 4 そのポートで更新\n"
     "            が実行中、11～99 手順2のエラーコード\n"
     "  130       Ctrl-Cで中止 (読み取っていないポートは中止と表示)\n"
     "  143       SIGTERMで中止"},
    {CliText::HelpInventoryOptions, "The controllers on the ports given, read only (--inventory):",
     "指定ポートのコントローラー一覧、読み取りのみ (--inventory):"},
    {CliText::OptInventory,
     "List the controllers on the --port devices: model name, serial number, firmware version and item 4, "
     "read one port after the other; nothing is written to them.",
     "--port のコントローラーを一覧表示します: 型番、シリアルナンバー、ファームウェアのバージョン、"
     "項目4をポートごとに順に読み取ります。何も書き込みません。"},
    {CliText::OptInventoryPort, "System port name or device path of a controller (repeatable).",
     "コントローラーのポート名またはデバイスのパス (複数指定可)。"},
    {CliText::OptInventoryJson, "The list as one JSON array, for scripts.",
     "一覧をスクリプト向けに1つのJSON配列で出力します。"},
    {CliText::OptInventoryCsv, "The list as CSV, with a header row.", "一覧を見出し行付きのCSVで出力します。"},
    {CliText::OptInventoryReport, "Also write the list as JSON to FILE (readable by you only).",
     "一覧をJSONでFILEにも書き込みます (本人のみ読み取り可)。"},
    {CliText::NotOfInventory, "%1 is no option of --inventory.", "%1 は --inventory のオプションではありません。"},
    {CliText::InventoryNoPort, "--port DEVICE is missing: which ports to read.",
     "--port DEVICE の指定がありません (読み取るポート)。"},
    {CliText::InventoryJsonAndCsv, "--json and --csv: one form only.", "--json と --csv: 出力形式は1つだけです。"},
    {CliText::InventoryNamedTwice, "The port %1 is named twice (before as %2).",
     "ポート %1 が2回指定されています (先の指定は %2)。"},
    {CliText::InventoryColumns, "Port|Model|Serial No.|Firmware|Item 4|Result",
     "ポート|型番|シリアル|バージョン|項目4|結果"},
    {CliText::InventoryRead, "read", "読取済"},
    {CliText::InventoryNoSuchPort, "port not opened (%1)", "ポートを開けません (%1)"},
    {CliText::InventoryNoAnswer, "no answer (%1)", "応答なし (%1)"},
    {CliText::InventoryNoCts, "no CTS (%1)", "CTSなし (%1)"},
    {CliText::InventoryIncomplete, "incomplete answer (%1)", "不完全な応答 (%1)"},
    {CliText::InventoryNoIdentity, "no identity (%1)", "識別値なし (%1)"},
    {CliText::InventoryPortBusy, "update running (%1)", "更新実行中 (%1)"},
    {CliText::InventoryFailed, "error %1", "エラー %1"},
    {CliText::InventoryStopped, "stopped (%1)", "中止 (%1)"},
    {CliText::InventoryStoppedNote, "Stopped: %1 of %2 ports read.", "中止: %2ポート中%1ポートを読み取りました。"},
    {CliText::FileDoesNotExist, "%1 does not exist.", "%1 は存在しません。"},
    {CliText::FileIsNotAFile, "%1 is not a file.", "%1 はファイルではありません。"},
    {CliText::FileCannotBeRead, "%1 cannot be read: %2", "%1 を読み取れません: %2"},
    {CliText::PortRefusedSettings,
     "%1 opened, but did not take the settings %2: %3\n"
     "A port with no UART behind it (a /dev/ttyS port of a PC that has none) refuses\n"
     "them, as does an adapter that does not support the speed.",
     "%1 は開けましたが、設定 %2 を受け付けませんでした: %3\n"
     "UARTのないポート (UARTのないPCの /dev/ttyS ポートなど) や、\n"
     "その速度に対応していないアダプターではこうなります。"},
    {CliText::PromptYesWord, "", "はい"},
    {CliText::PromptNoWord, "", "いいえ"},
    {CliText::WindowNotStarted, "%1: cannot be started", "%1: cannot be started"},
};
// The build stops unless catalogueComplete holds for kRows and kCliTextCount, so the table is
// checked when it is compiled rather than when a text is first looked up.
static_assert(catalogueComplete(kRows, kCliTextCount));

}  // namespace

// Returns the row's text unfilled. A row with %1.. placeholders needs arg from the caller, and the
// count differs between rows: UpdateRunning takes three, UpdateRunningNoPid two. Which of the
// row's two texts languageId selects is decided in catalogueText.
QString cliText(CliText id, quint16 languageId)
{
    return catalogueText(kRows, id, languageId);
}

// Only BootMode leads to the boot-mode prompt; any other value gets the normal-mode prompt. With
// severalPorts the Multi rows come back instead, which take the number of controllers as %1 and
// their ports as %2. For example, BootMode with severalPorts gives MultiPromptBootMode, and None
// without it gives PromptNormalMode.
CliText stepPromptText(StepPrompt prompt, bool severalPorts)
{
    switch (prompt) {
    case StepPrompt::BootMode: return severalPorts ? CliText::MultiPromptBootMode : CliText::PromptBootMode;
    case StepPrompt::NormalMode:
    // None has no row of its own. It leaves the switch together with NormalMode, so the function
    // still returns a text for it.
    case StepPrompt::None: break;
    }
    return severalPorts ? CliText::MultiPromptNormalMode : CliText::PromptNormalMode;
}

namespace {

// An argument as the shell takes it back unchanged.
QString shellArgument(const QString& arg)
{
#ifdef Q_OS_WIN
    // On Windows the backslash is a plain path character, so C:\fw\new.bin passes unquoted. Any
    // other character, a blank included, puts the whole argument in double quotes.
    static const QRegularExpression plainArg(QStringLiteral("^[A-Za-z0-9_./:@%+=,\\\\-]+$"));
#else
    // Elsewhere the backslash is left out of the set because the shell treats it as an escape. A
    // path holding a backslash, a blank, a quote or a $ sign is quoted.
    static const QRegularExpression plainArg(QStringLiteral("^[A-Za-z0-9_./:@%+=,-]+$"));
#endif
    // An argument made only of these characters means the same to the shell without quotes, for
    // example /dev/ttyUSB0, so it is returned as it is.
    if (plainArg.match(arg).hasMatch())
        return arg;
#ifdef Q_OS_WIN
    // cmd and PowerShell both take a double-quoted argument; a file name
    // cannot hold a double quote there.
    return QLatin1Char('"') + arg + QLatin1Char('"');
#else
    // Inside single quotes the POSIX shell takes every character literally except the single quote
    // itself. Each quote therefore becomes '\'' (close the quoting, an escaped quote, reopen):
    // "it's a.bin" gives 'it'\''s a.bin'.
    QString quoted = arg;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
#endif
}

}  // namespace

QString restoreCommandText(const QString& device, const QString& firmware, const QString& backup, quint16 languageId)
{
    // Paths as the system writes them: a Windows user copies the line into
    // cmd, which takes no forward slashes in a program's arguments.
    return cliText(CliText::RestoreCommand, languageId)
        .arg(shellArgument(device), shellArgument(QDir::toNativeSeparators(firmware)),
             shellArgument(QDir::toNativeSeparators(backup)));
}

// The trim comes after displayText, so a value made only of blanks gives an empty text.
// unfinishedBackupsNotice checks for that empty text to show such a value in another form.
QString printableValue(const QString& text)
{
    return displayText(text).trimmed();
}

// Expects the paths oldest first: each later file of the same controller replaces the one kept.
// Files that readBackupFile refuses are skipped without a word. Example with files A1 and A2 of
// controller X and B1 of Y, given as A1, B1, A2. After A1 the list holds X(A1); after B1 it holds
// X(A1), Y(B1); after A2 it holds Y(B1), X(A2 with one older). The notice lists Y first, then X
// followed by " (1 older unfinished)".
QString unfinishedBackupsNotice(const QStringList& paths, const QString& firmware, const QString& folder,
                                quint16 languageId)
{
    // A blank value is shown as its blanks, between quotes.
    const auto shown = [](const QString& value) {
        // The raw value is shown only when trimming leaves nothing; it then goes through
        // displayText and between quotes. A serial of five blanks thus shows as five blanks in
        // quotes, while a model "X " shows as X.
        const QString text = printableValue(value);
        return text.isEmpty() ? QLatin1Char('"') + displayText(value) + QLatin1Char('"') : text;
    };
    // One entry per controller. Model and serial identify it, newest and record belong to its
    // latest file, and older counts the files that the latest one replaced.
    struct Controller {
        QString model, serial;  // exactly as held
        QString newest;
        BackupRecord record;
        int older = 0;
    };
    QList<Controller> controllers;  // in the order of their newest backup
    for (const QString& path : paths) {
        BackupRecord r;
        QString why;
        // The reason a file was refused goes unused; the notice names only files that could be
        // read.
        if (!readBackupFile(path, r, why))
            continue;
        // Controllers match on the model name and serial number exactly as read, untrimmed. Two
        // files whose values differ only in blanks therefore count as two controllers, even though
        // they may look alike in the notice.
        auto it = std::find_if(controllers.begin(), controllers.end(), [&r](const Controller& c) {
            return c.model == r.values.ModelName && c.serial == r.values.SerialNumber;
        });
        if (it == controllers.end()) {
            // A controller seen for the first time: this file is its newest, with no older ones.
            controllers.append(Controller{r.values.ModelName, r.values.SerialNumber, path, r, 0});
            continue;
        }
        // Oldest first: this one is newer than the one kept.
        Controller c = *it;
        controllers.erase(it);
        c.newest = path;
        c.record = r;
        // older counts every file of this controller except the newest: three files give 2.
        c.older += 1;
        controllers.append(c);
    }
    // An empty QString tells the caller there is nothing to show. This also happens when paths is
    // not empty but no file in it could be read.
    if (controllers.isEmpty())
        return QString();
    QStringList lines{cliText(CliText::UnfinishedHeading, languageId)};
    // std::as_const keeps the range-for from detaching the list's shared data.
    for (const Controller& c : std::as_const(controllers)) {
        // Each line describes only the controller's newest file; its older files appear only as
        // their count.
        const BackupRecord& r = c.record;
        // The six arguments are filled in one pass, in this order: model and serial as shown; the
        // backup's state as text; the saved time, converted to UTC and written as year-month-day
        // hours:minutes followed by UTC; the port, or "?" when the record holds none; and the
        // newest file with native separators.
        QString line =
            cliText(CliText::UnfinishedLine, languageId)
                .arg(shown(r.values.ModelName), shown(r.values.SerialNumber), backupStateText(r.progress, languageId),
                     r.savedUtc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")),
                     r.port.isEmpty() ? QStringLiteral("?") : displayText(r.port), QDir::toNativeSeparators(c.newest));
        // The count of older files is added only when the controller has more than one file.
        if (c.older > 0)
            line += cliText(CliText::UnfinishedOlder, languageId).arg(c.older);
        lines << line;
    }
    // The closing block gives the commands with the words DEVICE and BACKUP left for the user to
    // replace. The firmware path is the one real path in them, so only it goes through
    // shellArgument. The folder is shown as an absolute path with native separators, unquoted,
    // since it is a location to look in rather than part of a command.
    lines << cliText(CliText::UnfinishedCommands, languageId)
                 .arg(cliText(CliText::RestoreCommand, languageId)
                          .arg(QStringLiteral("DEVICE"), shellArgument(QDir::toNativeSeparators(firmware)),
                               QStringLiteral("BACKUP")),
                      cliText(CliText::DismissCommand, languageId).arg(QStringLiteral("BACKUP")),
                      QDir::toNativeSeparators(QDir(folder).absolutePath()));
    // The lines are joined with line breaks and no break at the end. Several rows hold line breaks
    // of their own, so the notice spans more lines than it has entries.
    return lines.join(QLatin1Char('\n'));
}

}  // namespace qz
