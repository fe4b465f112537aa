// BER contour lines over the eye picture: each eye's contours at both
// sampling instants, one colour per rate, drawn over a frame as the
// eye-height markers are.
#pragma once

#include "display/DisplayPalette.h"
#include "display/EyeGeometry.h"
#include "measure/EyeMargins.h"
#include "raster/raster.h"

#include <array>
#include <cstdint>
#include <vector>

namespace display {

// Group 0, intensities 26..29: the contours of measure::kContourBers in
// order, white, cyan, orange and red, which stand out from the trace ramp
// and the density ramp alike. The entries have these colours only while
// contours are shown.
inline constexpr std::array<std::uint32_t, 4> kContourColours{26, 27, 28, 29};
inline constexpr std::array<std::array<std::uint8_t, 3>, 4> kContourRgb{
    {{255, 255, 255}, {0, 230, 255}, {255, 165, 0}, {255, 40, 40}}};

// A stroke in picture pixels (rows upwards from the bottom), every pixel
// inside the picture, in its contour's colour.
struct ContourStroke {
    std::uint32_t x1, y1, x2, y2;
    std::uint32_t colour;
};

// The strokes of every eye's contours at kContourBers, at both instants:
// phase p lies p bit periods right of the sampling column (contour phases
// are from the nominal instants, so `eye` is the eye at phase 0), a value in the
// row the eye's vertical scale gives, held to the picture as traces are.
std::vector<ContourStroke> ContourStrokes(const EyeGeometry& eye, const measure::EyeMargins& margins);

// Draws the strokes (their end pixels too).
void DrawContours(raster::RowTable rows, const std::vector<ContourStroke>& strokes);

// The palette with the contour colours in their entries.
PaletteBytes WithContourColours(PaletteBytes palette);

} // namespace display
