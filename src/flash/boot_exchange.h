#pragma once
// The boot-mode exchange: one frame sent, its reply awaited, judged or timed
// out, and the Reset command resent on a bad reply; with the two handlers
// that the serial events and the tmrComm ticks of step 5 reach.
//
// It works on the boot state, the port and the timer it is given, which its
// flash sequence owns. What it sends and receives it reports as the status
// text of the frame in flight.

#include "core/boot_state.h"
#include "core/event_loop.h"
#include "link/comm_timer.h"
#include "link/serial_port.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

namespace qz {

class BootExchange : public QObject {
    Q_OBJECT
public:
    BootExchange(BootState& boot, SerialPort& port, CommTimer& timer, QObject* parent = nullptr)
        : QObject(parent), b(boot), port_(port), tmrComm(timer)
    {
    }

    // The controller's rest between its reply and the next frame.
    static constexpr qint64 kFramePauseNs = 1000000;
    // A reply time-out whose tick comes this much later than due was slept
    // through: the PC (and with it the USB host and the adapter's delivery)
    // was held, and a reply sent meanwhile may still be on its way in.
    static constexpr qint64 kLateWakeNs = 20000000;
    // How long the tool then listens again (at most the exchange's own
    // time-out), and how often one wait may be extended so.
    static constexpr qint32 kLateWakeGraceMs = 500;
    static constexpr int kLateWakeGraces = 3;

    // What the pause before a frame reads the time from and sleeps with
    // (monotonic nanoseconds); tests give their own.
    struct Clock {
        std::function<qint64()> nowNs = loop::nowNs;
        std::function<void(qint64)> sleepNs = loop::sleepNs;
    };
    void setClock(Clock clock) { clock_ = std::move(clock); }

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
    // exchange fails at once with ErrorCode 30. Returns kFlashResultPlatform.
    quint8 platformFailure();
    // Writes bytes as they are; false (after platformFailure) when the port
    // refused them.
    bool writeRaw(const QByteArray& bytes);

    // The 1 ms before a frame. It runs from the moment the reply before it
    // was taken in, so that judging that reply and showing it take place
    // within the pause rather than ahead of it; the controller still rests
    // at least 1 ms after its reply, which it sent before the tool had it.
    // With no reply since the last write (or one dropped) it runs in full.
    void pauseBeforeFrame();
    // What came since the last write is dropped, not judged: the next pause
    // runs in full.
    void forgetReply() { replyAtNs_ = kNoReply; }

signals:
    // Panel 2 of the status bar: the frame's send text as it goes out, its
    // receive text when the reply is judged.
    void statusChanged(const QString& text);

private:
    End replyLoop(const Exchange* x, bool secondStatus, const char* recvText, bool resetResend);
    bool sendFrame(const Exchange& x);
    // The reply time-out starts (or starts again) now, for tmrComm's interval.
    void armReplyWait();
    // A tick that came late enough to have been slept through: listens again
    // for a while instead of judging silence. False when the wait is over.
    bool listenAgainAfterLateWake();

    static constexpr qint64 kNoReply = -1;
    static constexpr qint64 kNoWait = -1;

    BootState& b;
    SerialPort& port_;
    CommTimer& tmrComm;
    Clock clock_;
    qint64 replyAtNs_ = kNoReply;  // when the last reply was taken in
    qint64 waitDueNs_ = kNoWait;   // when the reply time-out in progress is due
    int lateWakeGraces_ = 0;       // how often that wait was extended after a late wake
};

}  // namespace qz
