#pragma once
// What a USB serial adapter does to the bytes on their way to the tool, for
// qz-sim to play: the adapter hands the bytes to the PC when its latency
// timer runs out (every answer late by up to that long), in pieces cut where
// its USB packets end, and two answers in one read when the PC fetches them
// late. Bytes are never lost or reordered; only their moments and the pieces
// they come in change.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>
#include <functional>

namespace qz::sim {

struct AdapterFaults {
    int latencyMs = 0;   // bytes are held this long from the first one of a batch
    bool split = false;  // cut each delivery at random points, 1 to 3 ms apart
    quint32 seed = 1;    // of the random cuts
    int mergeMs = 0;     // a delivery waits up to this long for the next one, and both go together
    bool any() const { return latencyMs > 0 || split || mergeMs > 0; }
};

class AdapterLine : public QObject {
public:
    explicit AdapterLine(std::function<void(const QByteArray&)> deliver, QObject* parent = nullptr);

    void setFaults(const AdapterFaults& faults);
    void send(const QByteArray& bytes);
    // What is still held is lost (the tool went away).
    void clear();

private:
    void toLatency(const QByteArray& bytes);
    void toSplit(const QByteArray& bytes);
    void deliverDue();

    std::function<void(const QByteArray&)> deliver_;
    AdapterFaults f_;
    QRandomGenerator random_;
    QByteArray merging_;
    QTimer mergeTimer_;
    QByteArray batch_;
    QTimer latencyTimer_;
    struct Piece {
        qint64 dueNs = 0;
        QByteArray bytes;
    };
    QList<Piece> pieces_;
    QTimer pieceTimer_;
    QElapsedTimer clock_;
};

}  // namespace qz::sim
