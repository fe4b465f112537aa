// The eye-trace frame renderer: overlays fifteen random two-bit stretches of
// Waveform onto the picture, redraws border and crosshairs, presents, fades.
#pragma once

#include "app/SignalModel.h"
#include "raster/raster.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

// The picture: 500 x 400 colour indices in a store whose rows are 504 bytes
// apart (the width rounded up to a multiple of 8). Columns 500..503 are never
// drawn into nor shown.
inline constexpr std::uint32_t kPictureWidth = 500;
inline constexpr std::uint32_t kPictureHeight = 400;
inline constexpr std::uint32_t kPictureRowBytes = 504;

// Colour indices: upper 3 bits a ramp group, lower 5 bits an intensity.
inline constexpr std::uint32_t kTraceColour = 127;      // group 3, intensity 31
inline constexpr std::uint32_t kBorderColour = 10;      // group 0, intensity 10
inline constexpr std::uint32_t kCrosshairColour = 2;    // group 0, intensity 2

inline constexpr int kWindowsPerFrame = 15;
inline constexpr int kSegmentsPerWindow = 20;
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
    // Row of a threshold: trunc(rowsPerUnit v + zeroRow), as ValueToRow.
    constexpr std::uint32_t Row(double v) const { return static_cast<std::uint32_t>(rowsPerUnit * v + zeroRow); }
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

// Bitmap row of waveform value v: trunc(100 v + 200), computed in double so
// that tiny negative values (about -8e-8, common at sampling instants) give
// row 199 rather than 200.
int ValueToRow(float v);

// First sample of the eye window chosen by draw r: one of the bit-cell
// boundaries 200, 210, ..., 7190.
int WindowStart(int r);

// The row a trace vertex is drawn in: ValueToRow(v) held to 0..399, as a
// scope's trace stops at the screen's edge. Strong noise or a large equaliser
// gain takes values beyond the picture's -2..+2; the waveform keeps them.
int TraceRow(float v);

// Draws one window, samples start..start+20, as a 20-segment polyline in
// kTraceColour: sample start+p at column 25p (row TraceRow), the last segment
// ending at column 499.
void DrawEyeWindow(raster::RowTable rows, int start);

// One frame: 15 windows (15 NextRandom draws), the border, eight crosshair
// strokes, then present(), then one fade step over 400 rows of 504 bytes.
// rows is a 400-entry table over one contiguous store, bottom row first.
void RenderFrame(raster::RowTable rows, const std::function<void()>& present);
// The same with the crosshairs of another eye (the chosen target's
// thresholds); RenderFrame(rows, present) is this with Crosshairs(kPr4Eye).
void RenderFrame(raster::RowTable rows, const std::function<void()>& present, const CrosshairStrokes& crosshairs);
