#include "core/event_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <thread>

namespace qz::loop {

void yieldOnce()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void sleepMs(int ms)
{
    sleepNs(qint64(ms) * 1000000);
}

void sleepNs(qint64 ns)
{
    if (ns <= 0)
        return;
    // The clock says when the time is up, not the sleep: MinGW's runtime
    // sleeps whole milliseconds on Windows and drops the rest (a sleep
    // shorter than one does not sleep at all), so a rest is slept there as
    // a whole millisecond.
    const qint64 until = nowNs() + ns;
    for (qint64 left = ns; left > 0; left = until - nowNs()) {
#ifdef Q_OS_WIN
        std::this_thread::sleep_for(std::chrono::milliseconds((left + 999999) / 1000000));
#else
        std::this_thread::sleep_for(std::chrono::nanoseconds(left));
#endif
    }
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace qz::loop

namespace qz::loop {

bool waitUntil(const std::function<bool()>& holds, const bool& runEnded)
{
    // Asking the event dispatcher for events and then looking at the
    // condition is not enough: a dispatcher hands out the events that were
    // posted (a queued call, a call from another thread, a precise timer or
    // a serial port's completion on Windows) first thing when it is asked,
    // and if nothing else is there it then sleeps until the next event,
    // which may never come. So the condition is also looked at where the
    // dispatcher is about to sleep; if the run is decided there, the
    // dispatcher is told to return instead of sleeping.
    //
    // Only this wait's own dispatcher calls count: a loop that an event
    // handler runs inside it (a message box) has a loop level of its own
    // and is left to sleep and wake as it likes; a wait inside an event
    // handler at the same level is cut short at most once per call (not
    // spun), and tells the dispatcher to return when it ends, so that this
    // wait looks again.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QThread* thread = QThread::currentThread();
    const int level = thread->loopLevel();
    bool calling = false;
    bool called = false;
    bool toldToReturn = false;
    QObject hooks;
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &hooks, [&] {
        if (calling && !toldToReturn && thread->loopLevel() == level && (runEnded || holds())) {
            toldToReturn = true;
            dispatcher->interrupt();
        }
    });
    bool result = false;
    for (;;) {
        if (runEnded)
            break;
        if (holds()) {
            result = true;
            break;
        }
        toldToReturn = false;
        calling = called = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        calling = false;
    }
    if (called)
        dispatcher->interrupt();
    return result;
}

}  // namespace qz::loop
