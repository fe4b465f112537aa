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
#pragma once

#include "measure/EyeMeasurements.h"

#include <cstdint>
#include <span>
#include <vector>

namespace measure {

inline constexpr int kStatOffsets = 11;  // offsets -5 .. +5 samples
inline constexpr int kOffsetOfStat(int index) { return index - 5; }

// Value histograms span the target's levels widened by 1.5 level spacings on
// both sides, in bins of 1/256 of the smallest spacing; values outside fall
// into the under- and overflow counts and keep min and max exact.
inline constexpr int kBinsPerSpacing = 256;
inline constexpr double kHistogramMarginSpacings = 1.5;
// Crossing times: kCrossingBinsPerBit bins over the bit period around the
// instant, (-5, +5] samples.
inline constexpr int kCrossingBinsPerBit = 200;

struct ValueHistogram {
    double low = 0;        // value at the lower edge of bin 0
    double binWidth = 0;   // in the picture's value units
    std::vector<std::uint64_t> counts;
    std::uint64_t below = 0, above = 0;
    std::uint64_t Total() const;
};

class EyeStatistics {
public:
    EyeStatistics() = default;
    // For a target's nominal levels (strictly ascending, 2 to 128): empty.
    explicit EyeStatistics(std::span<const double> targetLevels);

    // Adds every instant of one waveform (as MeasureEye reads it).
    void Add(std::span<const float> waveform, std::span<const double> instantLevels);
    // Adds one value at offset index `offset` under level index `level`, and
    // one crossing of eye `eye`'s threshold at `offset` samples from its
    // instant, in (-5, +5]: what Add does for each, for tests and for
    // signals that are not whole waveforms.
    void AddValue(int level, int offset, double value);
    void AddCrossing(int eye, double offset);
    // Adds another's counts (same target levels).
    void Merge(const EyeStatistics& other);
    void Clear();

    std::uint64_t Instants() const;
    std::span<const double> TargetLevels() const { return targetLevels_; }

    // Levels, heights, Q, widths over everything added: MeasureEye's figures
    // when one waveform has been added.
    EyeMeasurements Figures() const;

    // The histogram of level `level`'s values at offset index `offset`.
    const ValueHistogram& Values(int level, int offset) const;
    // Crossing times of eye `eye`'s threshold: kCrossingBinsPerBit bins over
    // (-5, +5] samples from the instant.
    std::span<const std::uint64_t> Crossings(int eye) const;

private:
    std::vector<double> targetLevels_;
    // ... sums, minima, maxima per level, histograms per (level, offset),
    // crossing histograms per eye: as the implementation needs.
};

} // namespace measure
