// Eye-height bars: geometry from the eye's scale, drawn with the raster fills.
#include "display/EyeHeightMarkers.h"

#include <algorithm>
#include <cmath>

namespace display {

namespace {

std::uint32_t BarRow(const EyeGeometry& eye, double v) { return static_cast<std::uint32_t>(eye.HeldRow(v)); }

} // namespace

EyeHeightMarkers EyeHeightMarkersFor(const EyeGeometry& eye, std::span<const EyeOpening> openings) {
    EyeHeightMarkers markers;
    const std::size_t eyes = std::min<std::size_t>(openings.size(), kMaxThresholds);
    for (int instant = 0; instant < 2; ++instant) {
        const std::uint32_t x = eye.SamplingColumn(instant);
        for (std::size_t e = 0; e < eyes; ++e) {
            const EyeOpening& opening = openings[e];
            if (std::isnan(opening.low) || std::isnan(opening.high)) continue;
            // An eye wholly beyond one edge (an enlarged scale) has no bar,
            // rather than a sliver on the border.
            const double lowRow = eye.RowCoordinate(opening.low), highRow = eye.RowCoordinate(opening.high);
            if ((lowRow < 0.0 && highRow < 0.0) || (lowRow >= kPictureHeight && highRow >= kPictureHeight)) continue;
            const std::uint32_t a = BarRow(eye, opening.low);
            const std::uint32_t b = BarRow(eye, opening.high);
            // At a sampling phase a bar can sit on the picture's side edge,
            // where it stops.
            markers.bars[markers.count++] = {x < kEyeHeightHalfWidth ? 0 : x - kEyeHeightHalfWidth, std::min(a, b),
                                             std::min(x + kEyeHeightHalfWidth, kPictureWidth - 1), std::max(a, b),
                                             opening.high < opening.low};
        }
    }
    return markers;
}

void DrawEyeHeightMarkers(raster::RowTable rows, const EyeHeightMarkers& markers, const CrosshairStrokes& crosshairs) {
    for (int i = 0; i < markers.count; ++i) {
        const EyeHeightBar& bar = markers.bars[i];
        raster::RectSolidAligned(rows, bar.x1, bar.y1, bar.x2, bar.y2, bar.closed ? kClosedEyeColour : kEyeHeightColour);
    }
    DrawCrosshairs(rows, crosshairs);
}

std::vector<EyeOpening> EyeOpenings(const measure::EyeMeasurements& figures) {
    std::vector<EyeOpening> openings;
    for (std::size_t e = 0; e < figures.eyes.size(); ++e)
        openings.push_back({figures.levels[e].max, figures.levels[e + 1].min});
    return openings;
}

} // namespace display
