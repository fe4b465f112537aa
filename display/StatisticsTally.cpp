// The running display's statistics thread: the queue of waveforms posted, the
// statistics they add, and how a Clear drops both.
#include "display/StatisticsTally.h"

#include <utility>

namespace display {

StatisticsTally::StatisticsTally(std::span<const double> targetLevels, double phase)
    : added_(targetLevels, phase), thread_([this](const std::stop_token& stop) { Serve(stop); }) {}

StatisticsTally::~StatisticsTally() {
    thread_.request_stop();
    thread_.join();
}

void StatisticsTally::Post(std::shared_ptr<const signal_model::Synthesis> synthesis) {
    {
        std::unique_lock lock(queueMutex_);
        // A thread starved of the processor must not let the queue, and the
        // waveforms it keeps alive, grow without end: the display waits.
        done_.wait(lock, [this] { return queue_.size() < kMaxQueued; });
        queue_.push_back(Job{std::move(synthesis), generation_});
    }
    posted_.notify_one();
}

void StatisticsTally::TakeInto(measure::EyeStatistics& into) {
    std::unique_lock lock(queueMutex_);
    done_.wait(lock, [this] { return queue_.empty() && !adding_; });
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    const std::lock_guard added(addedMutex_);
    into.Merge(added_);
    added_.Clear();
}

void StatisticsTally::Clear() {
    const std::lock_guard lock(queueMutex_);
    const std::lock_guard added(addedMutex_);
    queue_.clear();
    added_.Clear();
    ++generation_;
}

void StatisticsTally::SetCursorLevel(std::optional<double> level) {
    const std::lock_guard added(addedMutex_);
    added_.SetCursorLevel(level);
}

void StatisticsTally::Serve(const std::stop_token& stop) {
    for (;;) {
        std::unique_lock lock(queueMutex_);
        if (!posted_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        adding_ = true;
        lock.unlock();
        std::exception_ptr error;
        {
            const std::lock_guard added(addedMutex_);
            // A Clear since the job was posted has dropped it.
            if (job.generation == generation_) {
                try {
                    added_.Add(job.synthesis->waveform, job.synthesis->instantLevels);
                } catch (...) {
                    // Never past the thread: the owner hears of it at its next TakeInto.
                    error = std::current_exception();
                }
            }
        }
        job.synthesis.reset();
        lock.lock();
        adding_ = false;
        if (error && !error_) error_ = error;
        lock.unlock();
        done_.notify_all();
    }
}

} // namespace display
