// Eye-height markers: where the bars go on the eye's scale, and what drawing
// them changes in a picture.
#include "display/EyeHeightMarkers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(EyeHeightMarkers, BarsSpanEachOpeningAtBothInstants) {
    const std::vector<display::EyeOpening> openings{
        {-0.905, 0.104},               // open: rows trunc(109.5) and trunc(210.4)
        {0.3, 0.2},                    // closed: the bar covers the overlap, rows ordered
        {std::nan(""), 1.0},           // a level without instants: no bar
        {-5.0, 5.0},                   // beyond the picture: held to its rows
    };
    const display::EyeHeightMarkers m = display::EyeHeightMarkersFor(display::kPr4Eye, openings);
    const display::EyeHeightBar want[] = {
        {124, 109, 126, 210}, {124, 220, 126, 230}, {124, 0, 126, 399},
        {374, 109, 376, 210}, {374, 220, 376, 230}, {374, 0, 376, 399},
    };
    ASSERT_EQ(m.count, 6);
    for (int i = 0; i < m.count; ++i) {
        EXPECT_EQ(m.bars[i].closed, i % 3 == 1) << i;  // the second eye only
        EXPECT_EQ(m.bars[i].x1, want[i].x1) << i;
        EXPECT_EQ(m.bars[i].y1, want[i].y1) << i;
        EXPECT_EQ(m.bars[i].x2, want[i].x2) << i;
        EXPECT_EQ(m.bars[i].y2, want[i].y2) << i;
    }
}

TEST(EyeHeightMarkers, DrawBarsUnderWholeCrosshairsAndNothingElse) {
    std::vector<std::uint8_t> store(display::kPictureRowBytes * display::kPictureHeight, 0);
    const auto rows = raster::BuildRowTable(store.data(), display::kPictureRowBytes, display::kPictureHeight);
    const display::CrosshairStrokes crosshairs = display::Crosshairs(display::kPr4Eye);
    // Rows 105..205 open and 202..297 open; a closed eye over rows 230..240.
    const std::vector<display::EyeOpening> openings{{-0.95, 0.05}, {0.02, 0.97}, {0.4, 0.3}};
    display::DrawEyeHeightMarkers(rows.data(), display::EyeHeightMarkersFor(display::kPr4Eye, openings), crosshairs);

    // The crosshairs as they are drawn alone.
    std::vector<std::uint8_t> alone(store.size(), 0);
    const auto aloneRows = raster::BuildRowTable(alone.data(), display::kPictureRowBytes, display::kPictureHeight);
    for (int i = 0; i < crosshairs.count; ++i) {
        const display::Stroke& s = crosshairs.strokes[i];
        raster::LineSet(aloneRows.data(), s.x1, s.y1, s.x2, s.y2, display::kCrosshairColour);
    }
    for (std::uint32_t y = 0; y < display::kPictureHeight; ++y)
        for (std::uint32_t x = 0; x < display::kPictureRowBytes; ++x) {
            const bool inBar = (x >= 124 && x <= 126) || (x >= 374 && x <= 376);
            const bool closedRow = y >= 230 && y <= 240;
            const bool barRow = (y >= 105 && y <= 205) || (y >= 202 && y <= 297);
            const std::uint8_t got = store[y * display::kPictureRowBytes + x];
            const std::uint8_t crosshair = alone[y * display::kPictureRowBytes + x];
            const std::uint8_t want = crosshair != 0           ? crosshair
                                      : inBar && closedRow ? display::kClosedEyeColour
                                      : inBar && barRow    ? display::kEyeHeightColour
                                                           : 0;
            ASSERT_EQ(got, want) << "(" << x << "," << y << ")";
        }
}

} // namespace
