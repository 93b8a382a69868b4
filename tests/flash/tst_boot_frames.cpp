// The boot-mode frames, their checksums, the judging of replies, and the two
// step-5 event handlers.

#include "common/boot_wire.h"
#include "flash/boot_exchange.h"
#include "flash/boot_frames.h"
#include "link/virtual_port.h"

#include <QTest>

using namespace qz;
using namespace qz::test;

namespace {

// The exchange alone on the tool end of a virtual cable, the port's events
// going to its handler as during a run; the device end is the test's.
struct ExchangeRig {
    // Opens only the device end at 9600,N,8,1 so a test can write replies from it; the tool end
    // stays closed until a test sets it up with its own receive threshold.
    ExchangeRig()
    {
        pair.device().setSettings(QStringLiteral("9600,N,8,1"));
        pair.device().openPort();
        // Without this connection, bytes reaching the tool end would never get to subBootRecv, and
        // the QTRY_COMPARE waits below would time out.
        QObject::connect(&pair.tool(), &SerialPort::serialEvent, &exchange, &BootExchange::subBootRecv);
    }
    VirtualPortPair pair;
    BootState b;
    CommTimer tmrComm;
    // Declared last because members are built in declaration order, so the state, port and timer
    // it is handed already exist.
    BootExchange exchange{b, pair.tool(), tmrComm};
};

}  // namespace

// Each slot is one test; a slot ending in _data supplies the rows for the slot of the same name
// without that ending.
class TstBootFrames : public QObject {
    Q_OBJECT
private slots:
    void commandTable_data();
    void commandTable();
    void checksums();
    void imageDataFrame();
    void judgeReply_data();
    void judgeReply();
    void timeoutThenLateReply();
    void receiveCopiesReplyLength();
};

// The checksum is 100h minus the low byte of the sum of LEN and the bytes after it. For example,
// baud 0 gives 02+9A+03 = 9Fh, and 100h-9Fh = 61h.
void TstBootFrames::commandTable_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("Reset") << bootResetFrame() << hex("01 01 00 FF 03");
    QTest::newRow("oscillating frequency") << bootOfsFrame() << hex("01 05 90 04 09 01 04 59 03");
    QTest::newRow("chip erase") << bootChipEraseFrame() << hex("01 01 20 DF 03");
    QTest::newRow("programming") << bootProgramFrame() << hex("01 07 40 00 00 00 01 FF FF BA 03");
    QTest::newRow("verify") << bootVerifyFrame() << hex("01 07 13 00 00 00 01 FF FF E7 03");
    QTest::newRow("security set") << bootSecurityFrame() << hex("01 03 A0 00 00 5D 03");
    QTest::newRow("security data") << bootSecurityDataFrame() << hex("02 02 F7 00 07 03");
    // Baud index n is sent as the byte n+3, so each step up raises that byte by one and lowers the
    // checksum by one.
    QTest::newRow("baud 0") << bootBaudRateFrame(0) << hex("01 02 9A 03 61 03");
    QTest::newRow("baud 1") << bootBaudRateFrame(1) << hex("01 02 9A 04 60 03");
    QTest::newRow("baud 2") << bootBaudRateFrame(2) << hex("01 02 9A 05 5F 03");
    QTest::newRow("baud 3") << bootBaudRateFrame(3) << hex("01 02 9A 06 5E 03");
    QTest::newRow("baud 4") << bootBaudRateFrame(4) << hex("01 02 9A 07 5D 03");
    QTest::newRow("baud 5") << bootBaudRateFrame(5) << hex("01 02 9A 08 5C 03");
}

void TstBootFrames::commandTable()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    // Comparing spaced hex text makes a failing row print both frames readably instead of as raw
    // bytes.
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void TstBootFrames::checksums()
{
    // The command sum starts after the first byte and covers LEN bytes past the LEN byte. For "02
    // 02 06 06 F2 03" that is 02+06+06 = 0Eh, giving F2h.
    QCOMPARE(fncCommandSum(hex("01 01 00")), quint8(0xFF));
    QCOMPARE(fncCommandSum(hex("02 01 06 F9 03")), quint8(0xF9));
    QCOMPARE(fncCommandSum(hex("02 02 06 06 F2 03")), quint8(0xF2));

    // 256 bytes of FFh add up to FF00h, whose low byte is 00h, so the sum is 00h; a single 01h
    // gives 100h-01h = FFh.
    QByteArray ff = hex("02 00") + QByteArray(256, '\xFF');
    QCOMPARE(fncDataSum(ff), quint8(0x00));
    QByteArray zero = hex("02 00") + QByteArray(256, '\0');
    QCOMPARE(fncDataSum(zero), quint8(0x00));
    QByteArray one = hex("02 00") + QByteArray(256, '\0');
    one[2] = 1;
    QCOMPARE(fncDataSum(one), quint8(0xFF));

    // A LEN pointing past the frame reads nothing outside it.
    QCOMPARE(fncCommandSum(hex("02 FF 01")), quint8(0x00));
}

void TstBootFrames::imageDataFrame()
{
    FirmwareBlock block;
    for (int j = 0; j < FW_BLOCK_SIZE; ++j)
        block[j] = static_cast<quint8>(j * 7 + 3);
    unsigned sum = 0;
    for (int j = 0; j < FW_BLOCK_SIZE; ++j)
        sum += block[j];
    for (bool last : {false, true}) {
        const QByteArray f = makeImageDataFrame(block, last);
        QCOMPARE(f.size(), 260);
        QCOMPARE(quint8(f[0]), quint8(0x02));
        QCOMPARE(quint8(f[1]), quint8(0x00));
        QCOMPARE(f.mid(2, 256), QByteArray(reinterpret_cast<const char*>(block.data()), 256));
        // The outer % 256 turns a sum that is already a multiple of 256 into 00h instead of 100h.
        QCOMPARE(quint8(f[258]), quint8((256 - sum % 256) % 256));
        // Only the end byte depends on `last`: 03h closes the final block and 17h closes every
        // other block.
        QCOMPARE(quint8(f[259]), quint8(last ? 0x03 : 0x17));
    }
}

void TstBootFrames::judgeReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("secondStatus");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("reason");
    // The reason column is read only for rejected rows; for accepted rows it is just a
    // placeholder.
    QTest::newRow("ACK") << hex("02 01 06 F9 03") << false << true << 0;
    QTest::newRow("NAK") << hex("02 01 15 EA 03") << false << false << 0x15;
    QTest::newRow("bad checksum") << hex("02 01 06 00 03") << false << false << 7;
    QTest::newRow("first and last bytes not checked") << hex("FF 01 06 F9 FF") << false << true << 0;
    QTest::newRow("data ACK ACK") << hex("02 02 06 06 F2 03") << true << true << 0;
    QTest::newRow("data bad ST2") << hex("02 02 06 0F E9 03") << true << false << 6;
    QTest::newRow("data NAK") << hex("02 02 15 06 E3 03") << true << false << 0x15;
    QTest::newRow("data bad checksum") << hex("02 02 06 06 F3 03") << true << false << 7;
    QTest::newRow("LEN past the reply") << hex("A7 A4 A3 5C A6") << false << false << 7;
    QTest::newRow("status 00h") << hex("02 01 00 FF 03") << false << false << 0;
}

void TstBootFrames::judgeReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, secondStatus);
    QFETCH(bool, accepted);
    QFETCH(int, reason);
    // secondStatus tells the judge to expect two status bytes, as in replies to data frames.
    const BootVerdict v = judgeBootReply(reply, secondStatus);
    QCOMPARE(v.accepted, accepted);
    if (!accepted)
        QCOMPARE(int(v.reason), reason);
}

void TstBootFrames::timeoutThenLateReply()
{
    ExchangeRig rig;
    BootState& b = rig.b;
    // The size of BootRxBuffer sets how many reply bytes the exchange waits for; here that is the
    // five of a single-status reply.
    b.BootRxBuffer = QByteArray(5, '\0');
    b.BootReplyState = BOOT_WAITING;
    rig.tmrComm.setInterval(3000);
    rig.tmrComm.setEnabled(true);

    // A tick while waiting ends the wait as a failure and stops the timer with interval 0, leaving
    // nothing to fire again.
    rig.exchange.subBootTimeout();
    QCOMPARE(b.BootReplyState, BOOT_FAILED);
    QCOMPARE(b.BootFailPoint, quint8(31));
    QCOMPARE(qz::code(b.ErrorCode), quint8(33));
    QVERIFY(!rig.tmrComm.isEnabled());
    QCOMPARE(rig.tmrComm.interval(), 0);

    // A reply after that is still taken in.
    QVERIFY(rig.pair.tool().setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(rig.pair.tool().openPort() == OpenFailure::None);
    // A threshold equal to the reply length makes the port signal once the whole frame has
    // arrived, not byte by byte.
    rig.pair.tool().setReceiveThreshold(5);
    rig.pair.device().writeBytes(hex("02 01 06 F9 03"));
    // QTRY_COMPARE runs the event loop until the virtual port's event has gone through
    // subBootRecv.
    QTRY_COMPARE(b.BootReplyState, BOOT_RECEIVED);
    QCOMPARE(b.BootRxBuffer, hex("02 01 06 F9 03"));

    // Ticks in other states.
    b.BootReplyState = BOOT_SEND_AFTER_TICK;
    // In BOOT_SEND_AFTER_TICK, a tick only switches to BOOT_SEND and stops the timer; in
    // BOOT_RECEIVED it changes nothing.
    rig.tmrComm.setInterval(5);
    rig.tmrComm.setEnabled(true);
    rig.exchange.subBootTimeout();
    QCOMPARE(b.BootReplyState, BOOT_SEND);
    QVERIFY(!rig.tmrComm.isEnabled());
    b.BootReplyState = BOOT_RECEIVED;
    rig.exchange.subBootTimeout();
    QCOMPARE(b.BootReplyState, BOOT_RECEIVED);
}

void TstBootFrames::receiveCopiesReplyLength()
{
    ExchangeRig rig;
    BootState& b = rig.b;
    QVERIFY(rig.pair.tool().setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(rig.pair.tool().openPort() == OpenFailure::None);
    rig.pair.tool().setReceiveThreshold(6);
    b.BootRxBuffer = QByteArray(6, '\0');
    b.BootReplyState = BOOT_WAITING;
    rig.tmrComm.setInterval(3000);
    rig.tmrComm.setEnabled(true);
    // More bytes than the reply: the first six count, the rest are taken
    // too and kept for a status that may follow.
    rig.pair.device().writeBytes(hex("02 02 06 06 F2 03 AA BB"));
    QTRY_COMPARE(b.BootReplyState, BOOT_RECEIVED);
    QCOMPARE(b.BootRxBuffer, hex("02 02 06 06 F2 03"));
    QCOMPARE(b.BootRxSurplus, hex("AA BB"));
    QVERIFY(!rig.tmrComm.isEnabled());
    // Zero bytes waiting shows that the surplus was read off the port, not left on it.
    QCOMPARE(rig.pair.tool().bytesWaiting(), 0);

    // A send event after the reply leaves the reply received.
    rig.exchange.subBootRecv(EvSend);
    QCOMPARE(b.BootReplyState, BOOT_RECEIVED);
    QVERIFY(!rig.tmrComm.isEnabled());

    // A send event while waiting starts the reply time-out.
    b.BootReplyState = BOOT_WAITING;
    rig.exchange.subBootRecv(EvSend);
    QCOMPARE(b.BootReplyState, BOOT_WAITING);
    QVERIFY(rig.tmrComm.isEnabled());
    // A CTS event changes nothing while waiting, unlike EvSend.
    rig.exchange.subBootRecv(EvCts);
    QCOMPARE(b.BootReplyState, BOOT_WAITING);
}

// Runs the tests under a non-GUI application; its event loop still carries the virtual port's
// events.
QTEST_GUILESS_MAIN(TstBootFrames)
#include "tst_boot_frames.moc"
