#include "display/SplitRunner.h"

SplitRunner::SplitRunner(bool secondThread) {
    if (secondThread) thread_ = std::jthread([this](const std::stop_token& stop) { Serve(stop); });
}

SplitRunner::~SplitRunner() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

void SplitRunner::Run(const std::function<void(int)>& half) {
    if (!thread_.joinable()) {
        half(0);
        half(1);
        return;
    }
    std::uint64_t ticket = 0;
    {
        const std::lock_guard lock(mutex_);
        job_ = &half;
        ticket = ++postedJobs_;
    }
    posted_.notify_one();
    half(0);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return finishedJobs_ == ticket; });
    job_ = nullptr;
}

void SplitRunner::Serve(const std::stop_token& stop) {
    std::uint64_t done = 0;
    for (;;) {
        const std::function<void(int)>* job = nullptr;
        {
            std::unique_lock lock(mutex_);
            if (!posted_.wait(lock, stop, [&] { return postedJobs_ != done; })) return;
            job = job_;
        }
        (*job)(1);
        {
            const std::lock_guard lock(mutex_);
            finishedJobs_ = ++done;
        }
        finished_.notify_one();
    }
}
