// Bit-clock recovery: rate from the threshold crossings, instants from a
// Mueller-Mueller timing loop, gain and offset by least squares.
#include "capture/BitClock.h"

#include "capture/BandLimitedInterpolator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>

#include <unsupported/Eigen/FFT>

namespace capture {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The first rate comes from the crossings over this many samples at most.
constexpr std::size_t kSpectrumSamples = std::size_t{1} << 17;
// The bit rate's line stands this far above the mean of the crossing
// spectrum's band; the largest of some 10^5 bins of pure noise's flat
// spectrum is about 12 times the mean.
constexpr double kMinLineStrength = 40.0;
constexpr std::size_t kMaxSubharmonic = 4;
// Below this many samples a missing line more likely means too few bits.
constexpr std::size_t kShortCapture = 8192;
// Crossing phases are averaged over blocks this many bits long: short enough
// that a 0.3 % frequency wander moves the phase by 0.2 bit in one, long
// enough to hold some dozens of crossings.
constexpr double kBlockBits = 64.0;
constexpr int kMinBlockCrossings = 4;
// A class of crossings whose phases agree less than this is left out.
constexpr double kMinClassCoherence = 0.25;
constexpr std::size_t kClassBlocks = 16;
// Candidate phases of the instants in a bit, and the bits each is tried on.
constexpr int kPhaseCandidates = 32;
constexpr std::size_t kStartScanBits = 128;
constexpr std::size_t kGlobalScanBits = 4096;
// Mean resultant length of the crossing phases below which a block says
// nothing; pure noise gives about 1/sqrt(crossings).
constexpr double kMinBlockCoherence = 0.2;
// Over the whole capture, the crossings' turned phases in their blocks must
// agree at least this well for there to be a bit clock: ideal PR4 gives
// about 0.4, noise some 0.13.
constexpr double kMinCoherence = 0.25;
constexpr int kRefinements = 2;
// The first refinements look at this many samples; the last at all.
constexpr std::size_t kRefineSamples = std::size_t{1} << 21;
// Fewer crossings than this make no spectrum worth a look.
constexpr std::size_t kMinCrossings = 16;
// The loop's integrator (a relative frequency offset) is held within this.
constexpr double kMaxFrequencyOffset = 0.05;
constexpr double kLoopDamping = std::numbers::sqrt2 / 2.0;
// Bits the loop runs forward, then back, before it records (some ten times
// its settling time at the default bandwidth).
constexpr std::size_t kSettlingBits = 4096;
constexpr int kMaxFitRounds = 50;
constexpr int kFixedPhaseRounds = 3;

// ---- The target as seen by the clock -------------------------------------

// Coefficients c of (1 - D)(1 + D)^n / (2 n): the level at instant k is
// sum_i c_i x_(k-i) for NRZ data x = +-1.
std::vector<double> NrzResponse(signal_model::Target target) {
    const int n = signal_model::TargetOrder(target);
    std::vector<double> c{1.0};
    for (int i = 0; i < n; ++i) {  // times (1 + D)
        c.push_back(0.0);
        for (std::size_t j = c.size() - 1; j > 0; --j) c[j] += c[j - 1];
    }
    c.push_back(0.0);  // times (1 - D)
    for (std::size_t j = c.size() - 1; j > 0; --j) c[j] -= c[j - 1];
    for (double& v : c) v /= 2.0 * n;
    return c;
}

// The levels' autocorrelation at lag m for random data.
double LevelCorrelation(const std::vector<double>& c, int m) {
    m = std::abs(m);
    double sum = 0.0;
    for (std::size_t i = 0; i + static_cast<std::size_t>(m) < c.size(); ++i) sum += c[i] * c[i + static_cast<std::size_t>(m)];
    return sum;
}

double LevelRms(signal_model::Target target) { return std::sqrt(LevelCorrelation(NrzResponse(target), 0)); }

// d/dx sin(pi x)/(pi x) at a whole x.
double SincSlopeAt(int x) { return x == 0 ? 0.0 : (x % 2 == 0 ? 1.0 : -1.0) / x; }

// The detector's mean output per bit of sampling lateness, for levels
// interpolated by sinc: 2 sum_m R(m) sinc'(m + 1). Negative: -4/3 for PR4.
double DetectorSlope(signal_model::Target target) {
    const std::vector<double> c = NrzResponse(target);
    const int span = static_cast<int>(c.size());
    double slope = 0.0;
    for (int m = -span; m <= span; ++m) slope += 2.0 * LevelCorrelation(c, m) * SincSlopeAt(m + 1);
    return slope;
}

// Nearest target level to a value on the target's scale. The levels run
// evenly from -1 to +1.
class Slicer {
public:
    explicit Slicer(signal_model::Target target) : levels_(signal_model::TargetLevels(target)), step_(levels_[1] - levels_[0]) {}
    int Index(double z) const {
        // Held in double first, so that a wild sample cannot overflow the int.
        const double i = std::floor((z - levels_.front()) / step_ + 0.5);
        return static_cast<int>(std::clamp(i, 0.0, static_cast<double>(levels_.size() - 1)));
    }
    double Level(int index) const { return levels_[static_cast<std::size_t>(index)]; }
    double Decide(double z) const { return Level(Index(z)); }

private:
    std::vector<double> levels_;
    double step_;
};

// ---- Threshold crossings -------------------------------------------------

// x - floor(x): a phase in bits kept small, so that its sine is cheap and exact.
double FractionOf(double x) { return x - std::floor(x); }

// Calls f(t, c) for every crossing of a threshold by the straight line
// between consecutive samples in [from, to): t its position in samples, c its
// class, 2 i for a fall through thresholds[i] and 2 i + 1 for a rise.
template <typename F>
void ForEachCrossing(std::span<const float> x, std::size_t from, std::size_t to, const std::vector<float>& thresholds,
                     F&& f) {
    to = std::min(to, x.size());
    for (std::size_t n = from; n + 1 < to; ++n) {
        const float a = x[n];
        const float b = x[n + 1];
        for (std::size_t i = 0; i < thresholds.size(); ++i) {
            const float threshold = thresholds[i];
            if ((a < threshold) != (b < threshold))
                f(static_cast<double>(n) + (static_cast<double>(threshold) - a) / (static_cast<double>(b) - a),
                  2 * i + (b > a ? 1 : 0));
        }
    }
}

std::vector<float> CrossingThresholds(signal_model::Target target, double gain, double offset) {
    std::vector<float> thresholds;
    for (const double t : signal_model::TargetThresholds(target)) thresholds.push_back(static_cast<float>(offset + gain * t));
    return thresholds;
}

[[noreturn]] void NoClock(const std::string& why) {
    throw RecoveryError("no bit clock found in the signal (" + why +
                        "); give --samples-per-bit or --bit-rate if the signal holds one");
}

// The samples per bit at the crossing spectrum's strongest line.
double SpectralRate(std::span<const float> samples, const std::vector<float>& thresholds) {
    const std::size_t length = std::min(samples.size(), kSpectrumSamples);
    const std::size_t size = std::bit_ceil(length);
    std::vector<double> train(size, 0.0);  // crossings per sample
    std::size_t crossings = 0;
    ForEachCrossing(samples, 0, length, thresholds, [&](double t, std::size_t) {
        train[std::min(size - 1, static_cast<std::size_t>(t + 0.5))] += 1.0;
        ++crossings;
    });
    if (crossings < kMinCrossings) NoClock("too few threshold crossings");
    // Bins 0 .. size / 2: the fastest rate looked for, two samples per bit,
    // is the last of them.
    Eigen::FFT<double> fft;
    fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
    std::vector<std::complex<double>> spectrum;
    fft.fwd(spectrum, train);
    const auto first = static_cast<std::size_t>(std::ceil(static_cast<double>(size) / kMaxSamplesPerBit));
    const auto last = static_cast<std::size_t>(static_cast<double>(size) / kMinSamplesPerBit);
    std::size_t peak = first;
    double peakPower = 0.0, total = 0.0;
    for (std::size_t k = std::max<std::size_t>(first, 1); k <= last && k < spectrum.size(); ++k) {
        const double power = std::norm(spectrum[k]);
        total += power;
        if (power > peakPower) peakPower = power, peak = k;
    }
    const double mean = total / static_cast<double>(last - first + 1);
    const double line = kMinLineStrength * mean;
    if (!(peakPower > line)) {
        if (samples.size() < kShortCapture)
            throw RecoveryError("holds only " + std::to_string(samples.size()) +
                                " samples, too few to find a bit clock in; at least " + std::to_string(kMinBits) +
                                " bits are needed (give --samples-per-bit if it holds them)");
        NoClock("no spectral line at any rate from 2 to 512 samples per bit");
    }
    // Crossings that cluster at two phases a half bit apart (E2PR4's middle
    // thresholds) put the strongest line at twice the bit rate: the lowest
    // subharmonic that is a line of its own is the bit rate.
    for (std::size_t m = kMaxSubharmonic; m >= 2; --m) {
        const std::size_t centre = (peak + m / 2) / m;
        const std::size_t from = std::max(first, centre > m + 1 ? centre - m - 1 : std::size_t{1});
        std::size_t best = from;
        for (std::size_t k = from; k <= centre + m + 1 && k <= last; ++k)
            if (std::norm(spectrum[k]) > std::norm(spectrum[best])) best = k;
        if (centre >= first && std::norm(spectrum[best]) > line) {
            peak = best;
            peakPower = std::norm(spectrum[best]);
            break;
        }
    }
    // The peak between bins, from a parabola through the log powers.
    double shift = 0.0;
    if (peak > first && peak < last) {
        const double l = std::log(std::norm(spectrum[peak - 1]) + 1e-300);
        const double c = std::log(peakPower);
        const double r = std::log(std::norm(spectrum[peak + 1]) + 1e-300);
        const double denominator = l - 2.0 * c + r;
        if (denominator < 0.0) shift = std::clamp(0.5 * (l - r) / denominator, -0.5, 0.5);
    }
    return static_cast<double>(size) / (static_cast<double>(peak) + shift);
}

// Each class of crossings (a threshold, falling or rising) clusters at its
// own phase in the bit: PR4's at the bit boundaries, E2PR4's outer ones at
// two phases half a bit apart, which cancel. The unit phasor of each class's
// phase against the most coherent class, or 0 for a class whose phases
// scatter, turns every class to a common phase before they are summed.
// Classes are compared block by block over the first blocks, so that a
// rate still off by a fraction of a percent, or a wandering clock, moves
// them all alike and the comparison holds.
std::vector<std::complex<double>> ClassPhasors(std::span<const float> samples, const std::vector<float>& thresholds,
                                               double period) {
    const std::size_t classes = 2 * thresholds.size();
    const double blockSamples = kBlockBits * period;
    std::vector<std::complex<double>> sums(kClassBlocks * classes);  // block-major
    std::vector<double> counts(classes, 0.0);
    ForEachCrossing(samples, 0, static_cast<std::size_t>(kClassBlocks * blockSamples), thresholds,
                    [&](double t, std::size_t c) {
                        const auto b = std::min(kClassBlocks - 1, static_cast<std::size_t>(t / blockSamples));
                        sums[b * classes + c] += std::polar(1.0, kTwoPi * FractionOf(t / period));
                        counts[c] += 1.0;
                    });
    // The reference: the class whose phases agree best within the blocks.
    std::size_t reference = 0;
    double best = -1.0;
    for (std::size_t c = 0; c < classes; ++c) {
        double length = 0.0;
        for (std::size_t b = 0; b < kClassBlocks; ++b) length += std::abs(sums[b * classes + c]);
        const double coherence = counts[c] > 0 ? length / counts[c] : 0.0;
        if (counts[c] >= kMinBlockCrossings && coherence > best) best = coherence, reference = c;
    }
    std::vector<std::complex<double>> turn(classes, 0.0);
    for (std::size_t c = 0; c < classes; ++c) {
        std::complex<double> relative = 0.0;
        for (std::size_t b = 0; b < kClassBlocks; ++b) {
            const std::complex<double> r = sums[b * classes + reference];
            if (std::abs(r) > 0.0) relative += sums[b * classes + c] * std::conj(r) / std::abs(r);
        }
        const double length = std::abs(relative);
        if (counts[c] >= kMinBlockCrossings && length >= kMinClassCoherence * counts[c]) turn[c] = relative / length;
    }
    return turn;
}

// The crossings' common phase against a period, block by block.
struct PhaseTrack {
    double period = 0;     // the one the phases are measured against
    double intercept = 0;  // phase at sample 0, in bits, of the fitted line
    double slope = 0;      // bits per sample: 1/period - 1/true period
    double startTime = 0;  // start of the first block that says something, in samples
    double startIntercept = 0;  // the line through the first two such blocks
    double startSlope = 0;
    double coherence = 0;
};

PhaseTrack TrackPhase(std::span<const float> samples, const std::vector<float>& thresholds, double period) {
    const std::vector<std::complex<double>> turn = ClassPhasors(samples, thresholds, period);
    const double blockSamples = kBlockBits * period;
    const auto blocks = static_cast<std::size_t>(static_cast<double>(samples.size()) / blockSamples) + 1;
    std::vector<std::complex<double>> sum(blocks);
    std::vector<int> count(blocks, 0);
    ForEachCrossing(samples, 0, samples.size(), thresholds, [&](double t, std::size_t c) {
        if (turn[c] == 0.0) return;
        const auto b = static_cast<std::size_t>(t / blockSamples);
        sum[b] += std::polar(1.0, kTwoPi * FractionOf(t / period)) * std::conj(turn[c]);
        ++count[b];
    });
    PhaseTrack track;
    track.period = period;
    double resultant = 0.0, crossings = 0.0;
    // Weighted least squares of the unwrapped phase on the block's centre.
    double sw = 0, st = 0, sp = 0, stt = 0, stp = 0;
    double previous = 0.0;
    int blocksUsed = 0;
    double firstCentres[2] = {0, 0}, firstPhases[2] = {0, 0};
    for (std::size_t b = 0; b < blocks; ++b) {
        if (count[b] == 0) continue;
        const double length = std::abs(sum[b]);
        resultant += length;
        crossings += count[b];
        if (count[b] < kMinBlockCrossings || length < kMinBlockCoherence * count[b]) continue;
        double phase = std::arg(sum[b]) / kTwoPi;
        if (blocksUsed > 0) phase += std::round(previous - phase);
        previous = phase;
        const double t = (static_cast<double>(b) + 0.5) * blockSamples;
        if (blocksUsed == 0) track.startTime = static_cast<double>(b) * blockSamples;
        if (blocksUsed < 2) {
            firstCentres[blocksUsed] = t;
            firstPhases[blocksUsed] = phase;
        }
        ++blocksUsed;
        const double w = count[b];
        sw += w, st += w * t, sp += w * phase, stt += w * t * t, stp += w * t * phase;
    }
    track.coherence = crossings > 0 ? resultant / crossings : 0.0;
    if (blocksUsed == 0 || track.coherence < kMinCoherence) NoClock("the threshold crossings keep no steady phase");
    const double d = sw * stt - st * st;
    track.slope = d > 0 ? (sw * stp - st * sp) / d : 0.0;
    track.intercept = (sp - track.slope * st) / sw;
    // The local line through the first two blocks that say something: under
    // a wandering clock it starts the loop closer than the global fit.
    track.startSlope = blocksUsed >= 2 ? (firstPhases[1] - firstPhases[0]) / (firstCentres[1] - firstCentres[0]) : track.slope;
    track.startIntercept = firstPhases[0] - track.startSlope * firstCentres[0];
    return track;
}

// The first instant at or after `earliest` of the grid period * (phase + k).
double FirstInstantFrom(double phase, double period, double earliest) {
    const double k = std::ceil(earliest / period - phase);
    return period * (phase + k);
}

// The earliest instant the resampler can start a bit at: half a bit before
// it must lie within the interpolator's reach.
double EarliestInstant(double period) { return BandLimitedInterpolator::kBefore + period; }

// Mean squared distance of the samples at first + period (phase + k) from
// their nearest levels, over up to `bits` instants spread across the capture
// (or the first ones, when consecutive).
double LevelSpread(std::span<const float> samples, const BandLimitedInterpolator& interpolator, const Slicer& slicer,
                   const ClockEstimate& levels, double first, double period, double phase, std::size_t bits,
                   bool consecutive = false) {
    const double span = static_cast<double>(samples.size()) - first - BandLimitedInterpolator::kAfter - 2 * period;
    const auto available = static_cast<std::size_t>(std::max(0.0, span / period));
    const std::size_t stride = consecutive ? 1 : std::max<std::size_t>(1, available / bits);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < available && count < bits; k += stride, ++count) {
        const double z = (interpolator.At(samples.data(), first + period * (phase + static_cast<double>(k))) -
                          levels.offset) / levels.gain;
        const double e = z - slicer.Decide(z);
        sum += e * e;
    }
    return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

// The phase in [0, 1) of a bit, from first, that brings the samples
// closest to the levels: the best of kPhaseCandidates, then a parabola
// through it and its neighbours.
double BestInstantPhase(std::span<const float> samples, const Slicer& slicer, const ClockEstimate& levels,
                        double first, double period, std::size_t bits, bool consecutive) {
    const BandLimitedInterpolator interpolator;
    std::array<double, kPhaseCandidates> spread{};
    int best = 0;
    for (int i = 0; i < kPhaseCandidates; ++i) {
        spread[i] = LevelSpread(samples, interpolator, slicer, levels, first, period,
                                static_cast<double>(i) / kPhaseCandidates, bits, consecutive);
        if (spread[i] < spread[best]) best = i;
    }
    const double l = spread[(best + kPhaseCandidates - 1) % kPhaseCandidates];
    const double c = spread[best];
    const double r = spread[(best + 1) % kPhaseCandidates];
    const double curvature = l - 2.0 * c + r;
    const double shift = curvature > 0 ? std::clamp(0.5 * (l - r) / curvature, -0.5, 0.5) : 0.0;
    return (static_cast<double>(best) + shift) / kPhaseCandidates;
}

} // namespace

std::optional<TimingMode> ParseTimingMode(std::string_view text) {
    if (text == "track") return TimingMode::Track;
    if (text == "fixed") return TimingMode::Fixed;
    return std::nullopt;
}

std::string_view TimingModeName(TimingMode mode) { return mode == TimingMode::Track ? "track" : "fixed"; }

ClockEstimate EstimateClock(std::span<const float> samples, signal_model::Target target, std::optional<double> samplesPerBit,
                            bool /*shapedToTarget*/) {
    if (samples.size() < 2 * static_cast<std::size_t>(kMinBits))
        throw RecoveryError("holds " + std::to_string(samples.size()) + " samples, too few for " +
                            std::to_string(kMinBits) + " bits");
    ClockEstimate estimate;
    double sum = 0.0;
    for (const float v : samples) sum += v;
    estimate.offset = sum / static_cast<double>(samples.size());
    double squares = 0.0;
    for (const float v : samples) squares += (v - estimate.offset) * (v - estimate.offset);
    const double spread = std::sqrt(squares / static_cast<double>(samples.size()));
    if (!(spread > 0.0)) throw RecoveryError("the signal is constant");
    estimate.gain = spread / LevelRms(target);
    const std::vector<float> thresholds = CrossingThresholds(target, estimate.gain, estimate.offset);

    double period = samplesPerBit ? *samplesPerBit : SpectralRate(samples, thresholds);
    if (static_cast<double>(samples.size()) / period < kMinBits)
        throw RecoveryError("holds " + std::to_string(static_cast<long long>(static_cast<double>(samples.size()) / period)) +
                            " bits at " + std::to_string(period) + " samples per bit; at least " +
                            std::to_string(kMinBits) + " are needed");
    // Refined over a first stretch, then once over the whole capture.
    const std::span<const float> first = samples.first(std::min(samples.size(), kRefineSamples));
    PhaseTrack phase;
    try {
        phase = TrackPhase(samplesPerBit ? samples : first, thresholds, period);
    } catch (const RecoveryError&) {
        if (!samplesPerBit) throw;
        // Asking for the rate that was given would send the user in a circle.
        throw RecoveryError("no bit clock at the given " + std::to_string(*samplesPerBit) +
                            " samples per bit (the threshold crossings keep no steady phase there); check the rate");
    }
    for (int round = 0; !samplesPerBit && round < kRefinements; ++round) {
        period = 1.0 / (1.0 / period - phase.slope);
        if (!(period >= kMinSamplesPerBit && period <= kMaxSamplesPerBit))
            NoClock("the rate wandered out of range while it was refined");
        phase = TrackPhase(round + 1 < kRefinements ? first : samples, thresholds, period);
    }
    if (!samplesPerBit) period = 1.0 / (1.0 / period - phase.slope);
    estimate.samplesPerBit = period;
    // Where in the bit the instants lie, against the crossings' phase: where
    // the samples sit closest to the target's levels. The global line for a
    // fixed clock, the local one where the loop starts.
    const double earliest = EarliestInstant(period);
    const double startPeriod = 1.0 / (1.0 / phase.period - phase.startSlope);
    estimate.startSamplesPerBit =
        startPeriod >= kMinSamplesPerBit && startPeriod <= kMaxSamplesPerBit ? startPeriod : period;
    // Crossings lie at t = T (intercept + k) on the line's own period T.
    const double globalFirst = FirstInstantFrom(phase.intercept, period, earliest);
    const double startFirst =
        FirstInstantFrom(phase.startIntercept, estimate.startSamplesPerBit, std::max(earliest, phase.startTime));
    const Slicer slicer(target);
    estimate.firstInstant =
        globalFirst + period * BestInstantPhase(samples, slicer, estimate, globalFirst, period, kGlobalScanBits, false);
    estimate.startInstant = startFirst + estimate.startSamplesPerBit *
                                             BestInstantPhase(samples, slicer, estimate, startFirst,
                                                              estimate.startSamplesPerBit, kStartScanBits, true);
    // Without wander the global line is the better start: its slope is
    // fitted over the whole capture, the local one over two blocks.
    const BandLimitedInterpolator interpolator;
    const double localSpread = LevelSpread(samples, interpolator, slicer, estimate, estimate.startInstant,
                                           estimate.startSamplesPerBit, 0.0, kStartScanBits, true);
    const double globalSpread =
        LevelSpread(samples, interpolator, slicer, estimate, estimate.firstInstant, period, 0.0, kStartScanBits, true);
    if (globalSpread <= localSpread) {
        estimate.startInstant = estimate.firstInstant;
        estimate.startSamplesPerBit = period;
    }
    return estimate;
}

namespace {

// The second-order loop's state and one step of it, in either direction of
// time: run backwards, "late" means early, and the same equations hold.
class TimingLoop {
public:
    TimingLoop(const ClockEstimate& start, signal_model::Target target, double loopBandwidth)
        : slicer_(target), slope_(DetectorSlope(target)), nominal_(start.samplesPerBit),
          inverseGain_(1.0 / start.gain), offset_(start.offset) {
        // Proportional and integral gains of a loop of noise bandwidth B_L T
        // with the detector normalised to unit slope.
        const double theta = loopBandwidth / (kLoopDamping + 1.0 / (4.0 * kLoopDamping));
        const double denominator = 1.0 + 2.0 * kLoopDamping * theta + theta * theta;
        kp_ = 4.0 * kLoopDamping * theta / denominator;
        ki_ = 4.0 * theta * theta / denominator;
        frequency_ = std::clamp(1.0 - start.startSamplesPerBit / nominal_, -kMaxFrequencyOffset, kMaxFrequencyOffset);
    }

    // Forgets the last decision, as when the loop turns round.
    void Restart() { first_ = true; }

    // Takes the sample y at the current instant; returns the step to the
    // next one (negative when running backwards).
    double Step(float y, double direction) {
        const double z = (y - offset_) * inverseGain_;
        const double level = slicer_.Decide(z);
        double lateness = 0.0;  // bits, in the direction of running
        if (!first_) lateness = std::clamp((z * previousLevel_ - previousZ_ * level) / slope_, -0.5, 0.5);
        first_ = false;
        previousZ_ = z;
        previousLevel_ = level;
        frequency_ = std::clamp(frequency_ + ki_ * lateness, -kMaxFrequencyOffset, kMaxFrequencyOffset);
        return direction * nominal_ * (1.0 - frequency_ - kp_ * lateness);
    }

private:
    Slicer slicer_;
    double slope_, nominal_, inverseGain_, offset_;
    double kp_ = 0, ki_ = 0;
    double frequency_ = 0;  // relative: the period is nominal (1 - frequency)
    double previousZ_ = 0, previousLevel_ = 0;
    bool first_ = true;
};

} // namespace

namespace {

RecoveryError OverflowError(double tau) {
    return RecoveryError("the timing loop overflows near sample " +
                         std::to_string(static_cast<long long>(std::max(0.0, std::isfinite(tau) ? tau : 0.0)) + 1) +
                         ": the signal's values, or the gain and offset, are too extreme to work with");
}

} // namespace

TimingTrack TrackTiming(std::span<const float> samples, const ClockEstimate& start, signal_model::Target target,
                        double loopBandwidth, LoopEqualiser* /*equaliser*/) {
    const BandLimitedInterpolator interpolator;
    TimingLoop loop(start, target, loopBandwidth);
    const std::size_t size = samples.size();
    // A value or a gain and offset that overflow the arithmetic make a step
    // that is no number; followed, it would lead the interpolator off the
    // capture. Such a capture is refused at the first one.
    const auto checked = [&](double step, double tau) {
        if (!std::isfinite(step)) throw OverflowError(tau);
        return step;
    };
    // The loop settles over its first bits; run it forward over a stretch
    // from the estimated start and back to the capture's first instant, so
    // that the instants recorded from there on begin settled.
    double tau = start.startInstant;
    for (std::size_t k = 0; k < kSettlingBits; ++k) {
        const double step = checked(loop.Step(interpolator.At(samples.data(), tau), 1.0), tau);
        if (!BandLimitedInterpolator::Covers(tau + step, size)) break;
        tau += step;
    }
    loop.Restart();
    const double earliest = EarliestInstant(start.samplesPerBit);
    for (;;) {
        const double step = checked(loop.Step(interpolator.At(samples.data(), tau), -1.0), tau);
        if (tau + step < earliest) break;
        tau += step;
    }
    loop.Restart();

    TimingTrack track;
    track.instants.reserve(static_cast<std::size_t>(static_cast<double>(size - static_cast<std::size_t>(tau)) /
                                                    start.samplesPerBit * 1.06) + 2);
    track.values.reserve(track.instants.capacity());
    while (BandLimitedInterpolator::Covers(tau, size)) {
        const float y = interpolator.At(samples.data(), tau);
        track.instants.push_back(tau);
        track.values.push_back(y);
        tau += checked(loop.Step(y, 1.0), tau);
    }
    return track;
}

TimingTrack FixedTiming(std::span<const float> samples, const ClockEstimate& start, signal_model::Target target) {
    const BandLimitedInterpolator interpolator;
    const Slicer slicer(target);
    const double slope = DetectorSlope(target);
    const double period = start.samplesPerBit;
    const double inverseGain = 1.0 / start.gain;
    double first = start.firstInstant;
    TimingTrack track;
    for (int round = 0; round <= kFixedPhaseRounds; ++round) {
        track.instants.clear();
        track.values.clear();
        double sum = 0.0;
        double previousZ = 0.0, previousLevel = 0.0;
        for (std::size_t k = 0;; ++k) {
            const double tau = first + period * static_cast<double>(k);
            if (!BandLimitedInterpolator::Covers(tau, samples.size())) break;
            const float y = interpolator.At(samples.data(), tau);
            track.instants.push_back(tau);
            track.values.push_back(y);
            const double z = (y - start.offset) * inverseGain;
            const double level = slicer.Decide(z);
            if (k > 0) sum += z * previousLevel - previousZ * level;
            previousZ = z;
            previousLevel = level;
        }
        if (!std::isfinite(sum)) throw OverflowError(first);
        if (round == kFixedPhaseRounds || track.instants.size() < 2) break;
        const double lateness = std::clamp(sum / static_cast<double>(track.instants.size() - 1) / slope, -0.5, 0.5);
        first = FirstInstantFrom(first / period - lateness, period, EarliestInstant(period));
    }
    return track;
}

void FitGainOffset(std::span<const float> values, signal_model::Target target, double& gain, double& offset,
                   std::optional<double> givenGain, std::optional<double> givenOffset) {
    if (givenGain) gain = *givenGain;
    if (givenOffset) offset = *givenOffset;
    if (givenGain && givenOffset) return;
    const Slicer slicer(target);
    std::vector<std::uint8_t> decisions(values.size(), 0xFF);
    for (int round = 0; round < kMaxFitRounds; ++round) {
        std::size_t changed = 0;
        double sa = 0, saa = 0, sy = 0, say = 0;
        const double inverseGain = 1.0 / gain;
        for (std::size_t k = 0; k < values.size(); ++k) {
            const int index = slicer.Index((values[k] - offset) * inverseGain);
            changed += decisions[k] != index;
            decisions[k] = static_cast<std::uint8_t>(index);
            const double a = slicer.Level(index);
            const double y = values[k];
            sa += a, saa += a * a, sy += y, say += a * y;
        }
        if (changed == 0) return;
        const double n = static_cast<double>(values.size());
        double newGain = gain, newOffset = offset;
        if (givenGain) {
            newOffset = (sy - gain * sa) / n;
        } else if (givenOffset) {
            newGain = saa > 0 ? (say - offset * sa) / saa : gain;
        } else {
            const double spread = n * saa - sa * sa;
            if (!(spread > 1e-12 * n * n)) return;  // one level alone: nothing to fit against
            newGain = (n * say - sa * sy) / spread;
            newOffset = (sy - newGain * sa) / n;
        }
        if (!(newGain > 0.0) || !std::isfinite(newOffset)) return;
        gain = newGain;
        offset = newOffset;
    }
}

std::vector<float> Resample(std::span<const float> samples, const TimingTrack& track, double gain, double offset) {
    const std::vector<double>& tau = track.instants;
    if (tau.size() < 2) return {};
    const std::size_t bits = tau.size() - 1;
    const BandLimitedInterpolator interpolator;
    std::vector<float> out(kRecoveredSamplesPerBit * bits + 1);
    const double inverseGain = 1.0 / gain;
    const auto value = [&](double t) {
        t = std::clamp(t, double{BandLimitedInterpolator::kBefore},
                       static_cast<double>(samples.size() - 1 - BandLimitedInterpolator::kAfter));
        return static_cast<float>((interpolator.At(samples.data(), t) - offset) * inverseGain);
    };
    constexpr int kHalf = kRecoveredSamplesPerBit / 2;
    // Samples before the first instant, at the first bit's spacing.
    for (int j = 0; j < kHalf; ++j)
        out[static_cast<std::size_t>(j)] = value(tau[0] - (tau[1] - tau[0]) * (kHalf - j) / kRecoveredSamplesPerBit);
    for (std::size_t k = 0; k < bits; ++k) {
        const double step = (tau[k + 1] - tau[k]) / kRecoveredSamplesPerBit;
        const std::size_t last = k + 1 < bits ? kRecoveredSamplesPerBit : kHalf + 1;
        for (std::size_t j = 0; j < last; ++j)
            out[kRecoveredSamplesPerBit * k + kHalf + j] = value(tau[k] + step * static_cast<double>(j));
    }
    return out;
}

Recovery RecoverBits(std::span<const float> samples, const RecoveryOptions& options) {
    ClockEstimate estimate = EstimateClock(samples, options.target, options.samplesPerBit);
    if (options.gain) estimate.gain = *options.gain;
    if (options.offset) estimate.offset = *options.offset;
    const auto time = [&] {
        return options.timing == TimingMode::Track
                   ? TrackTiming(samples, estimate, options.target, options.loopBandwidth)
                   : FixedTiming(samples, estimate, options.target);
    };
    // The first pass's decisions fit the gain and offset; the second pass
    // times with them, and its values are fitted again.
    TimingTrack track = time();
    FitGainOffset(track.values, options.target, estimate.gain, estimate.offset, options.gain, options.offset);
    track = time();
    FitGainOffset(track.values, options.target, estimate.gain, estimate.offset, options.gain, options.offset);
    if (track.instants.size() < static_cast<std::size_t>(kMinBits) + 1)
        throw RecoveryError("holds " + std::to_string(track.instants.size()) + " whole bits; at least " +
                            std::to_string(kMinBits) + " are needed");
    Recovery recovery;
    recovery.bits = track.instants.size() - 1;
    // A given rate is reported as given; an estimated one as the mean over
    // the recovered instants, the tracked wander included.
    recovery.samplesPerBit = options.samplesPerBit ? *options.samplesPerBit
                                                   : (track.instants.back() - track.instants.front()) /
                                                         static_cast<double>(recovery.bits);
    recovery.samplesPerBitEstimated = !options.samplesPerBit;
    recovery.gain = estimate.gain;
    recovery.offset = estimate.offset;
    recovery.timing = options.timing;
    std::vector<float>().swap(track.values);  // not needed any more: keep the peak to the capture and the result
    recovery.signal = Resample(samples, track, estimate.gain, estimate.offset);
    if (!std::all_of(recovery.signal.begin(), recovery.signal.end(), [](float v) { return std::isfinite(v); }))
        throw RecoveryError("the recovered signal overflows: the gain is too small or the offset too large for the "
                            "signal's values");
    return recovery;
}

std::vector<double> DecidedLevels(std::span<const float> signal, std::size_t bits, signal_model::Target target) {
    const Slicer slicer(target);
    std::vector<double> levels(bits);
    for (std::size_t k = 0; k < bits; ++k)
        levels[k] = slicer.Decide(signal[kRecoveredSamplesPerBit * k + kRecoveredSamplesPerBit / 2]);
    return levels;
}

} // namespace capture
