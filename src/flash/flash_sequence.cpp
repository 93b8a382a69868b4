#include "flash/flash_sequence.h"

#include "core/error_codes.h"
#include "flash/boot_frames.h"
#include "flash/firmware_file.h"
#include "core/event_loop.h"

#include <QTimer>
#include <array>

namespace qz {

namespace {

constexpr int kDsrReadings = 101;  // DSR still active at this reading: no connection
// The baud-rate command (6 bytes) takes 6.25 ms at 9600 baud; a port that
// has not sent it within this is broken.
constexpr int kDrainTimeoutMs = 1000;

// What one row of a stage does.
enum class Act {
    None,         // (the rest of the row is empty)
    RaiseLines,   // the connection's DSR, DTR, RTS and 00h bytes
    ChangeSpeed,  // the baud-rate command, then the new speed
    Send,         // one command or data frame, its reply awaited
    SendReset,    // the Reset command: resent on a bad reply
    SendBlocks,   // the image data frames, one a block, each reply with ST1 and ST2
    AwaitStatus,  // one more status frame, nothing sent
};

// A frame that is the same for every controller.
template <QByteArray (*Frame)()> QByteArray fixed(const ControllerProfile&)
{
    return Frame();
}

struct ExchangeRow {
    Act act = Act::None;
    QByteArray (*frame)(const ControllerProfile&) = nullptr;
    qint32 allowanceMs = 0;  // image data frames: plus their line time
    const char* sendText = "";
    const char* recvText = "";
    bool waitFirst = true;  // 1 ms before the write (the connection's Reset has had its own)
};

struct StageRow {
    FlashStage stage;
    Error failureCode;  // ErrorCode of a bad reply
    bool dataFrames;    // ends with BootReplyState "all data frames done"
    std::array<ExchangeRow, 3> rows;
};

// The stages of step 5, in their order.
const StageRow kStages[] = {
    {FlashStage::Reset,
     Error::FlashResendsUsed,
     false,
     {{{Act::RaiseLines},
       {Act::SendReset, fixed<bootResetFrame>, BOOT_TIMEOUT_COMMAND, kStatusResetSend, kStatusResetRecv, false}}}},
    {FlashStage::Clock,
     Error::FlashClockOrSecurity,
     false,
     {{{Act::Send, fixed<bootOfsFrame>, BOOT_TIMEOUT_COMMAND, kStatusOfsSend, kStatusOfsRecv}}}},
    {FlashStage::BaudRate,
     Error::FlashResendsUsed,
     false,
     {{{Act::ChangeSpeed},
       {Act::SendReset, fixed<bootResetFrame>, BOOT_TIMEOUT_COMMAND, kStatusBaudRateSend, kStatusBaudRateRecv}}}},
    {FlashStage::ChipErase,
     Error::FlashErase,
     false,
     {{{Act::Send, fixed<bootChipEraseFrame>, BOOT_TIMEOUT_CHIP_ERASE, kStatusChipEraseSend, kStatusChipEraseRecv}}}},
    {FlashStage::Write,
     Error::FlashWrite,
     true,
     {{{Act::Send, bootProgramFrame, BOOT_TIMEOUT_COMMAND, kStatusWriteCmdSend, kStatusWriteCmdRecv},
       {Act::SendBlocks, nullptr, BOOT_TIMEOUT_PROGRAM_DATA, kStatusWriteDataSend, kStatusWriteDataRecv},
       {Act::AwaitStatus, nullptr, BOOT_TIMEOUT_PROGRAM_END, "", kStatusWriteDataRecv}}}},
    {FlashStage::Security,
     Error::FlashClockOrSecurity,
     true,
     {{{Act::Send, fixed<bootSecurityFrame>, BOOT_TIMEOUT_COMMAND, kStatusSecurityCmdSend, kStatusSecurityCmdRecv},
       {Act::Send, fixed<bootSecurityDataFrame>, BOOT_TIMEOUT_SECURITY_DATA1, kStatusSecurityDataSend,
        kStatusSecurityDataRecv1},
       {Act::AwaitStatus, nullptr, BOOT_TIMEOUT_SECURITY_DATA2, "", kStatusSecurityDataRecv2}}}},
    {FlashStage::Verify,
     Error::FlashVerify,
     true,
     {{{Act::Send, bootVerifyFrame, BOOT_TIMEOUT_COMMAND, kStatusVerifyCmdSend, kStatusVerifyCmdRecv},
       {Act::SendBlocks, nullptr, BOOT_TIMEOUT_VERIFY_DATA, kStatusVerifyDataSend, kStatusVerifyDataRecv}}}},
};

const StageRow& stageRow(FlashStage stage)
{
    for (const StageRow& row : kStages) {
        if (row.stage == stage)
            return row;
    }
    return kStages[0];  // every stage has its row
}

BootExchange::Exchange commandExchange(const ExchangeRow& row, const ControllerProfile& profile)
{
    BootExchange::Exchange x;
    x.frame = row.frame(profile);
    x.replyLength = BOOT_STATUS_LENGTH;
    x.timeoutMs = row.allowanceMs;
    x.sendText = row.sendText;
    x.recvText = row.recvText;
    x.resetResend = row.act == Act::SendReset;
    x.waitBeforeSend = row.waitFirst;
    return x;
}

}  // namespace

FlashSequence::FlashSequence(SerialPort& port, QObject* parent)
    : QObject(parent), port_(port), exchange_(Boot, port, tmrComm)
{
    // The timer runs only while an exchange waits for its reply.
    connect(&tmrComm, &CommTimer::tick, &exchange_, &BootExchange::subBootTimeout);
    connect(&exchange_, &BootExchange::statusChanged, this, &FlashSequence::statusChanged);
}

// ---------------------------------------------------------------------------
// Step 5

FlashRunResult FlashSequence::run(FirmwareFile& file, const CommSettings& comm)
{
    file_ = &file;
    profile_ = &file.profile();
    comm_ = comm;
    Boot.ErrorCode = Error::None;
    Boot.EraseSent = false;
    running_ = true;
    const QMetaObject::Connection events =
        connect(&port_, &SerialPort::serialEvent, &exchange_, &BootExchange::subBootRecv);
    const QMetaObject::Connection lost = connect(&port_, &SerialPort::portLost, this, &FlashSequence::onPortLost);

    subUpdateFirmware();
    // A write into a device that has just vanished fails before the port
    // tells of the loss: the same lost device.
    if (Boot.ErrorCode == Error::FlashPlatform && port_.deviceLost())
        Boot.ErrorCode = Error::DeviceLost;

    disconnect(events);
    disconnect(lost);
    running_ = false;
    file_ = nullptr;
    const FlashRunResult result{Boot.FlashResult, Boot.ErrorCode};
    emit finished(result);
    return result;
}

void FlashSequence::abort()
{
    Boot.AbortRequested = true;
    if (!running_)
        return;
    tmrComm.setEnabled(false);
    Boot.BootReplyState = BOOT_FAILED;
    if (Boot.FlashResult == 0)
        Boot.FlashResult = kFlashResultPlatform;
}

void FlashSequence::onPortLost()
{
    // The device vanished under the run: a platform failure of its own code.
    tmrComm.setEnabled(false);
    Boot.BootReplyState = BOOT_FAILED;
    Boot.FlashResult = kFlashResultPlatform;
    Boot.ErrorCode = Error::DeviceLost;
}

void FlashSequence::subUpdateFirmware()
{
    BootState& b = Boot;
    b.FlashResult = 0;
    const quint8 imageResult = file_->fncReadFirmware(b.AbortRequested);
    if (b.AbortRequested) {
        b.FlashResult = kFlashResultPlatform;
        closeBootPort();
        return;
    }
    b.FlashResult = imageResult;
    if (imageResult != 0)
        b.ErrorCode = Error::FileNotFirmware;

    openBootPort();

    using Stage = quint8 (FlashSequence::*)();
    constexpr Stage kStageFunctions[] = {
        &FlashSequence::fncBootReset,     &FlashSequence::fncBootClock, &FlashSequence::fncBootBaudRate,
        &FlashSequence::fncBootChipErase, &FlashSequence::fncBootWrite, &FlashSequence::fncBootSecurity,
        &FlashSequence::fncBootVerify,
    };
    for (Stage stage : kStageFunctions) {
        if (b.FlashResult != 0 || b.AbortRequested)
            break;
        b.FlashResult = (this->*stage)();
    }

    closeBootPort();
}

void FlashSequence::openBootPort()
{
    // Whatever the image build gave: a refused image still opens and closes
    // the port, but no frame is sent.
    if (port_.isOpen())
        port_.closePort();
    if (!port_.setPortNumber(comm_.PortNumber) || !port_.setSettings(QString::fromLatin1(kBootStartSettings))) {
        exchange_.platformFailure();
        return;
    }
    port_.setReceiveThreshold(0);
    port_.setSendThreshold(0);
    port_.setRts(false);
    port_.setDtr(false);
    if (port_.openPort() != OpenFailure::None)
        exchange_.platformFailure();
}

void FlashSequence::closeBootPort()
{
    tmrComm.setEnabled(false);
    tmrComm.setInterval(0);
    if (port_.isOpen())
        port_.closePort();
    port_.setRts(false);
    port_.setDtr(false);
}

// ---------------------------------------------------------------------------
// Stages

quint8 FlashSequence::fncBootReset()
{
    return runStage(FlashStage::Reset);
}
quint8 FlashSequence::fncBootClock()
{
    return runStage(FlashStage::Clock);
}
quint8 FlashSequence::fncBootBaudRate()
{
    return runStage(FlashStage::BaudRate);
}
quint8 FlashSequence::fncBootChipErase()
{
    return runStage(FlashStage::ChipErase);
}
quint8 FlashSequence::fncBootWrite()
{
    return runStage(FlashStage::Write);
}
quint8 FlashSequence::fncBootSecurity()
{
    return runStage(FlashStage::Security);
}
quint8 FlashSequence::fncBootVerify()
{
    return runStage(FlashStage::Verify);
}

quint8 FlashSequence::runStage(FlashStage stage)
{
    const StageRow& stageDef = stageRow(stage);
    BootState& b = Boot;
    emit stageStarted(stage);
    loop::yieldOnce();
    // Only the Reset command is resent, and each stage that sends it starts
    // with all its resends.
    b.BootFailPoint = 0;
    b.BootRetryCount = 0;

    for (const ExchangeRow& row : stageDef.rows) {
        BootExchange::End end = BootExchange::End::Accepted;
        switch (row.act) {
        case Act::None: continue;
        case Act::RaiseLines:
            if (const quint8 result = raiseLines())
                return result;
            continue;
        case Act::ChangeSpeed:
            if (const quint8 result = changeSpeed(stageDef.failureCode))
                return result;
            continue;
        case Act::Send:
        case Act::SendReset:
            if (stage == FlashStage::ChipErase && beforeErase_) {
                if (const Error refused = beforeErase_(); refused != Error::None) {
                    b.ErrorCode = refused;
                    return kFlashResultPlatform;
                }
            }
            // From the erase command on, the controller may hold no firmware.
            if (stage == FlashStage::ChipErase)
                b.EraseSent = true;
            end = exchange_.runExchange(commandExchange(row, *profile_));
            break;
        case Act::SendBlocks: {
            const int blocks = profile_->blockCount;
            for (int block = 0; block < blocks && end == BootExchange::End::Accepted; ++block) {
                emit blockStarted(stage, block);
                loop::yieldOnce();
                if (Boot.AbortRequested)
                    return kFlashResultPlatform;
                BootExchange::Exchange data;
                data.frame = makeImageDataFrame(file_->state().FirmwareImage[block], block == blocks - 1);
                data.replyLength = BOOT_DATA_STATUS_LENGTH;
                data.timeoutMs = imageDataTimeoutMs(row.allowanceMs, profile_->updateRate(comm_.UpdateBaudIndex));
                data.sendText = row.sendText;
                data.recvText = row.recvText;
                data.secondStatus = true;
                end = exchange_.runExchange(data);
            }
            break;
        }
        case Act::AwaitStatus: end = exchange_.awaitStatus(BOOT_STATUS_LENGTH, row.allowanceMs, row.recvText); break;
        }
        if (end != BootExchange::End::Accepted)
            return stageFailed(end, stageDef.failureCode);
    }
    if (stageDef.dataFrames)
        b.BootReplyState = BOOT_FRAMES_DONE;

    emit stageCompleted(stage);
    return 0;
}

quint8 FlashSequence::stageFailed(BootExchange::End end, Error errorCode)
{
    const BootState& b = Boot;
    if (end == BootExchange::End::Refused)
        Boot.ErrorCode = errorCode;
    if (Boot.AbortRequested || Boot.ErrorCode == Error::FlashPlatform || Boot.ErrorCode == Error::DeviceLost)
        return kFlashResultPlatform;
    // A refusing status of 00h must still fail the stage: its result is
    // then the number of the stage's code.
    return b.BootFailPoint != 0 ? b.BootFailPoint : code(errorCode);
}

quint8 FlashSequence::raiseLines()
{
    int readings = 1;
    while (port_.getDsr()) {
        if (readings >= kDsrReadings) {
            Boot.ErrorCode = Error::FlashNoConnection;
            return kFlashResultDsrHeld;
        }
        loop::yieldOnce();
        if (Boot.AbortRequested)
            return kFlashResultPlatform;
        ++readings;
    }

    port_.setDtr(true);
    loop::sleepMs(2);
    port_.setRts(true);
    loop::sleepMs(150);
    const QByteArray preamble(1, '\0');
    if (!exchange_.writeRaw(preamble))
        return kFlashResultPlatform;
    loop::sleepMs(7);
    if (!exchange_.writeRaw(preamble))
        return kFlashResultPlatform;
    loop::sleepMs(7);
    return 0;
}

quint8 FlashSequence::changeSpeed(Error errorCode)
{
    BootState& b = Boot;
    const UpdateBaudRate* rate = profile_->updateRate(comm_.UpdateBaudIndex);
    if (!rate)
        return exchange_.platformFailure();  // a setting the port cannot take

    // The command goes out at the old speed; no reply is awaited.
    b.TxFrame = bootBaudRateFrame(*rate);
    b.BootReplyTimeout = 0;
    tmrComm.setInterval(0);
    port_.setSendThreshold(static_cast<int>(b.TxFrame.size()));
    port_.setReceiveThreshold(BOOT_STATUS_LENGTH);
    exchange_.pauseBeforeFrame();
    if (!exchange_.writeRaw(b.TxFrame))
        return kFlashResultPlatform;
    b.BootReplyState = BOOT_WAITING;
    loop::sleepMs(1);
    // The controller must read the whole command at the old speed: a speed
    // changed while its bytes are still in the driver or the UART sends the
    // rest at the new speed, and the controller never switches.
    if (!port_.drainOutput(kDrainTimeoutMs))
        return exchange_.platformFailure();
    if (!port_.setSettings(updateBaudSettings(*rate)))
        return exchange_.platformFailure();

    settleAfterSpeedChange();
    if (Boot.AbortRequested || b.BootReplyState == BOOT_FAILED)
        return stageFailed(BootExchange::End::Failed, errorCode);
    return 0;
}

void FlashSequence::settleAfterSpeedChange()
{
    // See kSpeedChangeSettleMs: what arrives in these moments is dropped,
    // not judged as the Reset's reply.
    const BootState& b = Boot;
    bool elapsed = false;
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    QObject::connect(&wake, &QTimer::timeout, [&elapsed] { elapsed = true; });
    wake.start(kSpeedChangeSettleMs);
    loop::waitUntil([&] { return elapsed || b.BootReplyState == BOOT_FAILED; }, Boot.AbortRequested);
    tmrComm.setEnabled(false);
    port_.discardInput();
    exchange_.forgetReply();
}

}  // namespace qz
