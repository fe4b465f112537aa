// The vertical scale: every target at every scale choice, the rows it gives
// the traces, the density counts, the crosshairs, the eye-height bars and the
// axis's levels, and the default's rows exactly as they always were.
#include "display/EyeDisplay.h"
#include "display/EyeGeometry.h"
#include "display/EyeHeightMarkers.h"
#include "display/FrameRenderer.h"
#include "signal/SignalModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct ScaleCase {
    signal_model::Target target;
    display::ScaleChoice scale;
};

std::string CaseName(const ::testing::TestParamInfo<ScaleCase>& info) {
    return std::string(signal_model::TargetName(info.param.target)) + "At" + std::string(display::ScaleOption(info.param.scale));
}

void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << signal_model::TargetName(c.target) << " at scale " << display::ScaleOption(c.scale);
}

std::vector<ScaleCase> AllCases() {
    std::vector<ScaleCase> cases;
    for (signal_model::Target target : {signal_model::Target::PR4, signal_model::Target::EPR4, signal_model::Target::E2PR4})
        for (const display::ScaleChoiceName& choice : display::ScaleChoices()) cases.push_back({target, choice.choice});
    return cases;
}

class EveryScale : public ::testing::TestWithParam<ScaleCase> {
protected:
    display::EyeGeometry Eye() const { return display::EyeFor(GetParam().target, GetParam().scale); }
    // A picture store and its row table, all zero.
    std::vector<std::uint8_t> store = std::vector<std::uint8_t>(display::kPictureRowBytes * display::kPictureHeight, 0);
    std::vector<std::uint8_t*> rows = raster::BuildRowTable(store.data(), display::kPictureRowBytes, display::kPictureHeight);
};

// Each cross sits on its threshold's row, wholly inside the picture; at the
// default scale and at Fit every threshold has one, and at Fit every level
// lies in the picture with the margin kept free, the levels evenly spaced.
TEST_P(EveryScale, CrosshairsAndLevelsSitOnTheirRows) {
    const display::EyeGeometry eye = Eye();
    const display::CrosshairStrokes c = display::Crosshairs(eye);
    std::vector<int> crossedRows;
    for (int i = 1; i < c.count; i += 2) {
        const display::Stroke& across = c.strokes[i];
        const display::Stroke& down = c.strokes[i - 1];
        EXPECT_EQ(across.y1, across.y2);
        EXPECT_EQ(down.x1, down.x2);
        EXPECT_EQ(down.x1, (across.x1 + across.x2) / 2);
        EXPECT_EQ((down.y1 + down.y2) / 2, across.y1);
        EXPECT_GE(down.y2, 0u);
        EXPECT_LT(down.y1, display::kPictureHeight);
        if (i < c.count / 2) crossedRows.push_back(static_cast<int>(across.y1));
    }
    // Arms are alike: a threshold is crossed when its arms fit in the picture.
    const int arm = c.count > 0 ? static_cast<int>(c.strokes[0].y1 - c.strokes[0].y2) / 2 : 20;
    std::vector<int> shownRows;
    for (int t = 0; t < eye.thresholdCount; ++t) {
        const int row = eye.ValueRow(eye.thresholds[t]);
        if (row - arm >= 0 && row + arm < static_cast<int>(display::kPictureHeight)) shownRows.push_back(row);
    }
    EXPECT_EQ(crossedRows, shownRows);
    const display::ScaleChoice scale = GetParam().scale;
    if (scale == display::ScaleChoice::One || scale == display::ScaleChoice::Fit) {
        EXPECT_EQ(c.count, 4 * eye.thresholdCount);
    }

    const std::vector<display::LevelMark> levels = display::LevelMarks(GetParam().target);
    ASSERT_EQ(levels.size(), signal_model::TargetLevels(GetParam().target).size());
    for (const display::LevelMark& level : levels) {
        const int row = eye.ValueRow(level.value);
        EXPECT_EQ(eye.vertical.Shows(level.value), row >= 0 && row < static_cast<int>(display::kPictureHeight)) << level.label;
        if (scale == display::ScaleChoice::One || scale == display::ScaleChoice::Fit) {
            EXPECT_TRUE(eye.vertical.Shows(level.value)) << level.label;
        }
        if (scale == display::ScaleChoice::Fit) {
            EXPECT_GE(row, display::kFitMargin) << level.label;
            EXPECT_LE(row, static_cast<int>(display::kPictureHeight) - display::kFitMargin) << level.label;
        }
    }
    if (scale == display::ScaleChoice::Fit) {
        const int step = eye.ValueRow(levels[0].value) - eye.ValueRow(levels[1].value);
        for (std::size_t i = 1; i < levels.size(); ++i)
            EXPECT_NEAR(eye.RowCoordinate(levels[i - 1].value) - eye.RowCoordinate(levels[i].value), step, 1e-9);
    }
}

// A flat trace at a value is drawn, and counted, in the value's row on the
// scale; the eye-height bars span the rows of their opening.
TEST_P(EveryScale, TracesCountsAndBarsFollowTheScale) {
    const display::EyeGeometry eye = Eye();
    for (const double v : {0.0, 0.25, -0.5, 1.0 / 3.0, -1.0}) {
        std::fill(store.begin(), store.end(), 0);
        std::array<float, signal_model::kWindowSamples + 1> flat;
        flat.fill(static_cast<float>(v));
        display::DrawEyeWindow(rows.data(), flat.data(), eye.vertical);
        const int row = eye.HeldRow(static_cast<float>(v));
        // Columns 0..498: the last segment's end point is not drawn.
        for (std::uint32_t x : {0u, 250u, display::kPictureWidth - 2}) EXPECT_EQ(rows[row][x], display::kTraceColour) << v << " " << x;
        EXPECT_EQ(std::count(store.begin(), store.end(), display::kTraceColour), static_cast<long>(display::kPictureWidth - 1)) << v;

        display::EyeDisplay display;
        display.SetPersistence(display::Persistence::Density(), rows.data());
        display.SetScale(eye.vertical);
        const std::vector<float> signal(signal_model::kWindowSamples + 1, static_cast<float>(v));
        display.DrawTraces(rows.data(), display::WholeSignalSource(signal));
        EXPECT_EQ(display.Counts()[std::size_t{static_cast<std::uint32_t>(row)} * display::kPictureRowBytes + 250],
                  static_cast<std::uint32_t>(display::kWindowsPerFrame)) << v;
    }
    const std::vector<display::EyeOpening> openings{{-0.1, 0.1}};
    const display::EyeHeightMarkers m = display::EyeHeightMarkersFor(eye, openings);
    ASSERT_EQ(m.count, 2);
    EXPECT_EQ(static_cast<int>(m.bars[0].y1), eye.HeldRow(-0.1));
    EXPECT_EQ(static_cast<int>(m.bars[0].y2), eye.HeldRow(0.1));
}

INSTANTIATE_TEST_SUITE_P(VerticalScale, EveryScale, ::testing::ValuesIn(AllCases()), CaseName);

TEST(VerticalScale, TheDefaultIsTodaysScaleForEveryTarget) {
    for (signal_model::Target target : {signal_model::Target::PR4, signal_model::Target::EPR4, signal_model::Target::E2PR4}) {
        EXPECT_EQ(display::VerticalScaleFor(target, display::ScaleChoice::One), display::VerticalScale{});
        EXPECT_EQ(display::EyeFor(target).vertical, display::kPr4Eye.vertical);
    }
    const display::CrosshairStrokes plain = display::Crosshairs(display::kPr4Eye), pr4 = display::Crosshairs(display::EyeFor(signal_model::Target::PR4, display::ScaleChoice::One));
    ASSERT_EQ(plain.count, pr4.count);
    for (int i = 0; i < plain.count; ++i) {
        EXPECT_EQ(plain.strokes[i].y1, pr4.strokes[i].y1);
        EXPECT_EQ(plain.strokes[i].y2, pr4.strokes[i].y2);
    }
    // Every sample of the waveform lands where TraceRow, the renderer's own
    // mapping, puts it.
    signal_model::BuildPulseTable();
    signal_model::ResetRandom();
    signal_model::SynthesizeWaveform();
    const display::VerticalScale plainScale;
    for (float v : signal_model::Waveform) ASSERT_EQ(plainScale.HeldRow(v), display::TraceRow(v)) << v;
}

TEST(VerticalScale, ScaleChoicesAndLabels) {
    EXPECT_EQ(display::VerticalScaleFor(signal_model::Target::PR4, display::ScaleChoice::Two), (display::VerticalScale{200, 200}));
    EXPECT_EQ(display::VerticalScaleFor(signal_model::Target::EPR4, display::ScaleChoice::Three), (display::VerticalScale{300, 200}));
    EXPECT_EQ(display::VerticalScaleFor(signal_model::Target::PR4, display::ScaleChoice::Fit), (display::VerticalScale{160, 200}));
    EXPECT_EQ(display::VerticalScaleFor(signal_model::Target::E2PR4, display::ScaleChoice::Fit), (display::VerticalScale{159, 200}));  // levels 53 rows apart

    const std::pair<const char*, std::optional<display::ScaleChoice>> parses[] = {
        {"1", display::ScaleChoice::One}, {"2", display::ScaleChoice::Two}, {"3", display::ScaleChoice::Three}, {"fit", display::ScaleChoice::Fit},
        {"", std::nullopt},      {"4", std::nullopt},     {"Fit", std::nullopt},      {"1.0", std::nullopt},
        {" 2", std::nullopt},    {"0", std::nullopt},
    };
    for (const auto& [text, want] : parses) EXPECT_EQ(display::ParseScale(text), want) << "'" << text << "'";
    for (const display::ScaleChoiceName& choice : display::ScaleChoices()) EXPECT_EQ(display::ParseScale(display::ScaleOption(choice.choice)), choice.choice);

    const auto labels = [](signal_model::Target target) {
        std::vector<std::string> out;
        for (const display::LevelMark& mark : display::LevelMarks(target)) out.push_back(mark.label);
        return out;
    };
    EXPECT_EQ(labels(signal_model::Target::PR4), (std::vector<std::string>{"+1", "0", "-1"}));
    EXPECT_EQ(labels(signal_model::Target::EPR4), (std::vector<std::string>{"+1", "+1/2", "0", "-1/2", "-1"}));
    EXPECT_EQ(labels(signal_model::Target::E2PR4), (std::vector<std::string>{"+1", "+2/3", "+1/3", "0", "-1/3", "-2/3", "-1"}));
}

// At an enlarged scale, an eye beyond the picture's edge has no bar, and the
// thresholds there no cross.
TEST(VerticalScale, EyesBeyondTheEdgeHaveNoMarks) {
    const display::EyeGeometry eye = display::EyeFor(signal_model::Target::EPR4, display::ScaleChoice::Three);  // thresholds +-0.75 at rows 425 and -25
    EXPECT_EQ(display::Crosshairs(eye).count, 8);
    const std::vector<display::EyeOpening> openings{{-0.95, -0.7}, {-0.2, 0.2}, {0.7, 0.95}};
    const display::EyeHeightMarkers m = display::EyeHeightMarkersFor(eye, openings);
    ASSERT_EQ(m.count, 2);
    EXPECT_EQ(m.bars[0].y1, 140u);
    EXPECT_EQ(m.bars[0].y2, 260u);
}

} // namespace

// A sampling phase moves every cross by the phase times a bit's 250 columns
// (rounded half away from zero), the eye-height bars with them; at half a
// bit either way the two sampling points are the left edge and the middle.
// Arms and bars stop at the picture's side edges.
TEST(SamplingPhase, CrossesAndBarsMoveByThePhaseTimesABitWidth) {
    const struct {
        double phase;
        std::uint32_t first, second;  // the sampling columns
    } cases[] = {{0.0, 125, 375}, {0.05, 138, 388}, {-0.05, 112, 362}, {0.2, 175, 425},
                 {-0.3, 50, 300}, {0.5, 0, 250},    {-0.5, 0, 250},    {0.45, 238, 488}};
    const std::vector<display::EyeOpening> openings{{-0.8, -0.2}, {0.2, 0.8}};
    for (const auto& c : cases) {
        for (signal_model::Target target : {signal_model::Target::PR4, signal_model::Target::E2PR4}) {
            const display::EyeGeometry eye = display::EyeFor(target, display::ScaleChoice::One, c.phase);
            const display::EyeGeometry still = display::EyeFor(target, display::ScaleChoice::One);
            const display::CrosshairStrokes moved = display::Crosshairs(eye), plain = display::Crosshairs(still);
            ASSERT_EQ(moved.count, plain.count) << c.phase;
            for (int i = 0; i < moved.count; i += 2) {
                const display::Stroke& down = moved.strokes[i];
                const display::Stroke& across = moved.strokes[i + 1];
                const std::uint32_t x = i < moved.count / 2 ? c.first : c.second;
                EXPECT_EQ(down.x1, x) << "phase " << c.phase << ", stroke " << i;
                EXPECT_EQ(down.x2, x);
                EXPECT_EQ(down.y1, plain.strokes[i].y1);  // the rows stay
                EXPECT_EQ(across.y1, plain.strokes[i + 1].y1);
                const std::uint32_t arm = plain.strokes[i + 1].x2 - plain.strokes[i + 1].x1;
                EXPECT_EQ(across.x1, x >= arm / 2 ? x - arm / 2 : 0u) << "phase " << c.phase;
                EXPECT_EQ(across.x2, std::min(x + arm / 2, display::kPictureWidth - 1)) << "phase " << c.phase;
            }
            const display::EyeHeightMarkers bars = display::EyeHeightMarkersFor(eye, openings);
            for (int b = 0; b < bars.count; ++b) {
                const std::uint32_t x = b < bars.count / 2 ? c.first : c.second;
                EXPECT_EQ(bars.bars[b].x1, x >= display::kEyeHeightHalfWidth ? x - display::kEyeHeightHalfWidth : 0u);
                EXPECT_EQ(bars.bars[b].x2, std::min(x + display::kEyeHeightHalfWidth, display::kPictureWidth - 1));
            }
        }
    }
    // Phase 0 is the plain program's crosshairs, stroke for stroke.
    const display::CrosshairStrokes plain = display::Crosshairs(display::kPr4Eye);
    const display::CrosshairStrokes zero = display::Crosshairs(display::EyeFor(signal_model::Target::PR4, display::ScaleChoice::One, 0.0));
    ASSERT_EQ(zero.count, plain.count);
    for (int i = 0; i < plain.count; ++i) {
        const display::Stroke &a = zero.strokes[i], &b = plain.strokes[i];
        EXPECT_TRUE(a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2) << "stroke " << i;
    }
}
