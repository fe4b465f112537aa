// Worst-margin stretches mapped into the picture as clipped line strokes.
#include "display/MarginOverlay.h"

#include <algorithm>
#include <cmath>

namespace display {

std::vector<ContourStroke> MarginStrokes(const EyeGeometry& eye, const std::vector<MarginStretch>& stretches) {
    std::vector<ContourStroke> strokes;
    const double columnsPerBit = static_cast<double>(eye.samplesPerBit) * kColumnsPerSample;
    const double right = kPictureWidth - 1.0;
    const auto row = [&](double v) { return static_cast<std::uint32_t>(eye.HeldRow(v)); };
    for (int instant = 0; instant < 2; ++instant) {
        const double centre = eye.SamplingColumn(instant);
        for (const MarginStretch& s : stretches)
            for (std::size_t i = 0; i + 1 < s.z.size(); ++i) {
                // The decided sample lands on the sampling column: with decision 2, sample 0 lies
                // two bit periods left of centre.
                double x1 = centre + (static_cast<double>(i) - s.decision) * columnsPerBit, x2 = x1 + columnsPerBit;
                double v1 = s.z[i], v2 = s.z[i + 1];
                // A sample that is not finite drops both lines meeting at it, which leaves a gap
                // in the stretch.
                if (x2 < 0.0 || x1 > right || !std::isfinite(v1) || !std::isfinite(v2)) continue;
                // Cut at the edges, the value interpolated along the line.
                const double slope = (v2 - v1) / (x2 - x1);
                // The value is moved first, as it needs the uncut x1: from (-20, 0) to (30, 1) the
                // slope is 0.02, so the line enters column 0 at 0.4.
                if (x1 < 0.0) v1 += slope * (0.0 - x1), x1 = 0.0;
                if (x2 > right) v2 -= slope * (x2 - right), x2 = right;
                strokes.push_back({static_cast<std::uint32_t>(std::lround(x1)), row(v1),
                                   static_cast<std::uint32_t>(std::lround(x2)), row(v2), kMarginColour});
            }
    }
    return strokes;
}

PaletteBytes WithMarginColour(PaletteBytes palette) {
    // Entries are four bytes apart, so entry 30 starts at byte 120; its fourth byte stays as it
    // was.
    for (int c = 0; c < 3; ++c) palette[4 * kMarginColour + c] = kMarginRgb[c];
    return palette;
}

} // namespace display
