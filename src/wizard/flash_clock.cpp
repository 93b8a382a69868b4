#include "wizard/flash_clock.h"

#include "core/update_rates.h"
#include "flash/boot_frames.h"

#include <algorithm>
#include <cmath>

namespace qz {

void FlashClock::reset()
{
    clock_.invalidate();
    clockPosition_ = 0;
    position_ = -1;
    block_ = 0;
    work_ = FlashBlockWork::Write;
}

void FlashClock::follow(int block, FlashBlockWork work)
{
    if (work == FlashBlockWork::ReadFile)
        return;
    const int position = (work == FlashBlockWork::Verify ? FW_BLOCK_COUNT : 0) + block;
    if (!clock_.isValid()) {
        clock_.start();
        clockPosition_ = position;
    }
    position_ = position;
    block_ = block;
    work_ = work;
}

int FlashClock::secondsLeft(int updateBaudIndex) const
{
    // Blocks to write and to verify; before the first block line all of them.
    const int left = 2 * FW_BLOCK_COUNT - std::max(0, position_);
    double perBlockMs = 0;
    if (clock_.isValid() && position_ > clockPosition_) {
        perBlockMs = double(clock_.elapsed()) / (position_ - clockPosition_);
    } else {
        // From the line speed: ten bits per byte.
        const int index = isValidUpdateBaudIndex(updateBaudIndex) ? updateBaudIndex : kDefaultUpdateBaudIndex;
        perBlockMs = imageExchangeLineMs(kUpdateBaudRates[index].rate);
    }
    return std::max(1, int(std::ceil(left * perBlockMs / 1000.0)));
}

QString clockText(qint64 seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace qz
