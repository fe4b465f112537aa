// Contour polylines mapped into the picture and drawn as lines.
#include "display/ContourOverlay.h"

#include <algorithm>
#include <cmath>

namespace display {

// Turns contour loops, given as bit phase and signal value, into coloured pixel strokes, and draws
// them into a frame. The geometry supplies the sampling column and the row of each value, so the
// strokes hold only for the eye they were made from. A palette from WithContourColours has to be
// in use for the strokes to show in their own colours.
std::vector<ContourStroke> ContourStrokes(const EyeGeometry& eye, const measure::EyeMargins& margins) {
    std::vector<ContourStroke> strokes;
    const double columnsPerBit = static_cast<double>(eye.samplesPerBit) * kColumnsPerSample;
    for (int instant = 0; instant < 2; ++instant) {
        const double centre = eye.SamplingColumn(instant);
        const auto column = [&](double phase) {
            const double x = std::round(centre + phase * columnsPerBit);
            // Clamped while still a double, since converting a negative one to unsigned is
            // undefined.
            return static_cast<std::uint32_t>(std::clamp(x, 0.0, kPictureWidth - 1.0));
        };
        for (std::size_t b = 0; b < measure::kContourBers.size(); ++b)
            for (int e = 0; e < margins.EyeCount(); ++e)
                for (const measure::ContourLoop& loop : margins.Contour(e, measure::kContourBers[b])) {
                    for (std::size_t i = 0; i < loop.size(); ++i) {
                        const measure::ContourPoint& a = loop[i];
                        // The last point joins back to the first, closing the loop: n points give
                        // n strokes.
                        const measure::ContourPoint& c = loop[(i + 1) % loop.size()];
                        strokes.push_back({column(a.phase), static_cast<std::uint32_t>(eye.HeldRow(a.value)),
                                           column(c.phase), static_cast<std::uint32_t>(eye.HeldRow(c.value)),
                                           kContourColours[b]});
                    }
                }
    }
    return strokes;
}

void DrawContours(raster::RowTable rows, const std::vector<ContourStroke>& strokes) {
    for (const ContourStroke& s : strokes) {
        raster::LineSet(rows, s.x1, s.y1, s.x2, s.y2, s.colour);
        rows[s.y2][s.x2] = static_cast<std::uint8_t>(s.colour);  // LineSet leaves the end pixel
    }
}

PaletteBytes WithContourColours(PaletteBytes palette) {
    // Entries are four bytes apart, so colour 26 starts at byte 104; the fourth byte is left as it
    // was.
    for (std::size_t b = 0; b < kContourColours.size(); ++b)
        for (int c = 0; c < 3; ++c) palette[4 * kContourColours[b] + c] = kContourRgb[b][c];
    return palette;
}

} // namespace display
