#pragma once
// The cable between a pseudo-terminal and the virtual controller: bytes the
// tool writes to the terminal's other side reach the tool end of a virtual
// port pair, whose device end carries the controller, and the controller's
// bytes go back the same way.
//
// A pseudo-terminal has neither speed nor modem lines: the virtual tool end
// always takes the device end's settings before bytes go through, and the
// controller is told of the bytes (noticeIncoming) and of the tool closing
// the terminal (noticeDisconnected) instead of the lines. While no one holds
// the terminal open, the master side is watched every 10 ms rather than
// through its notifier (which would fire without end).
//
// A terminal hands the tool whatever has come, so two reports the controller
// makes one right behind the other (the status after the last programming
// frame, the second security status) would reach the tool as one piece, which
// no real controller does: it reports again only once it has finished its
// work. A report that follows the previous one without a byte from the tool
// in between is therefore held back kFollowUpDelayMs (with whatever comes
// after it). In normal mode nothing is held: bytes that follow without a
// request between are pieces of one answer.
//
// Paced (setPaced), the terminal gets the speed it lacks: the bytes of each
// direction travel at the line speed the tool set on the terminal, so that
// an update takes its time on the wire (see PacedLine).

#include "link/virtual_port.h"
#include "simapp/adapter_line.h"
#include "simapp/paced_line.h"
#include "sim/virtual_controller.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace qz::sim {

class PtyBridge : public QObject {
    Q_OBJECT
public:
    static constexpr int kFollowUpDelayMs = 100;
    static constexpr int kStallWatchMs = 10;
    // The stretch over which stalls are added up: longer than the tool's
    // longest wait for one image data reply.
    static constexpr int kStallWindowMs = 500;

    PtyBridge(VirtualPortPair& pair, VirtualController& controller, QObject* parent = nullptr);
    ~PtyBridge() override;

    // Opens the pseudo-terminal (raw: no byte is changed) and the tool end;
    // a terminal of another name than notAs.
    bool open(QString& error, const QString& notAs = QString());
    // The cable is pulled: the terminal goes away under the tool (its device
    // vanishes); the controller keeps what it holds. open() plugs it in
    // again, as a new terminal with another name.
    void unplug();
    bool plugged() const { return master_ >= 0; }
    // The terminal's device, e.g. /dev/pts/5.
    QString devicePath() const { return path_; }
    // Whether the tool holds the terminal open (as far as seen).
    bool toolConnected() const { return connected_; }
    // Bytes at the line speed the tool set rather than at once.
    void setPaced(bool paced) { paced_ = paced; }
    // What a USB adapter does to the bytes on their way to the tool.
    void setAdapterFaults(const AdapterFaults& faults) { adapter_.setFaults(faults); }
    // Paced: how much later than due this process handed bytes on at worst
    // (its event loop starved by a busy machine), in milliseconds. A stall
    // while the tool is connected counts too: bytes the tool wrote meanwhile
    // were read late, and the line's own measure starts only at that read;
    // stalls close together count as their sum.
    qint64 lateMs() const { return std::max({fromTool_.lateNs(), fromController_.lateNs(), stallNs_}) / 1'000'000; }

signals:
    void toolConnectedChanged(bool connected);

private:
    void onReadable();
    void watchLine();
    void onToolEvent(int kind);
    void forward(const QByteArray& bytes);
    void toController(const QByteArray& bytes);
    void toTool(const QByteArray& bytes);
    qint32 lineSpeed() const;
    void release();
    void writeOut();
    void setConnected(bool on);
    void beat();

    VirtualPortPair& pair_;
    VirtualController& controller_;
    int master_ = -1;
    QString path_;
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    QTimer lineWatch_;
    QTimer followUpHold_;
    // Paced, while the tool is connected: how late this process gets to run.
    QTimer stallWatch_;
    QElapsedTimer sinceBeat_;
    QElapsedTimer sinceConnected_;
    QList<QPair<qint64, qint64>> stalls_;  // recent stalls: when seen, how long (ns)
    qint64 stallNs_ = 0;
    QList<QByteArray> held_;  // reports not yet handed to the terminal
    QByteArray out_;          // bytes the terminal has not taken yet
    bool heardFromTool_ = false;
    bool connected_ = false;
    bool paced_ = false;
    PacedLine fromTool_{[this](const QByteArray& b) { toController(b); }};
    AdapterLine adapter_{[this](const QByteArray& b) { toTool(b); }};
    PacedLine fromController_{[this](const QByteArray& b) { adapter_.send(b); }};
};

}  // namespace qz::sim
