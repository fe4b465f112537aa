// An error count that runs without end on one background thread, for a view
// that shows the rates while it is open: blocks 0, 1, 2, ... of one channel
// setting, counted whole, so that after N blocks the counts are exactly those
// of blocks 0 .. N-1 of ErrorRateRun for the same settings.
#pragma once

#include "detect/ErrorRateRun.h"
#include "detect/WorstMargins.h"
#include "detect/Workers.h"
#include "signal/ChannelSettings.h"

#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>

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
    void Restart(const signal_model::ChannelSettings& settings);
    // Goes on from the next block on the worker thread; nothing while
    // counting, or after the count failed until Restart.
    void Resume();
    // Stops after the blocks in hand (a few milliseconds) and joins the
    // worker; the counts stay, and Resume goes on from them.
    void Pause();
    // Started, not paused, and not failed.
    bool Counting() const { return worker_.Started() && !worker_.Error(); }
    // Why the count stopped by itself (the worker threw, for example for
    // settings the channel refuses), or empty; Restart forgets it.
    std::string Error() const { return ErrorMessage(worker_.Error()); }

    // The counts so far, a whole number of blocks; safe while counting.
    // Their sam is the histogram of the Viterbi's margins of every counted
    // bit so far.
    DetectionCounts Counts() const;
    // The kWorstMargins decisions with the lowest margins among the same
    // blocks, lowest first, with their stretches; safe while counting.
    static constexpr int kWorstMargins = 100;
    std::vector<WorstMargin> WorstMarginsSoFar() const;
    // Those of them whose margin lies in [low, high): a histogram bin's.
    std::vector<WorstMargin> WorstMarginsBetween(double low, double high) const;
    const signal_model::ChannelSettings& Settings() const { return settings_; }

private:
    void Work(std::uint64_t firstBlock, const std::stop_token& stop);

    signal_model::ChannelSettings settings_;
    mutable std::mutex mutex_;  // guards counts_, worst_ and nextBlock_
    DetectionCounts counts_;
    WorstMargins worst_{kWorstMargins};
    std::uint64_t nextBlock_ = 0;
    Workers worker_;  // last: joined before the fields it uses go
};

} // namespace detect
