#include "core/event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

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
        QThread::msleep(static_cast<unsigned long>(ms));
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
