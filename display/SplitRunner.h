// One job cut in two halves, run side by side on the calling thread and on a
// second thread kept for the purpose, so that a long run of small jobs does
// not start a thread for each.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class SplitRunner {
public:
    // With secondThread false (or on a machine with one core, by default)
    // both halves run on the calling thread, one after the other.
    explicit SplitRunner(bool secondThread = std::thread::hardware_concurrency() > 1);
    ~SplitRunner();
    SplitRunner(const SplitRunner&) = delete;
    SplitRunner& operator=(const SplitRunner&) = delete;

    // Whether the halves run side by side, on two threads.
    bool SideBySide() const { return thread_.joinable(); }
    // Calls half(1) on the second thread and half(0) on this one, and returns
    // once both have returned. half must not throw, and must not touch what
    // the other half writes.
    void Run(const std::function<void(int half)>& half);

private:
    void Serve(const std::stop_token& stop);

    std::mutex mutex_;
    std::condition_variable_any posted_;
    std::condition_variable finished_;
    const std::function<void(int)>* job_ = nullptr;
    std::uint64_t postedJobs_ = 0;
    std::uint64_t finishedJobs_ = 0;
    std::jthread thread_;  // last: started once the members above exist
};
