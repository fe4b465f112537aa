// Bit-clock recovery: candidate rates from the threshold crossings, each
// tried by a timing loop; instants from a Mueller-Mueller loop that acquires
// wide and tracks narrow; gain and offset by least squares.
#include "capture/BitClock.h"

#include "capture/BandLimitedInterpolator.h"
#include "capture/Equaliser.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <string>

#include <unsupported/Eigen/FFT>

namespace capture {

namespace {

// The rate's candidates come from the crossings over this many samples at most.
constexpr std::size_t kSpectrumSamples = std::size_t{1} << 21;
// Segments of the crossings' spectrum hold some 500 to 1000 bits: within
// one, a wander of 1 % over thousands of bits hardly moves the line.
constexpr std::size_t kFirstSegment = std::size_t{1} << 12;
constexpr double kSegmentBits = 1024.0;
constexpr std::size_t kLongestSegment = std::size_t{1} << 17;
// A line is summed over this relative band either side: a wander of 1 %
// peak and an offset of 0.5 % stay inside it.
constexpr double kLineBand = 0.016;
// A band's mean power stands this far above the median of its neighbourhood
// (0.8 to 1.25 times its frequency) for a line; noise's flat spectrum,
// averaged over the segments, stays within some tens of percent of it.
constexpr double kMinLineRatio = 2.0;
constexpr std::size_t kMostCandidates = 3;
// Below this many samples a missing line more likely means too few bits.
constexpr std::size_t kShortCapture = 8192;
// Fewer crossings than this make no spectrum worth a look.
constexpr std::size_t kMinCrossings = 16;
// Each candidate rate is tried by a wide loop over stretches of this many
// bits, from these phases of a bit, judged over the second half.
constexpr std::size_t kTrialBits = 2048;
constexpr int kTrialPhases = 4;
// A head's read-back at a low SNR may show no line at all: its rate is
// then searched for over a grid this fine (the wide loop pulls in the rest),
// each point glanced at over this many bits, the best few tried in full.
constexpr double kGridStep = 1.015;
constexpr std::size_t kGlanceBits = 1024;
constexpr std::size_t kGridKept = 3;
// A rate fits when its squared decision error is within this many times the
// least of any rate's, plus a floor for a noiseless capture; a period within
// this fraction of a whole multiple of another is that multiple.
constexpr double kFitFactor = 2.0;
constexpr double kFitFloor = 3e-3;
constexpr double kMultipleTolerance = 0.03;
// The contrast (midway error over instant error) below which a rate holds
// no clock: noise gives 1, a clean eye hundreds, a nearly closed one some 2.
constexpr double kMinContrast = 1.5;
// Mean squared decision error, in level steps squared, of samples spread
// evenly over the levels' range: what no clock at all gives.
constexpr double kNoClockError = 1.0 / 12.0;
// The loop acquires at this bandwidth (or four times the tracking one,
// if wider) over the first bits, then narrows: a gear shift.
constexpr double kAcquisitionBandwidth = 0.02;
constexpr std::size_t kAcquisitionBits = 512;
// Where the bandwidth is not given, it is widened up to this while a wider
// loop leaves the decisions closer to the levels (a loop that lags a wander).
constexpr double kMostAdaptiveBandwidth = 0.04;
constexpr double kWorthWidening = 0.9;
// Bandwidth times the equaliser's delay in bits at most, for a stable loop.
constexpr double kDelayedLoopLimit = 0.15;
// The lock detector: the detector's output averaged over windows of this
// many bits; its RMS, less what the noise alone gives, is the phase error.
constexpr std::size_t kLockWindow = 64;
constexpr double kPhaseErrorLimit = 0.05;  // bits RMS: beyond it the loop lagged
constexpr double kSlipLateness = 0.3;      // a window this late or early: a slip under way
// The loop's integrator (a relative frequency offset) is held within this.
constexpr double kMaxFrequencyOffset = 0.05;
constexpr double kLoopDamping = std::numbers::sqrt2 / 2.0;
// Bits the loop runs forward, then back, before it records.
constexpr std::size_t kSettlingBits = 4096;
constexpr int kMaxFitRounds = 50;
// The timing trace holds at most about this many points.
constexpr std::size_t kTracePoints = 2000;

// ---- The target as seen by the clock -------------------------------------

// The levels' autocorrelation at lag m for random data.
double LevelCorrelation(const std::vector<double>& c, int m) {
    m = std::abs(m);
    double sum = 0.0;
    for (std::size_t i = 0; i + static_cast<std::size_t>(m) < c.size(); ++i) sum += c[i] * c[i + static_cast<std::size_t>(m)];
    return sum;
}

double LevelRms(signal_model::Target target) { return std::sqrt(LevelCorrelation(TargetNrzResponse(target), 0)); }

// d/dx sin(pi x)/(pi x) at a whole x.
double SincSlopeAt(int x) { return x == 0 ? 0.0 : (x % 2 == 0 ? 1.0 : -1.0) / x; }

// The detector's mean output per bit of sampling lateness, for levels
// interpolated by sinc: 2 sum_m R(m) sinc'(m + 1). Negative: -4/3 for PR4.
double DetectorSlope(signal_model::Target target) {
    const std::vector<double> c = TargetNrzResponse(target);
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

// equalised: the capture was taken as a head's read-back already, so the
// hint to equalise it would send the user in a circle.
[[noreturn]] void NoClock(const std::string& why, bool equalised = false) {
    throw RecoveryError("no bit clock found in the signal (" + why +
                        "); give --samples-per-bit or --bit-rate if the signal holds one" +
                        (equalised ? "" : ", or --equalise 15 if it is a head's read-back not yet equalised"));
}

// ---- The rate's candidates ------------------------------------------------

// The crossings' power spectrum (crossings per sample, split linearly
// between the two samples around each), averaged over segments of `segment`
// samples spread over the first kSpectrumSamples.
std::vector<double> CrossingSpectrum(std::span<const float> samples, const std::vector<float>& thresholds,
                                     std::size_t segment, std::size_t& crossings) {
    const std::size_t length = std::min(samples.size(), kSpectrumSamples);
    const std::size_t segments = std::max<std::size_t>(1, length / segment);
    std::vector<double> power(segment / 2 + 1, 0.0);
    std::vector<double> train(segment);
    std::vector<std::complex<double>> spectrum;
    Eigen::FFT<double> fft;
    fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
    crossings = 0;
    for (std::size_t s = 0; s < segments; ++s) {
        std::fill(train.begin(), train.end(), 0.0);
        const std::size_t from = s * segment;
        ForEachCrossing(samples, from, from + segment, thresholds, [&](double t, std::size_t) {
            const double u = t - static_cast<double>(from);
            const auto i = std::min(segment - 2, static_cast<std::size_t>(u));
            const double f = std::clamp(u - static_cast<double>(i), 0.0, 1.0);
            train[i] += 1.0 - f;
            train[i + 1] += f;
            ++crossings;
        });
        fft.fwd(spectrum, train);
        for (std::size_t k = 0; k < power.size(); ++k) power[k] += std::norm(spectrum[k]);
    }
    return power;
}

struct LinePeak {
    double period = 0;  // samples per bit
    double ratio = 0;   // the band's mean power over its neighbourhood's median
};

// The lines of a crossing spectrum, strongest first: the local maxima of
// the band-summed power that stand kMinLineRatio above their surroundings,
// each at the power-weighted centre of its band.
std::vector<LinePeak> Lines(const std::vector<double>& power, std::size_t segment) {
    const std::size_t first = std::max<std::size_t>(4, static_cast<std::size_t>(std::ceil(segment / kMaxSamplesPerBit)));
    const std::size_t last = std::min(power.size() - 2, static_cast<std::size_t>(segment / kMinSamplesPerBit));
    if (first + 4 >= last) return {};
    std::vector<double> prefix(power.size() + 1, 0.0);
    for (std::size_t k = 0; k < power.size(); ++k) prefix[k + 1] = prefix[k] + power[k];
    const auto bandMean = [&](std::size_t k, std::size_t w) {
        const std::size_t lo = k > w ? k - w : 0, hi = std::min(power.size() - 1, k + w);
        return (prefix[hi + 1] - prefix[lo]) / static_cast<double>(hi - lo + 1);
    };
    // The neighbourhood's median, from at most kMedianBins of its bins
    // evenly spread.
    constexpr std::size_t kMedianBins = 63;
    std::vector<double> around;
    const auto median = [&](std::size_t k) {
        const auto lo = static_cast<std::size_t>(0.8 * static_cast<double>(k));
        const std::size_t hi = std::min(power.size() - 1, static_cast<std::size_t>(1.25 * static_cast<double>(k)) + 1);
        const std::size_t stride = std::max<std::size_t>(1, (hi - lo + 1) / kMedianBins);
        around.clear();
        for (std::size_t j = lo; j <= hi; j += stride) around.push_back(power[j]);
        std::nth_element(around.begin(), around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2), around.end());
        return around[around.size() / 2];
    };
    std::vector<double> ratio(power.size(), 0.0);
    for (std::size_t k = first; k <= last; ++k) {
        const auto w = static_cast<std::size_t>(std::max(1.0, kLineBand * static_cast<double>(k)));
        const double m = median(k);
        ratio[k] = m > 0.0 ? bandMean(k, w) / m : 0.0;
    }
    std::vector<LinePeak> lines;
    for (std::size_t k = first; k <= last; ++k) {
        const auto w = static_cast<std::size_t>(std::max(1.0, kLineBand * static_cast<double>(k)));
        if (!(ratio[k] > kMinLineRatio)) continue;
        bool peak = true;
        for (std::size_t j = k > w ? k - w : 0; j <= std::min(last, k + w) && peak; ++j)
            if (ratio[j] > ratio[k] || (ratio[j] == ratio[k] && j < k)) peak = false;
        if (!peak) continue;
        double sp = 0.0, skp = 0.0;
        for (std::size_t j = k - std::min(k, w); j <= std::min(power.size() - 1, k + w); ++j)
            sp += power[j], skp += static_cast<double>(j) * power[j];
        lines.push_back({static_cast<double>(segment) / (skp / sp), ratio[k]});
    }
    std::sort(lines.begin(), lines.end(), [](const LinePeak& a, const LinePeak& b) { return a.ratio > b.ratio; });
    return lines;
}

// Rates to try, most likely first: the crossing spectrum's strongest lines,
// and twice and half the strongest, which the data or a preamble can make
// look alike (E2PR4's crossings cluster at two phases half a bit apart; a
// 2T preamble's samples are valid levels at half the rate).
std::vector<double> CandidatePeriods(std::span<const float> samples, const std::vector<float>& thresholds) {
    std::size_t segment = std::min(kFirstSegment, std::bit_floor(std::max<std::size_t>(samples.size(), 64)));
    std::size_t crossings = 0;
    std::vector<LinePeak> lines = Lines(CrossingSpectrum(samples, thresholds, segment, crossings), segment);
    if (crossings < kMinCrossings) NoClock("too few threshold crossings");
    // A slow rate needs longer segments to hold enough bits.
    const double slowest = lines.empty() ? kMaxSamplesPerBit : lines.front().period;
    const std::size_t wanted = std::min(kLongestSegment, std::bit_ceil(static_cast<std::size_t>(slowest * kSegmentBits)));
    if (lines.empty() || wanted > segment) {
        const std::size_t longer = std::min(wanted, std::bit_floor(samples.size()));
        if (longer > segment) {
            segment = longer;
            std::vector<LinePeak> more = Lines(CrossingSpectrum(samples, thresholds, segment, crossings), segment);
            if (!more.empty()) lines = std::move(more);
        }
    }
    if (lines.empty()) {
        if (samples.size() < kShortCapture)
            throw RecoveryError("holds only " + std::to_string(samples.size()) +
                                " samples, too few to find a bit clock in; at least " + std::to_string(kMinBits) +
                                " bits are needed (give --samples-per-bit if it holds them)");
        NoClock("no spectral line at any rate from 2 to 512 samples per bit");
    }
    std::vector<double> periods;
    const auto add = [&](double p) {
        if (!(p >= kMinSamplesPerBit && p <= kMaxSamplesPerBit)) return;
        for (const double q : periods)
            if (std::abs(p / q - 1.0) < 2.0 * kLineBand) return;
        periods.push_back(p);
    };
    for (std::size_t i = 0; i < lines.size() && i < kMostCandidates; ++i) add(lines[i].period);
    add(lines.front().period * 2.0);
    add(lines.front().period / 2.0);
    return periods;
}

// The first instant at or after `earliest` of the grid period * (phase + k).
double FirstInstantFrom(double phase, double period, double earliest) {
    const double k = std::ceil(earliest / period - phase);
    return period * (phase + k);
}

// The earliest instant the resampler can start a bit at: half a bit before
// it must lie within the interpolator's reach.
double EarliestInstant(double period) { return BandLimitedInterpolator::kBefore + period; }

// ---- The timing loop ------------------------------------------------------

// The second-order loop's state and one step of it, in either direction of
// time: run backwards, "late" means early, and the same equations hold.
class TimingLoop {
public:
    TimingLoop(double nominal, double startPeriod, signal_model::Target target, double loopBandwidth)
        : slicer_(target), slope_(DetectorSlope(target)), nominal_(nominal) {
        SetBandwidth(loopBandwidth);
        frequency_ = std::clamp(1.0 - startPeriod / nominal_, -kMaxFrequencyOffset, kMaxFrequencyOffset);
    }

    // Proportional and integral gains of a loop of noise bandwidth B_L T
    // with the detector normalised to unit slope.
    void SetBandwidth(double loopBandwidth) {
        const double theta = loopBandwidth / (kLoopDamping + 1.0 / (4.0 * kLoopDamping));
        const double denominator = 1.0 + 2.0 * kLoopDamping * theta + theta * theta;
        kp_ = 4.0 * kLoopDamping * theta / denominator;
        ki_ = 4.0 * theta * theta / denominator;
    }

    // Forgets the last decision, as when the loop turns round.
    void Restart() { first_ = true; }

    // Takes the value z on the target's scale at the current instant;
    // returns the step to the next one (negative when running backwards).
    double Step(double z, double direction) {
        const double level = slicer_.Decide(z);
        lateness_ = 0.0;  // bits, in the direction of running
        if (!first_) lateness_ = std::clamp((z * previousLevel_ - previousZ_ * level) / slope_, -0.5, 0.5);
        first_ = false;
        previousZ_ = z;
        previousLevel_ = level;
        frequency_ = std::clamp(frequency_ + ki_ * lateness_, -kMaxFrequencyOffset, kMaxFrequencyOffset);
        return direction * nominal_ * (1.0 - frequency_ - kp_ * lateness_);
    }

    double Lateness() const { return lateness_; }
    double Period() const { return nominal_ * (1.0 - frequency_); }
    double Decide(double z) const { return slicer_.Decide(z); }

private:
    Slicer slicer_;
    double slope_, nominal_;
    double kp_ = 0, ki_ = 0;
    double frequency_ = 0;  // relative: the period is nominal (1 - frequency)
    double previousZ_ = 0, previousLevel_ = 0;
    double lateness_ = 0;
    bool first_ = true;
};

RecoveryError OverflowError(double tau) {
    return RecoveryError("the timing loop overflows near sample " +
                         std::to_string(static_cast<long long>(std::max(0.0, std::isfinite(tau) ? tau : 0.0)) + 1) +
                         ": the signal's values, or the gain and offset, are too extreme to work with");
}

// What the loop reads at an instant: the capture there with the gain and
// offset taken off, through the equaliser when there is one (whose output
// belongs to an instant Delay() earlier).
class LoopInput {
public:
    LoopInput(std::span<const float> samples, double gain, double offset, LoopEqualiser* equaliser)
        : samples_(samples), inverseGain_(1.0 / gain), offset_(offset), equaliser_(equaliser) {}
    // The raw capture value and the value the loop decides on.
    double Read(double tau, float& raw) const {
        raw = interpolator_.At(samples_.data(), tau);
        const double x = (raw - offset_) * inverseGain_;
        return equaliser_ ? equaliser_->Push(x) : x;
    }
    void Adapt(double error) const {
        if (equaliser_) equaliser_->Adapt(error);
    }
    bool Covers(double tau) const { return BandLimitedInterpolator::Covers(tau, samples_.size()); }

private:
    std::span<const float> samples_;
    BandLimitedInterpolator interpolator_;
    double inverseGain_, offset_;
    LoopEqualiser* equaliser_;
};

// The design that starts a head's equaliser for a period, and its input
// scale; empty taps when the capture is already shaped.
struct EqualiserStart {
    std::vector<double> taps;
    double density = 0;
};

EqualiserStart StartEqualiser(const ReadBackSpectrum& spectrum, double period, signal_model::Target target, int taps) {
    EqualiserStart start;
    if (taps <= 0) return start;
    start.density = UserDensityFrom(spectrum, period);
    start.taps = DesignLorentzianEqualiser(start.density, target, taps);
    return start;
}

// The widest loop that stays stable around an equaliser: its decisions come
// Delay() bits late, and a second-order loop whose natural frequency times
// its delay passes some 0.3 rings and runs its rate away.
double WidestLoopFor(const LoopEqualiser* equaliser) {
    return equaliser ? std::min(kMaxLoopBandwidth, kDelayedLoopLimit / equaliser->Delay()) : kMaxLoopBandwidth;
}

// ---- Trying a rate ----------------------------------------------------------

struct Trial {
    // Over each stretch tried (the first, and the middle and the end of a
    // long capture): the mean squared decision error, in level steps
    // squared, and the error half a bit from the instants over it. A bit
    // clock keeps its samples far closer to the levels at its instants than
    // between them; for a head's read-back the contrast is infinite.
    std::vector<double> errors, contrasts;
    std::vector<double> periods;  // the loop's mean period over each
    double period = 0;       // the loop's mean period over the first stretch
    double startInstant = 0; // an instant near the start, the loop settled
    double startPeriod = 0;  // the loop's period there
    double gain = 1, offset = 0;
};

struct StretchRun {
    double error = std::numeric_limits<double>::infinity();
    double midError = 0;  // the same half a bit from the instants, for a shaped capture
    double firstInstant = 0, lastInstant = 0, lastPeriod = 0;
    std::size_t bits = 0;
    std::vector<float> raw;  // the second half's raw values, for a gain fit
};

// The wide loop from tau over up to `bits` instants; the decision error is
// judged over the second half.
StretchRun RunStretch(std::span<const float> samples, signal_model::Target target, double period, double tau,
                      std::size_t bits, double gain, double offset, const EqualiserStart& design) {
    std::unique_ptr<AdaptiveEqualiser> equaliser;
    if (!design.taps.empty()) equaliser = std::make_unique<AdaptiveEqualiser>(design.taps);
    const LoopInput input(samples, gain, offset, equaliser.get());
    TimingLoop loop(period, period, target, std::min(kAcquisitionBandwidth, WidestLoopFor(equaliser.get())));
    const double step = signal_model::TargetLevels(target)[1] - signal_model::TargetLevels(target)[0];
    StretchRun run;
    run.firstInstant = tau;
    double sum = 0.0, midSum = 0.0;
    std::size_t judged = 0;
    const BandLimitedInterpolator interpolator;
    for (std::size_t k = 0; k < bits && input.Covers(tau); ++k) {
        float raw = 0.0f;
        const double z = input.Read(tau, raw);
        const double next = loop.Step(z, 1.0);
        input.Adapt(z - loop.Decide(z));
        if (k >= bits / 2) {
            const double e = (z - loop.Decide(z)) / step;
            sum += e * e;
            ++judged;
            run.raw.push_back(raw);
            const double mid = tau + 0.5 * next;
            if (design.taps.empty() && input.Covers(mid)) {
                const double m = (interpolator.At(samples.data(), mid) - offset) / gain;
                const double em = (m - loop.Decide(m)) / step;
                midSum += em * em;
            }
        }
        if (!std::isfinite(next)) throw OverflowError(tau);
        run.lastInstant = tau;
        run.bits = k + 1;
        tau += next;
    }
    run.lastPeriod = loop.Period();
    if (judged > 0) run.error = sum / static_cast<double>(judged), run.midError = midSum / static_cast<double>(judged);
    return run;
}

// A rate tried: the best of kTrialPhases starting phases over a first
// stretch (the gain and offset fitted again there for a shaped capture),
// then stretches in the middle and at the end. Its error is the stretches'
// mean.
Trial TryPeriod(std::span<const float> samples, signal_model::Target target, double period, double gain,
                double offset, const EqualiserStart& design, bool threeStretches) {
    Trial trial;
    trial.gain = gain;
    trial.offset = offset;
    const double earliest = EarliestInstant(period);
    const double usable = static_cast<double>(samples.size()) - earliest - BandLimitedInterpolator::kAfter - 2 * period;
    const auto available = static_cast<std::size_t>(std::max(0.0, usable / period));
    if (available < static_cast<std::size_t>(kMinBits)) return trial;
    const std::size_t bits = std::min(available, kTrialBits);
    // The best starting phase, then for a shaped capture the gain and offset
    // fitted there and the stretch run again with them.
    const auto stretch = [&](double from, double p, double& g, double& o) {
        StretchRun best;
        double bestTau = from;
        for (int i = 0; i < kTrialPhases; ++i) {
            const double tau = from + p * i / kTrialPhases;
            StretchRun run = RunStretch(samples, target, p, tau, bits, g, o, design);
            if (run.error < best.error) best = std::move(run), bestTau = tau;
        }
        if (design.taps.empty() && !best.raw.empty()) {
            FitGainOffset(best.raw, target, g, o);
            best = RunStretch(samples, target, p, bestTau, bits, g, o, design);
        }
        return best;
    };
    const StretchRun first = stretch(earliest, period, trial.gain, trial.offset);
    trial.period = first.bits > 1 ? (first.lastInstant - first.firstInstant) / static_cast<double>(first.bits - 1) : period;
    trial.startInstant = first.lastInstant;
    trial.startPeriod = first.lastPeriod;
    const auto contrast = [&](const StretchRun& run) {
        return design.taps.empty() ? run.midError / std::max(run.error, 1e-12) : std::numeric_limits<double>::infinity();
    };
    const auto meanPeriod = [](const StretchRun& run, double p) {
        return run.bits > 1 ? (run.lastInstant - run.firstInstant) / static_cast<double>(run.bits - 1) : p;
    };
    trial.errors.push_back(first.error);
    trial.contrasts.push_back(contrast(first));
    trial.periods.push_back(trial.period);
    if (threeStretches && available > 3 * bits) {
        for (const double at : {0.5, 1.0}) {
            const double from = earliest + period * std::floor((static_cast<double>(available - bits)) * at);
            double g = trial.gain, o = trial.offset;
            const StretchRun run = stretch(from, trial.period, g, o);
            trial.errors.push_back(run.error);
            trial.contrasts.push_back(contrast(run));
            trial.periods.push_back(meanPeriod(run, trial.period));
        }
    }
    return trial;
}

// A quick look at a rate for the search over a grid: the first stretch
// only, a shorter one, from each starting phase.
double GlanceAt(std::span<const float> samples, signal_model::Target target, double period, double gain,
                double offset, const EqualiserStart& design) {
    const double earliest = EarliestInstant(period);
    const double usable = static_cast<double>(samples.size()) - earliest - BandLimitedInterpolator::kAfter - 2 * period;
    const auto available = static_cast<std::size_t>(std::max(0.0, usable / period));
    if (available < kTrialBits) return std::numeric_limits<double>::infinity();
    double best = std::numeric_limits<double>::infinity();
    for (int p = 0; p < kTrialPhases; ++p)
        best = std::min(best, RunStretch(samples, target, period, earliest + period * p / kTrialPhases, kGlanceBits,
                                         gain, offset, design)
                                  .error);
    return best;
}

std::string Rate(double period) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", period);
    return text;
}

} // namespace

std::optional<TimingMode> ParseTimingMode(std::string_view text) {
    if (text == "track") return TimingMode::Track;
    if (text == "fixed") return TimingMode::Fixed;
    return std::nullopt;
}

std::string_view TimingModeName(TimingMode mode) { return mode == TimingMode::Track ? "track" : "fixed"; }

ClockEstimate EstimateClock(std::span<const float> samples, signal_model::Target target, std::optional<double> samplesPerBit,
                            int equaliserTaps) {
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
    const bool shaped = equaliserTaps <= 0;
    // A head's read-back: its crossings of its own mean carry the clock, and
    // its scale is the Lorentzian's of the density its spectrum shows.
    const std::vector<float> thresholds =
        shaped ? CrossingThresholds(target, spread / LevelRms(target), estimate.offset)
               : std::vector<float>{static_cast<float>(estimate.offset)};
    std::vector<double> candidates;
    if (samplesPerBit)
        candidates.push_back(*samplesPerBit);
    else if (shaped)
        candidates = CandidatePeriods(samples, thresholds);
    const ReadBackSpectrum spectrum = shaped ? ReadBackSpectrum{} : MeasureReadBackSpectrum(samples);
    const auto headGain = [&](double density) { return spread / LorentzianReadBackRms(density); };
    if (!samplesPerBit && !shaped) {
        // A head's pulses overlap too much for their crossings to hold the
        // clock; slimmed, they may stand apart. In noise they may not: the
        // grid then finds the rate.
        const std::vector<float> slim = SlimmedReadBack(samples);
        if (!slim.empty()) {
            try {
                candidates = CandidatePeriods(slim, {0.0f});
            } catch (const RecoveryError&) {
            }
        }
        std::vector<std::pair<double, double>> glances;  // error, period
        for (double period = kMinSamplesPerBit; period <= kMaxSamplesPerBit; period *= kGridStep) {
            const EqualiserStart design = StartEqualiser(spectrum, period, target, equaliserTaps);
            if (!(design.density > kMinUserDensity && design.density < kMaxUserDensity)) continue;
            glances.emplace_back(GlanceAt(samples, target, period, headGain(design.density), estimate.offset, design),
                                 period);
        }
        std::sort(glances.begin(), glances.end());
        std::size_t kept = 0;
        for (const auto& [error, period] : glances) {
            if (kept == kGridKept || !std::isfinite(error)) break;
            bool near = false;
            for (const double p : candidates) near = near || std::abs(period / p - 1.0) < 2.0 * kLineBand;
            if (near) continue;
            candidates.push_back(period);
            ++kept;
        }
        if (candidates.empty()) NoClock("at no rate the samples keep to the target's levels", true);
    }
    const double firstPeriod = candidates.front();
    if (static_cast<double>(samples.size()) / firstPeriod < kMinBits)
        throw RecoveryError("holds " + std::to_string(static_cast<long long>(static_cast<double>(samples.size()) / firstPeriod)) +
                            " bits at " + std::to_string(firstPeriod) + " samples per bit; at least " +
                            std::to_string(kMinBits) + " are needed");

    struct Tried {
        Trial trial;
        double density = 0;
        std::vector<bool> holds;  // the stretches where it holds the clock
        std::size_t held = 0;
    };
    std::vector<Tried> tried;
    // Every rate is judged over the same stretches of the capture: three
    // where even the slowest rate tried fills them, else the first alone.
    const double slowest = *std::max_element(candidates.begin(), candidates.end());
    const bool threeStretches = static_cast<double>(samples.size()) / slowest > 3.5 * static_cast<double>(kTrialBits);
    for (const double period : candidates) {
        const EqualiserStart design = StartEqualiser(spectrum, period, target, equaliserTaps);
        if (!shaped && !(design.density > kMinUserDensity && design.density < kMaxUserDensity)) continue;
        const double gain = shaped ? spread / LevelRms(target) : headGain(design.density);
        Trial trial = TryPeriod(samples, target, period, gain, estimate.offset, design, threeStretches);
        if (!trial.errors.empty()) tried.push_back({std::move(trial), design.density, {}, 0});
    }
    // A rate holds the clock over a stretch where its samples keep to the
    // levels nearly as well as any rate's there, and far better than
    // between its instants.
    std::size_t stretches = 0;
    for (const Tried& t : tried) stretches = std::max(stretches, t.trial.errors.size());
    std::vector<bool> heldByAny(stretches, false);
    for (std::size_t s = 0; s < stretches; ++s) {
        double least = std::numeric_limits<double>::infinity();
        for (const Tried& t : tried)
            if (t.trial.errors.size() > s && t.trial.contrasts[s] >= kMinContrast) least = std::min(least, t.trial.errors[s]);
        for (Tried& t : tried) {
            const bool holds = t.trial.errors.size() > s && t.trial.contrasts[s] >= kMinContrast &&
                               t.trial.errors[s] < kNoClockError && t.trial.errors[s] <= kFitFactor * least + kFitFloor;
            t.holds.push_back(holds);
            t.held += holds;
            heldByAny[s] = heldByAny[s] || holds;
        }
    }
    const std::size_t anyHeld = static_cast<std::size_t>(std::count(heldByAny.begin(), heldByAny.end(), true));
    if (anyHeld == 0) {
        if (samplesPerBit)
            throw RecoveryError("no bit clock at the given " + std::to_string(*samplesPerBit) +
                                " samples per bit (the samples keep to no levels there); check the rate");
        NoClock("at no rate the samples keep to the target's levels", !shaped);
    }
    // Every multiple of the bit period holds too (its instants are some of
    // the true ones): of the rates that hold wherever any does, the fastest
    // is the bit rate. Where none holds everywhere, the capture holds two.
    std::sort(tried.begin(), tried.end(), [](const Tried& a, const Tried& b) {
        return a.held != b.held ? a.held > b.held : a.trial.period < b.trial.period;
    });
    // A rate as the stretches it holds show it.
    const auto heldRate = [](const Tried& t) {
        for (std::size_t s = 0; s < t.holds.size(); ++s)
            if (t.holds[s]) return t.trial.periods[s];
        return t.trial.period;
    };
    if (tried.front().held < anyHeld) {
        const Tried& one = tried.front();
        for (const Tried& other : tried) {
            const double ratio = std::max(heldRate(other), heldRate(one)) / std::min(heldRate(other), heldRate(one));
            if (other.held == 0 || std::abs(ratio - std::round(ratio)) <= kMultipleTolerance * ratio) continue;
            throw RecoveryError("two bit rates fit the signal about equally well: " + Rate(heldRate(one)) + " and " +
                                Rate(heldRate(other)) + " samples per bit; give the right one with "
                                "--samples-per-bit or --bit-rate");
        }
    }
    const Trial& best = tried.front().trial;
    const double bestDensity = tried.front().density;
    estimate.userDensity = bestDensity;
    estimate.periodGiven = samplesPerBit.has_value();
    estimate.gain = best.gain;
    estimate.offset = best.offset;
    estimate.samplesPerBit = samplesPerBit ? *samplesPerBit : best.period;
    estimate.startInstant = best.startInstant;
    estimate.startSamplesPerBit = best.startPeriod;
    return estimate;
}

namespace {
// The lock detector's figures over the loop's lateness after acquisition.
struct LockMeter {
    std::vector<double> lateness;
    LockReport Report(std::size_t acquisitionBits) const {
        LockReport report;
        report.acquisitionBits = acquisitionBits;
        const std::size_t windows = lateness.size() / kLockWindow;
        if (windows == 0) return report;
        double perBit = 0.0, squares = 0.0;
        bool slipping = false;
        for (std::size_t w = 0; w < windows; ++w) {
            double mean = 0.0;
            for (std::size_t i = 0; i < kLockWindow; ++i) {
                const double l = lateness[w * kLockWindow + i];
                mean += l;
                perBit += l * l;
            }
            mean /= kLockWindow;
            squares += mean * mean;
            const bool slip = std::abs(mean) > kSlipLateness;
            if (slip && !slipping) ++report.cycleSlips;
            slipping = slip;
        }
        perBit /= static_cast<double>(windows * kLockWindow);
        // A window's mean of white noise alone has 1/kLockWindow of its variance.
        const double excess = squares / static_cast<double>(windows) - perBit / kLockWindow;
        report.phaseErrorRms = std::sqrt(std::max(0.0, excess));
        report.locked = report.cycleSlips == 0 && report.phaseErrorRms <= kPhaseErrorLimit;
        if (!report.locked) {
            char line[240];
            std::snprintf(line, sizeof line,
                          "the timing loop %s: phase error %.3f bit RMS (limit %.2f), %zu cycle slip%s; a wider "
                          "--loop-bandwidth follows a wandering clock better",
                          report.cycleSlips > 0 ? "did not hold its lock" : "lagged", report.phaseErrorRms,
                          kPhaseErrorLimit, report.cycleSlips, report.cycleSlips == 1 ? "" : "s");
            report.message = line;
        }
        return report;
    }
};

// Phase and frequency against the instants' mean clock, a point every few bits.
TimingTrace TraceOf(const std::vector<double>& instants) {
    TimingTrace trace;
    if (instants.size() < 3) return trace;
    const std::size_t n = instants.size();
    const double mean = (instants.back() - instants.front()) / static_cast<double>(n - 1);
    const std::size_t stride = std::max<std::size_t>(1, n / kTracePoints);
    for (std::size_t k = 0; k + stride < n; k += stride) {
        trace.bit.push_back(static_cast<double>(k));
        trace.phase.push_back((instants[k] - instants.front() - mean * static_cast<double>(k)) / mean);
        const double local = (instants[k + stride] - instants[k]) / static_cast<double>(stride);
        trace.frequency.push_back(mean / local - 1.0);
    }
    return trace;
}

double LevelStep(signal_model::Target target) {
    const std::vector<double> levels = signal_model::TargetLevels(target);
    return levels[1] - levels[0];
}

} // namespace

TimingTrack TrackTiming(std::span<const float> samples, const ClockEstimate& start, signal_model::Target target,
                        double loopBandwidth, LoopEqualiser* equaliser) {
    const double acquisition =
        std::min(WidestLoopFor(equaliser), std::max(kAcquisitionBandwidth, 4.0 * loopBandwidth));
    TimingLoop loop(start.samplesPerBit, start.startSamplesPerBit, target, acquisition);
    const LoopInput input(samples, start.gain, start.offset, equaliser);
    // A value or a gain and offset that overflow the arithmetic make a step
    // that is no number; followed, it would lead the interpolator off the
    // capture. Such a capture is refused at the first one.
    const auto checked = [&](double step, double tau) {
        if (!std::isfinite(step)) throw OverflowError(tau);
        return step;
    };
    const auto step = [&](double tau, double direction, float& raw) {
        const double z = input.Read(tau, raw);
        const double next = checked(loop.Step(z, direction), tau);
        input.Adapt(z - loop.Decide(z));
        return next;
    };
    // The loop settles over its first bits; run it forward over a stretch
    // from the estimated start and back to the capture's first instant, both
    // at the acquisition bandwidth, so that the instants recorded from there
    // on begin settled. Backwards, an equaliser runs mirrored.
    float raw = 0.0f;
    double tau = start.startInstant;
    for (std::size_t k = 0; k < kSettlingBits; ++k) {
        const double next = step(tau, 1.0, raw);
        if (!input.Covers(tau + next)) break;
        tau += next;
    }
    loop.Restart();
    if (equaliser) equaliser->Reverse();
    const double earliest = EarliestInstant(start.samplesPerBit);
    for (;;) {
        const double next = step(tau, -1.0, raw);
        if (tau + next < earliest) break;
        tau += next;
    }
    loop.Restart();
    if (equaliser) equaliser->Reverse();

    TimingTrack track;
    const auto expected = static_cast<std::size_t>(static_cast<double>(samples.size() - static_cast<std::size_t>(tau)) /
                                                   start.samplesPerBit * 1.06) + 2;
    track.instants.reserve(expected);
    track.values.reserve(expected);
    LockMeter meter;
    meter.lateness.reserve(expected);
    const double levelStep = LevelStep(target);
    double squares = 0.0;
    std::size_t judged = 0;
    while (input.Covers(tau)) {
        const std::size_t k = track.instants.size();
        if (k == kAcquisitionBits) loop.SetBandwidth(loopBandwidth);  // the gear shift
        const double z = input.Read(tau, raw);
        track.instants.push_back(tau);
        track.values.push_back(raw);
        const double next = checked(loop.Step(z, 1.0), tau);
        const double error = z - loop.Decide(z);
        input.Adapt(error);
        if (k >= kAcquisitionBits) {
            meter.lateness.push_back(loop.Lateness());
            squares += (error / levelStep) * (error / levelStep);
            ++judged;
        }
        tau += next;
    }
    track.lock = meter.Report(std::min(kAcquisitionBits, track.instants.size()));
    track.trace = TraceOf(track.instants);
    track.decisionError = judged > 0 ? squares / static_cast<double>(judged) : 0.0;
    return track;
}

TimingTrack FixedTiming(std::span<const float> samples, const ClockEstimate& start, signal_model::Target target,
                        LoopEqualiser* equaliser) {
    // The best constant clock: a line fitted to the tracked instants (its
    // slope held where the rate was given).
    TimingTrack tracked = TrackTiming(samples, start, target, kDefaultLoopBandwidth, equaliser);
    const std::vector<double>& t = tracked.instants;
    const auto n = static_cast<double>(t.size());
    double period = start.samplesPerBit, first = t.empty() ? start.startInstant : t.front();
    if (t.size() >= 2) {
        double sk = 0, st = 0, skk = 0, skt = 0;
        for (std::size_t k = 0; k < t.size(); ++k) {
            const auto kk = static_cast<double>(k);
            sk += kk, st += t[k], skk += kk * kk, skt += kk * t[k];
        }
        if (!start.periodGiven) period = (n * skt - sk * st) / (n * skk - sk * sk);
        first = (st - period * sk) / n;
    }
    if (!(period >= kMinSamplesPerBit && period <= kMaxSamplesPerBit) || !std::isfinite(first)) throw OverflowError(first);
    first = FirstInstantFrom(first / period, period, EarliestInstant(period));
    const BandLimitedInterpolator interpolator;
    TimingTrack track;
    double squares = 0.0;
    for (std::size_t k = 0;; ++k) {
        const double tau = first + period * static_cast<double>(k);
        if (!BandLimitedInterpolator::Covers(tau, samples.size())) break;
        track.instants.push_back(tau);
        track.values.push_back(interpolator.At(samples.data(), tau));
    }
    // How far the signal's own clock strays from the constant one.
    std::size_t compared = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        const double d = (t[k] - first) / period;
        const double e = d - std::round(d);
        squares += e * e;
        ++compared;
    }
    track.lock.acquisitionBits = 0;
    track.lock.phaseErrorRms = compared > 0 ? std::sqrt(squares / static_cast<double>(compared)) : 0.0;
    track.lock.locked = track.lock.phaseErrorRms <= kPhaseErrorLimit;
    if (!track.lock.locked) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "the signal's clock strays from a fixed one by %.3f bit RMS (limit %.2f); --timing track "
                      "follows it",
                      track.lock.phaseErrorRms, kPhaseErrorLimit);
        track.lock.message = line;
    }
    track.trace = tracked.trace;
    track.decisionError = tracked.decisionError;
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
    const int taps = options.equaliserTaps;
    if (taps != 0 && (taps < kMinEqualiserTaps || taps > kMaxEqualiserTaps || taps % 2 == 0))
        throw RecoveryError("an equaliser needs an odd number of taps from " + std::to_string(kMinEqualiserTaps) +
                            " to " + std::to_string(kMaxEqualiserTaps) + ", not " + std::to_string(taps));
    // A head's read-back passes the receiver's low-pass first, as in a read
    // channel; the recovery works on it from there on.
    std::vector<float> filtered;
    if (taps > 0) {
        filtered = LowPassReadBack(samples);
        if (!filtered.empty()) samples = filtered;
    }
    ClockEstimate estimate = EstimateClock(samples, options.target, options.samplesPerBit, taps);
    if (options.gain) estimate.gain = *options.gain;
    if (options.offset) estimate.offset = *options.offset;
    const std::vector<double> design =
        taps > 0 ? DesignLorentzianEqualiser(estimate.userDensity, options.target, taps) : std::vector<double>{};
    std::vector<double> finalTaps;
    const auto time = [&](double bandwidth) {
        std::unique_ptr<AdaptiveEqualiser> equaliser;
        if (taps > 0) equaliser = std::make_unique<AdaptiveEqualiser>(design);
        TimingTrack track = options.timing == TimingMode::Track
                                ? TrackTiming(samples, estimate, options.target, bandwidth, equaliser.get())
                                : FixedTiming(samples, estimate, options.target, equaliser.get());
        if (equaliser) finalTaps = equaliser->Taps();
        return track;
    };
    const auto fit = [&](const TimingTrack& track) {
        if (taps == 0)
            FitGainOffset(track.values, options.target, estimate.gain, estimate.offset, options.gain, options.offset);
    };
    // The first pass's decisions fit the gain and offset; the second pass
    // times with them, and its values are fitted again. Unless the bandwidth
    // was given, a loop that lags is widened while that brings the samples
    // closer to their levels.
    double bandwidth = options.loopBandwidth;
    TimingTrack track = time(bandwidth);
    fit(track);
    track = time(bandwidth);
    std::vector<double> trackTaps = finalTaps;
    if (options.timing == TimingMode::Track && !options.loopBandwidthGiven) {
        const double widest = taps > 0 ? std::min(kMostAdaptiveBandwidth, kDelayedLoopLimit / ((taps - 1) / 2))
                                       : kMostAdaptiveBandwidth;
        while (2.0 * bandwidth <= widest + 1e-12) {
            TimingTrack wider = time(2.0 * bandwidth);
            if (!(wider.decisionError < kWorthWidening * track.decisionError)) break;
            track = std::move(wider);
            trackTaps = finalTaps;
            bandwidth *= 2.0;
        }
    }
    fit(track);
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
    recovery.loopBandwidth = bandwidth;
    recovery.lock = std::move(track.lock);
    recovery.trace = std::move(track.trace);
    std::vector<float>().swap(track.values);  // not needed any more: keep the peak to the capture and the result
    recovery.signal = Resample(samples, track, estimate.gain, estimate.offset);
    if (taps > 0) {
        recovery.equaliserTaps = trackTaps;
        recovery.userDensity = estimate.userDensity;
        recovery.unequalised = std::move(recovery.signal);
        recovery.signal = EqualiseResampled(recovery.unequalised, recovery.equaliserTaps);
    }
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
