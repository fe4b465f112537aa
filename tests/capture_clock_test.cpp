// The bit clock of captures that real read channels give: each target under
// a wandering clock, with preambles at the start or at every sector, a rate
// told a little wrong, a head's unequalised Lorentzian read-back, and the
// captures whose rate the signal cannot settle.
#include "capture/BandLimitedInterpolator.h"
#include "capture/BitClock.h"
#include "capture/CapturedSignal.h"
#include "capture/Equaliser.h"
#include "measure/EyeMeasurements.h"
#include "signal/ReadChannel.h"
#include "testkit/SyntheticCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using signal_model::Target;

// Where bit time b lies in samples, by Newton's method on BitTime.
double SampleOfBitTime(const CaptureRecipe& recipe, double b) {
    double n = (b - recipe.phase) * recipe.samplesPerBit;
    for (int i = 0; i < 8; ++i) n -= (BitTime(recipe, n) - b) * recipe.samplesPerBit;
    return n;
}

// The capture's mean period over its length: with a wander, the nominal
// rate is not what the capture holds on average.
double TruePeriod(const CaptureRecipe& recipe, std::size_t samples) {
    const auto n = static_cast<double>(samples - 1);
    return n / (BitTime(recipe, n) - BitTime(recipe, 0.0));
}

// Minimum eye height over instants read at the true times, each against
// the level nearest it (as the recovery decides them): what recovery can
// at best give.
double EyeHeightOf(const std::vector<double>& z, Target target) {
    const std::vector<double> levels = signal_model::TargetLevels(target);
    const double step = levels[1] - levels[0];
    std::vector<double> lowest(levels.size(), std::numeric_limits<double>::infinity());
    std::vector<double> highest(levels.size(), -std::numeric_limits<double>::infinity());
    for (const double v : z) {
        const auto l = static_cast<std::size_t>(
            std::clamp(std::lround((v - levels.front()) / step), 0L, static_cast<long>(levels.size() - 1)));
        lowest[l] = std::min(lowest[l], v);
        highest[l] = std::max(highest[l], v);
    }
    double height = std::numeric_limits<double>::infinity();
    for (std::size_t l = 0; l + 1 < levels.size(); ++l)
        if (std::isfinite(lowest[l + 1]) && std::isfinite(highest[l])) height = std::min(height, lowest[l + 1] - highest[l]);
    return height;
}

std::vector<double> InstantsOf(const capture::Recovery& r) {
    std::vector<double> z(r.bits);
    for (std::size_t k = 0; k < r.bits; ++k) z[k] = r.signal[capture::kRecoveredSamplesPerBit * k + 5];
    return z;
}

// The capture at its true instants, scaled by the true gain and offset.
std::vector<double> TrueInstants(const CaptureRecipe& recipe, const SyntheticCapture& truth, double shift = 0.0) {
    const capture::BandLimitedInterpolator interpolator;
    std::vector<double> z;
    for (std::size_t k = 0; k < truth.nrz.size(); ++k) {
        const double n = SampleOfBitTime(recipe, static_cast<double>(k) + shift);
        if (!capture::BandLimitedInterpolator::Covers(n, truth.samples.size())) continue;
        z.push_back((interpolator.At(truth.samples.data(), n) - recipe.offset) / recipe.gain);
    }
    return z;
}

struct ClockCase {
    const char* name;
    Target target;
    double samplesPerBit;
    double wander;        // peak relative frequency deviation
    double wanderBits;
    std::size_t preambleBits;
    std::size_t sectorBits;
    double toldRatio;  // the rate given, as a multiple of the true one; 0: estimated
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class ClockRecovery : public ::testing::TestWithParam<ClockCase> {};

// Tolerances:
// - rate: the loop's mean over the capture against the capture's own mean;
//   a tenth of a bit at either end over 20000 bits is 1e-5, a wander's
//   unfinished cycle some more: 1e-4.
// - gain 0.5 % and offset 0.003: least squares over 20000 decided instants
//   with noise of 0.02 settle within about 1e-3; a loop lagging a wander
//   by hundredths of a bit shrinks the levels by a fraction of a percent.
// - eye height within 0.05 of the one read at the true instants.
TEST_P(ClockRecovery, FindsTheRateGainOffsetAndEye) {
    const ClockCase& c = GetParam();
    CaptureRecipe recipe;
    recipe.target = c.target;
    recipe.samplesPerBit = c.samplesPerBit;
    recipe.wander = c.wander;
    recipe.wanderBits = c.wanderBits;
    recipe.preambleBits = c.preambleBits;
    recipe.sectorBits = c.sectorBits;
    recipe.gain = 0.8;
    recipe.offset = 0.1;
    recipe.noise = 0.02;
    recipe.bits = 20000;
    const SyntheticCapture truth = MakeCapture(recipe);
    capture::RecoveryOptions options;
    options.target = c.target;
    if (c.toldRatio > 0) options.samplesPerBit = c.samplesPerBit * c.toldRatio;
    const capture::Recovery r = capture::RecoverBits(truth.samples, options);
    if (c.toldRatio == 0) {
        EXPECT_TRUE(r.samplesPerBitEstimated);
        EXPECT_NEAR(r.samplesPerBit / TruePeriod(recipe, truth.samples.size()), 1.0, 1e-4);
    }
    EXPECT_NEAR(r.gain / recipe.gain, 1.0, 0.005);
    EXPECT_NEAR(r.offset, recipe.offset, 0.003);
    EXPECT_TRUE(r.lock.locked) << r.lock.message;
    EXPECT_GT(r.bits, recipe.bits - 20);
    const double trueHeight = EyeHeightOf(TrueInstants(recipe, truth), c.target);
    EXPECT_GT(trueHeight, 0.1);
    EXPECT_NEAR(EyeHeightOf(InstantsOf(r), c.target), trueHeight, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Captures, ClockRecovery,
    ::testing::Values(ClockCase{"Pr4Steady", Target::PR4, 7.37, 0.0, 5000, 0, 0, 0},
                      ClockCase{"Pr4Wander05", Target::PR4, 7.37, 0.005, 2500, 0, 0, 0},
                      ClockCase{"Pr4Wander1", Target::PR4, 7.37, 0.01, 5000, 0, 0, 0},
                      ClockCase{"Pr4Wander1At25", Target::PR4, 25.0, 0.01, 5000, 0, 0, 0},
                      ClockCase{"Epr4Wander1", Target::EPR4, 5.3, 0.01, 5000, 0, 0, 0},
                      ClockCase{"E2pr4Wander02", Target::E2PR4, 6.71, 0.002, 10000, 0, 0, 0},
                      ClockCase{"E2pr4Wander05", Target::E2PR4, 6.71, 0.005, 10000, 0, 0, 0},
                      ClockCase{"E2pr4Wander1At2p5", Target::E2PR4, 2.5, 0.01, 5000, 0, 0, 0},
                      ClockCase{"Pr4PreambleAtStart", Target::PR4, 7.37, 0.0, 5000, 500, 0, 0},
                      ClockCase{"Epr4PreamblePerSector", Target::EPR4, 7.37, 0.0, 5000, 400, 4000, 0},
                      ClockCase{"E2pr4PreamblePerSectorWander", Target::E2PR4, 6.1, 0.005, 5000, 400, 4000, 0},
                      ClockCase{"Pr4RateToldOffBy03Percent", Target::PR4, 7.37, 0.005, 5000, 0, 0, 1.003},
                      ClockCase{"Epr4RateToldOffBy05PercentPreamble", Target::EPR4, 9.1, 0.01, 5000, 450, 0, 0.995}),
    [](const auto& info) { return std::string(info.param.name); });

// A head's read-back at Du 2 and 2.5, noise 20 dB below the pulse's peak
// at every sample, a wander of 0.5 %: low-passed and equalised inside the
// loop, it opens an eye for PR4 and EPR4. The equaliser's opening (the
// distance between neighbouring levels' means less one standard deviation
// of each) stays within 10 % of the one the model's own MMSE equaliser for
// that density and SNR gives on the same recovered samples.
struct HeadCase {
    const char* name;
    Target target;
    double density;
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

double Opening(std::span<const float> signal, std::size_t bits, Target target) {
    const std::vector<double> levels = signal_model::TargetLevels(target);
    const std::vector<double> decided = capture::DecidedLevels(signal, bits, target);
    const measure::EyeMeasurements m = measure::MeasureEyeAt(signal, 5, decided, levels);
    double opening = std::numeric_limits<double>::infinity();
    for (std::size_t l = 0; l + 1 < m.levels.size(); ++l)
        opening = std::min(opening, (m.levels[l + 1].mean - m.levels[l + 1].std) - (m.levels[l].mean + m.levels[l].std));
    return opening;
}

class HeadRecovery : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadRecovery, OpensTheEyeAsTheModelsEqualiserDoes) {
    const HeadCase& c = GetParam();
    CaptureRecipe recipe;
    recipe.target = c.target;
    recipe.pulse = CapturePulse::Lorentzian;
    recipe.density = c.density;
    recipe.samplesPerBit = 7.37;
    recipe.wander = 0.005;
    recipe.wanderBits = 5000;
    recipe.gain = 0.8;
    recipe.offset = 0.1;
    recipe.noise = 0.8 * 0.1;  // 20 dB below the pulse's peak, after the gain
    recipe.bits = 20000;
    const SyntheticCapture truth = MakeCapture(recipe);
    capture::RecoveryOptions options;
    options.target = c.target;
    options.equaliserTaps = 15;
    const capture::Recovery r = capture::RecoverBits(truth.samples, options);
    EXPECT_NEAR(r.samplesPerBit / TruePeriod(recipe, truth.samples.size()), 1.0, 1e-4);
    ASSERT_EQ(r.equaliserTaps.size(), 15u);
    ASSERT_TRUE(r.userDensity);
    EXPECT_NEAR(*r.userDensity, c.density, 0.15 * c.density);
    EXPECT_EQ(r.unequalised.size(), r.signal.size());

    // The model's equaliser for this channel on the same recovered samples,
    // scaled onto the target as the recovery's own output is.
    signal_model::ChannelSettings settings;
    settings.target = c.target;
    settings.channel = signal_model::ChannelKind::Lorentzian;
    settings.density = c.density;
    settings.taps = 15;
    settings.snrDb = 20.0;
    const std::vector<double> taps = signal_model::ReadChannel(settings).EqualiserTaps();
    std::vector<float> model = capture::EqualiseResampled(r.unequalised, taps);
    double gain = 1.0, offset = 0.0;
    std::vector<float> instants;
    for (std::size_t k = 0; k < r.bits; ++k) instants.push_back(model[10 * k + 5]);
    capture::FitGainOffset(instants, c.target, gain, offset);
    for (float& v : model) v = static_cast<float>((v - offset) / gain);
    const double reference = Opening(model, r.bits, c.target);
    const double recovered = Opening(r.signal, r.bits, c.target);
    EXPECT_GT(recovered, 0.0);
    EXPECT_GT(recovered, 0.9 * reference) << "the model's equaliser gives " << reference;
}

INSTANTIATE_TEST_SUITE_P(Heads, HeadRecovery,
                         ::testing::Values(HeadCase{"Pr4Du2", Target::PR4, 2.0}, HeadCase{"Pr4Du2p5", Target::PR4, 2.5},
                                           HeadCase{"Epr4Du2", Target::EPR4, 2.0},
                                           HeadCase{"Epr4Du2p5", Target::EPR4, 2.5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two stretches written at unrelated rates: each fits half the capture, and
// neither is the other's multiple. Recovery names both instead of picking.
TEST(ClockEvidence, TwoUnrelatedRatesAreNamedRatherThanPicked) {
    CaptureRecipe first;
    first.samplesPerBit = 7.37;
    first.bits = 8000;
    first.noise = 0.01;
    CaptureRecipe second = first;
    second.samplesPerBit = 5.11;
    second.seed = 8;
    std::vector<float> samples = MakeCapture(first).samples;
    const std::vector<float> more = MakeCapture(second).samples;
    samples.insert(samples.end(), more.begin(), more.end());
    try {
        capture::RecoverBits(samples, {});
        FAIL() << "accepted";
    } catch (const capture::RecoveryError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("two bit rates fit the signal"), std::string::npos) << what;
        EXPECT_NE(what.find("7.37"), std::string::npos) << what;
        EXPECT_NE(what.find(" 5.1"), std::string::npos) << what;
    }
}

// A loop held far too narrow for a 1 % wander lags it: the lock detector
// says so in one line, and the same capture at the default is locked.
TEST(ClockLock, ALaggingLoopIsReportedInOneLine) {
    CaptureRecipe recipe;
    recipe.wander = 0.01;
    recipe.wanderBits = 3000;
    recipe.noise = 0.02;
    recipe.bits = 20000;
    const SyntheticCapture truth = MakeCapture(recipe);
    capture::RecoveryOptions options;
    options.loopBandwidth = 0.001;
    options.loopBandwidthGiven = true;
    const capture::Recovery narrow = capture::RecoverBits(truth.samples, options);
    EXPECT_FALSE(narrow.lock.locked);
    EXPECT_GT(narrow.lock.phaseErrorRms, 0.05);
    EXPECT_NE(narrow.lock.message.find("the timing loop"), std::string::npos) << narrow.lock.message;
    EXPECT_EQ(narrow.lock.message.find('\n'), std::string::npos);
    EXPECT_EQ(narrow.loopBandwidth, 0.001);

    const capture::Recovery widened = capture::RecoverBits(truth.samples, {});
    EXPECT_TRUE(widened.lock.locked) << widened.lock.message;
    EXPECT_GT(widened.loopBandwidth, capture::kDefaultLoopBandwidth);
    EXPECT_TRUE(widened.lock.message.empty());
    // The trace follows the wander: its frequency swings by about 1 % each way.
    ASSERT_FALSE(widened.trace.frequency.empty());
    const auto [low, high] = std::minmax_element(widened.trace.frequency.begin(), widened.trace.frequency.end());
    EXPECT_NEAR(*high, 0.01, 0.003);
    EXPECT_NEAR(*low, -0.01, 0.003);
}

} // namespace
