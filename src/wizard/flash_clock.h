#pragma once
// Where the blocks of step 5 stand and how long the rest takes: from the
// pace of the blocks so far, before that from the line speed of the update
// rate. The command line and the window tell the same times.

#include "wizard/flash_screen.h"

#include <QElapsedTimer>
#include <QString>

namespace qz {

class FlashClock {
public:
    // Step 5 begins: nothing written or verified yet.
    void reset();
    // A block line of step 5 (reading the file is not counted).
    void follow(int block, FlashBlockWork work);
    // Where the last block line stands among the blocks to write and to
    // verify: 0..511 writing, 512..1023 verifying; -1 before the first.
    int position() const { return position_; }
    bool started() const { return position_ >= 0; }
    // The block of the last block line, 0..511, and its work.
    int block() const { return block_; }
    FlashBlockWork work() const { return work_; }
    // Seconds the writing and verifying still take at this update rate
    // (an index of kUpdateBaudRates), at least 1.
    int secondsLeft(int updateBaudIndex) const;

private:
    QElapsedTimer clock_;    // since the first block line
    int clockPosition_ = 0;  // the position of the first block line
    int position_ = -1;
    int block_ = 0;
    FlashBlockWork work_ = FlashBlockWork::Write;
};

// Seconds as "m:ss".
QString clockText(qint64 seconds);

}  // namespace qz
