#include "flash/boot_exchange.h"

#include "core/error_codes.h"
#include "flash/boot_frames.h"
#include "core/event_loop.h"

#include <algorithm>

namespace qz {

quint8 BootExchange::platformFailure()
{
    tmrComm.setEnabled(false);
    b.BootReplyState = BOOT_FAILED;
    b.FlashResult = kFlashResultPlatform;
    // A failure found earlier in the step (a refused image) keeps its code.
    if (b.ErrorCode == Error::None)
        b.ErrorCode = Error::FlashPlatform;
    return kFlashResultPlatform;
}

bool BootExchange::writeRaw(const QByteArray& bytes)
{
    replyAtNs_ = kNoReply;
    if (port_.writeBytes(bytes))
        return true;
    platformFailure();
    return false;
}

void BootExchange::pauseBeforeFrame()
{
    qint64 left = kFramePauseNs;
    if (replyAtNs_ != kNoReply)
        left -= clock_.nowNs() - replyAtNs_;
    if (left > 0)
        clock_.sleepNs(left);
}

BootExchange::End BootExchange::runExchange(const Exchange& x)
{
    b.TxFrame = x.frame;
    b.BootRxBuffer = QByteArray(x.replyLength, '\0');
    b.BootReplyTimeout = x.timeoutMs;
    b.BootReplyState = BOOT_SEND;
    return replyLoop(&x, x.secondStatus, x.recvText, x.resetResend);
}

BootExchange::End BootExchange::awaitStatus(int replyLength, qint32 timeoutMs, const char* recvText)
{
    b.BootRxBuffer = QByteArray(replyLength, '\0');
    b.BootReplyTimeout = timeoutMs;
    tmrComm.setInterval(timeoutMs);
    // The status may have come right behind the reply before it, in the same
    // read or before the threshold was lowered to its length: what is
    // already here counts, and no further event would tell.
    const int have = static_cast<int>(b.BootRxSurplus.size());
    port_.setReceiveThreshold(std::max(1, replyLength - have));
    b.BootReplyState = BOOT_WAITING;
    tmrComm.setEnabled(true);
    armReplyWait();
    if (have + port_.bytesWaiting() >= replyLength)
        subBootRecv(EvReceive);
    return replyLoop(nullptr, false, recvText, false);
}

BootExchange::End BootExchange::replyLoop(const Exchange* x, bool secondStatus, const char* recvText, bool resetResend)
{
    for (;;) {
        // Waiting for the reply or the time-out.
        const bool decided = loop::waitUntil(
            [this] {
                return b.BootReplyState == BOOT_SEND || b.BootReplyState == BOOT_RECEIVED ||
                       b.BootReplyState == BOOT_FAILED;
            },
            b.AbortRequested);
        if (!decided) {
            tmrComm.setEnabled(false);
            b.BootReplyState = BOOT_FAILED;
            return End::Failed;
        }
        switch (b.BootReplyState) {
        case BOOT_SEND:
            if (!x || !sendFrame(*x))
                return End::Failed;
            break;
        case BOOT_RECEIVED: {
            tmrComm.setEnabled(false);
            emit statusChanged(QLatin1String(recvText));
            const BootVerdict verdict = judgeBootReply(b.BootRxBuffer, secondStatus);
            if (verdict.accepted) {
                b.BootReplyState = BOOT_DONE;
                return End::Accepted;
            }
            if (resetResend) {
                if (b.BootRetryCount < BOOT_RESET_RESENDS) {
                    ++b.BootRetryCount;
                    b.BootReplyState = BOOT_SEND;
                    break;
                }
                b.BootFailPoint = BOOT_FAIL_RESENDS;
                b.BootReplyState = BOOT_FAILED;
                b.ErrorCode = Error::FlashResendsUsed;
                return End::Failed;
            }
            b.BootFailPoint = verdict.reason;
            b.BootReplyState = BOOT_FAILED;
            return End::Refused;
        }
        default:  // BOOT_FAILED
            return End::Failed;
        }
    }
}

bool BootExchange::sendFrame(const Exchange& x)
{
    emit statusChanged(QLatin1String(x.sendText));
    tmrComm.setInterval(b.BootReplyTimeout);
    port_.setSendThreshold(static_cast<int>(b.TxFrame.size()));
    port_.setReceiveThreshold(static_cast<int>(b.BootRxBuffer.size()));
    if (x.waitBeforeSend)
        pauseBeforeFrame();
    b.BootRxSurplus.clear();  // nothing received before this frame answers it
    if (!writeRaw(b.TxFrame))
        return false;
    b.BootReplyState = BOOT_WAITING;
    tmrComm.setEnabled(true);
    armReplyWait();
    return true;
}

void BootExchange::armReplyWait()
{
    waitDueNs_ = clock_.nowNs() + qint64(tmrComm.interval()) * 1000000;
    lateWakeGraces_ = 0;
}

bool BootExchange::listenAgainAfterLateWake()
{
    if (waitDueNs_ == kNoWait || lateWakeGraces_ >= kLateWakeGraces)
        return false;
    const qint64 now = clock_.nowNs();
    if (now - waitDueNs_ < kLateWakeNs)
        return false;
    // The controller had its time, but this process did not listen: held
    // with the whole PC, it wakes together with the USB host, and the reply
    // the adapter holds (up to its latency timer) is not in the driver yet.
    ++lateWakeGraces_;
    const qint32 graceMs = std::min(b.BootReplyTimeout, kLateWakeGraceMs);
    tmrComm.setInterval(graceMs);
    tmrComm.setEnabled(true);
    waitDueNs_ = now + qint64(graceMs) * 1000000;
    return true;
}

// ---------------------------------------------------------------------------
// Event handlers

void BootExchange::subBootRecv(int event)
{
    switch (event) {
    case EvSend:
        // The frame is going out: the reply time-out starts. A send event
        // that comes after the reply (a driver that reports late) must not
        // turn the received reply back into a wait.
        if (b.BootReplyState == BOOT_RECEIVED)
            break;
        tmrComm.setEnabled(true);
        b.BootReplyState = BOOT_WAITING;
        armReplyWait();
        break;
    case EvReceive: {
        replyAtNs_ = clock_.nowNs();
        waitDueNs_ = kNoWait;
        tmrComm.setEnabled(false);
        const QByteArray bytes = b.BootRxSurplus + port_.readAll();
        for (qsizetype i = 0; i < b.BootRxBuffer.size(); ++i)
            b.BootRxBuffer[i] = i < bytes.size() ? bytes[i] : '\0';
        b.BootRxSurplus = bytes.mid(b.BootRxBuffer.size());
        b.BootReplyState = BOOT_RECEIVED;
        break;
    }
    default: break;
    }
}

void BootExchange::subBootTimeout()
{
    switch (b.BootReplyState) {
    case BOOT_WAITING:
        // A reply that has arrived counts, however late this process woke:
        // take what the port and its driver hold before declaring silence.
        if (port_.isOpen() && b.BootRxSurplus.size() + port_.bytesWaiting() >= b.BootRxBuffer.size() &&
            !b.BootRxBuffer.isEmpty()) {
            subBootRecv(EvReceive);
            break;
        }
        if (listenAgainAfterLateWake())
            break;
        waitDueNs_ = kNoWait;
        tmrComm.setEnabled(false);
        tmrComm.setInterval(0);
        b.BootReplyState = BOOT_FAILED;
        b.BootFailPoint = BOOT_FAIL_TIMEOUT;
        b.ErrorCode = Error::FlashTimeout;
        break;
    case BOOT_SEND_AFTER_TICK:
        tmrComm.setEnabled(false);
        tmrComm.setInterval(0);
        b.BootReplyState = BOOT_SEND;
        break;
    case BOOT_DONE:
        tmrComm.setEnabled(false);
        tmrComm.setInterval(0);
        break;
    default: break;
    }
}

}  // namespace qz
