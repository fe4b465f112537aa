// The detector's input around its worst-margin decisions, drawn over the eye
// picture in a highlight colour as the contours are: each stretch's samples
// joined by straight lines, its decision at the sampling columns.
#pragma once

#include "display/ContourOverlay.h"
#include "display/DisplayPalette.h"
#include "display/EyeGeometry.h"

#include <array>
#include <cstdint>
#include <vector>

namespace display {

// Group 0, intensity 30, next to the contours' entries: bright yellow, which
// stands out from the trace ramp, the density ramp and the contours. The
// entry has this colour only while the margins are shown.
inline constexpr std::uint32_t kMarginColour = 30;
inline constexpr std::array<std::uint8_t, 3> kMarginRgb{255, 255, 0};

// One stretch: the detector's input z at consecutive bit instants (on the
// picture's value scale), decision the index of the decided instant in it.
struct MarginStretch {
    std::vector<double> z;
    int decision = 0;
};

// The strokes of every stretch, twice: with its decision at the first
// sampling column and at the second, one bit period (the eye's columns per
// bit) between neighbouring samples, so that the decision shows in both eyes
// as its trace would. Lines are cut at the picture's left and right edges
// (the value there interpolated) and held to its rows as traces are.
std::vector<ContourStroke> MarginStrokes(const EyeGeometry& eye, const std::vector<MarginStretch>& stretches);

// The palette with the margin colour in its entry.
PaletteBytes WithMarginColour(PaletteBytes palette);

} // namespace display
