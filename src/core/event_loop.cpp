#include "core/event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <thread>

namespace qz::loop {

void yieldOnce()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void waitForEvent()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void sleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void sleepNs(qint64 ns)
{
    if (ns > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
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
    for (;;) {
        if (runEnded)
            return false;
        if (holds())
            return true;
        waitForEvent();
    }
}

}  // namespace qz::loop
