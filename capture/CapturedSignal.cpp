// Reading and recovering one input.
#include "capture/CapturedSignal.h"

#include "capture/Equaliser.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace capture {

// Settles the samples per bit first, then recovers the bits, then decides the levels from what was
// recovered. Failures leave as CaptureError with the path in front.
CapturedSignal LoadCapturedSignal(const std::string& path, const InputOptions& options) {
    CapturedSignal result;
    result.path = path;
    // A copy, because options is const and the samples per bit may be filled in below.
    RecoveryOptions recovery = options.recovery;
    {
        // The capture lives only in this block, so its samples are freed before DecidedLevels
        // builds its own array. Nothing stored in result may point into them.
        Capture capture = ReadCapture(path, options.read);
        result.description = capture.description;
        result.sampleRate = options.sampleRate ? options.sampleRate : capture.sampleRate;
        // With neither figure given, samplesPerBit stays empty and RecoverBits gets no value to
        // start from.
        if (!recovery.samplesPerBit && options.bitRate) {
            if (!result.sampleRate)
                throw CaptureError(Printable(path) + ": --bit-rate needs the sample rate, which this file does not give; add "
                                          "--sample-rate HZ");
            // For example, 10 MHz sampling of a 2 MHz bit rate gives 5 samples per bit.
            recovery.samplesPerBit = *result.sampleRate / *options.bitRate;
            // Written as a negated >= so that a NaN, as from 0 / 0, is refused too.
            if (!(*recovery.samplesPerBit >= kMinSamplesPerBit))
                throw CaptureError(Printable(path) + ": a bit rate of " + std::to_string(*options.bitRate) +
                                   " Hz at a sample rate of " + std::to_string(*result.sampleRate) + " Hz gives " +
                                   std::to_string(*recovery.samplesPerBit) + " samples per bit; at least 2 are needed");
        }
        // An empty std::function throws when called, hence the test. Input refused above never
        // gets this far.
        if (options.recovering) options.recovering();
        try {
            result.recovery = RecoverBits(capture.samples, recovery);
        } catch (const RecoveryError& e) {
            // Rethrown as CaptureError, so that callers handle one type for reading and recovery
            // alike.
            throw CaptureError(Printable(path) + ": " + e.what());
        }
    }
    result.instantLevels = DecidedLevels(result.recovery.signal, result.recovery.bits, options.recovery.target);
    return result;
}

namespace {

// Three decimals where they hold the figure (0.01 to a million, or 0),
// four significant digits elsewhere: a gain of 1e-30 is no "0.000", and
// one of 1e38 no 39-digit number.
std::string Scaled(double value) {
    // Ample: the longest fixed form is about a dozen characters, "-1000000.000".
    char text[48];
    const double size = std::fabs(value);
    // Judged on the magnitude, so -0.13 gives "-0.130" while 0.00123 keeps its digits as
    // "0.00123". Zero is tested apart because it would fail the lower limit. A NaN fails both
    // tests and takes the %.4g branch.
    if (value == 0.0 || (size >= 0.01 && size < 1e6))
        std::snprintf(text, sizeof text, "%.3f", value);
    else
        std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

} // namespace

std::string RecoverySummary(const Recovery& recovery) {
    char line[320];
    // snprintf returns the length without the terminator, so line + used is where the next piece
    // overwrites it.
    int used = std::snprintf(line, sizeof line, "samples per bit %.4f (%s), gain %s, offset %s, timing %s",
                             recovery.samplesPerBit, recovery.samplesPerBitEstimated ? "estimated" : "given",
                             Scaled(recovery.gain).c_str(), Scaled(recovery.offset).c_str(),
                             recovery.timing == TimingMode::Track ? "tracked" : "fixed");
    // The bandwidth is named only when wider than the default; the factor 1.0001 keeps a rounding
    // difference from counting as wider.
    if (recovery.timing == TimingMode::Track && recovery.loopBandwidth > kDefaultLoopBandwidth * 1.0001 && used > 0)
        used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), ", loop bandwidth %.3g",
                              recovery.loopBandwidth);
    // A missing user density prints as 0.00 here, whereas the field lists below leave it out.
    if (!recovery.equaliserTaps.empty() && used > 0 && static_cast<std::size_t>(used) < sizeof line)
        std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used),
                      ", equaliser %zu taps (noise gain %.3f, user density %.2f)", recovery.equaliserTaps.size(),
                      NoiseGain(recovery.equaliserTaps), recovery.userDensity.value_or(0.0));
    return line;
}

namespace {

// Six significant digits, shortest form, whatever the locale.
std::string Figure(double value) {
    char text[32];
    // to_chars writes no terminator, so the string is cut at the returned end. Trailing zeros go:
    // 7.373234 becomes "7.37323", 0.410 becomes "0.41".
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr;
    return std::string(text, end);
}

} // namespace

// The list's length varies with the timing mode and the equaliser, so look fields up by name, not
// by position.
std::vector<std::pair<std::string, std::string>> InputSettingFields(const CapturedSignal& signal) {
    const Recovery& r = signal.recovery;
    std::vector<std::pair<std::string, std::string>> fields{
        {"input", Printable(signal.path)},
        {"samples_per_bit", Figure(r.samplesPerBit)},
        {"samples_per_bit_source", r.samplesPerBitEstimated ? "estimated" : "given"},
        {"gain", Figure(r.gain)},
        {"offset", Figure(r.offset)},
        {"timing", std::string(TimingModeName(r.timing))},
    };
    if (r.timing == TimingMode::Track) fields.push_back({"loop_bandwidth", Figure(r.loopBandwidth)});
    // Listed for fixed timing as well as tracked.
    fields.push_back({"phase_error_rms", Figure(r.lock.phaseErrorRms)});
    fields.push_back({"cycle_slips", std::to_string(r.lock.cycleSlips)});
    if (!r.equaliserTaps.empty()) {
        fields.push_back({"equaliser_taps", std::to_string(r.equaliserTaps.size())});
        // The sum of the squared taps: 0.5, 1, 0.5 would give 1.5.
        fields.push_back({"noise_gain", Figure(NoiseGain(r.equaliserTaps))});
        if (r.userDensity) fields.push_back({"user_density", Figure(*r.userDensity)});
    }
    return fields;
}

// Unlike InputSettingFields, this joins the samples per bit and their source in one value and adds
// the sample rate. A setting added to one list probably belongs in the other.
std::vector<std::pair<std::string, std::string>> ReadableInputSettingFields(const CapturedSignal& signal) {
    const Recovery& r = signal.recovery;
    std::vector<std::pair<std::string, std::string>> fields{
        {"Input", Printable(signal.path)},
        {"Samples per bit", Figure(r.samplesPerBit) + (r.samplesPerBitEstimated ? " (estimated)" : " (given)")},
    };
    if (signal.sampleRate) fields.push_back({"Sample rate (Hz)", Figure(*signal.sampleRate)});
    fields.push_back({"Gain", Figure(r.gain)});
    fields.push_back({"Offset", Figure(r.offset)});
    fields.push_back({"Timing", r.timing == TimingMode::Track ? "tracked" : "fixed"});
    if (r.timing == TimingMode::Track) fields.push_back({"Loop bandwidth", Figure(r.loopBandwidth)});
    // The slip count appears only when the lock was not held; the phase error appears either way.
    fields.push_back({"Timing lock", r.lock.locked ? "held (phase error " + Figure(r.lock.phaseErrorRms) + " bit RMS)"
                                                   : "lost or lagging (phase error " + Figure(r.lock.phaseErrorRms) +
                                                         " bit RMS, " + std::to_string(r.lock.cycleSlips) + " slips)"});
    if (!r.equaliserTaps.empty()) {
        fields.push_back({"Equaliser taps", std::to_string(r.equaliserTaps.size())});
        fields.push_back({"Noise gain", Figure(NoiseGain(r.equaliserTaps))});
        if (r.userDensity) fields.push_back({"User density", Figure(*r.userDensity)});
    }
    return fields;
}

} // namespace capture
