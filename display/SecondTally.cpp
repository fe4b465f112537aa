#include "display/SecondTally.h"

#include "display/EyeDisplay.h"
#include "display/FrameRenderer.h"

#include <array>

SecondTally::SecondTally()
    : plane_(std::size_t{kPictureRowBytes} * kPictureHeight, 0),
      thread_([this](const std::stop_token& stop) { Serve(stop); }) {}

SecondTally::~SecondTally() {
    thread_.request_stop();
    thread_.join();
}

bool SecondTally::Idle() {
    const std::lock_guard lock(mutex_);
    return !busy_;
}

void SecondTally::Post(std::vector<const float*> windows, const VerticalScale& scale,
                       std::vector<std::shared_ptr<const void>> keep) {
    {
        const std::lock_guard lock(mutex_);
        windows_ = std::move(windows);
        scale_ = scale;
        keep_ = std::move(keep);
        busy_ = true;
    }
    posted_.notify_one();
}

void SecondTally::AddInto(EyeDisplay& display) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
    keep_.clear();
    if (traces_ == 0) return;
    display.AddCounts(plane_, largest_, traces_);
    traces_ = 0;
    largest_ = 0;
}

void SecondTally::Serve(const std::stop_token& stop) {
    std::array<std::uint32_t*, kPictureHeight> rows;
    for (std::uint32_t y = 0; y < kPictureHeight; ++y) rows[y] = plane_.data() + std::size_t{y} * kPictureRowBytes;
    for (;;) {
        std::unique_lock lock(mutex_);
        if (!posted_.wait(lock, stop, [this] { return busy_; })) return;
        // The batch and the plane are this thread's until busy_ is cleared.
        lock.unlock();
        std::uint32_t largest = largest_;
        for (const float* window : windows_) largest = TallyEyeWindow(rows.data(), window, scale_, largest);
        lock.lock();
        largest_ = largest;
        traces_ += windows_.size();
        busy_ = false;
        lock.unlock();
        done_.notify_one();
    }
}
