// Keeping the lowest margins of a count with their stretches.
#include "detect/WorstMargins.h"

#include "detect/BitChannel.h"

#include <algorithm>
#include <tuple>

namespace detect {

bool Before(const WorstMargin& a, const WorstMargin& b) {
    return std::tie(a.sam, a.block, a.instant) < std::tie(b.sam, b.block, b.instant);
}

void WorstMargins::Offer(std::uint64_t block, const BlockWorkspace::Lane& lane) {
    const int counted = kChannelPad + kBlockMargin;
    for (int x = counted; x < counted + kBlockBits; ++x) {
        const double sam = lane.margin[x];
        // Full: only one below the highest kept, which it then replaces.
        if (static_cast<int>(kept_.size()) == count_ && !(sam < kept_.back().sam)) continue;
        WorstMargin w;
        w.block = block;
        w.instant = x;
        w.sam = sam;
        w.z.assign(lane.samples.begin() + (x - WorstMargin::kBefore), lane.samples.begin() + (x + WorstMargin::kAfter + 1));
        w.written.assign(lane.data.begin() + (x - WorstMargin::kBefore), lane.data.begin() + (x + WorstMargin::kAfter + 1));
        w.decided.assign(lane.decided.begin() + (x - WorstMargin::kBefore),
                         lane.decided.begin() + (x + WorstMargin::kAfter + 1));
        kept_.insert(std::upper_bound(kept_.begin(), kept_.end(), w, Before), std::move(w));
        if (static_cast<int>(kept_.size()) > count_) kept_.pop_back();
    }
}

} // namespace detect
