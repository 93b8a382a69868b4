#include "flash/flash_sequence.h"

#include "flash/boot_frames.h"
#include "flash/firmware_file.h"
#include "core/event_loop.h"
#include "core/wizard_texts.h"

#include <QTimer>
#include <algorithm>

namespace qz {

namespace {

constexpr char kCrLf[] = "\r\n";
constexpr int kDsrReadings = 101;  // DSR still active at this reading: no connection
constexpr quint8 kDsrHeldResult = 126;
constexpr quint8 kPlatformResult = 37;
// The baud-rate command (6 bytes) takes 6.25 ms at 9600 baud; a port that
// has not sent it within this is broken.
constexpr int kDrainTimeoutMs = 1000;

}  // namespace

// ---------------------------------------------------------------------------
// Step 5

void FlashSequence::subUpdateFirmware()
{
    BootState& b = c.st.Boot;
    const quint16 lang = c.st.LanguageId;

    c.screen.setStepBold(4, false);
    c.screen.setStepBold(6, false);
    c.screen.setStepBold(5, true);
    const QString info = wizardText(WizardText::InfoStep5, lang);
    c.screen.setInfo(info);
    for (Button button : {Button::FWFileSel, Button::CommSetting, Button::ForceUpdate, Button::Cancel, Button::Next})
        c.screen.setEnabled(button, false);
    c.screen.setProcess(QString());
    c.screen.setStatus(1, wizardText(WizardText::StatusFirmwareUpdate, lang));
    c.screen.setStatus(2, wizardText(WizardText::StatusReady, lang));

    b.FlashResult = 0;
    b.ProcessText.clear();
    const quint8 imageResult = file_.fncReadFirmware();
    if (c.st.AbortRequested) {
        b.FlashResult = kPlatformResult;
        closeBootPort();
        return;
    }
    b.FlashResult = imageResult;

    openBootPort();

    using Stage = quint8 (FlashSequence::*)();
    constexpr Stage kStages[] = {
        &FlashSequence::fncBootReset,     &FlashSequence::fncBootClock, &FlashSequence::fncBootBaudRate,
        &FlashSequence::fncBootChipErase, &FlashSequence::fncBootWrite, &FlashSequence::fncBootSecurity,
        &FlashSequence::fncBootVerify,
    };
    for (Stage stage : kStages) {
        if (b.FlashResult != 0 || c.st.AbortRequested)
            break;
        b.FlashResult = (this->*stage)();
    }

    closeBootPort();
    if (c.st.AbortRequested)
        return;

    if (c.st.ErrorCode == 0) {
        c.screen.setInfo(info + wizardText(WizardText::InfoStep5DoneSuffix, lang));
        c.screen.setEnabled(Button::Next, true);
    }
}

void FlashSequence::openBootPort()
{
    // Whatever the image build gave: a refused image still opens and closes
    // the port, but no frame is sent.
    if (c.port.isOpen())
        c.port.closePort();
    if (!c.port.setPortNumber(c.st.Comm.PortNumber) ||
        !c.port.setSettings(QString::fromLatin1(kBootStartSettings))) {
        platformFailure();
        return;
    }
    c.port.setReceiveThreshold(0);
    c.port.setSendThreshold(0);
    c.port.setRts(false);
    c.port.setDtr(false);
    if (c.port.openPort() != OpenFailure::None)
        platformFailure();
}

void FlashSequence::closeBootPort()
{
    c.tmrComm.setEnabled(false);
    c.tmrComm.setInterval(0);
    if (c.port.isOpen())
        c.port.closePort();
    c.port.setRts(false);
    c.port.setDtr(false);
}

quint8 FlashSequence::platformFailure()
{
    BootState& b = c.st.Boot;
    c.tmrComm.setEnabled(false);
    b.BootReplyState = BOOT_FAILED;
    b.FlashResult = kPlatformResult;
    // A failure found earlier in the step (a refused image) keeps its code.
    if (c.st.ErrorCode == 0)
        c.st.ErrorCode = 30;
    return kPlatformResult;
}

bool FlashSequence::writeRaw(const QByteArray& bytes)
{
    if (c.port.writeBytes(bytes))
        return true;
    platformFailure();
    return false;
}

// ---------------------------------------------------------------------------
// Texts

void FlashSequence::showLine(const QString& line)
{
    c.screen.setProcess(c.st.Boot.ProcessText + QLatin1String(kCrLf) + line);
}

void FlashSequence::showStarted(FlashText text)
{
    showLine(flashText(text, c.st.LanguageId));
    loop::yieldOnce();
}

void FlashSequence::showCompleted(FlashText text, bool keep)
{
    showLine(flashText(text, c.st.LanguageId));
    if (keep)
        c.st.Boot.ProcessText = c.screen.process;
}

// ---------------------------------------------------------------------------
// Stages

quint8 FlashSequence::stageFailed(ExchangeEnd end, quint8 errorCode)
{
    const BootState& b = c.st.Boot;
    if (end == ExchangeEnd::Refused)
        c.st.ErrorCode = errorCode;
    if (c.st.AbortRequested || c.st.ErrorCode == 30)
        return kPlatformResult;
    // A refusing status of 00h must still fail the stage.
    return b.BootFailPoint != 0 ? b.BootFailPoint : errorCode;
}

quint8 FlashSequence::fncBootReset()
{
    BootState& b = c.st.Boot;
    showStarted(FlashText::ResetStarted);
    b.BootFailPoint = 0;
    b.BootRetryCount = 0;

    int readings = 1;
    while (c.port.getDsr()) {
        if (readings >= kDsrReadings) {
            c.st.ErrorCode = 31;
            return kDsrHeldResult;
        }
        loop::yieldOnce();
        if (c.st.AbortRequested)
            return kPlatformResult;
        ++readings;
    }

    c.port.setDtr(true);
    loop::sleepMs(2);
    c.port.setRts(true);
    loop::sleepMs(150);
    const QByteArray preamble(1, '\0');
    if (!writeRaw(preamble))
        return kPlatformResult;
    loop::sleepMs(7);
    if (!writeRaw(preamble))
        return kPlatformResult;
    loop::sleepMs(7);

    Exchange x;
    x.frame = bootResetFrame();
    x.replyLength = BOOT_STATUS_LENGTH;
    x.timeoutMs = BOOT_TIMEOUT_COMMAND;
    x.sendText = kStatusResetSend;
    x.recvText = kStatusResetRecv;
    x.waitBeforeSend = false;
    x.resetResend = true;
    const ExchangeEnd end = runExchange(x);
    if (end != ExchangeEnd::Accepted)
        return stageFailed(end, 32);

    showCompleted(FlashText::ResetCompleted, true);
    return 0;
}

quint8 FlashSequence::fncBootClock()
{
    BootState& b = c.st.Boot;
    showStarted(FlashText::ClockStarted);
    b.BootFailPoint = 0;
    b.BootRetryCount = 0;

    Exchange x;
    x.frame = bootOfsFrame();
    x.timeoutMs = BOOT_TIMEOUT_COMMAND;
    x.sendText = kStatusOfsSend;
    x.recvText = kStatusOfsRecv;
    const ExchangeEnd end = runExchange(x);
    if (end != ExchangeEnd::Accepted)
        return stageFailed(end, 34);

    showCompleted(FlashText::ClockCompleted, true);
    return 0;
}

quint8 FlashSequence::fncBootBaudRate()
{
    BootState& b = c.st.Boot;
    showStarted(FlashText::BaudRateStarted);
    b.BootFailPoint = 0;

    const int index = c.st.Comm.UpdateBaudIndex;
    if (!isValidUpdateBaudIndex(index))
        return platformFailure();  // a setting the port cannot take

    // The command goes out at the old speed; no reply is awaited.
    b.TxFrame = bootBaudRateFrame(index);
    b.BootReplyTimeout = 0;
    c.tmrComm.setInterval(0);
    c.port.setSendThreshold(static_cast<int>(b.TxFrame.size()));
    c.port.setReceiveThreshold(BOOT_STATUS_LENGTH);
    loop::sleepMs(1);
    if (!writeRaw(b.TxFrame))
        return kPlatformResult;
    b.BootReplyState = BOOT_WAITING;
    loop::sleepMs(1);
    // The controller must read the whole command at the old speed: a speed
    // changed while its bytes are still in the driver or the UART sends the
    // rest at the new speed, and the controller never switches.
    if (!c.port.drainOutput(kDrainTimeoutMs))
        return platformFailure();
    if (!c.port.setSettings(updateBaudSettings(index)))
        return platformFailure();

    settleAfterSpeedChange();
    if (c.st.AbortRequested || b.BootReplyState == BOOT_FAILED)
        return stageFailed(ExchangeEnd::Failed, 32);

    b.BootRetryCount = 0;
    Exchange x;
    x.frame = bootResetFrame();
    x.timeoutMs = BOOT_TIMEOUT_COMMAND;
    x.sendText = kStatusBaudRateSend;
    x.recvText = kStatusBaudRateRecv;
    x.resetResend = true;
    const ExchangeEnd end = runExchange(x);
    if (end != ExchangeEnd::Accepted)
        return stageFailed(end, 32);

    showCompleted(FlashText::BaudRateCompleted, true);
    return 0;
}

void FlashSequence::settleAfterSpeedChange()
{
    // The controller answers the baud-rate command at the old speed. Taken
    // for the reply to the Reset that follows, that answer would be judged
    // in its place (garbled after a real change, a plain ACK when the speed
    // stays), and every later reply would belong to the frame before. So
    // the tool listens a moment and drops whatever came.
    const BootState& b = c.st.Boot;
    bool elapsed = false;
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    QObject::connect(&wake, &QTimer::timeout, [&elapsed] { elapsed = true; });
    wake.start(kSpeedChangeSettleMs);
    loop::waitUntil([&] { return elapsed || b.BootReplyState == BOOT_FAILED; }, c.st.AbortRequested);
    c.tmrComm.setEnabled(false);
    c.port.discardInput();
}

quint8 FlashSequence::fncBootChipErase()
{
    BootState& b = c.st.Boot;
    showStarted(FlashText::ChipEraseStarted);
    b.BootFailPoint = 0;
    b.BootRetryCount = 0;

    Exchange x;
    x.frame = bootChipEraseFrame();
    x.timeoutMs = BOOT_TIMEOUT_CHIP_ERASE;
    x.sendText = kStatusChipEraseSend;
    x.recvText = kStatusChipEraseRecv;
    const ExchangeEnd end = runExchange(x);
    if (end != ExchangeEnd::Accepted)
        return stageFailed(end, 35);

    showCompleted(FlashText::ChipEraseCompleted, true);
    return 0;
}

quint8 FlashSequence::fncBootWrite()
{
    BootState& b = c.st.Boot;
    const quint16 lang = c.st.LanguageId;
    showStarted(FlashText::WriteStarted);
    b.BootFailPoint = 0;

    Exchange command;
    command.frame = bootProgramFrame();
    command.timeoutMs = BOOT_TIMEOUT_COMMAND;
    command.sendText = kStatusWriteCmdSend;
    command.recvText = kStatusWriteCmdRecv;
    ExchangeEnd end = runExchange(command);
    if (end != ExchangeEnd::Accepted)
        return stageFailed(end, 36);

    for (int block = 0; block < FW_BLOCK_COUNT; ++block) {
        c.screen.setProgressValue(block);
        showLine(flashBlockLine(FlashText::WriteBlock, block, lang));
        loop::yieldOnce();
        if (c.st.AbortRequested)
            return kPlatformResult;
        const bool last = block == FW_BLOCK_COUNT - 1;
        Exchange data;
        data.frame = makeImageDataFrame(c.st.Firmware.FirmwareImage[block], last);
        data.replyLength = BOOT_DATA_STATUS_LENGTH;
        data.timeoutMs = imageDataTimeoutMs(BOOT_TIMEOUT_PROGRAM_DATA, c.st.Comm.UpdateBaudIndex);
        data.sendText = kStatusWriteDataSend;
        data.recvText = kStatusWriteDataRecv;
        data.secondStatus = true;
        end = runExchange(data);
        if (end != ExchangeEnd::Accepted)
            return stageFailed(end, 36);
    }
    // Programming ends with one more status frame.
    end = awaitStatus(BOOT_STATUS_LENGTH, BOOT_TIMEOUT_PROGRAM_END, kStatusWriteDataRecv);
    if (end != ExchangeEnd::Accepted)
        return stageFailed(end, 36);
    b.BootReplyState = BOOT_FRAMES_DONE;

    showCompleted(FlashText::WriteCompleted, true);
    return 0;
}

quint8 FlashSequence::fncBootSecurity()
{
    BootState& b = c.st.Boot;
    showStarted(FlashText::SecurityStarted);
    b.BootFailPoint = 0;

    Exchange command;
    command.frame = bootSecurityFrame();
    command.timeoutMs = BOOT_TIMEOUT_COMMAND;
    command.sendText = kStatusSecurityCmdSend;
    command.recvText = kStatusSecurityCmdRecv;
    ExchangeEnd end = runExchange(command);
    if (end != ExchangeEnd::Accepted)
        return stageFailed(end, 34);

    Exchange data;
    data.frame = bootSecurityDataFrame();
    data.timeoutMs = BOOT_TIMEOUT_SECURITY_DATA1;
    data.sendText = kStatusSecurityDataSend;
    data.recvText = kStatusSecurityDataRecv1;
    end = runExchange(data);
    if (end != ExchangeEnd::Accepted)
        return stageFailed(end, 34);
    end = awaitStatus(BOOT_STATUS_LENGTH, BOOT_TIMEOUT_SECURITY_DATA2, kStatusSecurityDataRecv2);
    if (end != ExchangeEnd::Accepted)
        return stageFailed(end, 34);
    b.BootReplyState = BOOT_FRAMES_DONE;

    // Shown, but replaced by the verify lines.
    showCompleted(FlashText::SecurityCompleted, false);
    return 0;
}

quint8 FlashSequence::fncBootVerify()
{
    BootState& b = c.st.Boot;
    const quint16 lang = c.st.LanguageId;
    showStarted(FlashText::VerifyStarted);
    b.BootFailPoint = 0;

    Exchange command;
    command.frame = bootVerifyFrame();
    command.timeoutMs = BOOT_TIMEOUT_COMMAND;
    command.sendText = kStatusVerifyCmdSend;
    command.recvText = kStatusVerifyCmdRecv;
    ExchangeEnd end = runExchange(command);
    if (end != ExchangeEnd::Accepted)
        return stageFailed(end, 37);

    for (int block = 0; block < FW_BLOCK_COUNT; ++block) {
        c.screen.setProgressValue(block);
        showLine(flashBlockLine(FlashText::VerifyBlock, block, lang));
        loop::yieldOnce();
        if (c.st.AbortRequested)
            return kPlatformResult;
        Exchange data;
        data.frame = makeImageDataFrame(c.st.Firmware.FirmwareImage[block], block == FW_BLOCK_COUNT - 1);
        data.replyLength = BOOT_DATA_STATUS_LENGTH;
        data.timeoutMs = imageDataTimeoutMs(BOOT_TIMEOUT_VERIFY_DATA, c.st.Comm.UpdateBaudIndex);
        data.sendText = kStatusVerifyDataSend;
        data.recvText = kStatusVerifyDataRecv;
        data.secondStatus = true;
        end = runExchange(data);
        if (end != ExchangeEnd::Accepted)
            return stageFailed(end, 37);
    }
    b.BootReplyState = BOOT_FRAMES_DONE;

    showCompleted(FlashText::VerifyCompleted, true);
    return 0;
}

// ---------------------------------------------------------------------------
// The exchange

FlashSequence::ExchangeEnd FlashSequence::runExchange(const Exchange& x)
{
    BootState& b = c.st.Boot;
    b.TxFrame = x.frame;
    b.BootRxBuffer = QByteArray(x.replyLength, '\0');
    b.BootReplyTimeout = x.timeoutMs;
    b.BootReplyState = BOOT_SEND;
    return replyLoop(&x, x.secondStatus, x.recvText, x.resetResend);
}

FlashSequence::ExchangeEnd FlashSequence::awaitStatus(int replyLength, qint32 timeoutMs, const char* recvText)
{
    BootState& b = c.st.Boot;
    b.BootRxBuffer = QByteArray(replyLength, '\0');
    b.BootReplyTimeout = timeoutMs;
    c.tmrComm.setInterval(timeoutMs);
    // The status may have come right behind the reply before it, in the same
    // read or before the threshold was lowered to its length: what is
    // already here counts, and no further event would tell.
    const int have = static_cast<int>(b.BootRxSurplus.size());
    c.port.setReceiveThreshold(std::max(1, replyLength - have));
    b.BootReplyState = BOOT_WAITING;
    c.tmrComm.setEnabled(true);
    if (have + c.port.bytesWaiting() >= replyLength)
        subBootRecv(EV_RECEIVE);
    return replyLoop(nullptr, false, recvText, false);
}

FlashSequence::ExchangeEnd FlashSequence::replyLoop(const Exchange* x, bool secondStatus, const char* recvText,
                                                    bool resetResend)
{
    BootState& b = c.st.Boot;
    for (;;) {
        // Waiting for the reply or the time-out.
        const bool decided = loop::waitUntil(
            [&b] {
                return b.BootReplyState == BOOT_SEND || b.BootReplyState == BOOT_RECEIVED ||
                       b.BootReplyState == BOOT_FAILED;
            },
            c.st.AbortRequested);
        if (!decided) {
            c.tmrComm.setEnabled(false);
            b.BootReplyState = BOOT_FAILED;
            return ExchangeEnd::Failed;
        }
        switch (b.BootReplyState) {
        case BOOT_SEND:
            if (!x || !sendFrame(*x))
                return ExchangeEnd::Failed;
            break;
        case BOOT_RECEIVED: {
            c.tmrComm.setEnabled(false);
            c.screen.setStatus(2, QLatin1String(recvText));
            const BootVerdict verdict = judgeBootReply(b.BootRxBuffer, secondStatus);
            if (verdict.accepted) {
                b.BootReplyState = BOOT_DONE;
                return ExchangeEnd::Accepted;
            }
            if (resetResend) {
                if (b.BootRetryCount < BOOT_RESET_RESENDS) {
                    ++b.BootRetryCount;
                    b.BootReplyState = BOOT_SEND;
                    break;
                }
                b.BootFailPoint = BOOT_FAIL_RESENDS;
                b.BootReplyState = BOOT_FAILED;
                c.st.ErrorCode = 32;
                return ExchangeEnd::Failed;
            }
            b.BootFailPoint = verdict.reason;
            b.BootReplyState = BOOT_FAILED;
            return ExchangeEnd::Refused;
        }
        default:  // BOOT_FAILED
            return ExchangeEnd::Failed;
        }
    }
}

bool FlashSequence::sendFrame(const Exchange& x)
{
    BootState& b = c.st.Boot;
    c.screen.setStatus(2, QLatin1String(x.sendText));
    c.tmrComm.setInterval(b.BootReplyTimeout);
    c.port.setSendThreshold(static_cast<int>(b.TxFrame.size()));
    c.port.setReceiveThreshold(static_cast<int>(b.BootRxBuffer.size()));
    if (x.waitBeforeSend)
        loop::sleepMs(1);
    b.BootRxSurplus.clear();  // nothing received before this frame answers it
    if (!writeRaw(b.TxFrame))
        return false;
    b.BootReplyState = BOOT_WAITING;
    c.tmrComm.setEnabled(true);
    return true;
}

// ---------------------------------------------------------------------------
// Event handlers

void FlashSequence::subBootRecv(int event)
{
    BootState& b = c.st.Boot;
    switch (event) {
    case EV_SEND:
        // The frame is going out: the reply time-out starts. A send event
        // that comes after the reply (a driver that reports late) must not
        // turn the received reply back into a wait.
        if (b.BootReplyState == BOOT_RECEIVED)
            break;
        c.tmrComm.setEnabled(true);
        b.BootReplyState = BOOT_WAITING;
        break;
    case EV_RECEIVE: {
        c.tmrComm.setEnabled(false);
        const QByteArray bytes = b.BootRxSurplus + c.port.readAll();
        for (qsizetype i = 0; i < b.BootRxBuffer.size(); ++i)
            b.BootRxBuffer[i] = i < bytes.size() ? bytes[i] : '\0';
        b.BootRxSurplus = bytes.mid(b.BootRxBuffer.size());
        b.BootReplyState = BOOT_RECEIVED;
        break;
    }
    default:
        break;
    }
}

void FlashSequence::subBootTimeout()
{
    BootState& b = c.st.Boot;
    switch (b.BootReplyState) {
    case BOOT_WAITING:
        // A reply that has arrived counts, however late this process woke:
        // take what the port and its driver hold before declaring silence.
        if (c.port.isOpen() &&
            b.BootRxSurplus.size() + c.port.bytesWaiting() >= b.BootRxBuffer.size() && !b.BootRxBuffer.isEmpty()) {
            subBootRecv(EV_RECEIVE);
            break;
        }
        c.tmrComm.setEnabled(false);
        c.tmrComm.setInterval(0);
        b.BootReplyState = BOOT_FAILED;
        b.BootFailPoint = BOOT_FAIL_TIMEOUT;
        c.st.ErrorCode = 33;
        break;
    case BOOT_SEND_AFTER_TICK:
        c.tmrComm.setEnabled(false);
        c.tmrComm.setInterval(0);
        b.BootReplyState = BOOT_SEND;
        break;
    case BOOT_DONE:
        c.tmrComm.setEnabled(false);
        c.tmrComm.setInterval(0);
        break;
    default:
        break;
    }
}

}  // namespace qz
