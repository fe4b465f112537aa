// An error count that runs without end on one background thread, for a view
// that shows the rates while it is open: blocks 0, 1, 2, ... of one channel
// setting, counted whole, so that after N blocks the counts are exactly those
// of blocks 0 .. N-1 of ErrorRateRun for the same settings.
#pragma once

#include "detect/ErrorRateRun.h"
#include "signal/ChannelSettings.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace detect {

class LiveCount {
public:
    LiveCount() = default;
    LiveCount(const LiveCount&) = delete;
    LiveCount& operator=(const LiveCount&) = delete;
    // Pauses: the worker is joined.
    ~LiveCount();

    // Starts afresh from block 0 for settings: the counts go back to zero.
    // A count that was running goes on running with the new settings.
    void Restart(const ChannelSettings& settings);
    // Goes on from the next block on the worker thread; nothing while counting.
    void Resume();
    // Stops after the blocks in hand (a few milliseconds) and joins the
    // worker; the counts stay, and Resume goes on from them.
    void Pause();
    bool Counting() const { return worker_.joinable(); }

    // The counts so far, a whole number of blocks; safe while counting.
    DetectionCounts Counts() const;
    const ChannelSettings& Settings() const { return settings_; }

private:
    void Work(std::uint64_t firstBlock);

    ChannelSettings settings_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;  // guards counts_ and nextBlock_
    DetectionCounts counts_;
    std::uint64_t nextBlock_ = 0;
};

} // namespace detect
