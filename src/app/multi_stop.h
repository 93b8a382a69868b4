#pragma once
// How the stop requests of the update of several ports (Ctrl-C, SIGTERM;
// ConsoleStop hears them) reach each port's update.
//
// On Linux each port's update runs in its own process group, so a terminal's
// Ctrl-C reaches this program only, and it passes every request on to the
// updates still running (forwardStop), each of which applies its own rules
// (no flash is cut short by one Ctrl-C).

#include "app/console.h"

class QProcess;

namespace qz {

// Prepares a port's update process before it starts: its own process group.
void separateFromTerminal(QProcess& process);

// Passes a stop request on to a port's update.
void forwardStop(QProcess& process, StopRequest request);

}  // namespace qz
