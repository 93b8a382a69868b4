#pragma once
// Where the blocks of step 5 stand and how long the rest takes: from the
// measured pace of the blocks so far, before that from the line speed of the
// update rate. The command line and the window tell the same times.
//
// The time told is a countdown to an expected end, not the raw estimate of
// each block: a sooner estimate brings the end nearer over a few blocks; a
// later one moves it later by less than the time that passes, so that the
// time left does not go up, it only slows down. Only an estimate plainly
// above the countdown (by more than a quarter, and 5 s) makes the time left
// rise towards it, gradually.

#include "core/controller_profile.h"
#include "wizard/flash_screen.h"

#include <QElapsedTimer>
#include <QString>
#include <array>

namespace qz {

class FlashClock {
public:
    // Step 5 begins: nothing written or verified yet. The blocks and the
    // rates are the profile's (the last one given when none is).
    void reset();
    void reset(const ControllerProfile& profile);
    int blockCount() const { return profile_->blockCount; }
    // A block line of step 5 (reading the file is not counted).
    void follow(int block, FlashBlockWork work);
    // The same at a given time: milliseconds on one clock, for tests.
    void follow(int block, FlashBlockWork work, qint64 atMs);
    // Where the last block line stands among the blocks to write and to
    // verify: 0 to blockCount() - 1 writing, then as many verifying; -1
    // before the first.
    int position() const { return position_; }
    bool started() const { return position_ >= 0; }
    // The block of the last block line (from 0), and its work. The blocks
    // are numbered from 0: the block number is also the number of blocks of
    // that work already done.
    int block() const { return block_; }
    FlashBlockWork work() const { return work_; }
    // Seconds the writing and verifying still take at this update rate
    // (an index of the profile's update rates), at least 1.
    int secondsLeft(int updateBaudIndex) const;
    int secondsLeft(int updateBaudIndex, qint64 atMs) const;

private:
    static constexpr int kPaceBlocks = 64;
    // The pace of one work: the times of its last kPaceBlocks blocks.
    struct Pace {
        std::array<double, kPaceBlocks> ms{};
        int count = 0;  // how many of them are measured (at most kPaceBlocks)
        int next = 0;   // where the next goes
        void add(double blockMs);
        // Their median: a single block held up (the machine or the
        // controller busy for a moment) does not change it; a lasting
        // change of pace does within half of them. 0 when none is measured.
        double blockMs() const;
    };

    const ControllerProfile* profile_ = &defaultControllerProfile();
    QElapsedTimer clock_;  // since the first block line
    int position_ = -1;
    int block_ = 0;
    FlashBlockWork work_ = FlashBlockWork::Write;
    qint64 lastMs_ = 0;  // the time of the last block line
    Pace pace_[2];       // writing, verifying
    bool endKnown_ = false;
    double endMs_ = 0;  // the expected end, on the clock of follow()
};

// Seconds as "m:ss".
QString clockText(qint64 seconds);

}  // namespace qz
