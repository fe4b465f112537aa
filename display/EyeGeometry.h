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

// The picture: 500 x 400 colour indices in a store whose rows are 504 bytes
// apart (the width rounded up to a multiple of 8). Columns 500..503 are never
// drawn into nor shown.
inline constexpr std::uint32_t kPictureWidth = 500;
inline constexpr std::uint32_t kPictureHeight = 400;
inline constexpr std::uint32_t kPictureRowBytes = 504;

// A window's 20 samples apart are 25 columns apart: two bits fill the picture.
inline constexpr int kSegmentsPerWindow = kWindowSamples;
inline constexpr int kColumnsPerSample = 25;

// One source for the eye's geometry: where the sampling instants fall, the
// vertical scale and the decision thresholds. The crosshairs, the axis and
// the tests derive from it. kPr4Eye is the plain program's eye.
inline constexpr int kMaxThresholds = 6;
struct EyeGeometry {
    int samplesPerBit = kSamplesPerBit;
    int rowsPerUnit = 100;
    int zeroRow = 200;                                 // row of value 0
    std::array<double, kMaxThresholds> thresholds{};   // descending
    int thresholdCount = 0;

    // Columns of the window's two sampling instants, half a bit and one and
    // a half bits into the window: 125 and 375.
    constexpr std::uint32_t SamplingColumn(int instant) const {
        return static_cast<std::uint32_t>(kColumnsPerSample * (samplesPerBit / 2 + instant * samplesPerBit));
    }
    // The row coordinate of value v, rowsPerUnit v + zeroRow, in double:
    // rows count upwards from the picture's bottom row 0.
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
    // Row of a threshold, which lies inside the picture.
    constexpr std::uint32_t Row(double v) const { return static_cast<std::uint32_t>(ValueRow(v)); }
    // Distance of value v's row coordinate from the picture's top edge, in
    // pixels downwards: where a scale beside the picture marks v.
    constexpr double TopOffset(double v) const { return kPictureHeight - RowCoordinate(v); }
};
inline constexpr EyeGeometry kPr4Eye{kSamplesPerBit, 100, 200, {0.5, -0.5}, 2};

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
// than 50 rows (0.4 of their distance), so crosses never touch.
constexpr CrosshairStrokes Crosshairs(const EyeGeometry& eye) {
    constexpr std::uint32_t kArm = 20;
    std::uint32_t arm = kArm;
    for (int i = 1; i < eye.thresholdCount; ++i) {
        const std::uint32_t gap = eye.Row(eye.thresholds[i - 1]) - eye.Row(eye.thresholds[i]);
        arm = std::min(arm, gap * 2 / 5);
    }
    CrosshairStrokes c;
    for (int instant = 0; instant < 2; ++instant) {
        const std::uint32_t x = eye.SamplingColumn(instant);
        for (int t = 0; t < eye.thresholdCount; ++t) {
            const std::uint32_t y = eye.Row(eye.thresholds[t]);
            c.strokes[c.count++] = {x, y + arm, x, y - arm};
            c.strokes[c.count++] = {x - arm, y, x + arm, y};
        }
    }
    return c;
}

// The plain eye with the target's thresholds; kPr4Eye for PR4.
EyeGeometry EyeFor(Target target);
