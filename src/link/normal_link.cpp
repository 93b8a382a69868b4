#include "link/normal_link.h"

#include "core/error_codes.h"
#include "link/command_frame.h"
#include "link/command_queue.h"
#include "link/commands.h"
#include "core/event_loop.h"

namespace qz {

namespace {

Error openFailureCode(OpenFailure failure)
{
    switch (failure) {
    case OpenFailure::None: return Error::None;
    case OpenFailure::InvalidPort: return Error::InvalidPort;
    case OpenFailure::BadSettings: return Error::BadSettings;
    case OpenFailure::Other: break;
    }
    return Error::Other;
}

}  // namespace

void LinkResult::applyTo(ParameterImage& params) const
{
    if (ValuesRead.test(CMD_MODEL_NAME))
        params.ModelName = Values.ModelName;
    if (ValuesRead.test(CMD_SERIAL_NUMBER))
        params.SerialNumber = Values.SerialNumber;
    if (ValuesRead.test(CMD_ITEM_04))
        params.Item04Value = Values.Item04Value;
    if (ValuesRead.test(CMD_FIRMWARE_VERSION))
        params.FirmwareVersion = Values.FirmwareVersion;
    if (ValuesRead.test(CMD_ITEM_06))
        params.Item06Value = Values.Item06Value;
}

const char* linkStatusText(LinkStatus status)
{
    switch (status) {
    case LinkStatus::Send: return "Send";
    case LinkStatus::Retry: return "Retry";
    case LinkStatus::Wait: return "Wait";
    case LinkStatus::Recv: return "Recv";
    case LinkStatus::Ready: break;
    }
    return "Ready";
}

NormalLink::NormalLink(SerialPort& port, QObject* parent) : QObject(parent), port_(port) {}

void NormalLink::reset()
{
    disconnect(events_);
    disconnect(lost_);
    disconnect(ticks_);
    L = LinkState{};
    result_ = LinkResult{};
    tmrComm.setEnabled(false);
    tmrComm.setInterval(0);
}

NormalLink::~NormalLink()
{
    disconnect(events_);
    disconnect(lost_);
    disconnect(ticks_);
}

Error NormalLink::openPort(const CommSettings& s)
{
    if (port_.isOpen()) {
        // Left open by a run that failed while the controller's access was
        // open: start again from a closed port.
        port_.closePort();
        L.AccessOpen = false;
    }
    // A number the port does not take stands for no port; a settings text or
    // flow control it refuses are settings that cannot be applied.
    if (!port_.setPortNumber(s.PortNumber))
        return Error::InvalidPort;
    if (!port_.setSettings(s.normalModeSettingsText()) || !port_.setFlowControl(s.FlowControl))
        return Error::BadSettings;
    // Step 5 leaves the receive threshold at a reply's length; the link
    // must hear of every byte, or an answer that comes in small pieces is
    // never noticed whole.
    port_.setReceiveThreshold(1);
    port_.setSendThreshold(0);
    tmrComm.setEnabled(false);
    tmrComm.setInterval(tickMs_);
    return openFailureCode(port_.openPort());
}

bool NormalLink::awaitingInitialisation() const
{
    return L.LinkBusy && L.TxFrame.size() > 5 && static_cast<quint8>(L.TxFrame.at(5)) == CMD_PARAM_INIT;
}

void NormalLink::start(CommandQueue records)
{
    result_ = LinkResult{};
    tmrComm.setEnabled(false);
    tmrComm.setInterval(tickMs_);
    // Whatever arrived since the last run answers nothing of this one; and
    // until the first request has gone out, no frame answers anything.
    if (port_.isOpen())
        port_.readAll();
    L.RxBuffer.clear();
    L.RxExpectedLength = 255;
    L.ResponseOk = true;
    L.Queue = std::move(records);
    const qint32 last = static_cast<qint32>(L.Queue.size()) - 1;
    L.QueueLast = last;
    L.QueueRemaining = last;
    if (L.Queue.empty()) {
        L.QueueRemaining = -1;
        emit finished(result_);
        return;
    }
    L.LinkBusy = true;
    events_ = connect(&port_, &SerialPort::serialEvent, this, &NormalLink::subCommRecv);
    lost_ = connect(&port_, &SerialPort::portLost, this, &NormalLink::onPortLost);
    ticks_ = connect(&tmrComm, &CommTimer::tick, this, &NormalLink::onTick);
    subFirstSend();
}

void NormalLink::abort()
{
    if (!L.LinkBusy)
        return;
    result_.Stopped = true;
    subCommStop();
}

void NormalLink::onTick(quint64 number)
{
    // A tick handed on after the timer was stopped (by what ran before it)
    // is none. Nor is one older than a tick already taken: when something
    // ahead of the link yields to the event loop on a tick, the next tick can
    // be handled first, and the request it sent is not yet due an answer.
    // Nor is one that comes while a request is going out (the handshake
    // yields while it waits for CTS): it would resend the request being sent.
    if (!tmrComm.isEnabled() || number <= lastTick_ || sending_)
        return;
    lastTick_ = number;
    subNextSend();
}

void NormalLink::onPortLost()
{
    // The device vanished under the run (cable pulled): told as such.
    if (!L.LinkBusy)
        return;
    result_.ErrorCode = Error::DeviceLost;
    subCommStop();
}

void NormalLink::endRun()
{
    disconnect(events_);
    disconnect(lost_);
    disconnect(ticks_);
    emit finished(result_);
}

void NormalLink::subFirstSend()
{
    // Resends used at the end of an earlier run do not shorten this one's,
    // and no answer of it is taken for a late duplicate in this one.
    L.RetryCount = 0;
    L.AnsweredCode = -1;
    for (CommandRecord& rec : L.Queue) {
        rec.Checksum = fncMakeChecksum(rec);
        loop::yieldOnce();
    }
    // The run may have been stopped while yielding (the window closing).
    if (!L.LinkBusy || L.Queue.empty())
        return;
    L.TxFrame = buildTxFrame(L.Queue[0]);
    emit statusChanged(LinkStatus::Send);
    if (!sendRequest(true))
        return;
    if (L.LinkBusy && L.Queue[0].Code != CMD_PARAM_INIT)
        tmrComm.setEnabled(true);
}

bool NormalLink::sendRequest(bool fresh)
{
    sending_ = true;
    const bool sent = sendRequestNow(fresh);
    sending_ = false;
    return sent;
}

bool NormalLink::sendRequestNow(bool fresh)
{
    ++sends_;
    L.ResponseOk = false;
    port_.setRts(true);
    bool cts = port_.getCts();
    int polls = 0;
    while (!cts) {
        loop::yieldOnce();
        if (L.QueueRemaining < 0) {
            // stopped meanwhile
            port_.setRts(false);
            L.LinkBusy = false;
            return false;
        }
        ++polls;
        cts = port_.getCts();
        if (!cts && polls >= LINK_CTS_POLLS) {
            result_.ErrorCode = Error::NoCts;
            subCommStop();
            port_.setRts(false);
            L.LinkBusy = false;
            return false;
        }
    }
    if (fresh)
        dropBeforeRequest();
    port_.writeBytes(L.TxFrame);
    port_.setRts(false);
    L.QueueRemaining -= 1;
    emit statusChanged(LinkStatus::Wait);
    emit recordSent(L.QueueLast - L.QueueRemaining, L.QueueLast + 1);
    return true;
}

void NormalLink::holdTimerAfterInit()
{
    const QByteArray& tx = L.TxFrame;
    if (tx.size() > 5 && static_cast<quint8>(tx[5]) == CMD_PARAM_INIT)
        tmrComm.setEnabled(false);
}

void NormalLink::subNextSend()
{
    if (!L.LinkBusy) {
        // No run: a tick never resends a frame of a finished run.
        tmrComm.setEnabled(false);
        return;
    }
    if (!L.ResponseOk && port_.isOpen() && (port_.bytesWaiting() > 0 || !L.RxBuffer.isEmpty())) {
        // A response that has arrived counts, however late this process
        // woke: take what the port and its driver hold (and what came while
        // a resend waited for CTS) before deciding that the controller
        // stayed silent.
        const quint64 sends = sends_;
        if (port_.bytesWaiting() > 0)
            subCommRecv(EvReceive);
        else
            takeFrames();
        // A tick taken while the answer was read (it yields) may have sent
        // the next request already: that one is not yet due an answer.
        if (!L.LinkBusy || sends_ != sends)
            return;
    }
    if (L.ResponseOk)
        L.RetryCount = 0;
    if (L.ResponseOk && L.QueueRemaining < 0) {
        finishRun();
        return;
    }
    if (L.ResponseOk) {
        const qint32 index = L.QueueLast - L.QueueRemaining;
        if (index < 0 || index >= static_cast<qint32>(L.Queue.size())) {
            finishRun();
            return;
        }
        L.TxFrame = buildTxFrame(L.Queue[static_cast<size_t>(index)]);
        emit statusChanged(LinkStatus::Send);
        if (sendRequest(true))
            holdTimerAfterInit();
        return;
    }
    L.RetryCount += 1;
    if (L.RetryCount > LINK_MAX_RETRIES) {
        L.RetryCount = 0;
        result_.ErrorCode = Error::NoAnswer;
        subCommStop();
        return;
    }
    L.QueueRemaining += 1;
    emit statusChanged(LinkStatus::Retry);
    // A piece of the answer to the request in flight stays: the resend
    // asks for the same, and its answer completes the frame as well.
    if (sendRequest(false))
        holdTimerAfterInit();
}

void NormalLink::subCommRecv(int event)
{
    if (!port_.isOpen())
        return;
    if (event == EvCts) {
        port_.setRts(port_.getCts());
        return;
    }
    if (event != EvReceive)
        return;

    if (!L.LinkBusy) {
        // Between runs whatever arrives is dropped; nothing is answered.
        port_.readAll();
        L.RxBuffer.clear();
        L.RxExpectedLength = 255;
        return;
    }

    emit statusChanged(LinkStatus::Recv);
    // The port is read, never flushed: a byte that lands while it is read
    // waits in the port for the next event instead of being thrown away.
    L.RxBuffer.append(port_.readAll());
    // A request going out (waiting for CTS) decides itself what the bytes
    // that came before it are.
    if (sending_)
        return;
    takeFrames();
}

void NormalLink::dropBeforeRequest()
{
    // Nothing that came before a new request can answer it: a whole late
    // answer, or a piece of one. Both go; the rest of a piece arrives after
    // the request and is not a frame (no five FFh in a row), so the search
    // for the next preamble drops it too.
    port_.readAll();
    L.RxBuffer.clear();
    L.RxExpectedLength = 255;
}

void NormalLink::takeFrames()
{
    const int inFlightCode = L.TxFrame.size() > 5 ? static_cast<quint8>(L.TxFrame.at(5)) : -1;
    const bool initInFlight = inFlightCode == CMD_PARAM_INIT;
    // Whole frames (or bytes that claimed to be one) were dealt with: the
    // link waits for the next tick again.
    bool sawFrame = false;
    for (;;) {
        // A frame begins at five FFh; what comes before is not one.
        const qsizetype start = findResponseStart(L.RxBuffer);
        if (start < 0) {
            // Up to four FFh at the end may be the beginning of a preamble.
            qsizetype keep = 0;
            while (keep < 4 && keep < L.RxBuffer.size() &&
                   static_cast<quint8>(L.RxBuffer.at(L.RxBuffer.size() - 1 - keep)) == 0xFF)
                ++keep;
            L.RxBuffer = L.RxBuffer.right(keep);
            L.RxExpectedLength = 255;
            break;
        }
        L.RxBuffer.remove(0, start);
        if (L.RxBuffer.size() < FRAME_HEADER_LENGTH) {
            L.RxExpectedLength = 255;
            break;
        }
        const int length = static_cast<quint8>(L.RxBuffer[8]);
        if (length > RESPONSE_MAX_PAYLOAD) {
            // No response is that long: these bytes are no frame. Only its
            // first byte goes, and the search goes on from there: the next
            // preamble may be inside what it claimed.
            L.RxBuffer.remove(0, 1);
            L.RxExpectedLength = 255;
            sawFrame = true;
            continue;
        }
        L.RxExpectedLength = length + 10;
        if (L.RxBuffer.size() < L.RxExpectedLength) {
            // Waiting for the rest, unless a whole good frame begins after
            // this preamble: then bytes of this one were lost (its length is
            // a byte of its data or of the frame behind it) and it is given
            // up, so that no data byte is waited on as a length.
            qsizetype later = findResponseStart(L.RxBuffer, 1);
            while (later > 0 && !goodFrameAt(L.RxBuffer, later))
                later = findResponseStart(L.RxBuffer, later + 1);
            if (later <= 0)
                break;
            L.RxBuffer.remove(0, later);
            L.RxExpectedLength = 255;
            sawFrame = true;
            continue;
        }

        // A whole frame is in.
        tmrComm.setEnabled(false);
        sawFrame = true;
        parseRxRecord(L.RxBuffer, L.RxRecord);
        if (!fncCheckChecksum(L.RxRecord)) {
            // Not the frame its length said: resynchronise on the next
            // preamble after this one's first byte.
            L.RxBuffer.remove(0, 1);
            L.RxExpectedLength = 255;
            continue;
        }
        L.RxBuffer.remove(0, L.RxExpectedLength);
        L.RxExpectedLength = 255;

        if (L.ResponseOk) {
            // The request in flight is answered already: this is a late
            // answer to a resend of it.
            continue;
        }
        // The controller's answer need not carry the code of its request:
        // any good frame answers the request in flight and is dispatched by
        // its own code. One frame is the exception. When a request was
        // resent because its answer came late, the answer to the resend
        // follows after the next request has gone out; taken as the answer
        // to that one, a value that was never read would pass for read. So
        // a frame that carries the code of the request answered just before
        // (in this run) is passed over while a request of another code is in
        // flight, and what came behind it is read on: it may be the answer
        // itself. Not while the initialisation is out: it is never sent
        // again and waits without a limit, so whatever frame comes is its
        // answer, or it would wait for ever on one the controller gave.
        const bool lateDuplicate =
            L.AnsweredCode >= 0 && L.RxRecord.Code == L.AnsweredCode && inFlightCode != L.AnsweredCode;
        if (lateDuplicate && !initInFlight)
            continue;
        if (isAcceptedStatus(L.RxRecord.Status)) {
            subDispatchResponse(L.RxRecord, result_.Values, L.AccessOpen);
            if (responseStoresValue(L.RxRecord))
                result_.ValuesRead.set(L.RxRecord.Code);
            L.AnsweredCode = inFlightCode;
            L.ResponseOk = true;
        } else if (L.RxRecord.Status == STATUS_BUSY) {
            L.RetryCount = 0;
        }
    }
    // Nothing of this run has gone out yet (the first request is being
    // prepared): no tick is due.
    if (!sawFrame || L.TxFrame.isEmpty())
        return;

    if (L.QueueRemaining < 0 && L.ResponseOk) {
        finishRun();
        return;
    }
    tmrComm.setEnabled(true);
    emit statusChanged(LinkStatus::Wait);
    loop::yieldOnce();
}

void NormalLink::finishRun()
{
    L.TxFrame.clear();
    subClearQueue(L.Queue);
    subClearRxRecord(L.RxRecord);
    L.RxBuffer.clear();
    tmrComm.setEnabled(false);
    emit statusChanged(LinkStatus::Ready);
    loop::yieldOnce();
    L.QueueLast = 0;
    L.ResponseOk = true;
    L.LinkBusy = false;
    if (port_.isOpen() && !L.AccessOpen)
        port_.closePort();
    endRun();
}

void NormalLink::subCommStop()
{
    L.TxFrame.clear();
    subClearQueue(L.Queue);
    port_.discardOutput();
    subClearRxRecord(L.RxRecord);
    port_.discardInput();
    L.RxBuffer.clear();
    tmrComm.setEnabled(false);
    emit statusChanged(LinkStatus::Ready);
    loop::yieldOnce();
    L.QueueLast = 0;
    L.QueueRemaining = -1;
    L.ResponseOk = true;
    L.LinkBusy = false;
    endRun();
    if (port_.isOpen()) {
        // The controller still has an access mode open: keep the port.
        if (!L.AccessOpen)
            port_.closePort();
    } else {
        L.AccessOpen = false;
    }
}

}  // namespace qz
