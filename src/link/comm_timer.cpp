/*
 * Wraps a QTimer so that every setter goes through restart, which runs the timer only while it is
 * enabled with a positive interval.
 */
#include "link/comm_timer.h"

namespace qz {

CommTimer::CommTimer(QObject* parent) : QObject(parent)
{
    timer_.setTimerType(Qt::PreciseTimer);
    // The count is never reset, so tick numbers keep rising across restarts.
    connect(&timer_, &QTimer::timeout, this, [this] { emit tick(++ticks_); });
}

void CommTimer::setEnabled(bool on)
{
    enabled_ = on;
    restart();
}

void CommTimer::setInterval(int ms)
{
    interval_ = ms < 0 ? 0 : ms;
    restart();
}

void CommTimer::restart()
{
    timer_.stop();
    if (enabled_ && interval_ > 0)
        timer_.start(interval_);
}

}  // namespace qz
