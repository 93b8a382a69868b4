#pragma once
// The three ways the tool lets time pass on the user-interface thread.

namespace qz::loop {

// Handles whatever events are pending, then returns at once.
void yieldOnce();
// Sleeps until at least one event arrives, handles the pending events and
// returns. Wait loops use this so that waiting never spins a core.
void waitForEvent();
// Blocks for the given time without handling events (fixed line delays).
void sleepMs(int ms);

}  // namespace qz::loop
