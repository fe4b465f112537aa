// A running density view's second counting thread. The display's own thread
// hands it a batch of windows whenever it is idle and goes on counting other
// frames itself; the batches are counted into a counter plane of the second
// thread's own, so the two never touch the same counter, and the plane is
// added into the display's counts (EyeDisplay::AddCounts) before the picture
// is shown or anything else changes it.
#pragma once

#include "display/EyeGeometry.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class EyeDisplay;

class SecondTally {
public:
    SecondTally();
    ~SecondTally();
    SecondTally(const SecondTally&) = delete;
    SecondTally& operator=(const SecondTally&) = delete;

    // True when no batch is being counted.
    bool Idle();
    // Counts windows (each kWindowSamples + 1 samples, rows on scale) on the
    // second thread; keep holds what the windows point into until the batch
    // is added. Only when Idle.
    void Post(std::vector<const float*> windows, const VerticalScale& scale,
              std::vector<std::shared_ptr<const void>> keep);
    // Waits for the batch in hand, if any: then nothing points into what
    // the windows point into, though its counts may not be added yet.
    void Wait();
    // Waits for the batch in hand, if any, and adds what was counted since
    // the last call into display (see EyeDisplay::AddCounts).
    void AddInto(EyeDisplay& display);

private:
    void Serve(const std::stop_token& stop);

    std::mutex mutex_;
    std::condition_variable_any posted_;
    std::condition_variable done_;
    // A batch is posted and not yet counted. Set and cleared under mutex_,
    // read without it by Idle and by the second thread's wait.
    std::atomic<bool> busy_ = false;
    std::vector<const float*> windows_;
    VerticalScale scale_;
    std::vector<std::shared_ptr<const void>> keep_;
    std::vector<std::uint32_t> plane_;  // the second thread's counts, laid out as the display's
    std::uint64_t traces_ = 0;          // windows counted into plane_
    std::uint32_t largest_ = 0;         // plane_'s largest count
    std::jthread thread_;               // last: started once the members above exist
};
