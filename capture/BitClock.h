// Recovering the bits of a captured read-back signal: the bit rate, the
// sampling instants (a Mueller-Mueller decision-directed timing loop), the
// gain and offset onto the target's levels, and the signal resampled to ten
// samples per bit for the display and the measurements.
#pragma once

#include "signal/ChannelSettings.h"

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

// A capture whose bits cannot be recovered: too short, or no bit clock in it.
class RecoveryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TimingMode { Track, Fixed };
std::optional<TimingMode> ParseTimingMode(std::string_view text);  // "track", "fixed"
std::string_view TimingModeName(TimingMode mode);

inline constexpr double kMinSamplesPerBit = 2.0;
inline constexpr double kMaxSamplesPerBit = 512.0;
inline constexpr int kMinBits = 100;
// The timing loop's noise bandwidth B_L T, as a fraction of the bit rate: it
// follows a frequency wander of a few tenths of a percent over some
// thousands of bits, and averages the detector's noise over about a hundred.
inline constexpr double kDefaultLoopBandwidth = 0.005;
inline constexpr double kMaxLoopBandwidth = 0.1;
// Samples per bit of the recovered signal; instant k is sample 10 k + 5.
inline constexpr int kRecoveredSamplesPerBit = 10;

// Equaliser taps: odd, 3 to 63; 0 means the capture is already shaped to
// the target and nothing is equalised.
inline constexpr int kMinEqualiserTaps = 3;
inline constexpr int kMaxEqualiserTaps = 63;

struct RecoveryOptions {
    signal_model::Target target = signal_model::Target::PR4;
    std::optional<double> samplesPerBit;  // given: used as the loop's start (and as the rate when fixed)
    std::optional<double> gain;           // given: held, not fitted
    std::optional<double> offset;
    TimingMode timing = TimingMode::Track;
    double loopBandwidth = kDefaultLoopBandwidth;
    // Given by the user: held. Otherwise the loop is widened (up to 0.04)
    // while a wider one brings the samples closer to their levels, as when
    // it lags a wandering clock.
    bool loopBandwidthGiven = false;
    // Adaptive equaliser of this many taps between the capture and the
    // target (a head's read-back, not yet shaped); 0: none.
    int equaliserTaps = 0;
};

// How well the timing loop held the clock. Phase errors are in bits.
struct LockReport {
    bool locked = true;
    double phaseErrorRms = 0;       // over the tracking stretch, after acquisition
    std::size_t cycleSlips = 0;
    std::size_t acquisitionBits = 0;  // bits spent acquiring before the loop narrowed
    std::string message;            // one line when not locked or lagging; empty otherwise
};

// The loop's recovered phase and frequency against time, a point every few
// bits (at most some thousands of points): bit index, phase in bits relative
// to the mean clock, and frequency as a relative deviation from the mean rate.
struct TimingTrace {
    std::vector<double> bit;
    std::vector<double> phase;
    std::vector<double> frequency;
};

// Shapes the loop's bit-spaced samples to the target while the loop runs,
// adapting as it goes. The loop hands it each instant's value and takes the
// shaped value of an earlier instant back; its timing detector works on the
// shaped values, Delay() instants late.
class LoopEqualiser {
public:
    virtual ~LoopEqualiser() = default;
    virtual int Delay() const = 0;
    // The capture's value at the next instant, with the estimate's gain and
    // offset taken off; returns the shaped value of the instant Delay()
    // before it.
    virtual double Push(double value) = 0;
    // The decision error (shaped value minus its decided level) of the value
    // that Push returned last.
    virtual void Adapt(double error) = 0;
    // For running backwards in time: the taps mirrored and the history
    // forgotten. Called again before running forwards.
    virtual void Reverse() = 0;
};

struct Recovery {
    // (capture - offset) / gain at ten samples per bit: instant k at sample
    // 10 k + 5, and one sample past the last bit so that its line is whole.
    std::vector<float> signal;
    std::size_t bits = 0;
    double samplesPerBit = 0;  // as given, or estimated: the mean over the capture, in input samples
    bool samplesPerBitEstimated = false;
    double gain = 1;
    double offset = 0;
    TimingMode timing = TimingMode::Track;
    double loopBandwidth = 0;  // the tracking loop's, after any widening
    LockReport lock;
    TimingTrace trace;
    // With an equaliser: its final taps f_k, k = -(N-1)/2 .. (N-1)/2, and
    // the estimated user density it started from; empty and unset without.
    std::vector<double> equaliserTaps;
    std::optional<double> userDensity;
    // With an equaliser: the capture before it, on signal's grid and scale;
    // empty without (signal is then the capture itself).
    std::vector<float> unequalised;
};

// The rate, phase and level estimates that start the timing loop.
struct ClockEstimate {
    // The rate as given, or as the trial loop found it over its first stretch.
    double samplesPerBit = 0;
    // An instant near the start where the trial loop had settled, in input
    // samples, and the loop's period there: where the tracking loop starts.
    double startInstant = 0;
    double startSamplesPerBit = 0;
    double gain = 1;
    double offset = 0;
    bool periodGiven = false;
    // A head's read-back (an equaliser asked for): the user density its
    // spectrum shows, and gain the scale of a unit Lorentzian read-back.
    double userDensity = 0;
};

// Estimates the clock from the capture alone. Offset and gain start from
// the signal's mean and spread against the target's for random data. The
// rate's candidates are the lines of the threshold crossings' spectrum (the
// signal crossing the target's decision thresholds, or a head's read-back
// its mean): they cluster half a bit from the instants, so their times
// carry a line at the bit rate even when the signal is band limited to half
// of it, where the squared signal has none. The spectrum is averaged over
// segments of some thousand bits, and each line summed over a band of
// +-1.6 %, so that a wandering clock keeps its line. Each candidate, with
// twice and half the strongest, is tried by a wide timing loop over
// stretches at the start, middle and end; the one whose samples keep
// closest to the target's levels wins, its gain and offset fitted there.
// samplesPerBit, when given, is kept. Throws RecoveryError when there is no
// line (noise), when no candidate keeps to the levels, when two rates fit
// about equally well (naming both), or for fewer than kMinBits bits.
// equaliserTaps > 0: the capture is a head's read-back, not yet equalised;
// each candidate is tried through an equaliser of that many taps.
ClockEstimate EstimateClock(std::span<const float> samples, signal_model::Target target,
                            std::optional<double> samplesPerBit = std::nullopt, int equaliserTaps = 0);

// The instants of the timing loop: a Mueller-Mueller detector on the decided
// target levels, e = z_k a_(k-1) - z_(k-1) a_k, scaled by its slope for the
// target to a phase error in bits, drives a proportional-plus-integral loop
// of noise bandwidth loopBandwidth (damping 1/sqrt 2). Positions are in
// input samples; values[k] is the capture interpolated at instants[k].
// The loop acquires at four times loopBandwidth (at least 0.02) over its
// first 512 bits, then narrows to it. With an equaliser, the loop decides
// on its output.
struct TimingTrack {
    std::vector<double> instants;
    std::vector<float> values;  // the capture's own, before any equaliser
    LockReport lock;
    TimingTrace trace;
    // Mean squared distance of the decided-on values from their levels, in
    // level steps squared, after acquisition.
    double decisionError = 0;
};
TimingTrack TrackTiming(std::span<const float> samples, const ClockEstimate& start, signal_model::Target target,
                        double loopBandwidth, LoopEqualiser* equaliser = nullptr);

// Instants a constant period apart: the line fitted to a tracking loop's
// instants (its slope held when the rate was given). The lock report says
// how far the signal's clock strays from it.
TimingTrack FixedTiming(std::span<const float> samples, const ClockEstimate& start, signal_model::Target target,
                        LoopEqualiser* equaliser = nullptr);

// Least-squares gain and offset of values against their decided levels,
// decided again with each fit until the decisions settle. A given gain or
// offset is held and only the other fitted.
void FitGainOffset(std::span<const float> values, signal_model::Target target, double& gain, double& offset,
                   std::optional<double> givenGain = std::nullopt, std::optional<double> givenOffset = std::nullopt);

// The capture at ten samples per bit over the track's instants, scaled by
// gain and offset: instant k at sample 10 k + 5, the samples between two
// instants evenly spaced in time between them.
std::vector<float> Resample(std::span<const float> samples, const TimingTrack& track, double gain, double offset);

// The whole recovery: estimate, timing (tracked or fixed), the gain and
// offset fit, and the resampling.
Recovery RecoverBits(std::span<const float> samples, const RecoveryOptions& options);

// The decided level of each instant of a recovered signal: the target level
// nearest to its sample.
std::vector<double> DecidedLevels(std::span<const float> signal, std::size_t bits, signal_model::Target target);

} // namespace capture
