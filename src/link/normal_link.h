#pragma once
// The normal-mode link: sends the records of a run under the RTS/CTS
// handshake, paced by tmrComm, collects and checks the responses, resends and
// gives up by fixed counts.
//
// A run is started by a step: it queues the records, sets LinkBusy,
// QueueLast and QueueRemaining and calls subFirstSend; the tmrComm ticks
// (subNextSend) and the serial events (subCommRecv) carry it on until the
// last record is answered or subCommStop ends it. Nothing is sent and nothing
// received is acted on while no run is in progress.

#include "link/session_context.h"

namespace qz {

class NormalLink {
public:
    explicit NormalLink(SessionContext& ctx) : c(ctx) {}

    void subFirstSend();
    void subNextSend();           // tmrComm tick in steps 2 and 7
    void subCommRecv(int event);  // serial event in steps 2 and 7
    void subCommStop();

private:
    // Sends TxFrame under the handshake; false when it was not sent (CTS
    // never came, or the run was stopped meanwhile).
    bool sendRequest();
    // After a CMD_PARAM_INIT request the link waits for the answer without a
    // time-out: no tick until a frame arrives.
    void holdTimerAfterInit();
    // The last record has been answered.
    void finishRun();
    void showLinkStatus(const char* text);

    SessionContext& c;
};

}  // namespace qz
