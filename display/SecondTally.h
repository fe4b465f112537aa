// A running density view's second counting thread. The display's own thread
// hands it a batch of windows whenever it has room for one (it holds one
// waiting beside the one it counts, so that it never waits for the next) and
// goes on counting other frames itself. The batches are counted into a
// counter plane of the second thread's own, so the two never touch the same
// counter; the plane is added into the display's counts
// (EyeDisplay::AddCounts) as the display's thread decides: at its repaints,
// and before anything changes its counts. The thread is stopped and joined
// by the destructor; what it throws is handed to the owner by Wait and
// AddInto.
#pragma once

#include "display/EyeGeometry.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace display {

class EyeDisplay;

class SecondTally {
public:
    SecondTally();
    ~SecondTally();
    SecondTally(const SecondTally&) = delete;
    SecondTally& operator=(const SecondTally&) = delete;

    // True when no batch is waiting to be counted (one may be in hand).
    bool HasRoom();
    // Counts windows (each kWindowSamples + 1 samples, rows on scale) on the
    // second thread; keep holds what the windows point into until they are
    // counted. Only when HasRoom.
    void Post(std::vector<const float*> windows, const VerticalScale& scale,
              std::vector<std::shared_ptr<const void>> keep);
    // Takes back the batch waiting to be counted, if there is one (not the
    // one in hand): its windows and what keeps them valid go to the caller,
    // who counts them. Returns whether there was one.
    bool TakeBack(std::vector<const float*>& windows, std::vector<std::shared_ptr<const void>>& keep);
    // Waits until every batch posted is counted: then nothing points into
    // what the windows point into, though the counts may not be added yet.
    // Throws what the counting of a batch threw, once: the plane may then
    // hold part of that batch, so its owner drops the tally.
    void Wait();
    // Waits until every batch posted is counted, and adds what was counted
    // since the last call into display (see EyeDisplay::AddCounts). Throws
    // as Wait does, adding nothing.
    void AddInto(EyeDisplay& display);

private:
    void Serve(const std::stop_token& stop);

    struct Batch {
        std::vector<const float*> windows;
        VerticalScale scale;
        std::vector<std::shared_ptr<const void>> keep;
    };

    std::mutex mutex_;
    std::condition_variable_any posted_;
    std::condition_variable done_;
    Batch next_;  // posted and not yet taken, while waiting_
    // next_ holds a batch. Set and cleared under mutex_, read without it by
    // HasRoom and by the second thread's wait.
    std::atomic<bool> waiting_ = false;
    bool counting_ = false;  // the second thread counts a batch it took
    std::vector<std::uint32_t> plane_;  // the second thread's counts, laid out as the display's
    std::uint64_t traces_ = 0;          // windows counted into plane_
    std::uint32_t largest_ = 0;         // plane_'s largest count
    std::exception_ptr error_;          // what counting threw, for the owner
    std::jthread thread_;               // last: started once the members above exist
};

} // namespace display
