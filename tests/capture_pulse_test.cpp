// The pulse estimated from a head signal of known data: Lorentzian read-backs
// at ten samples per bit made apart from the estimator, with asymmetry, a
// baseline and noise, against the figures their recipe implies.
#include "capture/BitClock.h"
#include "capture/PulseEstimate.h"
#include "detect/Detectors.h"
#include "signal/ReadChannel.h"
#include "testkit/SyntheticCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <numeric>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using signal_model::Target;

// A Lorentzian head signal at ten samples per bit whose instant k (sample
// 10 k + 5) lies at bit time k: each transition's pulse peaks half a bit after
// its instant. Returns the signal and the written data as +1 / -1.
struct HeadSignal {
    std::vector<float> samples;
    std::vector<std::int8_t> nrz;
};
HeadSignal MakeHeadSignal(double density, double asymmetry = 0.0, double offset = 0.0, double noise = 0.0,
                          std::size_t bits = 20000, std::uint32_t seed = 7) {
    CaptureRecipe r;
    r.pulse = CapturePulse::Lorentzian;
    r.density = density;
    r.asymmetry = asymmetry;
    r.offset = offset;
    r.noise = noise;
    r.bits = bits;
    r.samplesPerBit = capture::kPulseStepsPerBit;
    r.phase = -0.5;  // sample 10 k + 5 at bit time k
    r.seed = seed;
    SyntheticCapture c = MakeCapture(r);
    HeadSignal s{std::move(c.samples), {}};
    for (std::uint8_t v : c.nrz) s.nrz.push_back(v ? 1 : -1);
    return s;
}

// The 1T pattern's amplitude over the isolated pulse's for a Lorentzian of
// density Du: sum_k (-1)^k / (1 + (k / a)^2) = pi a / sinh(pi a), a = Du / 2.
double LorentzianResolution(double density) {
    const double a = 0.5 * density;
    return std::numbers::pi * a / std::sinh(std::numbers::pi * a);
}

struct DensityCase {
    double density;
    double noise;
};
std::ostream& operator<<(std::ostream& out, const DensityCase& c) {
    return out << "Du " << c.density << ", noise " << c.noise;
}

class PulseDensity : public testing::TestWithParam<DensityCase> {};

TEST_P(PulseDensity, SymmetricLorentzianComesBack) {
    const DensityCase c = GetParam();
    const HeadSignal s = MakeHeadSignal(c.density, 0.0, 0.0, c.noise);
    const capture::PulseEstimate p = capture::EstimatePulse(s.samples, s.nrz);
    EXPECT_NEAR(p.pw50, c.density, 0.02 * c.density);
    EXPECT_DOUBLE_EQ(p.UserDensity(), p.pw50);
    EXPECT_NEAR(p.taaPositive, 1.0, 0.02);
    EXPECT_NEAR(p.taaNegative, 1.0, 0.02);
    EXPECT_NEAR(p.asymmetry, 0.0, 0.005);
    EXPECT_NEAR(p.centre, 0.5, 0.05);
    EXPECT_NEAR(p.baseline, 0.0, 0.01);
    EXPECT_NEAR(p.resolution, LorentzianResolution(c.density), 0.03 * LorentzianResolution(c.density));
    EXPECT_NEAR(p.noiseSigma, c.noise, 0.1 * c.noise + 0.01);
    // Away from the span's ends the estimate is the pulse itself.
    for (std::size_t i = 0; i < p.positive.size(); ++i) {
        const double t = p.TimeAt(i);
        if (std::abs(t - 0.5) > 6.0) continue;
        const double x = 2.0 * (t - 0.5) / c.density;
        ASSERT_NEAR(p.positive[i], 1.0 / (1.0 + x * x), 0.02) << "at " << t << " T";
        ASSERT_NEAR(p.negative[i], -1.0 / (1.0 + x * x), 0.02) << "at " << t << " T";
    }
}

INSTANTIATE_TEST_SUITE_P(Densities, PulseDensity,
                         testing::Values(DensityCase{2.0, 0.0}, DensityCase{2.5, 0.0}, DensityCase{2.5, 0.05},
                                         DensityCase{1.5, 0.02}, DensityCase{3.5, 0.02}));

// TAA+ 15% above TAA-: the recipe's a with (1 + a) / (1 - a) = 1.15.
TEST(PulseEstimate, AsymmetryAndBaselineComeBack) {
    const double a = 0.15 / 2.15;
    for (const double offset : {0.0, 0.12, -0.3}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        const HeadSignal s = MakeHeadSignal(2.5, a, offset, 0.02);
        const capture::PulseEstimate p = capture::EstimatePulse(s.samples, s.nrz);
        EXPECT_NEAR(p.taaPositive, 1.0 + a, 0.02 * (1.0 + a));
        EXPECT_NEAR(p.taaNegative, 1.0 - a, 0.02 * (1.0 - a));
        EXPECT_NEAR(p.taaPositive / p.taaNegative, 1.15, 0.02 * 1.15);
        EXPECT_NEAR(p.asymmetry, a, 0.02 * a);
        EXPECT_NEAR(p.pw50, 2.5, 0.02 * 2.5);
        EXPECT_NEAR(p.baseline, offset, 0.01);
    }
}

TEST(PulseEstimate, BaselineShiftOfASymmetricPulse) {
    for (const double offset : {0.05, -0.2, 1.5}) {
        const HeadSignal s = MakeHeadSignal(2.0, 0.0, offset, 0.01);
        const capture::PulseEstimate p = capture::EstimatePulse(s.samples, s.nrz);
        EXPECT_NEAR(p.baseline, offset, 0.005) << "offset " << offset;
        EXPECT_NEAR(p.pw50, 2.0, 0.02 * 2.0) << "offset " << offset;
    }
}

// The noise gains are those of the model's own equaliser design for a
// Lorentzian of the same density, and so is the target they pick.
TEST(PulseEstimate, NoiseGainsFollowTheModelsDesign) {
    for (const double density : {1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0}) {
        SCOPED_TRACE("Du " + std::to_string(density));
        const HeadSignal s = MakeHeadSignal(density);
        capture::PulseOptions options;
        options.noiseSigma = 0.0;  // the model's design without noise
        const capture::PulseEstimate p = capture::EstimatePulse(s.samples, s.nrz, options);
        Target best = Target::PR4;
        double least = INFINITY;
        for (const capture::TargetNoiseGain& g : p.noiseGains) {
            signal_model::ChannelSettings settings;
            settings.target = g.target;
            settings.channel = signal_model::ChannelKind::Lorentzian;
            settings.density = density;
            const std::vector<double> taps = signal_model::ReadChannel(settings).EqualiserTaps();
            const double model = std::inner_product(taps.begin(), taps.end(), taps.begin(), 0.0);
            EXPECT_NEAR(g.noiseGain, model, 0.01 * model) << signal_model::TargetName(g.target);
            if (model < least) least = model, best = g.target;
        }
        EXPECT_EQ(p.leastNoiseGain, best) << "model picks " << signal_model::TargetName(best);
    }
}

// With noise the design is the MMSE one against the noise the fit leaves:
// at 20 dB (sigma 0.1 for a peak of 1) the model's own design for that SNR.
TEST(PulseEstimate, NoiseGainsAreTheMmseDesignsForTheNoiseMeasured) {
    const HeadSignal s = MakeHeadSignal(2.5, 0.0, 0.0, 0.1, 40000);
    const capture::PulseEstimate p = capture::EstimatePulse(s.samples, s.nrz);
    EXPECT_NEAR(p.noiseSigma, 0.1, 0.005);
    for (const capture::TargetNoiseGain& g : p.noiseGains) {
        signal_model::ChannelSettings settings;
        settings.target = g.target;
        settings.channel = signal_model::ChannelKind::Lorentzian;
        settings.density = 2.5;
        settings.snrDb = 20.0;
        const std::vector<double> taps = signal_model::ReadChannel(settings).EqualiserTaps();
        const double model = std::inner_product(taps.begin(), taps.end(), taps.begin(), 0.0);
        EXPECT_NEAR(g.noiseGain, model, 0.03 * model) << signal_model::TargetName(g.target);
    }
}

// Through the bit clock's recovery: a PR4-shaped capture at 7.37 samples
// per bit with a gain, an offset and noise, resampled to the recovered grid
// and decided by the Viterbi detector, gives the PR4 transition response
// sinc(t) + sinc(t - 1): peak 4 / pi, PW50 1.6394 T, half a bit after its
// instant.
TEST(PulseEstimate, ARecoveredCaptureGivesItsPulse) {
    CaptureRecipe r;
    r.gain = 0.4;
    r.offset = 0.13;
    r.noise = 0.01;
    const SyntheticCapture c = MakeCapture(r);
    const capture::Recovery recovery = capture::RecoverBits(c.samples, {});
    std::vector<double> z(recovery.bits);
    for (std::size_t k = 0; k < z.size(); ++k) z[k] = recovery.signal[10 * k + 5];
    std::vector<std::int8_t> decided;
    detect::DetectViterbi(z, 0, static_cast<int>(z.size()), 1, decided);
    const capture::PulseEstimate p = capture::EstimatePulse(recovery.signal, decided);
    EXPECT_NEAR(p.pw50, 1.6394, 0.02 * 1.6394);
    EXPECT_NEAR(p.taaPositive, 4.0 / std::numbers::pi, 0.02 * 4.0 / std::numbers::pi);
    EXPECT_NEAR(p.taaNegative, 4.0 / std::numbers::pi, 0.02 * 4.0 / std::numbers::pi);
    EXPECT_NEAR(p.centre, 0.5, 0.05);
    EXPECT_NEAR(p.baseline, 0.0, 0.01);
}

TEST(PulseEstimate, BadInputIsRefused) {
    const HeadSignal s = MakeHeadSignal(2.0, 0.0, 0.0, 0.0, 2000);
    {
        std::vector<std::int8_t> nrz = s.nrz;
        nrz[100] = 0;
        EXPECT_THROW(capture::EstimatePulse(s.samples, nrz), std::invalid_argument);
    }
    capture::PulseOptions options;
    options.spanBits = 0;
    EXPECT_THROW(capture::EstimatePulse(s.samples, s.nrz, options), std::invalid_argument);
    options = {};
    options.equaliserTaps = 14;
    EXPECT_THROW(capture::EstimatePulse(s.samples, s.nrz, options), std::invalid_argument);

    // A span too short for the pulse's width.
    options = {};
    options.spanBits = 1;
    const HeadSignal wide = MakeHeadSignal(4.0, 0.0, 0.0, 0.0, 2000);
    try {
        capture::EstimatePulse(wide.samples, wide.nrz, options);
        ADD_FAILURE() << "a pulse wider than the span was measured";
    } catch (const capture::PulseError& e) {
        EXPECT_NE(std::string(e.what()).find("wider than the span of 1 bits"), std::string::npos) << e.what();
    }

    // Too few bits, whether the data or the signal is short.
    EXPECT_THROW(capture::EstimatePulse(s.samples, std::span(s.nrz).first(300)), capture::PulseError);
    EXPECT_THROW(capture::EstimatePulse(std::span(s.samples).first(3000), s.nrz), capture::PulseError);

    // A 2T preamble alone (NRZ 1100 repeated) cannot tell the lags apart.
    CaptureRecipe r;
    r.pulse = CapturePulse::Lorentzian;
    r.samplesPerBit = capture::kPulseStepsPerBit;
    r.phase = -0.5;
    r.bits = 2000;
    r.preambleBits = 2000;
    const SyntheticCapture preamble = MakeCapture(r);
    std::vector<std::int8_t> nrz;
    for (std::uint8_t v : preamble.nrz) nrz.push_back(v ? 1 : -1);
    EXPECT_THROW(capture::EstimatePulse(preamble.samples, nrz), capture::PulseError);

    // Data that do not belong to the signal: the signal upside down.
    std::vector<float> inverted = s.samples;
    for (float& v : inverted) v = -v;
    try {
        capture::EstimatePulse(inverted, s.nrz);
        ADD_FAILURE() << "an inverted signal gave a pulse";
    } catch (const capture::PulseError& e) {
        EXPECT_NE(std::string(e.what()).find("do not match"), std::string::npos) << e.what();
    }
}

TEST(PulseEstimate, FieldsNameEveryFigure) {
    const HeadSignal s = MakeHeadSignal(2.5, 0.05, 0.1, 0.01, 5000);
    const capture::PulseEstimate p = capture::EstimatePulse(s.samples, s.nrz);
    const auto keys = [](const auto& fields) {
        std::string all;
        for (const auto& [key, value] : fields) all += key + "=" + (value.empty() ? "?" : "") + " ";
        return all;
    };
    EXPECT_EQ(keys(capture::PulseFields(p)),
              "pw50= user_density= taa_positive= taa_negative= asymmetry= baseline_shift= resolution= noise_sigma= "
              "noise_gain_pr4= noise_gain_epr4= noise_gain_e2pr4= least_noise_gain= ");
    const auto withRate = capture::PulseFields(p, 500e6);
    ASSERT_EQ(withRate[1].first, "pw50_seconds");
    EXPECT_NEAR(std::stod(withRate[1].second), p.pw50 / 500e6, 1e-14);
    const std::string_view least = signal_model::TargetName(p.leastNoiseGain);
    EXPECT_TRUE(std::equal(least.begin(), least.end(), withRate.back().second.begin(), withRate.back().second.end(),
                           [](char a, char b) { return std::tolower(a) == b; }))
        << withRate.back().second;

    const auto words = capture::ReadablePulseFields(p, 500e6);
    ASSERT_EQ(words.size(), 12u);
    EXPECT_EQ(words[0].first, "PW50");
    EXPECT_NE(words[0].second.find(" T ("), std::string::npos) << words[0].second;
    EXPECT_NE(words[0].second.find(" ns)"), std::string::npos) << words[0].second;
    EXPECT_EQ(words[4].first, "Asymmetry");
    EXPECT_EQ(words[4].second.back(), '%');
    EXPECT_EQ(words[8].first, "Noise gain PR4");
    EXPECT_NE(words[8].second.find(" dB)"), std::string::npos);
}

} // namespace
