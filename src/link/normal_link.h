#pragma once
// The normal-mode link: sends the records of a run under the RTS/CTS
// handshake, paced by tmrComm, collects and checks the responses, resends and
// gives up by fixed counts.

#include "wizard/session_context.h"

namespace qz {

class NormalLink {
public:
    explicit NormalLink(SessionContext& ctx) : c(ctx) {}

    void subFirstSend();
    void subNextSend();           // tmrComm tick in steps 2 and 7
    void subCommRecv(int event);  // serial event in steps 2 and 7
    void subCommStop();

private:
    SessionContext& c;
};

}  // namespace qz
