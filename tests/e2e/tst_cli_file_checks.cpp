// The firmware file is checked before anything is sent: a file whose SHA-256
// is not the one given (--expect-sha256) or the one of its checksum file is
// refused with error 43 and the controller hears nothing; a file whose image
// does not fill the flash is told before the flash and flashed with the rest
// erased.

#include "e2e/cli_process.h"
#include "sim/demo_firmware.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace qz;
using namespace qz::test;

namespace {

// Lowercase hex bytes, compared with what the tool prints and with qz-sim's flash-sha256.
QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// True only when the file opened and every byte was written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

class TstCliFileChecks : public QObject {
    Q_OBJECT
private slots:
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void shortImageToldAndFlashed_data();
    void shortImageToldAndFlashed();
    void versionCheckedBeforeTheFlash_data();
    void versionCheckedBeforeTheFlash();
    void declinedAtTheVersionPrompt_data();
    void declinedAtTheVersionPrompt();
};

void TstCliFileChecks::refusedBeforeAnythingIsSent_data()
{
    // HASH stands for the file's SHA-256, OTHER for another one.
    QTest::addColumn<int>("ports");
    QTest::addColumn<QString>("given");            // --expect-sha256, empty: not given
    QTest::addColumn<QByteArray>("checksumFile");  // beside the file, "-": none
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("told");  // on the standard error output
    // A --expect-sha256 that differs from the file's hash is refused with code 43.
    QTest::newRow("given, another") << 1 << "OTHER" << QByteArray("-") << 43 << "Expected (--expect-sha256):";
    QTest::newRow("checksum file, another hash")
        << 1 << "" << QByteArray("OTHER  fw.bin\n") << 43 << "Expected (CHECKSUMFILE):";
    // A checksum file whose line names another file is refused, even though its hash is the right
    // one.
    QTest::newRow("checksum file of another file")
        << 1 << "" << QByteArray("HASH  old.bin\n") << 43 << "It holds no SHA-256 of this file, but one of old.bin.";
    // A hash without a file name is not taken as a SHA-256 line.
    QTest::newRow("garbled checksum file")
        << 1 << "" << QByteArray("HASH\n") << 43 << "This line is no SHA-256 line: HASH";
    // The several-ports rows check no message, only the code and that no controller was reached.
    QTest::newRow("several ports, given another") << 2 << "OTHER" << QByteArray("-") << 43 << "";
    QTest::newRow("several ports, checksum file, another hash") << 2 << "" << QByteArray("OTHER  fw.bin\n") << 43 << "";
    // "12ab" is not 64 hex digits: a usage error, code 2, not a mismatch.
    QTest::newRow("given, not a SHA-256")
        << 1 << "12ab" << QByteArray("-") << 2 << "Not a SHA-256 (64 hexadecimal digits): 12ab";
}

void TstCliFileChecks::refusedBeforeAnythingIsSent()
{
    QFETCH(int, ports);
    QFETCH(QString, given);
    QFETCH(QByteArray, checksumFile);
    QFETCH(int, code);
    QFETCH(QString, told);

    QTemporaryDir work;
    const QString firmware = work.filePath(QStringLiteral("fw.bin"));
    // 131072 bytes is the full image; shortImageToldAndFlashed treats anything less as short.
    const QByteArray bytes = sim::makeDemoFirmware(1, 3, 0, 131072);
    QVERIFY(writeFile(firmware, bytes));
    const QByteArray hash = sha256(bytes);
    const QByteArray other = sha256("another file");
    // Fills in HASH, OTHER and CHECKSUMFILE, the checksum file's path as the messages name it.
    auto filled = [&](QString text) {
        return text.replace(QStringLiteral("HASH"), QString::fromLatin1(hash))
            .replace(QStringLiteral("OTHER"), QString::fromLatin1(other))
            .replace(QStringLiteral("CHECKSUMFILE"), firmware + QStringLiteral(".sha256"));
    };
    // "-" means no checksum file beside the firmware.
    if (checksumFile != "-")
        QVERIFY(writeFile(firmware + QStringLiteral(".sha256"), filled(QString::fromLatin1(checksumFile)).toLatin1()));

    std::vector<std::unique_ptr<SimProcess>> sims;
    QStringList args;
    // One qz-sim per port; --verbose makes each one report on standard error whether the tool
    // connected.
    QVERIFY(startSims(sims, QList<QStringList>(ports, {"--verbose"}), args));
    args << "--firmware" << firmware << "--yes"
         << "--backup-dir" << work.filePath("backups");
    if (!given.isEmpty())
        args << "--expect-sha256" << filled(given);
    CliProcess tool;
    tool.start(args, work.path());
    QCOMPARE(tool.finish(), code);
    const QString err = QString::fromUtf8(tool.err);
    const QString out = QString::fromUtf8(tool.out);
    if (!told.isEmpty())
        QVERIFY2(err.contains(filled(told)), qPrintable(err));
    // Only for single-port mismatch messages: the expected hash (OTHER) must come before the
    // file's actual hash.
    if (code == 43 && ports == 1 && told.startsWith(QLatin1String("Expected"))) {
        // Both hashes, the one expected first.
        QVERIFY2(err.indexOf(QString::fromLatin1(other)) >= 0 &&
                     err.indexOf(QString::fromLatin1(other)) < err.indexOf(QString::fromLatin1(hash)),
                 qPrintable(err));
    }
    // That line is never printed, so the tool stopped before reading the controller.
    QVERIFY2(!out.contains(QLatin1String("Now getting parameters")), qPrintable(out));
    // No controller was so much as connected to.
    for (const auto& sim : sims) {
        // stop() ends qz-sim and reads what it holds: no update ran and it stayed in normal mode.
        const QMap<QString, QString> held = sim->stop();
        QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("0"));
        QCOMPARE(held.value(QStringLiteral("mode")), QStringLiteral("normal"));
        const QByteArray simErr = sim->errorOutput();
        QVERIFY2(!simErr.contains("tool connected"), simErr.constData());
    }
    // Not even the backup folder was created.
    QVERIFY(!QFile::exists(work.filePath(QStringLiteral("backups"))));
}

void TstCliFileChecks::shortImageToldAndFlashed_data()
{
    QTest::addColumn<int>("imageBytes");
    QTest::addColumn<bool>("checksumFile");
    // 100000 bytes is short of the 131072-byte flash; its checksum file uses the "SHA256 (name) =
    // HASH" form with an uppercase hash.
    QTest::newRow("short image, checksum file that agrees") << 100000 << true;
    QTest::newRow("full image, no checksum file") << 131072 << false;
}

void TstCliFileChecks::shortImageToldAndFlashed()
{
    QFETCH(int, imageBytes);
    QFETCH(bool, checksumFile);

    QTemporaryDir work;
    const QString firmware = work.filePath(QStringLiteral("fw.bin"));
    const QByteArray bytes = sim::makeDemoFirmware(1, 3, 0, imageBytes);
    QVERIFY(writeFile(firmware, bytes));
    const QByteArray hash = sha256(bytes);
    if (checksumFile)
        QVERIFY(writeFile(firmware + QStringLiteral(".sha256"), "SHA256 (fw.bin) = " + hash.toUpper() + "\n"));

    SimProcess sim;
    QVERIFY(sim.start({}));
    CliProcess tool;
    tool.start({"--port", sim.path(), "--firmware", firmware, "--expect-sha256", QString::fromLatin1(hash), "--yes",
                "--backup-dir", work.filePath("backups")},
               work.path());
    const int rc = tool.finish();
    const QString out = QString::fromUtf8(tool.out);
    QVERIFY2(rc == 0, qPrintable(out + QString::fromUtf8(tool.err)));
    // The hash line must appear, and not at the very start of the output.
    const qsizetype hashLine = out.indexOf(QStringLiteral("SHA-256       : ") + QString::fromLatin1(hash) + "\n");
    QVERIFY2(hashLine > 0, qPrintable(out));
    const QString note =
        QStringLiteral("The file holds %1 bytes of firmware; the rest of the flash will be left erased.\n")
            .arg(imageBytes);
    const qsizetype noteLine = out.indexOf(note);
    // Only a short image gets the note, and it must come after the hash line and before "Now
    // creating binary data".
    if (imageBytes < 131072) {
        // Told before the flash begins.
        QVERIFY2(noteLine > hashLine && noteLine < out.indexOf(QLatin1String("Now creating binary data")),
                 qPrintable(out));
    } else {
        QVERIFY2(!out.contains(QLatin1String("bytes of firmware")), qPrintable(out));
    }
    // Flashed as the file holds it, the rest erased.
    QByteArray flash = bytes.mid(48);
    // Padded with 0xFF up to the 131072-byte flash, the erased part the note speaks of.
    flash.append(QByteArray(131072 - flash.size(), char(0xFF)));
    const QMap<QString, QString> held = sim.stop();
    QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
    QCOMPARE(held.value(QStringLiteral("flash-sha256")), QString::fromLatin1(sha256(flash)));
}

void TstCliFileChecks::versionCheckedBeforeTheFlash_data()
{
    QTest::addColumn<QString>("controller");  // qz-sim --version
    QTest::addColumn<QList<int>>("file");     // the file's version bytes
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("told");  // on the standard output, empty: no notice
    const QString same =
        QStringLiteral("The controller already runs Ver.1.3.0; updating again rewrites the same firmware.");
    const QString older =
        QStringLiteral("this update is a downgrade.\n\n  QZ system     : Ver.1.3.0\n  Updating file : Ver.1.2.9");
    // A controller on 1.2.9 and a 1.3.0 file make a plain update: no notice, exit 0.
    QTest::newRow("newer") << "1.2.9" << QList<int>{1, 3, 0} << QStringList{} << 0 << "";
    QTest::newRow("same") << "1.3.0" << QList<int>{1, 3, 0} << QStringList{} << 0 << same;
    // A file older than the controller is refused with 44 before anything is erased.
    QTest::newRow("older") << "1.3.0" << QList<int>{1, 2, 9} << QStringList{} << 44 << older;
    // --allow-downgrade flashes anyway, but the downgrade notice is still printed.
    QTest::newRow("older, allowed") << "1.3.0" << QList<int>{1, 2, 9} << QStringList{"--allow-downgrade"} << 0 << older;
    // Versions compare as numbers: minor 10 gives Ver.1.10.0, still older than 2.0.0.
    QTest::newRow("older, minor 10 shown as 1.10.0 against Ver.2.0.0")
        << "2.0.0" << QList<int>{1, 10, 0} << QStringList{} << 44 << "Ver.1.10.0";
    // With --model and --serial given, the controller's version is not known, so there is no
    // notice and the update runs.
    QTest::newRow("older, forced update: version unknown")
        << "1.3.0" << QList<int>{1, 2, 9} << QStringList{"--model", "QZA-4411", "--serial", "00001"} << 0 << "";
}

void TstCliFileChecks::versionCheckedBeforeTheFlash()
{
    QFETCH(QString, controller);
    QFETCH(QList<int>, file);
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, told);

    QTemporaryDir work;
    const QString firmware = work.filePath(QStringLiteral("fw.bin"));
    QVERIFY(sim::writeDemoFirmware(firmware, quint8(file[0]), quint8(file[1]), quint8(file[2]), 131072));
    SimProcess sim;
    QVERIFY(sim.start({"--version", controller}));
    CliProcess tool;
    tool.start(
        QStringList{"--port", sim.path(), "--firmware", firmware, "--yes", "--backup-dir", work.filePath("backups")} +
            options,
        work.path());
    const int rc = tool.finish();
    const QString out = QString::fromUtf8(tool.out);
    const QString err = QString::fromUtf8(tool.err);
    // On failure the message shows rc, then standard output and standard error.
    QVERIFY2(rc == code, qPrintable(QStringLiteral("%1\n%2%3").arg(rc).arg(out, err)));
    if (told.isEmpty()) {
        QVERIFY2(!out.contains(QLatin1String("already runs")) && !out.contains(QLatin1String("downgrade")),
                 qPrintable(out));
    } else {
        // Told before the flash.
        const qsizetype at = out.indexOf(told);
        QVERIFY2(at > 0, qPrintable(out));
        // Order is checked only for updates that ran; a refused one never prints "Now creating
        // binary data".
        if (rc == 0)
            QVERIFY2(at < out.indexOf(QLatin1String("Now creating binary data")), qPrintable(out));
    }
    const QMap<QString, QString> held = sim.stop();
    // Code 44 names the reason and the option that overrides it, and leaves the controller
    // unchanged.
    if (code == 44) {
        QVERIFY2(err.contains(QLatin1String("The updating file holds an older firmware than the QZ system runs.")),
                 qPrintable(err));
        QVERIFY2(err.contains(QLatin1String("--allow-downgrade")), qPrintable(err));
        // Nothing erased: the controller is as it was.
        QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("0"));
        QCOMPARE(held.value(QStringLiteral("mode")), QStringLiteral("normal"));
    } else {
        // Every other row flashed exactly once.
        QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("1"));
    }
}

void TstCliFileChecks::declinedAtTheVersionPrompt_data()
{
    // The controller runs Ver.1.3.0.
    QTest::addColumn<QList<int>>("file");  // the file's version bytes
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("declined");
    const QString prompt = QStringLiteral("Press Enter to update the firmware all the same.");
    const QString declined = QStringLiteral("Stopped by the operator before \"5. Firmware update\".");
    QTest::newRow("downgrade, n") << QList<int>{1, 2, 9} << "1033" << QByteArray("n\n") << prompt << declined;
    QTest::newRow("same version, no") << QList<int>{1, 3, 0} << "1033" << QByteArray("no\n") << prompt << declined;
    // The Japanese "no" answer declines just as "n" does in English.
    QTest::newRow("downgrade, Japanese, いいえ")
        << QList<int>{1, 2, 9} << "1041" << QByteArray("いいえ\n")
        << QStringLiteral("このままファームウェアを更新する場合は Enter を押してください。")
        << QStringLiteral("作業者の指示により「５．ファームウェア更新」の前で中止しました。");
}

void TstCliFileChecks::declinedAtTheVersionPrompt()
{
    QFETCH(QList<int>, file);
    QFETCH(QString, language);
    QFETCH(QByteArray, answer);
    QFETCH(QString, prompt);
    QFETCH(QString, declined);

    QTemporaryDir work;
    const QString firmware = work.filePath(QStringLiteral("fw.bin"));
    QVERIFY(sim::writeDemoFirmware(firmware, quint8(file[0]), quint8(file[1]), quint8(file[2]), 131072));
    SimProcess sim;
    QVERIFY(sim.start({"--version", "1.3.0"}));
    CliProcess tool;
    // The tool's own environment entries are inserted after cliEnvironment, so this C.UTF-8
    // replaces its LC_ALL=C.
    tool.environment.insert(QStringLiteral("QZUPDATE_LANGUAGE_ID"), language);
    tool.environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // keepInput leaves standard input open, so the prompt can be answered.
    tool.start({"--port", sim.path(), "--firmware", firmware, "--backup-dir", work.filePath("backups")}, work.path(),
               true);
    // The answer is written only once the prompt is on standard output.
    QVERIFY2(tool.waitForOutput(prompt.toUtf8()), tool.out.constData());
    tool.p.write(answer);
    // Closing input after the answer leaves no later prompt waiting for more.
    tool.p.closeWriteChannel();
    const int rc = tool.finish();
    const QString out = QString::fromUtf8(tool.out);
    const QString err = QString::fromUtf8(tool.err);
    // Code 3 is the exit code for a stop by the operator at the prompt.
    QVERIFY2(rc == 3, qPrintable(QStringLiteral("%1\n%2%3").arg(rc).arg(out, err)));
    QVERIFY2(err.contains(declined), qPrintable(err));
    // Stopped at that prompt: the one before the flash never came.
    QVERIFY2(!out.contains(QLatin1String("[W]")) && !out.contains(QStringLiteral("「W」")), qPrintable(out));
    // Nothing flashed, nothing written: the controller is as it was.
    const QMap<QString, QString> held = sim.stop();
    QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("0"));
    QCOMPARE(held.value(QStringLiteral("writes")), QStringLiteral("0"));
    QCOMPARE(held.value(QStringLiteral("mode")), QStringLiteral("normal"));
    // The controller still reports 1.3.0: it kept its firmware.
    QCOMPARE(held.value(QStringLiteral("version")), QStringLiteral("1.3.0"));
}

QTEST_GUILESS_MAIN(TstCliFileChecks)
#include "tst_cli_file_checks.moc"
