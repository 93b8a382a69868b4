// The columns a text takes in a terminal. The console's stop requests: which signal or console event asks for what,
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

// Tests the console helpers that the CLI uses for width and for stopping. They check that
// displayColumns counts terminal columns per code point, that signals and console events map to
// stop requests, and that StopFlag queues every request and hands out the most pressing one first.
// They also check that readPromptLine turns a typed line into an answer, with a stop outranking
// both the text and the end of input. On POSIX, the tests raise real signals against a ConsoleStop
// and then check that the old handlers come back once it is destroyed.
Q_DECLARE_METATYPE(qz::StopRequest)

namespace {

// Stands for "no request" so that an empty optional and a request can both be compared as plain
// ints in QCOMPARE.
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
    // No get area is ever set, so every read reaches underflow. The request is raised before EOF
    // is returned, which is why readPromptLine finds the flag already set when it sees the input
    // end.
    int_type underflow() override
    {
        flag_.raise(StopRequest::Interrupt);
        return traits_type::eof();
    }

private:
    // Held by reference, so the StopFlag must outlive this buffer.
    StopFlag& flag_;
};

}  // namespace

class TstConsole : public QObject {
    Q_OBJECT
private slots:
    void displayColumns_data();
    void displayColumns();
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

void TstConsole::displayColumns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("ASCII") << QStringLiteral("COM3 Ver.1.2.0") << 14;
    QTest::newRow("accented Latin, Greek, Cyrillic") << QStringLiteral("é×αЖ") << 4;
    // Nine wide characters at two columns each make 18.
    QTest::newRow("hiragana and kanji") << QStringLiteral("パラメーター取得中") << 18;
    // U+3000 takes two columns and A takes one, so the total is 3.
    QTest::newRow("ideographic space") << QStringLiteral("\u3000A") << 3;
    QTest::newRow("full-width digits and brackets") << QStringLiteral("２～３（Ｗ）") << 12;
    // U+FF60 is the last code point counted wide in the full-width forms block.
    QTest::newRow("full-width forms end at U+FF60") << QStringLiteral("\uFF60") << 2;
    // Half-width katakana: one column each, as their name says.
    QTest::newRow("half-width katakana") << QStringLiteral("\uFF61\uFF71\uFF8A\uFF9F") << 4;
    // The total of 5 means U+FFE0 and U+FFE6 take two columns each and U+FFE8 takes one.
    QTest::newRow("half-width forms after them") << QStringLiteral("\uFFE0\uFFE6\uFFE8") << 5;
    // Ambiguous width, drawn wide where Japanese is shown.
    QTest::newRow("circled digits") << QStringLiteral("①②⑳") << 6;
    // The ideographic space and the circled digit take two columns each, and Q and Z take one
    // each, making 6.
    QTest::newRow("step line") << QStringLiteral("　①QZ") << 6;
    QTest::newRow("ellipsis, reference mark, arrow") << QStringLiteral("…※⇔→") << 8;
    QTest::newRow("box and shapes") << QStringLiteral("─○■") << 6;
    QTest::newRow("hangul") << QStringLiteral("\u1100\uAC00") << 4;
    // The emoji is two UTF-16 units but counts once as a wide code point, so with 'a' the total is
    // 3, not 4.
    QTest::newRow("emoji beyond the basic plane") << QStringLiteral("\U0001F600a") << 3;
    QTest::newRow("ideograph beyond the basic plane") << QStringLiteral("\U00020B9F") << 2;
    // These are code points at the borders of the wide ranges, so moving any range edge by one
    // changes the total of 7.
    QTest::newRow("edges of the wide ranges") << QStringLiteral("\u2E7F\u2E80\u303F\u3041\uA4D0") << 7;
}

void TstConsole::displayColumns()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    QCOMPARE(qz::displayColumns(text), columns);
}

void TstConsole::requestOfEachSignalAndEvent_data()
{
    QTest::addColumn<int>("got");
    QTest::addColumn<int>("expected");
    QTest::newRow("SIGINT") << asInt(stopRequestForSignal(SIGINT)) << int(StopRequest::Interrupt);
    QTest::newRow("SIGTERM") << asInt(stopRequestForSignal(SIGTERM)) << int(StopRequest::Terminate);
#ifndef Q_OS_WIN
    // Hangup and broken pipe map to no request; hangupAndBrokenPipeAreIgnored checks the same
    // signals end-to-end.
    QTest::newRow("SIGHUP") << asInt(stopRequestForSignal(SIGHUP)) << kNone;
    QTest::newRow("SIGPIPE") << asInt(stopRequestForSignal(SIGPIPE)) << kNone;
#endif
    QTest::newRow("Ctrl-C") << asInt(stopRequestForConsoleEvent(ConsoleEvent::CtrlC)) << int(StopRequest::Interrupt);
    QTest::newRow("Ctrl-Break") << asInt(stopRequestForConsoleEvent(ConsoleEvent::CtrlBreak))
                                << int(StopRequest::Interrupt);
    QTest::newRow("console closed") << asInt(stopRequestForConsoleEvent(ConsoleEvent::Close))
                                    << int(StopRequest::Closing);
    QTest::newRow("log-off") << asInt(stopRequestForConsoleEvent(ConsoleEvent::Logoff)) << int(StopRequest::Closing);
    QTest::newRow("shutdown") << asInt(stopRequestForConsoleEvent(ConsoleEvent::Shutdown)) << int(StopRequest::Closing);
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
    // Terminate outranks Interrupt, so it is taken first even though it was raised last.
    QCOMPARE(asInt(flag.take()), int(StopRequest::Terminate));
    QCOMPARE(asInt(flag.take()), int(StopRequest::Interrupt));
    // One Interrupt is still queued, so the two Ctrl-C were counted separately.
    QVERIFY(flag.raised());
    QCOMPARE(asInt(flag.take()), int(StopRequest::Interrupt));
    // An empty queue yields no request rather than repeating the last one.
    QCOMPARE(asInt(flag.take()), kNone);
    QVERIFY(!flag.raised());
    flag.raise(StopRequest::Interrupt);
    flag.raise(StopRequest::Closing);
    // Closing also outranks Interrupt.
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
    // Surrounding blanks and the CR are ignored, and case does not matter.
    QTest::newRow("YES with blanks and CR") << QByteArray("  YES \r\n") << false << en << int(PromptAnswer::Confirmed);
    // A final line without a newline still counts as an answer.
    QTest::newRow("last line without newline") << QByteArray("y") << false << en << int(PromptAnswer::Confirmed);
    QTest::newRow("n") << QByteArray("n\n") << false << en << int(PromptAnswer::Declined);
    QTest::newRow("no") << QByteArray("no\n") << false << en << int(PromptAnswer::Declined);
    QTest::newRow("No") << QByteArray("No\n") << false << en << int(PromptAnswer::Declined);
    QTest::newRow("q") << QByteArray("q\n") << false << en << int(PromptAnswer::Declined);
    QTest::newRow("x") << QByteArray("x\n") << false << en << int(PromptAnswer::Unclear);
    // Only whole words count: a word that merely starts with yes or no is Unclear.
    QTest::newRow("yess") << QByteArray("yess\n") << false << en << int(PromptAnswer::Unclear);
    QTest::newRow("nope") << QByteArray("nope\n") << false << en << int(PromptAnswer::Unclear);
    // Japanese words are accepted only when the language is 1041.
    QTest::newRow("hai in English") << QByteArray("はい\n") << false << en << int(PromptAnswer::Unclear);
    QTest::newRow("hai in Japanese") << QByteArray("はい\n") << false << ja << int(PromptAnswer::Confirmed);
    QTest::newRow("iie in Japanese") << QByteArray("いいえ\n") << false << ja << int(PromptAnswer::Declined);
    // The English words still work under the Japanese language.
    QTest::newRow("no in Japanese") << QByteArray("no\n") << false << ja << int(PromptAnswer::Declined);
    QTest::newRow("Enter in Japanese") << QByteArray("\n") << false << ja << int(PromptAnswer::Confirmed);
    // Empty input gives InputEnded, which is distinct from Stopped.
    QTest::newRow("input ended") << QByteArray() << false << en << int(PromptAnswer::InputEnded);
    // A request raised before the prompt wins over a line already waiting.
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
    // The empty stream ends at once. With a 30 s wait, the test expects the stop raised 50 ms
    // later to turn the answer into Stopped.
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
    // This clears the request left by the interrupted read; otherwise the next prompt would answer
    // Stopped, as the stopBefore rows show.
    QVERIFY(flag.take());
    std::stringbuf next("\n");
    // Setting a new buffer with rdbuf also clears the EOF state that the interrupted read left on
    // the stream.
    in.rdbuf(&next);
    QCOMPARE(int(readPromptLine(in, flag, 0ms, 1033)), int(PromptAnswer::Confirmed));
}

#ifndef Q_OS_WIN

void TstConsole::signalsReachTheEventLoop()
{
    // QSignalSpy stores arguments in QVariant, so StopRequest must be registered before
    // value<StopRequest>() can read it back.
    qRegisterMetaType<StopRequest>();
    ConsoleStop stops;
    QSignalSpy spy(&stops, &ConsoleStop::stopRequested);
    ::raise(SIGINT);
    ::raise(SIGINT);
    ::raise(SIGTERM);
    // Raised, not yet delivered: a prompt's read sees it at once.
    QVERIFY(stops.flag().raised());
    // QTRY_COMPARE runs the event loop until the three emissions arrive, Terminate first in
    // StopFlag's order.
    QTRY_COMPARE(spy.size(), 3);
    QCOMPARE(spy.at(0).at(0).value<StopRequest>(), StopRequest::Terminate);
    QCOMPARE(spy.at(1).at(0).value<StopRequest>(), StopRequest::Interrupt);
    QCOMPARE(spy.at(2).at(0).value<StopRequest>(), StopRequest::Interrupt);
    // Delivering the requests takes them, so the flag is empty afterwards.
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
    // Only the SIGINT marker is emitted; waiting for it gives the two earlier signals time to
    // arrive and be ignored.
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<StopRequest>(), StopRequest::Interrupt);
}

void TstConsole::handlersAreRemovedAfterwards()
{
    // The handlers in place before any ConsoleStop exists are saved for the comparison at the end.
    struct sigaction before[4]{};
    const int handled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    for (int i = 0; i < 4; ++i)
        sigaction(handled[i], nullptr, &before[i]);
    {
        ConsoleStop stops;
        struct sigaction during {};
        sigaction(SIGINT, nullptr, &during);
        // While a ConsoleStop lives, SIGINT has a different handler.
        QVERIFY(during.sa_handler != before[0].sa_handler);
    }
    for (int i = 0; i < 4; ++i) {
        struct sigaction after {};
        sigaction(handled[i], nullptr, &after);
        // The function pointers are compared as void*, a type QCOMPARE can print; only sa_handler
        // is checked, not the flags or the mask.
        QCOMPARE(reinterpret_cast<void*>(after.sa_handler), reinterpret_cast<void*>(before[i].sa_handler));
    }
}

#endif

QTEST_GUILESS_MAIN(TstConsole)
#include "tst_console.moc"
