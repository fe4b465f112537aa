// The sweep's worker: one RunPoint after another, cancelled through its flag.
#include "detect/SnrSweep.h"

#include "detect/BitChannel.h"

#include <algorithm>

namespace detect {

// Runs a sweep on one background worker while its state can be read from outside. Start resets the
// shared fields and launches Work, which hands each point to RunPoint and publishes partial and
// finished counts under mutex_; State copies them out under the same lock. A stop request travels
// through the worker's stop token to cancel_, which RunPoint is given, and Stop then joins the
// worker.
SnrSweep::~SnrSweep() { Stop(); }

void SnrSweep::Start(const RunSettings& settings, std::vector<std::optional<double>> snr, int threads,
                     const BlockOptions& options) {
    // Joined first, so that settings_ and options_ can be written below without the lock.
    Stop();
    settings_ = settings;
    options_ = options;
    {
        std::lock_guard lock(mutex_);
        points_.clear();
        total_ = snr.size();
        current_ = {};
        stopped_ = false;
    }
    // Cleared before the worker exists: a later reset could wipe out a cancel meant for this
    // sweep.
    cancel_ = false;
    running_ = true;
    threads = std::max(1, threads);
    worker_.Start(1, [this, snr = std::move(snr), threads](const std::stop_token& stop) { Work(snr, threads, stop); });
}

void SnrSweep::Stop() { worker_.Stop(); }

void SnrSweep::Work(const std::vector<std::optional<double>>& snr, int threads, const std::stop_token& stop) {
    // If a stop was requested already, the callback runs right here, so an early Stop is not lost.
    const std::stop_callback cancelPoint(stop, [this] { cancel_ = true; });
    for (const std::optional<double>& point : snr) {
        signal_model::ChannelSettings channel = settings_.channel;
        channel.snrDb = point;
        const BitChannel bitChannel(channel);
        const auto counts = RunPoint(bitChannel, settings_.rule, threads, &cancel_,
                                             [this](const DetectionCounts& c) {
                                                 std::lock_guard lock(mutex_);
                                                 // Two of the point's workers may report at
                                                 // once: the later counts stay.
                                                 if (c.bits >= current_.bits) current_ = c;
                                             },
                                             options_);
        // One lock covers clearing current_ and adding the finished point, so State cannot count a
        // point twice.
        std::lock_guard lock(mutex_);
        current_ = {};
        if (!counts) {
            stopped_ = true;
            break;
        }
        points_.push_back({point, *counts});
    }
    // Not reached when RunPoint throws; Running then turns false through the worker's error.
    running_ = false;
}

SnrSweep::Progress SnrSweep::State() const {
    Progress p;
    std::lock_guard lock(mutex_);
    p.points = points_;
    p.total = total_;
    p.current = current_;
    p.running = Running();
    p.stopped = stopped_;
    p.error = ErrorMessage(worker_.Error());
    if (total_ > 0) {
        // The point in hand stops at maxBits or once its fewest errors reach
        // minErrors, whichever comes first.
        const StopRule& rule = settings_.rule;
        const std::uint64_t fewest = std::min({current_.bitErrors, current_.viterbiLevelErrors, current_.slicerLevelErrors});
        const double part = std::min(1.0, std::max(static_cast<double>(current_.bits) / static_cast<double>(rule.maxBits),
                                                   static_cast<double>(fewest) / static_cast<double>(rule.minErrors)));
        // With 3 of 10 points finished and the fourth half done, this is 3.5 / 10 = 0.35.
        p.fraction = std::min(1.0, (static_cast<double>(points_.size()) + (p.running ? part : 0.0)) / static_cast<double>(total_));
    }
    return p;
}

} // namespace detect
