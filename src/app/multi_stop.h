#pragma once
// How the update of several ports hears Ctrl-C and SIGTERM: in its event
// loop, as a stop request. A closed terminal (SIGHUP) and a reader that went
// away (SIGPIPE) stop nothing.
//
// On Linux each port's update runs in its own process group, so a terminal's
// Ctrl-C reaches this program only, and it passes every request on to the
// updates still running (forwardStop), each of which applies its own rules
// (no flash is cut short by one Ctrl-C).

#include "app/cli_update.h"

#include <QObject>
#include <functional>
#include <memory>

class QProcess;

namespace qz {

// Starts handing the process's stop requests to onStop, for as long as the
// object returned lives (one at a time).
std::unique_ptr<QObject> watchStopRequests(std::function<void(StopRequest)> onStop);

// Prepares a port's update process before it starts: its own process group.
void separateFromTerminal(QProcess& process);

// Passes a stop request on to a port's update.
void forwardStop(QProcess& process, StopRequest request);

}  // namespace qz
