#pragma once
// Fixtures for the normal-mode link, with no session.
//
// LinkRig: a NormalLink on the tool end of a virtual cable, ticks by hand.
// The link listens to the tool end's serial events itself while a run is in
// progress; it has no tick of its own, so a test calls tick() where a 10 ms
// tick would come, and no test depends on timing. The device end is driven
// by the test itself (raw bytes). What the link reports is logged as the
// status texts it stands for.

#include "link/command_queue.h"
#include "link/comm_timer.h"
#include "link/normal_link.h"
#include "link/virtual_port.h"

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
    CommTimer tmrComm;
    NormalLink link{pair.tool(), tmrComm};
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

    void enqueue(quint8 code, quint8 direction)
    {
        subEnqueueCommand(queue, count, code, direction, params, access);
    }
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

}  // namespace qz::test
