#pragma once
// What every subsystem of a session works on: the session's state, its serial
// port and timer, the screen it reports to, and the message box.

#include "link/comm_timer.h"
#include "link/serial_port.h"
#include "core/screen.h"
#include "core/session_state.h"

#include <QString>
#include <functional>

namespace qz {

struct SessionContext {
    SessionState& st;
    SerialPort& port;     // mscComm
    CommTimer& tmrComm;
    Screen& screen;
    // Shows a modal message (OK only, no icon, no caption of its own) and
    // returns once it is closed. Tests replace it.
    std::function<void(const QString&)>& showMessage;
};

}  // namespace qz
