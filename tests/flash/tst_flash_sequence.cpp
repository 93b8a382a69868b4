// Step 5 on its own: a flash sequence with a firmware file and a port, no
// session, against the boot-mode controller on the other end of a virtual
// cable. What goes over the wire, what the run reports while it runs, and
// how it ends.

#include "common/boot_wire.h"
#include "common/test_profiles.h"
#include "flash/flash_rig.h"

#include <QSignalSpy>
#include <QTest>

using namespace qz;
using namespace qz::test;
using Stage = sim::BootController::Stage;
using FaultKind = sim::BootController::FaultKind;

namespace {

// The bytes that one pass over the image puts on the wire: 512 frames of 256 bytes each, taken
// from flash in order, with only the last flagged as the end. Programming and verifying send this
// same run, so the wire is expected to hold it twice.
QByteArray allDataFrames(const QByteArray& flash)
{
    QByteArray out;
    for (int b = 0; b < 512; ++b)
        out.append(imageFrame(flash.mid(b * 256, 256), b == 511));
    return out;
}

// Counts occurrences by restarting the search one byte after each hit, so overlapping ones count
// too: "aa" occurs twice in "aaa". It is used to count Reset and clock frames on the wire.
int countOf(const QByteArray& hay, const QByteArray& needle)
{
    int n = 0;
    for (qsizetype at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + 1))
        ++n;
    return n;
}

// Indexes the names by the enum's integer value, so the array must stay in FlashStage's
// declaration order, with one name per stage.
QLatin1String stageName(FlashStage s)
{
    static const char* const kNames[] = {"Reset", "Clock", "BaudRate", "ChipErase", "Write", "Security", "Verify"};
    return QLatin1String(kNames[int(s)]);
}

// What a run reports, in order: "started X", "block X n", "completed X".
struct Facts {
    // Connects with flash as context, so each report is appended during its emit, in order. The
    // lambdas capture this, so a Facts must live as long as flash can still emit.
    explicit Facts(FlashSequence& flash)
    {
        QObject::connect(&flash, &FlashSequence::stageStarted, &flash,
                         [this](FlashStage s) { seen << QStringLiteral("started ") + stageName(s); });
        QObject::connect(&flash, &FlashSequence::blockStarted, &flash, [this](FlashStage s, int b) {
            seen << QStringLiteral("block %1 %2").arg(stageName(s)).arg(b);
        });
        QObject::connect(&flash, &FlashSequence::stageCompleted, &flash,
                         [this](FlashStage s) { seen << QStringLiteral("completed ") + stageName(s); });
    }
    QStringList seen;
};

}  // namespace

// Lets QVariant, and with it QSignalSpy, hold a FlashRunResult, so finished's argument can be read
// back with value<FlashRunResult>().
Q_DECLARE_METATYPE(qz::FlashRunResult)

class TstFlashSequence : public QObject {
    Q_OBJECT
private slots:
    void fullUpdate();
    void largerControllerProfile_data();
    void largerControllerProfile();
    void failures_data();
    void failures();
    void stageFactsInOrder_data();
    void stageFactsInOrder();
    void abortEndsRunAtOnce();
    void abortBeforeRunSendsNothing();
    void runAgainAfterFailure();
};

// Runs a 120000-byte file over flash preset to 11h, so any byte the run fails to write or fill
// would differ from expectedFlash.
void TstFlashSequence::fullUpdate()
{
    FlashRig rig;
    rig.controller.setFlash(QByteArray(131072, '\x11'));
    const QByteArray file = firmwareBytes(120000);
    QVERIFY(rig.tool.choose(QStringLiteral("fw.bin"), file));
    QSignalSpy finished(&rig.tool.flash, &FlashSequence::finished);

    // run returns the result and also emits finished once with the same values; both are checked.
    const FlashRunResult result = rig.tool.run();

    QCOMPARE(qz::code(result.ErrorCode), quint8(0));
    QCOMPARE(result.FlashResult, quint8(0));
    QCOMPARE(finished.count(), 1);
    const FlashRunResult told = finished.at(0).at(0).value<FlashRunResult>();
    QCOMPARE(qz::code(told.ErrorCode), quint8(0));
    QCOMPARE(told.FlashResult, quint8(0));
    const QByteArray image = expectedFlash(file);
    QVERIFY(rig.controller.flash() == image);
    QCOMPARE(rig.controller.operations(),
             QStringList({"reset", "clock", "baud 38400", "reset", "erase", "program", "program-end", "security",
                          "security-data", "verify", "verify-end"}));
    // Preamble, Reset, clock, the baud-rate command as literal bytes, and Reset again at the new
    // speed. Then erase, the programming command with 512 data frames, security and its data, and
    // the verify command with the same 512 frames.
    const QByteArray wire = kPreamble + kReset + kClock + hex("0102 9A 06 5E 03") + kReset + kErase + kProgram +
                            allDataFrames(image) + kSecurity + kSecurityData + kVerify + allDataFrames(image);
    QVERIFY(rig.pair.tool().written() == wire);
    const auto& received = rig.controller.received();
    // Six commands come before the data (Reset, clock, baud rate, Reset, erase, programming), then
    // 512 data frames. Security and its data, the verify command and 512 verify frames follow:
    // 1033 frames in all.
    QCOMPARE(received.size(), 6 + 512 + 2 + 1 + 512);
    for (int i = 0; i < received.size(); ++i)
        QCOMPARE(received[i].baudRate, i < 3 ? 9600 : 38400);
    // The run leaves nothing behind: port closed, lines low, timer off, and
    // the port's events no longer reach the exchange.
    QVERIFY(!rig.pair.tool().isOpen());
    QVERIFY(!rig.pair.tool().dtr());
    QVERIFY(!rig.tool.flash.timer().isEnabled());
    QVERIFY(!rig.tool.flash.running());
    // A receive event after the run must leave BootReplyState as it was, which shows the exchange
    // no longer listens to the port.
    const quint8 replyState = rig.tool.flash.state().BootReplyState;
    emit rig.pair.tool().serialEvent(EvReceive);
    QCOMPARE(rig.tool.flash.state().BootReplyState, replyState);
}

// The large profile holds 1024 blocks of 256 bytes, 262144 bytes in all. The rows fill it exactly,
// leave part of it empty, or pass it by one byte.
void TstFlashSequence::largerControllerProfile_data()
{
    QTest::addColumn<int>("imageBytes");
    QTest::addColumn<bool>("flashed");
    QTest::newRow("whole image") << 1024 * 256 << true;
    // Beyond today's 512 blocks the rest is FFh, written as any block.
    QTest::newRow("short image") << 512 * 256 + 1000 << true;
    // A file one byte past the larger flash is refused with 22 before anything goes on the wire.
    QTest::newRow("one byte too long") << 1024 * 256 + 1 << false;
}

void TstFlashSequence::largerControllerProfile()
{
    QFETCH(int, imageBytes);
    QFETCH(bool, flashed);
    VirtualPortPair pair;
    // The controller and the tool's file take the same profile, and setLongestFile gets the
    // largest length over all test profiles.
    sim::BootController controller{pair.device(), kLargeProfile};
    ToolSide tool{pair.tool()};
    tool.file.setProfile(kLargeProfile);
    tool.file.setLongestFile(largestFileLength(kTestProfiles));
    controller.setFlash(QByteArray(1024 * 256, '\x11'));
    // The version where this controller's files keep it.
    QByteArray file = firmwareBytes(imageBytes, 0, 0, 0, 0);
    file[40] = 3;
    file[42] = 1;
    file[44] = 4;
    QSignalSpy accepted(&tool.file, &FirmwareFile::fileAccepted);
    QVERIFY(tool.choose(QStringLiteral("large.bin"), file));
    QCOMPARE(accepted.at(0).at(0).toString(), QStringLiteral("Ver.3.1.4"));
    Facts facts(tool.flash);

    const FlashRunResult result = tool.run();

    const QByteArray wire = pair.tool().written();
    if (!flashed) {
        QCOMPARE(qz::code(result.ErrorCode), quint8(22));
        // When refused, nothing is written, not even the preamble, and the preset flash is
        // untouched.
        QVERIFY(wire.isEmpty());
        QVERIFY(controller.flash() == QByteArray(1024 * 256, '\x11'));
        return;
    }
    QCOMPARE(qz::code(result.ErrorCode), quint8(0));
    QCOMPARE(result.FlashResult, quint8(0));
    // The expected flash is the file without its header, padded with FFh. For the short row,
    // 512*256+1000 = 132072 image bytes leave 130072 bytes of FFh.
    QByteArray image = file.mid(FW_HEADER_SIZE);
    image.append(QByteArray(1024 * 256 - image.size(), char(0xFF)));
    QVERIFY(controller.flash() == image);
    QCOMPARE(controller.blocksProgrammed(), 1024);
    QCOMPARE(controller.blocksVerified(), 1024);
    QCOMPARE(controller.verifyMismatches(), 0);
    QCOMPARE(controller.operations(),
             QStringList({"reset", "clock", "baud 38400", "reset", "erase", "program", "program-end", "security",
                          "security-data", "verify", "verify-end"}));
    // Programming and verify name addresses 000000h to 03FFFFh; 1024 data
    // frames follow each, the last one ended by ETX.
    QByteArray frames;
    for (int b = 0; b < 1024; ++b)
        frames.append(imageFrame(image.mid(b * 256, 256), b == 1023));
    const QByteArray expected = kPreamble + kReset + kClock + hex("0102 9A 06 5E 03") + kReset + kErase +
                                hex("01 07 40 00 00 00 03 FF FF B8 03") + frames + kSecurity + kSecurityData +
                                hex("01 07 13 00 00 00 03 FF FF E5 03") + frames;
    QVERIFY(wire == expected);
    // The blocks told run from 0 to 1023, in writing and in verifying.
    for (const char* stage : {"Write", "Verify"}) {
        const QString first = QStringLiteral("block %1 0").arg(QLatin1String(stage));
        const QString last = QStringLiteral("block %1 1023").arg(QLatin1String(stage));
        QVERIFY(facts.seen.contains(first));
        QCOMPARE(facts.seen.at(facts.seen.indexOf(last) + 1), QStringLiteral("completed ") + QLatin1String(stage));
    }
}

// Each row is either a controller fault (stage, kind, block, number of times) or a special case
// that failures() sets up by row name. code and flashResult are the expected ErrorCode and
// FlashResult, and lastFact is the last report before the end, empty when none came.
void TstFlashSequence::failures_data()
{
    QTest::addColumn<QString>("special");
    QTest::addColumn<int>("stage");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("flashResult");
    QTest::addColumn<QString>("lastFact");

    // Rows made by fault leave special empty, which makes failures() add the fault to the
    // controller.
    auto fault = [](const char* name, Stage s, FaultKind k, int block, int count, int code, int result,
                    const char* fact) {
        QTest::newRow(name) << QString() << int(s) << int(k) << block << count << code << result << fact;
    };
    auto special = [](const char* name, int code, int result, const char* fact) {
        // The row name is also the key that failures() compares against, so renaming a special row
        // means changing its branch there too.
        QTest::newRow(name) << QString::fromLatin1(name) << 0 << 0 << 0 << 0 << code << result << fact;
    };
    special("port cannot be opened", 30, kFlashResultPlatform, "");
    special("DSR held", 31, kFlashResultDsrHeld, "started Reset");
    // Both file rows end with 22 and FlashResult 36 before any stage starts or anything is
    // written, so the file is judged first.
    special("too long file", 22, 36, "");
    special("refused file", 22, 36, "");
    // The Reset is tried 17 times before the run gives up with 32.
    fault("Reset: 17 bad replies", Stage::Reset, FaultKind::BadChecksum, -1, 17, 32, 32, "started Reset");
    fault("clock NAK", Stage::Clock, FaultKind::Nak, -1, 1, 34, 0x15, "started Clock");
    // This has the same code as the NAK row; only FlashResult tells the two faults apart.
    fault("clock bad checksum", Stage::Clock, FaultKind::BadChecksum, -1, 1, 34, 7, "started Clock");
    // The first Reset succeeds and the one at the new speed draws 17 NAKs, so the wire holds 1 +
    // 17 Reset frames.
    fault("Reset at new speed: 17 NAKs", Stage::BaudReset, FaultKind::Nak, -1, 17, 32, 32, "started BaudRate");
    special("new speed refused", 30, kFlashResultPlatform, "started BaudRate");
    fault("erase NAK", Stage::ChipErase, FaultKind::Nak, -1, 1, 35, 0x15, "started ChipErase");
    fault("programming command NAK", Stage::ProgramCommand, FaultKind::Nak, -1, 1, 36, 0x15, "started Write");
    // A fault at one block ends the run on that block's report, and Write never completes.
    fault("programming data: bad ST2", Stage::ProgramData, FaultKind::BadSecondStatus, 3, 1, 36, 6, "block Write 3");
    fault("programming data: silence", Stage::ProgramData, FaultKind::Silence, 2, 1, 33, 31, "block Write 2");
    special("device lost while writing", 46, kFlashResultPlatform, "block Write 5");
    special("device lost before the erase", 46, kFlashResultPlatform, "started Clock");
    special("device gone when a write finds it", 46, kFlashResultPlatform, "block Write 7");
    // The fault comes after the last data frame, so the last report is block 511 and Write never
    // completes.
    fault("status after last block NAK", Stage::ProgramEnd, FaultKind::Nak, -1, 1, 36, 0x15, "block Write 511");
    fault("security command NAK", Stage::SecurityCommand, FaultKind::Nak, -1, 1, 34, 0x15, "started Security");
    fault("security second status bad checksum", Stage::SecurityData2, FaultKind::BadChecksum, -1, 1, 34, 7,
          "started Security");
    fault("verify command NAK", Stage::VerifyCommand, FaultKind::Nak, -1, 1, 37, 0x15, "started Verify");
    fault("verify data NAK", Stage::VerifyData, FaultKind::Nak, 100, 1, 37, 0x15, "block Verify 100");
}

void TstFlashSequence::failures()
{
    QFETCH(QString, special);
    QFETCH(int, stage);
    QFETCH(int, kind);
    QFETCH(int, block);
    QFETCH(int, count);
    QFETCH(int, code);
    QFETCH(int, flashResult);
    QFETCH(QString, lastFact);

    FlashRig rig;
    // A file one byte too long is accepted when chosen, so the run itself has to refuse it.
    if (special == QLatin1String("too long file")) {
        QVERIFY(rig.tool.choose(QStringLiteral("long.bin"), firmwareBytes(131073)));
    } else if (special == QLatin1String("refused file")) {
        // A good file is chosen, then a refused one. The run must go by the refusal, not by the
        // file chosen before.
        QVERIFY(rig.tool.choose(QStringLiteral("good.bin"), firmwareBytes(100)));
        QVERIFY(!rig.tool.choose(QStringLiteral("bad.bin"), firmwareBytes(100, -1)));
    } else {
        QVERIFY(rig.tool.choose(QStringLiteral("fw.bin"), firmwareBytes(4000)));
    }
    if (special.isEmpty()) {
        rig.controller.addFault({static_cast<Stage>(stage), static_cast<FaultKind>(kind), block, count});
    } else if (special == QLatin1String("port cannot be opened")) {
        // The tool side offers only port number 2, and the run's port cannot be opened, ending
        // with 30 before any stage.
        rig.pair.tool().setAvailablePortNumbers({2});
    } else if (special == QLatin1String("DSR held")) {
        // The controller holds DSR, so the run stops with 31 after reporting the Reset stage,
        // having written nothing.
        rig.controller.setDsrHeld(true);
    } else if (special == QLatin1String("new speed refused")) {
        // Settings above 9600 are rejected. The switch to the update speed fails after the
        // baud-rate command has gone out, which the last check confirms.
        rig.pair.tool().setSettingsCheck([](const PortSettings& p) { return p.baudRate <= 9600; });
    } else if (special == QLatin1String("device lost while writing")) {
        QObject::connect(&rig.tool.flash, &FlashSequence::blockStarted, &rig.tool.flash, [&](FlashStage s, int b) {
            if (s == FlashStage::Write && b == 5)
                rig.pair.device().vanish();
        });
    } else if (special == QLatin1String("device lost before the erase")) {
        QObject::connect(&rig.tool.flash, &FlashSequence::stageStarted, &rig.tool.flash, [&](FlashStage s) {
            if (s == FlashStage::Clock)
                rig.pair.device().vanish();
        });
    } else if (special == QLatin1String("device gone when a write finds it")) {
        // The write fails before the loss is delivered: the port says it
        // lost its device, and no portLost has come yet.
        QObject::connect(&rig.tool.flash, &FlashSequence::blockStarted, &rig.tool.flash, [&](FlashStage s, int b) {
            if (s == FlashStage::Write && b == 7) {
                // The blocker lasts to the end of this block, so portLost is held back only while
                // the device vanishes. The next write is then the first to find the device gone.
                const QSignalBlocker quiet(&rig.pair.tool());
                rig.pair.device().vanish();
            }
        });
    }
    // Facts connects after the setup's own handlers, so those run first on each report, and the
    // report is still recorded.
    Facts facts(rig.tool.flash);

    const FlashRunResult result = rig.tool.run();

    QCOMPARE(int(qz::code(result.ErrorCode)), code);
    QCOMPARE(int(result.FlashResult), flashResult);
    // The erase counts as sent once its stage has begun, whatever came of it.
    QCOMPARE(rig.tool.flash.state().EraseSent, facts.seen.contains(QStringLiteral("started ChipErase")));
    // The state keeps the same FlashResult that the run returned.
    QCOMPARE(rig.tool.flash.state().FlashResult, result.FlashResult);
    QCOMPARE(facts.seen.isEmpty() ? QString() : facts.seen.last(), lastFact);
    QVERIFY(!rig.pair.tool().isOpen());
    QVERIFY(!rig.tool.flash.timer().isEnabled());

    const QByteArray wire = rig.pair.tool().written();
    // Code 31 reports the Reset stage yet writes nothing, just like the rows that report nothing.
    if (lastFact.isEmpty() || code == 31)
        QVERIFY(wire.isEmpty());  // not even DTR's preamble
    if (code == 32)
        QCOMPARE(countOf(wire, kReset), stage == int(Stage::Reset) ? 17 : 1 + 17);
    if (stage == int(Stage::SecurityCommand) && special.isEmpty())
        QVERIFY(!wire.contains(kSecurityData));
    if (special == QLatin1String("new speed refused"))
        QVERIFY(wire.endsWith(hex("0102 9A 06 5E 03")));
}

void TstFlashSequence::stageFactsInOrder_data()
{
    // What the sequence reports, in order, up to where the run ends.
    QTest::addColumn<int>("stage");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("block");
    QTest::addColumn<QStringList>("facts");

    // Builds the reports for blocks 0 to upTo inclusive: blocks("Write", 3) gives four entries.
    auto blocks = [](const char* stage, int upTo) {
        QStringList out;
        for (int b = 0; b <= upTo; ++b)
            out << QStringLiteral("block %1 %2").arg(QLatin1String(stage)).arg(b);
        return out;
    };
    const QStringList throughErase{"started Reset",     "completed Reset",    "started Clock",
                                   "completed Clock",   "started BaudRate",   "completed BaudRate",
                                   "started ChipErase", "completed ChipErase"};
    // A refused stage is reported as started but never completed, and nothing is reported after
    // it.
    QTest::newRow("clock refused: no completion") << int(Stage::Clock) << int(FaultKind::Nak) << -1
                                                  << QStringList{"started Reset", "completed Reset", "started Clock"};
    QTest::newRow("block 3 refused: its block is the last fact")
        << int(Stage::ProgramData) << int(FaultKind::BadSecondStatus) << 3
        << throughErase + QStringList{"started Write"} + blocks("Write", 3);
    // Stage -1 adds no fault, so the run reports every stage and all 512 blocks of writing and
    // verifying.
    QTest::newRow("no fault: every stage, every block")
        << -1 << 0 << -1
        << throughErase + QStringList{"started Write"} + blocks("Write", 511) +
               QStringList{"completed Write", "started Security", "completed Security", "started Verify"} +
               blocks("Verify", 511) + QStringList{"completed Verify"};
}

void TstFlashSequence::stageFactsInOrder()
{
    QFETCH(int, stage);
    QFETCH(int, kind);
    QFETCH(int, block);
    QFETCH(QStringList, facts);

    FlashRig rig;
    QVERIFY(rig.tool.choose(QStringLiteral("fw.bin"), firmwareBytes(1000)));
    // The fault is added for one occurrence only (count 1).
    if (stage >= 0)
        rig.controller.addFault({static_cast<Stage>(stage), static_cast<FaultKind>(kind), block, 1});
    Facts seen(rig.tool.flash);
    // The result is not checked here; only the reports and their order are.
    rig.tool.run();
    QCOMPARE(seen.seen, facts);
}

void TstFlashSequence::abortEndsRunAtOnce()
{
    // abort() from within the run (as the window's close does): nothing more
    // is sent, the run ends with 37 and no code of its own.
    FlashRig rig;
    QVERIFY(rig.tool.choose(QStringLiteral("fw.bin"), firmwareBytes(100)));
    QObject::connect(&rig.tool.flash, &FlashSequence::blockStarted, &rig.tool.flash, [&](FlashStage s, int b) {
        // An abort during the report of block 10 stops the run before that block's frame. So the
        // controller programmed exactly 10 blocks and never saw security.
        if (s == FlashStage::Write && b == 10)
            rig.tool.flash.abort();
    });
    const FlashRunResult result = rig.tool.run();
    QCOMPARE(result.FlashResult, kFlashResultPlatform);
    // An abort carries no error code: ErrorCode stays 0 while FlashResult is kFlashResultPlatform.
    QCOMPARE(qz::code(result.ErrorCode), quint8(0));
    QVERIFY(!rig.pair.tool().isOpen());
    QVERIFY(!rig.tool.flash.timer().isEnabled());
    QCOMPARE(rig.controller.blocksProgrammed(), 10);
    QVERIFY(!rig.controller.operations().contains(QStringLiteral("security")));
}

void TstFlashSequence::abortBeforeRunSendsNothing()
{
    // An abort holds for the runs after it until it is cleared.
    FlashRig rig;
    QVERIFY(rig.tool.choose(QStringLiteral("fw.bin"), firmwareBytes(100)));
    // The abort is set before any run, so the run ends with nothing written, not even the
    // preamble.
    rig.tool.flash.abort();
    QCOMPARE(rig.tool.run().FlashResult, kFlashResultPlatform);
    QVERIFY(rig.pair.tool().written().isEmpty());

    // Once the abort is cleared, the same rig runs through and flashes the image.
    rig.tool.flash.clearAbort();
    const FlashRunResult result = rig.tool.run();
    QCOMPARE(result.FlashResult, quint8(0));
    QCOMPARE(qz::code(result.ErrorCode), quint8(0));
    QVERIFY(rig.controller.flash() == expectedFlash(firmwareBytes(100)));
}

void TstFlashSequence::runAgainAfterFailure()
{
    // A run starts from its beginning with no code of the run before.
    FlashRig rig;
    QVERIFY(rig.tool.choose(QStringLiteral("fw.bin"), firmwareBytes(3000)));
    // Only stage and kind are given for this fault. The second run gets no NAK, so the fault hits
    // a single run.
    rig.controller.addFault({Stage::Clock, FaultKind::Nak});
    QCOMPARE(qz::code(rig.tool.run().ErrorCode), quint8(34));
    const FlashRunResult result = rig.tool.run();
    QCOMPARE(qz::code(result.ErrorCode), quint8(0));
    QCOMPARE(result.FlashResult, quint8(0));
    QVERIFY(rig.controller.flash() == expectedFlash(firmwareBytes(3000)));
    // There is one clock frame per run: the failed run sent it once, and the good run once more.
    QCOMPARE(countOf(rig.pair.tool().written(), kClock), 2);
}

// Expands to a main that runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstFlashSequence)
#include "tst_flash_sequence.moc"
