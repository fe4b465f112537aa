// A captured waveform as the programs show it: read from its file, its bits
// recovered, at ten samples per bit on the target's scale.
#pragma once

#include "capture/BitClock.h"
#include "capture/CaptureFile.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace capture {

// Everything the command line or the window says about one input.
struct InputOptions {
    ReadOptions read;
    RecoveryOptions recovery;        // samplesPerBit set here wins over bitRate
    std::optional<double> bitRate;   // hertz; needs a sample rate
    std::optional<double> sampleRate; // hertz; overrides the file's
    // Called once the file is read, before its bits are recovered.
    std::function<void()> recovering;
};

struct CapturedSignal {
    std::string path;
    std::string description;          // as ReadCapture gives it
    std::optional<double> sampleRate; // the one used, if any
    Recovery recovery;
    // The decided level of every instant of recovery.signal: the true data
    // are unknown, so each instant belongs to the target level nearest it.
    std::vector<double> instantLevels;
};

// Reads and recovers. The capture's own samples are let go before the
// result is returned, so that at most two copies of the signal are held at
// any time. Throws CaptureError, with one line that names the file, for bad
// input and for a capture whose bits cannot be recovered.
CapturedSignal LoadCapturedSignal(const std::string& path, const InputOptions& options);

// One line on what was recovered: "samples per bit 7.3702 (estimated), gain
// 0.410, offset 0.130, timing tracked".
std::string RecoverySummary(const Recovery& recovery);

// What a capture's measurements were taken under, named as the measurement
// table and the JSON name them: input (the file), samples_per_bit,
// samples_per_bit_source ("estimated" or "given"), gain, offset, timing
// ("track" or "fixed"). Numbers to six significant digits.
std::vector<std::pair<std::string, std::string>> InputSettingFields(const CapturedSignal& signal);

// The same in words, as the Measurements window lists them: "Input",
// "Samples per bit" ("7.37323 (estimated)"), "Sample rate (Hz)" when known,
// "Gain", "Offset", "Timing" ("tracked" or "fixed").
std::vector<std::pair<std::string, std::string>> ReadableInputSettingFields(const CapturedSignal& signal);

} // namespace capture
