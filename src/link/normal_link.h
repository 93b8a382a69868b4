#pragma once
// The normal-mode link: sends the records of a run under the RTS/CTS
// handshake, paced by tmrComm, collects and checks the responses, resends and
// gives up by fixed counts.
//
// A run is one call: start() with the records, their requests built
// (subEnqueueCommand). While it runs the link listens to the port's events
// and to the timer itself; subFirstSend sends the first record, the ticks
// (subNextSend) and the serial events (subCommRecv) carry it on until the
// last record is answered or subCommStop ends it. recordSent tells the
// progress, finished the end with its LinkResult. Between runs the link
// listens to nothing: nothing is sent, and what arrives meanwhile is dropped
// when the next run starts.

#include "core/comm_settings.h"
#include "core/error_codes.h"
#include "core/link_state.h"
#include "core/parameter_image.h"
#include "link/comm_timer.h"
#include "link/serial_port.h"

#include <QMetaObject>
#include <QObject>
#include <bitset>

namespace qz {

// What the link is doing, as panel 2 of the status bar names it.
enum class LinkStatus { Send, Retry, Wait, Recv, Ready };
// "Send", "Retry", "Wait", "Recv", "Ready".
const char* linkStatusText(LinkStatus status);

// How a run ended and what its answers carried.
struct LinkResult {
    // None when every record was answered; otherwise NoAnswer (no answer
    // after the resends), NoCts (CTS never came) or DeviceLost.
    Error ErrorCode = Error::None;
    // Ended by abort() (the window closing): not every record was answered.
    bool Stopped = false;
    // The values the answers carried. A field counts only when its code is
    // in ValuesRead; the others hold nothing read.
    ParameterImage Values;
    // Codes whose response carried a value of the field's own length: what
    // the run has really read (a refusal or a short answer stores nothing).
    std::bitset<256> ValuesRead;

    bool ok() const { return ErrorCode == Error::None && !Stopped; }
    // The fields this run has read replace those of `params`; the others
    // keep theirs.
    void applyTo(ParameterImage& params) const;
};

// The link talks to nothing but the port it is given and its own timer; what
// it is doing it reports through its signals.
class NormalLink : public QObject {
    Q_OBJECT
public:
    // The interval of the ticks that pace a run.
    static constexpr int kTickMs = 10;

    explicit NormalLink(SerialPort& port, QObject* parent = nullptr);
    ~NormalLink() override;

    // As built: no run, nothing held from an earlier one, the controller's
    // access taken as closed, the timer off with an interval of 0 (start-up).
    void reset();

    // Opens the port for the link with the settings' port number, settings
    // text and flow control. A port still open from an earlier failed run
    // (the controller's access open) is closed first, so that a repeated step
    // starts afresh. Returns None, or the failure: InvalidPort, BadSettings
    // (refused by the port), Other for anything else.
    Error openPort(const CommSettings& settings);
    bool portOpen() const { return port_.isOpen(); }

    // Starts a run of `records` (at least one) on the open port. Ends with
    // finished, also when it fails at once.
    void start(CommandQueue records);
    // The window is closing: a run in progress ends at once (finished, with
    // Stopped). Nothing happens between runs.
    void abort();

    bool busy() const { return L.LinkBusy; }
    // The initialisation request is out and awaited without a time-out.
    bool awaitingInitialisation() const;
    const LinkState& state() const { return L; }
    // The run in progress, or the last one, as far as it got.
    const LinkResult& result() const { return result_; }

    // Ticks every kTickMs while a request waits; 0: no tick comes, whoever
    // drives the link calls subNextSend (a test that fixes the order of
    // answers and ticks).
    void setTickInterval(int ms) { tickMs_ = ms; }
    // tmrComm: it ticks only while a run waits for an answer or its next
    // send.
    CommTimer& timer() { return tmrComm; }

    void subNextSend();           // tmrComm tick
    void subCommRecv(int event);  // serial event
    void subCommStop();

signals:
    // A request goes out, is resent, is awaited, an answer comes in, or the
    // link is idle again.
    void statusChanged(qz::LinkStatus status);
    // A request has gone out: `sent` of the run's `count` records have been
    // sent (a resend tells the same number again).
    void recordSent(int sent, int count);
    // A run is over (answered, failed or stopped): nothing is busy any more.
    void finished(const qz::LinkResult& result);

private:
    void subFirstSend();
    // Sends TxFrame under the handshake; false when it was not sent (CTS
    // never came, or the run was stopped meanwhile). `fresh`: a new request,
    // not a resend of the one in flight.
    bool sendRequest(bool fresh);
    bool sendRequestNow(bool fresh);
    // Finds the frames in RxBuffer and acts on them; keeps what may be the
    // beginning of the next one.
    void takeFrames();
    // A new request goes out: what came before it is dropped.
    void dropBeforeRequest();
    // After a CMD_PARAM_INIT request the link waits for the answer without a
    // time-out: no tick until a frame arrives.
    void holdTimerAfterInit();
    // The last record has been answered.
    void finishRun();
    void onTick(quint64 number);
    void onPortLost();
    // The run is over: the link stops listening and tells its result.
    void endRun();

    SerialPort& port_;
    CommTimer tmrComm;
    int tickMs_ = kTickMs;
    // The last tick taken, and whether a request is being sent: see onTick.
    quint64 lastTick_ = 0;
    bool sending_ = false;
    // Requests sent (resends included), to see that one went out meanwhile.
    quint64 sends_ = 0;
    LinkState L;
    LinkResult result_;
    QMetaObject::Connection events_, lost_, ticks_;
};

}  // namespace qz
