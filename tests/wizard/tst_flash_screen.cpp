// Step 5 as the wizard shows it, end to end: the session's real exchange
// code against the boot-mode controller on the other end of a virtual cable.

#include "common/boot_wire.h"
#include "flash/boot_frames.h"
#include "common/session_access.h"
#include "wizard/wizard_texts.h"
#include "wizard/step5_rig.h"

#include <QHash>
#include <QSignalSpy>
#include <QTest>

using namespace qz;
using namespace qz::test;
using Stage = sim::BootController::Stage;
using FaultKind = sim::BootController::FaultKind;

namespace {

// An image data frame of the flash's block.
QByteArray dataFrame(const QByteArray& flash, int block)
{
    // Block b is the 256 bytes starting at b*256 of the 131072-byte flash; block 3, for example,
    // covers bytes 768 to 1023. Only block 511 is passed true, so only it is built as the last
    // frame.
    return imageFrame(flash.mid(block * 256, 256), block == 511);
}

// The data frames of blocks 0 to 511 in order: the bytes sent once while writing and again while
// verifying.
QByteArray allDataFrames(const QByteArray& flash)
{
    QByteArray out;
    for (int b = 0; b < 512; ++b)
        out.append(dataFrame(flash, b));
    return out;
}

// The search restarts one byte past each match, so matches that overlap are counted too.
int countOf(const QByteArray& hay, const QByteArray& needle)
{
    int n = 0;
    for (qsizetype at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + 1))
        ++n;
    return n;
}

// Records what the screen showed during a run.
struct ScreenLog {
    // The log takes the screen's single onChange hook, so it has to be made before the run, and a
    // test that wants its own hook has to chain this one.
    explicit ScreenLog(Screen& s) : screen(s)
    {
        lastStatus2 = s.status2;
        s.onChange = [this](ScreenField f) {
            // An empty process text is not logged; each line shown records the bar's value at that
            // moment under the line.
            if (f == ScreenField::Process && !screen.process.isEmpty()) {
                processes.append(screen.process);
                barAtLine[lastLine()] = screen.progressValue;
            }
            // Later bar changes overwrite the value under the last line shown, so after a stage it
            // holds the stage's final value.
            if (f == ScreenField::Progress)
                barBelowLine[lastLine()] = screen.progressValue;
            // Status changes that leave status2 as it was are skipped, so the list holds each text
            // once for each time it changes.
            if (f == ScreenField::Status && screen.status2 != lastStatus2) {
                lastStatus2 = screen.status2;
                status2.append(lastStatus2);
            }
        };
    }
    // The hook captures this log, so it is cleared before the log goes away.
    ~ScreenLog() { screen.onChange = nullptr; }
    QString lastLine() const
    {
        // The last line after the final "\r\n", or the whole text when it has a single line.
        return processes.isEmpty() ? QString() : processes.last().split(QStringLiteral("\r\n")).last();
    }
    Screen& screen;
    QStringList processes;
    QStringList status2;
    QString lastStatus2;
    QHash<QString, double> barAtLine;     // the progress bar's value when the line was shown
    QHash<QString, double> barBelowLine;  // the last value it was set to under the line
};

// Every status2 text in order for a full run: 12 before the blocks, 2 for each of the 512 written
// blocks, 7 for the security setting and the verify command, and 2 for each of the 512 verified
// blocks, 2067 in all.
QStringList expectedStatusTexts()
{
    QStringList s{"Ready",           "HEX READ",        "RESET SEND",     "RESET RECV",
                  "OFS SEND",        "OFS RECV",        "BAUDRATE SEND",  "BAUDRATE RECV",
                  "CHIP ERASE SEND", "CHIP ERASE RECV", "WRITE CMD SEND", "WRITE CMD RECV"};
    for (int b = 0; b < 512; ++b)
        s << "WRITE DATA SEND"
          << "WRITE DATA RECV";
    s << "SECURITY SET CMD SEND"
      << "SECURITY SET CMD RECV"
      << "SECURITY SET DATA SEND"
      << "SECURITY SET DATA RECV1"
      << "SECURITY SET DATA RECV2"
      << "VERIFY CMD SEND"
      << "VERIFY CMD RECV";
    for (int b = 0; b < 512; ++b)
        s << "VERIFY DATA SEND"
          << "VERIFY DATA RECV";
    return s;
}

}  // namespace

class TstFlashScreen : public QObject {
    Q_OBJECT
private slots:
    void fullUpdate();
    void fullUpdateJapaneseAfterFailedTry();
    void baudRateChange_data();
    void baudRateChange();
    void noiseAfterSpeedChangeGivesOneReset_data();
    void noiseAfterSpeedChangeGivesOneReset();
    void failures_data();
    void failures();
    void statusRightBehindReplyIsKept();
    void resetResentOnceAfterBadReply();
    void slowEraseIsWaitedFor();
    void tooLongFileSendsNoFrame();
    void refusedFileIsNeverFlashed();
    void closingWindowStopsRun();
};

void TstFlashScreen::fullUpdate()
{
    Step5Rig rig;
    // Old firmware in the flash: nothing can be written before the erase.
    rig.controller.setFlash(QByteArray(131072, '\x11'));
    const QByteArray file = firmwareBytes(120000);
    rig.choose(QStringLiteral("fw.bin"), file);
    ScreenLog log(inside(rig.session).screen);
    rig.runStep5();

    QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(QLatin1Char('|'))));
    QCOMPARE(qz::code(rig.session.state().ErrorCode), quint8(0));
    // StepNo 4 after success; the failed runs below leave 3.
    QCOMPARE(rig.session.state().StepNo, quint8(4));
    const QByteArray image = expectedFlash(file);
    QVERIFY(rig.controller.flash() == image);
    QCOMPARE(rig.controller.operations(),
             QStringList({"reset", "clock", "baud 38400", "reset", "erase", "program", "program-end", "security",
                          "security-data", "verify", "verify-end"}));
    QCOMPARE(rig.controller.securityData(), hex("F7 00"));
    QCOMPARE(rig.controller.verifyMismatches(), 0);

    // The wire, byte for byte.
    const QByteArray wire = kPreamble + kReset + kClock + hex("0102 9A 06 5E 03") + kReset + kErase + kProgram +
                            allDataFrames(image) + kSecurity + kSecurityData + kVerify + allDataFrames(image);
    QVERIFY(rig.pair.tool().written() == wire);
    // The first three frames at 9600 baud, the rest at 38400.
    const auto& received = rig.controller.received();
    // 6 frames up to the program command, 512 blocks, 2 security frames, 1 verify command and 512
    // blocks again: 1033 frames.
    QCOMPARE(received.size(), 6 + 512 + 2 + 1 + 512);
    for (int i = 0; i < received.size(); ++i)
        QCOMPARE(received[i].baudRate, i < 3 ? 9600 : 38400);

    QCOMPARE(rig.session.screen().process,
             QStringLiteral("Creating binary data completed.\r\nConnection completed\r\nClock setting completed\r\n"
                            "Baud rate setting completed\r\nErasing the old firmware completed\r\n"
                            "Writing new firmware completed\r\nVerifying completed"));
    // The final setting was shown, then replaced by the verify lines.
    QVERIFY(log.processes.contains(
        QStringLiteral("Creating binary data completed.\r\nConnection completed\r\nClock setting completed\r\n"
                       "Baud rate setting completed\r\nErasing the old firmware completed\r\n"
                       "Writing new firmware completed\r\nFinal setting completed")));
    QVERIFY(log.processes.contains(QStringLiteral(
        "Creating binary data completed.\r\nConnection completed\r\nClock setting completed\r\n"
        "Baud rate setting completed\r\nErasing the old firmware completed\r\nNow writing new firmware 511 Block")));
    QCOMPARE(log.status2, expectedStatusTexts());
    // The bar counts the blocks done, as the block lines do (the block in
    // hand is numbered by the blocks before it), and is full once a stage
    // has done them all.
    const Screen& sc = rig.session.screen();
    QCOMPARE(sc.progressMax, 512.0);
    // While block 68 is in hand the bar stands at 68, the number of blocks done before it.
    QCOMPARE(log.barAtLine.value(QStringLiteral("Now writing new firmware 68 Block"), -1), 68.0);
    QCOMPARE(log.barAtLine.value(QStringLiteral("Now verifying 511 Block"), -1), 511.0);
    QCOMPARE(log.barBelowLine.value(QStringLiteral("Writing new firmware completed"), -1), 512.0);
    QCOMPARE(log.barBelowLine.value(QStringLiteral("Verifying completed"), -1), 512.0);
    QCOMPARE(sc.progressValue, 512.0);

    QCOMPARE(rig.session.screen().info,
             wizardText(WizardText::InfoStep5, 1033) + wizardText(WizardText::InfoStep5DoneSuffix, 1033));
    QVERIFY(rig.session.screen().isEnabled(Button::Next));
    // After a run only Next stays on.
    for (Button b : {Button::FWFileSel, Button::CommSetting, Button::ForceUpdate, Button::Cancel})
        QVERIFY(!rig.session.screen().isEnabled(b));
    QVERIFY(rig.session.screen().stepBold[4]);
    QVERIFY(!rig.session.screen().stepBold[3]);
    QCOMPARE(rig.session.screen().status1, QStringLiteral("Firmware update"));
    QVERIFY(!rig.pair.tool().isOpen());
    QVERIFY(!rig.pair.tool().dtr());
    // The port is closed with DTR off, and the exchange timer is stopped.
    QVERIFY(!inside(rig.session).flash.timer().isEnabled());
}

void TstFlashScreen::fullUpdateJapaneseAfterFailedTry()
{
    Step5Rig rig(1041);
    // 131072 content bytes fill all 512 blocks, so the image is the file less its 48-byte header,
    // with no fill (checked below).
    const QByteArray file = firmwareBytes(131072);  // 131120 bytes: no fill
    rig.choose(QStringLiteral("full.bin"), file);
    QVERIFY(rig.messages.isEmpty());

    // The first try fails at the clock; Next on the step-4 screen runs step 5
    // again from its beginning.
    rig.controller.addFault({Stage::Clock, FaultKind::Nak});
    // A NAK at the clock fails the first run with message 34 and leaves StepNo at 3.
    rig.runStep5();
    QCOMPARE(rig.messages, QStringList{rig.message(34)});
    QCOMPARE(rig.session.state().StepNo, quint8(3));

    rig.messages.clear();
    // The second run starts over from the beginning and finishes, and the process lines are the
    // Japanese texts.
    rig.runStep5();
    QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(QLatin1Char('|'))));
    QCOMPARE(rig.session.state().StepNo, quint8(4));
    QVERIFY(rig.controller.flash() == file.mid(48));
    QCOMPARE(
        rig.session.screen().process,
        QString::fromUtf8("バイナリ・データ作成完了\r\n接続完了\r\nクロック設定完了\r\n書き込みボーレート設定完了\r\n"
                          "旧ファームウェア消去完了\r\n新ファームウェア書き込み完了\r\nベリファイ完了"));
    QCOMPARE(rig.session.screen().info,
             wizardText(WizardText::InfoStep5, 1041) + wizardText(WizardText::InfoStep5DoneSuffix, 1041));
    QVERIFY(!rig.pair.tool().isOpen());
}

void TstFlashScreen::baudRateChange_data()
{
    // Each row gives the update-rate index, the baud-rate command frame sent for it, and the speed
    // that the frames after it use.
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("rate");
    QTest::newRow("0: 9600") << 0 << hex("0102 9A 03 61 03") << 9600;
    QTest::newRow("1: 19200") << 1 << hex("0102 9A 04 60 03") << 19200;
    QTest::newRow("2: 31250") << 2 << hex("0102 9A 05 5F 03") << 31250;
    QTest::newRow("3: 38400") << 3 << hex("0102 9A 06 5E 03") << 38400;
    QTest::newRow("4: 76800") << 4 << hex("0102 9A 07 5D 03") << 76800;
    QTest::newRow("5: 153600") << 5 << hex("0102 9A 08 5C 03") << 153600;
}

void TstFlashScreen::baudRateChange()
{
    QFETCH(int, index);
    QFETCH(QByteArray, command);
    QFETCH(int, rate);

    Step5Rig rig;
    // Bytes take their time on the wire, so that the controller's answer to
    // the baud-rate command arrives while the tool already waits for the
    // Reset's reply.
    rig.pair.setPaced(true);
    CommSettings comm = rig.session.commSettings();
    comm.UpdateBaudIndex = static_cast<quint8>(index);
    rig.session.setCommSettings(comm);
    rig.choose(QStringLiteral("fw.bin"), firmwareBytes(100));
    // Stop after the erase: enough to see the speed change and that every
    // reply still belongs to its own frame.
    rig.controller.addFault({Stage::ChipErase, FaultKind::Nak});
    ScreenLog log(inside(rig.session).screen);
    rig.runStep5();

    QCOMPARE(rig.messages, QStringList{rig.message(35)});
    QVERIFY(rig.pair.tool().written() == kPreamble + kReset + kClock + command + kReset + kErase);
    const auto& received = rig.controller.received();
    QCOMPARE(received.size(), 5);
    const QList<qint32> speeds{received[0].baudRate, received[1].baudRate, received[2].baudRate, received[3].baudRate,
                               received[4].baudRate};
    // The Reset, the clock and the baud-rate command go at 9600; the Reset and the erase go at the
    // chosen speed.
    QCOMPARE(speeds, QList<qint32>({9600, 9600, 9600, rate, rate}));
    // The port is left set to the new speed, with no parity, 8 data bits and 1 stop bit.
    QCOMPARE(rig.pair.tool().settings(), QString::number(rate) + QStringLiteral(",N,8,1"));
    QVERIFY(log.processes.filter(QStringLiteral("Baud rate setting completed")).size() > 0);
    QCOMPARE(log.lastLine(), QStringLiteral("Erasing the old firmware started"));
}

// What arrives in the moments after the speed change (the controller's
// answer to the baud-rate command read at the new speed, noise of the line
// while both ends switch) is dropped during the settle: it is not taken for
// the reply to the Reset that follows, which goes out once.
void TstFlashScreen::noiseAfterSpeedChangeGivesOneReset_data()
{
    QTest::addColumn<bool>("paced");
    // An empty list leaves the answer as it is; otherwise it is replaced by one noise burst at
    // each delay in ms.
    QTest::addColumn<QList<int>>("burstDelaysMs");  // the answer replaced by noise bursts this late
    QTest::newRow("the answer at the old speed") << true << QList<int>{};
    QTest::newRow("bursts of noise") << false << QList<int>{0, 2, 5};
}

void TstFlashScreen::noiseAfterSpeedChangeGivesOneReset()
{
    QFETCH(bool, paced);
    QFETCH(QList<int>, burstDelaysMs);
    Step5Rig rig;
    rig.pair.setPaced(paced);
    CommSettings comm = rig.session.commSettings();
    comm.UpdateBaudIndex = 3;  // 38400
    rig.session.setCommSettings(comm);
    rig.choose(QStringLiteral("fw.bin"), firmwareBytes(100));
    rig.controller.addFault({Stage::ChipErase, FaultKind::Nak});  // stop after the erase
    int bursts = 0;
    if (!burstDelaysMs.isEmpty()) {
        // All writes pass unchanged except the controller's answer to the baud-rate command, which
        // becomes the bursts.
        rig.pair.device().setWriteHook([&](const QByteArray& bytes) {
            // The controller logs the clock when it has answered it: what it
            // writes next is its answer to the baud-rate command.
            const QStringList& ops = rig.controller.operations();
            if (ops.isEmpty() || ops.last() != QLatin1String("clock"))
                return QList<VirtualPort::Chunk>{VirtualPort::Chunk{0, bytes}};
            QList<VirtualPort::Chunk> noise;
            for (int delay : burstDelaysMs)
                noise.append(VirtualPort::Chunk{delay, QByteArray("\xFF\x00\xF0\x80\x1F", 5)});
            // Recorded so the test can show that the hook fired, and with every burst.
            bursts = int(noise.size());
            return noise;
        });
    }
    rig.runStep5();

    QCOMPARE(bursts, int(burstDelaysMs.size()));
    QCOMPARE(rig.messages, QStringList{rig.message(35)});
    // A single Reset after the baud-rate command, with no resend caused by the noise or the late
    // answer.
    QVERIFY(rig.pair.tool().written() == kPreamble + kReset + kClock + hex("0102 9A 06 5E 03") + kReset + kErase);
    QCOMPARE(rig.controller.operations(), (QStringList{"reset", "clock", "baud 38400", "reset"}));
}

void TstFlashScreen::failures_data()
{
    // special names a row that is set up by hand rather than by a controller fault; stage, kind,
    // block and count describe the fault, code the expected message, flashResult the exchange's
    // result, and lastLine the process line left shown.
    QTest::addColumn<QString>("special");
    QTest::addColumn<int>("stage");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("flashResult");
    QTest::addColumn<QString>("lastLine");

    auto fault = [](const char* name, Stage s, FaultKind k, int block, int count, int code, int result,
                    const char* line) {
        QTest::newRow(name) << QString() << int(s) << int(k) << block << count << code << result << line;
    };
    auto special = [](const char* name, int code, int result, const char* line) {
        // Special rows pass 0 for stage, kind, block and count; the test then uses only the name.
        QTest::newRow(name) << QString::fromLatin1(name) << 0 << 0 << 0 << 0 << code << result << line;
    };
    special("port cannot be opened", 30, 37, "Creating binary data completed.");
    special("DSR held", 31, 126, "Connection started");
    // The count of 17 repeats the fault on every try, so the tries run out.
    fault("Reset: 17 bad replies", Stage::Reset, FaultKind::BadChecksum, -1, 17, 32, 32, "Connection started");
    fault("clock NAK", Stage::Clock, FaultKind::Nak, -1, 1, 34, 0x15, "Clock setting started");
    fault("clock bad checksum", Stage::Clock, FaultKind::BadChecksum, -1, 1, 34, 7, "Clock setting started");
    fault("Reset at new speed: 17 NAKs", Stage::BaudReset, FaultKind::Nak, -1, 17, 32, 32, "Baud rate setting started");
    special("new speed refused", 30, 37, "Baud rate setting started");
    fault("erase NAK", Stage::ChipErase, FaultKind::Nak, -1, 1, 35, 0x15, "Erasing the old firmware started");
    fault("programming command NAK", Stage::ProgramCommand, FaultKind::Nak, -1, 1, 36, 0x15,
          "Writing new firmware started");
    fault("programming data: bad ST2", Stage::ProgramData, FaultKind::BadSecondStatus, 3, 1, 36, 6,
          "Now writing new firmware 3 Block");
    fault("programming data: silence", Stage::ProgramData, FaultKind::Silence, 2, 1, 33, 31,
          "Now writing new firmware 2 Block");
    special("device lost while writing", 46, 37, "Now writing new firmware 5 Block");
    fault("status after last block NAK", Stage::ProgramEnd, FaultKind::Nak, -1, 1, 36, 0x15,
          "Now writing new firmware 511 Block");
    fault("security command NAK", Stage::SecurityCommand, FaultKind::Nak, -1, 1, 34, 0x15, "Final setting started");
    fault("security second status bad checksum", Stage::SecurityData2, FaultKind::BadChecksum, -1, 1, 34, 7,
          "Final setting started");
    fault("verify command NAK", Stage::VerifyCommand, FaultKind::Nak, -1, 1, 37, 0x15, "Verifying started");
    fault("verify data NAK", Stage::VerifyData, FaultKind::Nak, 100, 1, 37, 0x15, "Now verifying 100 Block");
}

void TstFlashScreen::failures()
{
    QFETCH(QString, special);
    QFETCH(int, stage);
    QFETCH(int, kind);
    QFETCH(int, block);
    QFETCH(int, count);
    QFETCH(int, code);
    QFETCH(int, flashResult);
    QFETCH(QString, lastLine);

    Step5Rig rig;
    rig.choose(QStringLiteral("fw.bin"), firmwareBytes(4000));
    QVERIFY(rig.messages.isEmpty());
    if (special.isEmpty()) {
        // The fault hits the given stage and block, count times in a row; -1 means no particular
        // block.
        rig.controller.addFault({static_cast<Stage>(stage), static_cast<FaultKind>(kind), block, count});
    } else if (special == QLatin1String("port cannot be opened")) {
        // Only port 2 can be opened.
        rig.pair.tool().setAvailablePortNumbers({2});
    } else if (special == QLatin1String("DSR held")) {
        rig.controller.setDsrHeld(true);
    } else if (special == QLatin1String("new speed refused")) {
        // The port accepts only speeds up to 9600, so the switch after the baud-rate command
        // fails.
        rig.pair.tool().setSettingsCheck([](const PortSettings& p) { return p.baudRate <= 9600; });
    }
    // A backup folder and step 2's model and serial number are set so the run writes a backup
    // record, which is read back at the end.
    rig.session.setBackupFolder(rig.dir.filePath(QStringLiteral("backups")));
    inside(rig.session).st.Params.ModelName = QStringLiteral("QZA-4411");  // as step 2 read them
    inside(rig.session).st.Params.SerialNumber = QStringLiteral(" 27182");
    ScreenLog log(inside(rig.session).screen);
    if (special == QLatin1String("device lost while writing")) {
        // The log's hook is copied into the new one and called first, so the log still sees every
        // change.
        auto inner = rig.session.screen().onChange;
        inside(rig.session).screen.onChange = [&, inner](ScreenField f) {
            inner(f);
            // The device disappears as soon as the line for block 5 is shown.
            if (f == ScreenField::Process && rig.session.screen().process.endsWith(QLatin1String("firmware 5 Block")))
                rig.pair.device().vanish();
        };
    }
    rig.runStep5();

    // A device lost after the erase says that the controller has no firmware.
    const QString expected = code == 46 ? errorMessage(Error::DeviceLost, 1033, quint8(LostState::Erased))
                                        : rig.message(static_cast<quint8>(code));
    QCOMPARE(rig.messages, QStringList{expected});
    QCOMPARE(inside(rig.session).flash.state().FlashResult, quint8(flashResult));
    QCOMPARE(log.lastLine(), lastLine);
    // Port closed, step-4 screen rebuilt.
    QVERIFY(!rig.pair.tool().isOpen());
    QVERIFY(!inside(rig.session).flash.timer().isEnabled());
    // Every failure rebuilds the step-4 screen with Next on, so the user can run step 5 again.
    QCOMPARE(rig.session.state().StepNo, quint8(3));
    QCOMPARE(rig.session.screen().status1, QStringLiteral("Firmware update"));
    QCOMPARE(rig.session.screen().info, prepareUpdateInfo(rig.session.state().Firmware.FirmwareFileLength, 1033));
    QVERIFY(rig.session.screen().isEnabled(Button::Next));

    const QByteArray wire = rig.pair.tool().written();
    // A port that cannot be opened before connecting leaves the line empty.
    if (code == 30 && lastLine.startsWith(QLatin1String("Creating")))
        QVERIFY(wire.isEmpty());
    if (code == 31)
        QVERIFY(wire.isEmpty());  // not even DTR's preamble
    // 17 Resets when the first Reset fails each time; 1 + 17 when the first succeeds and the Reset
    // at the new speed fails 17 times.
    if (code == 32)
        QCOMPARE(countOf(wire, kReset), stage == int(Stage::Reset) ? 17 : 1 + 17);
    if (stage == int(Stage::SecurityCommand) && special.isEmpty())
        QVERIFY(!wire.contains(kSecurityData));
    // A refused speed stops the writing just after the baud-rate command.
    if (special == QLatin1String("new speed refused"))
        QVERIFY(wire.endsWith(hex("0102 9A 06 5E 03")));

    // The backup says "flashing" only once the erase command has gone out:
    // a run refused before it leaves the controller as it was, and the file
    // "read".
    const bool eraseSent =
        special.isEmpty() ? stage >= int(Stage::ChipErase) : special == QLatin1String("device lost while writing");
    // An erase frame is on the line exactly when eraseSent says so; a NAK at the erase still
    // counts as sent.
    QCOMPARE(wire.contains(bootChipEraseFrame()), eraseSent);
    BackupRecord backup;
    QString why;
    QVERIFY2(readBackupFile(rig.session.state().Backup.Path, backup, why), qPrintable(why));
    QCOMPARE(backupProgressName(backup.progress), eraseSent ? QStringLiteral("flashing") : QStringLiteral("read"));
}

void TstFlashScreen::statusRightBehindReplyIsKept()
{
    // The status after the last programming frame, and the second status of
    // the security setting, reach the tool in the same read as the reply
    // before them (a fast controller, a USB adapter that packs its reads).
    Step5Rig rig;
    const QByteArray file = firmwareBytes(3000);
    rig.choose(QStringLiteral("fw.bin"), file);
    QByteArray held;
    int merged = 0;
    // Two replies are held back and go out with the write after them, as one chunk.
    rig.pair.device().setWriteHook([&](const QByteArray& bytes) {
        const QStringList& ops = rig.controller.operations();
        // the reply to block 511, and the first status after the security data
        const bool hold = (bytes.size() == 6 && rig.controller.blocksProgrammed() == 511) ||
                          (bytes.size() == 5 && !ops.isEmpty() && ops.last() == QLatin1String("security"));
        if (hold) {
            held = bytes;  // goes out together with the status behind it
            return QList<VirtualPort::Chunk>{};
        }
        if (!held.isEmpty())
            ++merged;
        const QByteArray out = held + bytes;
        held.clear();
        return QList<VirtualPort::Chunk>{VirtualPort::Chunk{0, out}};
    });
    rig.runStep5();
    QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(QLatin1Char('|'))));
    QCOMPARE(qz::code(rig.session.state().ErrorCode), quint8(0));
    QVERIFY(rig.controller.flash() == expectedFlash(file));
    QVERIFY(rig.controller.operations().contains(QStringLiteral("verify-end")));
    // Both held replies were merged, and the run still finished and verified.
    QCOMPARE(merged, 2);
}

void TstFlashScreen::resetResentOnceAfterBadReply()
{
    Step5Rig rig;
    rig.choose(QStringLiteral("fw.bin"), firmwareBytes(100));
    // One bad reply to the first Reset, then a NAK at the erase to end the run.
    rig.controller.addFault({Stage::Reset, FaultKind::BadChecksum, -1, 1});
    rig.controller.addFault({Stage::ChipErase, FaultKind::Nak});
    ScreenLog log(inside(rig.session).screen);
    rig.runStep5();

    // The bad reply makes the Reset go out a second time, and the run then goes on to the clock.
    QVERIFY(rig.pair.tool().written().startsWith(kPreamble + kReset + kReset + kClock));
    QVERIFY(log.processes.contains(QStringLiteral("Creating binary data completed.\r\nConnection completed")));
    QCOMPARE(rig.messages, QStringList{rig.message(35)});
}

void TstFlashScreen::slowEraseIsWaitedFor()
{
    // The erase is allowed far longer than other commands.
    Step5Rig rig;
    rig.choose(QStringLiteral("fw.bin"), firmwareBytes(100));
    // The controller answers the erase only after 3400 ms.
    rig.controller.setEraseDelayMs(3400);
    // The run reaching the program command, and failing there with 36, shows that the slow erase
    // reply was taken.
    rig.controller.addFault({Stage::ProgramCommand, FaultKind::Nak});
    rig.runStep5();
    QCOMPARE(rig.messages, QStringList{rig.message(36)});
    QVERIFY(rig.controller.operations().contains(QStringLiteral("erase")));
}

void TstFlashScreen::tooLongFileSendsNoFrame()
{
    Step5Rig rig;
    // One byte over the 131072 that 512 blocks hold: choosing accepts it, but the run refuses it
    // with 22 before the port is opened.
    rig.choose(QStringLiteral("long.bin"), firmwareBytes(131073));
    QVERIFY(rig.messages.isEmpty());
    rig.runStep5();
    QCOMPARE(rig.messages, QStringList{rig.message(22)});
    QVERIFY(rig.pair.tool().written().isEmpty());
    QVERIFY(rig.controller.received().isEmpty());
    QVERIFY(!rig.pair.tool().isOpen());
    QCOMPARE(rig.session.state().StepNo, quint8(3));
}

void TstFlashScreen::refusedFileIsNeverFlashed()
{
    // The step-4 screen offers Next whatever file was chosen last.
    Step5Rig rig;
    rig.choose(QStringLiteral("good.bin"), firmwareBytes(100));
    rig.choose(QStringLiteral("bad.bin"), firmwareBytes(100, -1));
    QCOMPARE(rig.messages, QStringList{rig.message(22)});
    rig.messages.clear();
    rig.runStep5();
    // The run refuses the file again with 22 and writes nothing, whatever Next offered.
    QCOMPARE(rig.messages, QStringList{rig.message(22)});
    QVERIFY(rig.pair.tool().written().isEmpty());
}

void TstFlashScreen::closingWindowStopsRun()
{
    Step5Rig rig;
    rig.choose(QStringLiteral("fw.bin"), firmwareBytes(100));
    QSignalSpy quit(&rig.session, &UpdateSession::quitRequested);
    // The run is stopped as soon as the line for block 10 is shown.
    inside(rig.session).screen.onChange = [&](ScreenField f) {
        if (f == ScreenField::Process && rig.session.screen().process.endsWith(QLatin1String("firmware 10 Block")))
            rig.session.abortRun();
    };
    rig.runStep5();
    // Stopping the run asks the application to quit once and shows no error message.
    QCOMPARE(quit.count(), 1);
    QVERIFY(rig.messages.isEmpty());
    QVERIFY(!rig.pair.tool().isOpen());
    QVERIFY(!inside(rig.session).flash.timer().isEnabled());
    // At most one more block goes out after the stop, and the security setting is never reached.
    QVERIFY(rig.controller.blocksProgrammed() <= 11);
    QVERIFY(!rig.controller.operations().contains(QStringLiteral("security")));
}

QTEST_GUILESS_MAIN(TstFlashScreen)
#include "tst_flash_screen.moc"
