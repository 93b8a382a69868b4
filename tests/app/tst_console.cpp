// The console's stop requests: which signal or console event asks for what,
// that every request counts, that a prompt's read gives way to a stop raised
// before, during or just after it, and (POSIX) that the handlers deliver
// through the event loop and leave the process as they found it.

#include "app/console.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <sstream>
#include <streambuf>
#include <thread>

using namespace qz;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(qz::StopRequest)

namespace {

constexpr int kNone = -1;

int asInt(std::optional<StopRequest> r)
{
    return r ? static_cast<int>(*r) : kNone;
}

// Input whose read is interrupted by a stop: the first read raises the
// request and then reports the end of input, as a Windows console read does
// when Ctrl-C is pressed.
class InterruptedInput : public std::streambuf {
public:
    explicit InterruptedInput(StopFlag& flag) : flag_(flag) {}

protected:
    int_type underflow() override
    {
        flag_.raise(StopRequest::Interrupt);
        return traits_type::eof();
    }

private:
    StopFlag& flag_;
};

}  // namespace

class TstConsole : public QObject {
    Q_OBJECT
private slots:
    void requestOfEachSignalAndEvent_data();
    void requestOfEachSignalAndEvent();
    void everyRequestCounts();
    void promptRead_data();
    void promptRead();
    void readInterruptedByAStop();
    void stopRaisedJustAfterTheReadEnded();
    void laterPromptsStillRead();
#ifndef Q_OS_WIN
    void signalsReachTheEventLoop();
    void hangupAndBrokenPipeAreIgnored();
    void handlersAreRemovedAfterwards();
#endif
};

void TstConsole::requestOfEachSignalAndEvent_data()
{
    QTest::addColumn<int>("got");
    QTest::addColumn<int>("expected");
    QTest::newRow("SIGINT") << asInt(stopRequestForSignal(SIGINT)) << int(StopRequest::Interrupt);
    QTest::newRow("SIGTERM") << asInt(stopRequestForSignal(SIGTERM)) << int(StopRequest::Terminate);
#ifndef Q_OS_WIN
    QTest::newRow("SIGHUP") << asInt(stopRequestForSignal(SIGHUP)) << kNone;
    QTest::newRow("SIGPIPE") << asInt(stopRequestForSignal(SIGPIPE)) << kNone;
#endif
    QTest::newRow("Ctrl-C") << asInt(stopRequestForConsoleEvent(ConsoleEvent::CtrlC)) << int(StopRequest::Interrupt);
    QTest::newRow("Ctrl-Break") << asInt(stopRequestForConsoleEvent(ConsoleEvent::CtrlBreak))
                                << int(StopRequest::Interrupt);
    QTest::newRow("console closed") << asInt(stopRequestForConsoleEvent(ConsoleEvent::Close))
                                    << int(StopRequest::Closing);
    QTest::newRow("log-off") << asInt(stopRequestForConsoleEvent(ConsoleEvent::Logoff)) << int(StopRequest::Closing);
    QTest::newRow("shutdown") << asInt(stopRequestForConsoleEvent(ConsoleEvent::Shutdown))
                              << int(StopRequest::Closing);
}

void TstConsole::requestOfEachSignalAndEvent()
{
    QFETCH(int, got);
    QFETCH(int, expected);
    QCOMPARE(got, expected);
}

void TstConsole::everyRequestCounts()
{
    // Two quick Ctrl-C and a SIGTERM before the event loop looks: three
    // requests, the most pressing first.
    StopFlag flag;
    QVERIFY(!flag.raised());
    flag.raise(StopRequest::Interrupt);
    flag.raise(StopRequest::Interrupt);
    flag.raise(StopRequest::Terminate);
    QVERIFY(flag.raised());
    QCOMPARE(asInt(flag.take()), int(StopRequest::Terminate));
    QCOMPARE(asInt(flag.take()), int(StopRequest::Interrupt));
    QVERIFY(flag.raised());
    QCOMPARE(asInt(flag.take()), int(StopRequest::Interrupt));
    QCOMPARE(asInt(flag.take()), kNone);
    QVERIFY(!flag.raised());
    flag.raise(StopRequest::Interrupt);
    flag.raise(StopRequest::Closing);
    QCOMPARE(asInt(flag.take()), int(StopRequest::Closing));
}

void TstConsole::promptRead_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("stopBefore");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("answer");
    const int en = 1033, ja = 1041;
    QTest::newRow("Enter") << QByteArray("\n") << false << en << int(PromptAnswer::Confirmed);
    QTest::newRow("y") << QByteArray("y\n") << false << en << int(PromptAnswer::Confirmed);
    QTest::newRow("yes") << QByteArray("yes\n") << false << en << int(PromptAnswer::Confirmed);
    QTest::newRow("YES with blanks and CR") << QByteArray("  YES \r\n") << false << en << int(PromptAnswer::Confirmed);
    QTest::newRow("last line without newline") << QByteArray("y") << false << en << int(PromptAnswer::Confirmed);
    QTest::newRow("n") << QByteArray("n\n") << false << en << int(PromptAnswer::Declined);
    QTest::newRow("no") << QByteArray("no\n") << false << en << int(PromptAnswer::Declined);
    QTest::newRow("No") << QByteArray("No\n") << false << en << int(PromptAnswer::Declined);
    QTest::newRow("q") << QByteArray("q\n") << false << en << int(PromptAnswer::Declined);
    QTest::newRow("x") << QByteArray("x\n") << false << en << int(PromptAnswer::Unclear);
    QTest::newRow("yess") << QByteArray("yess\n") << false << en << int(PromptAnswer::Unclear);
    QTest::newRow("nope") << QByteArray("nope\n") << false << en << int(PromptAnswer::Unclear);
    QTest::newRow("hai in English") << QByteArray("はい\n") << false << en << int(PromptAnswer::Unclear);
    QTest::newRow("hai in Japanese") << QByteArray("はい\n") << false << ja << int(PromptAnswer::Confirmed);
    QTest::newRow("iie in Japanese") << QByteArray("いいえ\n") << false << ja << int(PromptAnswer::Declined);
    QTest::newRow("no in Japanese") << QByteArray("no\n") << false << ja << int(PromptAnswer::Declined);
    QTest::newRow("Enter in Japanese") << QByteArray("\n") << false << ja << int(PromptAnswer::Confirmed);
    QTest::newRow("input ended") << QByteArray() << false << en << int(PromptAnswer::InputEnded);
    QTest::newRow("stop before, Enter waiting") << QByteArray("\n") << true << en << int(PromptAnswer::Stopped);
    QTest::newRow("stop before, input ended") << QByteArray() << true << en << int(PromptAnswer::Stopped);
}

void TstConsole::promptRead()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, stopBefore);
    QFETCH(int, language);
    QFETCH(int, answer);
    StopFlag flag;
    if (stopBefore)
        flag.raise(StopRequest::Interrupt);
    std::istringstream in(input.toStdString());
    QCOMPARE(int(readPromptLine(in, flag, 0ms, quint16(language))), answer);
}

void TstConsole::readInterruptedByAStop()
{
    // Not the end of the input (exit 3) but a stop (130).
    StopFlag flag;
    InterruptedInput buffer(flag);
    std::istream in(&buffer);
    QCOMPARE(int(readPromptLine(in, flag, 0ms, 1033)), int(PromptAnswer::Stopped));
}

void TstConsole::stopRaisedJustAfterTheReadEnded()
{
    // Windows runs the console's handler on a thread of its own, so the
    // request may come a moment after the read has already ended.
    StopFlag flag;
    std::istringstream in;
    std::thread late([&flag] {
        std::this_thread::sleep_for(50ms);
        flag.raise(StopRequest::Interrupt);
    });
    const PromptAnswer answer = readPromptLine(in, flag, 30s, 1033);
    late.join();
    QCOMPARE(int(answer), int(PromptAnswer::Stopped));
}

void TstConsole::laterPromptsStillRead()
{
    // An interrupted read leaves the stream usable for the next prompt.
    StopFlag flag;
    InterruptedInput buffer(flag);
    std::istream in(&buffer);
    QCOMPARE(int(readPromptLine(in, flag, 0ms, 1033)), int(PromptAnswer::Stopped));
    QVERIFY(flag.take());
    std::stringbuf next("\n");
    in.rdbuf(&next);
    QCOMPARE(int(readPromptLine(in, flag, 0ms, 1033)), int(PromptAnswer::Confirmed));
}

#ifndef Q_OS_WIN

void TstConsole::signalsReachTheEventLoop()
{
    qRegisterMetaType<StopRequest>();
    ConsoleStop stops;
    QSignalSpy spy(&stops, &ConsoleStop::stopRequested);
    ::raise(SIGINT);
    ::raise(SIGINT);
    ::raise(SIGTERM);
    // Raised, not yet delivered: a prompt's read sees it at once.
    QVERIFY(stops.flag().raised());
    QTRY_COMPARE(spy.size(), 3);
    QCOMPARE(spy.at(0).at(0).value<StopRequest>(), StopRequest::Terminate);
    QCOMPARE(spy.at(1).at(0).value<StopRequest>(), StopRequest::Interrupt);
    QCOMPARE(spy.at(2).at(0).value<StopRequest>(), StopRequest::Interrupt);
    QVERIFY(!stops.flag().raised());
}

void TstConsole::hangupAndBrokenPipeAreIgnored()
{
    ConsoleStop stops;
    QSignalSpy spy(&stops, &ConsoleStop::stopRequested);
    // Either would end this test program if it were not ignored.
    ::raise(SIGHUP);
    ::raise(SIGPIPE);
    ::raise(SIGINT);  // a marker behind them
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<StopRequest>(), StopRequest::Interrupt);
}

void TstConsole::handlersAreRemovedAfterwards()
{
    struct sigaction before[4] {};
    const int handled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    for (int i = 0; i < 4; ++i)
        sigaction(handled[i], nullptr, &before[i]);
    {
        ConsoleStop stops;
        struct sigaction during {};
        sigaction(SIGINT, nullptr, &during);
        QVERIFY(during.sa_handler != before[0].sa_handler);
    }
    for (int i = 0; i < 4; ++i) {
        struct sigaction after {};
        sigaction(handled[i], nullptr, &after);
        QCOMPARE(reinterpret_cast<void*>(after.sa_handler), reinterpret_cast<void*>(before[i].sa_handler));
    }
}

#endif

QTEST_GUILESS_MAIN(TstConsole)
#include "tst_console.moc"
