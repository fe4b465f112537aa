// Fresh waveforms for a running display: a sequence of syntheses with new
// data, noise and jitter each, made on a worker thread ahead of the frames
// that draw them.
#pragma once

#include "signal/ChannelSettings.h"
#include "signal/ReadChannel.h"
#include "signal/Twister64.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace signal_model {

// Frames one waveform serves before the next replaces it: about once through
// each of its 700 window starts at 15 windows a frame.
inline constexpr std::uint32_t kFramesPerWaveform = 47;

// The waveforms after a Run's first, in order. Its data and its noise and
// jitter come from generators of its own, seeded from the settings' seed and
// carried on from one waveform to the next: the sequence depends on the
// settings alone and never draws from NextRandom. Needs BuildPulseTable.
// Throws std::invalid_argument for settings ValidateChannelSettings refuses.
class WaveformSequence {
public:
    explicit WaveformSequence(const ChannelSettings& settings);
    Synthesis Next();

private:
    ReadChannel channel_;
    Twister64 data_;
};

// A WaveformSequence run on a worker thread that keeps the next waveform
// ready. Taking one lets the worker start on the one after. The sequence is
// made on the worker too; whatever it throws there ends the worker and is
// thrown to the taker instead of a waveform.
class WaveformStream {
public:
    explicit WaveformStream(const ChannelSettings& settings);
    ~WaveformStream();  // stops the worker, which finishes its synthesis first
    WaveformStream(const WaveformStream&) = delete;
    WaveformStream& operator=(const WaveformStream&) = delete;

    // The next waveform of the sequence if it is ready, else null: never
    // waits. Throws what the worker threw once it has no waveform left.
    std::unique_ptr<Synthesis> TryTake();
    // The next waveform of the sequence, waiting for it when it is not
    // ready. Throws as TryTake.
    std::unique_ptr<Synthesis> Take();

private:
    void Work(const std::stop_token& stop, const ChannelSettings& settings);

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::unique_ptr<Synthesis> ready_;
    std::exception_ptr error_;  // the worker's, set as it ends
    std::jthread worker_;       // last: started once the members above exist
};

} // namespace signal_model
