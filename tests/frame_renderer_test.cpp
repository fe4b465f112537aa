// The frame renderer: the vertical scale, the window choice, the golden first
// frame and the phosphor decay over many frames.
#include "display/DisplayPalette.h"
#include "display/FrameRenderer.h"
#include "signal/SignalModel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <tuple>
#include <sstream>
#include <vector>

#ifndef PR4EYE_FIXTURES
#error "PR4EYE_FIXTURES must name the fixture folder"
#endif

namespace {

// Checks the frame renderer from the arithmetic up to finished pictures. The plain tests cover the
// value-to-row scale, the crosshair strokes, the fade and the palette on fixed inputs. The
// fixture's tests first synthesise a waveform from the reset random sequence, then let the window
// choice and RenderFrame draw on from that sequence, so the order and number of draws decide the
// expected pictures. RenderFrame writes palette indices through a row table into the store, calls
// the given callback with the picture at full intensity, and fades it before returning.
TEST(ValueToRow, MapsValuesToRowsInDoublePrecision) {
    const std::pair<float, int> cases[] = {
        {0.0f, 200}, {1.0f, 300}, {-1.0f, 100}, {0.5f, 250}, {-0.5f, 150},
        {-0.0000001f, 199},  // single precision would round this to row 200
        {1.634f, 363}, {-1.634f, 36},
    };
    for (const auto& [v, row] : cases) EXPECT_EQ(display::ValueToRow(v), row) << "v=" << v;
}

TEST(TraceRow, HoldsRowsInsideThePictureAndOtherwiseEqualsValueToRow) {
    // Rows are 200 + 100 * v with the fraction dropped, then held to 0..399. -1.98f gives 1 and
    // not 2 because the nearest float lies slightly beyond -1.98, so the row is just under 2. At
    // 3e38f the unclamped row is far outside the range of int, so the limit has to apply before
    // the conversion.
    const std::pair<float, int> cases[] = {
        {0.0f, 200}, {-0.0000001f, 199}, {1.99f, 399}, {2.0f, 399}, {2.5f, 399}, {-1.98f, 1},
        {-2.0f, 0}, {-2.005f, 0}, {-7.0f, 0}, {3e38f, 399}, {-3e38f, 0},
    };
    for (const auto& [v, row] : cases) EXPECT_EQ(display::TraceRow(v), row) << "v=" << v;
}

TEST(Crosshairs, ThePr4EyeGivesTheEightPlainStrokes) {
    const display::Stroke plain[] = {
        {125, 270, 125, 230}, {105, 250, 145, 250}, {125, 170, 125, 130}, {105, 150, 145, 150},
        {375, 270, 375, 230}, {355, 250, 395, 250}, {375, 170, 375, 130}, {355, 150, 395, 150},
    };
    const display::CrosshairStrokes c = display::Crosshairs(display::kPr4Eye);
    ASSERT_EQ(c.count, 8);
    for (int i = 0; i < 8; ++i) {
        const display::Stroke& s = c.strokes[i];
        // Ties compare the four coordinates in order, so swapping a stroke's two ends counts as a
        // difference.
        EXPECT_EQ(std::tie(s.x1, s.y1, s.x2, s.y2), std::tie(plain[i].x1, plain[i].y1, plain[i].x2, plain[i].y2))
            << "stroke " << i;
    }
}

TEST(Crosshairs, MoreThresholdsGiveMoreCrossesThatNeverTouch) {
    // EPR4: thresholds +-0.75, +-0.25, 50 rows apart; E2PR4: +-5/6, +-1/2,
    // +-1/6, 33 or 34 rows apart.
    struct Case {
        display::EyeGeometry eye;
        // Two crosses per threshold, one in each column, and two strokes per cross: 4 thresholds
        // give 16, 6 give 24.
        int count;
        // Half a stroke's length. Neighbouring crosses stay apart only while twice the arm is less
        // than their spacing: 40 of 50 rows for EPR4, 26 of 33 for E2PR4, where an arm of 20 would
        // overlap.
        std::uint32_t arm;
        // Row of the highest threshold: 200 + 100 * 0.75 = 275, and 200 + 100 * 5/6 = 283.3, cut
        // to 283.
        std::uint32_t topRow;
    };
    const Case cases[] = {
        {{signal_model::kSamplesPerBit, 100, 200, {0.75, 0.25, -0.25, -0.75}, 4}, 16, 20, 275},
        {{signal_model::kSamplesPerBit, 100, 200, {5.0 / 6, 0.5, 1.0 / 6, -1.0 / 6, -0.5, -5.0 / 6}, 6}, 24, 13, 283},
    };
    for (const Case& k : cases) {
        const display::CrosshairStrokes c = display::Crosshairs(k.eye);
        ASSERT_EQ(c.count, k.count);
        EXPECT_EQ(c.strokes[0].x1, 125u);
        EXPECT_EQ(c.strokes[0].y1, k.topRow + k.arm);
        EXPECT_EQ(c.strokes[1].x2 - c.strokes[1].x1, 2 * k.arm);
        // The first half of the strokes belongs to column 125, from the top threshold down, with
        // the vertical stroke at each even index; the second half starts over at column 375.
        EXPECT_EQ(c.strokes[k.count / 2].x1, 375u);
        // Vertical strokes of neighbouring crosses leave a gap.
        for (int i = 2; i < k.count / 2; i += 2) EXPECT_LT(c.strokes[i].y1, c.strokes[i - 2].y2) << i;
    }
}

// A 504 x 400 store as the renderer expects it, and the program's first Run.
class FirstRun : public ::testing::Test {
protected:
    // The order matters: the reset fixes the sequence, the synthesis needs the pulse table, and it
    // uses up kSlotCount draws, so the next draw in a test is the first window's.
    void SetUp() override {
        signal_model::ResetRandom();
        signal_model::BuildPulseTable();
        signal_model::SynthesizeWaveform();
    }
    std::vector<std::uint8_t> store = std::vector<std::uint8_t>(display::kPictureRowBytes * display::kPictureHeight, 0);
    // Points into store, so store must be declared before it and must not be reallocated
    // afterwards.
    std::vector<std::uint8_t*> rows = raster::BuildRowTable(store.data(), display::kPictureRowBytes, display::kPictureHeight);
};

TEST_F(FirstRun, FirstFrameUsesThePublishedWindowStarts) {
    const int expected[] = {2800, 3500, 3490, 2760, 5850, 4030, 5460, 6380, 4030, 2530, 4800, 4960, 810, 5150, 3700};
    for (int start : expected) EXPECT_EQ(display::WindowStart(signal_model::NextRandom()), start);
    // RenderFrame takes exactly those 15 draws: after it, the sequence goes on
    // as after 15 plain draws.
    signal_model::ResetRandom();
    signal_model::SynthesizeWaveform();
    display::RenderFrame(rows.data(), [] {});
    const int afterFrame = signal_model::NextRandom();
    signal_model::ResetRandom();
    // Replays the synthesis draws and one draw per window without rendering. One draw too many or
    // too few in RenderFrame would leave the two sequences out of step.
    for (int i = 0; i < signal_model::kSlotCount + display::kWindowsPerFrame; ++i) signal_model::NextRandom();
    EXPECT_EQ(afterFrame, signal_model::NextRandom());
}

TEST_F(FirstRun, WindowSamplesLandOnTheirRows) {
    EXPECT_EQ(display::ValueToRow(signal_model::Waveform[2800]), 266);
    EXPECT_EQ(display::ValueToRow(signal_model::Waveform[2810]), 269);
    EXPECT_EQ(display::ValueToRow(signal_model::Waveform[2820]), 132);
    EXPECT_EQ(display::WindowStart(0), 200);
    EXPECT_EQ(display::WindowStart(699), 7190);
    // Starts are 200 + 10 * (draw % 700), so 699 gives the last start, 7190, and 700 wraps round
    // to 200. The largest draw tested, 32767, leaves 567 and gives 5870.
    EXPECT_EQ(display::WindowStart(700), 200);
    EXPECT_EQ(display::WindowStart(32767), 200 + 10 * (32767 % 700));
}

TEST_F(FirstRun, WindowPolylineVisitsColumnsZeroTo498AndTheSampleVertices) {
    display::DrawEyeWindow(rows.data(), 2800);
    // Samples are 25 columns apart, so vertex 19 lies at column 475.
    for (int p = 0; p <= 19; ++p)
        EXPECT_EQ(rows[display::ValueToRow(signal_model::Waveform[2800 + p])][25 * p], display::kTraceColour) << "vertex " << p;
    for (std::uint32_t y = 0; y < display::kPictureHeight; ++y) EXPECT_EQ(rows[y][499], 0) << "row " << y;
    for (std::uint32_t x = 0; x < 499; ++x) {
        int lit = 0;
        for (std::uint32_t y = 0; y < display::kPictureHeight; ++y) lit += rows[y][x] == display::kTraceColour;
        // At least one, not exactly one, because a steep segment lights several rows in the same
        // column.
        EXPECT_GE(lit, 1) << "column " << x;
    }
}

std::string Describe(std::uint32_t x, std::uint32_t y, int got, int want) {
    std::ostringstream s;
    s << "first difference at (" << x << ", " << y << "): got " << got << ", want " << want;
    return s.str();
}

// Writes the picture as a binary PGM (row 399 on top) for a look when a comparison fails.
void WritePgm(const std::string& path, const std::vector<std::uint8_t>& picture) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << display::kPictureWidth << " " << display::kPictureHeight << "\n255\n";
    // The test comes before the decrement, so the unsigned y runs from 399 down to 0 and the loop
    // ends there; a y >= 0 condition would never fail. Only the 500 visible bytes of each 504-byte
    // row are written.
    for (std::uint32_t y = display::kPictureHeight; y-- > 0;)
        out.write(reinterpret_cast<const char*>(picture.data() + y * display::kPictureRowBytes), display::kPictureWidth);
}

TEST_F(FirstRun, FirstFrameMatchesTheGoldenPicture) {
    // The golden picture comes from an independent model (fixtures/reference_model.py).
    std::vector<std::uint8_t> golden(store.size(), 0);
    std::ifstream in(PR4EYE_FIXTURES "/first_frame.txt");
    // Without this stop, a missing file would leave golden all zero and look like a drawing error.
    ASSERT_TRUE(in) << "missing fixture first_frame.txt";
    // The fixture lists x, y and palette index for the pixels that are set; those it leaves out
    // stay 0.
    std::uint32_t x, y, c;
    while (in >> x >> y >> c) golden[y * display::kPictureRowBytes + x] = static_cast<std::uint8_t>(c);

    std::vector<std::uint8_t> shown;
    int presents = 0;
    display::RenderFrame(rows.data(), [&] {
        // The copy has to be made inside the callback, because store has already faded one step
        // when RenderFrame returns.
        shown = store;
        ++presents;
    });
    // Also guards the loop below, which would index an empty shown if the callback had not run.
    ASSERT_EQ(presents, 1);
    for (std::uint32_t yy = 0; yy < display::kPictureHeight; ++yy)
        for (std::uint32_t xx = 0; xx < display::kPictureRowBytes; ++xx) {
            const std::size_t i = yy * display::kPictureRowBytes + xx;
            if (shown[i] != golden[i]) {
                WritePgm("first_frame_got.pgm", shown);
                WritePgm("first_frame_want.pgm", golden);
                FAIL() << Describe(xx, yy, shown[i], golden[i]) << " (pictures written as first_frame_*.pgm)";
            }
        }

    // After the fade: traces 126, border 9, crosshairs 1, the rest 0.
    for (std::size_t i = 0; i < store.size(); ++i) {
        // A fade step takes one from a nonzero byte here and leaves 0 at 0, so nothing wraps round
        // to 255.
        const std::uint8_t want = golden[i] == 0 ? 0 : static_cast<std::uint8_t>(golden[i] - 1);
        ASSERT_EQ(store[i], want) << "byte " << i;
    }
}

TEST_F(FirstRun, TracesStayInsideRows36To363AndNeverCoverBorderOrCrosshairs) {
    for (int frame = 0; frame < 200; ++frame) {
        // An ASSERT inside the callback returns from the callback only, so later frames still run
        // after a failure. Because the store carries over, each frame also checks that border and
        // crosshairs are redrawn at full value over their faded copies.
        display::RenderFrame(rows.data(), [&] {
            for (std::uint32_t y = 0; y < display::kPictureHeight; ++y)
                for (std::uint32_t x = 0; x < display::kPictureRowBytes; ++x) {
                    const std::uint8_t v = rows[y][x];
                    const bool border = x < display::kPictureWidth && (x == 0 || x == 499 || y == 0 || y == 399);
                    if (border) {
                        ASSERT_EQ(v, display::kBorderColour) << "(" << x << "," << y << ")";
                    }
                    if (x >= display::kPictureWidth) {
                        ASSERT_EQ(v, 0) << "(" << x << "," << y << ")";
                    }
                    if ((y < 36 || y > 363) && !border) {
                        ASSERT_EQ(v, 0) << "(" << x << "," << y << ")";
                    }
                }
            // The ranges leave out the strokes' end points, row 230 and column 395.
            for (std::uint32_t y = 231; y <= 270; ++y) ASSERT_EQ(rows[y][125], display::kCrosshairColour);
            for (std::uint32_t x = 355; x <= 394; ++x) ASSERT_EQ(rows[150][x], display::kCrosshairColour);
        });
    }
}

TEST(Fade, ATracePixelFadesThroughTheRampAndClearsAfter32Steps) {
    // A lone trace pixel never crossed again is shown at intensities 31 .. 1
    // in 31 consecutive frames and is 0 after the 32nd fade.
    std::vector<std::uint8_t> store(display::kPictureRowBytes * display::kPictureHeight, 0);
    const auto rows = raster::BuildRowTable(store.data(), display::kPictureRowBytes, display::kPictureHeight);
    std::uint8_t palette[display::kPaletteBytes] = {};
    display::WriteDisplayPalette(palette);
    rows[10][10] = display::kTraceColour;
    for (int step = 0; step < 31; ++step) {
        const std::uint8_t v = rows[10][10];
        EXPECT_EQ(v, display::kTraceColour - step);
        // Bytes 1 and 2 of a four-byte entry are green and blue. Step 0 reads entry 127 at 248,
        // step 30 reads entry 97 at 8.
        EXPECT_EQ(palette[4 * v + 1], 248 - 8 * step);
        EXPECT_EQ(palette[4 * v + 2], 248 - 8 * step);
        raster::FadeStep(rows.data(), display::kPictureHeight, display::kPictureRowBytes);
    }
    EXPECT_EQ(rows[10][10], 96);  // intensity 0: black
    // From 96 the value drops straight to 0 and not to 95, so an old trace does not run on down
    // into the border's entry 10 and the crosshairs' entry 2.
    raster::FadeStep(rows.data(), display::kPictureHeight, display::kPictureRowBytes);
    EXPECT_EQ(rows[10][10], 0);
}

TEST(DisplayPalette, HoldsTheTraceRampBorderAndCrosshairColours) {
    std::uint8_t palette[display::kPaletteBytes] = {};
    display::WriteDisplayPalette(palette);
    for (int i = 0; i < display::kPaletteEntries; ++i) {
        const std::uint8_t* e = palette + 4 * i;
        int g = 0, b = 0;
        // The ramp climbs by 8 per entry, from black at 96 to 248 at 127.
        if (i >= 96 && i <= 127) g = b = 8 * (i - 96);
        if (i == 2) g = 128;
        if (i == 10) g = 255;
        EXPECT_EQ(e[0], 0) << "entry " << i;
        EXPECT_EQ(e[1], g) << "entry " << i;
        EXPECT_EQ(e[2], b) << "entry " << i;
        EXPECT_EQ(e[3], 0) << "entry " << i;
    }
    EXPECT_EQ(palette[4 * 127 + 1], 248);
}

} // namespace
