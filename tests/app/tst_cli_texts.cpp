// The restore command printed after a failure is meant to be copied into a
// shell: each argument must come back exactly as it is, whatever characters
// the device, firmware or backup path holds, and nothing in them may run.

#include "app/cli_texts.h"
#include "app/console.h"
#include "core/backup_file.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace qz;

class TstCliTexts : public QObject {
    Q_OBJECT
private slots:
    void restoreCommandSurvivesTheShell_data();
    void restoreCommandSurvivesTheShell();
    void stopWarningsFitAnEightyColumnTerminal_data();
    void stopWarningsFitAnEightyColumnTerminal();
    void labelColonsLineUp_data();
    void labelColonsLineUp();
    void unfinishedNoticeShowsStateInItsLanguage_data();
    void unfinishedNoticeShowsStateInItsLanguage();
};

void TstCliTexts::labelColonsLineUp_data()
{
    // Lines "label : value" shown one below the other.
    QTest::addColumn<QList<int>>("texts");
    QTest::addColumn<int>("lang");
    for (int lang : {1033, 1041}) {
        const QByteArray l = lang == 1033 ? "English" : "Japanese";
        QTest::newRow("values read, " + l) << QList<int>{int(CliText::SavedValues)} << lang;
        QTest::newRow("versions, " + l) << QList<int>{int(CliText::ControllerVersion), int(CliText::FileVersion)}
                                        << lang;
    }
}

void TstCliTexts::labelColonsLineUp()
{
    // In a terminal a Japanese character takes two columns: the colons
    // line up by columns, not by characters.
    QFETCH(QList<int>, texts);
    QFETCH(int, lang);
    QStringList lines;
    for (int t : texts)
        lines << cliText(CliText(t), quint16(lang)).split(QLatin1Char('\n'));
    QList<int> colonColumns;
    for (const QString& line : lines) {
        const qsizetype at = line.indexOf(QLatin1String(" : "));
        QVERIFY2(at > 0, qPrintable(line));
        colonColumns << displayColumns(line.left(at));
    }
    for (int c : colonColumns)
        QVERIFY2(c == colonColumns.first(), qPrintable(lines.join(QLatin1Char('|'))));
}

void TstCliTexts::stopWarningsFitAnEightyColumnTerminal_data()
{
    QTest::addColumn<int>("text");
    QTest::addColumn<int>("lang");
    for (int lang : {1033, 1041}) {
        const QByteArray l = lang == 1033 ? "English" : "Japanese";
        QTest::newRow("one port, " + l) << int(CliText::FlashCannotStop) << lang;
        QTest::newRow("several ports, " + l) << int(CliText::MultiFlashCannotStop) << lang;
    }
}

void TstCliTexts::stopWarningsFitAnEightyColumnTerminal()
{
    // Told in the middle of the flash: a line that wraps breaks the bar's
    // redrawing. A line that fills all 80 columns wraps on some terminals.
    QFETCH(int, text);
    QFETCH(int, lang);
    const QString shown = cliText(CliText(text), quint16(lang)).arg(999).arg(QStringLiteral("SIGTERM"));
    for (const QString& line : shown.split(QLatin1Char('\n')))
        QVERIFY2(displayColumns(line) < 80, qPrintable(line));
}

void TstCliTexts::restoreCommandSurvivesTheShell_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("backup");
    QTest::newRow("plain") << "/dev/ttyUSB0"
                           << "/srv/fw/qz-1.3.bin"
                           << "/root/b/QZA-4411_31415_20240506-070809.json";
    QTest::newRow("blanks") << "/dev/serial/by-id/usb-FTDI 1"
                            << "/home/op/My Firmware/qz 1.3.bin"
                            << "/home/op/back ups/a.json";
    QTest::newRow("quotes") << "/dev/ttyUSB0"
                            << "/tmp/it's \"new\".bin"
                            << "/tmp/a'b'.json";
    QTest::newRow("shell characters") << "/dev/tty$(touch x)"
                                      << "/tmp/`id`;ls|cat&>.bin"
                                      << "/tmp/*?[a]~\\b.json";
    QTest::newRow("Japanese") << "/dev/ttyUSB0"
                              << "/home/op/ファームウェア/新.bin"
                              << "/home/op/バックアップ.json";
}

void TstCliTexts::restoreCommandSurvivesTheShell()
{
    QFETCH(QString, device);
    QFETCH(QString, firmware);
    QFETCH(QString, backup);
    const QString command = restoreCommandText(device, firmware, backup, 1033);
    QVERIFY(command.startsWith(QStringLiteral("qzupdate ")));
    // The shell prints the arguments it would hand to the program.
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"), QStringLiteral("printf '%s\\n'") + command.mid(QStringLiteral("qzupdate").size())});
    QVERIFY(sh.waitForFinished(10000));
    QCOMPARE(sh.exitCode(), 0);
    const QStringList args = QString::fromUtf8(sh.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(args, (QStringList{"--cli", "--port", device, "--firmware", firmware, "--restore", backup}));
}

void TstCliTexts::unfinishedNoticeShowsStateInItsLanguage_data()
{
    QTest::addColumn<int>("lang");
    QTest::addColumn<int>("progress");
    QTest::addColumn<QString>("shown");   // the state as the notice shows it
    QTest::addColumn<QString>("stored");  // and as the file keeps it
    QTest::newRow("English, flashing") << 1033 << int(BackupProgress::Flashing) << "flashing"
                                       << "flashing";
    QTest::newRow("English, flashed") << 1033 << int(BackupProgress::Flashed) << "flashed"
                                      << "flashed";
    QTest::newRow("Japanese, flashing") << 1041 << int(BackupProgress::Flashing) << "書換え中"
                                        << "flashing";
    QTest::newRow("Japanese, flashed") << 1041 << int(BackupProgress::Flashed) << "書換え済み"
                                       << "flashed";
}

void TstCliTexts::unfinishedNoticeShowsStateInItsLanguage()
{
    // The operator reads the state in the language of the other texts; the
    // file is a format read by programs and keeps its English word.
    QFETCH(int, lang);
    QFETCH(int, progress);
    QFETCH(QString, shown);
    QFETCH(QString, stored);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    BackupRecord r;
    r.values.ModelName = QStringLiteral("QZA-4411");
    r.values.SerialNumber = QStringLiteral(" 27182");
    r.progress = BackupProgress(progress);
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.savedUtc = QDateTime(QDate(2026, 5, 6), QTime(7, 8), QTimeZone::utc());
    const QString path = dir.filePath(QStringLiteral("left.json"));
    QString why;
    QVERIFY2(writeBackupFile(path, r, why), qPrintable(why));

    const QString notice = unfinishedBackupsNotice({path}, QStringLiteral("/srv/fw.bin"), dir.path(), quint16(lang));
    const QString line = notice.split(QLatin1Char('\n')).filter(QStringLiteral("QZA-4411")).value(0);
    QVERIFY2(line.contains(QLatin1Char('"') + shown + QLatin1Char('"')), qPrintable(notice));
    if (shown != stored)
        QVERIFY2(!notice.contains(stored), qPrintable(notice));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("state")).toString(), stored);
}

QTEST_GUILESS_MAIN(TstCliTexts)
#include "tst_cli_texts.moc"
