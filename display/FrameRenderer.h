// The eye-trace frame renderer: overlays fifteen random two-bit stretches of
// Waveform onto the picture, redraws border and crosshairs, presents, fades.
#pragma once

#include "display/DisplayPalette.h"
#include "display/EyeGeometry.h"
#include "raster/raster.h"
#include "signal/SignalModel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace display {

inline constexpr int kWindowsPerFrame = 15;

// Bitmap row of waveform value v on the plain eye's scale: kPr4Eye.ValueRow,
// trunc(100 v + 200) in double.
int ValueToRow(float v);

// First sample of the eye window chosen by draw r: one of the bit-cell
// boundaries 200, 210, ..., 7190.
int WindowStart(int r);

// Where a frame's windows come from instead of Waveform: a signal at ten
// samples per bit, its instants 5 more than a multiple of 10, and the choice
// of each window's first sample, a bit-cell boundary with 20 samples after it.
struct TraceSource {
    const float* signal = nullptr;
    std::function<std::size_t()> nextWindowStart;

    const float* NextWindow() const { return signal + nextWindowStart(); }
};

// Windows from anywhere in a whole signal of at least 21 samples: every
// bit-cell boundary 0, 10, ... with 20 samples after it, each window chosen
// by two NextRandom draws (30 random bits). The signal must outlive it.
TraceSource WholeSignalSource(std::span<const float> signal);

// The row a trace vertex is drawn in: kPr4Eye.HeldRow(v), ValueToRow(v) held
// to 0..399. Strong noise or a large equaliser
// gain takes values beyond the picture's -2..+2; the waveform keeps them.
int TraceRow(float v);

// Draws one window of waveform, samples start..start+20, as a 20-segment
// polyline in kTraceColour: sample start+p at column 25p (row TraceRow), the
// last segment ending at column 499. waveform holds kWaveformLength samples.
void DrawEyeWindow(raster::RowTable rows, int start, const float* waveform = signal_model::Waveform.data());
// The same for the window whose samples are window[0..20], its rows on
// scale (TraceRow's for the default).
void DrawEyeWindow(raster::RowTable rows, const float* window, const VerticalScale& scale = {});

// Counts one window into planes, walking exactly the segments DrawEyeWindow
// draws: each visited counter gains 1 (saturating) and its picture pixel is
// set to its shade; see raster::LineCount. Returns the larger of atLeast
// and the largest count the window left.
std::uint32_t CountEyeWindow(const raster::CountPlanes& planes, int start, const raster::CountShade& shade,
                             const float* waveform = signal_model::Waveform.data());
std::uint32_t CountEyeWindow(const raster::CountPlanes& planes, const float* window, const raster::CountShade& shade,
                             const VerticalScale& scale = {}, std::uint32_t atLeast = 0);
// The same counting with no picture and no saturation (raster::LineTally),
// for a picture shaded later from the counts: a counter gains at most
// kSegmentsPerWindow, and callers keep every counter that far below the limit.
// Returns the larger of atLeast and the largest count the window left.
std::uint32_t TallyEyeWindow(raster::CountRowTable counts, const float* window, const VerticalScale& scale = {},
                             std::uint32_t atLeast = 0);

// The crosshair strokes in kCrosshairColour, drawn over whatever is there.
void DrawCrosshairs(raster::RowTable rows, const CrosshairStrokes& crosshairs);

// The picture border in kBorderColour, then the crosshairs.
void DrawBorderAndCrosshairs(raster::RowTable rows, const CrosshairStrokes& crosshairs = Crosshairs(kPr4Eye));

// A frame's drawing before it is shown: 15 windows of waveform (15
// NextRandom draws), the border and the crosshairs.
void DrawFrame(raster::RowTable rows, const CrosshairStrokes& crosshairs, const float* waveform = signal_model::Waveform.data());

// One frame: DrawFrame with the plain eye's crosshairs and Waveform, then
// present(), then one fade step over 400 rows of 504 bytes.
// rows is a 400-entry table over one contiguous store, bottom row first.
void RenderFrame(raster::RowTable rows, const std::function<void()>& present);
// The same with the crosshairs of another eye (the chosen target's
// thresholds), drawing from waveform.
void RenderFrame(raster::RowTable rows, const std::function<void()>& present, const CrosshairStrokes& crosshairs,
                 const float* waveform = signal_model::Waveform.data());
// The same with its windows from source instead of a waveform.
void RenderFrame(raster::RowTable rows, const std::function<void()>& present, const CrosshairStrokes& crosshairs,
                 const TraceSource& source);

} // namespace display
