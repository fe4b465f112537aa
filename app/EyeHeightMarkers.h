// Eye-height markers: at both sampling instants of the picture, one short
// vertical bar per eye from the lower level's largest sample to the upper
// level's smallest, drawn over every frame as the crosshairs are.
#pragma once

#include "app/FrameRenderer.h"
#include "raster/raster.h"

#include <array>
#include <cstdint>
#include <span>

// Group 0, intensity 20: like the crosshairs, a marker fades to a black entry
// between frames and is drawn again before the next is shown. The palette
// entry has this colour only while the markers are shown.
inline constexpr std::uint32_t kEyeHeightColour = 20;
inline constexpr std::uint8_t kEyeHeightRed = 255;
inline constexpr std::uint8_t kEyeHeightGreen = 112;
inline constexpr std::uint8_t kEyeHeightBlue = 0;
// Bars are three columns wide, centred on the sampling column.
inline constexpr std::uint32_t kEyeHeightHalfWidth = 1;

// One eye's opening at the instants: the lower level's largest sample and
// the upper level's smallest. high < low for a closed eye; NaN for a level
// that has no instants, and then no bar is drawn.
struct EyeOpening {
    double low;
    double high;
};

// Columns x1..x2 of rows y1..y2, y1 <= y2, all inside the picture.
struct EyeHeightBar {
    std::uint32_t x1, y1, x2, y2;
};

inline constexpr int kMaxEyeHeightBars = 2 * kMaxThresholds;
struct EyeHeightMarkers {
    std::array<EyeHeightBar, kMaxEyeHeightBars> bars{};
    int count = 0;
};

// The bars of up to kMaxThresholds eyes, instant by instant: rows from the
// eye's vertical scale (truncated as ValueToRow does), held to 0..399 as
// traces are, and ordered, so a closed eye's bar covers the overlap.
EyeHeightMarkers EyeHeightMarkersFor(const EyeGeometry& eye, std::span<const EyeOpening> openings);

// Draws the bars in kEyeHeightColour, then the crosshair strokes again over
// them, so that the crosshairs stay whole.
void DrawEyeHeightMarkers(raster::RowTable rows, const EyeHeightMarkers& markers, const CrosshairStrokes& crosshairs);
