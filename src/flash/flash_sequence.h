#pragma once
// Step 5: the boot-mode programming sequence, its exchange of frames and
// replies, and its two event handlers.

#include "flash/flash_texts.h"
#include "link/session_context.h"

#include <QByteArray>

namespace qz {

class FirmwareFile;

class FlashSequence {
public:
    FlashSequence(SessionContext& ctx, FirmwareFile& file) : c(ctx), file_(file) {}

    // The whole of step 5: image, port, the seven stages, port closed.
    // Leaves ErrorCode 0 on success or the failing stage's code.
    void subUpdateFirmware();
    void subBootRecv(int event);  // serial event in step 5
    void subBootTimeout();        // tmrComm tick in step 5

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

    // How long the tool listens, after the speed change, for the controller's
    // answer to the baud-rate command before it drops what came.
    static constexpr int kSpeedChangeSettleMs = 50;

private:
    struct Exchange {
        QByteArray frame;
        int replyLength = 5;
        qint32 timeoutMs = 0;
        const char* sendText = "";
        const char* recvText = "";
        bool waitBeforeSend = true;  // 1 ms before every write but the connection's Reset
        bool secondStatus = false;   // image data frames: ST2 must be ACK too
        bool resetResend = false;    // the Reset command: resent on a bad reply
    };
    enum class ExchangeEnd {
        Accepted,
        Refused,  // the reply was judged bad; BootFailPoint holds the reason
        Failed,   // time-out, resends used up, platform error or abort: ErrorCode is set
    };

    ExchangeEnd runExchange(const Exchange& x);
    // Awaits one more status frame without sending anything.
    ExchangeEnd awaitStatus(int replyLength, qint32 timeoutMs, const char* recvText);
    ExchangeEnd replyLoop(const Exchange* x, bool secondStatus, const char* recvText, bool resetResend);
    bool sendFrame(const Exchange& x);
    quint8 stageFailed(ExchangeEnd end, quint8 errorCode);
    quint8 platformFailure();
    bool writeRaw(const QByteArray& bytes);
    void openBootPort();
    void closeBootPort();
    void settleAfterSpeedChange();

    void showStarted(FlashText text);
    void showCompleted(FlashText text, bool keep);
    void showLine(const QString& line);

    SessionContext& c;
    FirmwareFile& file_;
};

}  // namespace qz
