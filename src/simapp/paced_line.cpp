#include "simapp/paced_line.h"

#include <algorithm>

namespace qz::sim {

PacedLine::PacedLine(std::function<void(const QByteArray&)> deliver, QObject* parent)
    : QObject(parent), deliver_(std::move(deliver))
{
    clock_.start();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &PacedLine::deliverDue);
}

void PacedLine::send(const QByteArray& bytes, qint32 rate)
{
    if (bytes.isEmpty())
        return;
    if (rate <= 0 && pieces_.isEmpty()) {
        deliver_(bytes);
        return;
    }
    const qint64 now = clock_.nsecsElapsed();
    Piece p;
    p.bytes = bytes;
    p.startNs = std::max(now, lineFreeNs_);
    p.byteNs = rate > 0 ? 10'000'000'000LL / rate : 0;
    lineFreeNs_ = p.endNs();
    pieces_.append(p);
    if (!timer_.isActive())
        schedule();
}

void PacedLine::clear()
{
    pieces_.clear();
    timer_.stop();
}

void PacedLine::deliverDue()
{
    const qint64 now = clock_.nsecsElapsed();
    QByteArray due;
    while (!pieces_.isEmpty()) {
        Piece& p = pieces_.first();
        const qint64 arrived = p.byteNs > 0
                                   ? std::min<qint64>(p.bytes.size(), std::max<qint64>(0, (now - p.startNs) / p.byteNs))
                                   : p.bytes.size();
        due += p.bytes.left(arrived);
        // The moment the last of these bytes was due; the schedule may hand
        // them on up to a step after it.
        if (arrived > 0 && p.byteNs > 0)
            lateNs_ = std::max(lateNs_, now - (p.startNs + arrived * p.byteNs) - qint64(kStepMs) * 1'000'000);
        if (arrived < p.bytes.size()) {
            p.bytes.remove(0, arrived);
            p.startNs += arrived * p.byteNs;
            break;
        }
        pieces_.removeFirst();
    }
    if (!pieces_.isEmpty())
        schedule();
    if (!due.isEmpty())
        deliver_(due);  // last: the receiver may send at once
}

void PacedLine::schedule()
{
    // At the end of what is queued, or a step from now if that is later
    // still; never sooner than the next byte is due.
    const qint64 now = clock_.nsecsElapsed();
    const Piece& first = pieces_.first();
    const qint64 nextByte = first.startNs + first.byteNs;
    const qint64 lastByte = pieces_.last().endNs();
    const qint64 at = std::max(nextByte, std::min(lastByte, now + qint64(kStepMs) * 1'000'000));
    timer_.start(int(std::max<qint64>(0, (at - now + 999'999) / 1'000'000)));
}

}  // namespace qz::sim
