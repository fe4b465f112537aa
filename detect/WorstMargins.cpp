// Keeping the lowest margins of a count with their stretches.
#include "detect/WorstMargins.h"

#include "detect/BitChannel.h"

#include <algorithm>
#include <tuple>

namespace detect {

// Orders margins and keeps the lowest of them. Offer scans one block's counted bits, copies the
// signal and bits around each candidate and inserts it where Before places it. The list thus stays
// sorted throughout, and once it is full its last entry is the bar that the next margin has to
// beat.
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
        // The range is half open: x - 2 up to but not including x + 3, five values.
        const int from = x - WorstMargin::kBefore, to = x + WorstMargin::kAfter + 1;
        w.z.assign(lane.samples.begin() + from, lane.samples.begin() + to);
        w.written.assign(lane.data.begin() + from, lane.data.begin() + to);
        w.decided.assign(lane.decided.begin() + from, lane.decided.begin() + to);
        kept_.insert(std::upper_bound(kept_.begin(), kept_.end(), w, Before), std::move(w));
        if (static_cast<int>(kept_.size()) > count_) kept_.pop_back();
    }
}

} // namespace detect
