#include "display/SecondTally.h"

#include "display/EyeDisplay.h"
#include "display/FrameRenderer.h"

#include <array>
#include <chrono>
#include <utility>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace display {

namespace {

// How long the second thread looks for its next batch before it sleeps:
// about three frames of the display's thread. Longer (3 ms was tried) gains
// nothing on an idle machine, and on a busy one the spinning takes processor
// time from the display's thread: half its rate with one other busy process.
constexpr auto kSpin = std::chrono::microseconds(100);

// A pause in a loop that waits on another thread: it lets the processor's
// other hardware thread run.
inline void Pause() {
#if defined(__x86_64__)
    _mm_pause();
#endif
}

} // namespace

SecondTally::SecondTally()
    : plane_(std::size_t{kPictureRowBytes} * kPictureHeight, 0),
      thread_([this](const std::stop_token& stop) { Serve(stop); }) {}

SecondTally::~SecondTally() {
    thread_.request_stop();
    thread_.join();
}

bool SecondTally::HasRoom() { return !waiting_.load(std::memory_order_acquire); }

void SecondTally::Post(std::vector<const float*> windows, const VerticalScale& scale,
                       std::vector<std::shared_ptr<const void>> keep) {
    {
        const std::lock_guard lock(mutex_);
        next_ = Batch{std::move(windows), scale, std::move(keep)};
        waiting_ = true;
    }
    posted_.notify_one();
}

bool SecondTally::TakeBack(std::vector<const float*>& windows, std::vector<std::shared_ptr<const void>>& keep) {
    const std::lock_guard lock(mutex_);
    if (!waiting_) return false;
    Batch batch = std::exchange(next_, Batch{});
    waiting_ = false;
    windows = std::move(batch.windows);
    keep = std::move(batch.keep);
    return true;
}

void SecondTally::Wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !waiting_ && !counting_; });
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void SecondTally::AddInto(EyeDisplay& display) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !waiting_ && !counting_; });
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    if (traces_ == 0) return;
    display.AddCounts(plane_, largest_, traces_);
    traces_ = 0;
    largest_ = 0;
}

void SecondTally::Serve(const std::stop_token& stop) {
    std::array<std::uint32_t*, kPictureHeight> rows;
    for (std::uint32_t y = 0; y < kPictureHeight; ++y) rows[y] = plane_.data() + std::size_t{y} * kPictureRowBytes;
    for (;;) {
        // While the display runs, the next batch is usually waiting already
        // or comes within a frame. Waking a sleeping thread costs far more
        // than that on a virtual machine, whose idle processor halts: so the
        // thread looks for a batch a while before it sleeps.
        const auto spinEnd = std::chrono::steady_clock::now() + kSpin;
        for (int i = 0; !waiting_.load(std::memory_order_acquire); ++i) {
            if (i % 64 == 0 && (stop.stop_requested() || std::chrono::steady_clock::now() > spinEnd)) break;
            Pause();
        }
        std::unique_lock lock(mutex_);
        if (!posted_.wait(lock, stop, [this] { return waiting_.load(std::memory_order_relaxed); })) return;
        // The plane is this thread's while counting_ is set.
        Batch batch = std::exchange(next_, Batch{});
        waiting_ = false;
        counting_ = true;
        std::uint32_t largest = largest_;
        lock.unlock();
        std::exception_ptr error;
        try {
            for (const float* window : batch.windows)
                largest = TallyEyeWindow(rows.data(), window, batch.scale, largest);
        } catch (...) {
            // Never past the thread: the owner hears of it at its next wait.
            error = std::current_exception();
        }
        batch.keep.clear();  // before the display may be told the batch is done
        lock.lock();
        if (error) {
            if (!error_) error_ = error;
        } else {
            largest_ = largest;
            traces_ += batch.windows.size();
        }
        counting_ = false;
        lock.unlock();
        done_.notify_one();
    }
}

} // namespace display
