// The normal-mode link against a device end driven byte by byte. Ticks are
// given by hand (LinkRig), so the order of sends, answers and ticks is fixed
// by the test and no result depends on the machine's speed.

#include "common/link_fixture.h"
#include "common/recording_port.h"
#include "link/command_frame.h"

#include <QtTest>

using namespace qz;
using qz::test::bytes;
using qz::test::ControllerRig;
using qz::test::LinkRig;
using qz::test::responseFrame;
using Fault = qz::sim::NormalController::Fault;
using FaultRule = qz::sim::NormalController::FaultRule;

Q_DECLARE_METATYPE(qz::sim::NormalController::FaultRule)

namespace {

const QByteArray kModel("QZ81  \0\0", 8);

QByteArray fvAnswer()
{
    return responseFrame(CMD_FIRMWARE_VERSION, 0, 0, bytes({12, 3}));
}

int countOf(const QStringList& list, const QString& text)
{
    return static_cast<int>(list.count(text));
}

}  // namespace

class TestNormalLink : public QObject {
    Q_OBJECT
private slots:
    void firstSendFrameAndStatus();
    void responseInPieces_data();
    void responseInPieces();
    void bytesAfterFrameDropped();
    void answerOfAnotherCodeIsTheAnswer_data();
    void answerOfAnotherCodeIsTheAnswer();
    void initialisationAnsweredWithAnotherCode();
    void lateDuplicateGuardIsNarrow_data();
    void lateDuplicateGuardIsNarrow();
    void unansweredRequestFails_data();
    void unansweredRequestFails();
    void busyRetriedWithoutLimit();
    void noCtsEndsRun();
    void paramInitWaitsWithoutTimer();
    void overlongLengthIsCorruptData();
    void nothingHappensOutsideRun();
    void lateAnswerCrossesResend();
    void runEndClosesPortUnlessAccessOpen_data();
    void runEndClosesPortUnlessAccessOpen();
    void stopHonoursAccess_data();
    void stopHonoursAccess();
    void strayFrameDuringInit_data();
    void strayFrameDuringInit();
    void byteLandingWhileReadIsKept();
    void preambleByteAfterFrameKept_data();
    void preambleByteAfterFrameKept();
    void dataByteNeverTakenTwiceAsLength();
    void retriesStartAtZeroEachRun();
    void tickTakesAnswerThatArrived_data();
    void tickTakesAnswerThatArrived();
    void tickOutOfTurnSendsNothing_data();
    void tickOutOfTurnSendsNothing();
    void controllerRead();
    void faultsRecovered_data();
    void faultsRecovered();
    void portLostEndsRun();
    void abortEndsRunAtOnce();
    void openPortFailure_data();
    void openPortFailure();
    void openPortClosesPortLeftOpen();
    void resetAsBuilt();
};

void TestNormalLink::firstSendFrameAndStatus()
{
    LinkRig rig;
    rig.startRun({{CMD_FIRMWARE_VERSION, DIR_READ}, {CMD_ITEM_04, DIR_WRITE}});
    QCOMPARE(rig.tool().written(), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0, 5, 0}));
    QCOMPARE(rig.log.status2, (QStringList{"Send", "Wait"}));
    QVERIFY(rig.tmrComm.isEnabled());
    // every record was summed when the run started
    QCOMPARE(rig.L().Queue[1].Checksum, quint8(4 ^ 1 ^ 2));
    QCOMPARE(rig.L().QueueRemaining, 0);

    rig.answer(fvAnswer());
    rig.tick();
    QCOMPARE(rig.sent().size(), 2);
    QCOMPARE(rig.sent()[1], bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 1, 2, 0, 0, 4 ^ 1 ^ 2, 0}));
}

void TestNormalLink::responseInPieces_data()
{
    QTest::addColumn<QList<int>>("pieces");
    QTest::newRow("1, 3, 8") << QList<int>{1, 3, 8};
    QTest::newRow("8, 1, 3") << QList<int>{8, 1, 3};
    QTest::newRow("9, 3") << QList<int>{9, 3};
    QTest::newRow("11, 1") << QList<int>{11, 1};
    QTest::newRow("whole") << QList<int>{12};
}

void TestNormalLink::responseInPieces()
{
    QFETCH(QList<int>, pieces);
    LinkRig rig;
    rig.startRun({{CMD_FIRMWARE_VERSION, DIR_READ}});
    rig.log.status2.clear();
    const QByteArray frame = fvAnswer();
    QCOMPARE(frame.size(), 12);
    int at = 0;
    for (int i = 0; i < pieces.size(); ++i) {
        rig.answer(frame.mid(at, pieces[i]));
        at += pieces[i];
        const bool last = i == pieces.size() - 1;
        QCOMPARE(rig.L().LinkBusy, !last);
        QCOMPARE(rig.result().Values.FirmwareVersion,
                 last ? (std::array<quint8, 2>{12, 3}) : (std::array<quint8, 2>{}));
    }
    // parsed once, when the last piece made it whole
    QCOMPARE(countOf(rig.log.status2, "Recv"), pieces.size());
    QCOMPARE(rig.log.status2.last(), QStringLiteral("Ready"));
    QCOMPARE(countOf(rig.log.status2, "Ready"), 1);
    QVERIFY(rig.L().RxBuffer.isEmpty());
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(0));
}

void TestNormalLink::bytesAfterFrameDropped()
{
    LinkRig rig;
    rig.startRun({{CMD_FIRMWARE_VERSION, DIR_READ}, {CMD_ITEM_06, DIR_READ}});
    rig.answer(fvAnswer() + bytes({0xFF, 0x02, 0x00, 0x09}));
    QVERIFY(rig.L().RxBuffer.isEmpty());
    QCOMPARE(rig.result().Values.FirmwareVersion, (std::array<quint8, 2>{12, 3}));
    rig.tick();
    rig.answer(responseFrame(CMD_ITEM_06, 0, 0, bytes({7, 0})));
    QCOMPARE(rig.result().Values.Item06Value, quint8(7));
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(rig.sent().size(), 2);
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(0));
}

// The answer's code is not compared with the request's: a good frame of any
// code answers the request in flight and is dispatched by its own code.
void TestNormalLink::answerOfAnotherCodeIsTheAnswer_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("item06");     // Item06Value afterwards
    QTest::addColumn<QString>("model");  // ModelName afterwards
    QTest::newRow("item 6 answered as code 7")
        << int(CMD_ITEM_06) << responseFrame(7, 0, 0, bytes({9, 0})) << 0 << QString();
    QTest::newRow("item 6 answered as code 0")
        << int(CMD_ITEM_06) << responseFrame(0, 0, 0, QByteArray()) << 0 << QString();
    QTest::newRow("item 6 answered as model name")
        << int(CMD_ITEM_06) << responseFrame(CMD_MODEL_NAME, 0, 0, kModel) << 0 << QString::fromLatin1(kModel);
    QTest::newRow("model name answered as item 6")
        << int(CMD_MODEL_NAME) << responseFrame(CMD_ITEM_06, 0, 0, bytes({9, 0})) << 9 << QString();
}

void TestNormalLink::answerOfAnotherCodeIsTheAnswer()
{
    QFETCH(int, request);
    QFETCH(QByteArray, answer);
    QFETCH(int, item06);
    QFETCH(QString, model);
    LinkRig rig;
    rig.startRun({{CMD_ACCESS_MODE, DIR_WRITE}, {quint8(request), DIR_READ}, {CMD_FIRMWARE_VERSION, DIR_READ}});
    rig.answer(responseFrame(CMD_ACCESS_MODE, 0, 1, bytes({1})));
    rig.tick();
    QCOMPARE(rig.sent().size(), 2);
    rig.answer(answer);
    QVERIFY(rig.L().ResponseOk);
    QCOMPARE(int(rig.result().Values.Item06Value), item06);
    QCOMPARE(rig.result().Values.ModelName, model);
    // what was requested is not marked as read
    QVERIFY(!rig.result().ValuesRead.test(request));
    rig.tick();  // the next request, no resend
    QCOMPARE(rig.sent().size(), 3);
    QCOMPARE(quint8(rig.sent().at(2)[5]), CMD_FIRMWARE_VERSION);
    rig.answer(fvAnswer());
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(0));
    QCOMPARE(rig.sent().size(), 3);
}

// The initialisation answered with another code (here 0) ends its run: the
// controller has done it, and it is never sent again.
void TestNormalLink::initialisationAnsweredWithAnotherCode()
{
    LinkRig rig;
    rig.startRun({{CMD_ACCESS_MODE, DIR_WRITE}, {CMD_PARAM_INIT, DIR_WRITE}});
    rig.answer(responseFrame(CMD_ACCESS_MODE, 0, 1, bytes({2})));
    rig.tick();
    QCOMPARE(quint8(rig.sent().last()[5]), CMD_PARAM_INIT);
    rig.answer(responseFrame(0, 0, 1, QByteArray()));
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(0));
    QCOMPARE(rig.sent().size(), 2);
}

// Only a frame carrying the code of the request answered just before is
// passed over, and only while a request of another code is in flight.
void TestNormalLink::lateDuplicateGuardIsNarrow_data()
{
    QTest::addColumn<QList<int>>("codes");  // the run's requests
    QTest::addColumn<int>("frameCode");     // a frame arriving for the last request
    QTest::addColumn<bool>("skipped");
    QTest::newRow("code of the request just before") << QList<int>{1, 2, 4} << 2 << true;
    QTest::newRow("code of the one before that") << QList<int>{1, 2, 4} << 1 << false;
    QTest::newRow("same code twice in a row") << QList<int>{127, 5, 5} << 5 << false;
    QTest::newRow("code of the request in flight") << QList<int>{1, 2, 4} << 4 << false;
    QTest::newRow("first request of a run") << QList<int>{2} << 127 << false;
}

void TestNormalLink::lateDuplicateGuardIsNarrow()
{
    QFETCH(QList<int>, codes);
    QFETCH(int, frameCode);
    QFETCH(bool, skipped);
    LinkRig rig;
    // The run before ended with an access-mode answer (access open: the
    // port stays open).
    rig.startRun({{CMD_ACCESS_MODE, DIR_WRITE}});
    rig.answer(responseFrame(CMD_ACCESS_MODE, 0, 1, bytes({1})));
    QVERIFY(!rig.L().LinkBusy);
    rig.tool().clearWritten();

    for (int code : codes)
        rig.enqueue(quint8(code), DIR_READ);
    rig.startQueued();
    for (int i = 0; i + 1 < codes.size(); ++i) {
        rig.answer(responseFrame(codes[i], 0, 0, QByteArray()));
        QVERIFY(rig.L().ResponseOk);
        rig.tick();
    }
    QCOMPARE(rig.sent().size(), codes.size());
    rig.answer(responseFrame(frameCode, 0, 0, QByteArray()));
    QCOMPARE(rig.L().LinkBusy, skipped);
    QCOMPARE(rig.L().ResponseOk, !skipped);
    if (skipped) {
        // the answer itself still comes, and is taken
        rig.answer(responseFrame(codes.last(), 0, 0, QByteArray()));
        QVERIFY(!rig.L().LinkBusy);
    }
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(0));
    QCOMPARE(rig.sent().size(), codes.size());
}

void TestNormalLink::unansweredRequestFails_data()
{
    QTest::addColumn<QByteArray>("reply");
    QByteArray badSum = responseFrame(CMD_MODEL_NAME, 0, 0, kModel);
    badSum[badSum.size() - 1] = char(badSum.back() ^ 0x01);
    QTest::newRow("refused (status 1)") << responseFrame(CMD_MODEL_NAME, 1, 0, QByteArray());
    QTest::newRow("bad checksum") << badSum;
    QTest::newRow("silence") << QByteArray();
    QTest::newRow("length byte 250") << QByteArray(5, '\xFF') + bytes({1, 0, 0, 250}) + QByteArray(20, 'a');
}

void TestNormalLink::unansweredRequestFails()
{
    QFETCH(QByteArray, reply);
    LinkRig rig;
    rig.responder = [&](const QByteArray&) { return reply; };
    rig.startRun({{CMD_MODEL_NAME, DIR_READ}, {CMD_SERIAL_NUMBER, DIR_READ}});
    for (int i = 0; i < 50 && rig.L().LinkBusy; ++i)
        rig.tick();
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(12));
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(rig.L().QueueRemaining, -1);
    // the first send and 10 resends, all of the same request
    const QList<QByteArray> sent = rig.sent();
    QCOMPARE(sent.size(), 11);
    for (const QByteArray& f : sent)
        QCOMPARE(f, sent.first());
    QCOMPARE(countOf(rig.log.status2, "Retry"), 10);
    QCOMPARE(rig.log.status2.last(), QStringLiteral("Ready"));
    QVERIFY(rig.result().Values.ModelName.isEmpty());
    QVERIFY(!rig.tool().isOpen());
    QVERIFY(!rig.tmrComm.isEnabled());
}

void TestNormalLink::busyRetriedWithoutLimit()
{
    LinkRig rig;
    int busy = 30;
    rig.responder = [&](const QByteArray&) {
        if (busy > 0) {
            --busy;
            return responseFrame(CMD_MODEL_NAME, STATUS_BUSY, 0, QByteArray());
        }
        return responseFrame(CMD_MODEL_NAME, 0, 0, kModel);
    };
    rig.startRun({{CMD_MODEL_NAME, DIR_READ}});
    for (int i = 0; i < 100 && rig.L().LinkBusy; ++i)
        rig.tick();
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(0));
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(rig.sent().size(), 31);
    QCOMPARE(rig.result().Values.ModelName.toLatin1(), kModel);
}

void TestNormalLink::noCtsEndsRun()
{
    LinkRig rig;
    rig.device().setRts(false);
    qz::test::settle();
    rig.startRun({{CMD_MODEL_NAME, DIR_READ}});
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(13));
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(rig.L().QueueRemaining, -1);
    QVERIFY(rig.tool().written().isEmpty());
    QVERIFY(!rig.tmrComm.isEnabled());
    QCOMPARE(rig.log.status2.last(), QStringLiteral("Ready"));
}

void TestNormalLink::paramInitWaitsWithoutTimer()
{
    LinkRig rig;
    rig.startRun({{CMD_ACCESS_MODE, DIR_WRITE}, {CMD_PARAM_INIT, DIR_WRITE}});
    rig.answer(responseFrame(CMD_ACCESS_MODE, 0, 1, bytes({2})));
    QVERIFY(rig.L().AccessOpen);
    rig.tick();
    QCOMPARE(quint8(rig.sent().last()[5]), CMD_PARAM_INIT);
    // no tick runs while the initialisation is out
    QVERIFY(!rig.tmrComm.isEnabled());
    // a rejected answer brings the timer back and the usual retry rules
    rig.answer(responseFrame(CMD_PARAM_INIT, 1, 1, QByteArray()));
    QVERIFY(rig.tmrComm.isEnabled());
    rig.tick();
    QCOMPARE(rig.sent().size(), 3);
    QVERIFY(!rig.tmrComm.isEnabled());
    rig.answer(responseFrame(CMD_PARAM_INIT, 0, 1, QByteArray()));
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(0));
    // the controller's access is still open: the port stays open
    QVERIFY(rig.tool().isOpen());

    // a run that begins with the initialisation leaves the timer off too
    LinkRig first;
    first.startRun({{CMD_PARAM_INIT, DIR_WRITE}});
    QVERIFY(first.L().LinkBusy);
    QVERIFY(!first.tmrComm.isEnabled());
}

void TestNormalLink::overlongLengthIsCorruptData()
{
    LinkRig rig;
    rig.startRun({{CMD_FIRMWARE_VERSION, DIR_READ}});
    rig.answer(QByteArray(5, '\xFF') + bytes({5, 0, 0, 246}) + QByteArray(3, 'a'));
    QVERIFY(rig.L().RxBuffer.isEmpty());
    QVERIFY(rig.L().LinkBusy);
    QVERIFY(!rig.L().ResponseOk);
    QCOMPARE(rig.result().Values.FirmwareVersion, (std::array<quint8, 2>{}));
    // the link is back in step: the resend's answer is taken
    rig.tick();
    QCOMPARE(rig.sent().size(), 2);
    rig.answer(fvAnswer());
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(rig.result().Values.FirmwareVersion, (std::array<quint8, 2>{12, 3}));

    // the longest response there is (245 bytes of payload) is still taken
    LinkRig big;
    big.startRun({{CMD_ITEM_06, DIR_READ}});
    big.answer(responseFrame(CMD_ITEM_06, 0, 0, QByteArray(245, '\x01')));
    QVERIFY(!big.L().LinkBusy);
    QCOMPARE(qz::code(big.result().ErrorCode), quint8(0));
}

void TestNormalLink::nothingHappensOutsideRun()
{
    LinkRig rig;
    rig.openAccess();  // keeps the port open after the run
    rig.startRun({{CMD_FIRMWARE_VERSION, DIR_READ}});
    rig.answer(fvAnswer());
    QVERIFY(!rig.L().LinkBusy);
    QVERIFY(rig.tool().isOpen());
    const QByteArray wire = rig.tool().written();

    // a rejected frame, an accepted one, and a partial one arrive between runs
    rig.answer(responseFrame(CMD_ITEM_04, 1, 0, QByteArray()));
    rig.answer(responseFrame(CMD_ITEM_04, 0, 0, bytes({9, 0})));
    rig.answer(QByteArray(5, '\xFF') + bytes({6, 0}));
    QVERIFY(!rig.tmrComm.isEnabled());
    rig.tick();
    rig.tick();
    QCOMPARE(rig.tool().written(), wire);
    QCOMPARE(rig.result().Values.Item04Value, quint8(0));
    QVERIFY(rig.L().RxBuffer.isEmpty());

    // and the next run starts clean
    rig.startRun({{CMD_ITEM_06, DIR_READ}});
    rig.answer(responseFrame(CMD_ITEM_06, 0, 0, bytes({4, 0})));
    QCOMPARE(rig.result().Values.Item06Value, quint8(4));
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(0));
}

void TestNormalLink::lateAnswerCrossesResend()
{
    LinkRig rig;
    const QByteArray serial(" 12345");
    rig.startRun({{CMD_MODEL_NAME, DIR_READ}, {CMD_SERIAL_NUMBER, DIR_READ}, {CMD_ITEM_04, DIR_READ}});
    rig.tick();  // no answer within a tick: resent
    QCOMPARE(rig.sent().size(), 2);
    rig.answer(responseFrame(CMD_MODEL_NAME, 0, 0, kModel));  // the late answer
    rig.tick();                                               // serial number requested
    rig.answer(responseFrame(CMD_MODEL_NAME, 0, 0, kModel));  // the answer to the resend
    QVERIFY(!rig.L().ResponseOk);                             // does not answer the serial number
    rig.answer(responseFrame(CMD_SERIAL_NUMBER, 0, 0, serial));
    QVERIFY(rig.L().ResponseOk);
    rig.tick();  // item 4 requested
    QVERIFY(rig.L().LinkBusy);
    rig.answer(responseFrame(CMD_ITEM_04, 0, 0, bytes({200, 0})));
    // every value was read by its own answer, none is taken for another
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(0));
    QCOMPARE(rig.result().Values.ModelName.toLatin1(), kModel);
    QCOMPARE(rig.result().Values.SerialNumber.toLatin1(), serial);
    QCOMPARE(rig.result().Values.Item04Value, quint8(200));
    QCOMPARE(rig.sent().size(), 4);
}

void TestNormalLink::runEndClosesPortUnlessAccessOpen_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("portOpen");
    QTest::newRow("closed confirmed") << 0 << false;
    QTest::newRow("read confirmed") << 1 << true;
    QTest::newRow("write confirmed") << 2 << true;
}

void TestNormalLink::runEndClosesPortUnlessAccessOpen()
{
    QFETCH(int, mode);
    QFETCH(bool, portOpen);
    LinkRig rig;
    rig.busy = true;
    rig.startRun({{CMD_ACCESS_MODE, DIR_WRITE}});
    rig.answer(responseFrame(CMD_ACCESS_MODE, 0, 1, bytes({mode, 0, 0, 0, 0, 0, 0})));
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(rig.tool().isOpen(), portOpen);
    QCOMPARE(rig.log.status2.last(), QStringLiteral("Ready"));
    QVERIFY(!rig.busy);
    QVERIFY(!rig.tmrComm.isEnabled());
}

void TestNormalLink::stopHonoursAccess_data()
{
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<bool>("accessOpen");
    QTest::addColumn<bool>("portOpenAfter");
    QTest::addColumn<bool>("accessOpenAfter");
    QTest::newRow("open, access open") << true << true << true << true;
    QTest::newRow("open, access closed") << true << false << false << false;
    QTest::newRow("closed, access open") << false << true << false << false;
}

void TestNormalLink::stopHonoursAccess()
{
    QFETCH(bool, portOpen);
    QFETCH(bool, accessOpen);
    QFETCH(bool, portOpenAfter);
    QFETCH(bool, accessOpenAfter);
    LinkRig rig;
    // The controller confirms its access open or closed; the run goes on.
    rig.startRun({{CMD_ACCESS_MODE, DIR_WRITE}, {CMD_MODEL_NAME, DIR_READ}, {CMD_SERIAL_NUMBER, DIR_READ}});
    rig.answer(responseFrame(CMD_ACCESS_MODE, 0, 1, bytes({accessOpen ? 1 : 0})));
    rig.tick();
    QVERIFY(rig.L().LinkBusy);
    QCOMPARE(rig.L().AccessOpen, accessOpen);
    if (!portOpen)
        rig.tool().closePort();
    rig.busy = true;
    rig.link.subCommStop();
    QCOMPARE(rig.tool().isOpen(), portOpenAfter);
    QCOMPARE(rig.L().AccessOpen, accessOpenAfter);
    QCOMPARE(rig.L().QueueRemaining, -1);
    QCOMPARE(rig.L().QueueLast, 0);
    QVERIFY(!rig.L().LinkBusy);
    QVERIFY(rig.L().ResponseOk);
    QVERIFY(!rig.tmrComm.isEnabled());
    QVERIFY(!rig.busy);
    QCOMPARE(rig.log.status2.last(), QStringLiteral("Ready"));
    QCOMPARE(rig.L().Queue[0].Code, quint8(0));
}

// A frame carrying the code of the access-mode answer comes while the
// initialisation is out: the late duplicate of that answer, or the
// controller answering the initialisation with it. The initialisation is
// never sent again and waits without a limit, so the frame is its answer:
// the run ends, and the controller is initialised once.
void TestNormalLink::strayFrameDuringInit_data()
{
    QTest::addColumn<bool>("oneRead");
    QTest::newRow("stray and answer in one read") << true;
    QTest::newRow("stray alone, answer later") << false;
}

void TestNormalLink::strayFrameDuringInit()
{
    QFETCH(bool, oneRead);
    LinkRig rig;
    rig.startRun({{CMD_ACCESS_MODE, DIR_WRITE}, {CMD_PARAM_INIT, DIR_WRITE}});
    const QByteArray access = responseFrame(CMD_ACCESS_MODE, 0, 1, bytes({2}));
    rig.answer(access);
    rig.tick();
    QCOMPARE(quint8(rig.sent().last()[5]), CMD_PARAM_INIT);
    QVERIFY(!rig.tmrComm.isEnabled());
    const QByteArray init = responseFrame(CMD_PARAM_INIT, 0, 1, QByteArray());
    if (oneRead) {
        rig.answer(access + init);
    } else {
        rig.answer(access);
        QVERIFY(!rig.L().LinkBusy);
        // the answer that follows comes between runs: dropped, nothing sent
        rig.answer(init);
        rig.tick();
    }
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(0));
    QVERIFY(rig.L().AccessOpen);
    int inits = 0;
    for (const QByteArray& f : rig.sent())
        inits += quint8(f[5]) == CMD_PARAM_INIT;
    QCOMPARE(inits, 1);
    QCOMPARE(rig.sent().size(), 2);
}

// The last byte of an answer lands in the port while the link reads the
// bytes before it. The port is never flushed after a read, so the byte is
// read at the next event and the answer is whole, with no resend.
void TestNormalLink::byteLandingWhileReadIsKept()
{
    qz::VirtualPortPair pair;
    qz::test::RecordingPort port(pair.tool());
    NormalLink link(port);
    link.setTickInterval(0);
    for (VirtualPort* p : {&pair.tool(), &pair.device()}) {
        p->setSettings(qz::test::kLineSettings);
        p->setReceiveThreshold(1);
        p->openPort();
    }
    pair.device().setRts(true);
    qz::test::settle();

    ParameterImage params;
    AccessState access;
    CommandQueue queue;
    qint32 count = 0;
    subEnqueueCommand(queue, count, CMD_MODEL_NAME, DIR_READ, params, access);
    subEnqueueCommand(queue, count, CMD_SERIAL_NUMBER, DIR_READ, params, access);
    link.start(std::move(queue));
    qz::test::settle();

    const QByteArray answer = responseFrame(CMD_MODEL_NAME, 0, 0, kModel);
    bool landed = false;
    port.afterRead = [&] {
        if (landed)
            return;
        landed = true;
        pair.device().writeBytes(answer.right(1));
    };
    pair.device().writeBytes(answer.left(answer.size() - 1));
    qz::test::settle();
    QVERIFY(landed);
    QVERIFY(link.state().ResponseOk);
    QCOMPARE(link.result().Values.ModelName.toLatin1(), kModel);

    const QByteArray serial(" 12345");
    link.subNextSend();
    qz::test::settle();
    pair.device().writeBytes(responseFrame(CMD_SERIAL_NUMBER, 0, 0, serial));
    qz::test::settle();
    QVERIFY(!link.state().LinkBusy);
    QCOMPARE(qz::code(link.result().ErrorCode), quint8(0));
    QCOMPARE(link.result().Values.SerialNumber.toLatin1(), serial);
    // the model name asked once, the serial number once
    QCOMPARE(qz::test::splitRequests(pair.tool().written()).size(), 2);
}

// The model name's answer came late and was asked again; the answer to the
// resend begins (FFh) in the same read that ends the first answer. The FFh is
// kept: the duplicate is whole and dropped, or its rest, arriving after the
// next request, is no frame (four FFh) and dropped; its data never passes
// for a length, and the serial number's answer is taken.
void TestNormalLink::preambleByteAfterFrameKept_data()
{
    QTest::addColumn<bool>("restBeforeNextRequest");
    QTest::newRow("the rest before the next request") << true;
    QTest::newRow("the rest after the next request") << false;
}

void TestNormalLink::preambleByteAfterFrameKept()
{
    QFETCH(bool, restBeforeNextRequest);
    LinkRig rig;
    const QByteArray serial(" 12345");
    rig.startRun({{CMD_MODEL_NAME, DIR_READ}, {CMD_SERIAL_NUMBER, DIR_READ}, {CMD_ITEM_04, DIR_READ}});
    rig.tick();  // no answer within a tick: resent
    QCOMPARE(rig.sent().size(), 2);
    const QByteArray model = responseFrame(CMD_MODEL_NAME, 0, 0, kModel);
    rig.answer(model + model.left(1));
    QVERIFY(rig.L().ResponseOk);
    if (restBeforeNextRequest)
        rig.answer(model.mid(1));
    rig.tick();  // serial number requested
    QCOMPARE(quint8(rig.sent().last()[5]), CMD_SERIAL_NUMBER);
    if (!restBeforeNextRequest)
        rig.answer(model.mid(1));
    rig.answer(responseFrame(CMD_SERIAL_NUMBER, 0, 0, serial));
    QVERIFY(rig.L().ResponseOk);
    rig.tick();
    rig.answer(responseFrame(CMD_ITEM_04, 0, 0, bytes({200, 0})));
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(0));
    QCOMPARE(rig.result().Values.ModelName.toLatin1(), kModel);
    QCOMPARE(rig.result().Values.SerialNumber.toLatin1(), serial);
    QCOMPARE(rig.result().Values.Item04Value, quint8(200));
    QCOMPARE(rig.sent().size(), 4);
}

// An answer lost its length byte on the way: its first data byte ('Q', 81)
// stands where the length should be. It is read as a length once; when the
// answer to the resend is whole behind it, the broken frame is given up and
// that answer taken, instead of waiting for 91 bytes and swallowing it.
void TestNormalLink::dataByteNeverTakenTwiceAsLength()
{
    LinkRig rig;
    const QByteArray serial(" 12345");
    rig.startRun({{CMD_MODEL_NAME, DIR_READ}, {CMD_SERIAL_NUMBER, DIR_READ}});
    QByteArray broken = responseFrame(CMD_MODEL_NAME, 0, 0, kModel);
    const QByteArray whole = broken;
    broken.remove(8, 1);
    QCOMPARE(quint8(broken[8]), quint8('Q'));
    rig.answer(broken);
    QVERIFY(!rig.L().ResponseOk);
    rig.tick();  // resent
    QCOMPARE(rig.sent().size(), 2);
    rig.answer(whole);
    QVERIFY(rig.L().ResponseOk);
    QCOMPARE(rig.result().Values.ModelName.toLatin1(), kModel);
    rig.tick();
    rig.answer(responseFrame(CMD_SERIAL_NUMBER, 0, 0, serial));
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(0));
    QCOMPARE(rig.result().Values.SerialNumber.toLatin1(), serial);
    QCOMPARE(rig.sent().size(), 3);
}

// Resends used at the end of one run leave the next run its full count.
void TestNormalLink::retriesStartAtZeroEachRun()
{
    LinkRig rig;
    rig.startRun({{CMD_ITEM_06, DIR_READ}});
    rig.tick();
    rig.tick();
    rig.tick();  // three resends
    rig.answer(responseFrame(CMD_ITEM_06, 0, 0, bytes({1, 0})));
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(rig.sent().size(), 4);

    rig.tool().openPort();
    rig.tool().clearWritten();
    rig.startRun({{CMD_ITEM_04, DIR_READ}});
    for (int i = 0; i < 50 && rig.L().LinkBusy; ++i)
        rig.tick();
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(12));
    QCOMPARE(rig.sent().size(), 11);  // the first send and 10 resends
}

// The process was held while the answer came in, and the tick runs before
// the receive event: the answer that is there counts, nothing is resent.
void TestNormalLink::tickTakesAnswerThatArrived_data()
{
    QTest::addColumn<bool>("whole");
    QTest::newRow("whole answer there") << true;
    QTest::newRow("half of it") << false;
}

void TestNormalLink::tickTakesAnswerThatArrived()
{
    QFETCH(bool, whole);
    LinkRig rig;
    rig.startRun({{CMD_FIRMWARE_VERSION, DIR_READ}, {CMD_ITEM_06, DIR_READ}});
    const QByteArray answer = fvAnswer();
    rig.device().writeBytes(whole ? answer : answer.left(6));
    rig.link.subNextSend();  // before any event has run
    const QList<QByteArray> sent = rig.sent();
    QCOMPARE(sent.size(), 2);
    if (whole) {
        QCOMPARE(rig.result().Values.FirmwareVersion, (std::array<quint8, 2>{12, 3}));
        QCOMPARE(quint8(sent.at(1)[5]), CMD_ITEM_06);  // the next request, no resend
        QCOMPARE(rig.L().RetryCount, 0);
    } else {
        QCOMPARE(sent.at(1), sent.at(0));  // nothing whole came: resent
        QCOMPARE(rig.L().RetryCount, 1);
    }
}

// On a busy machine a tick can be handled out of turn: another handler of
// the tick yields to the event loop and the next tick is taken first, or a
// tick comes while the link itself yields (reading an answer, waiting for
// CTS). Such a tick must not resend the request that has just gone out.
void TestNormalLink::tickOutOfTurnSendsNothing_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("older tick after a newer one") << QStringLiteral("older");
    QTest::newRow("tick while an answer is read") << QStringLiteral("reading");
    QTest::newRow("tick while the request waits for CTS") << QStringLiteral("cts");
}

void TestNormalLink::tickOutOfTurnSendsNothing()
{
    QFETCH(QString, when);
    LinkRig rig;
    CommTimer& timer = rig.tmrComm;
    rig.startRun({{CMD_FIRMWARE_VERSION, DIR_READ}, {CMD_ITEM_06, DIR_READ}});
    QVERIFY(timer.isEnabled());
    rig.device().writeBytes(fvAnswer());
    const auto later = [&timer](std::function<void()> f) {
        QMetaObject::invokeMethod(&timer, std::move(f), Qt::QueuedConnection);
    };
    if (when == QLatin1String("older")) {
        emit timer.tick(2);  // takes the answer, sends the next request
        emit timer.tick(1);
    } else if (when == QLatin1String("reading")) {
        later([&timer] { emit timer.tick(2); });
        emit timer.tick(1);
    } else {
        rig.device().setRts(false);
        qz::test::settle();
        QVERIFY(!rig.tool().getCts());
        later([&rig, &timer] {
            rig.device().setRts(true);
            emit timer.tick(2);
        });
        emit timer.tick(1);
    }
    qz::test::settle();
    const QList<QByteArray> sent = rig.sent();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(quint8(sent.at(1)[5]), CMD_ITEM_06);
    QCOMPARE(rig.L().RetryCount, 0);
    QCOMPARE(rig.result().Values.FirmwareVersion, (std::array<quint8, 2>{12, 3}));
    // the run goes on as usual: the next answer ends it
    rig.answer(responseFrame(CMD_ITEM_06, 0, 0, bytes({0, 7})));
    QVERIFY(!rig.L().LinkBusy);
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(0));
    QCOMPARE(rig.sent().size(), 2);
}

// A read run against the virtual controller: every value read, told once at
// the end, with the progress of every record sent.
void TestNormalLink::controllerRead()
{
    ControllerRig rig;
    QVERIFY(rig.run(rig.readPlan()));
    const LinkResult& r = rig.result();
    QVERIFY(r.ok());
    QCOMPARE(qz::code(r.ErrorCode), quint8(0));
    QCOMPARE(rig.finishedCount, 1);
    for (int code = 0; code < 256; ++code) {
        const bool value = code == CMD_MODEL_NAME || code == CMD_SERIAL_NUMBER || code == CMD_ITEM_04 ||
                           code == CMD_FIRMWARE_VERSION || code == CMD_ITEM_06;
        QCOMPARE(r.ValuesRead.test(code), value);
    }
    QCOMPARE(r.Values.ModelName.toLatin1(), qz::test::kControllerModel);
    QCOMPARE(r.Values.SerialNumber.toLatin1(), qz::test::kControllerSerial);
    QCOMPARE(r.Values.Item04Value, quint8(200));
    QCOMPARE(r.Values.FirmwareVersion, (std::array<quint8, 2>{12, 3}));
    QCOMPARE(r.Values.Item06Value, quint8(7));
    QCOMPARE(rig.sentCounts, (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    QCOMPARE(rig.log.status2.last(), QStringLiteral("Ready"));
    // the access closed again: so is the port
    QCOMPARE(rig.ctrl.accessMode(), 0);
    QVERIFY(!rig.link.state().AccessOpen);
    QVERIFY(!rig.tool().isOpen());
    QVERIFY(!rig.tmrComm.isEnabled());

    // what the run read replaces only the fields it read
    ParameterImage p;
    p.Item06Value = 9;
    LinkResult part;
    part.Values.ModelName = QStringLiteral("READ");
    part.Values.Item06Value = 1;  // not read: stays 9
    part.ValuesRead.set(CMD_MODEL_NAME);
    part.applyTo(p);
    QCOMPARE(p.ModelName, QStringLiteral("READ"));
    QCOMPARE(p.Item06Value, quint8(9));
}

// Faults the link rides out: every value is read all the same.
void TestNormalLink::faultsRecovered_data()
{
    QTest::addColumn<FaultRule>("rule");
    QTest::newRow("busy 30 times") << FaultRule{.fault = Fault::Busy, .code = 1, .times = 30};
    QTest::newRow("late answer crossing a resend") << FaultRule{.fault = Fault::Late, .code = 1, .delayMs = 35};
    QTest::newRow("answer in pieces 1, 3, 8") << FaultRule{.fault = Fault::Split, .code = 5, .pieces = {1, 3, 8}};
    QTest::newRow("pieces a little apart")
        << FaultRule{.fault = Fault::Split, .code = 2, .delayMs = 1, .pieces = {1, 3, 8}};
    QTest::newRow("stray bytes after every answer")
        << FaultRule{.fault = Fault::Stray, .times = -1, .bytes = QByteArray("\xFF\x01\x00\x09", 4)};
    QTest::newRow("bad checksum 3 times") << FaultRule{.fault = Fault::BadChecksum, .code = 2, .times = 3};
    QTest::newRow("silent 10 times") << FaultRule{.fault = Fault::Silence, .code = 4, .times = 10};
    // the answer before comes again ahead of the next answer: passed over
    QTest::newRow("late duplicate in the same read") << FaultRule{.fault = Fault::Duplicate, .code = 2};
    QTest::newRow("late duplicate, the answer 5 ms after it")
        << FaultRule{.fault = Fault::Duplicate, .code = 4, .delayMs = 5};
    QTest::newRow("late duplicate before the closing answer")
        << FaultRule{.fault = Fault::Duplicate, .code = 127, .mode = 0, .delayMs = 5};
}

void TestNormalLink::faultsRecovered()
{
    QFETCH(FaultRule, rule);
    ControllerRig rig;
    rig.ctrl.addFault(rule);
    QVERIFY(rig.run(rig.readPlan()));
    const LinkResult& r = rig.result();
    QVERIFY(r.ok());
    QCOMPARE(rig.finishedCount, 1);
    QCOMPARE(r.Values.ModelName.toLatin1(), qz::test::kControllerModel);
    QCOMPARE(r.Values.SerialNumber.toLatin1(), qz::test::kControllerSerial);
    QCOMPARE(r.Values.Item04Value, quint8(200));
    QCOMPARE(r.Values.FirmwareVersion, (std::array<quint8, 2>{12, 3}));
    QCOMPARE(r.Values.Item06Value, quint8(7));
    for (quint8 code : {CMD_MODEL_NAME, CMD_SERIAL_NUMBER, CMD_ITEM_04, CMD_FIRMWARE_VERSION, CMD_ITEM_06})
        QVERIFY(r.ValuesRead.test(code));
    QCOMPARE(rig.ctrl.accessMode(), 0);
}

// The device vanishes while a request waits for its answer: the run ends at
// once with 46 (a lost device), and nothing more is sent.
void TestNormalLink::portLostEndsRun()
{
    ControllerRig rig;
    rig.ctrl.addFault(FaultRule{.fault = Fault::Silence, .code = CMD_SERIAL_NUMBER, .times = -1});
    QObject::connect(&rig.link, &NormalLink::recordSent, &rig.link, [&](int sent, int) {
        if (sent == 3)  // the serial number requested
            QTimer::singleShot(0, &rig.pair, [&] { rig.pair.device().vanish(); });
    });
    QVERIFY(rig.run(rig.readPlan()));
    const LinkResult& r = rig.result();
    QCOMPARE(qz::code(r.ErrorCode), quint8(46));
    QVERIFY(!r.ok());
    QCOMPARE(rig.finishedCount, 1);
    QVERIFY(r.ValuesRead.test(CMD_MODEL_NAME));
    QVERIFY(!r.ValuesRead.test(CMD_SERIAL_NUMBER));
    QVERIFY(!rig.link.busy());
    QVERIFY(!rig.tmrComm.isEnabled());
    QVERIFY(!rig.tool().isOpen());
    QVERIFY(!rig.link.state().AccessOpen);
    QCOMPARE(rig.log.status2.last(), QStringLiteral("Ready"));
    QCOMPARE(rig.ctrl.countReceived(CMD_SERIAL_NUMBER), 1);
}

// The window closes during a run: abort ends it at once, and nothing more
// is sent, also when ticks and answers would come.
void TestNormalLink::abortEndsRunAtOnce()
{
    ControllerRig rig;
    rig.ctrl.addFault(FaultRule{.fault = Fault::Silence, .code = CMD_SERIAL_NUMBER, .times = -1});
    QObject::connect(&rig.link, &NormalLink::recordSent, &rig.link, [&](int sent, int) {
        if (sent == 3)
            QTimer::singleShot(0, &rig.link, [&] { rig.link.abort(); });
    });
    QVERIFY(rig.run(rig.readPlan()));
    const LinkResult& r = rig.result();
    QVERIFY(r.Stopped);
    QVERIFY(!r.ok());
    QCOMPARE(qz::code(r.ErrorCode), quint8(0));
    QCOMPARE(rig.finishedCount, 1);
    QVERIFY(!rig.link.busy());
    QVERIFY(!rig.tmrComm.isEnabled());
    QCOMPARE(rig.log.status2.last(), QStringLiteral("Ready"));
    // read access is still open: the port stays open, as after any stop
    QVERIFY(rig.link.state().AccessOpen);
    QVERIFY(rig.tool().isOpen());
    const QByteArray wire = rig.tool().written();
    rig.ctrl.clearFaults();
    rig.pair.device().writeBytes(responseFrame(CMD_SERIAL_NUMBER, 0, 0, qz::test::kControllerSerial));
    qz::test::waitUntil([] { return false; }, 100);
    QCOMPARE(rig.tool().written(), wire);
    QCOMPARE(rig.finishedCount, 1);
    QVERIFY(!rig.result().ValuesRead.test(CMD_SERIAL_NUMBER));
    // a second abort between runs does nothing
    rig.link.abort();
    QCOMPARE(rig.finishedCount, 1);
}

void TestNormalLink::openPortFailure_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("code");
    QTest::newRow("opens") << "none" << 0;
    QTest::newRow("invalid port") << "invalid port" << 11;
    QTest::newRow("settings refused by the port") << "settings refused" << 15;
    QTest::newRow("settings text not taken") << "bad text" << 15;
    QTest::newRow("flow control not taken") << "bad flow" << 15;
    QTest::newRow("port in use") << "in use" << 99;
}

void TestNormalLink::openPortFailure()
{
    QFETCH(QString, cause);
    QFETCH(int, code);
    ControllerRig rig;
    CommSettings s;
    if (cause == "invalid port")
        s.PortNumber = 17;
    else if (cause == "settings refused")
        rig.tool().setSettingsCheck([](const PortSettings&) { return false; });
    else if (cause == "bad text")
        s.CommBaudRate = QStringLiteral("fast");
    else if (cause == "bad flow")
        s.FlowControl = 4;
    else if (cause == "in use")
        rig.tool().setBusy(true);
    QCOMPARE(int(rig.link.openPort(s)), code);
    QCOMPARE(rig.tool().isOpen(), code == 0);
    QVERIFY(!rig.tmrComm.isEnabled());
    QVERIFY(rig.ctrl.received().isEmpty());
}

// A port a failed run left open (the controller's access open) is closed and
// opened afresh: the access counts as closed until an answer says otherwise.
void TestNormalLink::openPortClosesPortLeftOpen()
{
    ControllerRig rig;
    rig.ctrl.addFault(FaultRule{.fault = Fault::Silence, .code = CMD_MODEL_NAME, .times = -1});
    QVERIFY(rig.run(rig.readPlan()));
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(12));
    QVERIFY(rig.link.state().AccessOpen);
    QVERIFY(rig.tool().isOpen());
    rig.tool().setReceiveThreshold(6);  // as step 5 would leave it
    QCOMPARE(qz::code(rig.link.openPort(CommSettings{})), quint8(0));
    QVERIFY(rig.tool().isOpen());
    QVERIFY(!rig.link.state().AccessOpen);
    QCOMPARE(rig.tool().receiveThreshold(), 1);
    // and the next run reads
    rig.ctrl.clearFaults();
    QVERIFY(rig.run(rig.readPlan()));
    QVERIFY(rig.result().ok());
    QVERIFY(!rig.tool().isOpen());
}

// Start-up: whatever a run left, the link is as built again.
void TestNormalLink::resetAsBuilt()
{
    ControllerRig rig;
    rig.ctrl.addFault(FaultRule{.fault = Fault::Silence, .code = CMD_SERIAL_NUMBER, .times = -1});
    QVERIFY(rig.run(rig.readPlan()));
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(12));
    QVERIFY(rig.link.state().AccessOpen);
    QVERIFY(rig.result().ValuesRead.test(CMD_MODEL_NAME));
    rig.tmrComm.setEnabled(true);
    rig.link.reset();
    const LinkState& L = rig.link.state();
    QVERIFY(!L.AccessOpen);
    QVERIFY(!L.LinkBusy);
    QCOMPARE(L.QueueRemaining, -1);
    QCOMPARE(L.RetryCount, 0);
    QVERIFY(L.Queue.empty());
    QVERIFY(L.TxFrame.isEmpty());
    QVERIFY(rig.result().ValuesRead.none());
    QCOMPARE(qz::code(rig.result().ErrorCode), quint8(0));
    QVERIFY(!rig.tmrComm.isEnabled());
    QCOMPARE(rig.tmrComm.interval(), 0);
    QCOMPARE(rig.finishedCount, 1);
}

QTEST_GUILESS_MAIN(TestNormalLink)
#include "tst_normal_link.moc"
