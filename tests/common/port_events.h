#pragma once
// Small helpers of the serial-port tests: letting the event loop run for a
// while, and asking a spy on serialEvent for a kind.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QVariantList>

namespace qz::test {

// Lets posted events and due timers run for about ms milliseconds, without
// waiting for anything in particular.
inline void settleFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(1);
    }
}

inline bool hasEvent(const QSignalSpy& spy, int kind)
{
    return spy.contains(QVariantList{kind});
}

}  // namespace qz::test
