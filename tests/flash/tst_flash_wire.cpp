// Step 5 as the driver sees it: when the tool hands each frame over, and the
// order of writes, drains and speed changes. A whole step 5 runs through a
// recording port, once over the real serial port on a pseudo-terminal and
// once over the virtual line. Neither has a line speed, so the timing of a
// real UART cannot show here; what can is that bytes are with the driver
// when writeBytes returns, that the fixed waits lie between those moments,
// and that the speed changes only after the port has been drained. On a
// clock of the test's own, the pause before each frame is shown to run from
// the reply before it, whatever the tool does meanwhile.

#include "common/recording_port.h"
#include "flash/boot_frames.h"
#include "flash/flash_rig.h"
#include "link/qt_serial_port.h"
#include "sim/boot_controller.h"
#include "common/boot_wire.h"

#include <QTest>
#include <algorithm>
#include <memory>

#ifdef Q_OS_LINUX
#include "common/pty_peer.h"
#endif

using namespace qz;
using namespace qz::test;

namespace {

constexpr qint64 kMs = 1000000;

}  // namespace

class TstFlashWire : public QObject {
    Q_OBJECT
private slots:
    void wholeStepOnTheWire_data();
    void wholeStepOnTheWire();
    void imageFrameAllowances_data();
    void imageFrameAllowances();
    void timeoutTakesReplyThatArrived_data();
    void timeoutTakesReplyThatArrived();
    void timeoutSleptThroughListensAgain_data();
    void timeoutSleptThroughListensAgain();
    void pauseRunsFromTheReply_data();
    void pauseRunsFromTheReply();
};

namespace {

// For each write that follows a receive event, the time from the last such
// event to the write.
QList<qint64> gapsAfterReplies(const QList<RecordingPort::Call>& calls)
{
    QList<qint64> gaps;
    qint64 lastReceive = -1;
    for (const RecordingPort::Call& call : calls) {
        if (call.kind == RecordingPort::Kind::Receive) {
            lastReceive = call.startNs;
        } else if (call.kind == RecordingPort::Kind::Write) {
            if (lastReceive >= 0)
                gaps << call.startNs - lastReceive;
            lastReceive = -1;
        }
    }
    return gaps;
}

}  // namespace

void TstFlashWire::wholeStepOnTheWire_data()
{
    QTest::addColumn<bool>("realPort");
    QTest::addColumn<int>("baudIndex");
    QTest::newRow("virtual line, 38400") << false << 3;
    QTest::newRow("virtual line, 153600") << false << 5;
#ifdef Q_OS_LINUX
    QTest::newRow("real port on a pseudo-terminal, 38400") << true << 3;
    QTest::newRow("real port on a pseudo-terminal, 9600") << true << 0;
#endif
}

void TstFlashWire::wholeStepOnTheWire()
{
    QFETCH(bool, realPort);
    QFETCH(int, baudIndex);

    // The line and the controller behind it.
    std::unique_ptr<VirtualPortPair> pair;
    std::unique_ptr<sim::BootController> boot;
    std::unique_ptr<PortTable> table;
    std::unique_ptr<QtSerialPort> real;
    RecordingPort::Peek peek;
    SerialPort* inner = nullptr;
#ifdef Q_OS_LINUX
    std::unique_ptr<PtyPeer> peer;
#endif
    if (realPort) {
#ifdef Q_OS_LINUX
        peer = std::make_unique<PtyPeer>();
        QVERIFY(peer->ok());
        table = std::make_unique<PortTable>(PortTable::fromEntries({PortEntry{1, peer->path(), peer->path()}}));
        real = std::make_unique<QtSerialPort>(*table);
        inner = real.get();
        peek = [p = peer.get()](qsizetype expected) { return p->take(expected); };
#endif
    } else {
        pair = std::make_unique<VirtualPortPair>();
        boot = std::make_unique<sim::BootController>(pair->device());
        inner = &pair->tool();
        // What the device end holds right after a write (its controller
        // reads only from the event loop).
        peek = [p = pair.get()](qsizetype) { return QByteArray(p->device().bytesWaiting(), '\0'); };
    }
    RecordingPort port(*inner, peek);

    ToolSide tool(port);
    tool.comm.UpdateBaudIndex = static_cast<quint8>(baudIndex);
    QVERIFY(tool.choose(QStringLiteral("fw.bin"), firmwareBytes(131072)));
    QCOMPARE(qz::code(tool.run().ErrorCode), quint8(0));

    const QList<RecordingPort::Call> writes = port.writes();
    QVERIFY(writes.size() > 1030);
    // Every write is with the other side of the driver when writeBytes returns.
    // (The virtual device end may still hold bytes from before: its
    // controller reads them only when the event loop runs.)
    for (const RecordingPort::Call& w : writes) {
        QVERIFY(w.ok);
        if (realPort)
            QCOMPARE(w.seen, w.bytes);
        else
            QVERIFY(w.seen.size() >= w.bytes.size());
    }
    // The connection: 00h, 7 ms, 00h, 7 ms, Reset. Each gap runs from the
    // moment the bytes before it were seen on the other side.
    QCOMPARE(writes.at(0).bytes, hex("00"));
    QCOMPARE(writes.at(1).bytes, hex("00"));
    QCOMPARE(writes.at(2).bytes, bootResetFrame());
    QVERIFY2(writes.at(1).startNs - writes.at(0).endNs >= 7 * kMs, "00h and 00h less than 7 ms apart");
    QVERIFY2(writes.at(2).startNs - writes.at(1).endNs >= 7 * kMs, "00h and Reset less than 7 ms apart");
    // The controller rests at least 1 ms between a reply and the next frame:
    // the tool took the reply in no earlier than it was sent.
    const QList<qint64> gaps = gapsAfterReplies(port.calls());
    QVERIFY(gaps.size() > 1030);
    for (qint64 gap : gaps)
        QVERIFY2(gap >= kMs, qPrintable(QStringLiteral("a frame %1 ns after the reply").arg(gap)));

    // The baud-rate command leaves at the old speed: written, drained, and
    // only then the speed changed.
    const QByteArray command = bootBaudRateFrame(baudIndex);
    const QList<RecordingPort::Call>& calls = port.calls();
    qsizetype at = -1;
    for (qsizetype i = 0; i < calls.size(); ++i)
        if (calls[i].kind == RecordingPort::Kind::Write && calls[i].bytes == command)
            at = i;
    QVERIFY(at >= 0 && at + 2 < calls.size());
    QCOMPARE(calls[at + 1].kind, RecordingPort::Kind::Drain);
    QVERIFY(calls[at + 1].ok);
    QCOMPARE(calls[at + 2].kind, RecordingPort::Kind::Settings);
    QCOMPARE(calls[at + 2].settings, updateBaudSettings(baudIndex));
    QVERIFY(calls[at + 1].startNs >= calls[at].endNs);
#ifdef Q_OS_LINUX
    if (realPort) {
        bool found = false;
        for (const PtyPeer::Arrival& a : peer->arrivals()) {
            if (a.bytes.contains(command)) {
                found = true;
                QCOMPARE(a.speed, qint64(9600));
            }
        }
        QVERIFY(found);
        QCOMPARE(peer->controller().flash(), expectedFlash(firmwareBytes(131072)));
    }
#endif
    if (boot)
        QCOMPARE(boot->flash(), expectedFlash(firmwareBytes(131072)));
}

// The controller's own allowance per image frame, plus the time the frame
// (260 bytes) and its reply (6) take on the line at the update rate.
void TstFlashWire::imageFrameAllowances_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("programMs");
    QTest::addColumn<int>("verifyMs");
    // 2660 bits: 9600 -> 277.08 -> 278 ms, 19200 -> 138.5 -> 139,
    // 31250 -> 85.12 -> 86, 38400 -> 69.3 -> 70, 76800 -> 34.6 -> 35,
    // 153600 -> 17.3 -> 18.
    QTest::newRow("9600") << 0 << 318 + 278 << 100 + 278;
    QTest::newRow("19200") << 1 << 318 + 139 << 100 + 139;
    QTest::newRow("31250") << 2 << 318 + 86 << 100 + 86;
    QTest::newRow("38400") << 3 << 318 + 70 << 100 + 70;
    QTest::newRow("76800") << 4 << 318 + 35 << 100 + 35;
    QTest::newRow("153600") << 5 << 318 + 18 << 100 + 18;
}

void TstFlashWire::imageFrameAllowances()
{
    QFETCH(int, index);
    QFETCH(int, programMs);
    QFETCH(int, verifyMs);
    QCOMPARE(imageDataTimeoutMs(BOOT_TIMEOUT_PROGRAM_DATA, index), programMs);
    QCOMPARE(imageDataTimeoutMs(BOOT_TIMEOUT_VERIFY_DATA, index), verifyMs);
    // A frame and its reply always fit, with the controller's time left.
    const qint32 rate = kUpdateBaudRates.at(index).rate;
    QVERIFY(imageDataTimeoutMs(BOOT_TIMEOUT_VERIFY_DATA, index) * qint64(rate) >= 2660LL * 1000 + 100LL * rate);
}

// The process was held (a busy PC, a blocked event loop) while the reply
// came in; the tick of the reply time-out runs before the receive event.
// The reply that is there counts: no 33.
void TstFlashWire::timeoutTakesReplyThatArrived_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expectState");
    QTest::addColumn<int>("expectError");
    QTest::newRow("whole reply there") << hex("02 01 06 F9 03") << int(BOOT_RECEIVED) << 0;
    QTest::newRow("part of it") << hex("02 01 06") << int(BOOT_FAILED) << 33;
    QTest::newRow("nothing") << QByteArray() << int(BOOT_FAILED) << 33;
}

void TstFlashWire::timeoutTakesReplyThatArrived()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, expectState);
    QFETCH(int, expectError);

    VirtualPortPair pair;
    BootState b;
    CommTimer tmrComm;
    BootExchange exchange(b, pair.tool(), tmrComm);
    VirtualPort& dev = pair.device();
    dev.setSettings(QStringLiteral("9600,N,8,1"));
    dev.openPort();
    VirtualPort& tool = pair.tool();
    tool.setSettings(QStringLiteral("9600,N,8,1"));
    tool.setReceiveThreshold(5);
    QCOMPARE(tool.openPort(), OpenFailure::None);

    b.BootRxBuffer = QByteArray(5, '\0');
    b.BootReplyState = BOOT_WAITING;
    // The reply reaches the driver; no event has run since.
    if (!reply.isEmpty())
        QVERIFY(dev.writeBytes(reply));
    exchange.subBootTimeout();
    QCOMPARE(int(b.BootReplyState), expectState);
    QCOMPARE(int(qz::code(b.ErrorCode)), expectError);
    if (expectState == BOOT_RECEIVED)
        QCOMPARE(b.BootRxBuffer, reply);
}

// The whole PC was held (a busy host, a virtual machine paused) across the
// end of a reply time-out: the tick comes late, and the controller's reply,
// sent meanwhile, is still with the adapter or the USB host, not yet in the
// driver. Silence is judged only over time the tool listened: a tick that
// comes this late listens once more; an on-time tick without a reply is a
// time-out, and a wait is extended only a few times.
void TstFlashWire::timeoutSleptThroughListensAgain_data()
{
    QTest::addColumn<QList<int>>("lateMs");  // how late each tick comes after it was due
    QTest::addColumn<bool>("replies");       // the reply comes in after the first tick
    QTest::addColumn<int>("failsAtTick");    // -1: the reply is taken in
    const int graces = BootExchange::kLateWakeGraces;
    QTest::newRow("on time, silent") << QList<int>{5} << false << 0;
    QTest::newRow("slept through, the reply comes") << QList<int>{300, 0} << true << -1;
    QTest::newRow("slept through, silent") << QList<int>{300, 0} << false << 1;
    QTest::newRow("asleep at every tick, silent") << QList<int>(graces + 2, 300) << false << graces;
}

void TstFlashWire::timeoutSleptThroughListensAgain()
{
    QFETCH(QList<int>, lateMs);
    QFETCH(bool, replies);
    QFETCH(int, failsAtTick);

    qint64 now = 0;
    VirtualPortPair pair;
    BootState b;
    CommTimer tmrComm;
    BootExchange exchange(b, pair.tool(), tmrComm);
    exchange.setClock({[&now] { return now; }, [&now](qint64 ns) { now += ns; }});
    VirtualPort& dev = pair.device();
    dev.setSettings(QStringLiteral("153600,N,8,1"));
    dev.openPort();
    VirtualPort& tool = pair.tool();
    tool.setSettings(QStringLiteral("153600,N,8,1"));
    tool.setReceiveThreshold(BOOT_DATA_STATUS_LENGTH);
    QCOMPARE(tool.openPort(), OpenFailure::None);

    // A verify frame at 153600 baud has gone out; its reply time-out runs.
    b.BootRxBuffer = QByteArray(BOOT_DATA_STATUS_LENGTH, '\0');
    b.BootReplyTimeout = imageDataTimeoutMs(BOOT_TIMEOUT_VERIFY_DATA, 5);
    tmrComm.setInterval(b.BootReplyTimeout);
    b.BootReplyState = BOOT_WAITING;
    exchange.subBootRecv(EvSend);

    const QByteArray reply = hex("02 02 06 06 F2 03");
    qint64 armedAt = now;
    int failedAt = -1;
    for (int i = 0; i < lateMs.size(); ++i) {
        now = armedAt + (tmrComm.interval() + lateMs.at(i)) * kMs;
        exchange.subBootTimeout();
        if (b.BootReplyState == BOOT_FAILED) {
            failedAt = i;
            break;
        }
        if (b.BootReplyState != BOOT_WAITING)
            break;
        QVERIFY(tmrComm.isEnabled());
        QVERIFY(tmrComm.interval() <= b.BootReplyTimeout);
        armedAt = now;
        if (i == 0 && replies)
            QVERIFY(dev.writeBytes(reply));
    }
    QCOMPARE(failedAt, failsAtTick);
    if (failsAtTick < 0) {
        QCOMPARE(int(b.BootReplyState), int(BOOT_RECEIVED));
        QCOMPARE(b.BootRxBuffer, reply);
        QCOMPARE(int(qz::code(b.ErrorCode)), 0);
    } else {
        QCOMPARE(int(qz::code(b.ErrorCode)), 33);
        QVERIFY(!tmrComm.isEnabled());
    }
}

// What the tool does with a reply (judging it, showing it, the next block's
// line) takes its time within the 1 ms before the next frame, not ahead of
// it: on the test's clock, which moves only by that work and the pauses, a
// frame leaves exactly 1 ms after the reply taken in before it, or as soon as
// the work is done when it took longer. The reply is taken in when its
// receive event comes, or, for a status frame that came with the reply
// before it, when it is awaited; either way before its receive text is
// shown, which is where the test does the work.
void TstFlashWire::pauseRunsFromTheReply_data()
{
    QTest::addColumn<qint64>("workNs");
    QTest::newRow("no work") << qint64(0);
    QTest::newRow("work shorter than the pause") << qint64(400000);
    QTest::newRow("work as long as the pause") << kMs;
    QTest::newRow("work longer than the pause") << qint64(2500000);
}

void TstFlashWire::pauseRunsFromTheReply()
{
    QFETCH(qint64, workNs);

    qint64 now = 0;
    VirtualPortPair pair;
    sim::BootController boot(pair.device());
    RecordingPort port(pair.tool());
    port.setClock([&now] { return now; });
    ToolSide tool(port);
    BootExchange& exchange = tool.flash.exchange();
    exchange.setClock({[&now] { return now; }, [&now](qint64 ns) { now += ns; }});
    // A reply taken in, then the work: (calls logged before it, its time).
    QList<QPair<qsizetype, qint64>> replies;
    QObject::connect(&exchange, &BootExchange::statusChanged, &exchange, [&](const QString& text) {
        if (!text.contains(QLatin1String("RECV")))
            return;
        replies << qMakePair(port.calls().size(), now);
        now += workNs;
    });
    tool.comm.UpdateBaudIndex = 5;
    QVERIFY(tool.choose(QStringLiteral("fw.bin"), firmwareBytes(131072)));
    QCOMPARE(qz::code(tool.run().ErrorCode), quint8(0));
    QCOMPARE(boot.flash(), expectedFlash(firmwareBytes(131072)));

    // Every frame that follows a reply (since the frame before it) leaves
    // max(1 ms, work) after the last such reply.
    const QList<RecordingPort::Call>& calls = port.calls();
    const qint64 expected = std::max(kMs, workNs);
    int checked = 0;
    qsizetype next = 0;
    qsizetype lastWrite = -1;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (calls[i].kind != RecordingPort::Kind::Write)
            continue;
        qint64 replyAt = -1;
        for (; next < replies.size() && replies[next].first <= i; ++next)
            if (replies[next].first > lastWrite)
                replyAt = replies[next].second;
        lastWrite = i;
        if (replyAt < 0)
            continue;
        QCOMPARE(calls[i].startNs - replyAt, expected);
        ++checked;
    }
    // Every frame after the first Reset but the Reset at the new speed
    // (whose pause runs from the speed change): the 2 x 512 image frames and
    // the commands around them.
    QCOMPARE(checked, 2 * FW_BLOCK_COUNT + 7);
}

QTEST_GUILESS_MAIN(TstFlashWire)
#include "tst_flash_wire.moc"
