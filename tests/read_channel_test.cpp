// The read channel model: level sets per target, noise statistics and
// reproducibility, the equaliser design, the plain path's exact waveform and
// the settings' ranges.
#include "display/FrameRenderer.h"
#include "signal/GaussianSource.h"
#include "signal/Twister64.h"
#include "signal/ReadChannel.h"
#include "signal/WaveformStream.h"

#include <cstring>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

// Named in test listings by its target's name. Target lives in the global
// namespace, where gtest looks for its printer.
void PrintTo(signal_model::Target target, std::ostream* os) { *os << signal_model::TargetName(target); }

namespace {

// The program's first Run with the given settings; its waveform is put in
// Waveform for the renderer, as the program does.
signal_model::Synthesis FirstRun(const signal_model::ChannelSettings& settings) {
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    const signal_model::Synthesis synthesis = signal_model::ReadChannel(settings).Synthesize();
    signal_model::Waveform = synthesis.waveform;
    return synthesis;
}

float Instant(const signal_model::Synthesis& s, int i) { return s.waveform[signal_model::kFirstInstant + signal_model::kSamplesPerBit * i]; }

TEST(ReadChannel, DefaultSettingsGiveThePlainWaveformAndDraws) {
    ASSERT_TRUE(signal_model::ChannelSettings{}.IsPlainPr4());
    const signal_model::Synthesis viaChannel = FirstRun({});
    const int nextViaChannel = signal_model::NextRandom();
    signal_model::ResetRandom();
    signal_model::SynthesizeWaveform();
    EXPECT_EQ(viaChannel.waveform, signal_model::Waveform);
    EXPECT_EQ(nextViaChannel, signal_model::NextRandom());
    for (int i = 0; i < signal_model::kInstantCount; ++i)
        ASSERT_NEAR(Instant(viaChannel, i), viaChannel.instantLevels[i], 2e-7) << "instant " << i;
}

class EveryTarget : public ::testing::TestWithParam<signal_model::Target> {};

TEST_P(EveryTarget, NoiselessIdealInstantsLieOnTheLevelSetAndUseEveryLevel) {
    signal_model::ChannelSettings settings;
    settings.target = GetParam();
    const signal_model::Synthesis run = FirstRun(settings);
    const std::vector<double> levels = signal_model::TargetLevels(GetParam());
    ASSERT_EQ(levels.size(), 2u * signal_model::TargetOrder(GetParam()) + 1);
    std::set<double> seen;
    for (int i = 0; i < signal_model::kInstantCount; ++i) {
        ASSERT_TRUE(std::find(levels.begin(), levels.end(), run.instantLevels[i]) != levels.end()) << "instant " << i;
        // The sinc tails cut at the span's ends are zero at the instants.
        ASSERT_NEAR(Instant(run, i), run.instantLevels[i], 1e-6) << "instant " << i;
        seen.insert(run.instantLevels[i]);
    }
    EXPECT_EQ(seen.size(), levels.size());
}

TEST_P(EveryTarget, NoiseAndJitterLeaveTheDataAndTheDrawsAlone) {
    signal_model::ChannelSettings plain;
    plain.target = GetParam();
    const auto levels = FirstRun(plain).instantLevels;
    const int next = signal_model::NextRandom();
    signal_model::ChannelSettings noisy = plain;
    noisy.snrDb = 12.0;
    noisy.jitter = 0.2;
    noisy.channel = signal_model::ChannelKind::Lorentzian;
    EXPECT_EQ(FirstRun(noisy).instantLevels, levels);
    EXPECT_EQ(signal_model::NextRandom(), next);
}

INSTANTIATE_TEST_SUITE_P(Targets, EveryTarget, ::testing::Values(signal_model::Target::PR4, signal_model::Target::EPR4, signal_model::Target::E2PR4),
                         [](const auto& info) { return std::string(signal_model::TargetName(info.param)); });

TEST(ReadChannel, NoiseAtTheInstantsHasTheStandardDeviationTheSnrGives) {
    // 5 seeds x 701 instants: the sample deviation's relative standard error
    // is 1/sqrt(2 x 3505) = 1.2%, so 5% is four standard errors.
    signal_model::ChannelSettings settings;
    settings.snrDb = 20.0;
    const double sigma = (4.0 / std::numbers::pi) / 10.0;  // Vp = 4/pi for PR4
    EXPECT_NEAR(signal_model::ReadChannel(settings).NoiseSigma(), sigma, 1e-6);
    double sum = 0.0, squares = 0.0;
    int count = 0;
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
        settings.seed = seed;
        const signal_model::Synthesis run = FirstRun(settings);
        for (int i = 0; i < signal_model::kInstantCount; ++i) {
            const double e = Instant(run, i) - run.instantLevels[i];
            sum += e;
            squares += e * e;
            ++count;
        }
    }
    const double mean = sum / count;
    const double deviation = std::sqrt(squares / count - mean * mean);
    EXPECT_NEAR(deviation / sigma, 1.0, 0.05);
    EXPECT_NEAR(mean / sigma, 0.0, 4.0 / std::sqrt(count));
}

TEST(ReadChannel, NoiseIsSmoothBetweenTheInstants) {
    // Band-limited: a sample-to-sample step is much smaller than the noise.
    signal_model::ChannelSettings settings;
    settings.snrDb = 0.0;
    const auto& w = FirstRun(settings).waveform;
    double steps = 0.0, values = 0.0;
    for (int t = signal_model::kFirstLineSample; t < signal_model::kLastLineSample; ++t) {
        steps += std::pow(w[t + 1] - w[t], 2);
        values += std::pow(w[t], 2);
    }
    // White noise would give a ratio near 2; pi/10 band-limited about 0.1.
    EXPECT_LT(steps / values, 0.2);
}

TEST(ReadChannel, TheSeedDecidesTheNoiseAndJitter) {
    signal_model::ChannelSettings settings;
    settings.channel = signal_model::ChannelKind::Lorentzian;
    settings.snrDb = 18.0;
    settings.jitter = 0.1;
    const auto first = FirstRun(settings).waveform;
    EXPECT_EQ(FirstRun(settings).waveform, first);
    settings.seed = 2;
    EXPECT_NE(FirstRun(settings).waveform, first);
    settings.seed = 1;
    settings.snrDb.reset();
    const auto jitterOnly = FirstRun(settings).waveform;
    settings.seed = 2;
    EXPECT_NE(FirstRun(settings).waveform, jitterOnly);
}

TEST(ReadChannel, ARerunDrawsNewNoiseOnTheSameData) {
    signal_model::ChannelSettings settings;
    settings.snrDb = 20.0;
    signal_model::ReadChannel channel(settings);
    signal_model::ResetRandom();
    const auto first = channel.Synthesize().waveform;
    signal_model::ResetRandom();  // the same data again
    EXPECT_NE(channel.Synthesize().waveform, first);
    signal_model::ResetRandom();
    EXPECT_EQ(signal_model::ReadChannel(settings).Synthesize().waveform, first);  // a channel built anew starts its noise again
}

// The equalised response at the bit instants against the target: the summed
// squared error over every instant the response reaches.
double EqualisationError(const signal_model::ChannelSettings& settings) {
    const signal_model::TransitionResponse r = signal_model::ReadChannel(settings).Response();
    const std::vector<double> levels = {1.0, 1.0};  // PR4 target g
    double error = 0.0;
    for (std::size_t i = 0; i < r.equalised.size(); ++i) {
        const int offset = r.firstOffset + static_cast<int>(i);
        if ((offset - 5) % 10 != 0) continue;
        const int m = (offset - 95) / 10;
        const double want = offset >= 95 && m < 2 ? levels[m] : 0.0;
        error += std::pow(r.equalised[i] - want, 2);
    }
    return error;
}

TEST(Equaliser, ShapesTheLorentzianToTheTargetBetterWithMoreTaps) {
    signal_model::ChannelSettings settings;
    settings.channel = signal_model::ChannelKind::Lorentzian;
    settings.density = 2.0;
    settings.taps = 15;
    const double error15 = EqualisationError(settings);
    EXPECT_LT(error15, 1e-3);
    const signal_model::TransitionResponse r = signal_model::ReadChannel(settings).Response();
    EXPECT_NEAR(r.equalised[95 - r.firstOffset], 1.0, 0.02);
    EXPECT_NEAR(r.equalised[105 - r.firstOffset], 1.0, 0.02);
    EXPECT_NEAR(r.equalised[85 - r.firstOffset], 0.0, 0.02);
    EXPECT_NEAR(r.equalised[115 - r.firstOffset], 0.0, 0.02);
    double previous = std::numeric_limits<double>::infinity();
    for (int taps : {3, 7, 15, 31, 63}) {
        settings.taps = taps;
        const double error = EqualisationError(settings);
        EXPECT_LT(error, previous) << taps << " taps";
        previous = error;
    }
}

TEST(Equaliser, NoiseGainGrowsWithTheDensity) {
    signal_model::ChannelSettings settings;
    settings.channel = signal_model::ChannelKind::Lorentzian;
    double previous = 0.0;
    for (double density : {1.5, 2.0, 2.5, 3.0}) {
        settings.density = density;
        const signal_model::ReadChannel channel(settings);
        double gain = 0.0;
        for (double f : channel.EqualiserTaps()) gain += f * f;
        EXPECT_GT(gain, previous) << "Du " << density;
        previous = gain;
    }
}

TEST(Equaliser, ResponseTableCoversTheChannelAndTheEqualiserSpans) {
    signal_model::BuildPulseTable();
    signal_model::ChannelSettings settings;
    const signal_model::TransitionResponse ideal = signal_model::ReadChannel(settings).Response();
    EXPECT_EQ(ideal.firstOffset, 0);
    ASSERT_EQ(ideal.channel.size(), 200u);
    EXPECT_EQ(ideal.equalised, ideal.channel);
    for (int j = 0; j < signal_model::kPulseLength; ++j) EXPECT_NEAR(ideal.channel[j], signal_model::PulseTable[j], 2e-7) << j;
    settings.channel = signal_model::ChannelKind::Lorentzian;
    settings.target = signal_model::Target::EPR4;
    settings.taps = 5;
    const signal_model::ReadChannel lorentzian(settings);
    const signal_model::TransitionResponse r = lorentzian.Response();
    EXPECT_EQ(r.firstOffset, 105 - 400 - 20);
    EXPECT_EQ(r.channel.size(), 800u + 40u);
    EXPECT_EQ(r.channel[105 - r.firstOffset], 1.0);  // the Lorentzian's peak, at the target's centre
    EXPECT_EQ(lorentzian.PeakAmplitude(), 1.0);
    EXPECT_EQ(lorentzian.EqualiserTaps().size(), 5u);
}

TEST(ReadChannel, SignalsBeyondThePictureAreDrawnAtItsEdgesAndKeptInTheWaveform) {
    // 0 dB: sigma = Vp = 4/pi, values far outside -2..+2. (Through the
    // Lorentzian the MMSE equaliser, with lambda = sigma^2 = 1, shrinks the
    // signal instead.) Under the sanitizer build any write outside the store
    // is caught; here a guard band on both sides must stay untouched.
    signal_model::ChannelSettings settings;
    settings.snrDb = 0.0;
    const auto& w = FirstRun(settings).waveform;
    const auto [low, high] = std::minmax_element(w.begin() + signal_model::kFirstLineSample, w.begin() + signal_model::kLastLineSample + 1);
    EXPECT_LT(*low, -2.5f);
    EXPECT_GT(*high, 2.5f);

    constexpr std::size_t kGuard = 4096;
    constexpr std::uint8_t kGuardByte = 0xA5;
    const std::size_t pictureBytes = std::size_t{display::kPictureRowBytes} * display::kPictureHeight;
    std::vector<std::uint8_t> memory(pictureBytes + 2 * kGuard, kGuardByte);
    std::fill(memory.begin() + kGuard, memory.end() - kGuard, 0);
    const auto rows = raster::BuildRowTable(memory.data() + kGuard, display::kPictureRowBytes, display::kPictureHeight);
    const display::CrosshairStrokes crosshairs = display::Crosshairs(display::EyeFor(signal_model::Target::PR4));
    bool edgeRowsReached = false;
    for (int frame = 0; frame < 100; ++frame)
        display::RenderFrame(
            rows.data(), [&] { edgeRowsReached = edgeRowsReached || rows[1][250] == display::kTraceColour || rows[398][250] == display::kTraceColour; },
            crosshairs);
    EXPECT_TRUE(edgeRowsReached);
    for (std::size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(memory[i], kGuardByte) << "below the picture, byte " << i;
        ASSERT_EQ(memory[kGuard + pictureBytes + i], kGuardByte) << "above the picture, byte " << i;
    }
}

TEST(GaussianSource, PortableLogMatchesTheLibrary) {
    for (double x : {1e-300, 1e-9, 0.001, 0.25, 0.5, 0.7071, 0.9, 0.999999, 1.0, 2.0, 12345.678})
        EXPECT_NEAR(signal_model::PortableLog(x), std::log(x), 4e-16 * std::max(1.0, std::abs(std::log(x)))) << x;
}

TEST(GaussianSource, GivesStandardNormalValues) {
    signal_model::GaussianSource source(7);
    constexpr int kCount = 100000;
    double sum = 0.0, squares = 0.0;
    int beyondTwo = 0;
    for (int i = 0; i < kCount; ++i) {
        const double v = source.Next();
        sum += v;
        squares += v * v;
        beyondTwo += std::abs(v) > 2.0;
    }
    EXPECT_NEAR(sum / kCount, 0.0, 0.02);
    EXPECT_NEAR(squares / kCount, 1.0, 0.02);
    EXPECT_NEAR(beyondTwo / double(kCount), 0.0455, 0.003);
}

// Fill works out a batch of logarithms side by side and hands out pairs across
// calls; it must give exactly the values Next gives, whatever the chunks.
// The noise's reproducibility rests on the standard's engine: the twister
// that works a whole state at a time must give its numbers exactly, across
// several refills, from any seed.
TEST(Twister64, GivesTheStandardEnginesNumbers) {
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{5489}, std::uint64_t{0x9E3779B97F4A7C15},
                                     ~std::uint64_t{0}}) {
        std::mt19937_64 reference(seed);
        signal_model::Twister64 twister(seed);
        for (int i = 0; i < 4 * signal_model::Twister64::kStateSize + 7; ++i)
            ASSERT_EQ(reference(), twister()) << "seed " << seed << ", number " << i;
    }
}

TEST(GaussianSource, FillGivesTheSameValuesAsNext) {
    const std::vector<std::vector<std::size_t>> chunkings = {
        {1000},              // many batches of pairs
        {1, 1, 1, 2, 3},     // a spare left over and taken up
        {0, 127, 0, 129},    // odd counts across a batch's end
        {128, 5, 1, 64, 7},  // a whole batch, then short ones
    };
    for (const auto& chunks : chunkings) {
        signal_model::GaussianSource byNext(11), byFill(11);
        std::size_t drawn = 0;
        for (std::size_t count : chunks) {
            std::vector<double> filled(count);
            byFill.Fill(filled.data(), count);
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(filled[i], byNext.Next()) << "value " << drawn + i << " of chunks starting " << chunks[0];
            drawn += count;
        }
        EXPECT_EQ(byFill.Next(), byNext.Next()) << "after chunks starting " << chunks[0];
    }
}

TEST(ChannelSettings, RefusesValuesOutsideTheirRangesNamingTheOption) {
    struct Case {
        signal_model::ChannelSettings settings;
        const char* option;
    };
    auto with = [](auto change) {
        signal_model::ChannelSettings s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {with([](auto& s) { s.density = 0.0; }), "--density"},
        {with([](auto& s) { s.density = 4.01; }), "--density"},
        {with([](auto& s) { s.density = std::nan(""); }), "--density"},
        {with([](auto& s) { s.taps = 8; }), "--taps"},
        {with([](auto& s) { s.taps = 1; }), "--taps"},
        {with([](auto& s) { s.taps = 65; }), "--taps"},
        {with([](auto& s) { s.snrDb = -3.0; }), "--snr"},
        {with([](auto& s) { s.snrDb = 60.5; }), "--snr"},
        {with([](auto& s) { s.jitter = 0.5; }), "--jitter"},
        {with([](auto& s) { s.jitter = -0.01; }), "--jitter"},
        {with([](auto& s) { s.seed = signal_model::kMaxSeed + 1u; }), "--seed"},
    };
    for (const Case& c : cases) {
        const std::string message = signal_model::ValidateChannelSettings(c.settings);
        EXPECT_EQ(message.rfind(c.option, 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos);
        EXPECT_THROW(signal_model::ReadChannel{c.settings}, std::invalid_argument) << message;
    }
    EXPECT_EQ(signal_model::ValidateChannelSettings({}), "");
    EXPECT_EQ(signal_model::ValidateChannelSettings(with([](auto& s) {
                  s.density = 4.0;
                  s.taps = 63;
                  s.snrDb = 0.0;
                  s.jitter = 0.3;
              })),
              "");
}

TEST(ChannelSettings, NamesLevelsAndThresholds) {
    EXPECT_EQ(signal_model::TargetLevels(signal_model::Target::EPR4), (std::vector<double>{-1.0, -0.5, 0.0, 0.5, 1.0}));
    EXPECT_EQ(signal_model::TargetThresholds(signal_model::Target::PR4), (std::vector<double>{0.5, -0.5}));
    EXPECT_EQ(signal_model::TargetThresholds(signal_model::Target::E2PR4).size(), 6u);
    EXPECT_EQ(signal_model::ParseTarget("e2pr4"), signal_model::Target::E2PR4);
    EXPECT_EQ(signal_model::ParseTarget("pr5"), std::nullopt);
    EXPECT_EQ(signal_model::ParseChannelKind("Lorentzian"), signal_model::ChannelKind::Lorentzian);
    EXPECT_EQ(signal_model::ParseChannelKind("gauss"), std::nullopt);
}

} // namespace

// The fresh waveforms: new data and noise each, an order that depends on the
// settings alone, no draws from NextRandom, and the worker hands them over
// in that order.
TEST(WaveformSequence, DependsOnTheSettingsAloneAndTheWorkerKeepsItsOrder) {
    signal_model::BuildPulseTable();
    signal_model::ChannelSettings noisy;
    noisy.snrDb = 20.0;
    noisy.seed = 5;
    signal_model::ResetRandom();
    signal_model::WaveformSequence sequence(noisy), again(noisy);
    std::vector<signal_model::Synthesis> made;
    for (int i = 0; i < 3; ++i) made.push_back(sequence.Next());
    EXPECT_EQ(signal_model::NextRandom(), 130);  // the program's generator is where it started
    EXPECT_NE(made[0].instantLevels, made[1].instantLevels);
    EXPECT_NE(made[1].instantLevels, made[2].instantLevels);
    for (const signal_model::Synthesis& s : made) EXPECT_EQ(again.Next().waveform, s.waveform);
    {
        signal_model::WaveformStream stream(noisy);
        for (const signal_model::Synthesis& s : made) EXPECT_EQ(stream.Take()->waveform, s.waveform);
    }
    signal_model::ChannelSettings otherSeed = noisy;
    otherSeed.seed = 6;
    EXPECT_NE(signal_model::WaveformSequence(otherSeed).Next().waveform, made[0].waveform);
    // The plain channel: the plain model's levels at the instants.
    signal_model::WaveformSequence plain{signal_model::ChannelSettings{}};
    const signal_model::Synthesis p = plain.Next();
    for (int i = 0; i < signal_model::kInstantCount; ++i)
        ASSERT_NEAR(p.waveform[signal_model::kFirstInstant + signal_model::kSamplesPerBit * i], p.instantLevels[i], 1e-6) << i;
}

// A jittered response is interpolated from a table: within 1e-5 of the
// closed form, which a channel with a tiny jitter nearly reaches.
TEST(ReadChannel, JitteredResponsesStayCloseToTheClosedForm) {
    for (const signal_model::ChannelKind kind : {signal_model::ChannelKind::Ideal, signal_model::ChannelKind::Lorentzian}) {
        signal_model::ChannelSettings settings;
        settings.channel = kind;
        settings.target = signal_model::Target::EPR4;
        signal_model::ChannelSettings jittered = settings;
        jittered.jitter = 1e-9;  // the table's phase 0, a shift of about 1e-8 samples
        signal_model::SlotBits bits;
        for (int s = 0; s < signal_model::kSlotCount; s += 3) bits[s] = true;
        const signal_model::Synthesis exact = signal_model::ReadChannel(settings).Synthesize(bits);
        const signal_model::Synthesis table = signal_model::ReadChannel(jittered).Synthesize(bits);
        for (int i = 0; i < signal_model::kWaveformLength; ++i)
            ASSERT_NEAR(table.waveform[i], exact.waveform[i], 1e-5) << signal_model::ChannelKindName(kind) << " sample " << i;
    }
}
