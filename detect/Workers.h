// Background threads, started the one way this library starts them: each a
// std::jthread with a stop token, owned by one Workers object whose
// destructor stops and joins them. A worker never lets an exception escape
// its thread (that would end the program): the first one is kept for the
// owner, which reports it, and the other workers are asked to stop.
#pragma once

#include <cstddef>
#include <exception>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace detect {

class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    // Asks the workers to stop and joins them.
    ~Workers() { Stop(); }

    // Joins any earlier workers, forgets their error, and starts count (>= 1)
    // threads that each run work(token). The threads share one stop token,
    // so that RequestStop, from the owner or from any worker, reaches them
    // all. When a thread cannot be started, those that were are stopped and
    // joined, and the failure (a std::system_error) becomes the error.
    template <typename Work>
    void Start(int count, const Work& work) {
        Stop();
        stop_ = std::stop_source();
        ClearError();
        try {
            threads_.reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
                threads_.emplace_back([this, work, token = stop_.get_token()] { Guarded(work, token); });
        } catch (const std::system_error& e) {
            Stop();
            Keep(std::make_exception_ptr(std::system_error(e.code(), "cannot start a worker thread")));
        } catch (...) {
            Stop();
            Keep(std::current_exception());
        }
    }

    void RequestStop() { stop_.request_stop(); }
    // Waits for the workers to end, by themselves or asked to.
    void Wait() {
        for (std::jthread& thread : threads_)
            if (thread.joinable()) thread.join();
        threads_.clear();
    }
    void Stop() {
        RequestStop();
        Wait();
    }
    // Waits, then throws on this thread what a worker threw, if one did.
    void Join() {
        Wait();
        if (const std::exception_ptr error = Error()) std::rethrow_exception(error);
    }

    // Started and not yet joined; for the owner's thread.
    bool Started() const { return !threads_.empty(); }
    // The first exception a worker threw since Start, or null; from any thread.
    std::exception_ptr Error() const {
        std::lock_guard lock(mutex_);
        return error_;
    }
    void ClearError() {
        std::lock_guard lock(mutex_);
        error_ = nullptr;
    }

private:
    template <typename Work>
    void Guarded(const Work& work, const std::stop_token& token) noexcept {
        try {
            work(token);
        } catch (...) {
            Keep(std::current_exception());
            stop_.request_stop();
        }
    }
    void Keep(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::move(error);
    }

    std::stop_source stop_;
    mutable std::mutex mutex_;  // guards error_
    std::exception_ptr error_;
    std::vector<std::jthread> threads_;
};

// What an exception says, for a one-line report: what() of a standard
// exception, or that it was of another kind; empty for none.
inline std::string ErrorMessage(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown error";
    }
}

} // namespace detect
