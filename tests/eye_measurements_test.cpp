// Eye measurements against waveforms whose figures are known by construction,
// and against the ideal PR4 channel of the first Run.
#include "measure/EyeMeasurements.h"
#include "measure/MeasurementTable.h"

#include "signal/SignalModel.h"
#include "signal/ReadChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using measure::EyeMeasurements;
using measure::MeasureEye;

constexpr int InstantSample(int k) { return measure::kFirstInstant + k * measure::kInstantSpacing; }

// A waveform and the noiseless level of each instant, built by hand.
struct Scene {
    std::vector<float> waveform;
    std::vector<double> instantLevels;

    Scene(float background, double backgroundLevel)
        : waveform(signal_model::kWaveformLength, background), instantLevels(measure::kInstantCount, backgroundLevel) {}

    EyeMeasurements Measure(std::vector<double> targetLevels) const {
        return MeasureEye(waveform, instantLevels, targetLevels);
    }
};

// ---- Eye width: one eye between -1 and +1, threshold 0 -------------------

// A trace at -1 around instant k that falls through 0 at offset `fall` and
// rises through 0 at offset `rise` (in samples), with slope one unit per
// sample there, on a background at +1. Sample values are multiples of 1/4,
// so the crossings are exact.
struct Dip {
    int k;
    double fall;
    double rise;
};

Scene DipScene(const std::vector<Dip>& dips) {
    Scene scene(1.0f, 1.0);
    for (const Dip& dip : dips) {
        const int i = InstantSample(dip.k);
        scene.instantLevels[dip.k] = -1.0;
        for (int n = i - 10; n <= i + 10; ++n) {
            const double v = std::max((i + dip.fall) - n, n - (i + dip.rise));
            scene.waveform[n] = static_cast<float>(std::clamp(v, -1.0, 1.0));
        }
    }
    return scene;
}

struct WidthCase {
    const char* name;
    std::vector<Dip> dips;
    double left, right, width;
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class EyeWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(EyeWidth, IsTheCrossingFreeSpanAroundTheInstants) {
    const WidthCase& c = GetParam();
    const EyeMeasurements m = DipScene(c.dips).Measure({-1.0, 1.0});
    ASSERT_EQ(m.eyes.size(), 1u);
    EXPECT_EQ(m.eyes[0].threshold, 0.0);
    EXPECT_DOUBLE_EQ(m.eyes[0].leftOffset, c.left);
    EXPECT_DOUBLE_EQ(m.eyes[0].rightOffset, c.right);
    EXPECT_DOUBLE_EQ(m.eyes[0].width, c.width);
}

INSTANTIATE_TEST_SUITE_P(
    Crossings, EyeWidth,
    ::testing::Values(
        WidthCase{"Symmetric", {{80, -3.5, 3.5}}, -3.5, 3.5, 0.7},
        WidthCase{"Asymmetric", {{80, -2.25, 4}}, -2.25, 4, 0.625},
        // A crossing exactly at the instant counts on the left.
        WidthCase{"RiseAtTheInstant", {{80, -3, 0}}, 0, 5, 0.5},
        // A crossing on the bit boundary belongs to the instant before, at +5.
        WidthCase{"FallOnTheBitBoundary", {{80, -5, 4.5}}, -5, 4.5, 0.95},
        // The nearest crossing on each side, whichever instant it is at.
        WidthCase{"WorstOfTwoInstants", {{80, -3.5, 3.5}, {300, -2, 4.5}}, -2, 3.5, 0.55},
        // Lines 199-200 and 7210-7211 are not drawn, so their crossings at
        // 199.5 (+4.5) and 7210.5 (-4.5) do not count.
        WidthCase{"FirstLineStartsAt200", {{0, -5.5, 5.5}}, -4.5, 5, 0.95},
        WidthCase{"LastLineEndsAt7210", {{700, -5.5, 5.5}}, -5, 4.5, 0.95},
        WidthCase{"NoCrossingIsOneBitWide", {}, -5, 5, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A sampling phase: the dip of Asymmetric, sampled off its instant -----

// The lower level's one sample is the dip's trace at offset 10 phase, on the
// line between samples (-2.25 - offset before the fall, clamped to -1 in the
// dip); the span is the one between crossings (-2.25 and +4) or the window's
// ends (-5, +5) that holds the sampling point, with offsets from it.
struct PhaseCase {
    const char* name;
    double phase;
    double lowerSample;
    double left, right, width;
};

void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

class SamplingPhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(SamplingPhase, MovesTheSamplesAndTheSpanOffsets) {
    const PhaseCase& c = GetParam();
    const Scene scene = DipScene({{80, -2.25, 4}});
    const EyeMeasurements m = MeasureEye(scene.waveform, scene.instantLevels, std::vector<double>{-1.0, 1.0}, c.phase);
    ASSERT_EQ(m.eyes.size(), 1u);
    EXPECT_DOUBLE_EQ(m.levels[0].max, c.lowerSample);
    EXPECT_DOUBLE_EQ(m.levels[1].min, 1.0);  // the background, flat
    EXPECT_DOUBLE_EQ(m.eyes[0].height, 1.0 - c.lowerSample);
    EXPECT_DOUBLE_EQ(m.eyes[0].leftOffset, c.left);
    EXPECT_DOUBLE_EQ(m.eyes[0].rightOffset, c.right);
    EXPECT_DOUBLE_EQ(m.eyes[0].width, c.width);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, SamplingPhase,
    ::testing::Values(PhaseCase{"AtTheInstant", 0.0, -1.0, -2.25, 4, 0.625},
                      // Inside the opening: the same span, seen from 2.5 samples on.
                      PhaseCase{"LateInTheOpening", 0.25, -1.0, -4.75, 1.5, 0.625},
                      // Halfway between samples 3 and 2 before the instant, before the fall.
                      PhaseCase{"EarlyBeforeTheFall", -0.25, 0.25, -2.5, 0.25, 0.275},
                      // On the window's ends: samples -5 and +5, above the threshold.
                      PhaseCase{"HalfABitLate", 0.5, 1.0, -1, 0, 0.1},
                      PhaseCase{"HalfABitEarly", -0.5, 1.0, 0, 2.75, 0.275}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SamplingPhase, BeyondHalfABitIsRefused) {
    const Scene scene = DipScene({});
    for (const double phase : {0.6, -0.51, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(MeasureEye(scene.waveform, scene.instantLevels, std::vector<double>{-1.0, 1.0}, phase),
                     std::invalid_argument)
            << phase;
}

TEST(EyeLevels, ALevelWithOneSampleHasNoSpreadAndAnInfiniteQ) {
    const EyeMeasurements m = DipScene({{80, -3.5, 3.5}}).Measure({-1.0, 1.0});
    ASSERT_EQ(m.levels.size(), 2u);
    const measure::LevelFigures& lower = m.levels[0];
    EXPECT_EQ(lower.nominal, -1.0);
    EXPECT_EQ(lower.count, 1);
    EXPECT_EQ(lower.mean, -1.0);
    EXPECT_EQ(lower.std, 0.0);
    EXPECT_EQ(lower.min, -1.0);
    EXPECT_EQ(lower.max, -1.0);
    EXPECT_EQ(m.levels[1].count, measure::kInstantCount - 1);
    EXPECT_EQ(m.eyes[0].height, 2.0);
    EXPECT_EQ(m.eyes[0].heightFraction, 1.0);
    EXPECT_EQ(m.eyes[0].q, std::numeric_limits<double>::infinity());
}

// ---- Heights, Q and the empty level: levels -1, 0, +1 --------------------

// Single-sample peaks on a background of 0: instant k holds `value` and its
// noiseless level is `level`; the samples either side stay 0.
struct Peak {
    int k;
    double level;
    float value;
};

struct EyeExpectation {
    double height, width;
    std::optional<double> q;  // unset: not checked
};

struct PeakCase {
    const char* name;
    std::vector<Peak> peaks;
    EyeExpectation upperEye;  // the eye between 0 and +1
};

void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

class EyeHeight : public ::testing::TestWithParam<PeakCase> {};

TEST_P(EyeHeight, ComesFromTheExtremesOfTheTwoLevels) {
    const PeakCase& c = GetParam();
    Scene scene(0.0f, 0.0);
    for (const Peak& p : c.peaks) {
        scene.waveform[InstantSample(p.k)] = p.value;
        scene.instantLevels[p.k] = p.level;
    }
    const EyeMeasurements m = scene.Measure({-1.0, 0.0, 1.0});
    ASSERT_EQ(m.eyes.size(), 2u);
    const measure::EyeFigures& eye = m.eyes[1];
    EXPECT_EQ(eye.threshold, 0.5);
    EXPECT_NEAR(eye.height, c.upperEye.height, 1e-7);
    EXPECT_NEAR(eye.heightFraction, c.upperEye.height, 1e-7);  // the levels are 1 apart
    EXPECT_NEAR(eye.width, c.upperEye.width, 1e-7);
    if (c.upperEye.q) {
        EXPECT_NEAR(eye.q, *c.upperEye.q, 1e-6);
    }
    // Nothing reaches -1: that level is empty, its eye has no height or Q,
    // nothing crosses -0.5, and the overall height comes from the other eye.
    EXPECT_EQ(m.levels[0].count, 0);
    EXPECT_TRUE(std::isnan(m.levels[0].mean) && std::isnan(m.levels[0].std));
    EXPECT_TRUE(std::isnan(m.levels[0].min) && std::isnan(m.levels[0].max));
    EXPECT_TRUE(std::isnan(m.eyes[0].height) && std::isnan(m.eyes[0].heightFraction));
    EXPECT_TRUE(std::isnan(m.eyes[0].q));
    EXPECT_EQ(m.eyes[0].width, 1.0);
    EXPECT_EQ(m.overall.minHeightEye, 1);
    EXPECT_EQ(m.overall.minHeight, eye.height);
    EXPECT_EQ(m.overall.minWidthEye, 1);
    EXPECT_EQ(m.overall.minWidth, eye.width);
}

INSTANTIATE_TEST_SUITE_P(
    Peaks, EyeHeight,
    ::testing::Values(
        // Upper level {1, 0.6}: mean 0.8, std 0.2; level 0 all zeros. The
        // peaks cross 0.5 at ±0.5 and ±(1 - 0.5/0.6) = ±1/6.
        PeakCase{"Open", {{100, 1, 1.0f}, {200, 1, 0.6f}}, {0.6, 2.0 / 6 / 10, 4.0}},
        // An upper instant at 0.3 below a lower one at 0.7: closed by 0.4,
        // and only the 0.7 peak crosses, at ±(1 - 0.5/0.7) = ±2/7.
        PeakCase{"Closed", {{100, 1, 0.3f}, {200, 0, 0.7f}}, {-0.4, 4.0 / 7 / 10, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EyeWidthOnTheThreshold, ATraceLyingOnItCrossesAtEverySample) {
    // Samples 1000..1010 lie on the threshold 0.5: crossings at offsets
    // -5 .. +5 around instant 1005, so the nearest are 0 and +1.
    Scene scene(0.0f, 0.0);
    std::fill(scene.waveform.begin() + 1000, scene.waveform.begin() + 1011, 0.5f);
    scene.instantLevels[80] = 1.0;  // instant 1005
    const EyeMeasurements m = scene.Measure({-1.0, 0.0, 1.0});
    EXPECT_EQ(m.eyes[1].leftOffset, 0.0);
    EXPECT_EQ(m.eyes[1].rightOffset, 1.0);
    EXPECT_DOUBLE_EQ(m.eyes[1].width, 0.1);
    EXPECT_EQ(m.eyes[1].height, 0.5);
}

TEST(EyeMeasurementsInput, IsRefusedWhenItCannotBeMeasured) {
    const std::vector<float> waveform(signal_model::kWaveformLength, 0.0f);
    const std::vector<double> zeros(measure::kInstantCount, 0.0);
    const std::vector<double> pr4{-1.0, 0.0, 1.0};
    std::vector<double> offLevel = zeros;
    offLevel[3] = 0.25;
    std::vector<double> nanLevel = zeros;
    nanLevel[700] = std::nan("");
    const struct {
        const char* name;
        std::span<const float> waveform;
        std::vector<double> instantLevels;
        std::vector<double> targetLevels;
    } cases[] = {
        {"waveform ends before sample 7210", std::span(waveform).first(7210), zeros, pr4},
        {"700 instants", waveform, std::vector<double>(700, 0.0), pr4},
        {"one level", waveform, zeros, {0.0}},
        {"levels descending", waveform, zeros, {1.0, 0.0, -1.0}},
        {"level repeated", waveform, zeros, {-1.0, 0.0, 0.0, 1.0}},
        {"instant between levels", waveform, offLevel, pr4},
        {"instant level NaN", waveform, nanLevel, pr4},
    };
    for (const auto& c : cases)
        EXPECT_THROW(MeasureEye(c.waveform, c.instantLevels, c.targetLevels), std::invalid_argument) << c.name;
    // A level computed another way, within rounding, is accepted.
    const std::vector<double> thirds(measure::kInstantCount, 2.0 / 6.0);
    const std::vector<double> e2pr4{-1.0, -2.0 / 3, -1.0 / 3, 0.0, 1.0 / 3, 2.0 / 3, 1.0};
    EXPECT_EQ(MeasureEye(waveform, thirds, e2pr4).levels[4].count, measure::kInstantCount);
}

// ---- The ideal PR4 channel of the first Run ------------------------------

TEST(IdealPr4, LevelsHaveNoSpreadAndEyesAreOneLevelHigh) {
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    // The noiseless level at instant i is the sum of the polarities written
    // at slots i - 95 and i - 105, counted here from the draws themselves.
    std::vector<int> polarity(signal_model::kSlotCount, 0);
    int sign = -1;
    for (int s = 0; s < signal_model::kSlotCount; ++s)
        if (signal_model::NextRandom() % 2 == 0) polarity[s] = sign = -sign;
    int counts[3] = {};
    std::vector<double> instantLevels;
    for (int k = 0; k < measure::kInstantCount; ++k) {
        const int slot = (InstantSample(k) - 95) / 10;
        const int level = polarity[slot] + polarity[slot - 1];
        ++counts[level + 1];
        instantLevels.push_back(level);
    }

    signal_model::ResetRandom();
    signal_model::SynthesizeWaveform();
    const EyeMeasurements m = MeasureEye(signal_model::Waveform, instantLevels, std::vector<double>{-1.0, 0.0, 1.0});
    ASSERT_EQ(m.levels.size(), 3u);
    for (int l = 0; l < 3; ++l) {
        const measure::LevelFigures& level = m.levels[l];
        EXPECT_EQ(level.nominal, l - 1);
        EXPECT_EQ(level.count, counts[l]);
        // Every instant holds its level to within 2e-7.
        EXPECT_NEAR(level.mean, l - 1, 2e-7);
        EXPECT_LE(level.std, 2e-7);
        EXPECT_NEAR(level.min, l - 1, 2e-7);
        EXPECT_NEAR(level.max, l - 1, 2e-7);
    }
    ASSERT_EQ(m.eyes.size(), 2u);
    for (const measure::EyeFigures& eye : m.eyes) {
        EXPECT_NEAR(eye.height, 1.0, 4e-7);
        EXPECT_NEAR(eye.heightFraction, 1.0, 4e-7);
        EXPECT_GT(eye.q, 1e6);
        // Open, but the sinc tails cross the thresholds well inside the bit.
        EXPECT_GT(eye.width, 0.25);
        EXPECT_LT(eye.width, 1.0);
        EXPECT_LT(eye.leftOffset, 0.0);
        EXPECT_GT(eye.rightOffset, 0.0);
    }
    EXPECT_EQ(m.overall.minWidth, std::min(m.eyes[0].width, m.eyes[1].width));
}

// ---- Noise on the ideal channel ---------------------------------------------

EyeMeasurements MeasureFirstRun(const signal_model::ChannelSettings& settings) {
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    const signal_model::Synthesis synthesis = signal_model::ReadChannel(settings).Synthesize();
    return MeasureEye(synthesis.waveform, synthesis.instantLevels, signal_model::TargetLevels(settings.target));
}

TEST(NoisyChannel, LevelSpreadIsTheNoiseSigmaTheSnrGives) {
    // The noise at the instants is white and Gaussian with the sigma of the
    // SNR, and the noiseless instants sit on their levels, so the spread
    // pooled over all 701 instants estimates sigma with a relative standard
    // error of 1/sqrt(2 * 701) = 2.7%: 10% is close to four of them. Each
    // level's mean lies within four standard errors, sigma/sqrt(count), of
    // its nominal value.
    for (const signal_model::Target target : {signal_model::Target::PR4, signal_model::Target::EPR4, signal_model::Target::E2PR4})
        for (const double snr : {12.0, 20.0, 30.0}) {
            signal_model::ChannelSettings settings;
            settings.target = target;
            settings.snrDb = snr;
            const double sigma = signal_model::ReadChannel(settings).NoiseSigma();
            const EyeMeasurements m = MeasureFirstRun(settings);
            double squares = 0;
            int count = 0;
            for (const measure::LevelFigures& level : m.levels) {
                ASSERT_GT(level.count, 1);
                EXPECT_NEAR(level.mean, level.nominal, 4 * sigma / std::sqrt(level.count))
                    << signal_model::TargetName(target) << " at " << snr << " dB";
                squares += level.count * level.std * level.std;
                count += level.count;
            }
            EXPECT_EQ(count, measure::kInstantCount);
            EXPECT_NEAR(std::sqrt(squares / count) / sigma, 1.0, 0.1) << signal_model::TargetName(target) << " at " << snr << " dB";
        }
}

TEST(NoisyChannel, MoreNoiseNeverGivesAHigherOrWiderEye) {
    // The same seed gives the same noise at every SNR, only scaled. Heights
    // then never grow as the SNR falls. Widths are worst cases over 700 bits
    // of continuous crossings, so a little noise can move the worst crossing
    // outwards by a hair (PR4 at 50 dB is 0.0005 bit wider than without
    // noise), and a closed eye's width is whatever gap the crossings leave;
    // but an open eye never widens when the SNR falls by 6 dB or more from
    // 40 dB down, and a closed one is far under a bit wide.
    for (const signal_model::Target target : {signal_model::Target::PR4, signal_model::Target::EPR4, signal_model::Target::E2PR4}) {
        signal_model::ChannelSettings settings;
        settings.target = target;
        EyeMeasurements previous = MeasureFirstRun(settings);
        for (const double snr : {60.0, 50.0, 40.0, 34.0, 28.0, 22.0, 16.0, 10.0, 4.0, 0.0}) {
            settings.snrDb = snr;
            const EyeMeasurements m = MeasureFirstRun(settings);
            for (std::size_t e = 0; e < m.eyes.size(); ++e) {
                const std::string where = std::string(signal_model::TargetName(target)) + " at " + std::to_string(snr) +
                                          " dB, eye " + std::to_string(e);
                EXPECT_LE(m.eyes[e].height, previous.eyes[e].height) << where;
                if (snr < 40 && m.eyes[e].height > 0) {
                    EXPECT_LE(m.eyes[e].width, previous.eyes[e].width) << where;
                }
                if (m.eyes[e].height < 0) {
                    EXPECT_LT(m.eyes[e].width, 0.1) << where;
                }
            }
            previous = m;
        }
        // At 0 dB the noise is as large as the signal's peak: every eye is closed.
        for (const measure::EyeFigures& eye : previous.eyes) EXPECT_LT(eye.height, 0.0);
    }
}

// ---- The table ------------------------------------------------------------

TEST(MeasurementTable, HasOneRowPerLevelAndEyeAndTheOverallLine) {
    EyeMeasurements m;
    m.levels = {{-1, 0, std::nan(""), std::nan(""), std::nan(""), std::nan("")},
                {0, 2, 0.125, 0.5, -0.375, 0.625},
                {1, 3, 1.0000001, 2.5e-8, 1, 1.25}};
    m.eyes = {{-1, 0, -0.5, std::nan(""), std::nan(""), std::nan(""), 1, -5, 5},
              {0, 1, 0.5, 0.375, 0.375, std::numeric_limits<double>::infinity(), 0.71234567, -3.5, 3.6234567}};
    m.overall = {0.375, 1, 0.71234567, 1};
    const std::vector<measure::SettingField> settings{{"target", "pr4"}, {"snr", "off"}};
    EXPECT_EQ(measure::FormatMeasurementTable(m, settings),
              "level\tnominal\tcount\tmean\tstd\tmin\tmax\n"
              "0\t-1\t0\tn/a\tn/a\tn/a\tn/a\n"
              "1\t0\t2\t0.125\t0.5\t-0.375\t0.625\n"
              "2\t1\t3\t1\t2.5e-08\t1\t1.25\n"
              "eye\tlower\tupper\tthreshold\theight\theight_fraction\tq\twidth\tleft_offset\tright_offset\n"
              "0\t-1\t0\t-0.5\tn/a\tn/a\tn/a\t1\t-5\t5\n"
              "1\t0\t1\t0.5\t0.375\t0.375\t∞\t0.712346\t-3.5\t3.62346\n"
              "overall\tmin_height\tmin_height_eye\tmin_width\tmin_width_eye\ttarget\tsnr\n"
              "\t0.375\t1\t0.712346\t1\tpr4\toff\n");
    EXPECT_EQ(measure::FormatFigure(-std::numeric_limits<double>::infinity()), "-∞");
    m.overall = {std::nan(""), -1, 1, 0};
    EXPECT_EQ(measure::MeasurementTable(m, {}).back(), (measure::TableRow{"", "n/a", "n/a", "1", "0"}));
}

TEST(MeasurementTable, FiguresAtABerFollowTheHeightAndTheRateJoinsTheSettings) {
    EyeMeasurements m;
    m.levels = {{0, 2, 0, 0.1, -0.1, 0.1}, {1, 2, 1, 0.1, 0.9, 1.1}};
    m.eyes = {{0, 1, 0.5, 0.8, 0.8, 5, 0.9, -4.5, 4.5}};
    m.eyes[0].heightAtBer = 0.125;
    m.eyes[0].widthAtBer = 0.5;
    m.overall = {0.8, 0, 0.9, 0};
    m.atBer = 1e-12;
    const std::vector<measure::SettingField> settings{{"snr", "20"}};
    const std::vector<measure::TableRow> rows = measure::MeasurementTable(m, settings);
    EXPECT_EQ(rows[3], (measure::TableRow{"eye", "lower", "upper", "threshold", "height", "height_at_ber",
                                          "width_at_ber", "height_fraction", "q", "width", "left_offset",
                                          "right_offset"}));
    EXPECT_EQ(rows[4], (measure::TableRow{"0", "0", "1", "0.5", "0.8", "0.125", "0.5", "0.8", "5", "0.9", "-4.5",
                                          "4.5"}));
    EXPECT_EQ(rows[5].back(), "at_ber");
    EXPECT_EQ(rows[6].back(), "1e-12");
    const measure::ReadableTables readable = measure::MakeReadableTables(m, {});
    EXPECT_EQ(readable.eyes.headers[4], "Height at BER 1e-12");
    EXPECT_EQ(readable.eyes.rows[0][4], "0.125");
    EXPECT_EQ(readable.eyes.rows[0].size(), readable.eyes.headers.size());
}

} // namespace
