#pragma once
// Step 5: the boot-mode programming sequence. Builds the image, opens the
// port at 9600 baud and runs the seven stages, each a row of the stage table
// (its exchanges with their frames, allowances and status texts, and its
// failure code), over the boot-mode exchange.
//
// It owns the boot state and its timer, and listens to the port's events
// while it runs. It shows nothing itself: it reports each stage as it starts
// and completes, each block it sends, and how the run ended.

#include "core/boot_state.h"
#include "core/comm_settings.h"
#include "core/controller_profile.h"
#include "flash/boot_exchange.h"
#include "flash/flash_stage.h"
#include "link/comm_timer.h"
#include "link/serial_port.h"

#include <QObject>

#include <functional>

namespace qz {

class FirmwareFile;

// How a run of step 5 ended.
struct FlashRunResult {
    quint8 FlashResult = 0;         // 0: every stage succeeded; otherwise the failing stage's result
    Error ErrorCode = Error::None;  // None, or the code of the message to show
};

class FlashSequence : public QObject {
    Q_OBJECT
public:
    explicit FlashSequence(SerialPort& port, QObject* parent = nullptr);

    // The whole of step 5 with this file's image on the port and at the
    // update rate of `comm` (PortNumber, UpdateBaudIndex): image, port, the
    // seven stages, port closed. The blocks, the range the commands name and
    // the rates are those of the file's controller profile. Returns once the run has ended, as told by
    // finished() as well.
    FlashRunResult run(FirmwareFile& file, const CommSettings& comm);
    // Ends the run in progress at once (the window is closing), and any run
    // started later until clearAbort(). Its result is kFlashResultPlatform;
    // no code is set.
    void abort();
    void clearAbort() { Boot.AbortRequested = false; }
    bool running() const { return running_; }

    // Asked just before the first erase command is sent, when the controller
    // is about to lose its firmware: None lets the run go on; any other
    // code is the one the run fails with, nothing erased.
    void setBeforeErase(std::function<Error()> check) { beforeErase_ = std::move(check); }

    // What the last run left; read-only.
    const BootState& state() const { return Boot; }
    // The reply time-out timer; it ticks only while a run waits for a reply.
    CommTimer& timer() { return tmrComm; }

    // The stages, in their order. Each returns the stage's result, which is
    // no error code (the run's code is state().ErrorCode, an Error): 0 on
    // success, otherwise the failure reason (BootFailPoint), the number of
    // the stage's code when the controller gave none, kFlashResultDsrHeld
    // when DSR stayed active, kFlashResultPlatform after a platform error or
    // an abort.
    quint8 fncBootReset();
    quint8 fncBootClock();
    quint8 fncBootBaudRate();
    quint8 fncBootChipErase();
    quint8 fncBootWrite();
    quint8 fncBootSecurity();
    quint8 fncBootVerify();

    // The exchange the stages run on; while a run lasts, the port's events
    // and the timer's ticks go to its handlers. (Tests give it their clock.)
    BootExchange& exchange() { return exchange_; }

    // The settle after the speed change: the tool listens this long at the
    // new speed and drops whatever came before it sends the Reset. What comes
    // then is the controller's answer to the baud-rate command, which it
    // sends at the old speed (garbled at the new one, or a plain ACK when the
    // speed stays), and the noise of both ends switching. Taken for the
    // Reset's reply, each piece of it would cost a resend, and every reply
    // after would belong to the frame before. The controller is ready 1 ms
    // after the change; the 49 ms more are spent once per update.
    static constexpr int kSpeedChangeSettleMs = 50;

signals:
    void stageStarted(qz::FlashStage stage);
    // Block `block` (from 0, one less than the profile's block count at
    // most) of the image is about to be sent.
    void blockStarted(qz::FlashStage stage, int block);
    void stageCompleted(qz::FlashStage stage);
    // Panel 2 of the status bar: the frame in flight, as the exchange tells.
    void statusChanged(const QString& text);
    // The run has ended (its port closed).
    void finished(qz::FlashRunResult result);

private:
    void subUpdateFirmware();
    void onPortLost();
    quint8 runStage(FlashStage stage);
    quint8 stageFailed(BootExchange::End end, Error errorCode);
    // The connection's line sequence: DSR inactive, DTR, RTS, two 00h bytes.
    quint8 raiseLines();
    // The baud-rate command at the old speed, then the new speed.
    quint8 changeSpeed(Error errorCode);
    void openBootPort();
    void closeBootPort();
    void settleAfterSpeedChange();

    SerialPort& port_;
    BootState Boot;
    CommTimer tmrComm;
    BootExchange exchange_;
    // The run in progress: its image and its port settings.
    FirmwareFile* file_ = nullptr;
    const ControllerProfile* profile_ = &defaultControllerProfile();
    CommSettings comm_;
    bool running_ = false;
    std::function<Error()> beforeErase_;
};

}  // namespace qz
