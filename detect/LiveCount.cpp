// The live count's worker: groups of kViterbiLanes blocks, added under the lock.
#include "detect/LiveCount.h"

#include "detect/BitChannel.h"

#include <array>

namespace detect {

LiveCount::~LiveCount() { Pause(); }

void LiveCount::Restart(const signal_model::ChannelSettings& settings) {
    const bool counting = worker_.Started();  // failed or not
    Pause();
    worker_.ClearError();
    settings_ = settings;
    {
        std::lock_guard lock(mutex_);
        counts_ = {};
        worst_.Clear();
        nextBlock_ = 0;
    }
    if (counting) Resume();
}

void LiveCount::Resume() {
    if (worker_.Started() || worker_.Error()) return;
    std::uint64_t first = 0;
    {
        std::lock_guard lock(mutex_);
        first = nextBlock_;
    }
    worker_.Start(1, [this, first](const std::stop_token& stop) { Work(first, stop); });
}

void LiveCount::Pause() { worker_.Stop(); }

DetectionCounts LiveCount::Counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

std::vector<WorstMargin> LiveCount::WorstMarginsSoFar() const {
    std::lock_guard lock(mutex_);
    return worst_.Kept();
}

std::vector<WorstMargin> LiveCount::WorstMarginsBetween(double low, double high) const {
    std::vector<WorstMargin> in;
    std::lock_guard lock(mutex_);
    for (const WorstMargin& w : worst_.Kept())
        if (w.sam >= low && w.sam < high) in.push_back(w);
    return in;
}

void LiveCount::Work(std::uint64_t block, const std::stop_token& stop) {
    // Built here, not on the caller's thread: a Lorentzian channel designs
    // its equaliser first.
    const BitChannel channel(settings_);
    const PointKey key = KeyFor(settings_);
    BlockWorkspace workspace;
    std::array<std::uint64_t, kViterbiLanes> blocks{};
    std::array<DetectionCounts, kViterbiLanes> counts;
    // With each block's margins and input kept for the worst margins.
    const BlockOptions options{true, true};
    while (!stop.stop_requested()) {
        for (int lane = 0; lane < kViterbiLanes; ++lane) blocks[lane] = block + static_cast<std::uint64_t>(lane);
        SimulateBlocks(channel, key, blocks.data(), kViterbiLanes, workspace, counts.data(), options);
        // Offered outside the lock to a copy, then put in place: the
        // window reads the kept ones while this thread scans the blocks.
        WorstMargins worst{kWorstMargins};
        {
            std::lock_guard lock(mutex_);
            worst = worst_;
        }
        for (int lane = 0; lane < kViterbiLanes; ++lane) worst.Offer(blocks[lane], workspace.lanes[lane]);
        block += kViterbiLanes;
        std::lock_guard lock(mutex_);
        for (const DetectionCounts& c : counts) counts_ += c;
        worst_ = std::move(worst);
        nextBlock_ = block;
    }
}

} // namespace detect
