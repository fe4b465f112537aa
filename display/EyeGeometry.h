// The eye picture's geometry: its size, where the sampling instants fall,
// the vertical scale and the thresholds, and the crosshairs they give. The
// renderer, the markers, the window's axis, the benchmarks and the tests all
// derive their pixels from here.
#pragma once

#include "signal/ChannelSettings.h"
#include "signal/InstantGrid.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace display {

// The picture: 500 x 400 colour indices in a store whose rows are 504 bytes
// apart (the width rounded up to a multiple of 8). Columns 500..503 are never
// drawn into nor shown.
inline constexpr std::uint32_t kPictureWidth = 500;
inline constexpr std::uint32_t kPictureHeight = 400;
inline constexpr std::uint32_t kPictureRowBytes = 504;

// A window's 20 samples apart are 25 columns apart: two bits fill the picture.
inline constexpr int kSegmentsPerWindow = signal_model::kWindowSamples;
inline constexpr int kColumnsPerSample = 25;

// The vertical scale: value v lies at row coordinate rowsPerUnit v + zeroRow
// (rows count upwards from the picture's bottom row 0). The default is the
// plain program's 100 rows per unit with 0 in row 200, the picture showing
// -2..+2. Everything that puts a value in a row (traces, density counts,
// crosshairs, eye-height bars, the window's axis) takes it from here.
struct VerticalScale {
    int rowsPerUnit = 100;
    int zeroRow = 200;  // row of value 0

    // The row coordinate of value v, in double.
    constexpr double RowCoordinate(double v) const { return rowsPerUnit * v + zeroRow; }
    // Bitmap row of v: the coordinate truncated toward zero, so that tiny
    // negative values (about -8e-8, common at sampling instants) give row
    // zeroRow - 1 rather than zeroRow.
    constexpr int ValueRow(double v) const { return static_cast<int>(RowCoordinate(v)); }
    // ValueRow held to the picture's rows 0..kPictureHeight - 1, as a scope's
    // trace stops at the screen's edge. Held in double first, so that a huge
    // value cannot overflow the int; two selects, which vectorise as a max
    // and a min.
    constexpr int HeldRow(double v) const {
        const double row = RowCoordinate(v);
        const double low = row < 0.0 ? 0.0 : row;
        return static_cast<int>(kPictureHeight - 1.0 < low ? kPictureHeight - 1.0 : low);
    }
    // Whether v's row lies inside the picture, rows 0..kPictureHeight - 1.
    constexpr bool Shows(double v) const {
        const double row = RowCoordinate(v);
        return row >= 0.0 && row < kPictureHeight;
    }
    // Distance of value v's row coordinate from the picture's top edge, in
    // pixels downwards: where a scale beside the picture marks v.
    constexpr double TopOffset(double v) const { return kPictureHeight - RowCoordinate(v); }

    bool operator==(const VerticalScale&) const = default;
};

// The vertical scales the window offers. Two and Three are the default's
// gain doubled and tripled about value 0 (levels beyond the picture then
// stop at its edge, as on a scope); Fit spaces the target's levels over the
// picture, keeping kFitMargin rows free above and below for overshoot.
enum class ScaleChoice { One, Two, Three, Fit };
inline constexpr int kFitMargin = 40;

// One scale choice: its command-line spelling and its menu text.
struct ScaleChoiceName {
    std::string_view option;  // "1", "2", "3", "fit"
    std::string_view label;   // "&1×", ..., "&Fit the target" (UTF-8)
    ScaleChoice choice;
};
// The choices in menu order; the first is the default.
std::span<const ScaleChoiceName> ScaleChoices();
// The choice spelt option, or nothing.
std::optional<ScaleChoice> ParseScale(std::string_view option);
// "1|2|3|fit", for help texts and messages.
std::string_view ScaleOptions();
// The command-line spelling of choice.
std::string_view ScaleOption(ScaleChoice choice);

// The scale choice gives for target: One is exactly VerticalScale{}. Fit's
// rows per unit are a multiple of the target's level count above zero, so
// that its levels lie a whole number of rows apart.
VerticalScale VerticalScaleFor(signal_model::Target target, ScaleChoice choice);

// One source for the eye's geometry: where the sampling instants fall, the
// vertical scale and the decision thresholds. The crosshairs, the axis and
// the tests derive from it. kPr4Eye is the plain program's eye.
inline constexpr int kMaxThresholds = 6;
struct EyeGeometry {
    int samplesPerBit = signal_model::kSamplesPerBit;
    VerticalScale vertical;
    std::array<double, kMaxThresholds> thresholds{};   // descending
    int thresholdCount = 0;
    // Where the detectors sample, in T after the instants (-0.5 .. 0.5).
    double samplingPhase = 0.0;

    // The sampling phase in whole columns: phase times a bit's 250 columns,
    // rounded half away from zero (0.05 T is 13 columns, -0.05 T -13).
    constexpr int PhaseColumns() const {
        const double moved = kColumnsPerSample * samplesPerBit * samplingPhase;
        return moved < 0.0 ? -static_cast<int>(-moved + 0.5) : static_cast<int>(moved + 0.5);
    }
    // Columns of the window's two sampling points, left to right: half a bit
    // and one and a half bits into the window (125 and 375) at phase 0, moved
    // by PhaseColumns(). A point that would reach the right edge (phase 0.5)
    // is the one a bit before the first, on the left edge, so both lie in
    // 0 .. kPictureWidth - 1.
    constexpr std::uint32_t SamplingColumn(int instant) const {
        const int bit = kColumnsPerSample * samplesPerBit;
        int first = kColumnsPerSample * (samplesPerBit / 2) + PhaseColumns();
        if (first >= bit) first -= bit;
        return static_cast<std::uint32_t>(first + instant * bit);
    }
    // The vertical scale's mappings (see VerticalScale).
    constexpr double RowCoordinate(double v) const { return vertical.RowCoordinate(v); }
    constexpr int ValueRow(double v) const { return vertical.ValueRow(v); }
    constexpr int HeldRow(double v) const { return vertical.HeldRow(v); }
    // Row of a threshold the picture shows.
    constexpr std::uint32_t Row(double v) const { return static_cast<std::uint32_t>(ValueRow(v)); }
    constexpr double TopOffset(double v) const { return vertical.TopOffset(v); }
};
inline constexpr EyeGeometry kPr4Eye{signal_model::kSamplesPerBit, VerticalScale{}, {0.5, -0.5}, 2};

struct Stroke {
    std::uint32_t x1, y1, x2, y2;
};
inline constexpr int kMaxCrosshairStrokes = 2 * 2 * kMaxThresholds;
struct CrosshairStrokes {
    std::array<Stroke, kMaxCrosshairStrokes> strokes{};
    int count = 0;
};

// A cross on every threshold at both sampling instants, instant by instant,
// thresholds from the top: the vertical stroke downwards, then the horizontal
// one rightwards. Arms are 20 pixels, shorter where thresholds lie closer
// than 50 rows (0.4 of their distance), so crosses never touch. A threshold
// whose cross would not lie wholly inside the picture (an enlarged scale
// puts it beyond the edge) gets none. At a sampling phase the crosses move
// with the sampling columns; a horizontal arm stops at the picture's side
// edge.
constexpr CrosshairStrokes Crosshairs(const EyeGeometry& eye) {
    constexpr int kArm = 20;
    int arm = kArm;
    for (int i = 1; i < eye.thresholdCount; ++i) {
        const int gap = eye.ValueRow(eye.thresholds[i - 1]) - eye.ValueRow(eye.thresholds[i]);
        arm = std::min(arm, gap * 2 / 5);
    }
    CrosshairStrokes c;
    for (int instant = 0; instant < 2; ++instant) {
        const std::uint32_t x = eye.SamplingColumn(instant);
        const std::uint32_t a = static_cast<std::uint32_t>(arm);
        for (int t = 0; t < eye.thresholdCount; ++t) {
            const int row = eye.ValueRow(eye.thresholds[t]);
            if (row - arm < 0 || row + arm > static_cast<int>(kPictureHeight) - 1) continue;
            const std::uint32_t y = static_cast<std::uint32_t>(row);
            c.strokes[c.count++] = {x, y + a, x, y - a};
            c.strokes[c.count++] = {x < a ? 0 : x - a, y, std::min(x + a, kPictureWidth - 1), y};
        }
    }
    return c;
}

// A target level as the axis marks it: its value and a short label, "+1",
// "+2/3", "0", "-1/2" (ASCII, readable in a small font).
struct LevelMark {
    double value;
    std::string label;
};
// The target's levels, top first.
std::vector<LevelMark> LevelMarks(signal_model::Target target);

// The eye with the target's thresholds on the scale chosen, sampled at phase
// (T); kPr4Eye for PR4 at the default scale and phase.
EyeGeometry EyeFor(signal_model::Target target, ScaleChoice scale = ScaleChoice::One, double phase = 0.0);

} // namespace display
