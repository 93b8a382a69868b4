// The command line of the command-line update: what parseCliOptions takes,
// what it refuses and why, and the exit codes besides the error codes.

#include "app/cli_texts.h"
#include "app/cli_update.h"

#include <QTest>

using namespace qz;

// Each private slot is a Qt Test function; a slot named with _data fills a table, and its partner
// slot runs once per row, reading that row's columns by name with QFETCH or QTEST.
class TstCliOptions : public QObject {
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void helpAndVersion_data();
    void helpAndVersion();
    void japaneseReasons();
    void restoreAndBackupFolder();
    void exitCodes();
};

// Each column is the value parseCliOptions should leave in CliOptions. The rows also show the
// defaults: without --update-baud the index is 3, yes is false, and model and serial stay empty.
void TstCliOptions::accepted_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("serial");

    QTest::newRow("least") << QStringList{"--port", "/dev/ttyUSB0", "--firmware", "fw.bin"} << "/dev/ttyUSB0"
                           << "fw.bin" << 3 << false << ""
                           << "";
    // Options may come in any order. --cli is accepted without showing in any field. A value with
    // a blank, "a b.bin", is kept whole as one argument.
    QTest::newRow("with --cli, any order")
        << QStringList{"--firmware", "a b.bin", "--yes", "--cli", "--port", "COM3"} << "COM3"
        << "a b.bin" << 3 << true << ""
        << "";
    // Each accepted update rate maps to an index: 9600 gives 0, 31250 gives 2 and 153600 gives 5.
    QTest::newRow("9600") << QStringList{"--port", "p", "--firmware", "f", "--update-baud", "9600"} << "p"
                          << "f" << 0 << false << ""
                          << "";
    QTest::newRow("31250") << QStringList{"--port", "p", "--firmware", "f", "--update-baud", "31250"} << "p"
                           << "f" << 2 << false << ""
                           << "";
    // The "--option=value" form sets the same fields as "--option value".
    QTest::newRow("153600 inline") << QStringList{"--port=p", "--firmware=f", "--update-baud=153600"} << "p"
                                   << "f" << 5 << false << ""
                                   << "";
    // The serial is kept as text, so the leading zero of "04213" survives.
    QTest::newRow("forced") << QStringList{"--port", "p", "--firmware", "f", "--model", "QZA-4410", "--serial", "04213"}
                            << "p"
                            << "f" << 3 << false << "QZA-4410"
                            << "04213";
    // A serial of all zeros still counts as five digits. The forced values may also come before
    // --port and --firmware.
    QTest::newRow("forced first model") << QStringList{"--serial=00000", "--model=QZA-4411",
                                                       "--port",         "p",
                                                       "--firmware",     "f"}
                                        << "p"
                                        << "f" << 3 << false << "QZA-4411"
                                        << "00000";
    // A repeated option is not refused: the later value replaces the earlier one, so "a" then "b"
    // leaves device "b".
    QTest::newRow("last one counts") << QStringList{"--port", "a", "--port", "b", "--firmware", "f"} << "b"
                                     << "f" << 3 << false << ""
                                     << "";
}

void TstCliOptions::accepted()
{
    QFETCH(QStringList, args);
    CliOptions o;
    QString error;
    // The last argument picks the language of the messages: 1033 gives the English texts checked
    // here, and 1041 gives the Japanese ones in japaneseReasons. On failure, the error text
    // becomes the test's failure message.
    QVERIFY2(parseCliOptions(args, o, error, 1033), qPrintable(error));
    QTEST(o.device, "device");
    QTEST(o.firmware, "firmware");
    QTEST(o.updateBaudIndex, "baudIndex");
    QTEST(o.yes, "yes");
    QTEST(o.model, "model");
    QTEST(o.serial, "serial");
}

void TstCliOptions::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");  // the first line of the message

    // Two reasons are shared by several rows. An empty serial, or one with a letter, blank, sign
    // or line break, gets notNumeric. Four or six plain digits get digitCount.
    const QString notNumeric = QStringLiteral("Non-numerical character was entered for the serial number field.");
    const QString digitCount = QStringLiteral("The wrong number of digits was entered for the serial number field.");
    // When both required options are absent, one combined reason names both, rather than only the
    // first one missing.
    QTest::newRow("nothing") << QStringList() << "--port DEVICE and --firmware FILE are missing.";
    QTest::newRow("no firmware") << QStringList{"--port", "p"} << "--firmware FILE is missing.";
    QTest::newRow("no port") << QStringList{"--firmware", "f"} << "--port DEVICE is missing.";
    // An empty inline value counts as the option being absent, not as a value missing after the
    // option.
    QTest::newRow("empty port") << QStringList{"--port=", "--firmware", "f"} << "--port DEVICE is missing.";
    QTest::newRow("empty firmware") << QStringList{"--port", "p", "--firmware="} << "--firmware FILE is missing.";
    // An option at the very end has no value to take.
    QTest::newRow("port without value") << QStringList{"--firmware", "f", "--port"} << "--port needs a value.";
    // A following token that is itself an option is not taken as the value. So "--port" does not
    // swallow "--firmware" as its device.
    QTest::newRow("value is an option") << QStringList{"--port", "--firmware", "f"} << "--port needs a value.";
    // An unknown token is quoted in the reason exactly as given, whether it looks like an option
    // or is a bare word.
    QTest::newRow("unknown option") << QStringList{"--port", "p", "--firmware", "f", "--fast"}
                                    << "Unknown argument: --fast";
    QTest::newRow("stray word") << QStringList{"--port", "p", "--firmware", "f", "now"} << "Unknown argument: now";
    // Flags such as --yes take no inline value; "--yes=no" is refused whole as an unknown
    // argument.
    QTest::newRow("flag with value") << QStringList{"--port", "p", "--firmware", "f", "--yes=no"}
                                     << "Unknown argument: --yes=no";
    // Only update rates are accepted for --update-baud. 115200 and 307200 are refused, even
    // written inline.
    QTest::newRow("rate not an update rate") << QStringList{"--port", "p", "--firmware", "f", "--update-baud", "115200"}
                                             << "Unknown update baud rate: 115200";
    QTest::newRow("normal-mode rate") << QStringList{"--port", "p", "--firmware", "f", "--update-baud=307200"}
                                      << "Unknown update baud rate: 307200";
    QTest::newRow("model alone") << QStringList{"--port", "p", "--firmware", "f", "--model", "QZA-4410"}
                                 << "--model and --serial go together.";
    QTest::newRow("serial alone") << QStringList{"--port", "p", "--firmware", "f", "--serial", "04213"}
                                  << "--model and --serial go together.";
    // The reason for an unknown model lists the two models that are accepted.
    QTest::newRow("unknown model") << QStringList{"--port",  "p",        "--firmware", "f",
                                                  "--model", "QZA-4412", "--serial",   "04213"}
                                   << "Unknown model: QZA-4412 (QZA-4411 or QZA-4410)";
    QTest::newRow("serial empty") << QStringList{"--port", "p", "--firmware", "f", "--model", "QZA-4410", "--serial="}
                                  << notNumeric;
    QTest::newRow("serial with a letter")
        << QStringList{"--port", "p", "--firmware", "f", "--model", "QZA-4410", "--serial", "04a13"} << notNumeric;
    QTest::newRow("serial with a blank") << QStringList{"--port",  "p",        "--firmware", "f",
                                                        "--model", "QZA-4410", "--serial",   " 0421"}
                                         << notNumeric;
    // A leading minus is refused like a letter, so the serial is not read as a signed number.
    QTest::newRow("serial with a sign") << QStringList{"--port",  "p",        "--firmware", "f",
                                                       "--model", "QZA-4410", "--serial",   "-4213"}
                                        << notNumeric;
    // The whole value counts: a final line break is a character too.
    QTest::newRow("serial with a line break")
        << QStringList{"--port", "p", "--firmware", "f", "--model", "QZA-4410", "--serial", "04213\n"} << notNumeric;
    // --restore cannot be combined with either forced value.
    QTest::newRow("restore with forced values")
        << QStringList{"--port", "p",       "--firmware", "f",        "--restore",
                       "b.json", "--model", "QZA-4410",   "--serial", "04213"}
        << "--restore takes the values from the backup: no --model or --serial.";
    QTest::newRow("restore without file")
        << QStringList{"--port", "p", "--firmware", "f", "--restore"} << "--restore needs a value.";
    // Both --restore-anyway and --restore-blank are only accepted together with --restore.
    QTest::newRow("restore anyway without a restore")
        << QStringList{"--port", "p", "--firmware", "f", "--restore-anyway"} << "--restore-anyway goes with --restore.";
    QTest::newRow("restore blank without a restore")
        << QStringList{"--port", "p", "--firmware", "f", "--restore-blank"} << "--restore-blank goes with --restore.";
    QTest::newRow("restore anyway given a value")
        << QStringList{"--port", "p", "--firmware", "f", "--restore", "b.json", "--restore-anyway=yes"}
        << "Unknown argument: --restore-anyway=yes";
    QTest::newRow("four digits") << QStringList{"--port",  "p",        "--firmware", "f",
                                                "--model", "QZA-4410", "--serial",   "0421"}
                                 << digitCount;
    QTest::newRow("help given a value") << QStringList{"--port", "p", "--firmware", "f", "--help=no"}
                                        << "Unknown argument: --help=no";
    // Options of the window get their own reason instead of "Unknown argument". An inline value is
    // dropped from the name, so "--json=1" is reported as "--json".
    QTest::newRow("an option of the window") << QStringList{"--port", "p", "--firmware", "f", "--demo"}
                                             << "--demo is an option of the window, not of --cli.";
    QTest::newRow("a window option given a value") << QStringList{"--port", "p", "--firmware", "f", "--json=1"}
                                                   << "--json is an option of the window, not of --cli.";
    // A lone "-" and the usual "--" end-of-options marker have no special meaning here; both are
    // refused as unknown.
    QTest::newRow("a single dash") << QStringList{"--port", "p", "--firmware", "f", "-"} << "Unknown argument: -";
    QTest::newRow("end of options") << QStringList{"--port", "p", "--", "--firmware", "f"} << "Unknown argument: --";
    QTest::newRow("firmware without value at the end")
        << QStringList{"--cli", "--port", "p", "--firmware"} << "--firmware needs a value.";
    // Four digits and six digits are both refused with digitCount, while the accepted rows all use
    // five.
    QTest::newRow("six digits") << QStringList{"--port",  "p",        "--firmware", "f",
                                               "--model", "QZA-4410", "--serial",   "042130"}
                                << digitCount;
}

void TstCliOptions::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    CliOptions o;
    QString error;
    QVERIFY(!parseCliOptions(args, o, error, 1033));
    // The reason, then where the help is: two lines, not the whole usage.
    QCOMPARE(error, reason + QLatin1Char('\n') + cliText(CliText::SeeCliHelp, 1033));
}

void TstCliOptions::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");
    QTest::newRow("--help alone") << QStringList{"--help"} << true << false;
    QTest::newRow("-h with --cli") << QStringList{"--cli", "-h"} << true << false;
    QTest::newRow("help among the options") << QStringList{"--port", "p", "--help", "--yes"} << true << false;
    // Help wins over a later usage error; the bad rate "1" does not make the parse fail.
    QTest::newRow("help before a bad rate") << QStringList{"--help", "--update-baud", "1"} << true << false;
    QTest::newRow("--version") << QStringList{"--cli", "--version"} << false << true;
    QTest::newRow("-v") << QStringList{"-v"} << false << true;
    QTest::newRow("version before a missing firmware") << QStringList{"--version", "--port", "p"} << false << true;
    // With both help and version given, only help is set, whatever their order.
    QTest::newRow("help and version") << QStringList{"--version", "--cli", "--help"} << true << false;
    QTest::newRow("neither") << QStringList{"--port", "p", "--firmware", "f"} << false << false;
}

void TstCliOptions::helpAndVersion()
{
    // Help and version need none of the other options, and a usage error
    // in those is not one then.
    QFETCH(QStringList, args);
    CliOptions o;
    QString error;
    QVERIFY2(parseCliOptions(args, o, error, 1033), qPrintable(error));
    QTEST(o.help, "help");
    QTEST(o.version, "version");
}

void TstCliOptions::japaneseReasons()
{
    CliOptions o;
    QString error;
    // "0421x" has five characters, one of them a letter, and gets the non-numeric reason rather
    // than the digit count.
    QVERIFY(!parseCliOptions({"--port", "p", "--firmware", "f", "--model", "QZA-4410", "--serial", "0421x"}, o, error,
                             1041));
    QCOMPARE(error.section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("シリアルナンバーに数値以外の文字が入力されいます。"));
    // The second line of the error is the Japanese pointer to the help.
    QCOMPARE(error.section(QLatin1Char('\n'), 1), QStringLiteral("qzupdate --cli --help を参照してください。"));
    // The same o and error are reused: a second parse still reports its own reason on the first
    // line.
    QVERIFY(!parseCliOptions({"--firmware", "f"}, o, error, 1041));
    QCOMPARE(error.section(QLatin1Char('\n'), 0, 0), QStringLiteral("--port DEVICE の指定がありません。"));
}

void TstCliOptions::restoreAndBackupFolder()
{
    CliOptions o;
    QString error;
    // An inline --restore value with a slash and a blank is kept whole, as is the separate
    // --backup-dir value.
    QVERIFY2(parseCliOptions({"--port", "p", "--firmware", "f", "--restore=/b/x 1.json", "--backup-dir", "/d d"}, o,
                             error, 1033),
             qPrintable(error));
    QCOMPARE(o.restore, QStringLiteral("/b/x 1.json"));
    QCOMPARE(o.backupDir, QStringLiteral("/d d"));
    // --restore leaves model empty: the values come from the backup.
    QVERIFY(o.model.isEmpty());
    QVERIFY(!o.restoreAnyway);
    QVERIFY(!o.restoreBlank);
    // --restore-anyway may come before --restore.
    QVERIFY(
        parseCliOptions({"--port", "p", "--firmware", "f", "--restore-anyway", "--restore", "b.json"}, o, error, 1033));
    QVERIFY(o.restoreAnyway);
    QVERIFY(!o.restoreBlank);
    // A fresh CliOptions is used here, so the check that restoreAnyway is false does not depend on
    // what the previous parse left in o.
    CliOptions chosen;
    QVERIFY(parseCliOptions({"--port", "p", "--firmware", "f", "--restore", "b.json", "--restore-blank"}, chosen, error,
                            1033));
    QVERIFY(chosen.restoreBlank);
    QVERIFY(!chosen.restoreAnyway);
}

void TstCliOptions::exitCodes()
{
    // A script tells the outcomes apart: none of them is an error code of a
    // step (11 to 99), and none equals another.
    const QList<int> codes{kCliOk, kCliUsage, kCliNoConfirmation, kCliInterrupted, kCliTerminated};
    QCOMPARE(kCliOk, 0);
    QCOMPARE(kCliUsage, 2);
    QCOMPARE(kCliInterrupted, 130);  // 128 + SIGINT, as shells report Ctrl-C
    QCOMPARE(kCliTerminated, 143);   // 128 + SIGTERM
    for (int i = 0; i < codes.size(); ++i) {
        QVERIFY(codes[i] < 11 || codes[i] > 99);
        // A POSIX exit status is a single byte, so each code must lie between 0 and 255.
        QVERIFY(codes[i] >= 0 && codes[i] <= 255);
        // Each pair of codes is compared once, j running past i, so any two equal codes fail.
        for (int j = i + 1; j < codes.size(); ++j)
            QVERIFY(codes[i] != codes[j]);
    }
}

// The test runs with a QCoreApplication only, since parsing needs no window.
QTEST_GUILESS_MAIN(TstCliOptions)
#include "tst_cli_options.moc"
