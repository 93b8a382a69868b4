#pragma once
// Step 5: the boot-mode programming sequence. Builds the image, opens the
// port at 9600 baud and runs the seven stages, each a row of the stage table
// (its exchanges with their frames, allowances and status texts, and its
// failure code), over the boot-mode exchange.
//
// It shows nothing itself: it reports each stage as it starts and completes
// and each block it sends, and leaves FlashResult and ErrorCode.

#include "flash/boot_exchange.h"
#include "flash/flash_texts.h"
#include "link/session_context.h"

#include <QObject>

namespace qz {

class FirmwareFile;

class FlashSequence : public QObject {
    Q_OBJECT
public:
    FlashSequence(SessionContext& ctx, FirmwareFile& file, QObject* parent = nullptr);

    // The whole of step 5: image, port, the seven stages, port closed.
    // Leaves ErrorCode 0 on success or the failing stage's code.
    void subUpdateFirmware();

    // The stages, in their order. Each returns 0 on success, otherwise the
    // failure reason (BootFailPoint), 126 when DSR stayed active, 37 after a
    // platform error or an abort.
    quint8 fncBootReset();
    quint8 fncBootClock();
    quint8 fncBootBaudRate();
    quint8 fncBootChipErase();
    quint8 fncBootWrite();
    quint8 fncBootSecurity();
    quint8 fncBootVerify();

    // The exchange the stages run on; step 5's serial events and ticks go to
    // its handlers.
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
    // Block `block` (0..511) of the image is about to be sent.
    void blockStarted(qz::FlashStage stage, int block);
    void stageCompleted(qz::FlashStage stage);

private:
    quint8 runStage(FlashStage stage);
    quint8 stageFailed(BootExchange::End end, quint8 errorCode);
    // The connection's line sequence: DSR inactive, DTR, RTS, two 00h bytes.
    quint8 raiseLines();
    // The baud-rate command at the old speed, then the new speed.
    quint8 changeSpeed(quint8 errorCode);
    void openBootPort();
    void closeBootPort();
    void settleAfterSpeedChange();

    SessionContext& c;
    FirmwareFile& file_;
    BootExchange exchange_;
};

}  // namespace qz
