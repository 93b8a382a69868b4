#pragma once
// What the protocol code of a session works on: the session's state, its
// serial port and its timer. It shows nothing: what it does it reports to the
// wizard through signals and return values.

#include "link/comm_timer.h"
#include "link/serial_port.h"
#include "core/session_state.h"

namespace qz {

struct SessionContext {
    SessionState& st;
    SerialPort& port;     // mscComm
    CommTimer& tmrComm;
};

}  // namespace qz
