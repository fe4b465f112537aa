// The persistence modes: fade pacing by frames and by an injected clock,
// infinite persistence, and the density view's counts, colour scale and
// legend, each against pictures and counts the test works out on its own.
#include "display/DensityScale.h"
#include "display/DisplayPalette.h"
#include "display/EyeDisplay.h"
#include "display/FrameRenderer.h"
#include "display/Persistence.h"
#include "display/SecondTally.h"
#include "signal/SignalModel.h"
#include "testkit/ReferenceLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Store = std::vector<std::uint8_t>;

TEST(Persistence, ParsesEveryChoiceAndNothingElse) {
    const struct {
        const char* text;
        std::optional<display::Persistence> expected;
    } cases[] = {
        {"31f", display::Persistence::Frames(1)},          {"0.1s", display::Persistence::Time(100ms)},
        {"0.3s", display::Persistence::Time(300ms)},       {"1s", display::Persistence::Time(1000ms)},
        {"3s", display::Persistence::Time(3000ms)},        {"infinite", display::Persistence::Infinite()},
        {"density", display::Persistence::Density()},      {"2s", std::nullopt},
        {"31", std::nullopt},                     {"", std::nullopt},
        {"Density", std::nullopt},                {"1s ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(display::ParsePersistence(c.text), c.expected) << c.text;
    EXPECT_EQ(display::PersistenceChoices().front().persistence, display::Persistence{});  // the first is the default
    EXPECT_EQ(display::Persistence::Time(100ms).FadeInterval(), std::chrono::nanoseconds(3225806));
}

// The program's first Run on a fresh 504 x 400 store.
class Display : public ::testing::Test {
protected:
    void SetUp() override {
        signal_model::ResetRandom();
        signal_model::BuildPulseTable();
        signal_model::SynthesizeWaveform();
    }
    // The window starts the next frames will choose, without taking the draws.
    static std::vector<int> NextStarts(int frames) {
        signal_model::ResetRandom();
        for (int i = 0; i < signal_model::kSlotCount; ++i) signal_model::NextRandom();
        std::vector<int> starts;
        for (int i = 0; i < frames * display::kWindowsPerFrame; ++i) starts.push_back(display::WindowStart(signal_model::NextRandom()));
        signal_model::ResetRandom();
        signal_model::SynthesizeWaveform();
        return starts;
    }
    static bool Border(std::uint32_t x, std::uint32_t y) { return x == 0 || x == 499 || y == 0 || y == 399; }

    Store store = Store(std::size_t{display::kPictureRowBytes} * display::kPictureHeight, 0);
    std::vector<std::uint8_t*> rows = raster::BuildRowTable(store.data(), display::kPictureRowBytes, display::kPictureHeight);
};

TEST_F(Display, FadeEveryOneIsRenderFrameByteForByte) {
    Store plain(store.size(), 0);
    const auto plainRows = raster::BuildRowTable(plain.data(), display::kPictureRowBytes, display::kPictureHeight);
    display::EyeDisplay display;
    display.SetPersistence(display::Persistence::Frames(1), rows.data());
    for (int frame = 0; frame < 40; ++frame) {
        Store shown, plainShown;
        display.RenderFrame(rows.data(), [&] { shown = store; });
        // Replays the same draws for the plain renderer.
        signal_model::ResetRandom();
        for (int i = 0; i < signal_model::kSlotCount + frame * display::kWindowsPerFrame; ++i) signal_model::NextRandom();
        display::RenderFrame(plainRows.data(), [&] { plainShown = plain; });
        ASSERT_EQ(shown, plainShown) << "frame " << frame;
        ASSERT_EQ(store, plain) << "frame " << frame;
    }
}

// The border is drawn at 10 before every present, so after a frame it holds
// 9 exactly when that frame ended with a fade step.
TEST_F(Display, FadeEveryKFadesAfterEveryKthFrameOnly) {
    for (std::uint32_t k : {2u, 3u, 7u}) {
        display::EyeDisplay display;
        display.SetPersistence(display::Persistence::Frames(k), rows.data());
        for (std::uint32_t frame = 1; frame <= 30; ++frame) {
            display.RenderFrame(rows.data(), [&] { ASSERT_EQ(rows[0][0], display::kBorderColour); });
            ASSERT_EQ(rows[0][0], frame % k == 0 ? display::kBorderColour - 1 : display::kBorderColour) << "K " << k << " frame " << frame;
        }
    }
    // A trace pixel drawn once lasts 31 fades, so K times as many frames.
    display::EyeDisplay display;
    display.SetPersistence(display::Persistence::Frames(5), rows.data());
    for (int frame = 0; frame < 5; ++frame) display.RenderFrame(rows.data(), [] {});
    std::size_t bright = 0;
    for (std::uint8_t v : store) bright += v == display::kTraceColour - 1;
    EXPECT_GT(bright, 1000u);
}

TEST_F(Display, TimePersistenceFadesOnAStepClock) {
    const struct {
        std::chrono::milliseconds persistence;
        std::chrono::microseconds frameTime;
        int frames;
        int fades;
    } cases[] = {
        {100ms, 1000us, 1001, 310},   // 3.226 ms apart: 310 due in 1 s, kept to schedule
        {100ms, 300us, 3335, 310},    // faster frames change nothing
        {3000ms, 1000us, 1000, 10},   // 96.8 ms apart
        {100ms, 10000us, 50, 49},     // slower frames than the interval: one fade a frame, no bursts
    };
    for (const auto& c : cases) {
        std::chrono::steady_clock::time_point now{};
        display::EyeDisplay display([&] { return now; });
        display.SetPersistence(display::Persistence::Time(c.persistence), rows.data());
        int fades = 0;
        for (int frame = 0; frame < c.frames; ++frame) {
            display.RenderFrame(rows.data(), [] {});
            fades += rows[0][0] == display::kBorderColour - 1;
            now += c.frameTime;
        }
        EXPECT_EQ(fades, c.fades) << c.persistence.count() << " ms at " << c.frameTime.count() << " us a frame";
    }
}

TEST_F(Display, InfinitePersistenceKeepsExactlyWhatTheFramesDrew) {
    constexpr int kFrames = 25;
    Store expected(store.size(), 0);
    const auto expectedRows = raster::BuildRowTable(expected.data(), display::kPictureRowBytes, display::kPictureHeight);
    for (int start : NextStarts(kFrames)) display::DrawEyeWindow(expectedRows.data(), start);
    display::DrawBorderAndCrosshairs(expectedRows.data());

    display::EyeDisplay display;
    display.SetPersistence(display::Persistence::Infinite(), rows.data());
    Store previous = store;
    for (int frame = 0; frame < kFrames; ++frame) {
        display.RenderFrame(rows.data(), [] {});
        // Nothing fades: every pixel lit before is lit the same now.
        for (std::size_t i = 0; i < store.size(); ++i)
            if (previous[i] != 0) {
                ASSERT_EQ(store[i], previous[i]) << "byte " << i << " frame " << frame;
            }
        previous = store;
    }
    EXPECT_EQ(store, expected);
}

TEST_F(Display, DensityCountsEachSegmentVisitOnceAndShowsTheScale) {
    constexpr int kFrames = 30;
    // Each window: sample start + p at column 25p, row trunc(100 v + 200), the
    // last segment ending at column 499.
    std::map<std::pair<int, int>, int> want;
    for (int start : NextStarts(kFrames))
        for (int p = 0; p < 20; ++p) {
            const auto row = [&](int i) { return static_cast<std::uint32_t>(100.0 * signal_model::Waveform[start + i] + 200.0); };
            for (const auto& [x, y] : ReferenceLine(25 * p, row(p), p == 19 ? 499 : 25 * p + 25, row(p + 1)))
                ++want[{static_cast<int>(x), static_cast<int>(y)}];
        }

    display::EyeDisplay display;
    display.SetPersistence(display::Persistence::Density(), rows.data());
    int presents = 0;
    for (int frame = 0; frame < kFrames; ++frame) display.RenderFrame(rows.data(), [&] { ++presents; });
    EXPECT_EQ(presents, kFrames);

    int largest = 0;
    for (std::uint32_t y = 0; y < display::kPictureHeight; ++y)
        for (std::uint32_t x = 0; x < display::kPictureRowBytes; ++x) {
            const auto it = want.find({static_cast<int>(x), static_cast<int>(y)});
            const int count = it == want.end() ? 0 : it->second;
            largest = std::max(largest, count);
            ASSERT_EQ(display.Counts()[y * display::kPictureRowBytes + x], count) << "(" << x << ", " << y << ")";
        }
    EXPECT_EQ(display.LargestCount(), largest);

    // The picture: each count through the scale, under border, crosshairs and legend.
    const display::DensityScale& scale = display.Scale();
    EXPECT_FALSE(scale.Outgrown(display.LargestCount()));
    for (std::uint32_t y = 1; y < display::kPictureHeight - 1; ++y)
        for (std::uint32_t x = 1; x < display::kPictureWidth - 1; ++x) {
            const bool legend = x >= display::kLegendLeft && y >= display::kLegendBottom;
            const std::uint8_t v = rows[y][x];
            if (legend || v == display::kCrosshairColour) continue;
            ASSERT_EQ(v, scale.Index(display.Counts()[y * display::kPictureRowBytes + x])) << "(" << x << ", " << y << ")";
        }
    for (std::uint32_t y = 231; y <= 270; ++y) EXPECT_EQ(rows[y][125], display::kCrosshairColour);
    for (std::uint32_t x = 0; x < display::kPictureWidth; ++x) EXPECT_EQ(rows[0][x], display::kBorderColour);
    // The legend's bar runs through the ramp from its first to its last index.
    std::vector<std::uint8_t> bar;
    for (std::uint32_t x = display::kLegendLeft; x < display::kPictureWidth - 1; ++x)
        if (rows[380][x] >= display::kDensityFirstIndex) bar.push_back(rows[380][x]);
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.front(), display::kDensityFirstIndex);
    EXPECT_EQ(bar.back(), display::kDensityLastIndex);
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));

    // Clear empties picture, counters and the trace total; so does a change of mode.
    EXPECT_EQ(display.Traces(), std::uint64_t{kFrames} * display::kWindowsPerFrame);
    display.Clear(rows.data());
    EXPECT_EQ(store, Store(store.size(), 0));
    EXPECT_EQ(display.Counts(), std::vector<std::uint32_t>(store.size(), 0));
    EXPECT_EQ(display.LargestCount(), 0u);
    EXPECT_EQ(display.Traces(), 0u);
    display.RenderFrame(rows.data(), [] {});
    display.SetPersistence(display::Persistence::Infinite(), rows.data());
    EXPECT_EQ(store, Store(store.size(), 0));
    EXPECT_EQ(display.LargestCount(), 0u);
}

TEST_F(Display, DensityCountsGoPast16BitsAndTheScaleFollows) {
    display::EyeDisplay display;
    display.SetPersistence(display::Persistence::Density(), rows.data());
    // Every window passes column 0 and the sampling columns; 20,000 frames
    // give the busiest pixels far more than 65535 hits.
    for (int frame = 0; frame < 20000; ++frame) display.RenderFrame(rows.data(), [] {});
    const std::uint32_t largest = display.LargestCount();
    EXPECT_GT(largest, 65535u);
    EXPECT_EQ(largest, *std::max_element(display.Counts().begin(), display.Counts().end()));
    EXPECT_FALSE(display.Scale().Outgrown(largest));
    EXPECT_EQ(display.Scale().Index(largest), display::kDensityLastIndex);
    EXPECT_EQ(display.Scale().Index(1), display::kDensityFirstIndex);
}

// The scale keeps its top until the largest count is half a colour step
// past it, so counts past 65535 exist while the top is still below 65536:
// shading the whole picture must then look those counts up in the wide
// table, not read past the 65,536-entry one.
TEST_F(Display, ShadingAfterAddedCountsServesCountsPastTheDirectTableUnderAnOldTop) {
    const struct {
        std::uint32_t first, second;  // the counts one pixel reaches, added in two planes
        bool topStays;                // the second leaves the scale's top at first
    } cases[] = {{63000, 65700, true}, {65000, 67000, true}, {63000, 70000, false}, {1, 65536, false}};
    constexpr std::size_t kPixel = std::size_t{200} * display::kPictureRowBytes + 250;
    for (const auto& c : cases) {
        display::EyeDisplay display;
        display.SetPersistence(display::Persistence::Density(), rows.data());
        std::vector<std::uint32_t> plane(display.Counts().size(), 0);
        plane[kPixel] = c.first;
        plane[kPixel + 1] = 1;
        display.AddCounts(plane, c.first, 1);
        plane[kPixel] = c.second - c.first;
        display.AddCounts(plane, c.second - c.first, 1);
        display.FinishPicture(rows.data(), display::Crosshairs(display::kPr4Eye));
        ASSERT_EQ(display.LargestCount(), c.second);
        EXPECT_EQ(display.Scale().Top(), c.topStays ? c.first : c.second);
        const std::uint8_t* const picture = rows[0];
        EXPECT_EQ(picture[kPixel], display.Scale().Index(c.second)) << c.first << " then " << c.second;
        EXPECT_EQ(picture[kPixel + 1], display.Scale().Index(1)) << c.first << " then " << c.second;
    }
}

// Drawing faster than showing: DrawTraces then FinishPicture leaves the
// picture and counts of RenderFrame, from the same draws.
TEST_F(Display, TracesAndFinishMakeTheRenderedFrame) {
    for (const display::Persistence& persistence : {display::Persistence::Density(), display::Persistence::Infinite()}) {
        Store otherStore(store.size(), 0);
        const auto otherRows = raster::BuildRowTable(otherStore.data(), display::kPictureRowBytes, display::kPictureHeight);
        display::EyeDisplay rendered, split;
        rendered.SetPersistence(persistence, rows.data());
        split.SetPersistence(persistence, otherRows.data());
        signal_model::ResetRandom();
        for (int f = 0; f < 50; ++f) rendered.RenderFrame(rows.data(), [] {});
        signal_model::ResetRandom();
        for (int f = 0; f < 50; ++f) split.DrawTraces(otherRows.data(), signal_model::Waveform.data());
        split.FinishPicture(otherRows.data(), display::Crosshairs(display::kPr4Eye));
        EXPECT_EQ(otherStore, store);
        EXPECT_EQ(split.Counts(), rendered.Counts());
        EXPECT_EQ(split.Traces(), rendered.Traces());
    }
}

// Frames shared between the display's thread and the second tally: batches
// posted whenever it has room (one waiting beside the one in hand), a
// waiting batch now and then taken back and counted here, the other frames
// counted here, its plane added in after every few frames. The counts, the
// largest count and the trace total are those of all the frames counted
// here, in any order; the scale follows.
TEST_F(Display, SecondTallyCountsWhatItIsGivenExactlyOnce) {
    display::EyeDisplay one, shared;
    Store oneStore(store.size(), 0);
    const auto oneRows = raster::BuildRowTable(oneStore.data(), display::kPictureRowBytes, display::kPictureHeight);
    one.SetPersistence(display::Persistence::Density(), oneRows.data());
    shared.SetPersistence(display::Persistence::Density(), rows.data());
    signal_model::ResetRandom();
    for (int f = 0; f < 600; ++f) one.DrawTraces(oneRows.data(), signal_model::Waveform.data());
    signal_model::ResetRandom();
    {
        display::SecondTally second;
        std::vector<const float*> windows;
        for (int f = 0; f < 600;) {
            if (second.HasRoom() && f + 7 <= 600) {
                windows.clear();
                for (int i = 0; i < 7; ++i) display::EyeDisplay::TakeWindows(signal_model::Waveform.data(), nullptr, windows);
                second.Post(windows, shared.GetScale(), {});
                f += 7;
            } else {
                shared.DrawTraces(rows.data(), signal_model::Waveform.data());
                ++f;
            }
            if (f % 30 == 0) {
                std::vector<const float*> taken;
                std::vector<std::shared_ptr<const void>> keep;
                if (second.TakeBack(taken, keep)) shared.TallyTakenWindows(taken);
            }
            if (f % 50 == 0) second.AddInto(shared);
        }
        second.AddInto(shared);
        second.AddInto(shared);  // nothing more to add
    }
    EXPECT_EQ(shared.Counts(), one.Counts());
    EXPECT_EQ(shared.LargestCount(), one.LargestCount());
    EXPECT_EQ(shared.Traces(), one.Traces());
    EXPECT_FALSE(shared.Scale().Outgrown(shared.LargestCount()));
}

TEST(DensityScale, CountTextIsReadableAtAGlance) {
    const struct {
        std::uint64_t count;
        const char* text;
    } cases[] = {{0, "0"},           {1, "1"},           {9999, "9999"},       {10000, "10.0k"},
                 {12345, "12.3k"},   {999499, "999k"},   {999500, "1.00M"},    {1234567, "1.23M"},
                 {65535, "65.5k"},   {4294967295, "4.29G"}};
    for (const auto& c : cases) EXPECT_EQ(display::CountText(c.count), c.text) << c.count;
}

TEST(DensityScale, IsLogarithmicMonotonicAndBlackAtZero) {
    std::uint8_t palette[display::kPaletteBytes] = {};
    display::WriteDisplayPalette(palette);
    display::WriteDensityRamp(palette);
    EXPECT_EQ(palette[0] | palette[1] | palette[2], 0);  // index 0, no trace, is black

    // Every count below 65536, then a sweep of the wider ones; those share
    // an entry per nine highest bits, which moves them by under 0.04 steps.
    std::vector<std::uint32_t> counts;
    for (std::uint32_t c = 1; c <= 65535; ++c) counts.push_back(c);
    for (double c = 65536; c < 4294967295.0; c *= 1.0007) counts.push_back(static_cast<std::uint32_t>(c));
    counts.push_back(4294967295u);
    for (std::uint32_t top : {0u, 1u, 2u, 3u, 10u, 100u, 400u, 4096u, 65535u, 70000u, 1000000u, 4000000000u}) {
        display::DensityScale scale;
        scale.SetTop(top);
        EXPECT_EQ(scale.Index(0), 0) << "top " << top;
        int previous = 0;
        for (const std::uint32_t c : counts) {
            const int index = scale.Index(c);
            ASSERT_GE(index, previous) << "top " << top << " count " << c;
            previous = index;
            ASSERT_GE(index, 128);
            if (top <= 1 || c >= top) {
                ASSERT_EQ(index, 255) << "top " << top << " count " << c;
            } else {
                const double exact = 128.0 + 127.0 * std::log(c) / std::log(top);
                const double slack = c < 65536 ? 0.5 + 1e-9 : 0.55;
                ASSERT_LE(std::abs(index - exact), slack) << "top " << top << " count " << c;
            }
        }
        if (top >= 2) {
            EXPECT_EQ(scale.Index(1), 128);
        }
    }
}

TEST(DensityScale, IsRenewedOnceTheLargestCountWouldPassTheRampByHalfAStep) {
    const struct {
        int top, largest;
        bool outgrown;
    } cases[] = {
        {0, 1, true},      {1, 2, true},          {1, 1, false},       {2, 3, true},
        {400, 400, false}, {400, 409, false},     {400, 410, true},    {20000, 20700, false},
        {20000, 20800, true}, {65000, 65535, false}, {1000000, 1055000, false}, {1000000, 1056000, true},
    };
    for (const auto& c : cases) {
        display::DensityScale scale;
        scale.SetTop(static_cast<std::uint32_t>(c.top));
        EXPECT_EQ(scale.Outgrown(static_cast<std::uint32_t>(c.largest)), c.outgrown) << c.top << " " << c.largest;
    }
}

TEST(DensityRamp, RisesInLightnessThroughIndices128To255AndLeavesTheRestAlone) {
    std::uint8_t palette[display::kPaletteBytes];
    std::fill(std::begin(palette), std::end(palette), 0x5A);
    display::WriteDensityRamp(palette);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(palette[i], 0x5A) << "byte " << i;
    double previous = -1;
    for (int i = 128; i < 256; ++i) {
        const std::uint8_t* e = palette + 4 * i;
        const double luma = 0.2126 * e[0] + 0.7152 * e[1] + 0.0722 * e[2];
        EXPECT_GT(luma, previous) << "entry " << i;
        previous = luma;
        EXPECT_EQ(e[3], 0);
    }
}

} // namespace
