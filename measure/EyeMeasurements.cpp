// Level statistics at the sampling instants and the height, Q-factor and
// width of each eye.
#include "measure/EyeMeasurements.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

namespace measure {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::size_t kMaxLevels = 128;

// The largest crossing offset <= split and the smallest > split, in samples
// from the instant: the crossing-free span around the sampling point, split
// samples after the instant.
struct CrossingFreeSpan {
    double left = -kHalfBit;
    double right = kHalfBit;
    double split = 0.0;

    void Note(double offset) {
        if (offset <= split) {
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
//
// a and b are the float samples minus θ in double precision: the difference
// of two doubles is 0 only when they are equal, so its sign says exactly
// whether the float sample lies below, on or above θ.
void NoteCrossing(CrossingFreeSpan& span, int n, double a, double b) {
    // (a - θ)(b - θ) <= 0, decided by signs so that no product underflows.
    if ((a > 0 && b > 0) || (a < 0 && b < 0)) return;
    const double sampleOffset = n % kInstantSpacing - kHalfBit;
    // The line's crossings lie at offsets sampleOffset .. sampleOffset + 1;
    // outside the span found so far they cannot narrow it.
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

// The crossing-free span of every eye around sampling points shift samples
// after the instants, from the lines between samples firstLine..lastLine.
std::vector<CrossingFreeSpan> FindCrossingFreeSpans(const float* waveform, int firstLine, int lastLine,
                                                    std::span<const double> thresholds, double shift) {
    std::vector<CrossingFreeSpan> spans(thresholds.size());
    for (std::size_t e = 0; e < thresholds.size(); ++e) {
        const double threshold = thresholds[e];
        spans[e].split = shift;
        for (int n = firstLine; n < lastLine; ++n) {
            const double a = waveform[n];
            const double b = waveform[n + 1];
            NoteCrossing(spans[e], n, a - threshold, b - threshold);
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
    if (waveform.size() <= static_cast<std::size_t>(signal_model::kLastLineSample))
        throw std::invalid_argument("MeasureEye: the waveform has " + std::to_string(waveform.size()) +
                                    " samples; it needs " + std::to_string(signal_model::kLastLineSample + 1));
    if (instantLevels.size() != static_cast<std::size_t>(signal_model::kInstantCount))
        throw std::invalid_argument("MeasureEye: " + std::to_string(instantLevels.size()) +
                                    " instant levels given; there are " + std::to_string(signal_model::kInstantCount) +
                                    " instants");
    CheckTargetLevels(targetLevels);
}

// Index of the nominal level an instant's noiseless level names: the number
// of midpoints below it. It must lie within `tolerance` of that level.
std::size_t LevelIndex(std::span<const double> targetLevels, std::span<const double> midpoints, double level,
                       double tolerance) {
    std::size_t index = 0;
    for (const double midpoint : midpoints)
        if (level > midpoint) ++index;
    if (!(std::abs(level - targetLevels[index]) <= tolerance))
        throw std::invalid_argument("MeasureEye: the instant level " + std::to_string(level) +
                                    " is not one of the target's levels");
    return index;
}

// The sum of term(k) over the instants k of each level. The instants are
// added in four strided passes (k = pass, pass + 4, ...), whose totals are
// then added in pass order: the written means and spreads depend on this
// order to their last digit.
template <typename Term>
std::vector<double> SumPerLevel(const std::vector<std::size_t>& levelOf, std::size_t levelCount, Term term) {
    constexpr int kPasses = 4;
    std::vector<double> total(levelCount, 0.0);
    for (int pass = 0; pass < kPasses; ++pass) {
        std::vector<double> partial(levelCount, 0.0);
        for (std::size_t k = pass; k < levelOf.size(); k += kPasses) partial[levelOf[k]] += term(k);
        for (std::size_t l = 0; l < levelCount; ++l) total[l] += partial[l];
    }
    return total;
}

std::vector<LevelFigures> MeasureLevels(const float* waveform, int firstInstant, double shift,
                                        std::span<const double> instantLevels, std::span<const double> targetLevels,
                                        std::span<const double> midpoints) {
    const int instantCount = static_cast<int>(instantLevels.size());
    double spacing = kInfinity;
    for (std::size_t k = 1; k < targetLevels.size(); ++k)
        spacing = std::min(spacing, targetLevels[k] - targetLevels[k - 1]);
    const double tolerance = spacing * 1e-6;

    std::vector<LevelFigures> levels(targetLevels.size());
    for (std::size_t l = 0; l < levels.size(); ++l) {
        levels[l].nominal = targetLevels[l];
        levels[l].min = kInfinity;
        levels[l].max = -kInfinity;
    }
    std::vector<std::size_t> levelOf(instantLevels.size());
    std::vector<double> samples(instantLevels.size());
    for (int k = 0; k < instantCount; ++k) {
        levelOf[k] = LevelIndex(targetLevels, midpoints, instantLevels[k], tolerance);
        samples[k] = SampleAt(waveform, firstInstant + static_cast<std::ptrdiff_t>(k) * kInstantSpacing, shift);
        LevelFigures& level = levels[levelOf[k]];
        ++level.count;
        level.min = std::min(level.min, samples[k]);
        level.max = std::max(level.max, samples[k]);
    }
    const std::vector<double> sums = SumPerLevel(levelOf, levels.size(), [&](int k) { return samples[k]; });
    for (std::size_t l = 0; l < levels.size(); ++l)
        levels[l].mean = levels[l].count > 0 ? sums[l] / levels[l].count : kNaN;

    // The spread about the mean in a second pass, which keeps the small
    // spreads of a noiseless channel free of cancellation.
    const std::vector<double> squares = SumPerLevel(levelOf, levels.size(), [&](int k) {
        const double deviation = samples[k] - levels[levelOf[k]].mean;
        return deviation * deviation;
    });
    for (std::size_t l = 0; l < levels.size(); ++l) {
        LevelFigures& level = levels[l];
        if (level.count > 0) {
            level.std = std::sqrt(squares[l] / level.count);
        } else {
            level.std = level.min = level.max = kNaN;
        }
    }
    return levels;
}

} // namespace

EyeFigures EyeBetween(const LevelFigures& lower, const LevelFigures& upper, double leftOffset, double rightOffset) {
    EyeFigures eye;
    eye.lower = lower.nominal;
    eye.upper = upper.nominal;
    eye.threshold = (lower.nominal + upper.nominal) / 2;
    const bool bothOccur = lower.count > 0 && upper.count > 0;
    eye.height = bothOccur ? upper.min - lower.max : kNaN;
    eye.heightFraction = eye.height / (upper.nominal - lower.nominal);
    const double spread = upper.std + lower.std;
    eye.q = !bothOccur ? kNaN : spread == 0 ? kInfinity : (upper.mean - lower.mean) / spread;
    eye.leftOffset = leftOffset;
    eye.rightOffset = rightOffset;
    eye.width = (rightOffset - leftOffset) / kInstantSpacing;
    return eye;
}

OverallFigures WorstEyes(const std::vector<EyeFigures>& eyes) {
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

namespace {

// instantLevels[k] belongs to sample firstInstant + 10 k; the arguments are checked.
EyeMeasurements Measure(std::span<const float> waveform, int firstInstant, std::span<const double> instantLevels,
                        std::span<const double> targetLevels, double phase) {
    if (!(-kMaxPhase <= phase && phase <= kMaxPhase))
        throw std::invalid_argument("MeasureEye: the sampling phase " + std::to_string(phase) +
                                    " lies outside -0.5 .. 0.5");
    const double shift = kInstantSpacing * phase;
    EyeMeasurements result;
    std::vector<double> thresholds;
    for (std::size_t l = 0; l + 1 < targetLevels.size(); ++l)
        thresholds.push_back((targetLevels[l] + targetLevels[l + 1]) / 2);
    result.levels = MeasureLevels(waveform.data(), firstInstant, shift, instantLevels, targetLevels, thresholds);
    const int lastInstant = firstInstant + static_cast<int>(instantLevels.size() - 1) * kInstantSpacing;
    const std::vector<CrossingFreeSpan> spans =
        FindCrossingFreeSpans(waveform.data(), firstInstant - static_cast<int>(kHalfBit),
                              lastInstant + static_cast<int>(kHalfBit), thresholds, shift);
    for (std::size_t e = 0; e < spans.size(); ++e)
        // Offsets from the sampling point; the width does not depend on
        // where in the span it lies.
        result.eyes.push_back(EyeBetween(result.levels[e], result.levels[e + 1], spans[e].left - spans[e].split,
                                         spans[e].right - spans[e].split));
    result.overall = WorstEyes(result.eyes);
    return result;
}

} // namespace

EyeMeasurements MeasureEye(std::span<const float> waveform, std::span<const double> instantLevels,
                           std::span<const double> targetLevels, double phase) {
    CheckArguments(waveform, instantLevels, targetLevels);
    return Measure(waveform, signal_model::kFirstInstant, instantLevels, targetLevels, phase);
}

EyeMeasurements MeasureEyeAt(std::span<const float> waveform, int firstInstant, std::span<const double> instantLevels,
                             std::span<const double> targetLevels, double phase) {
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
    return Measure(waveform, firstInstant, instantLevels, targetLevels, phase);
}

} // namespace measure
