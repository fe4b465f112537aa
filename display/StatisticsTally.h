// The running display's statistics thread: it adds each waveform the display
// starts to draw to the eye statistics, off the display's thread. The display
// posts a waveform (never waiting), and takes what was added (TakeInto) when
// someone reads the statistics; Clear drops what was posted before it, added
// or not. The thread is stopped and joined by the destructor; what adding
// throws is handed to the owner by TakeInto.
#pragma once

#include "measure/EyeStatistics.h"
#include "signal/ReadChannel.h"

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace display {

class StatisticsTally {
public:
    // For the target's nominal levels, sampled at `phase` in T (see
    // measure::EyeStatistics).
    explicit StatisticsTally(std::span<const double> targetLevels, double phase = 0.0);
    ~StatisticsTally();
    StatisticsTally(const StatisticsTally&) = delete;
    StatisticsTally& operator=(const StatisticsTally&) = delete;

    // Adds the synthesis's instants on the statistics thread; the pointer
    // keeps it alive until then. Waits while kMaxQueued are waiting (about
    // 2 MB of waveforms), which only a thread starved for long ever sees.
    static constexpr std::size_t kMaxQueued = 64;
    void Post(std::shared_ptr<const signal_model::Synthesis> synthesis);
    // Waits until every waveform posted is added, then merges what was added
    // since the last call into `into` (of the same levels). Throws what
    // adding threw, once, merging nothing.
    void TakeInto(measure::EyeStatistics& into);
    // Drops every waveform posted so far and what they added.
    void Clear();
    // The horizontal cursor of the statistics it adds (see
    // EyeStatistics::SetCursorLevel), for the waveforms not yet added.
    void SetCursorLevel(std::optional<double> level);

private:
    void Serve(const std::stop_token& stop);

    struct Job {
        std::shared_ptr<const signal_model::Synthesis> synthesis;
        std::uint64_t generation = 0;
    };

    // queueMutex_ guards queue_, adding_ and the error; addedMutex_ guards
    // added_. generation_ changes only under both, so either may read it.
    std::mutex queueMutex_;
    std::condition_variable_any posted_;
    std::condition_variable done_;
    std::deque<Job> queue_;
    bool adding_ = false;  // the thread adds a job it took
    std::exception_ptr error_;
    std::uint64_t generation_ = 0;  // Clear calls so far

    std::mutex addedMutex_;
    measure::EyeStatistics added_;  // added since the last TakeInto or Clear

    std::jthread thread_;  // last: started once the members above exist
};

} // namespace display
