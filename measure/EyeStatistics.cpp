// Eye statistics accumulated over many waveforms: level sums and extremes at
// the instants, value histograms across the bit period, crossing-time
// histograms and crossing-free spans at the thresholds.
#include "measure/EyeStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace measure {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::size_t kMaxLevels = 128;
constexpr int kHalf = static_cast<int>(kHalfBit);
constexpr int kInstantOffset = kHalf;  // offset index of the instant itself

[[noreturn]] void Fail(const std::string& what) { throw std::invalid_argument("EyeStatistics: " + what); }

// The sum of term(k) over the instants k of each level, in the order
// MeasureEye adds them (four strided passes, then their totals in pass
// order), so that one waveform's mean and spread are its to the last digit.
template <typename Term>
void SumPerLevel(std::span<const int> levelOf, std::span<double> total, Term term) {
    constexpr int kPasses = 4;
    std::vector<double> partial(total.size());
    std::fill(total.begin(), total.end(), 0.0);
    for (int pass = 0; pass < kPasses; ++pass) {
        std::fill(partial.begin(), partial.end(), 0.0);
        for (std::size_t k = pass; k < levelOf.size(); k += kPasses) partial[levelOf[k]] += term(k);
        for (std::size_t l = 0; l < total.size(); ++l) total[l] += partial[l];
    }
}

// The crossing bin of an offset in (-5, 5]. Multiplying first keeps the bin
// edges exact: an offset on an edge (a multiple of 1/20 sample) belongs to
// the bin below it.
int CrossingBin(double offset) {
    const int bin = static_cast<int>(std::ceil((offset + kHalfBit) * kCrossingBinsPerBit / (2 * kHalfBit))) - 1;
    return std::clamp(bin, 0, kCrossingBinsPerBit - 1);
}

// Counts value in its bin: the reciprocal of the bin width saves a division
// per value, at the price of a value within a rounding of a bin's edge
// landing in its neighbour.
inline void CountValue(ValueHistogram& histogram, double reciprocal, double value) {
    const double position = (value - histogram.low) * reciprocal;
    if (!(position >= 0)) {
        ++histogram.below;
    } else if (position >= static_cast<double>(histogram.counts.size())) {
        ++histogram.above;
    } else {
        ++histogram.counts[static_cast<std::size_t>(position)];
    }
}


} // namespace

std::uint64_t ValueHistogram::Total() const {
    std::uint64_t total = below + above;
    for (const std::uint64_t count : counts) total += count;
    return total;
}

void EyeStatistics::LevelSums::Merge(std::uint64_t n, double m, double s, double lo, double hi) {
    if (n == 0) return;
    if (count == 0) {
        // Taken as they are: one waveform's figures stay exactly its own.
        count = n;
        mean = m;
        squares = s;
        min = lo;
        max = hi;
        return;
    }
    const double na = static_cast<double>(count);
    const double nb = static_cast<double>(n);
    const double total = na + nb;
    const double delta = m - mean;
    mean += delta * (nb / total);
    squares += s + delta * delta * (na * nb / total);
    count += n;
    min = std::min(min, lo);
    max = std::max(max, hi);
}

EyeStatistics::EyeStatistics(std::span<const double> targetLevels, double phase)
    : targetLevels_(targetLevels.begin(), targetLevels.end()), phase_(phase), shift_(kInstantSpacing * phase) {
    if (!(-kMaxPhase <= phase && phase <= kMaxPhase))
        Fail("the sampling phase " + std::to_string(phase) + " lies outside -0.5 .. 0.5");
    if (targetLevels_.size() < 2 || targetLevels_.size() > kMaxLevels)
        Fail("a target has from 2 to " + std::to_string(kMaxLevels) + " levels");
    double spacing = kInfinity;
    for (std::size_t l = 1; l < targetLevels_.size(); ++l) {
        if (!(targetLevels_[l] > targetLevels_[l - 1])) Fail("the target's levels are not strictly ascending");
        spacing = std::min(spacing, targetLevels_[l] - targetLevels_[l - 1]);
    }
    tolerance_ = spacing * 1e-6;
    for (std::size_t l = 0; l + 1 < targetLevels_.size(); ++l)
        thresholds_.push_back((targetLevels_[l] + targetLevels_[l + 1]) / 2);

    ValueHistogram empty;
    empty.low = targetLevels_.front() - kHistogramMarginSpacings * spacing;
    const double high = targetLevels_.back() + kHistogramMarginSpacings * spacing;
    empty.binWidth = std::max(spacing / kBinsPerSpacing, (high - empty.low) / kMaxValueBins);
    empty.counts.assign(static_cast<std::size_t>(std::ceil((high - empty.low) / empty.binWidth)), 0);
    reciprocal_ = 1 / empty.binWidth;
    levels_.resize(targetLevels_.size());
    values_.assign(targetLevels_.size() * kStatOffsets, empty);
    crossings_.assign(thresholds_.size(), std::vector<std::uint64_t>(kCrossingBinsPerBit, 0));
    if (shift_ != 0.0) sampleValues_.assign(targetLevels_.size(), empty);
    spans_.assign(thresholds_.size(), Span{.split = shift_});
    crossingLevels_ = thresholds_;
}

void EyeStatistics::Add(std::span<const float> waveform, std::span<const double> instantLevels) {
    if (instantLevels.size() != static_cast<std::size_t>(kInstantCount))
        Fail(std::to_string(instantLevels.size()) + " instant levels given; there are " + std::to_string(kInstantCount) +
             " instants");
    AddAt(waveform, kFirstInstant, instantLevels);
}

void EyeStatistics::AddAt(std::span<const float> waveform, int firstInstant, std::span<const double> instantLevels) {
    if (targetLevels_.empty()) Fail("no target levels");
    if (firstInstant < kHalf || (firstInstant - kHalf) % kInstantSpacing != 0)
        Fail("the first instant " + std::to_string(firstInstant) + " is not 5 more than a multiple of 10");
    if (instantLevels.empty()) Fail("no instants");
    if (instantLevels.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / kInstantSpacing) - 1)
        Fail("too many instants");
    const int instantCount = static_cast<int>(instantLevels.size());
    const int lastInstant = firstInstant + (instantCount - 1) * kInstantSpacing;
    if (waveform.size() < static_cast<std::size_t>(lastInstant) + kHalf + 1)
        Fail("the waveform has " + std::to_string(waveform.size()) + " samples; it needs " +
             std::to_string(lastInstant + kHalf + 1));

    // Every instant's level first, so that a bad one adds nothing.
    const std::size_t levelCount = targetLevels_.size();
    std::vector<int> levelOf(instantLevels.size());
    for (int k = 0; k < instantCount; ++k) {
        int index = 0;
        for (const double threshold : thresholds_)
            if (instantLevels[k] > threshold) ++index;
        if (!(std::abs(instantLevels[k] - targetLevels_[index]) <= tolerance_))
            Fail("the instant level " + std::to_string(instantLevels[k]) + " is not one of the target's levels");
        levelOf[k] = index;
    }

    // This waveform's level figures at the sampling point as MeasureEye
    // takes them, then merged.
    const float* const samples = waveform.data();
    auto instantValue = [&](std::size_t k) {
        return SampleAt(samples, firstInstant + static_cast<std::ptrdiff_t>(k) * kInstantSpacing, shift_);
    };
    std::vector<std::uint64_t> counts(levelCount, 0);
    std::vector<double> lows(levelCount, kInfinity), highs(levelCount, -kInfinity);
    for (int k = 0; k < instantCount; ++k) {
        const int l = levelOf[k];
        ++counts[l];
        lows[l] = std::min(lows[l], instantValue(k));
        highs[l] = std::max(highs[l], instantValue(k));
    }
    std::vector<double> sums(levelCount), means(levelCount), squares(levelCount);
    SumPerLevel(levelOf, sums, instantValue);
    for (std::size_t l = 0; l < levelCount; ++l) means[l] = counts[l] > 0 ? sums[l] / static_cast<int>(counts[l]) : 0;
    SumPerLevel(levelOf, squares, [&](std::size_t k) {
        const double deviation = instantValue(k) - means[levelOf[k]];
        return deviation * deviation;
    });
    for (std::size_t l = 0; l < levelCount; ++l) levels_[l].Merge(counts[l], means[l], squares[l], lows[l], highs[l]);

    // The values across the bit period around each instant.
    for (int k = 0; k < instantCount; ++k) {
        const float* const around = samples + firstInstant + static_cast<std::ptrdiff_t>(k) * kInstantSpacing - kHalf;
        ValueHistogram* const histograms = &values_[static_cast<std::size_t>(levelOf[k]) * kStatOffsets];
        for (int o = 0; o < kStatOffsets; ++o) CountValue(histograms[o], reciprocal_, around[o]);
    }
    if (!sampleValues_.empty())
        for (int k = 0; k < instantCount; ++k) CountValue(sampleValues_[levelOf[k]], reciprocal_, instantValue(k));

    // Crossings on the lines between samples firstInstant - 5 .. lastInstant
    // + 5, taken an instant at a time: the ten lines from offset -5 on
    // belong to it, and a crossing a fraction f along the line from offset j
    // lies at offset j + f.
    //
    // The crossing-free span takes every point of a line on the threshold,
    // exactly as MeasureEye does. The histogram counts a line's crossing at
    // a fraction f in (0, 1] along it, so that a sample on the threshold,
    // shared by two lines, counts once (on the line it ends); a line lying
    // on the threshold adds no crossing beyond the one that reached it.
    // Each line is tested against the levels from its ends' extremes: most
    // lines meet none.
    const std::size_t eyeCount = thresholds_.size();
    const auto [lowest, highest] = std::minmax_element(crossingLevels_.begin(), crossingLevels_.end());
    for (int k = 0; k < instantCount; ++k) {
        const float* const line = samples + firstInstant + static_cast<std::ptrdiff_t>(k) * kInstantSpacing - kHalf;
        for (int j = 0; j < kInstantSpacing; ++j) {
            const double x0 = line[j], x1 = line[j + 1];
            const double lo = std::min(x0, x1), hi = std::max(x0, x1);
            if (hi < *lowest || lo > *highest) continue;
            const double sampleOffset = j - kHalfBit;
            for (std::size_t e = 0; e < crossingLevels_.size(); ++e) {
                const double level = crossingLevels_[e];
                if (level < lo || level > hi) continue;
                // The ends minus the level: each difference of two doubles
                // is 0 only when they are equal.
                const double a = x0 - level, b = x1 - level;
                Span* const span = e < eyeCount ? &spans_[e] : nullptr;  // none for the cursor
                if (a == b) {  // on the level from end to end
                    if (span && sampleOffset > -kHalfBit) span->Note(sampleOffset);
                    if (span) span->Note(sampleOffset + 1);
                    continue;
                }
                const double offset = sampleOffset + a / (a - b);
                if (span && offset > -kHalfBit) span->Note(offset);
                if (a != 0) ++crossings_[e][CrossingBin(offset)];
            }
        }
    }
    ++waveforms_;
}

void EyeStatistics::AddValue(int level, int offset, double value) {
    if (level < 0 || level >= static_cast<int>(targetLevels_.size())) Fail("no level " + std::to_string(level));
    if (offset < 0 || offset >= kStatOffsets) Fail("no offset index " + std::to_string(offset));
    CountValue(Histogram(level, offset), reciprocal_, value);
    if (offset == kInstantOffset && sampleValues_.empty()) levels_[level].Merge(1, value, 0, value, value);
}

void EyeStatistics::AddSampleValue(int level, double value) {
    if (sampleValues_.empty()) return AddValue(level, kInstantOffset, value);
    if (level < 0 || level >= static_cast<int>(targetLevels_.size())) Fail("no level " + std::to_string(level));
    CountValue(sampleValues_[level], reciprocal_, value);
    levels_[level].Merge(1, value, 0, value, value);
}

void EyeStatistics::AddCrossing(int eye, double offset) {
    if (eye < 0 || eye >= static_cast<int>(thresholds_.size())) Fail("no eye " + std::to_string(eye));
    if (!(offset > -kHalfBit && offset <= kHalfBit)) Fail("crossing offset " + std::to_string(offset) + " outside (-5, 5]");
    ++crossings_[eye][CrossingBin(offset)];
    spans_[eye].Note(offset);
}

void EyeStatistics::Merge(const EyeStatistics& other) {
    if (other.targetLevels_ != targetLevels_) Fail("merging the statistics of another target's levels");
    if (other.phase_ != phase_) Fail("merging the statistics of another sampling phase");
    for (std::size_t l = 0; l < levels_.size(); ++l) {
        const LevelSums& from = other.levels_[l];
        levels_[l].Merge(from.count, from.mean, from.squares, from.min, from.max);
    }
    for (std::size_t h = 0; h < values_.size(); ++h) {
        ValueHistogram& to = values_[h];
        const ValueHistogram& from = other.values_[h];
        for (std::size_t b = 0; b < to.counts.size(); ++b) to.counts[b] += from.counts[b];
        to.below += from.below;
        to.above += from.above;
    }
    for (std::size_t l = 0; l < sampleValues_.size(); ++l) {
        ValueHistogram& to = sampleValues_[l];
        const ValueHistogram& from = other.sampleValues_[l];
        for (std::size_t b = 0; b < to.counts.size(); ++b) to.counts[b] += from.counts[b];
        to.below += from.below;
        to.above += from.above;
    }
    for (std::size_t e = 0; e < spans_.size(); ++e) {
        for (int b = 0; b < kCrossingBinsPerBit; ++b) crossings_[e][b] += other.crossings_[e][b];
        spans_[e].left = std::max(spans_[e].left, other.spans_[e].left);
        spans_[e].right = std::min(spans_[e].right, other.spans_[e].right);
    }
    if (cursorLevel_ && other.cursorLevel_ == cursorLevel_)
        for (int b = 0; b < kCrossingBinsPerBit; ++b) crossings_.back()[b] += other.crossings_.back()[b];
    waveforms_ += other.waveforms_;
}

void EyeStatistics::Clear() {
    for (LevelSums& level : levels_) level = LevelSums{};
    for (std::vector<ValueHistogram>* histograms : {&values_, &sampleValues_})
        for (ValueHistogram& histogram : *histograms) {
            std::fill(histogram.counts.begin(), histogram.counts.end(), 0);
            histogram.below = histogram.above = 0;
        }
    for (std::vector<std::uint64_t>& bins : crossings_) std::fill(bins.begin(), bins.end(), 0);
    std::fill(spans_.begin(), spans_.end(), Span{.split = shift_});
    waveforms_ = 0;
}

std::uint64_t EyeStatistics::Instants() const {
    std::uint64_t total = 0;
    for (const LevelSums& level : levels_) total += level.count;
    return total;
}

EyeMeasurements EyeStatistics::Figures() const {
    EyeMeasurements result;
    for (std::size_t l = 0; l < levels_.size(); ++l) {
        const LevelSums& sums = levels_[l];
        LevelFigures level;
        level.nominal = targetLevels_[l];
        level.count = static_cast<int>(std::min<std::uint64_t>(sums.count, std::numeric_limits<int>::max()));
        if (sums.count > 0) {
            level.mean = sums.mean;
            level.std = std::sqrt(sums.squares / static_cast<double>(sums.count));
            level.min = sums.min;
            level.max = sums.max;
        } else {
            level.mean = level.std = level.min = level.max = kNaN;
        }
        result.levels.push_back(level);
    }
    // Offsets from the sampling point, as MeasureEye gives them.
    for (std::size_t e = 0; e < spans_.size(); ++e)
        result.eyes.push_back(EyeBetween(result.levels[e], result.levels[e + 1], spans_[e].left - spans_[e].split,
                                         spans_[e].right - spans_[e].split));
    result.overall = WorstEyes(result.eyes);
    return result;
}

const ValueHistogram& EyeStatistics::Values(int level, int offset) const {
    return values_[static_cast<std::size_t>(level) * kStatOffsets + offset];
}

const ValueHistogram& EyeStatistics::SampleValues(int level) const {
    return sampleValues_.empty() ? Values(level, kInstantOffset) : sampleValues_[level];
}

std::span<const std::uint64_t> EyeStatistics::Crossings(int eye) const { return crossings_[eye]; }

void EyeStatistics::SetCursorLevel(std::optional<double> level) {
    if (targetLevels_.empty()) Fail("no target levels");
    if (level && !std::isfinite(*level)) Fail("the cursor level is not a number");
    if (cursorLevel_) {
        crossings_.pop_back();
        crossingLevels_.pop_back();
    }
    cursorLevel_ = level;
    if (level) {
        crossings_.emplace_back(kCrossingBinsPerBit, 0);
        crossingLevels_.push_back(*level);
    }
}

std::span<const std::uint64_t> EyeStatistics::CursorCrossings() const {
    if (!cursorLevel_) return {};
    return crossings_.back();
}

} // namespace measure
