// The virtual normal-mode controller, driven with raw request bytes from the
// tool end of the cable: its parameter store, its access rules, and the
// faults it plays.

#include "common/link_fixture.h"
#include "sim/normal_controller.h"

#include <QtTest>

using namespace qz;
using qz::sim::NormalController;
using qz::test::bytes;
using qz::test::responseFrame;
using Fault = NormalController::Fault;
using FaultRule = NormalController::FaultRule;

namespace {

// Builds a normal-mode request: five FFh, the code, 00h, the direction, the length, the payload,
// an XOR checksum over code, direction, length and payload, and a trailing 00h. For request(5, 0)
// the sum is 5 ^ 0 ^ 0 = 5, giving FF FF FF FF FF 05 00 00 00 05 00, which is 11 bytes.
QByteArray request(int code, int direction, const QByteArray& payload = QByteArray())
{
    QByteArray f(5, '\xFF');
    f.append(char(code)).append(char(0)).append(char(direction)).append(char(payload.size()));
    f.append(payload);
    quint8 sum = quint8(code) ^ quint8(direction) ^ quint8(payload.size());
    for (char ch : payload)
        sum ^= quint8(ch);
    f.append(char(sum)).append(char(0));
    return f;
}

QByteArray access(int mode, const QByteArray& password)
{
    // Uses code 127 with direction 1. The payload is the mode byte followed by the password, so
    // access(1, "739164") carries 7 payload bytes and its checksum covers all of them.
    return request(127, 1, QByteArray(1, char(mode)) + password);
}

QByteArray echo(int mode)
{
    // A granted access is expected to echo code 127 with status 0 and direction 1, followed by the
    // mode and six 00h bytes.
    return responseFrame(127, 0, 1, bytes({mode, 0, 0, 0, 0, 0, 0}));
}

QByteArray refused(int code, int direction)
{
    // A refusal echoes the request's code and direction with status 1 and no payload.
    return responseFrame(code, 1, direction, QByteArray());
}

struct Bench {
    VirtualPortPair pair;
    NormalController ctrl{pair.device()};
    QByteArray rx;
    int receiveEvents = 0;

    Bench()
    {
        VirtualPort& tool = pair.tool();
        tool.setSettings(qz::test::kLineSettings);
        // A threshold of 1 lets each arriving byte raise a receive event. The handler drains
        // everything waiting, so bytes that meet in the buffer come with a single event.
        tool.setReceiveThreshold(1);
        tool.openPort();
        // rx collects every byte the tool end receives, and receiveEvents counts the receive
        // events. The Stray and Split cases check that count.
        QObject::connect(&tool, &SerialPort::serialEvent, &tool, [this](int kind) {
            if (kind == EvReceive) {
                ++receiveEvents;
                rx.append(pair.tool().readAll());
            }
        });
        // The store holds an 8-byte model padded with spaces and 00h, and the serial " 12345". The
        // tests read the other values back as code 4 {200, 0}, code 5 {12, 3} (the firmware
        // version) and code 6 {7, 0}.
        ctrl.setStore(QByteArray("QZ81  \0\0", 8), " 12345", 200, 12, 3, 7);
        qz::test::settle();
    }
    // Sends the bytes and returns what came back once the line is quiet.
    QByteArray send(const QByteArray& bytes)
    {
        // rx and the counter are cleared first, so the result holds only answers to these bytes.
        // Answers held back by Late, Split or Duplicate gaps are waited for separately with QTRY
        // or waitUntil.
        rx.clear();
        receiveEvents = 0;
        pair.tool().writeBytes(bytes);
        qz::test::settle(40);
        return rx;
    }
};

}  // namespace

class TestNormalController : public QObject {
    Q_OBJECT
private slots:
    void readsNeedAccess();
    void accessRules_data();
    void accessRules();
    void writesNeedWriteAccess();
    void initialisationResetsStore();
    void framesFromPieces();
    void damagedRequestsUnanswered();
    void faults();
    void lateAndSlowAnswers();
    void ctsSwitch();
};

void TestNormalController::readsNeedAccess()
{
    Bench b;
    // Access is closed at start, so even a read of code 1 is refused.
    QCOMPARE(b.send(request(1, 0)), refused(1, 0));
    QCOMPARE(b.send(access(1, "739164")), echo(1));
    QCOMPARE(b.send(request(1, 0)), responseFrame(1, 0, 0, QByteArray("QZ81  \0\0", 8)));
    QCOMPARE(b.send(request(4, 0)), responseFrame(4, 0, 0, bytes({200, 0})));
    QCOMPARE(b.send(request(5, 0)), responseFrame(5, 0, 0, bytes({12, 3})));
    // an answer ends with its checksum: no trailing byte
    QCOMPARE(b.send(request(2, 0)).size(), 16);
    QCOMPARE(b.send(access(0, "739164")), echo(0));
    QCOMPARE(b.send(request(6, 0)), refused(6, 0));
    // With the echo length set to 1, the access answer carries only the mode byte instead of seven
    // bytes.
    b.ctrl.setAccessEchoLength(1);
    QCOMPARE(b.send(access(1, "739164")), responseFrame(127, 0, 1, bytes({1})));
    // Nine frames were sent (lines with send above), three of them access requests with code 127.
    QCOMPARE(b.ctrl.countReceived(127), 3);
    QCOMPARE(b.ctrl.received().size(), 9);
}

// Each row sets whether the controller is initialised and which mode is open, then asks for mode
// with password. The rows show that the serial number opens write access at any time. The default
// password opens it only once the controller is initialised. A request made while write access is
// already open succeeds even with a wrong password.
void TestNormalController::accessRules_data()
{
    QTest::addColumn<bool>("initialised");
    QTest::addColumn<int>("openBefore");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("granted");
    QTest::newRow("read, default password") << false << 0 << 1 << QByteArray("739164") << true;
    QTest::newRow("read, other password") << true << 0 << 1 << QByteArray("739165") << false;
    QTest::newRow("read, no password") << true << 0 << 1 << QByteArray() << false;
    QTest::newRow("write, serial number") << false << 0 << 2 << QByteArray(" 12345") << true;
    QTest::newRow("write, default before initialisation") << false << 0 << 2 << QByteArray("739164") << false;
    QTest::newRow("write, default after initialisation") << true << 0 << 2 << QByteArray("739164") << true;
    QTest::newRow("write, wrong password") << true << 0 << 2 << QByteArray(" 99999") << false;
    QTest::newRow("write, read access open") << false << 1 << 2 << QByteArray("x") << false;
    QTest::newRow("write, write access open") << false << 2 << 2 << QByteArray("x") << true;
    QTest::newRow("close, any password") << false << 2 << 0 << QByteArray() << true;
    QTest::newRow("unknown mode") << true << 0 << 3 << QByteArray("739164") << false;
}

void TestNormalController::accessRules()
{
    QFETCH(bool, initialised);
    QFETCH(int, openBefore);
    QFETCH(int, mode);
    QFETCH(QByteArray, password);
    QFETCH(bool, granted);
    Bench b;
    b.ctrl.setInitialised(initialised);
    b.ctrl.setAccessMode(openBefore);
    // A granted row expects the echo and the new mode. A refused row expects a refusal of code 127
    // with direction 1, and the mode it had before.
    QCOMPARE(b.send(access(mode, password)), granted ? echo(mode) : refused(127, 1));
    QCOMPARE(b.ctrl.accessMode(), granted ? mode : openBefore);
}

void TestNormalController::writesNeedWriteAccess()
{
    Bench b;
    // store is compared whole, to prove that neither a closed line nor read access changed
    // anything.
    const auto before = b.ctrl.store();
    QCOMPARE(b.send(request(1, 1, "NEWMODEL")), refused(1, 1));
    b.send(access(1, "739164"));
    QCOMPARE(b.send(request(1, 1, "NEWMODEL")), refused(1, 1));
    QCOMPARE(b.ctrl.store(), before);
    // The serial number opens write access. A write is then answered with direction 1 and the
    // bytes that were written.
    b.send(access(2, " 12345"));
    QCOMPARE(b.send(request(1, 1, "NEWMODEL")), responseFrame(1, 0, 1, "NEWMODEL"));
    QCOMPARE(b.ctrl.store().modelName, QByteArray("NEWMODEL"));
    // a field of the wrong length, and the firmware version, are refused
    QCOMPARE(b.send(request(2, 1, "12345")), refused(2, 1));
    QCOMPARE(b.send(request(5, 1, bytes({20, 0}))), refused(5, 1));
    QCOMPARE(b.ctrl.store().firmwareVersion, bytes({12, 3}));
    // Code 4 accepts a 2-byte write. A read of code 9 is refused.
    QCOMPARE(b.send(request(4, 1, bytes({9, 0}))), responseFrame(4, 0, 1, bytes({9, 0})));
    QCOMPARE(b.send(request(9, 0)), refused(9, 0));
}

void TestNormalController::initialisationResetsStore()
{
    Bench b;
    // After the simulated update the controller is uninitialised, reports firmware {13, 1}, and
    // refuses code 124 while access is closed.
    b.ctrl.simulateFirmwareUpdate(13, 1);
    QVERIFY(!b.ctrl.initialised());
    QCOMPARE(b.send(request(124, 1)), refused(124, 1));  // access closed
    b.send(access(2, " 12345"));
    // Code 124 with direction 1 and no payload initialises the controller. The store becomes the
    // blank store, except that the firmware version keeps the updated bytes.
    QCOMPARE(b.send(request(124, 1)), responseFrame(124, 0, 1, QByteArray()));
    NormalController::Store blank = NormalController::blankStore();
    blank.firmwareVersion = bytes({13, 1});
    QCOMPARE(b.ctrl.store(), blank);
    QVERIFY(b.ctrl.initialised());
    // now the default password opens write access as well
    b.send(access(0, "739164"));
    QCOMPARE(b.send(access(2, "739164")), echo(2));
}

void TestNormalController::framesFromPieces()
{
    Bench b;
    const QByteArray req = access(1, "739164");
    // noise before the preamble, an extra FF, and the frame in three writes
    b.pair.tool().writeBytes(bytes({0x00, 0x13, 0xFF}));
    // The three writes include a sixth FFh in a row and split the frame at bytes 3 and 9. The
    // parser still finds exactly one frame with its 7-byte payload.
    b.pair.tool().writeBytes(req.left(3));
    b.pair.tool().writeBytes(req.mid(3, 6));
    QCOMPARE(b.send(req.mid(9)), echo(1));
    QCOMPARE(b.ctrl.received().size(), 1);
    QCOMPARE(b.ctrl.received()[0].payload, QByteArray("\x01"
                                                      "739164"));
    // two frames in one write: two answers
    QCOMPARE(b.send(request(5, 0) + request(6, 0)),
             responseFrame(5, 0, 0, bytes({12, 3})) + responseFrame(6, 0, 0, bytes({7, 0})));
}

void TestNormalController::damagedRequestsUnanswered()
{
    Bench b;
    QByteArray badSum = access(1, "739164");
    // Flips bit 6 of the checksum, which is the second byte from the end.
    badSum[badSum.size() - 2] = char(badSum[badSum.size() - 2] ^ 0x40);
    QByteArray noTrailer = access(1, "739164");
    // Replaces the trailing 00h with 55h.
    noTrailer[noTrailer.size() - 1] = 0x55;
    QVERIFY(b.send(badSum).isEmpty());
    QVERIFY(b.send(noTrailer).isEmpty());
    // Neither frame is answered or opens access. Both are logged, the first is marked not
    // well-formed, and neither counts under code 127.
    QCOMPARE(b.ctrl.accessMode(), 0);
    QCOMPARE(b.ctrl.received().size(), 2);
    QVERIFY(!b.ctrl.received()[0].wellFormed);
    QCOMPARE(b.ctrl.countReceived(127), 0);
}

void TestNormalController::faults()
{
    Bench b;
    // Read access is opened first, so code 5 reads succeed whenever no fault fires.
    b.send(access(1, "739164"));
    const QByteArray fv = responseFrame(5, 0, 0, bytes({12, 3}));

    // Busy with times 2 answers twice with status 51 and no data; the third request is answered
    // normally.
    b.ctrl.addFault(FaultRule{.fault = Fault::Busy, .code = 5, .times = 2});
    QCOMPARE(b.send(request(5, 0)), responseFrame(5, 51, 0, QByteArray()));
    QCOMPARE(b.send(request(5, 0)), responseFrame(5, 51, 0, QByteArray()));
    QCOMPARE(b.send(request(5, 0)), fv);

    // Refuse with times unset fires once with status 7, because the next request at skip time is
    // answered normally.
    b.ctrl.addFault(FaultRule{.fault = Fault::Refuse, .code = 5, .status = 7});
    QCOMPARE(b.send(request(5, 0)), responseFrame(5, 7, 0, QByteArray()));

    // skip=1 lets one matching request through before Silence fires. The request after the silent
    // one is answered normally again.
    b.ctrl.addFault(FaultRule{.fault = Fault::Silence, .code = 5, .skip = 1});
    QCOMPARE(b.send(request(5, 0)), fv);
    QVERIFY(b.send(request(5, 0)).isEmpty());
    QCOMPARE(b.send(request(5, 0)), fv);

    b.ctrl.addFault(FaultRule{.fault = Fault::BadChecksum, .code = 5});
    QByteArray damaged = b.send(request(5, 0));
    // Bytes 0 to 10 match the normal answer, and only byte 11 differs.
    QCOMPARE(damaged.left(11), fv.left(11));
    QVERIFY(damaged[11] != fv[11]);

    b.ctrl.addFault(FaultRule{.fault = Fault::WrongLength, .code = 1, .length = 9});
    // WrongLength 9 returns the 8 stored model bytes plus one 00h.
    QCOMPARE(b.send(request(1, 0)), responseFrame(1, 0, 0, QByteArray("QZ81  \0\0\0", 9)));

    b.ctrl.addFault(FaultRule{.fault = Fault::Stray, .code = 5, .bytes = bytes({1, 2, 3, 4})});
    // The stray bytes follow the answer so closely that one receive event carries both.
    QCOMPARE(b.send(request(5, 0)), fv + bytes({1, 2, 3, 4}));
    QCOMPARE(b.receiveEvents, 1);

    // pieces a moment apart (written back to back they reach the other end
    // together, as from a driver)
    b.ctrl.addFault(FaultRule{.fault = Fault::Split, .code = 5, .delayMs = 20, .pieces = {1, 3, 8}});
    b.rx.clear();
    b.receiveEvents = 0;
    // Written directly rather than through send, then polled with QTRY_COMPARE. Pieces of 1, 3 and
    // 8 bytes, 20 ms apart, then arrive with at least two events.
    b.pair.tool().writeBytes(request(5, 0));
    QTRY_COMPARE(b.rx, fv);
    QVERIFY(b.receiveEvents >= 2);  // pieces that meet in the buffer come with one event

    // a late duplicate of the last answer right before this one
    const QByteArray serialAnswer = b.send(request(2, 0));
    b.ctrl.addFault(FaultRule{.fault = Fault::Duplicate, .code = 2});
    // The duplicate is the previous answer sent again just before this one, so the result is the
    // serial answer twice.
    QCOMPARE(b.send(request(2, 0)), serialAnswer + serialAnswer);
    // ... or by itself, the answer a moment after it
    const QByteArray itemAnswer = responseFrame(4, 0, 0, bytes({200, 0}));
    b.ctrl.addFault(FaultRule{.fault = Fault::Duplicate, .code = 4, .delayMs = 20});
    b.rx.clear();
    b.receiveEvents = 0;
    b.pair.tool().writeBytes(request(4, 0));
    // With delayMs 20 the stale copy, still the serial answer, comes first, and this request's own
    // answer follows it.
    QTRY_COMPARE(b.rx, serialAnswer + itemAnswer);

    // an answer of another code: the request is acted on, the answer carries
    // the chosen code and the request's data
    b.ctrl.addFault(FaultRule{.fault = Fault::OtherCode, .code = 5, .answerCode = 7});
    // The answer carries code 7 but the version bytes of code 5. The following request gets the
    // normal answer, because the rule fires once.
    QCOMPARE(b.send(request(5, 0)), responseFrame(7, 0, 0, bytes({12, 3})));
    QCOMPARE(b.send(request(5, 0)), fv);  // once only

    b.ctrl.addFault(FaultRule{.fault = Fault::EchoMode, .code = 127, .mode = 2, .status = 0});
    // EchoMode makes the echo report mode 0 while access really opens to mode 2.
    QCOMPARE(b.send(access(2, " 12345")), echo(0));
    QCOMPARE(b.ctrl.accessMode(), 2);
}

void TestNormalController::lateAndSlowAnswers()
{
    Bench b;
    QElapsedTimer clock;
    // Late holds the code 127 answer for 30 ms. Timing from just before the send shows the delay
    // was kept.
    b.ctrl.addFault(FaultRule{.fault = Fault::Late, .code = 127, .delayMs = 30});
    clock.start();
    b.send(access(2, " 12345"));
    QVERIFY(qz::test::waitUntil([&] { return b.rx == echo(2); }));
    QVERIFY(clock.elapsed() >= 30);

    // Write access is still open from the step above, so initialisation is granted and its answer
    // is delayed by 50 ms.
    b.ctrl.setInitDelayMs(50);
    clock.restart();
    b.send(request(124, 1));
    QVERIFY(qz::test::waitUntil([&] { return b.rx == responseFrame(124, 0, 1, QByteArray()); }));
    QVERIFY(clock.elapsed() >= 50);
}

void TestNormalController::ctsSwitch()
{
    Bench b;
    // CTS starts asserted. Clearing it is checked after settle; setting it again is checked at
    // once.
    QVERIFY(b.pair.tool().getCts());
    b.ctrl.setCtsAsserted(false);
    qz::test::settle();
    QVERIFY(!b.pair.tool().getCts());
    b.ctrl.setCtsAsserted(true);
    QVERIFY(b.pair.tool().getCts());
}

QTEST_GUILESS_MAIN(TestNormalController)
#include "tst_normal_controller.moc"
