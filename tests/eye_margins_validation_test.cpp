// Whether the margins' tail fits are honest: rates and openings extrapolated
// from the statistics of 10^5 traces of the display's waveforms, against
// what long runs count. The long runs make their instants with the error
// counter's channel at the bit instants (detect::BitChannel, the same
// settings and noise as the waveforms): 10^8 instants of whole waveforms
// would take minutes.
#include "detect/BitChannel.h"
#include "detect/CounterRandom.h"
#include "detect/Detectors.h"
#include "detect/ErrorRateRun.h"
#include "measure/EyeMargins.h"
#include "measure/EyeStatistics.h"
#include "signal/ReadChannel.h"
#include "signal/SignalModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

namespace {

constexpr std::uint64_t kTraces = 100000;  // instants of the display's waveforms

struct Case {
    const char* name;
    signal_model::Target target;
    signal_model::ChannelKind channel;
    // Where the slicer's level-error rate at the instant is about 1e-5.
    double snrDb;
    // Instants counted for the heights: enough that the rarest level (1 in
    // 4 for PR4, 1 in 16 for EPR4) has 10 values beyond its 1e-6 quantile.
    std::uint64_t countedInstants;
    // Traces whose fits give the heights: the rarest level's outermost 1e-3
    // must be a tail (10^5 traces give EPR4's outer levels some 6,000
    // values, whose outermost 20 set sigma to about 15%).
    std::uint64_t fittedTraces;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

signal_model::ChannelSettings Settings(const Case& c) {
    signal_model::ChannelSettings settings;
    settings.target = c.target;
    settings.channel = c.channel;
    if (c.channel == signal_model::ChannelKind::Lorentzian) {
        settings.density = 2.5;
        settings.taps = 15;
    }
    settings.snrDb = c.snrDb;
    return settings;
}

// The statistics of the display's first waveforms, `traces` instants or more.
measure::EyeStatistics DisplayStatistics(const signal_model::ChannelSettings& settings, std::uint64_t traces = kTraces) {
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    measure::EyeStatistics statistics(signal_model::TargetLevels(settings.target));
    signal_model::ReadChannel channel(settings);
    while (statistics.Instants() < traces) {
        const signal_model::Synthesis synthesis = channel.Synthesize();
        statistics.Add(synthesis.waveform, synthesis.instantLevels);
    }
    return statistics;
}

class HonestFits : public ::testing::TestWithParam<Case> {};

// The slicer errs at an instant when the value crosses a threshold of its
// level's eye below or above: its rate is every eye's bathtub rate at the
// instant weighed by the values of that eye's two levels, over all values.
TEST_P(HonestFits, ExtrapolatedSlicerRateAgreesWithTheCountedOneWithinAFactorOfThree) {
    const signal_model::ChannelSettings settings = Settings(GetParam());
    const measure::EyeStatistics statistics = DisplayStatistics(settings);
    const measure::EyeMargins margins(statistics);
    constexpr int kInstant = measure::kStatOffsets / 2;
    double errors = 0, values = 0;
    for (int level = 0; level <= margins.EyeCount(); ++level)
        values += static_cast<double>(statistics.Values(level, kInstant).Total());
    bool extrapolated = false;
    for (int eye = 0; eye < margins.EyeCount(); ++eye) {
        const measure::BathtubPoint point = margins.Bathtub(eye)[kInstant];
        extrapolated = extrapolated || point.extrapolated;
        errors += point.ber * static_cast<double>(statistics.Values(eye, kInstant).Total() +
                                                  statistics.Values(eye + 1, kInstant).Total());
    }
    const double predicted = errors / values;

    const detect::StopRule rule{200, 200'000'000};
    const detect::DetectionCounts counts = *detect::RunPoint(detect::BitChannel(settings), rule, 2);
    ASSERT_GE(counts.slicerLevelErrors, 100u);
    const double counted = static_cast<double>(counts.slicerLevelErrors) / static_cast<double>(counts.bits);
    std::printf("%s: slicer rate counted %.3g (%llu errors in %llu), extrapolated %.3g from %llu instants\n",
                GetParam().name, counted, static_cast<unsigned long long>(counts.slicerLevelErrors),
                static_cast<unsigned long long>(counts.bits), predicted,
                static_cast<unsigned long long>(statistics.Instants()));
    // 10^5 instants count about one error at 1e-5: the fits, not the counts, give the rate.
    EXPECT_TRUE(extrapolated);
    EXPECT_GT(counted, 1e-6);
    EXPECT_LT(counted, 1e-4);
    EXPECT_LT(predicted / counted, 3.0);
    EXPECT_GT(predicted / counted, 1.0 / 3.0);
}

// Instants at the instant, each under its noiseless level: 10^8 or more, so
// that the 1e-6 quantiles of every level are counted, not fitted.
measure::EyeStatistics CountedStatistics(const signal_model::ChannelSettings& settings, std::uint64_t instants) {
    const detect::BitChannel channel(settings);
    const int order = channel.Order();
    measure::EyeStatistics statistics(signal_model::TargetLevels(settings.target));
    constexpr int kBlock = 1 << 20;
    const int size = kBlock + 2 * detect::kChannelPad;
    std::vector<std::int8_t> a(size);
    std::vector<double> z;
    detect::BitChannel::Slices slices;
    for (std::uint64_t block = 0; statistics.Instants() < instants; ++block) {
        detect::WordStream bits(7, 8, block, detect::Stream::Data);
        for (std::int8_t& value : a) value = bits.Next() & 1 ? 1 : -1;
        detect::NormalStream noise(7, 8, block, detect::Stream::Noise), jitter(7, 8, block, detect::Stream::Jitter);
        channel.Receive(a, noise, jitter, z, slices);
        for (int x = detect::kChannelPad; x < size - detect::kChannelPad; ++x)
            statistics.AddValue(detect::LevelTimesTwo(a.data(), x, order) / 2 + order, measure::kStatOffsets / 2,
                                z[x]);
    }
    return statistics;
}

TEST_P(HonestFits, ExtrapolatedHeightAtOneInAMillionAgreesWithTheCountedOne) {
    const signal_model::ChannelSettings settings = Settings(GetParam());
    const measure::EyeMargins extrapolated(DisplayStatistics(settings, GetParam().fittedTraces));
    const measure::EyeStatistics many = CountedStatistics(settings, GetParam().countedInstants);
    const measure::EyeMargins counted(many);
    const std::vector<double> levels = signal_model::TargetLevels(settings.target);
    for (int eye = 0; eye < counted.EyeCount(); ++eye) {
        SCOPED_TRACE(eye);
        // Counted: at least kMinMeasuredCounts values beyond on both levels.
        for (const int level : {eye, eye + 1})
            ASSERT_GE(1e-6 * static_cast<double>(many.Values(level, measure::kStatOffsets / 2).Total()),
                      measure::kMinMeasuredCounts);
        const double spacing = levels[eye + 1] - levels[eye];
        const double want = counted.HeightAtBer(eye, 1e-6);
        const double got = extrapolated.HeightAtBer(eye, 1e-6);
        std::printf("%s eye %d: height at 1e-6 counted from %llu instants %.4f, extrapolated from %llu %.4f (%.1f%% "
                    "of the spacing apart)\n",
                    GetParam().name, eye, static_cast<unsigned long long>(many.Instants()), want,
                    static_cast<unsigned long long>(GetParam().fittedTraces), got, 100 * std::abs(got - want) / spacing);
        EXPECT_NEAR(got, want, 0.05 * spacing);
    }
}

INSTANTIATE_TEST_SUITE_P(Margins, HonestFits,
                         ::testing::Values(Case{"Pr4Ideal", signal_model::Target::PR4,
                                                signal_model::ChannelKind::Ideal, 20.9, 100'000'000, kTraces},
                                           Case{"Pr4Lorentzian", signal_model::Target::PR4,
                                                signal_model::ChannelKind::Lorentzian, 28.0, 100'000'000, kTraces},
                                           Case{"Epr4Ideal", signal_model::Target::EPR4,
                                                signal_model::ChannelKind::Ideal, 25.0, 200'000'000, 1'000'000}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
