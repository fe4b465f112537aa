#include "display/SplitRunner.h"

#include <chrono>

namespace {

// How long a waiting thread watches for a change before it sleeps on it.
// Waking a sleeping thread can take longer than a job's part (a few hundred
// microseconds on a virtual machine), so a thread that slept between jobs
// would come too late for every one; a busy caller posts jobs far more often.
constexpr auto kWatch = std::chrono::milliseconds(2);

// Returns once counter differs from seen: watches it for kWatch, yielding
// now and then to any thread that waits for this core, then sleeps on it,
// until then or until stop (when given) is requested.
void AwaitChange(const std::atomic<std::uint32_t>& counter, std::uint32_t seen, const std::stop_token* stop) {
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (int i = 0;; ++i) {
        if (counter.load(std::memory_order_acquire) != seen) return;
        if ((i & 63) == 63) {
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::yield();
        }
    }
    while (counter.load(std::memory_order_acquire) == seen) {
        if (stop && stop->stop_requested()) return;
        counter.wait(seen, std::memory_order_acquire);
    }
}

} // namespace

SplitRunner::SplitRunner(bool secondThread) {
    if (secondThread) thread_ = std::jthread([this](const std::stop_token& stop) { Serve(stop); });
}

SplitRunner::~SplitRunner() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    // Wakes the thread if it sleeps on posted_; it sees the stop and returns.
    posted_.fetch_add(1, std::memory_order_release);
    posted_.notify_one();
    thread_.join();
}

int SplitRunner::Take(std::uint32_t job, bool fromEnd) {
    std::uint64_t next = next_.load(std::memory_order_acquire);
    for (;;) {
        if (static_cast<std::uint32_t>(next >> 32) != job) return -1;
        const auto low = static_cast<std::uint32_t>(next & 0xFFFF);
        const auto end = static_cast<std::uint32_t>(next >> 16 & 0xFFFF);
        if (low >= end) return -1;
        const std::uint64_t taken = fromEnd ? next - (std::uint64_t{1} << 16) : next + 1;
        if (next_.compare_exchange_weak(next, taken, std::memory_order_acq_rel, std::memory_order_acquire))
            return static_cast<int>(fromEnd ? end - 1 : low);
    }
}

void SplitRunner::Run(int parts, const std::function<void(int)>& part) {
    if (!thread_.joinable()) {
        for (int p = 0; p < parts; ++p) part(p);
        return;
    }
    const std::uint32_t job = ++jobs_;
    part_ = &part;
    finished_.store(0, std::memory_order_relaxed);
    next_.store(std::uint64_t{job} << 32 | std::uint64_t(parts & 0xFFFF) << 16, std::memory_order_release);
    posted_.store(job, std::memory_order_release);
    posted_.notify_one();
    for (int p; (p = Take(job, false)) >= 0;) {
        part(p);
        finished_.fetch_add(1, std::memory_order_acq_rel);
    }
    // Parts the second thread took may still run.
    for (std::uint32_t done; (done = finished_.load(std::memory_order_acquire)) != static_cast<std::uint32_t>(parts);)
        AwaitChange(finished_, done, nullptr);
}

void SplitRunner::Serve(const std::stop_token& stop) {
    std::uint32_t seen = 0;
    for (;;) {
        AwaitChange(posted_, seen, &stop);
        if (stop.stop_requested()) return;
        seen = posted_.load(std::memory_order_acquire);
        // A part taken belongs to job `seen`, which cannot end before it is
        // done, so part_ stays valid while it runs.
        for (int p; (p = Take(seen, true)) >= 0;) {
            (*part_)(p);
            finished_.fetch_add(1, std::memory_order_acq_rel);
            finished_.notify_one();
        }
    }
}
