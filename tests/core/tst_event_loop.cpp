// The one wait of every run: until a condition holds or the run ends.

#include "core/event_loop.h"

#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace qz;

class TstEventLoop : public QObject {
    Q_OBJECT
private slots:
    void waitUntil_data();
    void waitUntil();
    void changeDeliveredOnEntry_data();
    void changeDeliveredOnEntry();
    void nestedLoopUndisturbed();
    void nestedWaitUndisturbed_data();
    void nestedWaitUndisturbed();
    void holdsAtOnce_data();
    void holdsAtOnce();
    void sleepLastsItsTime_data();
    void sleepLastsItsTime();
};

namespace {

// Far longer than any of these waits takes on a slow machine; only a wait
// that went to sleep with its condition already true gets here, woken by
// this timer.
constexpr int kWatchdogMs = 10000;

// Runs the wait with a watchdog beside it; false when only the watchdog
// brought the wait back.
bool waitReturnedByItself(const std::function<bool()>& holds, const bool& ended, bool& got)
{
    bool watchdog = false;
    QTimer dog;
    dog.setSingleShot(true);
    dog.setTimerType(Qt::CoarseTimer);
    QObject::connect(&dog, &QTimer::timeout, [&watchdog] { watchdog = true; });
    dog.start(kWatchdogMs);
    got = loop::waitUntil(holds, ended);
    return !watchdog;
}

}  // namespace

void TstEventLoop::waitUntil_data()
{
    // What later events do: make the condition hold, end the run, or both in
    // the same event.
    QTest::addColumn<bool>("holdsLater");
    QTest::addColumn<bool>("endsLater");
    QTest::addColumn<bool>("result");
    QTest::newRow("condition comes") << true << false << true;
    QTest::newRow("run ends") << false << true << false;
    QTest::newRow("both at once: the end wins") << true << true << false;
}

void TstEventLoop::waitUntil()
{
    QFETCH(bool, holdsLater);
    QFETCH(bool, endsLater);
    QFETCH(bool, result);

    bool holds = false;
    bool ended = false;
    // A few events that change nothing first: the wait must go on through them.
    for (int i = 0; i < 3; ++i)
        QTimer::singleShot(0, [] {});
    QTimer::singleShot(1, [&] {
        holds = holdsLater;
        ended = endsLater;
    });
    bool got = false;
    QVERIFY2(waitReturnedByItself([&] { return holds; }, ended, got),
             "the wait slept on after the event that decided it");
    QCOMPARE(got, result);
    // It returned after the event, not before.
    QCOMPARE(holds, holdsLater);
    QCOMPARE(ended, endsLater);
}

void TstEventLoop::changeDeliveredOnEntry_data()
{
    // How the deciding change reaches the thread. Each is an event that the
    // event dispatcher may hand out as soon as it is asked for the next
    // events, just before it would sleep:
    // - a precise timer under 20 ms: on Windows it fires on a system thread
    //   and arrives as a posted event plus a wake-up message;
    // - a queued call made from a timer: posted while the dispatcher is
    //   handling the timer, run on the next call;
    // - a queued call from another thread.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("ends");
    QTest::newRow("precise 1 ms timer") << QStringLiteral("precise1") << false;
    QTest::newRow("precise 5 ms timer") << QStringLiteral("precise5") << false;
    QTest::newRow("precise 15 ms timer") << QStringLiteral("precise15") << false;
    QTest::newRow("precise 15 ms timer ends the run") << QStringLiteral("precise15") << true;
    QTest::newRow("queued from a timer") << QStringLiteral("queued") << false;
    QTest::newRow("queued from a timer ends the run") << QStringLiteral("queued") << true;
    QTest::newRow("queued from another thread") << QStringLiteral("thread") << false;
}

void TstEventLoop::changeDeliveredOnEntry()
{
    QFETCH(QString, how);
    QFETCH(bool, ends);

    bool holds = false;
    bool ended = false;
    QObject receiver;
    const auto decide = [&] {
        if (ends)
            ended = true;
        else
            holds = true;
    };
    QTimer timer;
    timer.setSingleShot(true);
    std::unique_ptr<QThread> sender;
    if (how.startsWith(QLatin1String("precise"))) {
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, &receiver, decide);
        timer.start(how.mid(7).toInt());
    } else if (how == QLatin1String("queued")) {
        connect(&timer, &QTimer::timeout, &receiver,
                [&] { QMetaObject::invokeMethod(&receiver, decide, Qt::QueuedConnection); });
        timer.start(1);
    } else {
        sender.reset(QThread::create(
            [&receiver, decide] { QMetaObject::invokeMethod(&receiver, decide, Qt::QueuedConnection); }));
        sender->start();
    }

    bool got = false;
    QVERIFY2(waitReturnedByItself([&] { return holds; }, ended, got),
             "the wait slept on after the event that decided it");
    QCOMPARE(got, !ends);
    if (sender)
        sender->wait();
}

void TstEventLoop::nestedLoopUndisturbed()
{
    // An event handler inside the wait runs a loop of its own (a message
    // box, say) while the wait's condition already holds: that loop must
    // run undisturbed (the wait neither asks its condition nor wakes the
    // inner loop's sleeps meanwhile), and the wait returns once it ends.
    bool holds = false;
    bool inner = false;
    int askedInside = 0;
    int innerTicks = 0;
    QTimer::singleShot(1, [&] {
        holds = true;
        QEventLoop nested;
        QTimer tick;
        tick.setTimerType(Qt::CoarseTimer);
        connect(&tick, &QTimer::timeout, &nested, [&] {
            if (++innerTicks == 3)
                nested.quit();
        });
        tick.start(20);
        inner = true;
        nested.exec();
        inner = false;
    });
    const bool ended = false;
    bool got = false;
    QVERIFY2(waitReturnedByItself(
                 [&] {
                     if (inner)
                         ++askedInside;
                     return holds;
                 },
                 ended, got),
             "the wait slept on after the inner loop ended");
    QVERIFY(got);
    QCOMPARE(innerTicks, 3);
    QCOMPARE(askedInside, 0);
}

void TstEventLoop::nestedWaitUndisturbed_data()
{
    // How the handler that waits is started: by a timer, or by a queued
    // call (handed out first thing when the outer wait asks for events).
    QTest::addColumn<bool>("queued");
    QTest::newRow("from a timer") << false;
    QTest::newRow("from a queued call") << true;
}

void TstEventLoop::nestedWaitUndisturbed()
{
    QFETCH(bool, queued);
    // An event handler inside the wait waits itself (same loop level) while
    // the outer condition already holds: the inner wait is cut short at
    // most once, not spun through; it completes, and the outer wait returns
    // after it without sleeping on.
    bool outerHolds = false;
    bool innerHolds = false;
    bool inner = false;
    bool innerResult = false;
    int askedInside = 0;
    int innerTicks = 0;
    QObject context;
    const auto handler = [&] {
        outerHolds = true;
        QTimer tick;
        tick.setTimerType(Qt::CoarseTimer);
        connect(&tick, &QTimer::timeout, [&] {
            if (++innerTicks == 3)
                innerHolds = true;
        });
        tick.start(20);
        inner = true;
        const bool innerEnded = false;
        innerResult = loop::waitUntil([&] { return innerHolds; }, innerEnded);
        inner = false;
    };
    if (queued)
        QMetaObject::invokeMethod(&context, handler, Qt::QueuedConnection);
    else
        QTimer::singleShot(1, &context, handler);
    const bool ended = false;
    bool got = false;
    QVERIFY2(waitReturnedByItself(
                 [&] {
                     if (inner)
                         ++askedInside;
                     return outerHolds;
                 },
                 ended, got),
             "the wait slept on after the inner wait ended");
    QVERIFY(got);
    QVERIFY(innerResult);
    QCOMPARE(innerTicks, 3);
    QVERIFY2(askedInside <= 1, qPrintable(QStringLiteral("asked %1 times during the inner wait").arg(askedInside)));
}

void TstEventLoop::holdsAtOnce_data()
{
    QTest::addColumn<bool>("holds");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<bool>("result");
    QTest::newRow("holds") << true << false << true;
    QTest::newRow("ended") << false << true << false;
    QTest::newRow("both: the end wins") << true << true << false;
}

void TstEventLoop::holdsAtOnce()
{
    // Decided before it starts: no event is handled at all.
    QFETCH(bool, holds);
    QFETCH(bool, ended);
    QFETCH(bool, result);
    bool ran = false;
    QObject context;
    QTimer::singleShot(0, &context, [&ran] { ran = true; });
    QCOMPARE(loop::waitUntil([&] { return holds; }, ended), result);
    QVERIFY(!ran);
}

// The fixed line delays (the pause before a boot-mode frame, a line's
// drain) are lower bounds: a sleep never ends before its time on the clock
// they are measured with, also where the system sleeps whole milliseconds.
void TstEventLoop::sleepLastsItsTime_data()
{
    QTest::addColumn<qint64>("ns");
    QTest::addColumn<bool>("asMs");
    QTest::newRow("under a millisecond") << qint64(300000) << false;
    QTest::newRow("1.5 ms") << qint64(1500000) << false;
    QTest::newRow("2.7 ms") << qint64(2700000) << false;
    QTest::newRow("1 ms as ms") << qint64(1000000) << true;
    QTest::newRow("7 ms as ms") << qint64(7000000) << true;
}

void TstEventLoop::sleepLastsItsTime()
{
    QFETCH(qint64, ns);
    QFETCH(bool, asMs);
    for (int i = 0; i < 20; ++i) {
        const qint64 start = loop::nowNs();
        if (asMs)
            loop::sleepMs(static_cast<int>(ns / 1000000));
        else
            loop::sleepNs(ns);
        const qint64 slept = loop::nowNs() - start;
        QVERIFY2(slept >= ns, qPrintable(QStringLiteral("%1 ns of %2").arg(slept).arg(ns)));
    }
}

QTEST_GUILESS_MAIN(TstEventLoop)
#include "tst_event_loop.moc"
