// Eye measurements of one synthesised waveform: the mean and spread of each
// nominal level at the sampling instants, and the height, Q-factor and width
// of every eye between adjacent levels, over exactly the stretch of the
// waveform that the eye windows can show.
#pragma once

#include "signal/InstantGrid.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace measure {

// The sampling instants the eye windows show, and the samples their lines
// join: crossings are taken on the straight lines between consecutive samples
// kFirstLineSample..kLastLineSample, the lines the picture draws.
using signal_model::kFirstInstant;
using signal_model::kFirstLineSample;
using signal_model::kInstantCount;
using signal_model::kLastLineSample;
inline constexpr int kInstantSpacing = signal_model::kSamplesPerBit;
// Offsets run over (-kHalfBit, kHalfBit] samples around an instant.
inline constexpr double kHalfBit = 5.0;
// The sampling phase lies within half a bit of the instants, in T.
inline constexpr double kMaxPhase = 0.5;

// One nominal level and the samples at the instants whose noiseless value it
// is. A level with no instants has count 0 and NaN for mean, std, min and max.
struct LevelFigures {
    double nominal = 0;
    int count = 0;
    double mean = 0;
    double std = 0;  // population standard deviation
    double min = 0;
    double max = 0;
};

// The eye between levels[index] and levels[index + 1].
struct EyeFigures {
    double lower = 0;      // nominal value of the lower level
    double upper = 0;      // nominal value of the upper level
    double threshold = 0;  // midpoint of the two nominal levels
    // Upper level's minimum minus lower level's maximum; negative when the
    // eye is closed. NaN when either level has no instants.
    double height = 0;
    double heightFraction = 0;  // height / (upper - lower)
    // (upper mean - lower mean) / (upper std + lower std): +infinity when both
    // spreads are 0, NaN when either level has no instants.
    double q = 0;
    // Crossing-free span around the instants at the threshold, in bit
    // periods: (rightOffset - leftOffset) / 10. 1 when nothing crosses.
    double width = 0;
    // From the sampling point (the instant, or phase T after it):
    double leftOffset = 0;   // largest crossing offset <= 0, in samples; the window's start if none
    double rightOffset = 0;  // smallest crossing offset > 0, in samples; the window's end if none
    // The height at the instant and the width in bit periods at the rate
    // EyeMeasurements::atBer, from accumulated statistics (see EyeMargins.h);
    // NaN until set.
    double heightAtBer = std::numeric_limits<double>::quiet_NaN();
    double widthAtBer = std::numeric_limits<double>::quiet_NaN();
};

// The worst eyes. An index is into EyeMeasurements::eyes; ties go to the
// lower eye. minHeightEye is -1 (and minHeight NaN) when no eye has a height.
struct OverallFigures {
    double minHeight = 0;
    int minHeightEye = -1;
    double minWidth = 0;
    int minWidthEye = -1;
};

// The eye between two levels whose crossing-free span at the threshold runs
// from leftOffset to rightOffset samples, and the worst of a list of eyes:
// the figures MeasureEye gives, for other tallies of the same quantities.
EyeFigures EyeBetween(const LevelFigures& lower, const LevelFigures& upper, double leftOffset, double rightOffset);
OverallFigures WorstEyes(const std::vector<EyeFigures>& eyes);

// The waveform shift samples after sample index, on the line between the
// samples either side, as the picture draws it: where the measurements take
// a moved sampling point.
inline double SampleAt(const float* waveform, std::ptrdiff_t index, double shift) {
    if (shift == 0.0) return waveform[index];
    const double whole = std::floor(shift);
    const double fraction = shift - whole;
    const std::ptrdiff_t at = index + static_cast<std::ptrdiff_t>(whole);
    const double a = waveform[at];
    return fraction == 0.0 ? a : a + fraction * (waveform[at + 1] - a);
}

// Levels and eyes are listed from the lowest up.
struct EyeMeasurements {
    std::vector<LevelFigures> levels;
    std::vector<EyeFigures> eyes;
    OverallFigures overall;
    // Set when the eyes' heightAtBer and widthAtBer were measured: the
    // table and the JSON then show them, and this rate among the settings.
    std::optional<double> atBer;
};

// Measures `waveform` (at least kLastLineSample + 1 samples). instantLevels
// holds the noiseless level of each of the kInstantCount instants, in order;
// targetLevels the target's nominal levels, strictly ascending, 2 to 128 of them.
// Each instant counts towards the nominal level nearest its own, which must
// lie within a millionth of the smallest level spacing. Throws
// std::invalid_argument on any other input.
//
// phase (in T, -0.5 .. 0.5) moves every sampling point phase T after its
// instant: the levels are then taken on the line between the two samples
// either side (exactly a sample where the point is one). Crossings belong to
// the instants' windows as without a phase; an eye's span is the one, between
// crossings or the window's ends, that holds the sampling point, and its
// offsets are from that point. So an eye sampled inside its opening keeps
// its width; sampled in its crossings, it is as narrow as they leave it.
// Phase 0 is the instants themselves.
EyeMeasurements MeasureEye(std::span<const float> waveform, std::span<const double> instantLevels,
                           std::span<const double> targetLevels, double phase = 0.0);

// The same over any stretch of a signal at ten samples per bit: instant k at
// sample firstInstant + 10 k (firstInstant 5 more than a multiple of 10),
// for every k of instantLevels, and crossings on the lines between samples
// firstInstant - 5 and the last instant + 5, which the waveform must hold.
EyeMeasurements MeasureEyeAt(std::span<const float> waveform, int firstInstant, std::span<const double> instantLevels,
                             std::span<const double> targetLevels, double phase = 0.0);

} // namespace measure
