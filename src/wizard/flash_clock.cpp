#include "wizard/flash_clock.h"

#include "core/update_rates.h"
#include "flash/boot_frames.h"

#include <algorithm>
#include <cmath>

namespace qz {

namespace {

int workIndex(FlashBlockWork work)
{
    return work == FlashBlockWork::Verify ? 1 : 0;
}

// How much of the way to the estimated end each block line goes: a few
// dozen blocks (a few seconds) even out the jitter of single blocks.
constexpr double kFollowShare = 0.1;
// How much of the time since the last block line a later end may add: less
// than all of it, so that the time told still goes down.
constexpr double kLaterShare = 0.9;
// An estimate plainly later than the countdown: by more than this share of
// the time it estimates and more than this many milliseconds.
constexpr double kPlainlyLaterShare = 0.25;
constexpr double kPlainlyLaterMs = 5000;

}  // namespace

void FlashClock::reset()
{
    reset(*profile_);
}

void FlashClock::reset(const ControllerProfile& profile)
{
    *this = FlashClock();
    profile_ = &profile;
}

void FlashClock::follow(int block, FlashBlockWork work)
{
    if (work == FlashBlockWork::ReadFile)
        return;
    if (!clock_.isValid())
        clock_.start();
    follow(block, work, clock_.elapsed());
}

void FlashClock::follow(int block, FlashBlockWork work, qint64 atMs)
{
    if (work == FlashBlockWork::ReadFile)
        return;
    const int w = workIndex(work);
    const qint64 sinceLast = started() ? std::max<qint64>(0, atMs - lastMs_) : 0;
    // The pace is measured between the lines of neighbouring blocks of one
    // work; the pause between writing and verifying is no block's.
    if (started() && workIndex(work_) == w && block == block_ + 1)
        pace_[w].add(double(sinceLast));
    const int blocks = profile_->blockCount;
    position_ = (w == 1 ? blocks : 0) + block;
    block_ = block;
    work_ = work;
    lastMs_ = atMs;

    // A work without a pace of its own yet goes at the other's.
    const double writeMs = pace_[0].count > 0 ? pace_[0].blockMs() : pace_[1].blockMs();
    const double verifyMs = pace_[1].count > 0 ? pace_[1].blockMs() : pace_[0].blockMs();
    if (pace_[0].count == 0 && pace_[1].count == 0)
        return;
    const int writesLeft = w == 0 ? blocks - block : 0;
    const int verifiesLeft = blocks - (w == 1 ? block : 0);
    const double estimate = writesLeft * writeMs + verifiesLeft * verifyMs;
    const double target = atMs + estimate;
    if (!endKnown_) {
        endKnown_ = true;
        endMs_ = target;
        return;
    }
    const double gap = target - endMs_;
    if (gap <= 0) {
        endMs_ += gap * kFollowShare;
        return;
    }
    double later = kLaterShare * double(sinceLast);
    if (gap > std::max(kPlainlyLaterMs, kPlainlyLaterShare * estimate))
        later += (gap - later) * kFollowShare;
    endMs_ += std::min(gap, later);
}

void FlashClock::Pace::add(double blockMs)
{
    ms[next] = blockMs;
    next = (next + 1) % kPaceBlocks;
    count = std::min(count + 1, kPaceBlocks);
}

double FlashClock::Pace::blockMs() const
{
    if (count == 0)
        return 0;
    std::array<double, kPaceBlocks> sorted = ms;
    const auto end = sorted.begin() + count;
    const auto middle = sorted.begin() + count / 2;
    std::nth_element(sorted.begin(), middle, end);
    return *middle;
}

int FlashClock::secondsLeft(int updateBaudIndex) const
{
    return secondsLeft(updateBaudIndex, clock_.isValid() ? clock_.elapsed() : 0);
}

int FlashClock::secondsLeft(int updateBaudIndex, qint64 atMs) const
{
    double leftMs = 0;
    if (endKnown_) {
        leftMs = endMs_ - atMs;
    } else {
        // Blocks to write and to verify; before the first block line all of
        // them. From the line speed: ten bits per byte.
        const int left = 2 * profile_->blockCount - std::max(0, position_);
        const UpdateBaudRate* rate = profile_->updateRate(updateBaudIndex);
        if (!rate)
            rate = profile_->updateRate(kDefaultUpdateBaudIndex);
        if (!rate)
            rate = &profile_->updateRates.front();
        leftMs = left * double(imageExchangeLineMs(rate->rate));
    }
    return std::max(1, int(std::ceil(leftMs / 1000.0)));
}

QString clockText(qint64 seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace qz
