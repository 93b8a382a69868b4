#pragma once
// The ways the tool lets time pass on the user-interface thread.

#include <QtGlobal>

#include <functional>

namespace qz::loop {

// Handles whatever events are pending, then returns at once.
void yieldOnce();
// Blocks for at least the given time, as the clock below measures it,
// without handling events (fixed line delays).
void sleepMs(int ms);
void sleepNs(qint64 ns);
// The monotonic clock those delays are measured with, in nanoseconds.
qint64 nowNs();

// Every wait of a run: sleeps from event to event until `holds` is true
// (returns true) or the run has been told to end (returns false). The end is
// looked at first, so that a run stopped by the last event never acts on
// what that event left behind; `holds` is asked after every event, so it may
// also keep a display up to date. It sleeps while nothing happens (never
// spins a core), and never sleeps with the end or `holds` already true,
// however the deciding event came (posted from another thread, a queued
// call, a timer of any kind).
bool waitUntil(const std::function<bool()>& holds, const bool& runEnded);

}  // namespace qz::loop
