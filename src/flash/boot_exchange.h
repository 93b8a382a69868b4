#pragma once
// The boot-mode exchange: one frame sent, its reply awaited, judged or timed
// out, and the Reset command resent on a bad reply; with the two handlers
// that the serial events and the tmrComm ticks of step 5 reach.
//
// It works on the session state, the port and the timer only. What it sends
// and receives it reports as the status text of the frame in flight.

#include "link/session_context.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace qz {

class BootExchange : public QObject {
    Q_OBJECT
public:
    explicit BootExchange(SessionContext& ctx, QObject* parent = nullptr) : QObject(parent), c(ctx) {}

    // What a stage returns after a platform error or an abort.
    static constexpr quint8 kPlatformResult = 37;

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
    enum class End {
        Accepted,
        Refused,  // the reply was judged bad; BootFailPoint holds the reason
        Failed,   // time-out, resends used up, platform error or abort: ErrorCode is set
    };

    End runExchange(const Exchange& x);
    // Awaits one more status frame without sending anything.
    End awaitStatus(int replyLength, qint32 timeoutMs, const char* recvText);

    void subBootRecv(int event);  // serial event in step 5
    void subBootTimeout();        // tmrComm tick in step 5

    // A platform error (a write, a setting or the port itself failed): the
    // exchange fails at once with ErrorCode 30. Returns kPlatformResult.
    quint8 platformFailure();
    // Writes bytes as they are; false (after platformFailure) when the port
    // refused them.
    bool writeRaw(const QByteArray& bytes);

signals:
    // Panel 2 of the status bar: the frame's send text as it goes out, its
    // receive text when the reply is judged.
    void statusChanged(const QString& text);

private:
    End replyLoop(const Exchange* x, bool secondStatus, const char* recvText, bool resetResend);
    bool sendFrame(const Exchange& x);

    SessionContext& c;
};

}  // namespace qz
