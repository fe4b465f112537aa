// One job cut into parts, run by the calling thread and a second thread kept
// for the purpose: the calling thread takes parts from the first up, the
// second from the last down, until they meet. A part waits for no particular
// thread: when one thread is late (not yet woken, or its core busy with other
// work) the other takes more parts. Taken from either end, the same parts
// mostly go to the same thread job after job, so their data stays in that
// core's cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class SplitRunner {
public:
    // With secondThread false (or on a machine with one core, by default)
    // the calling thread runs every part.
    explicit SplitRunner(bool secondThread = std::thread::hardware_concurrency() > 1);
    ~SplitRunner();
    SplitRunner(const SplitRunner&) = delete;
    SplitRunner& operator=(const SplitRunner&) = delete;

    // Whether a second thread takes parts.
    bool SideBySide() const { return thread_.joinable(); }
    // Calls part(0) .. part(parts - 1) (parts below 65536), each once, on
    // either thread, and
    // returns once all have returned. part must not throw, and parts must
    // not touch what other parts write.
    void Run(int parts, const std::function<void(int part)>& part);

private:
    // The first (or, fromEnd, the last) part of job `job` not yet taken, or -1.
    int Take(std::uint32_t job, bool fromEnd);
    void Serve(const std::stop_token& stop);

    // The job's number (upper 32 bits), and the parts not yet taken: from
    // the lowest 16 bits up to, not including, the next 16.
    std::atomic<std::uint64_t> next_{0};
    std::atomic<std::uint32_t> posted_{0};    // the latest job's number, to wake the second thread
    std::atomic<std::uint32_t> finished_{0};  // parts of the current job done
    // The current job, written before next_ announces it.
    const std::function<void(int)>* part_ = nullptr;
    std::uint32_t jobs_ = 0;
    std::jthread thread_;  // last: started once the members above exist
};
