// The boot-mode controller on its own, driven byte by byte from the tool's
// end of the cable.

#include "link/virtual_port.h"
#include "sim/boot_controller.h"
#include "common/boot_wire.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

using namespace qz;
using namespace qz::sim;
using namespace qz::test;
using Stage = BootController::Stage;
using FaultKind = BootController::FaultKind;

namespace {

// Wraps imageFrame so each call names one 256-byte block and whether it ends the transfer; the
// tests pass last as true only for block 511, the final block of a 131072-byte image.
QByteArray dataFrame(const QByteArray& bytes256, bool last)
{
    return imageFrame(bytes256, last);
}

// Fills size bytes from a linear congruential sequence and keeps the top byte of each state, so
// the same seed always gives the same bytes. For seed 7 the first state is 7 × 1664525 +
// 1013904223 = 1025555898, and its top byte is 61.
QByteArray pattern(int size, quint32 seed)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = static_cast<char>(seed >> 24);
    }
    return out;
}

struct Line {
    // The tool end is opened at 9600 8N1, which is the speed the controller starts at;
    // baudRateChangesSpeed reads 9600 before any change is made.
    Line() : controller(pair.device())
    {
        pair.tool().setSettings(QStringLiteral("9600,N,8,1"));
        pair.tool().openPort();
    }
    // Sends a frame and returns what came back once `length` bytes arrived.
    QByteArray exchange(const QByteArray& frame, int length)
    {
        pair.tool().writeBytes(frame);
        QByteArray got;
        QTimer safety;  // wakes the wait below should nothing come
        safety.start(5000);
        // The loop reads until length bytes have come or five seconds have passed, and then
        // returns what it has. A short answer therefore fails the QCOMPARE instead of hanging the
        // test. WaitForMoreEvents blocks until the port or the timer posts an event.
        while (safety.isActive()) {
            got.append(pair.tool().readAll());
            if (got.size() >= length)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        return got;
    }
    // Sends a frame that must get no answer.
    QByteArray unanswered(const QByteArray& frame)
    {
        pair.tool().writeBytes(frame);
        // This is a fixed 50 ms wait. An empty result only shows that the controller stayed silent
        // for that long; an answer that comes later is not seen here.
        QTest::qWait(50);
        return pair.tool().readAll();
    }
    // pair is declared before controller, so it is built first and pair.device() already exists
    // when the controller's constructor receives it.
    VirtualPortPair pair;
    BootController controller;
};

}  // namespace

class TstBootController : public QObject {
    Q_OBJECT
private slots:
    void needsResetAndIgnoresPreamble();
    void programsOnlyErasedFlashAndVerifies();
    void baudRateChangesSpeed();
    void securitySetIsRecorded();
    void faults();
    void slowErase();
    void dsrFollowsState();
};

void TstBootController::needsResetAndIgnoresPreamble()
{
    Line line;
    line.controller.setFlash(QByteArray(131072, '\0'));
    // Two 00h bytes are sent before any reset. The controller counts them as preamble
    // (preambleBytes is 2), not as junk.
    line.pair.tool().writeBytes(hex("00"));
    line.pair.tool().writeBytes(hex("00"));
    // Before a reset the erase command gets kNak and the all-zero flash stays untouched.
    QCOMPARE(line.exchange(kErase, 5), kNak);
    QCOMPARE(line.controller.flash(), QByteArray(131072, '\0'));
    QCOMPARE(line.exchange(kReset, 5), kAck);
    QVERIFY(line.controller.connected());
    QCOMPARE(line.exchange(kErase, 5), kAck);
    // The erase sets every one of the 131072 bytes to FFh.
    QCOMPARE(line.controller.flash(), QByteArray(131072, '\xFF'));
    QCOMPARE(line.controller.preambleBytes(), 2);
    QCOMPARE(line.controller.junkBytes(), 0);
    // A frame with a wrong checksum is refused.
    QCOMPARE(line.exchange(hex("01 01 20 DE 03"), 5), hex("02 01 11 EE 03"));
}

void TstBootController::programsOnlyErasedFlashAndVerifies()
{
    Line line;
    // Both the old flash and the new image are 131072 bytes, which is 512 blocks of 256.
    const QByteArray old = pattern(131072, 7);
    line.controller.setFlash(old);
    QCOMPARE(line.exchange(kReset, 5), kAck);
    const QByteArray image = pattern(131072, 99);

    // Not erased: refused, flash untouched.
    QCOMPARE(line.exchange(kProgram, 5), kAck);
    // Data frames are answered with 6 bytes and command frames with 5, which is why the lengths
    // passed to exchange differ.
    QCOMPARE(line.exchange(dataFrame(image.left(256), false), 6), kDataNak);
    QCOMPARE(line.controller.flash(), old);

    QCOMPARE(line.exchange(kErase, 5), kAck);
    QCOMPARE(line.exchange(kProgram, 5), kAck);
    // Blocks 0 to 510 each expect kDataAck. Block 511 is sent on its own because it is marked as
    // the last.
    for (int b = 0; b < 511; ++b)
        QCOMPARE(line.exchange(dataFrame(image.mid(b * 256, 256), false), 6), kDataAck);
    // The last frame ends with ETX and is followed by one more status.
    QCOMPARE(line.exchange(dataFrame(image.mid(511 * 256, 256), true), 11), kDataAck + kAck);
    QCOMPARE(line.controller.flash(), image);
    QCOMPARE(line.controller.blocksProgrammed(), 512);

    // Verify compares each data frame with the flash. Block 0 matches. Block 1, with one bit
    // flipped in byte 17, gets kDataNak and counts as one mismatch.
    QCOMPARE(line.exchange(kVerify, 5), kAck);
    QCOMPARE(line.exchange(dataFrame(image.mid(0, 256), false), 6), kDataAck);
    QByteArray changed = image.mid(256, 256);
    changed[17] = static_cast<char>(changed[17] ^ 0x01);
    QCOMPARE(line.exchange(dataFrame(changed, false), 6), kDataNak);
    QCOMPARE(line.controller.verifyMismatches(), 1);

    // operations() logs each step as text. The test needs the reset first, the erase before
    // program-end, and the refused program attempt logged as its own entry.
    const QStringList ops = line.controller.operations();
    QVERIFY(ops.indexOf(QStringLiteral("erase")) < ops.indexOf(QStringLiteral("program-end")));
    QCOMPARE(ops.first(), QStringLiteral("reset"));
    QVERIFY(ops.contains(QStringLiteral("refused program 0")));
}

void TstBootController::baudRateChangesSpeed()
{
    Line line;
    QCOMPARE(line.exchange(kReset, 5), kAck);
    // An unknown code changes nothing.
    QCOMPARE(line.exchange(hex("01 02 9A 09 5B 03"), 5), kNak);
    QCOMPARE(line.controller.baudRate(), 9600);
    // Answered at the old speed, then the speed changes.
    QCOMPARE(line.exchange(hex("01 02 9A 06 5E 03"), 5), kAck);
    QCOMPARE(line.controller.baudRate(), 38400);
    // At the old speed the controller understands nothing.
    QVERIFY(line.unanswered(kReset).isEmpty());
    QVERIFY(line.controller.junkBytes() > 0);
    // Only after the tool end also moves to 38400 does a reset get an answer. received() logs each
    // frame together with the speed it arrived at.
    QVERIFY(line.pair.tool().setSettings(QStringLiteral("38400,N,8,1")));
    QCOMPARE(line.exchange(kReset, 5), kAck);
    QCOMPARE(line.controller.received().last().frame, kReset);
    QCOMPARE(line.controller.received().last().baudRate, 38400);
}

void TstBootController::securitySetIsRecorded()
{
    Line line;
    QCOMPARE(line.exchange(kReset, 5), kAck);
    QVERIFY(line.controller.securityData().isEmpty());
    // Two exchanges: a command frame answered with one kAck, then a data frame. The test waits for
    // 10 bytes there, two 5-byte kAck answers, after which securityData is set.
    QCOMPARE(line.exchange(hex("01 03 A0 00 00 5D 03"), 5), kAck);
    QCOMPARE(line.exchange(hex("02 02 F7 00 07 03"), 10), kAck + kAck);
    QCOMPARE(line.controller.securityData(), hex("F7 00"));
    // A data frame outside any transfer is refused.
    QCOMPARE(line.exchange(hex("02 02 F7 00 07 03"), 5), kNak);
}

void TstBootController::faults()
{
    Line line;
    // Several faults are armed at once. The Reset fault fires twice, so the first two resets get
    // badSum and the third gets kAck.
    line.controller.addFault({Stage::Reset, FaultKind::BadChecksum, -1, 2});
    // The Clock fault silences one clock command. clockSet stays false until the same frame is
    // sent again.
    line.controller.addFault({Stage::Clock, FaultKind::Silence});
    // For block 1 of the program data, the answer carries a second status of 0Fh, and the block's
    // 256 bytes stay FFh.
    line.controller.addFault({Stage::ProgramData, FaultKind::BadSecondStatus, 1, 1, 0x0F});
    // The first program command is answered with status 22h instead of an ack; the retry that
    // follows is acknowledged.
    line.controller.addFault({Stage::ProgramCommand, FaultKind::Nak, -1, 1, 0x22});

    const QByteArray badSum = hex("02 01 06 A3 03");
    QCOMPARE(line.exchange(kReset, 5), badSum);
    QCOMPARE(line.exchange(kReset, 5), badSum);
    QCOMPARE(line.exchange(kReset, 5), kAck);
    QVERIFY(line.unanswered(hex("01 05 90 04 09 01 04 59 03")).isEmpty());
    QVERIFY(!line.controller.clockSet());
    QCOMPARE(line.exchange(hex("01 05 90 04 09 01 04 59 03"), 5), kAck);
    QVERIFY(line.controller.clockSet());

    QCOMPARE(line.exchange(kErase, 5), kAck);
    QCOMPARE(line.exchange(kProgram, 5), hex("02 01 22 DD 03"));
    QCOMPARE(line.exchange(kProgram, 5), kAck);
    const QByteArray image = pattern(512, 3);
    QCOMPARE(line.exchange(dataFrame(image.left(256), false), 6), kDataAck);
    QCOMPARE(line.exchange(dataFrame(image.mid(256), false), 6), hex("02 02 06 0F E9 03"));
    QCOMPARE(line.controller.flash().mid(256, 256), QByteArray(256, '\xFF'));
}

void TstBootController::slowErase()
{
    Line line;
    line.controller.setFlash(QByteArray(131072, '\0'));
    // With a 200 ms erase delay, the 50 ms wait in unanswered sees no answer and the flash still
    // holds zeros.
    line.controller.setEraseDelayMs(200);
    QCOMPARE(line.exchange(kReset, 5), kAck);
    QVERIFY(line.unanswered(kErase).isEmpty());
    QCOMPARE(line.controller.flash(), QByteArray(131072, '\0'));
    // QTRY_COMPARE polls until the 5-byte ack is waiting. Only then does the flash read all FFh.
    QTRY_COMPARE(line.pair.tool().bytesWaiting(), 5);
    QCOMPARE(line.pair.tool().readAll(), kAck);
    QCOMPARE(line.controller.flash(), QByteArray(131072, '\xFF'));
}

void TstBootController::dsrFollowsState()
{
    Line line;
    // The event loop runs once before the first DSR read.
    QTest::qWait(1);
    QVERIFY(!line.pair.tool().getDsr());
    // setDsrHeld is read back by getDsr at once, with no event-loop pass in between.
    line.controller.setDsrHeld(true);
    QVERIFY(line.pair.tool().getDsr());
    line.controller.setDsrHeld(false);
    QVERIFY(!line.pair.tool().getDsr());
}

// This runs the slots under a QCoreApplication, whose event loop exchange, unanswered and QTRY
// drive.
QTEST_GUILESS_MAIN(TstBootController)
#include "tst_boot_controller.moc"
