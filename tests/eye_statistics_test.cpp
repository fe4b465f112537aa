// Accumulated eye statistics: one waveform gives MeasureEye's figures to the
// last digit; more waveforms give the figures of all their instants together,
// whether added in turn or merged; histograms count what they are handed.
#include "measure/EyeStatistics.h"

#include "signal/ReadChannel.h"
#include "signal/SignalModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using measure::EyeMeasurements;
using measure::EyeStatistics;
using signal_model::ChannelKind;
using signal_model::ChannelSettings;
using signal_model::Target;

// The pulse table is built before each synthesis, so a test can run alone or in any order without
// leaning on an earlier one to have built it.
signal_model::Synthesis Synthesize(const ChannelSettings& settings) {
    signal_model::BuildPulseTable();
    return signal_model::ReadChannel(settings).Synthesize();
}

// Equal to the last bit, NaN equal to NaN.
void ExpectSame(double actual, double expected, const std::string& what) {
    // NaN compares unequal to itself, so EXPECT_EQ would fail on two NaN figures. A NaN turning up
    // where a number is expected still fails, through the else branch.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what;
    } else {
        EXPECT_EQ(actual, expected) << what;
    }
}

// Floating-point figures go through ExpectSame and so must match without tolerance, while counts
// and eye indices are compared directly. The label names the level or eye, since one call covers
// many figures.
void ExpectSameFigures(const EyeMeasurements& actual, const EyeMeasurements& expected, const std::string& where) {
    // A failed ASSERT leaves this helper only and the calling test goes on. It is needed before
    // the loop, which indexes both vectors by the size of the expected one.
    ASSERT_EQ(actual.levels.size(), expected.levels.size()) << where;
    for (std::size_t l = 0; l < expected.levels.size(); ++l) {
        const std::string what = where + ", level " + std::to_string(l);
        EXPECT_EQ(actual.levels[l].count, expected.levels[l].count) << what;
        ExpectSame(actual.levels[l].nominal, expected.levels[l].nominal, what + " nominal");
        ExpectSame(actual.levels[l].mean, expected.levels[l].mean, what + " mean");
        ExpectSame(actual.levels[l].std, expected.levels[l].std, what + " std");
        ExpectSame(actual.levels[l].min, expected.levels[l].min, what + " min");
        ExpectSame(actual.levels[l].max, expected.levels[l].max, what + " max");
    }
    ASSERT_EQ(actual.eyes.size(), expected.eyes.size()) << where;
    for (std::size_t e = 0; e < expected.eyes.size(); ++e) {
        const std::string what = where + ", eye " + std::to_string(e);
        ExpectSame(actual.eyes[e].height, expected.eyes[e].height, what + " height");
        ExpectSame(actual.eyes[e].heightFraction, expected.eyes[e].heightFraction, what + " height fraction");
        ExpectSame(actual.eyes[e].q, expected.eyes[e].q, what + " Q");
        ExpectSame(actual.eyes[e].width, expected.eyes[e].width, what + " width");
        ExpectSame(actual.eyes[e].leftOffset, expected.eyes[e].leftOffset, what + " left");
        ExpectSame(actual.eyes[e].rightOffset, expected.eyes[e].rightOffset, what + " right");
    }
    EXPECT_EQ(actual.overall.minHeightEye, expected.overall.minHeightEye) << where;
    EXPECT_EQ(actual.overall.minWidthEye, expected.overall.minWidthEye) << where;
}

// One read channel setting to run a test over. An empty snrDb stands for a channel without noise,
// which no number of decibels could express.
struct ChannelCase {
    const char* name;
    Target target;
    ChannelKind channel;
    std::optional<double> snrDb;
    double jitter;
};

// Some tests pick a row by its index: 1 for the value histograms, 3 for Clear, 4 for the cursor.
// The histogram test also counts on row 1 having three levels with +1 as the last. Add new rows at
// the end, or adjust those indices.
const ChannelCase kChannels[] = {
    {"PR4 noiseless", Target::PR4, ChannelKind::Ideal, std::nullopt, 0.0},
    {"PR4 at 20 dB", Target::PR4, ChannelKind::Ideal, 20.0, 0.0},
    {"PR4 at 6 dB (closed)", Target::PR4, ChannelKind::Ideal, 6.0, 0.0},
    {"EPR4 at 25 dB, jitter", Target::EPR4, ChannelKind::Ideal, 25.0, 0.05},
    {"E2PR4 at 30 dB", Target::E2PR4, ChannelKind::Ideal, 30.0, 0.0},
    {"E2PR4 Lorentzian at 30 dB", Target::E2PR4, ChannelKind::Lorentzian, 30.0, 0.0},
};

// Waveforms of one case differ in the seed alone, so tests that need several waveforms from the
// same channel pass seeds 1, 2, 3 and share one set of levels.
ChannelSettings SettingsOf(const ChannelCase& c, std::uint32_t seed = 1) {
    ChannelSettings settings;
    settings.target = c.target;
    settings.channel = c.channel;
    settings.snrDb = c.snrDb;
    settings.jitter = c.jitter;
    settings.seed = seed;
    return settings;
}

TEST(EyeStatistics, OneWaveformGivesMeasureEyesFiguresExactly) {
    for (const ChannelCase& c : kChannels) {
        const ChannelSettings settings = SettingsOf(c);
        const signal_model::Synthesis synthesis = Synthesize(settings);
        const std::vector<double> levels = signal_model::TargetLevels(settings.target);
        EyeStatistics statistics(levels);
        statistics.Add(synthesis.waveform, synthesis.instantLevels);
        EXPECT_EQ(statistics.Instants(), static_cast<std::uint64_t>(measure::kInstantCount)) << c.name;
        EXPECT_EQ(statistics.Waveforms(), 1u) << c.name;
        // The comparison has no tolerance, so for a single waveform the accumulated sums must
        // round just as MeasureEye's do. A change in the order or precision of the summation on
        // either side can break this while both remain reasonable.
        ExpectSameFigures(statistics.Figures(), measure::MeasureEye(synthesis.waveform, synthesis.instantLevels, levels),
                          c.name);
    }
}

// At a sampling phase the figures are MeasureEye's at that phase, to the
// last digit, after one waveform and over several; the offset histograms and
// crossing times stay those of the nominal instants, and the sampling
// point's histogram holds the values on the line there.
TEST(EyeStatistics, AtASamplingPhaseTheFiguresAreMeasureEyesThere) {
    // Both ends of the accepted range, 0.5 and -0.5, are included. The quarters and halves are
    // exact in binary; 0.13 and -0.37 are not, so the two implementations must also agree where
    // the phase itself is rounded.
    const double phases[] = {0.0, 0.25, -0.25, 0.5, -0.5, 0.13, -0.37};
    for (const ChannelCase& c : kChannels) {
        const signal_model::Synthesis s = Synthesize(SettingsOf(c));
        const signal_model::Synthesis second = Synthesize(SettingsOf(c, 2));
        const std::vector<double> levels = signal_model::TargetLevels(c.target);
        // The reference at the default phase is filled once per channel. The offset histograms and
        // crossings at each phase below are held against it, because moving the sampling point
        // must leave them alone.
        EyeStatistics nominal(levels);
        nominal.Add(s.waveform, s.instantLevels);
        for (const double phase : phases) {
            const std::string where = std::string(c.name) + " at phase " + std::to_string(phase);
            EyeStatistics statistics(levels, phase);
            EXPECT_EQ(statistics.Phase(), phase);
            statistics.Add(s.waveform, s.instantLevels);
            const EyeMeasurements one = measure::MeasureEye(s.waveform, s.instantLevels, levels, phase);
            ExpectSameFigures(statistics.Figures(), one, where);

            // The phase is a fraction of the instant spacing, turned here into samples. Rounding
            // down rather than towards zero keeps the fraction in 0 to 1 for negative shifts too:
            // a shift of -2.5 gives whole -3 and fraction 0.5, halfway between the samples at -3
            // and -2.
            const double shift = measure::kInstantSpacing * phase;
            const double whole = std::floor(shift), fraction = shift - whole;
            for (int l = 0; l < static_cast<int>(levels.size()); ++l) {
                for (int o = 0; o < measure::kStatOffsets; ++o)
                    ASSERT_EQ(statistics.Values(l, o).counts, nominal.Values(l, o).counts) << where;
                // Each value on the line at the sampling point, binned by brute force.
                const measure::ValueHistogram& h = statistics.SampleValues(l);
                std::vector<std::uint64_t> expected(h.counts.size(), 0);
                std::uint64_t below = 0, above = 0;
                for (int k = 0; k < measure::kInstantCount; ++k) {
                    // An instant belongs to the level it matches within 1e-9, so the tally does
                    // not depend on the two level values being bit for bit the same.
                    if (std::abs(s.instantLevels[k] - levels[l]) > 1e-9) continue;
                    const int at = measure::kFirstInstant + k * measure::kInstantSpacing + static_cast<int>(whole);
                    const double a = s.waveform[at];
                    // With a fraction of 0 the sample is taken as it is and the next one is not
                    // read. Otherwise the value is interpolated in double, since the waveform
                    // holds floats and the result must fall into the same bin as the code under
                    // test puts it.
                    const double v = fraction == 0 ? a : a + fraction * (s.waveform[at + 1] - a);
                    // The range takes in its lower end and leaves out its upper one: a value equal
                    // to BinLow(0) goes into bin 0, while one equal to BinLow(size), the edge just
                    // past the last bin, counts as above.
                    if (v < h.BinLow(0)) {
                        ++below;
                    } else if (v >= h.BinLow(static_cast<int>(expected.size()))) {
                        ++above;
                    } else {
                        // The scan stops at the last bin whose lower edge does not exceed the
                        // value. It compares edges instead of dividing by the bin width, so it
                        // does not repeat a rounding slip that an index calculation might make.
                        int bin = 0;
                        while (bin + 1 < static_cast<int>(expected.size()) && h.BinLow(bin + 1) <= v) ++bin;
                        ++expected[bin];
                    }
                }
                EXPECT_EQ(h.counts, expected) << where << ", level " << l;
                EXPECT_EQ(h.below, below) << where << ", level " << l;
                EXPECT_EQ(h.above, above) << where << ", level " << l;
            }
            for (int e = 0; e + 1 < static_cast<int>(levels.size()); ++e)
                EXPECT_TRUE(std::ranges::equal(statistics.Crossings(e), nominal.Crossings(e))) << where;

            // Two waveforms, added in turn or merged: the spans are the
            // narrowest of each's own around the same sampling point.
            EyeStatistics inTurn(levels, phase), merged(levels, phase), other(levels, phase);
            inTurn.Add(s.waveform, s.instantLevels);
            inTurn.Add(second.waveform, second.instantLevels);
            other.Add(second.waveform, second.instantLevels);
            // The merged object starts empty and receives the waveforms in the same order as
            // inTurn. The figures must then agree to the last digit, so merging may not lose
            // precision compared with adding.
            merged.Merge(statistics);
            merged.Merge(other);
            ExpectSameFigures(merged.Figures(), inTurn.Figures(), where + ", merged");
            const EyeMeasurements two = measure::MeasureEye(second.waveform, second.instantLevels, levels, phase);
            const EyeMeasurements both = inTurn.Figures();
            for (std::size_t e = 0; e < both.eyes.size(); ++e) {
                // Left offsets lie towards the negative side of the sampling point, so the
                // narrowest span has the largest left and the smallest right offset. Spans of -2.5
                // to 1.25 and -0.25 to 4.75 together leave -0.25 to 1.25.
                EXPECT_EQ(both.eyes[e].leftOffset, std::max(one.eyes[e].leftOffset, two.eyes[e].leftOffset)) << where;
                EXPECT_EQ(both.eyes[e].rightOffset, std::min(one.eyes[e].rightOffset, two.eyes[e].rightOffset)) << where;
            }
        }
    }
}

// Values handed in one at a time: at a phase only those at the sampling
// point count towards the figures.
TEST(EyeStatistics, AtASamplingPhaseOnlySampleValuesMakeTheFigures) {
    const std::vector<double> levels{-1.0, 0.0, 1.0};
    EyeStatistics moved(levels, 0.25), nominal(levels);
    // Both objects get the same two calls, so the differing results below come from the phase
    // alone. Offset index 5 is the instant itself.
    for (EyeStatistics* statistics : {&moved, &nominal}) {
        statistics->AddValue(2, 5, 0.5);
        statistics->AddSampleValue(2, 0.75);
    }
    EXPECT_EQ(moved.LevelCount(2), 1u);
    // A minimum of 0.5 here would mean that the value at the instant had reached the figures
    // although the sampling point lies elsewhere.
    EXPECT_EQ(moved.Figures().levels[2].min, 0.75);
    EXPECT_EQ(moved.Values(2, 5).Total(), 1u);
    EXPECT_EQ(moved.SampleValues(2).Total(), 1u);
    // At phase 0 the sampling point is the instant: both count, in one histogram.
    EXPECT_EQ(nominal.LevelCount(2), 2u);
    // Addresses are compared, not contents: a second histogram with equal counts would fail.
    // Sharing one is what makes the total 2 on the next line.
    EXPECT_EQ(&nominal.SampleValues(2), &nominal.Values(2, 5));
    EXPECT_EQ(nominal.SampleValues(2).Total(), 2u);
    // Away from phase 0 the sampling point has a histogram of its own, which Clear must empty
    // along with the others.
    moved.Clear();
    EXPECT_EQ(moved.SampleValues(2).Total(), 0u);
    EXPECT_EQ(moved.Instants(), 0u);
}

// A brute-force tally of several waveforms: every instant's value kept, and
// the crossing-free spans of each waveform's own measurements.
struct Tally {
    std::vector<std::vector<double>> values;  // per level
    std::vector<double> left, right;          // per eye
};

// The expected figures for several waveforms, gathered by keeping the raw values. The spans of the
// single waveforms come from MeasureEye, so what is checked independently there is how they are
// combined, not how each is found.
Tally BruteForce(const std::vector<signal_model::Synthesis>& syntheses, const std::vector<double>& levels) {
    Tally tally;
    tally.values.resize(levels.size());
    // There is one eye fewer than levels. Spans start at the full bit, half a bit to each side,
    // and can only shrink from there; a waveform without crossings near an eye leaves them wide.
    tally.left.assign(levels.size() - 1, -measure::kHalfBit);
    tally.right.assign(levels.size() - 1, measure::kHalfBit);
    for (const signal_model::Synthesis& s : syntheses) {
        for (int k = 0; k < measure::kInstantCount; ++k) {
            // Each instant goes to the nearest level, with no tolerance to choose, so none is
            // dropped or counted twice. A tie would go to the level listed first.
            const auto l = std::min_element(levels.begin(), levels.end(), [&](double a, double b) {
                               return std::abs(a - s.instantLevels[k]) < std::abs(b - s.instantLevels[k]);
                           }) - levels.begin();
            tally.values[l].push_back(s.waveform[measure::kFirstInstant + k * measure::kInstantSpacing]);
        }
        const EyeMeasurements m = measure::MeasureEye(s.waveform, s.instantLevels, levels);
        for (std::size_t e = 0; e < m.eyes.size(); ++e) {
            tally.left[e] = std::max(tally.left[e], m.eyes[e].leftOffset);
            tally.right[e] = std::min(tally.right[e], m.eyes[e].rightOffset);
        }
    }
    return tally;
}

TEST(EyeStatistics, SeveralWaveformsGiveTheFiguresOfAllTheirInstants) {
    for (const ChannelCase& c : kChannels) {
        std::vector<signal_model::Synthesis> syntheses;
        for (std::uint32_t seed = 1; seed <= 3; ++seed) syntheses.push_back(Synthesize(SettingsOf(c, seed)));
        const std::vector<double> levels = signal_model::TargetLevels(c.target);

        // The same waveforms take two routes: added one after another into a single object, and
        // added to an object each that is then merged. The two are compared exactly with each
        // other before either is held against the brute-force tally.
        EyeStatistics inTurn(levels), merged(levels);
        for (const signal_model::Synthesis& s : syntheses) {
            inTurn.Add(s.waveform, s.instantLevels);
            EyeStatistics one(levels);
            one.Add(s.waveform, s.instantLevels);
            merged.Merge(one);
        }
        ExpectSameFigures(merged.Figures(), inTurn.Figures(), c.name);
        EXPECT_EQ(merged.Waveforms(), 3u) << c.name;
        for (std::size_t e = 0; e + 1 < levels.size(); ++e) {
            const auto a = merged.Crossings(static_cast<int>(e)), b = inTurn.Crossings(static_cast<int>(e));
            // The form of std::equal that takes both ends also fails when the lengths differ.
            EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << c.name << ", eye " << e;
        }
        for (int l = 0; l < static_cast<int>(levels.size()); ++l)
            for (int o = 0; o < measure::kStatOffsets; ++o)
                EXPECT_EQ(merged.Values(l, o).counts, inTurn.Values(l, o).counts) << c.name;

        const Tally tally = BruteForce(syntheses, levels);
        const EyeMeasurements figures = inTurn.Figures();
        EXPECT_EQ(inTurn.Instants(), 3u * measure::kInstantCount) << c.name;
        for (std::size_t l = 0; l < levels.size(); ++l) {
            const std::vector<double>& v = tally.values[l];
            const measure::LevelFigures& level = figures.levels[l];
            ASSERT_EQ(level.count, static_cast<int>(v.size())) << c.name;
            // A level that no instant hit has no mean or extremes to compare, and the division by
            // its size below would be by zero. Its count of 0 has already been checked.
            if (v.empty()) continue;
            long double sum = 0;
            for (const double x : v) sum += x;
            const double mean = static_cast<double>(sum / v.size());
            // The spread is taken in a second pass around the finished mean and divided by n, not
            // n - 1: the values 1 and 3 have mean 2 and std 1, not 1.41.
            long double squares = 0;
            for (const double x : v) squares += (x - mean) * (x - mean);
            const double std = std::sqrt(static_cast<double>(squares / v.size()));
            // Mean and std allow for rounding, since they are summed here in another way. The
            // fixed part of the std tolerance still leaves room when the spread is 0. Minimum and
            // maximum are picked from the values, not calculated, so they must match exactly.
            EXPECT_NEAR(level.mean, mean, 1e-12) << c.name << ", level " << l;
            EXPECT_NEAR(level.std, std, 1e-12 + 1e-12 * std) << c.name << ", level " << l;
            EXPECT_EQ(level.min, *std::min_element(v.begin(), v.end())) << c.name;
            EXPECT_EQ(level.max, *std::max_element(v.begin(), v.end())) << c.name;
        }
        for (std::size_t e = 0; e < figures.eyes.size(); ++e) {
            EXPECT_EQ(figures.eyes[e].leftOffset, tally.left[e]) << c.name << ", eye " << e;
            EXPECT_EQ(figures.eyes[e].rightOffset, tally.right[e]) << c.name << ", eye " << e;
        }
    }
}

TEST(EyeStatistics, ValueHistogramsHoldEveryValueAtEveryOffset) {
    const ChannelSettings settings = SettingsOf(kChannels[1]);
    const signal_model::Synthesis s = Synthesize(settings);
    const std::vector<double> levels = signal_model::TargetLevels(settings.target);
    EyeStatistics statistics(levels);
    statistics.Add(s.waveform, s.instantLevels);
    const EyeMeasurements figures = statistics.Figures();
    for (int l = 0; l < 3; ++l)
        for (int o = 0; o < measure::kStatOffsets; ++o) {
            const measure::ValueHistogram& h = statistics.Values(l, o);
            // An instant contributes one value at each offset under its own level, so all offsets
            // of a level hold as many values as the level has instants.
            EXPECT_EQ(h.Total(), static_cast<std::uint64_t>(figures.levels[l].count)) << "level " << l << ", offset " << o;
        }
    // Each value lands in the bin that holds it, by brute force over the
    // waveform: the instant (offset index 5) and one sample after it.
    for (const int o : {5, 8}) {
        std::vector<std::uint64_t> expected(statistics.Values(0, o).counts.size(), 0);
        const measure::ValueHistogram& h = statistics.Values(2, o);
        for (int k = 0; k < measure::kInstantCount; ++k) {
            if (s.instantLevels[k] != 1.0) continue;
            const double v = s.waveform[measure::kFirstInstant + k * measure::kInstantSpacing + measure::kOffsetOfStat(o)];
            int bin = 0;
            while (bin + 1 < static_cast<int>(expected.size()) && h.BinLow(bin + 1) <= v) ++bin;
            // The scan begins at bin 0 and would place a value below the range there, so that case
            // is ruled out before counting.
            ASSERT_GE(v, h.BinLow(0));
            ++expected[bin];
        }
        EXPECT_EQ(h.counts, expected) << "offset index " << o;
    }
}

TEST(EyeStatistics, ValuesOutsideTheRangeAreCountedBelowAndAbove) {
    const std::vector<double> levels{-1.0, 0.0, 1.0};
    EyeStatistics statistics(levels);
    const measure::ValueHistogram& h = statistics.Values(1, 5);
    // -1 - 1.5 spacings .. 1 + 1.5 spacings in 1/256 of a spacing.
    EXPECT_EQ(h.low, -2.5);
    // The levels are one unit apart, so the range from -2.5 to 2.5 spans five spacings of 256
    // bins, 1280 in all.
    EXPECT_EQ(h.binWidth, 1.0 / 256);
    EXPECT_EQ(h.counts.size(), 5u * 256);
    struct Case {
        double value;
        long bin;  // -1 below, -2 above
    };
    // The bin is (value + 2.5) * 256 rounded down. 0.0 gives 640 and 1/512, half a bin further,
    // 640.5 and so 640 again; just under 2.5 gives 1279, the last bin. The value -1e300 would give
    // an index no integer type holds, so the range has to be tested before converting.
    const Case cases[] = {{-2.5, 0}, {-2.5 - 1e-12, -1}, {0.0, 640}, {1.0 / 512, 640}, {2.5 - 1e-12, 1279}, {2.5, -2}, {-1e300, -1}};
    for (const Case& c : cases) {
        // Each case gets a fresh object, so that the minimum and maximum read back are those of
        // this one value.
        EyeStatistics one(levels);
        one.AddValue(1, 5, c.value);
        const measure::ValueHistogram& got = one.Values(1, 5);
        EXPECT_EQ(got.below, c.bin == -1 ? 1u : 0u) << c.value;
        EXPECT_EQ(got.above, c.bin == -2 ? 1u : 0u) << c.value;
        if (c.bin >= 0) {
            EXPECT_EQ(got.counts[c.bin], 1u) << c.value;
        }
        // min and max stay exact whatever the bin.
        EXPECT_EQ(one.Figures().levels[1].min, c.value);
        EXPECT_EQ(one.Figures().levels[1].max, c.value);
    }
    // A value off the instant joins the histogram only.
    statistics.AddValue(0, 0, 7.0);
    EXPECT_EQ(statistics.Instants(), 0u);
    EXPECT_EQ(statistics.Values(0, 0).above, 1u);
}

// One eye between -1 and +1: a background at +1 with dips to -1 around
// chosen instants, falling through 0 at `fall` and rising at `rise` samples
// from the instant with a slope of one unit per sample (as in the
// measurements' own test), so that crossings lie exactly where chosen.
TEST(EyeStatistics, CrossingsFallInTheBinOfTheirOffsetAndASharedSampleCountsOnce) {
    struct Dip {
        int k;
        double fall, rise;
    };
    // The dips are far enough apart not to overlap. The second crosses 0 exactly on a sample on
    // both sides, at -2 and at 3: that sample ends one segment and starts the next, yet must give
    // one crossing. The others cross between samples at quarters, which floats hold exactly.
    const Dip dips[] = {{100, -2.5, 1.25}, {300, -2.0, 3.0}, {500, -0.25, 4.75}};
    std::vector<float> waveform(signal_model::kWaveformLength, 1.0f);
    std::vector<double> instantLevels(measure::kInstantCount, 1.0);
    for (const Dip& dip : dips) {
        const int i = measure::kFirstInstant + dip.k * measure::kInstantSpacing;
        instantLevels[dip.k] = -1.0;
        // Ten samples to each side reach past both slopes, so the dip joins the background at +1.
        // For the fall at -2.5 the samples at -3 and -2 are 0.5 and -0.5, and the line between
        // them passes 0 at -2.5.
        for (int n = i - 10; n <= i + 10; ++n)
            waveform[n] = static_cast<float>(std::clamp(std::max((i + dip.fall) - n, n - (i + dip.rise)), -1.0, 1.0));
    }
    EyeStatistics statistics(std::vector<double>{-1.0, 1.0});
    statistics.Add(waveform, instantLevels);
    // An offset x falls in bin ceil((x + 5) * 20) - 1. For -2.5 that is 50 - 1 = 49, and for 1.25
    // it is 125 - 1 = 124. The list below takes the dips in order, fall before rise.
    std::vector<std::uint64_t> expected(measure::kCrossingBinsPerBit, 0);
    // Bin i holds (-5 + i / 20, -5 + (i + 1) / 20]: an offset on a bin's
    // upper edge belongs to it.
    for (const int bin : {49, 124, 59, 159, 94, 194}) ++expected[bin];
    // The result is a view of the live counts, not a copy: it is taken once here and must show the
    // two crossings added further down.
    const auto crossings = statistics.Crossings(0);
    EXPECT_EQ(std::vector<std::uint64_t>(crossings.begin(), crossings.end()), expected);
    const EyeMeasurements figures = statistics.Figures();
    // The left side comes from the third dip and the right side from the first, so the eye's span
    // is put together from different instants.
    EXPECT_EQ(figures.eyes[0].leftOffset, -0.25);
    EXPECT_EQ(figures.eyes[0].rightOffset, 1.25);

    // The crossing at 0.5 lies inside the present right side of 1.25 and narrows it. The one at
    // 5.0 is the upper edge of the last bin, 199, and leaves the span as it is.
    statistics.AddCrossing(0, 0.5);
    statistics.AddCrossing(0, 5.0);
    ++expected[109];
    ++expected[199];
    EXPECT_EQ(std::vector<std::uint64_t>(crossings.begin(), crossings.end()), expected);
    EXPECT_EQ(statistics.Figures().eyes[0].rightOffset, 0.5);
}

// A cursor on a threshold counts what that eye's histogram counts, and
// nothing of the eyes' figures changes with it.
TEST(EyeStatistics, ACursorLevelCountsItsCrossingsAsAThresholdsAre) {
    const ChannelSettings settings = SettingsOf(kChannels[4]);
    const signal_model::Synthesis s = Synthesize(settings);
    const std::vector<double> levels = signal_model::TargetLevels(settings.target);
    for (int eye = 0; eye + 1 < static_cast<int>(levels.size()); ++eye) {
        EyeStatistics withCursor(levels), without(levels);
        // The cursor is set before the waveform is added, because setting a new level empties its
        // counts. Halfway between two neighbouring levels is that eye's threshold.
        withCursor.SetCursorLevel((levels[eye] + levels[eye + 1]) / 2);
        withCursor.Add(s.waveform, s.instantLevels);
        without.Add(s.waveform, s.instantLevels);
        const auto cursor = withCursor.CursorCrossings();
        EXPECT_TRUE(std::ranges::equal(cursor, without.Crossings(eye))) << "eye " << eye;
        // Two empty histograms would also compare equal, so the check above needs at least one
        // crossing to mean anything.
        EXPECT_GT(std::accumulate(cursor.begin(), cursor.end(), std::uint64_t{0}), 0u) << "eye " << eye;
        ExpectSameFigures(withCursor.Figures(), without.Figures(), "with a cursor");
    }
    // Merged only from statistics with the same cursor; moved, it starts empty.
    EyeStatistics a(levels), same(levels), other(levels);
    a.SetCursorLevel(0.1);
    same.SetCursorLevel(0.1);
    other.SetCursorLevel(0.2);
    same.Add(s.waveform, s.instantLevels);
    other.Add(s.waveform, s.instantLevels);
    // Merging statistics with another cursor level does not throw; their cursor counts are left
    // out, since crossings of 0.2 say nothing about 0.1.
    a.Merge(other);
    EXPECT_EQ(std::accumulate(a.CursorCrossings().begin(), a.CursorCrossings().end(), std::uint64_t{0}), 0u);
    a.Merge(same);
    // Equality with a single source also shows that nothing was left behind by the earlier merge.
    EXPECT_TRUE(std::ranges::equal(a.CursorCrossings(), same.CursorCrossings()));
    a.SetCursorLevel(0.3);
    EXPECT_EQ(std::accumulate(a.CursorCrossings().begin(), a.CursorCrossings().end(), std::uint64_t{0}), 0u);
    // Without a cursor the view has no bins at all, which tells it apart from a cursor that has
    // met no crossings and shows zeros.
    a.SetCursorLevel(std::nullopt);
    EXPECT_TRUE(a.CursorCrossings().empty());
}

TEST(EyeStatistics, ClearEmptiesEverythingAndKeepsTheLevels) {
    const ChannelSettings settings = SettingsOf(kChannels[3]);
    const signal_model::Synthesis s = Synthesize(settings);
    const std::vector<double> levels = signal_model::TargetLevels(settings.target);
    EyeStatistics statistics(levels), empty(levels);
    statistics.Add(s.waveform, s.instantLevels);
    statistics.Clear();
    EXPECT_EQ(statistics.Instants(), 0u);
    EXPECT_EQ(statistics.Waveforms(), 0u);
    // A newly built object is the reference, so whatever figures stand for no data, NaN included,
    // must come back after Clear.
    ExpectSameFigures(statistics.Figures(), empty.Figures(), "cleared");
    for (int e = 0; e + 1 < static_cast<int>(levels.size()); ++e)
        EXPECT_EQ(std::accumulate(statistics.Crossings(e).begin(), statistics.Crossings(e).end(), std::uint64_t{0}), 0u);
    EXPECT_EQ(statistics.Values(0, 5).Total(), 0u);
    // And then counts as if new.
    statistics.Add(s.waveform, s.instantLevels);
    // An extreme, a sum or a narrowed span left over from before Clear would show up as a
    // difference from MeasureEye here.
    ExpectSameFigures(statistics.Figures(), measure::MeasureEye(s.waveform, s.instantLevels, levels), "after Clear");
}

TEST(EyeStatistics, BadInputIsRefusedAndAddsNothing) {
    const std::vector<double> levels{-1.0, 0.0, 1.0};
    // One level leaves no eye between levels, and two equal ones in the next line leave a spacing
    // of zero.
    EXPECT_THROW(EyeStatistics(std::vector<double>{1.0}), std::invalid_argument);
    EXPECT_THROW(EyeStatistics(std::vector<double>{0.0, 0.0}), std::invalid_argument);
    EyeStatistics statistics(levels);
    std::vector<float> waveform(signal_model::kWaveformLength, 0.0f);
    std::vector<double> instantLevels(measure::kInstantCount, 0.0);
    // The bad level sits at the very last instant, so Add must check all instants before it counts
    // the first. Counting as it goes would leave the earlier ones behind and fail the zero checks
    // below.
    instantLevels.back() = 0.5;  // not a level
    EXPECT_THROW(statistics.Add(waveform, instantLevels), std::invalid_argument);
    // The instant levels are valid here, so the short waveform is the sole reason for the refusal.
    EXPECT_THROW(statistics.Add(std::span<const float>(waveform).first(100), std::vector<double>(measure::kInstantCount, 0.0)),
                 std::invalid_argument);
    EXPECT_THROW(statistics.Add(waveform, std::vector<double>(10, 0.0)), std::invalid_argument);
    EXPECT_EQ(statistics.Instants(), 0u);
    EXPECT_EQ(statistics.Values(1, 0).Total(), 0u);
    // The level index, and the eye index two lines down, are one past the last: three levels are 0
    // to 2 and their two eyes 0 and 1.
    EXPECT_THROW(statistics.AddValue(3, 5, 0.0), std::invalid_argument);
    EXPECT_THROW(statistics.AddValue(0, 11, 0.0), std::invalid_argument);
    EXPECT_THROW(statistics.AddCrossing(2, 0.0), std::invalid_argument);
    // The crossing range is open at its lower end, so -5.0 is refused although 5.0 is accepted.
    EXPECT_THROW(statistics.AddCrossing(0, -5.0), std::invalid_argument);
    // Merging needs the same levels and, in the next line, the same phase, as the figures would
    // otherwise mix values taken at different points.
    EXPECT_THROW(statistics.Merge(EyeStatistics(std::vector<double>{-1.0, 1.0})), std::invalid_argument);
    EXPECT_THROW(statistics.Merge(EyeStatistics(levels, 0.1)), std::invalid_argument);
    // NaN fails every ordered comparison, so a check for phases below -0.5 or above 0.5 would let
    // it pass; the range test has to be written to catch it.
    for (const double phase : {0.6, -0.51, std::nan("")})
        EXPECT_THROW(EyeStatistics(levels, phase), std::invalid_argument) << phase;
}

} // namespace
