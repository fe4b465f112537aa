// Eye-height markers: at both sampling instants of the picture, one short
// vertical bar per eye from the lower level's largest sample to the upper
// level's smallest, drawn over every frame as the crosshairs are.
#pragma once

#include "display/FrameRenderer.h"
#include "measure/EyeMeasurements.h"
#include "raster/raster.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace display {

// The bars' colours, kEyeHeightColour for an open eye and kClosedEyeColour
// for a closed one's overlap, are named in DisplayPalette.h.
// Bars are three columns wide, centred on the sampling column.
inline constexpr std::uint32_t kEyeHeightHalfWidth = 1;

// One eye's opening at the instants: the lower level's largest sample and
// the upper level's smallest. high < low for a closed eye; NaN for a level
// that has no instants, and then no bar is drawn.
struct EyeOpening {
    double low;
    double high;
};

// Each eye's opening: lower level's maximum, upper level's minimum.
std::vector<EyeOpening> EyeOpenings(const measure::EyeMeasurements& figures);

// Columns x1..x2 of rows y1..y2, y1 <= y2, all inside the picture; closed:
// the bar is a closed eye's overlap (the upper level's smallest sample below
// the lower level's largest), drawn in its own colour.
struct EyeHeightBar {
    std::uint32_t x1, y1, x2, y2;
    bool closed = false;
};

inline constexpr int kMaxEyeHeightBars = 2 * kMaxThresholds;
struct EyeHeightMarkers {
    std::array<EyeHeightBar, kMaxEyeHeightBars> bars{};
    int count = 0;
};

// The bars of up to kMaxThresholds eyes, instant by instant: rows from the
// eye's vertical scale (truncated as ValueToRow does), held to 0..399 as
// traces are, and ordered, so a closed eye's bar covers the overlap. An eye
// wholly above or below the picture gets no bar.
EyeHeightMarkers EyeHeightMarkersFor(const EyeGeometry& eye, std::span<const EyeOpening> openings);

// Draws the bars in kEyeHeightColour, a closed eye's in kClosedEyeColour, then the crosshair strokes again over
// them, so that the crosshairs stay whole.
void DrawEyeHeightMarkers(raster::RowTable rows, const EyeHeightMarkers& markers, const CrosshairStrokes& crosshairs);

} // namespace display
