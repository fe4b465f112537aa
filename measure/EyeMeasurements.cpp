// Level statistics at the sampling instants and the height, Q-factor and
// width of each eye.
#include "measure/EyeMeasurements.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace measure {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Sample codes below are bytes, which holds 2 * 127 + 1.
constexpr std::size_t kMaxLevels = 128;
constexpr int kWordLines = 8;  // lines sifted per 64-bit word
constexpr std::uint64_t kLowBitOfEachByte = 0x0101010101010101u;

// The largest crossing offset <= 0 and the smallest > 0, in samples.
struct CrossingFreeSpan {
    double left = -kHalfBit;
    double right = kHalfBit;

    void Note(double offset) {
        if (offset <= 0) {
            left = std::max(left, offset);
        } else {
            right = std::min(right, offset);
        }
    }
};

// Notes a crossing of the line from sample n (value a - θ) to n + 1 (value
// b - θ), if it meets the threshold, at the offset from the instant it
// belongs to. Sample n lies n % 10 - 5 samples from its instant, so a
// crossing a fraction f along the line lies at that plus f; the one point
// with offset -5 (n % 10 == 0, f == 0) belongs to the instant before, at +5,
// where it cannot narrow the span and is left out.
void NoteCrossing(CrossingFreeSpan& span, int n, double a, double b) {
    // (a - θ)(b - θ) <= 0, decided by signs so that no product underflows.
    if (((a > 0) & (b > 0)) | ((a < 0) & (b < 0))) return;
    const double sampleOffset = n % kInstantSpacing - kHalfBit;
    // The line's crossings lie at offsets sampleOffset .. sampleOffset + 1.
    // Most lie near the bit boundaries, outside a span found already, and
    // cannot narrow it.
    if (sampleOffset >= span.right || sampleOffset + 1 <= span.left) return;
    if (a == b) {  // the line lies on the threshold: it crosses at both ends
        if (sampleOffset > -kHalfBit) span.Note(sampleOffset);
        span.Note(sampleOffset + 1);
        return;
    }
    // a and -b have one sign, so |a - b| >= |a| after rounding too, and the
    // fraction lies in [0, 1] without clamping.
    const double offset = sampleOffset + a / (a - b);
    if (offset > -kHalfBit) span.Note(offset);
}

// Adds each threshold's share of the code of each sample (see below). Built
// for AVX2 and for baseline x86-64, picked when the program loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void CodeSamples(const float* samples, int count, const std::vector<double>& thresholds, std::uint8_t* code) {
    for (const double threshold : thresholds) {
        // A float lies above θ exactly when it lies above the largest float
        // not above θ, and can equal θ only when θ is a float itself.
        float below = static_cast<float>(threshold);
        if (below > threshold) below = std::nextafter(below, -std::numeric_limits<float>::infinity());
        const float on = below == threshold ? below : std::numeric_limits<float>::quiet_NaN();
        for (int n = 0; n < count; ++n)
            code[n] = static_cast<std::uint8_t>(code[n] + (samples[n] > below ? 2 : 0) + (samples[n] == on ? 1 : 0));
    }
}

// The crossing-free span of every eye. Few lines meet a threshold, so the
// lines are first sifted without branches, and only those that meet one are
// examined in double precision.
//
// Each sample gets a code: twice the number of thresholds below it, plus one
// when it lies on a threshold. Codes grow with the sample, so a line meets
// the thresholds from code_lo / 2 up to (code_hi + 1) / 2, exclusive, of its
// two ends, and none when its codes are equal and even.
// Lines run between samples firstLine .. lastLine.
std::vector<CrossingFreeSpan> FindCrossingFreeSpans(const float* waveform, int firstLine, int lastLine,
                                                    const std::vector<double>& thresholds) {
    const int sampleCount = lastLine - firstLine + 1;
    const int lineCount = sampleCount - 1;
    const float* const samples = waveform + firstLine;
    // Codes past the last sample stay 0 and pad the last word.
    std::vector<std::uint8_t> code(static_cast<std::size_t>(sampleCount + kWordLines), 0);
    CodeSamples(samples, sampleCount, thresholds, code.data());
    // Each byte of a flag word is non-zero where a line meets a threshold;
    // most words are all zero and are passed over whole.
    std::vector<CrossingFreeSpan> spans(thresholds.size());
    for (int start = 0; start < lineCount; start += kWordLines) {
        std::uint64_t from, to;
        std::memcpy(&from, code.data() + start, sizeof from);
        std::memcpy(&to, code.data() + start + 1, sizeof to);
        std::uint64_t flags = (from ^ to) | (from & kLowBitOfEachByte);
        if (start + kWordLines > lineCount) flags &= (std::uint64_t{1} << 8 * (lineCount - start)) - 1;
        while (flags != 0) {
            const int byte = std::countr_zero(flags) / 8;
            flags &= ~(std::uint64_t{0xFF} << 8 * byte);
            const int n = start + byte;
            const double a = samples[n];
            const double b = samples[n + 1];
            const int first = std::min(code[n], code[n + 1]) / 2;
            const int end = (std::max(code[n], code[n + 1]) + 1) / 2;
            for (int e = first; e < end; ++e)
                NoteCrossing(spans[e], firstLine + n, a - thresholds[e], b - thresholds[e]);
        }
    }
    return spans;
}

void CheckTargetLevels(std::span<const double> targetLevels) {
    if (targetLevels.size() < 2 || targetLevels.size() > kMaxLevels)
        throw std::invalid_argument("MeasureEye: a target has from 2 to " + std::to_string(kMaxLevels) + " levels");
    for (std::size_t k = 1; k < targetLevels.size(); ++k)
        if (!(targetLevels[k] > targetLevels[k - 1]))
            throw std::invalid_argument("MeasureEye: the target's levels are not strictly ascending");
}

void CheckArguments(std::span<const float> waveform, std::span<const double> instantLevels,
                    std::span<const double> targetLevels) {
    if (waveform.size() <= static_cast<std::size_t>(kLastLineSample))
        throw std::invalid_argument("MeasureEye: the waveform has " + std::to_string(waveform.size()) +
                                    " samples; it needs " + std::to_string(kLastLineSample + 1));
    if (instantLevels.size() != static_cast<std::size_t>(kInstantCount))
        throw std::invalid_argument("MeasureEye: " + std::to_string(instantLevels.size()) +
                                    " instant levels given; there are " + std::to_string(kInstantCount) +
                                    " instants");
    CheckTargetLevels(targetLevels);
}

// The first instant whose level is none of the target's, for the message.
[[noreturn]] void RefuseInstantLevels(std::span<const double> instantLevels, std::span<const double> targetLevels,
                                      double tolerance) {
    for (const double level : instantLevels) {
        bool known = false;
        for (const double target : targetLevels) known |= std::abs(level - target) <= tolerance;
        if (!known)
            throw std::invalid_argument("MeasureEye: the instant level " + std::to_string(level) +
                                        " is not one of the target's levels");
    }
    throw std::logic_error("MeasureEye: refused instant levels that are all known");
}

// Running figures of one level over some of its instants.
struct LevelSums {
    int count = 0;
    double sum = 0;
    double min = kInfinity;
    double max = -kInfinity;
};

// Instants k and k + 1 often have the same level; the sums of instant k go
// to set k % kSumSets, so that no update waits for the one just before it.
constexpr int kSumSets = 4;

std::vector<LevelFigures> MeasureLevels(const float* waveform, int firstInstant, std::span<const double> instantLevels,
                                        std::span<const double> targetLevels, std::span<const double> midpoints) {
    const int instantCount = static_cast<int>(instantLevels.size());
    double spacing = kInfinity;
    for (std::size_t k = 1; k < targetLevels.size(); ++k)
        spacing = std::min(spacing, targetLevels[k] - targetLevels[k - 1]);
    const double tolerance = spacing * 1e-6;

    // Each instant's level is the one above as many midpoints as its own
    // noiseless level lies above; it must then lie within the tolerance of
    // it. Both without a branch per instant: the levels of random data
    // follow no pattern.
    std::vector<std::uint8_t> levelOf(instantLevels.size(), 0);
    for (const double midpoint : midpoints)
        for (int k = 0; k < instantCount; ++k) levelOf[k] += instantLevels[k] > midpoint;
    bool unknown = false;
    for (int k = 0; k < instantCount; ++k)
        unknown |= !(std::abs(instantLevels[k] - targetLevels[levelOf[k]]) <= tolerance);
    if (unknown) RefuseInstantLevels(instantLevels, targetLevels, tolerance);

    std::vector<double> samples(instantLevels.size());
    for (int k = 0; k < instantCount; ++k)
        samples[k] = waveform[firstInstant + static_cast<std::ptrdiff_t>(k) * kInstantSpacing];

    const std::size_t levelCount = targetLevels.size();
    std::vector<LevelSums> sums(kSumSets * levelCount);
    for (int k = 0; k < instantCount; ++k) {
        LevelSums& s = sums[(k % kSumSets) * levelCount + levelOf[k]];
        ++s.count;
        s.sum += samples[k];
        s.min = std::min(s.min, samples[k]);
        s.max = std::max(s.max, samples[k]);
    }
    std::vector<LevelFigures> levels(levelCount);
    for (std::size_t l = 0; l < levelCount; ++l) {
        LevelFigures& level = levels[l];
        level.nominal = targetLevels[l];
        double sum = 0;
        level.min = kInfinity;
        level.max = -kInfinity;
        for (int set = 0; set < kSumSets; ++set) {
            const LevelSums& s = sums[set * levelCount + l];
            level.count += s.count;
            sum += s.sum;
            level.min = std::min(level.min, s.min);
            level.max = std::max(level.max, s.max);
        }
        level.mean = level.count > 0 ? sum / level.count : kNaN;
    }
    // The spread about the mean in a second pass, which keeps the small
    // spreads of a noiseless channel free of cancellation.
    for (LevelSums& s : sums) s.sum = 0;
    for (int k = 0; k < instantCount; ++k) {
        const double deviation = samples[k] - levels[levelOf[k]].mean;
        sums[(k % kSumSets) * levelCount + levelOf[k]].sum += deviation * deviation;
    }
    for (std::size_t l = 0; l < levelCount; ++l) {
        LevelFigures& level = levels[l];
        if (level.count == 0) {
            level.std = level.min = level.max = kNaN;
            continue;
        }
        double squares = 0;
        for (int set = 0; set < kSumSets; ++set) squares += sums[set * levelCount + l].sum;
        level.std = std::sqrt(squares / level.count);
    }
    return levels;
}

EyeFigures MeasureEyeBetween(const LevelFigures& lower, const LevelFigures& upper, const CrossingFreeSpan& span) {
    EyeFigures eye;
    eye.lower = lower.nominal;
    eye.upper = upper.nominal;
    eye.threshold = (lower.nominal + upper.nominal) / 2;
    const bool bothOccur = lower.count > 0 && upper.count > 0;
    eye.height = bothOccur ? upper.min - lower.max : kNaN;
    eye.heightFraction = eye.height / (upper.nominal - lower.nominal);
    const double spread = upper.std + lower.std;
    eye.q = !bothOccur ? kNaN : spread == 0 ? kInfinity : (upper.mean - lower.mean) / spread;
    eye.leftOffset = span.left;
    eye.rightOffset = span.right;
    eye.width = (span.right - span.left) / kInstantSpacing;
    return eye;
}

OverallFigures FindWorstEyes(const std::vector<EyeFigures>& eyes) {
    OverallFigures overall;
    overall.minHeight = kNaN;
    overall.minWidth = kNaN;
    for (std::size_t e = 0; e < eyes.size(); ++e) {
        const int index = static_cast<int>(e);
        if (!std::isnan(eyes[e].height) && (overall.minHeightEye < 0 || eyes[e].height < overall.minHeight)) {
            overall.minHeight = eyes[e].height;
            overall.minHeightEye = index;
        }
        if (overall.minWidthEye < 0 || eyes[e].width < overall.minWidth) {
            overall.minWidth = eyes[e].width;
            overall.minWidthEye = index;
        }
    }
    return overall;
}

} // namespace

namespace {

// instantLevels[k] belongs to sample firstInstant + 10 k; the arguments are checked.
EyeMeasurements Measure(std::span<const float> waveform, int firstInstant, std::span<const double> instantLevels,
                        std::span<const double> targetLevels) {
    EyeMeasurements result;
    std::vector<double> thresholds;
    for (std::size_t l = 0; l + 1 < targetLevels.size(); ++l)
        thresholds.push_back((targetLevels[l] + targetLevels[l + 1]) / 2);
    result.levels = MeasureLevels(waveform.data(), firstInstant, instantLevels, targetLevels, thresholds);
    const int lastInstant = firstInstant + static_cast<int>(instantLevels.size() - 1) * kInstantSpacing;
    const std::vector<CrossingFreeSpan> spans = FindCrossingFreeSpans(
        waveform.data(), firstInstant - static_cast<int>(kHalfBit), lastInstant + static_cast<int>(kHalfBit), thresholds);
    for (std::size_t e = 0; e < spans.size(); ++e)
        result.eyes.push_back(MeasureEyeBetween(result.levels[e], result.levels[e + 1], spans[e]));
    result.overall = FindWorstEyes(result.eyes);
    return result;
}

} // namespace

EyeMeasurements MeasureEye(std::span<const float> waveform, std::span<const double> instantLevels,
                           std::span<const double> targetLevels) {
    CheckArguments(waveform, instantLevels, targetLevels);
    return Measure(waveform, kFirstInstant, instantLevels, targetLevels);
}

EyeMeasurements MeasureEyeAt(std::span<const float> waveform, int firstInstant, std::span<const double> instantLevels,
                             std::span<const double> targetLevels) {
    if (firstInstant < kHalfBit || (firstInstant - static_cast<int>(kHalfBit)) % kInstantSpacing != 0)
        throw std::invalid_argument("MeasureEyeAt: the first instant " + std::to_string(firstInstant) +
                                    " is not 5 more than a multiple of 10");
    if (instantLevels.empty()) throw std::invalid_argument("MeasureEyeAt: no instants");
    const std::size_t needed = static_cast<std::size_t>(firstInstant) + (instantLevels.size() - 1) * kInstantSpacing +
                               static_cast<std::size_t>(kHalfBit) + 1;
    if (waveform.size() < needed)
        throw std::invalid_argument("MeasureEyeAt: the waveform has " + std::to_string(waveform.size()) +
                                    " samples; it needs " + std::to_string(needed));
    if (instantLevels.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / kInstantSpacing) - 1)
        throw std::invalid_argument("MeasureEyeAt: too many instants");
    CheckTargetLevels(targetLevels);
    return Measure(waveform, firstInstant, instantLevels, targetLevels);
}

} // namespace measure
