#pragma once
// Fixtures for the normal-mode link, with no session.
//
// LinkRig: a NormalLink on the tool end of a virtual cable, ticks by hand.
// The link listens to the tool end's serial events itself while a run is in
// progress; it has no tick of its own, so a test calls tick() where a 10 ms
// tick would come, and no test depends on timing. The device end is driven
// by the test itself (raw bytes). What the link reports is logged as the
// status texts it stands for.
//
// ControllerRig: a NormalLink on the tool end and the virtual controller on
// the device end, with real 10 ms ticks. Before a tick reaches the link,
// bytes already on their way over the cable are delivered: an answer the
// controller sent at once counts as having come within the tick even when
// the machine stalls for more than 10 ms. Answers the controller itself
// holds back (late, slow, silent) still let the ticks through.

#include "link/command_queue.h"
#include "link/comm_timer.h"
#include "link/normal_link.h"
#include "link/virtual_port.h"
#include "sim/normal_controller.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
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

// The texts panel 2 of the status bar would show.
struct StatusLog {
    QStringList status2;
};

struct LinkRig {
    VirtualPortPair pair;
    NormalLink link{pair.tool()};
    CommTimer& tmrComm = link.timer();
    // What the requests of a run are built from.
    ParameterImage params;
    AccessState access;
    StatusLog log;
    // Set by a test before a run; the link's end of the run clears it.
    bool busy = false;

    LinkRig()
    {
        link.setTickInterval(0);
        VirtualPort& tool = pair.tool();
        tool.setSettings(kLineSettings);
        tool.setReceiveThreshold(1);
        tool.openPort();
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
        QObject::connect(&link, &NormalLink::finished, &link, [this] { busy = false; });
    }

    VirtualPort& tool() { return pair.tool(); }
    VirtualPort& device() { return pair.device(); }
    const LinkState& L() const { return link.state(); }
    // The run in progress or the last one: its error code and what it read.
    const LinkResult& result() const { return link.result(); }

    void enqueue(quint8 code, quint8 direction) { subEnqueueCommand(queue, count, code, direction, params, access); }
    // Starts a run of the records queued with enqueue.
    void startQueued()
    {
        link.start(std::move(queue));
        queue.clear();
        count = 0;
        settle();
    }
    // Queues the records and starts the run, as a step does.
    void startRun(std::initializer_list<std::pair<quint8, quint8>> records)
    {
        count = 0;
        queue.clear();
        for (auto [code, dir] : records)
            enqueue(code, dir);
        startQueued();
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
    // A run whose answer confirms read access: from then on the link keeps
    // the port open after a run, until an answer closes the access. What
    // this run sent and showed is forgotten.
    void openAccess()
    {
        startRun({{CMD_ACCESS_MODE, DIR_WRITE}});
        answer(responseFrame(CMD_ACCESS_MODE, 0, 1, QByteArray(1, char(ACCESS_READ))));
        tool().clearWritten();
        log.status2.clear();
    }

    CommandQueue queue;
    qint32 count = 0;
    // When set, answers every request the device receives (empty: silence).
    std::function<QByteArray(const QByteArray& request)> responder;
};

// The values the virtual controller holds in the link's tests: trailing
// blanks and NUL bytes, and one byte above 127.
inline const QByteArray kControllerModel("QZ8\xB5  \0\0", 8);
inline const QByteArray kControllerSerial(" 12345");

struct ControllerRig {
    VirtualPortPair pair;
    NormalLink link{pair.tool()};
    CommTimer& tmrComm = link.timer();
    sim::NormalController ctrl{pair.device()};
    // What the requests of a run are built from.
    ParameterImage params;
    AccessState access;
    StatusLog log;
    QList<int> sentCounts;  // recordSent's `sent`, in order
    int finishedCount = 0;

    ControllerRig()
    {
        ctrl.setStore(kControllerModel, kControllerSerial, 200, 12, 3, 7);
        // Connected before any run connects the link, so it hears of each
        // tick first (a signal calls its slots in the order they were
        // connected); the link then takes the tick unless it was stopped.
        QObject::connect(&tmrComm, &CommTimer::tick, &tmrComm, [] { settle(30); });
        QObject::connect(&link, &NormalLink::statusChanged, &link,
                         [this](LinkStatus s) { log.status2 << QString::fromLatin1(linkStatusText(s)); });
        QObject::connect(&link, &NormalLink::recordSent, &link, [this](int sent, int) { sentCounts << sent; });
        QObject::connect(&link, &NormalLink::finished, &link, [this] { ++finishedCount; });
    }

    VirtualPort& tool() { return pair.tool(); }
    const LinkResult& result() const { return link.result(); }

    // The records of a run, each built as it is added.
    CommandQueue plan(std::initializer_list<std::pair<quint8, quint8>> records)
    {
        CommandQueue queue;
        qint32 count = 0;
        for (auto [code, dir] : records)
            subEnqueueCommand(queue, count, code, dir, params, access);
        return queue;
    }
    // The read run of step 2: read access, the five values, access closed.
    CommandQueue readPlan()
    {
        CommandQueue queue;
        qint32 count = 0;
        AccessState readAccess = access;
        readAccess.AccessMode = ACCESS_READ;
        subEnqueueCommand(queue, count, CMD_ACCESS_MODE, DIR_WRITE, params, readAccess);
        for (quint8 code : {CMD_MODEL_NAME, CMD_SERIAL_NUMBER, CMD_ITEM_04, CMD_FIRMWARE_VERSION, CMD_ITEM_06})
            subEnqueueCommand(queue, count, code, DIR_READ, params, access);
        AccessState closing = access;
        closing.AccessMode = ACCESS_CLOSED;
        subEnqueueCommand(queue, count, CMD_ACCESS_MODE, DIR_WRITE, params, closing);
        return queue;
    }
    // Opens the port with the default settings and runs the records until
    // the run is over; a run still going after 15 s (a safety net, never a
    // timing assertion) is stopped as the window closing would.
    bool run(CommandQueue records)
    {
        if (!link.portOpen() && link.openPort(CommSettings{}) != Error::None)
            return false;
        link.start(std::move(records));
        if (waitUntil([this] { return !link.busy(); }, 15000))
            return true;
        link.abort();
        return false;
    }
};

}  // namespace qz::test
