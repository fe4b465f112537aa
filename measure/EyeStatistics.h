// Eye statistics accumulated over every waveform drawn: at each sample
// offset across the bit period, a histogram of the values of each nominal
// level; at each eye's threshold, a histogram of the crossing times; and the
// exact sums, minima and maxima the one-waveform measurements take, so that
// after one waveform the figures equal MeasureEye's.
//
// Offsets are whole samples from the instant, -5 .. +5 (ten samples per bit
// period: offset o is o / 10 bit from the sampling instant); a value at
// offset o belongs to the level of the instant it is measured from, so the
// values at +5 of one instant and at -5 of the next are the same samples
// counted under two levels.
//
// The sampling phase (in T, -0.5 .. 0.5) moves the sampling point 10 phase
// samples after each instant, as MeasureEye's phase does: the level figures
// and the sampling point's value histograms are taken on the line between
// the samples either side of it, and each eye's crossing-free span is the
// one holding it, its offsets from it. The offset histograms and the
// crossing times stay measured from the nominal instants.
#pragma once

#include "measure/EyeMeasurements.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace measure {

inline constexpr int kStatOffsets = 11;  // offsets -5 .. +5 samples
inline constexpr int kOffsetOfStat(int index) { return index - 5; }

// Value histograms span the target's levels widened by 1.5 level spacings on
// both sides, in bins of 1/256 of the smallest spacing (widened for targets
// whose span would need more than kMaxValueBins bins); values outside fall
// into the under- and overflow counts and keep min and max exact.
inline constexpr int kBinsPerSpacing = 256;
inline constexpr double kHistogramMarginSpacings = 1.5;
inline constexpr int kMaxValueBins = 8192;
// Crossing times: kCrossingBinsPerBit bins over the bit period around the
// instant, (-5, +5] samples. Bin i holds the crossings at offsets
// (-5 + i w, -5 + (i + 1) w], w = 10 / kCrossingBinsPerBit samples.
inline constexpr int kCrossingBinsPerBit = 200;
inline constexpr double kCrossingBinWidth = 2 * kHalfBit / kCrossingBinsPerBit;  // samples

struct ValueHistogram {
    double low = 0;        // value at the lower edge of bin 0
    double binWidth = 0;   // in the picture's value units
    std::vector<std::uint64_t> counts;
    std::uint64_t below = 0, above = 0;
    std::uint64_t Total() const;
    // Bin b holds the values in [BinLow(b), BinLow(b + 1)), to within a
    // rounding at the edges (exactly where binWidth is a power of two).
    double BinLow(int bin) const { return low + bin * binWidth; }
};

class EyeStatistics {
public:
    EyeStatistics() = default;
    // For a target's nominal levels (strictly ascending, 2 to 128), sampled
    // at `phase`: empty. Throws std::invalid_argument on other levels or a
    // phase outside -0.5 .. 0.5.
    explicit EyeStatistics(std::span<const double> targetLevels, double phase = 0.0);

    // Adds every instant of one waveform (as MeasureEye reads it), with the
    // crossings of every eye's threshold on the lines the picture draws.
    // Throws std::invalid_argument where MeasureEye does, adding nothing.
    void Add(std::span<const float> waveform, std::span<const double> instantLevels);
    // The same for any stretch of a signal, as MeasureEyeAt reads it.
    void AddAt(std::span<const float> waveform, int firstInstant, std::span<const double> instantLevels);
    // Adds one value at offset index `offset` under level index `level`, and
    // one crossing of eye `eye`'s threshold at `offset` samples from its
    // instant, in (-5, +5]: what Add does for each, for tests and for
    // signals that are not whole waveforms. At phase 0 a value at offset
    // index 5 (the instant, then the sampling point) counts towards the
    // level's figures too; a crossing narrows the eye's crossing-free span.
    // AddSampleValue adds a value at the sampling point: to the level's
    // figures and SampleValues (at phase 0, AddValue(level, 5, value)).
    void AddValue(int level, int offset, double value);
    void AddSampleValue(int level, double value);
    void AddCrossing(int eye, double offset);
    // Adds another's counts (same target levels and phase;
    // std::invalid_argument if not).
    void Merge(const EyeStatistics& other);
    // Empties every count, keeping the target levels.
    void Clear();

    bool Empty() const { return Instants() == 0; }
    std::uint64_t Instants() const;
    // The number of Add and AddAt calls since the last Clear (merged in too).
    std::uint64_t Waveforms() const { return waveforms_; }
    std::span<const double> TargetLevels() const { return targetLevels_; }
    // The sampling phase, in T.
    double Phase() const { return phase_; }
    // The instants of level `level` since the last Clear.
    std::uint64_t LevelCount(int level) const { return levels_[level].count; }

    // Levels, heights, Q, widths over everything added: MeasureEye's figures
    // when one waveform has been added. A level's count saturates at the
    // largest int; Instants() and LevelCount() are exact.
    EyeMeasurements Figures() const;

    // The histogram of level `level`'s values at offset index `offset`.
    const ValueHistogram& Values(int level, int offset) const;
    // The histogram of level `level`'s values at the sampling point, on the
    // line there: Values(level, 5) at phase 0.
    const ValueHistogram& SampleValues(int level) const;
    // Crossing times of eye `eye`'s threshold: kCrossingBinsPerBit bins over
    // (-5, +5] samples from the instant.
    std::span<const std::uint64_t> Crossings(int eye) const;

    // A horizontal cursor: the crossing times of one more level, counted as
    // the thresholds' are from the waveforms added after it is set. Setting
    // it (or none) empties its histogram; Clear keeps it. Merge adds
    // another's cursor counts only when it has the same cursor level.
    void SetCursorLevel(std::optional<double> level);
    std::optional<double> CursorLevel() const { return cursorLevel_; }
    // kCrossingBinsPerBit bins as Crossings'; empty without a cursor.
    std::span<const std::uint64_t> CursorCrossings() const;

private:
    // One level's running figures at the instants: the mean and the sum of
    // squared deviations from it, merged pairwise (Chan et al.), so that a
    // level's spread stays free of cancellation over billions of instants.
    struct LevelSums {
        std::uint64_t count = 0;
        double mean = 0;
        double squares = 0;  // sum of squared deviations from mean
        double min = 0;
        double max = 0;

        void Merge(std::uint64_t n, double m, double s, double lo, double hi);
    };
    // The largest crossing offset <= split and the smallest > split, in
    // samples from the instant; split is the sampling point's offset.
    struct Span {
        double left = -kHalfBit;
        double right = kHalfBit;
        double split = 0;

        void Note(double offset) {
            if (offset <= split) {
                left = offset > left ? offset : left;
            } else {
                right = offset < right ? offset : right;
            }
        }
    };

    ValueHistogram& Histogram(int level, int offset) { return values_[level * kStatOffsets + offset]; }

    std::vector<double> targetLevels_;
    std::vector<double> thresholds_;      // one per eye, midway between its levels
    std::vector<LevelSums> levels_;
    std::vector<ValueHistogram> values_;  // [level * kStatOffsets + offset]
    // Per level, the values at the sampling point; empty at phase 0, where
    // they are the instants' (offset index 5).
    std::vector<ValueHistogram> sampleValues_;
    std::vector<std::vector<std::uint64_t>> crossings_;  // per eye, then the cursor's
    std::vector<double> crossingLevels_;  // the thresholds, then the cursor level
    std::optional<double> cursorLevel_;
    std::vector<Span> spans_;             // per eye
    std::uint64_t waveforms_ = 0;
    double phase_ = 0;                    // in T
    double shift_ = 0;                    // the sampling point's offset from the instant, in samples
    double tolerance_ = 0;                // an instant level's distance from its nominal one
    double reciprocal_ = 0;               // of the value histograms' bin width
};

} // namespace measure
