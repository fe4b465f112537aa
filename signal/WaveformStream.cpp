// The waveform sequence and its worker thread.
#include "signal/WaveformStream.h"

namespace signal_model {

namespace {

// Seeds of the sequence's own generators, apart from every seed a user can
// give (those are below 2^31), so that its noise is never the first Run's.
constexpr std::uint64_t kNoiseSeedOffset = std::uint64_t{1} << 32;
constexpr std::uint64_t kDataSeedOffset = std::uint64_t{2} << 32;

} // namespace

WaveformSequence::WaveformSequence(const ChannelSettings& settings)
    : channel_(settings, settings.seed + kNoiseSeedOffset), data_(settings.seed + kDataSeedOffset) {}

Synthesis WaveformSequence::Next() {
    SlotBits bits;
    for (int s = 0; s < kSlotCount; s += 64) {
        const std::uint64_t word = data_();
        for (int b = 0; b < 64 && s + b < kSlotCount; ++b) bits[s + b] = (word >> b & 1u) != 0;
    }
    return channel_.Synthesize(bits);
}

WaveformStream::WaveformStream(const ChannelSettings& settings)
    : worker_([this, settings](const std::stop_token& stop) { Work(stop, settings); }) {}

WaveformStream::~WaveformStream() {
    worker_.request_stop();
    worker_.join();
}

void WaveformStream::Work(const std::stop_token& stop, const ChannelSettings& settings) {
    try {
        WaveformSequence sequence(settings);
        while (!stop.stop_requested()) {
            auto next = std::make_unique<Synthesis>(sequence.Next());
            std::unique_lock lock(mutex_);
            if (!changed_.wait(lock, stop, [this] { return !ready_; })) return;
            ready_ = std::move(next);
            changed_.notify_all();
        }
    } catch (...) {
        // Never past the thread: the taker gets it instead of a waveform.
        const std::lock_guard lock(mutex_);
        error_ = std::current_exception();
        changed_.notify_all();
    }
}

std::unique_ptr<Synthesis> WaveformStream::TryTake() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return nullptr;
    if (!ready_) {
        if (error_) std::rethrow_exception(error_);
        return nullptr;
    }
    auto taken = std::move(ready_);
    changed_.notify_all();
    return taken;
}

std::unique_ptr<Synthesis> WaveformStream::Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_ != nullptr || error_ != nullptr; });
    if (!ready_) std::rethrow_exception(error_);
    auto taken = std::move(ready_);
    changed_.notify_all();
    return taken;
}

} // namespace signal_model
