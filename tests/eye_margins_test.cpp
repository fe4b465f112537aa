// Bathtubs, contours and the margins at a BER, from statistics filled by hand
// with Gaussians of known mean and spread.
#include "display/ContourOverlay.h"
#include "display/MarginOverlay.h"
#include "measure/EyeMargins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

using measure::EyeMargins;
using measure::EyeStatistics;
using measure::GaussianTail;
using measure::GaussianTailInverse;
using measure::kStatOffsets;
using measure::TailSide;

const std::vector<double> kPr4Levels{-1.0, 0.0, 1.0};

// Fills every level at offset index `offset` with `count` values that are
// exactly the quantiles (k + 1/2) / count of N(level + shift, sigma): a
// Gaussian without sampling noise, whose outermost value lies near the
// 1 / (2 count) quantile.
void FillGaussian(EyeStatistics& statistics, int offset, double sigma, int count, double shift = 0.0) {
    const std::span<const double> levels = statistics.TargetLevels();
    for (int level = 0; level < static_cast<int>(levels.size()); ++level)
        for (int k = 0; k < count; ++k)
            statistics.AddValue(level, offset,
                                levels[level] + shift - sigma * GaussianTailInverse((k + 0.5) / count));
}

// The rate on the Q scale, where a tail fit's error reads evenly at any depth.
double Q(double rate) { return GaussianTailInverse(rate); }

TEST(GaussianTail, InverseRoundTripsFromTheMiddleToTheFloor) {
    for (const double p : {0.5, 0.3, 0.02, 1e-3, 1e-6, 1e-9, 1e-12, 1e-15, 1e-20}) {
        SCOPED_TRACE(p);
        EXPECT_NEAR(GaussianTail(GaussianTailInverse(p)) / p, 1.0, 1e-9);
    }
    EXPECT_NEAR(GaussianTailInverse(0.975), -1.959963984540054, 1e-12);
    EXPECT_NEAR(GaussianTailInverse(1e-12), 7.034483825301132, 1e-9);
}

// Each offset's spread is set so that the eyes' exact rate at their
// thresholds is Q(kQAtOffset): deep at the instant, shallow at the edges.
constexpr std::array<double, kStatOffsets> kQAtOffset{2.5, 3.5, 4.5, 5.2, 6.5, 8.0, 6.5, 5.2, 4.5, 3.5, 2.5};
constexpr int kCount = 400000;

class KnownGaussians : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        statistics_ = new EyeStatistics(kPr4Levels);
        for (int offset = 0; offset < kStatOffsets; ++offset)
            FillGaussian(*statistics_, offset, Sigma(offset), kCount);
        margins_ = new EyeMargins(*statistics_);
    }
    static void TearDownTestSuite() {
        delete margins_;
        delete statistics_;
    }
    // Half the spacing over the Q wanted at the threshold.
    static double Sigma(int offset) { return 0.5 / kQAtOffset[offset]; }

    static EyeStatistics* statistics_;
    static EyeMargins* margins_;
};
EyeStatistics* KnownGaussians::statistics_ = nullptr;
EyeMargins* KnownGaussians::margins_ = nullptr;

TEST_F(KnownGaussians, TailFitsRecoverMeanAndSigmaOnBothSides) {
    for (int level = 0; level < 3; ++level)
        for (int offset = 0; offset < kStatOffsets; ++offset)
            for (const TailSide side : {TailSide::Lower, TailSide::Upper}) {
                SCOPED_TRACE(testing::Message() << "level " << level << " offset " << offset << " side "
                                                << (side == TailSide::Upper ? "upper" : "lower"));
                const measure::TailFit& fit = margins_->Fit(level, offset, side);
                ASSERT_TRUE(fit.valid);
                EXPECT_NEAR(fit.sigma / Sigma(offset), 1.0, 0.02);
                EXPECT_NEAR(fit.mean, kPr4Levels[level], 0.05 * Sigma(offset));
            }
}

TEST_F(KnownGaussians, BathtubIsMeasuredWhereCountedAndFollowsTheGaussianBelow) {
    for (int eye = 0; eye < 2; ++eye) {
        const std::vector<measure::BathtubPoint> points = margins_->Bathtub(eye);
        ASSERT_EQ(points.size(), static_cast<std::size_t>(kStatOffsets));
        for (int offset = 0; offset < kStatOffsets; ++offset) {
            SCOPED_TRACE(testing::Message() << "eye " << eye << " offset " << offset);
            const measure::BathtubPoint& p = points[offset];
            EXPECT_NEAR(p.phase, (offset - 5) / 10.0, 1e-12);
            const double exact = GaussianTail(kQAtOffset[offset]);
            // Counted: at least kMinMeasuredCounts of the 2 kCount values.
            const bool counted = exact * 2 * kCount >= 2 * measure::kMinMeasuredCounts;
            EXPECT_EQ(p.extrapolated, !counted);
            if (exact < measure::kBerFloor) {
                EXPECT_EQ(p.ber, measure::kBerFloor);
            } else {
                EXPECT_NEAR(Q(p.ber), kQAtOffset[offset], counted ? 0.02 : 0.1);
            }
        }
    }
}

TEST_F(KnownGaussians, FinerBathtubInterpolatesOnTheQScale) {
    const std::vector<measure::BathtubPoint> fine = margins_->Bathtub(0, 4);
    ASSERT_EQ(fine.size(), 41u);
    const std::vector<measure::BathtubPoint> coarse = margins_->Bathtub(0);
    for (int offset = 0; offset < kStatOffsets; ++offset) EXPECT_EQ(fine[4 * offset].ber, coarse[offset].ber);
    // Halfway between offsets 1 and 2 the Q is halfway too.
    EXPECT_NEAR(Q(fine[6].ber), 0.5 * (Q(coarse[1].ber) + Q(coarse[2].ber)), 1e-9);
    EXPECT_NEAR(fine[6].phase, -0.35, 1e-12);
}

TEST_F(KnownGaussians, HeightAndWidthAtBerMatchTheKnownSpread) {
    for (const double ber : {1e-3, 1e-6, 1e-9, 1e-12}) {
        SCOPED_TRACE(ber);
        for (int eye = 0; eye < 2; ++eye) {
            // Each level's own tail reaches ber at mean -+ sigma Q(ber).
            const double exactHeight = 1.0 - 2.0 * Sigma(5) * Q(ber);
            EXPECT_NEAR(margins_->HeightAtBer(eye, ber), exactHeight, 0.01);
        }
    }
    // The exact rate is 1e-9 where Q(1e-9) lies between the sample phases'
    // Q, linearly on the Q scale: between offsets 3 and 4 (and 6 and 7).
    const double q9 = Q(1e-9);
    const double t = (kQAtOffset[4] - q9) / (kQAtOffset[4] - kQAtOffset[3]);
    const double exactWidth = 2 * (0.1 + 0.1 * t);
    EXPECT_NEAR(margins_->WidthAtBer(0, 1e-9), exactWidth, 0.01);
    EXPECT_NEAR(margins_->WidthAtBer(1, 1e-9), exactWidth, 0.01);
    // Below the floor of the centre: nothing is below the rate.
    EXPECT_EQ(margins_->WidthAtBer(0, 1e-16), 0.0);
    // Above every sample's rate: the whole period.
    EXPECT_EQ(margins_->WidthAtBer(0, 0.1), 1.0);
}

TEST_F(KnownGaussians, ContourBoundariesLieWhereEachLevelsTailReachesTheRate) {
    for (const double ber : measure::kContourBers) {
        SCOPED_TRACE(ber);
        // The eye between levels 0 and +1.
        const std::vector<measure::ContourLoop> loops = margins_->Contour(1, ber, 1);
        ASSERT_EQ(loops.size(), 1u);
        const measure::ContourLoop& loop = loops.front();
        // Every sample phase where the opening is positive, top then bottom.
        std::vector<int> open;
        for (int offset = 0; offset < kStatOffsets; ++offset)
            if (0.5 - Sigma(offset) * Q(ber) > 0.005) open.push_back(offset);
        ASSERT_FALSE(open.empty());
        const bool closesLeft = open.front() > 0, closesRight = open.back() < kStatOffsets - 1;
        ASSERT_EQ(loop.size(), 2 * open.size() + closesLeft + closesRight);
        std::size_t i = closesLeft;
        for (const int offset : open) {
            SCOPED_TRACE(offset);
            EXPECT_NEAR(loop[i].phase, (offset - 5) / 10.0, 1e-12);
            EXPECT_NEAR(loop[i].value, 1.0 - Sigma(offset) * Q(ber), 0.01);
            ++i;
        }
        i += closesRight;
        for (auto offset = open.rbegin(); offset != open.rend(); ++offset, ++i)
            EXPECT_NEAR(loop[i].value, Sigma(*offset) * Q(ber), 0.01);
        // A closing point lies on the threshold, between the phases.
        if (closesLeft) {
            EXPECT_NEAR(loop.front().value, 0.5, 0.02);
            EXPECT_GT(loop.front().phase, (open.front() - 6) / 10.0);
            EXPECT_LT(loop.front().phase, (open.front() - 5) / 10.0);
        }
    }
}

TEST(EyeMargins, NoiselessEyeIsOpenToTheFloorEverywhere) {
    EyeStatistics statistics(kPr4Levels);
    for (int offset = 0; offset < kStatOffsets; ++offset)
        for (int level = 0; level < 3; ++level)
            for (int k = 0; k < 100; ++k) statistics.AddValue(level, offset, kPr4Levels[level]);
    const EyeMargins margins(statistics);
    EXPECT_FALSE(margins.Fit(1, 5, TailSide::Upper).valid);
    for (const measure::BathtubPoint& p : margins.Bathtub(1)) {
        EXPECT_EQ(p.ber, measure::kBerFloor);
        EXPECT_TRUE(p.extrapolated);
    }
    EXPECT_NEAR(margins.HeightAtBer(0, 1e-12), 1.0, 1.0 / 256);
    EXPECT_EQ(margins.WidthAtBer(0, 1e-12), 1.0);
    const auto loops = margins.Contour(0, 1e-12);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops.front().front().phase, -0.5);
}

TEST(EyeMargins, ClosedAndEmptyEyes) {
    // Spread wider than the spacing: the opening at 1e-6 is negative, the
    // rate at the instant far above it, no contour.
    EyeStatistics closed(kPr4Levels);
    for (int offset = 0; offset < kStatOffsets; ++offset) FillGaussian(closed, offset, 0.4, 20000);
    const EyeMargins margins(closed);
    EXPECT_LT(margins.HeightAtBer(0, 1e-6), 0.0);
    EXPECT_EQ(margins.WidthAtBer(0, 1e-6), 0.0);
    EXPECT_TRUE(margins.Contour(0, 1e-6).empty());
    EXPECT_FALSE(margins.Bathtub(0)[5].extrapolated);

    const EyeMargins empty{EyeStatistics(kPr4Levels)};
    EXPECT_TRUE(std::isnan(empty.HeightAtBer(0, 1e-12)));
    EXPECT_TRUE(std::isnan(empty.Bathtub(0)[5].ber));
    EXPECT_EQ(empty.WidthAtBer(0, 1e-12), 0.0);
    EXPECT_TRUE(empty.Contour(0, 1e-12).empty());
}

TEST(EyeMargins, FewValuesWidenTheFitToTheOutermostCounts) {
    // 233 values a level, as one waveform gives: 1e-3 of them is no tail,
    // the outermost kMinFitCounts are.
    EyeStatistics statistics(kPr4Levels);
    for (int offset = 0; offset < kStatOffsets; ++offset) FillGaussian(statistics, offset, 0.1, 233);
    const EyeMargins margins(statistics);
    const measure::TailFit& fit = margins.Fit(0, 5, TailSide::Upper);
    ASSERT_TRUE(fit.valid);
    EXPECT_NEAR(fit.sigma, 0.1, 0.01);
    EXPECT_NEAR(margins.HeightAtBer(0, 1e-12), 1.0 - 0.2 * Q(1e-12), 0.05);
}

TEST(EyeMargins, UnequalLevelCountsWeighTheRate) {
    // The rate is over both levels' values: a lower level with 3 times the
    // values of the upper weighs 3/4.
    EyeStatistics statistics(std::vector<double>{-1.0, 1.0});
    for (int k = 0; k < 30000; ++k) statistics.AddValue(0, 5, -1.0 - 0.5 * GaussianTailInverse((k + 0.5) / 30000));
    for (int k = 0; k < 10000; ++k) statistics.AddValue(1, 5, 1.0 + 0.01 * GaussianTailInverse((k + 0.5) / 10000));
    const EyeMargins margins(statistics);
    const measure::BathtubPoint p = margins.Bathtub(0)[5];
    EXPECT_FALSE(p.extrapolated);
    EXPECT_NEAR(p.ber / (0.75 * GaussianTail(2.0)), 1.0, 0.01);
}

// A threshold midway between levels lies on a bin edge: the values in the
// bin just beyond it all count, and none of the bin just inside.
TEST(EyeMargins, ACountAtABinEdgeTakesTheWholeBinBeyondIt) {
    EyeStatistics statistics(std::vector<double>{-1.0, 1.0});
    for (int k = 0; k < 1000; ++k) statistics.AddValue(0, 5, -1.0);
    for (int k = 0; k < 20; ++k) statistics.AddValue(0, 5, 0.001);    // just above the threshold 0
    for (int k = 0; k < 30; ++k) statistics.AddValue(0, 5, -0.001);   // just below it
    const EyeMargins margins(statistics);
    EXPECT_EQ(margins.TailFraction(0, 5, TailSide::Upper, 0.0), 20.0 / 1050);
    const measure::BathtubPoint p = margins.Bathtub(0)[5];
    EXPECT_FALSE(p.extrapolated);
    EXPECT_EQ(p.ber, 20.0 / 1050);  // the upper level has no values
}

// Sampled a quarter bit after the instant, where the eye is open from 0.1 T
// on and closed before: the height at a BER is the sampling point's, the
// width the open span holding it, and the bathtub keeps its phases from the
// nominal instant.
TEST(EyeMargins, AtASamplingPhaseTheFiguresAreTheSamplingPointsAndTheBathtubStaysPut) {
    constexpr int kValues = 20000;
    constexpr double kSampleSigma = 0.04;
    const auto fill = [&](double phase, double sampleSigma) {
        EyeStatistics statistics(kPr4Levels, phase);
        for (int offset = 0; offset < kStatOffsets; ++offset)
            FillGaussian(statistics, offset, offset <= 5 ? 0.4 : 0.03, kValues);
        for (int level = 0; level < 3; ++level)
            for (int k = 0; k < kValues; ++k)
                statistics.AddSampleValue(level, kPr4Levels[level] - sampleSigma * GaussianTailInverse((k + 0.5) / kValues));
        return statistics;
    };
    const EyeMargins open(fill(0.25, kSampleSigma));
    EXPECT_EQ(open.SamplingPhase(), 0.25);
    for (int eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE(eye);
        // The instant's values (offset 5) are closed at 1e-12; the sampling point's are not.
        EXPECT_LT(open.TailValue(eye + 1, 5, TailSide::Lower, 1e-12) - open.TailValue(eye, 5, TailSide::Upper, 1e-12), 0.0);
        EXPECT_NEAR(open.HeightAtBer(eye, 1e-12), 1.0 - 2 * kSampleSigma * Q(1e-12), 0.03);
        // Open to the period's end on the right; on the left to between 0 and 0.1 T.
        const double width = open.WidthAtBer(eye, 1e-12);
        EXPECT_GT(width, 0.4);
        EXPECT_LT(width, 0.5);
        const std::vector<measure::BathtubPoint> bathtub = open.Bathtub(eye);
        ASSERT_EQ(bathtub.size(), static_cast<std::size_t>(kStatOffsets));
        EXPECT_NEAR(bathtub[7].phase, 0.2, 1e-12);
        EXPECT_FALSE(bathtub[5].extrapolated);  // closed at the instant
        EXPECT_TRUE(bathtub[7].extrapolated);
    }
    // Sampled where the values spread over the threshold: closed there,
    // whatever lies either side.
    const EyeMargins closed(fill(0.25, 0.4));
    EXPECT_LT(closed.HeightAtBer(0, 1e-12), 0.0);
    EXPECT_EQ(closed.WidthAtBer(0, 1e-12), 0.0);
}

// The contours' strokes at both instants of the picture: the upper edge of
// eye 1's 1e-3 contour at the instant lies in the row of 1 - sigma Q(1e-3),
// in the sampling column, and a stroke never leaves the picture.
TEST(ContourOverlay, StrokesLieWhereTheEyesGeometryPutsTheirValues) {
    EyeStatistics statistics(kPr4Levels);
    constexpr double kSigma = 0.05;
    for (int offset = 0; offset < kStatOffsets; ++offset) FillGaussian(statistics, offset, kSigma, 100000);
    const EyeMargins margins(statistics);
    const std::vector<display::ContourStroke> strokes = display::ContourStrokes(display::kPr4Eye, margins);
    ASSERT_FALSE(strokes.empty());
    for (const display::ContourStroke& s : strokes) {
        EXPECT_LT(std::max(s.x1, s.x2), display::kPictureWidth);
        EXPECT_LT(std::max(s.y1, s.y2), display::kPictureHeight);
        EXPECT_NE(std::find(display::kContourColours.begin(), display::kContourColours.end(), s.colour),
                  display::kContourColours.end());
    }
    const auto row = static_cast<std::uint32_t>(display::kPr4Eye.HeldRow(1.0 - kSigma * Q(1e-3)));
    for (int instant = 0; instant < 2; ++instant) {
        const std::uint32_t column = display::kPr4Eye.SamplingColumn(instant);
        const bool found = std::any_of(strokes.begin(), strokes.end(), [&](const display::ContourStroke& s) {
            return s.colour == display::kContourColours[0] && s.x1 == column && s.y1 >= row - 1 && s.y1 <= row + 1;
        });
        EXPECT_TRUE(found) << "instant " << instant << ", row " << row;
    }
}

// A worst-margin stretch's strokes: its samples a bit period apart, the
// decision in each sampling column (moved by the phase), lines cut at the
// picture's edges with the value interpolated there, values held to the
// picture's rows.
TEST(MarginOverlay, StretchesJoinTheirSamplesAcrossTheTwoBitWindow) {
    using Strokes = std::vector<std::array<std::uint32_t, 4>>;
    const struct Case {
        const char* name;
        display::EyeGeometry eye;
        std::vector<double> z;
        Strokes strokes;
    } cases[] = {
        {"PR4 levels", display::kPr4Eye, {-1, 0, 1, 0, -1},
         // At 0: from the edge (0.5 there) to the decision, on to the next
         // instant, and to the right edge (-0.496 there); at 1 likewise.
         {{0, 250, 125, 300}, {125, 300, 375, 200}, {375, 200, 499, 150},
          {0, 150, 125, 200}, {125, 200, 375, 300}, {375, 300, 499, 250}}},
        {"phase 0.1 T", display::EyeFor(signal_model::Target::PR4, display::ScaleChoice::One, 0.1), {0.5, 0.5, 0.5, 0.5, 0.5},
         {{0, 250, 150, 250}, {150, 250, 400, 250}, {400, 250, 499, 250},
          {0, 250, 150, 250}, {150, 250, 400, 250}, {400, 250, 499, 250}}},
        {"held to the picture", display::kPr4Eye, {0, 0, 3, -3, 0},
         // 1.5 at the left edge, -1.512 and 0.024 at the right one.
         {{0, 350, 125, 399}, {125, 399, 375, 0}, {375, 0, 499, 48},
          {0, 200, 125, 200}, {125, 200, 375, 399}, {375, 399, 499, 202}}},
    };
    for (const Case& c : cases) {
        const auto strokes = display::MarginStrokes(c.eye, {{c.z, 2}});
        Strokes got;
        for (const display::ContourStroke& s : strokes) {
            EXPECT_EQ(s.colour, display::kMarginColour) << c.name;
            got.push_back({s.x1, s.y1, s.x2, s.y2});
        }
        EXPECT_EQ(got, c.strokes) << c.name;
    }
    EXPECT_TRUE(display::MarginStrokes(display::kPr4Eye, {}).empty());
}

TEST(MarginOverlay, TheColourTakesOnlyItsOwnEntry) {
    display::PaletteBytes base{};
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<std::uint8_t>(i * 7);
    const display::PaletteBytes coloured = display::WithMarginColour(base);
    for (std::size_t i = 0; i < base.size(); ++i) {
        const bool own = i / 4 == display::kMarginColour && i % 4 < 3;
        EXPECT_EQ(coloured[i], own ? display::kMarginRgb[i % 4] : base[i]) << "byte " << i;
    }
}

} // namespace
