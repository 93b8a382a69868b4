#include "link/normal_link.h"

#include "core/error_codes.h"
#include "link/command_frame.h"
#include "link/command_queue.h"
#include "link/commands.h"
#include "core/event_loop.h"

namespace qz {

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

void NormalLink::subFirstSend()
{
    LinkState& L = c.st.Link;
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
        c.tmrComm.setEnabled(true);
}

bool NormalLink::sendRequest()
{
    LinkState& L = c.st.Link;
    L.ResponseOk = false;
    c.port.setRts(true);
    bool cts = c.port.getCts();
    int polls = 0;
    while (!cts) {
        loop::yieldOnce();
        if (L.QueueRemaining < 0) {
            // stopped meanwhile
            c.port.setRts(false);
            L.LinkBusy = false;
            return false;
        }
        ++polls;
        cts = c.port.getCts();
        if (!cts && polls >= LINK_CTS_POLLS) {
            subCommStop();
            c.st.ErrorCode = code(Error::NoCts);
            c.port.setRts(false);
            L.LinkBusy = false;
            return false;
        }
    }
    c.port.writeBytes(L.TxFrame);
    c.port.setRts(false);
    L.QueueRemaining -= 1;
    emit statusChanged(LinkStatus::Wait);
    return true;
}

void NormalLink::holdTimerAfterInit()
{
    const QByteArray& tx = c.st.Link.TxFrame;
    if (tx.size() > 5 && static_cast<quint8>(tx[5]) == CMD_PARAM_INIT)
        c.tmrComm.setEnabled(false);
}

void NormalLink::subNextSend()
{
    LinkState& L = c.st.Link;
    if (!L.LinkBusy) {
        // No run: a tick never resends a frame of a finished run.
        c.tmrComm.setEnabled(false);
        return;
    }
    if (!L.ResponseOk && c.port.isOpen() && c.port.bytesWaiting() > 0) {
        // A response that has arrived counts, however late this process
        // woke: take what the port and its driver hold before deciding that
        // the controller stayed silent.
        subCommRecv(EvReceive);
        if (!L.LinkBusy)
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
        c.st.ErrorCode = code(Error::NoAnswer);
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
    if (!c.port.isOpen())
        return;
    if (event == EvCts) {
        c.port.setRts(c.port.getCts());
        return;
    }
    if (event != EvReceive)
        return;

    LinkState& L = c.st.Link;
    if (!L.LinkBusy) {
        // Between runs whatever arrives is dropped; nothing is answered.
        c.port.readAll();
        c.port.discardInput();
        L.RxBuffer.clear();
        L.RxExpectedLength = 255;
        return;
    }

    emit statusChanged(LinkStatus::Recv);
    L.RxBuffer.append(c.port.readAll());
    c.port.discardInput();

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
                c.tmrComm.setEnabled(true);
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
                c.tmrComm.setEnabled(true);
            return;
        }

        // A whole frame is in.
        c.tmrComm.setEnabled(false);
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
                subDispatchResponse(L.RxRecord, c.st.Params, c.st.Access);
                if (responseStoresValue(L.RxRecord))
                    L.ValuesRead.set(L.RxRecord.Code);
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
    c.tmrComm.setEnabled(true);
    emit statusChanged(LinkStatus::Wait);
    loop::yieldOnce();
}

void NormalLink::finishRun()
{
    LinkState& L = c.st.Link;
    L.TxFrame.clear();
    subClearQueue(L.Queue);
    subClearRxRecord(L.RxRecord);
    L.RxBuffer.clear();
    c.tmrComm.setEnabled(false);
    emit statusChanged(LinkStatus::Ready);
    loop::yieldOnce();
    L.QueueLast = 0;
    L.ResponseOk = true;
    L.LinkBusy = false;
    if (c.port.isOpen() && !c.st.Access.AccessOpen)
        c.port.closePort();
    emit runEnded();
}

void NormalLink::subCommStop()
{
    LinkState& L = c.st.Link;
    L.TxFrame.clear();
    subClearQueue(L.Queue);
    c.port.discardOutput();
    subClearRxRecord(L.RxRecord);
    c.port.discardInput();
    L.RxBuffer.clear();
    c.tmrComm.setEnabled(false);
    emit statusChanged(LinkStatus::Ready);
    loop::yieldOnce();
    L.QueueLast = 0;
    L.QueueRemaining = -1;
    L.ResponseOk = true;
    L.LinkBusy = false;
    emit runEnded();
    if (c.port.isOpen()) {
        // The controller still has an access mode open: keep the port.
        if (!c.st.Access.AccessOpen)
            c.port.closePort();
    } else {
        c.st.Access.AccessOpen = false;
    }
}

}  // namespace qz
