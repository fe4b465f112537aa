// The decisions with the lowest Viterbi margins (SAM) of a count, each with
// the stretch of signal around it, for a view that draws them over the eye.
#pragma once

#include "detect/ErrorRateRun.h"

#include <cstdint>
#include <vector>

namespace detect {

// One kept decision: block and instant (the block's own index, counted bits
// from kChannelPad + kBlockMargin), its margin in squared level units, and
// instants instant - kBefore .. instant + kAfter of the detector's input z
// (on the target's scale, levels k / n), the written NRZ values and the
// Viterbi's.
struct WorstMargin {
    static constexpr int kBefore = 2;
    static constexpr int kAfter = 2;
    static constexpr int kLength = kBefore + 1 + kAfter;

    std::uint64_t block = 0;
    int instant = 0;
    double sam = 0.0;
    std::vector<double> z;
    std::vector<std::int8_t> written, decided;
};

// Keeps the count lowest margins offered, lowest first; between equal
// margins the earlier block, then the earlier instant.
class WorstMargins {
public:
    explicit WorstMargins(int count = 100) : count_(count) {}

    // Offers the counted bits of block, run in workspace's lane with
    // BlockOptions{margins, keep}.
    void Offer(std::uint64_t block, const BlockWorkspace::Lane& lane);
    // Lowest first.
    const std::vector<WorstMargin>& Kept() const { return kept_; }
    void Clear() { kept_.clear(); }

private:
    int count_;
    std::vector<WorstMargin> kept_;  // sorted, at most count_
};

// a before b: the lower margin, then the earlier block and instant.
bool Before(const WorstMargin& a, const WorstMargin& b);

} // namespace detect
