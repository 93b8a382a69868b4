#include "link/normal_link.h"

#include "core/error_codes.h"
#include "link/command_frame.h"
#include "link/command_queue.h"
#include "link/commands.h"
#include "core/event_loop.h"

namespace qz {

namespace {

quint8 openFailureCode(OpenFailure failure)
{
    switch (failure) {
    case OpenFailure::None: return code(Error::None);
    case OpenFailure::InvalidPort: return code(Error::InvalidPort);
    case OpenFailure::BadSettings: return code(Error::BadSettings);
    case OpenFailure::Other: break;
    }
    return code(Error::Other);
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

NormalLink::NormalLink(SerialPort& port, QObject* parent) : QObject(parent), port_(port)
{
}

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

quint8 NormalLink::openPort(const CommSettings& s)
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
        return code(Error::InvalidPort);
    if (!port_.setSettings(s.normalModeSettingsText()) || !port_.setFlowControl(s.FlowControl))
        return code(Error::BadSettings);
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
    // Whatever arrived since the last run answers nothing of this one.
    if (port_.isOpen()) {
        port_.readAll();
        port_.discardInput();
    }
    L.RxBuffer.clear();
    L.RxExpectedLength = 255;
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
    result_.ErrorCode = code(Error::DeviceLost);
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
    if (!sendRequest())
        return;
    if (L.LinkBusy && L.Queue[0].Code != CMD_PARAM_INIT)
        tmrComm.setEnabled(true);
}

bool NormalLink::sendRequest()
{
    sending_ = true;
    const bool sent = sendRequestNow();
    sending_ = false;
    return sent;
}

bool NormalLink::sendRequestNow()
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
            result_.ErrorCode = code(Error::NoCts);
            subCommStop();
            port_.setRts(false);
            L.LinkBusy = false;
            return false;
        }
    }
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
    if (!L.ResponseOk && port_.isOpen() && port_.bytesWaiting() > 0) {
        // A response that has arrived counts, however late this process
        // woke: take what the port and its driver hold before deciding that
        // the controller stayed silent.
        const quint64 sends = sends_;
        subCommRecv(EvReceive);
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
        if (sendRequest())
            holdTimerAfterInit();
        return;
    }
    L.RetryCount += 1;
    if (L.RetryCount > LINK_MAX_RETRIES) {
        L.RetryCount = 0;
        result_.ErrorCode = code(Error::NoAnswer);
        subCommStop();
        return;
    }
    L.QueueRemaining += 1;
    emit statusChanged(LinkStatus::Retry);
    if (sendRequest())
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
        port_.discardInput();
        L.RxBuffer.clear();
        L.RxExpectedLength = 255;
        return;
    }

    emit statusChanged(LinkStatus::Recv);
    L.RxBuffer.append(port_.readAll());
    port_.discardInput();

    const int inFlightCode = L.TxFrame.size() > 5 ? static_cast<quint8>(L.TxFrame.at(5)) : -1;
    const bool initInFlight = inFlightCode == CMD_PARAM_INIT;
    bool skipped = false;  // a late duplicate was passed over
    for (;;) {
        if (L.RxBuffer.size() >= FRAME_HEADER_LENGTH) {
            const int length = static_cast<quint8>(L.RxBuffer[8]);
            if (length > RESPONSE_MAX_PAYLOAD) {
                // No response is that long: the bytes are corrupt. They are
                // dropped like a frame that fails its checksum.
                L.RxExpectedLength = 255;
                L.RxBuffer.clear();
                L.ResponseOk = false;
                tmrComm.setEnabled(true);
                emit statusChanged(LinkStatus::Wait);
                loop::yieldOnce();
                return;
            }
            L.RxExpectedLength = length + 10;
        }
        if (L.RxBuffer.size() < L.RxExpectedLength) {
            // Waiting for the rest. A tick stopped for a frame passed over
            // runs again, except while the initialisation has no limit.
            if (skipped && !initInFlight)
                tmrComm.setEnabled(true);
            return;
        }

        // A whole frame is in.
        tmrComm.setEnabled(false);
        L.RxExpectedLength = 255;
        parseRxRecord(L.RxBuffer, L.RxRecord);

        // The controller's answer need not carry the code of its request:
        // any good frame answers the request in flight and is dispatched by
        // its own code. One frame is the exception. When a request was
        // resent because its answer came late, the answer to the resend
        // follows after the next request has gone out; taken as the answer
        // to that one, a value that was never read would pass for read. So
        // a frame that carries the code of the request answered just before
        // (in this run) is passed over while a request of another code is in
        // flight, and what came behind it in the same read is read on: it
        // may be the answer itself.
        const bool lateDuplicate =
            L.AnsweredCode >= 0 && L.RxRecord.Code == L.AnsweredCode && inFlightCode != L.AnsweredCode;
        if (fncCheckChecksum(L.RxRecord) && lateDuplicate) {
            L.RxBuffer.remove(0, L.RxRecord.Length + 10);
            skipped = true;
            if (!L.RxBuffer.isEmpty())
                continue;
            if (initInFlight) {
                // The initialisation is awaited without a limit: a stray
                // frame must not make it be sent (and done) twice.
                emit statusChanged(LinkStatus::Wait);
                return;
            }
            break;
        }
        L.RxBuffer.clear();  // bytes after the frame are dropped

        if (fncCheckChecksum(L.RxRecord)) {
            if (isAcceptedStatus(L.RxRecord.Status)) {
                subDispatchResponse(L.RxRecord, result_.Values, L.AccessOpen);
                if (responseStoresValue(L.RxRecord))
                    result_.ValuesRead.set(L.RxRecord.Code);
                L.AnsweredCode = inFlightCode;
                L.ResponseOk = true;
            } else if (L.RxRecord.Status == STATUS_BUSY) {
                L.RetryCount = 0;
            }
        } else {
            L.ResponseOk = false;
        }
        break;
    }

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
