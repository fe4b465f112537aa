// A sweep of error-rate points over SNR on a background thread, for a view
// that draws the points as they finish and can stop the sweep at any time.
// Each point is RunPoint's, so a finished point has exactly the counts
// pr4eye-ber gives for the same settings.
#pragma once

#include "detect/ErrorRateRun.h"
#include "detect/ErrorRateTable.h"
#include "detect/Workers.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace detect {

class SnrSweep {
public:
    SnrSweep() = default;
    SnrSweep(const SnrSweep&) = delete;
    SnrSweep& operator=(const SnrSweep&) = delete;
    // Stops and joins.
    ~SnrSweep();

    // Stops any sweep, forgets its points and starts one over snr (each
    // point the settings' channel at that SNR, empty for no noise) on
    // threads (>= 1) worker threads; with options.margins each point's
    // counts hold its SAM histogram (SamBer predicts its BER from it).
    void Start(const RunSettings& settings, std::vector<std::optional<double>> snr, int threads,
               const BlockOptions& options = {});
    // Cancels the point in hand and joins the worker: the finished points
    // stay. Returns promptly: a point stops within one group of blocks.
    void Stop();

    struct Progress {
        std::vector<PointResult> points;   // finished, in sweep order
        std::size_t total = 0;             // points asked for
        DetectionCounts current;   // the point in hand so far
        bool running = false;
        bool stopped = false;              // Stop ended it before the last point
        // Why the sweep ended by itself before the last point (its worker
        // threw, for example for settings the channel refuses), or empty.
        std::string error;
        // Done so far, from 0 to 1: finished points, and the point in hand
        // as far as the stopping rule has come with it.
        double fraction = 0.0;
    };
    Progress State() const;
    const RunSettings& Settings() const { return settings_; }
    // True from Start until the worker has finished, failed or been stopped.
    bool Running() const { return running_ && !worker_.Error(); }

private:
    void Work(const std::vector<std::optional<double>>& snr, int threads, const std::stop_token& stop);

    RunSettings settings_;
    BlockOptions options_;  // written by Start only while no worker runs
    // RunPoint's cancel flag, set through the worker's stop token.
    std::atomic<bool> cancel_{false};
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;  // guards the fields below
    std::vector<PointResult> points_;
    std::size_t total_ = 0;
    DetectionCounts current_;
    bool stopped_ = false;
    Workers worker_;  // last: joined before the fields it uses go
};

} // namespace detect
