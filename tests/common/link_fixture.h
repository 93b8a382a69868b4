#pragma once
// Fixtures for the normal-mode link and the parameter steps.
//
// LinkRig: the link on the tool end of a virtual cable, ticks by hand. The
// tool end's serial events reach the link; tmrComm is NOT routed, so a test
// calls tick() where a 10 ms tick would come, and no test depends on timing.
// The device end is driven by the test itself (raw bytes). What the link
// reports is logged as the status texts it stands for.
//
// StepRig: an UpdateSession on the tool end and a virtual controller on the
// device end, with real 10 ms ticks; it records what the screen shows and
// every message box. Before a tick reaches the session, bytes already on
// their way over the cable are delivered: an answer the controller sent at
// once counts as having come within the tick even when the machine stalls
// for more than 10 ms. Answers the controller itself holds back (late,
// slow, silent) still let the ticks through.

#include "link/command_queue.h"
#include "link/comm_timer.h"
#include "link/normal_link.h"
#include "link/virtual_port.h"
#include "sim/normal_controller.h"
#include "wizard/screen.h"
#include "link/session_context.h"
#include "core/session_state.h"
#include "common/session_access.h"
#include "wizard/update_session.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <initializer_list>

namespace qz::test {

inline const QString kLineSettings = QStringLiteral("307200,O,8,1");

// Runs the event loop until pred() holds or timeoutMs passes (a safety net,
// never a timing assertion). Returns pred().
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Lets every event that is due now run (pieces in flight arrive one per turn).
inline void settle(int turns = 20)
{
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

inline QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(static_cast<char>(b));
    return out;
}

// A response frame as the controller sends it, built here from the wire
// format (preamble, code, status, direction, length, payload, XOR checksum).
inline QByteArray responseFrame(int code, int status, int direction, const QByteArray& payload)
{
    QByteArray f(5, '\xFF');
    f.append(char(code)).append(char(status)).append(char(direction)).append(char(payload.size()));
    f.append(payload);
    quint8 sum = quint8(code) ^ quint8(status) ^ quint8(direction) ^ quint8(payload.size());
    for (char ch : payload)
        sum ^= quint8(ch);
    f.append(char(sum));
    return f;
}

// Splits the concatenated request frames a tool end wrote (n + 11 bytes each).
inline QList<QByteArray> splitRequests(const QByteArray& wire)
{
    QList<QByteArray> out;
    int at = 0;
    while (at + 9 <= wire.size()) {
        const int total = quint8(wire[at + 8]) + 11;
        out.append(wire.mid(at, total));
        at += total;
    }
    return out;
}

struct ScreenLog {
    QStringList status2;
    QStringList process;
    QList<double> progress;
    QString lastStatus1;

    void attach(Screen& screen)
    {
        screen.onChange = [this, &screen](ScreenField f) {
            // every text shown in panel 2 (a change of panel 1 is not one)
            if (f == ScreenField::Status) {
                if (screen.status1 != lastStatus1)
                    lastStatus1 = screen.status1;
                else
                    status2 << screen.status2;
            }
            if (f == ScreenField::Process)
                process << screen.process;
            if (f == ScreenField::Progress && (progress.isEmpty() || progress.last() != screen.progressValue))
                progress << screen.progressValue;
        };
    }
};

struct LinkRig {
    VirtualPortPair pair;
    SessionState st;
    CommTimer tmrComm;
    SessionContext ctx{st, pair.tool(), tmrComm};
    NormalLink link{ctx};
    ScreenLog log;
    // Set by a test before a run; the link's end of the run clears it.
    bool busy = false;

    LinkRig()
    {
        VirtualPort& tool = pair.tool();
        tool.setSettings(kLineSettings);
        tool.setReceiveThreshold(1);
        tool.openPort();
        tmrComm.setInterval(10);
        QObject::connect(&tool, &SerialPort::serialEvent, &tool, [this](int kind) { link.subCommRecv(kind); });
        VirtualPort& dev = pair.device();
        dev.setSettings(kLineSettings);
        dev.setReceiveThreshold(1);
        dev.setRts(true);
        dev.openPort();
        QObject::connect(&dev, &SerialPort::serialEvent, &dev, [this](int kind) {
            if (kind != EvReceive || !responder)
                return;
            for (const QByteArray& req : splitRequests(device().readAll())) {
                const QByteArray out = responder(req);
                if (!out.isEmpty())
                    device().writeBytes(out);
            }
        });
        settle();
        // Every status the link reports is a text shown in panel 2.
        QObject::connect(&link, &NormalLink::statusChanged, &link,
                         [this](LinkStatus s) { log.status2 << QString::fromLatin1(linkStatusText(s)); });
        QObject::connect(&link, &NormalLink::runEnded, &link, [this] { busy = false; });
    }

    VirtualPort& tool() { return pair.tool(); }
    VirtualPort& device() { return pair.device(); }

    void enqueue(quint8 code, quint8 direction)
    {
        subEnqueueCommand(st.Link.Queue, count, code, direction, st.Params, st.Access);
    }
    // Queues the records and sends the first, as a step starts a run.
    void startRun(std::initializer_list<std::pair<quint8, quint8>> records)
    {
        count = 0;
        for (auto [code, dir] : records)
            enqueue(code, dir);
        st.Link.LinkBusy = true;
        st.Link.QueueLast = st.Link.QueueRemaining = count - 1;
        link.subFirstSend();
        settle();
    }
    // The device answers; its bytes are in once the events have run.
    void answer(const QByteArray& frame)
    {
        device().writeBytes(frame);
        settle();
    }
    void tick()
    {
        link.subNextSend();
        settle();
    }
    QList<QByteArray> sent() { return splitRequests(pair.tool().written()); }

    qint32 count = 0;
    // When set, answers every request the device receives (empty: silence).
    std::function<QByteArray(const QByteArray& request)> responder;
};

// An UpdateSession against a virtual controller.
struct StepRig {
    VirtualPortPair pair;
    UpdateSession session{pair.tool(), 1033};
    sim::NormalController ctrl{pair.device()};
    QStringList messages;
    QList<int> messageCodes;  // ErrorCode at each message box
    ScreenLog log;
    QTimer watchdog;

    explicit StepRig(quint16 languageId = 1033)
    {
        inside(session).st.LanguageId = languageId;
        QObject::connect(&session, &UpdateSession::messageRequested, &session, [this](const QString& m) {
            messages << m;
            messageCodes << inside(session).st.ErrorCode;
        });
        session.startUp();
        log.attach(inside(session).screen);
        log.lastStatus1 = inside(session).screen.status1;
        // Safety net: a step that never ends is stopped as if the window closed.
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &session, [this] { session.abortRun(); });
        watchdog.start(15000);
        QObject::disconnect(&inside(session).tmrComm, &CommTimer::tick, &session, nullptr);
        QObject::connect(&inside(session).tmrComm, &CommTimer::tick, &session, [this] { gatedTick(); });
        settle();
    }

    void gatedTick()
    {
        settle(30);
        if (!inside(session).tmrComm.isEnabled())
            return;
        switch (inside(session).st.StepNo) {
        case 1:
        case 6: inside(session).link.subNextSend(); break;
        default: break;
        }
    }

    SessionState& st() { return inside(session).st; }
    Screen& screen() { return inside(session).screen; }

    // Runs step `step` (1..8) directly, as the sequencer's subRunStep does.
    void runStep(int step)
    {
        inside(session).st.StepNo = static_cast<quint8>(step - 1);
        session.subRunStep();
    }
    // Next pressed on the screen of step `from` (1..8).
    void nextFrom(int from)
    {
        inside(session).st.StepNo = static_cast<quint8>(from - 1);
        session.cmdNext();
    }
};

}  // namespace qz::test
