/*
 * Passes bytes through up to three stages, each skipped while its fault is off. send may hold a
 * delivery to merge it with the next one, toLatency batches bytes until the latency timer fires,
 * and toSplit cuts them into timed pieces that deliverDue hands to the callback. Each stage passes
 * bytes on in the order received, and new pieces queue behind earlier ones.
 */
#include "simapp/adapter_line.h"

#include <algorithm>

namespace qz::sim {

AdapterLine::AdapterLine(std::function<void(const QByteArray&)> deliver, QObject* parent)
    : QObject(parent), deliver_(std::move(deliver))
{
    clock_.start();
    for (QTimer* t : {&mergeTimer_, &latencyTimer_, &pieceTimer_}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
    }
    connect(&mergeTimer_, &QTimer::timeout, this, [this] { toLatency(std::exchange(merging_, QByteArray())); });
    connect(&latencyTimer_, &QTimer::timeout, this, [this] { toSplit(std::exchange(batch_, QByteArray())); });
    connect(&pieceTimer_, &QTimer::timeout, this, &AdapterLine::deliverDue);
}

void AdapterLine::setFaults(const AdapterFaults& faults)
{
    f_ = faults;
    // Reseeded on every call, so one seed gives the same cuts each run.
    random_.seed(faults.seed);
}

void AdapterLine::send(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (f_.mergeMs <= 0) {
        toLatency(bytes);
        return;
    }
    // At most two sends merge: the second one passes both on at once.
    if (mergeTimer_.isActive()) {
        // The one before waited for this one: both go in one piece.
        mergeTimer_.stop();
        toLatency(std::exchange(merging_, QByteArray()) + bytes);
        return;
    }
    merging_ = bytes;
    mergeTimer_.start(f_.mergeMs);
}

void AdapterLine::toLatency(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (f_.latencyMs <= 0) {
        toSplit(bytes);
        return;
    }
    batch_.append(bytes);
    // The timer runs from the first byte of a batch; later bytes join without extending it.
    if (!latencyTimer_.isActive())
        latencyTimer_.start(f_.latencyMs);
}

void AdapterLine::toSplit(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (!f_.split && pieces_.isEmpty()) {
        deliver_(bytes);
        return;
    }
    // New pieces start no earlier than the last queued one, so bytes never overtake. Without
    // split, pieces still queued force this delivery into the queue.
    qint64 at = std::max(clock_.nsecsElapsed(), pieces_.isEmpty() ? 0 : pieces_.last().dueNs);
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype left = bytes.size() - from;
        // Pieces are 1 to 12 bytes.
        const qsizetype size = f_.split ? std::min<qsizetype>(left, 1 + random_.bounded(12)) : left;
        pieces_.append(Piece{at, bytes.mid(from, size)});
        from += size;
        if (f_.split)
            at += qint64(1 + random_.bounded(3)) * 1'000'000;
    }
    deliverDue();
}

void AdapterLine::deliverDue()
{
    const qint64 now = clock_.nsecsElapsed();
    QByteArray due;
    while (!pieces_.isEmpty() && pieces_.first().dueNs <= now)
        due.append(pieces_.takeFirst().bytes);
    if (!pieces_.isEmpty())
        pieceTimer_.start(int((pieces_.first().dueNs - now + 999'999) / 1'000'000));
    if (!due.isEmpty())
        deliver_(due);
}

void AdapterLine::clear()
{
    merging_.clear();
    batch_.clear();
    pieces_.clear();
    mergeTimer_.stop();
    latencyTimer_.stop();
    pieceTimer_.stop();
}

}  // namespace qz::sim
