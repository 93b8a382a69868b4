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

#include <QObject>

namespace qz {

// What the link is doing, as panel 2 of the status bar names it.
enum class LinkStatus { Send, Retry, Wait, Recv, Ready };
// "Send", "Retry", "Wait", "Recv", "Ready".
const char* linkStatusText(LinkStatus status);

// The link talks to nothing but the port, the timer and the session state;
// what it is doing it reports through its signals.
class NormalLink : public QObject {
    Q_OBJECT
public:
    explicit NormalLink(SessionContext& ctx, QObject* parent = nullptr) : QObject(parent), c(ctx) {}

    void subFirstSend();
    void subNextSend();           // tmrComm tick in steps 2 and 7
    void subCommRecv(int event);  // serial event in steps 2 and 7
    void subCommStop();

signals:
    // A request goes out, is resent, is awaited, an answer comes in, or the
    // link is idle again.
    void statusChanged(qz::LinkStatus status);
    // A run is over (answered or stopped): nothing is busy any more.
    void runEnded();

private:
    // Sends TxFrame under the handshake; false when it was not sent (CTS
    // never came, or the run was stopped meanwhile).
    bool sendRequest();
    // After a CMD_PARAM_INIT request the link waits for the answer without a
    // time-out: no tick until a frame arrives.
    void holdTimerAfterInit();
    // The last record has been answered.
    void finishRun();

    SessionContext& c;
};

}  // namespace qz
