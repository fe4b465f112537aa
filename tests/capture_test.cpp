// Captured waveforms: each file format read back, the bit clock, gain and
// offset recovered from captures made here, and the refusals of bad input.
#include "capture/BandLimitedInterpolator.h"
#include "capture/BitClock.h"
#include "capture/CaptureFile.h"
#include "capture/CapturedSignal.h"
#include "measure/EyeMeasurements.h"
#include "testkit/SyntheticCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <sndfile.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using capture::CaptureError;
using capture::CapturedSignal;
using capture::InputOptions;
using capture::TimingMode;

// A directory of its own for each test, removed afterwards.
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        path_ = fs::temp_directory_path() / ("pr4eye-capture-" + name + "-" + std::to_string(::getpid()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// ---- Writers for every format --------------------------------------------

constexpr double kSampleRate = 1e9;  // a 1 GS/s scope

// Text with a scope's preamble, a header and a time column.
void WriteScopeCsv(const std::string& path, const std::vector<float>& samples) {
    std::ofstream out(path);
    out << "Model,DSO-X 1204A\nSource,CH1\n\nTime (s),Voltage (V)\n";
    char line[64];
    for (std::size_t n = 0; n < samples.size(); ++n) {
        std::snprintf(line, sizeof line, "%.9e,%+.9g\r\n", static_cast<double>(n) / kSampleRate,
                      static_cast<double>(samples[n]));
        out << line;
    }
}

// One column of values, blank-separated columns of which --column picks one.
void WriteColumns(const std::string& path, const std::vector<float>& samples) {
    std::ofstream out(path);
    char line[64];
    for (std::size_t n = 0; n < samples.size(); ++n) {
        std::snprintf(line, sizeof line, "%zu\t %.9g ; 0\n", n, static_cast<double>(samples[n]));
        out << line;
    }
}

void WriteAudio(const std::string& path, const std::vector<float>& samples, int format, int channels = 1) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // The signal in the last channel, zeros in the others.
    std::vector<float> frames(samples.size() * static_cast<std::size_t>(channels), 0.0f);
    for (std::size_t n = 0; n < samples.size(); ++n) frames[n * channels + channels - 1] = samples[n];
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

template <typename T>
void WriteRaw(const std::string& path, const std::vector<float>& samples, double scale) {
    std::ofstream out(path, std::ios::binary);
    for (const float v : samples) {
        const T value = static_cast<T>(std::is_floating_point_v<T> ? v : std::lround(v * scale));
        out.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
}

struct FormatCase {
    const char* name;
    const char* file;
    std::function<void(const std::string&, const std::vector<float>&)> write;
    InputOptions options;
    double quantum;  // the format's resolution, as read back
    std::optional<double> sampleRate;
};

InputOptions Column(int column) {
    InputOptions options;
    options.read.column = column;
    return options;
}

InputOptions AudioChannel(int channel) {
    InputOptions options;
    options.read.channel = channel;
    return options;
}

InputOptions RawAs(capture::RawFormat format) {
    InputOptions options;
    options.read.rawFormat = format;
    return options;
}

// Signals of the captures below peak near 0.6 (gain 0.41, offset 0.13). The
// resolution of PCM is two steps: libsndfile writes floats scaled by 2^(n-1) - 1
// and reads them back by 2^(n-1).
const std::vector<FormatCase> kFormats = {
    {"ScopeCsv", "scope.csv", WriteScopeCsv, {}, 1e-8, kSampleRate},
    {"Columns", "columns.txt", WriteColumns, Column(2), 1e-8, std::nullopt},
    {"WavFloat", "capture.wav", [](auto& p, auto& s) { WriteAudio(p, s, SF_FORMAT_WAV | SF_FORMAT_FLOAT); }, {}, 1e-8, 48000.0},
    {"WavPcm16Stereo", "capture.wav", [](auto& p, auto& s) { WriteAudio(p, s, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2); },
     AudioChannel(2), 2.0 / 32768, 48000.0},
    {"Flac24", "capture.flac", [](auto& p, auto& s) { WriteAudio(p, s, SF_FORMAT_FLAC | SF_FORMAT_PCM_24); }, {}, 2.0 / 8388608, 48000.0},
    {"Aiff16", "capture.aiff", [](auto& p, auto& s) { WriteAudio(p, s, SF_FORMAT_AIFF | SF_FORMAT_PCM_16); }, {}, 2.0 / 32768, 48000.0},
    {"F32", "capture.f32", [](auto& p, auto& s) { WriteRaw<float>(p, s, 1); }, {}, 1e-8, std::nullopt},
    {"F64", "capture.f64", [](auto& p, auto& s) { WriteRaw<double>(p, s, 1); }, {}, 1e-8, std::nullopt},
    {"S16", "capture.s16", [](auto& p, auto& s) { WriteRaw<std::int16_t>(p, s, 32768); }, {}, 1.0 / 32768, std::nullopt},
    {"S8", "capture.s8", [](auto& p, auto& s) { WriteRaw<std::int8_t>(p, s, 128); }, {}, 1.0 / 128, std::nullopt},
    {"S16ByOption", "capture.bin", [](auto& p, auto& s) { WriteRaw<std::int16_t>(p, s, 32768); },
     RawAs(capture::RawFormat::S16), 1.0 / 32768, std::nullopt},
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// ---- Reading -------------------------------------------------------------

class CaptureFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CaptureFormat, ReadsBackTheSamplesAndTheSampleRate) {
    const FormatCase& c = GetParam();
    TempDir dir;
    CaptureRecipe recipe;
    recipe.bits = 300;
    recipe.gain = 0.41;
    recipe.offset = 0.13;
    const std::vector<float> samples = MakeCapture(recipe).samples;
    const std::string path = dir.File(c.file);
    c.write(path, samples);
    const capture::Capture read = capture::ReadCapture(path, c.options.read);
    ASSERT_EQ(read.samples.size(), samples.size());
    for (std::size_t n = 0; n < samples.size(); ++n)
        ASSERT_NEAR(read.samples[n], samples[n], c.quantum) << "sample " << n;
    EXPECT_EQ(read.sampleRate.has_value(), c.sampleRate.has_value());
    if (c.sampleRate && read.sampleRate) {
        EXPECT_NEAR(*read.sampleRate, *c.sampleRate, *c.sampleRate * 1e-9);
    }
}

// Numbers in the forms scopes and scripts write, each read as std::from_chars
// reads it (a leading '+' allowed), whichever way the reader takes.
TEST(TextCapture, ReadsEveryNumberAsFromCharsDoes) {
    const std::vector<std::string> numbers = {
        "0", "-0", "+0.5", "-0.123456", "1.234567890e-06", "+9.87654321E+02", "00012.5000", ".5", "5.", "-.25e1",
        "123456789012345", "1234567890123456789", "0.000000000000000000000000123", "1e22", "1e23", "1e-22",
        "4.9406564584124654e-324", "3.4028234663852886e38", "2.5e-45", "0.1000000000000000055511151231257827",
        "-7.0000001", "16777217", "1.00000017881393432617187501"};
    std::string text = "value\n";
    for (const std::string& n : numbers) text += n + "\n";
    const capture::Capture read = capture::ParseTextCapture(text, "numbers.txt");
    ASSERT_EQ(read.samples.size(), numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::string digits = numbers[i][0] == '+' ? numbers[i].substr(1) : numbers[i];
        double want = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), want);
        EXPECT_EQ(read.samples[i], static_cast<float>(want)) << numbers[i];
    }
}

// ---- Recovery ------------------------------------------------------------

// The eye height the capture holds: the capture read at its true instants
// through the same interpolator, scaled by the true gain and offset, each
// instant against its true level. Recovery can only lose against it.
double TrueEyeHeight(const CaptureRecipe& recipe, const SyntheticCapture& truth, const std::vector<float>& samples) {
    const capture::BandLimitedInterpolator interpolator;
    const std::vector<double> levels = signal_model::TargetLevels(recipe.target);
    std::vector<double> lowest(levels.size(), std::numeric_limits<double>::infinity());
    std::vector<double> highest(levels.size(), -std::numeric_limits<double>::infinity());
    for (std::size_t k = 0; k < recipe.bits; ++k) {
        // The sample position of bit time k, by Newton's method on BitTime.
        double n = (static_cast<double>(k) - recipe.phase) * recipe.samplesPerBit;
        for (int i = 0; i < 8; ++i) n -= (BitTime(recipe, n) - static_cast<double>(k)) * recipe.samplesPerBit;
        if (!capture::BandLimitedInterpolator::Covers(n, samples.size())) continue;
        const double z = (interpolator.At(samples.data(), n) - recipe.offset) / recipe.gain;
        const auto l = static_cast<std::size_t>(std::lround((truth.levels[k] + 1.0) / (levels[1] - levels[0])));
        lowest[l] = std::min(lowest[l], z);
        highest[l] = std::max(highest[l], z);
    }
    double height = std::numeric_limits<double>::infinity();
    for (std::size_t l = 0; l + 1 < levels.size(); ++l) height = std::min(height, lowest[l + 1] - highest[l]);
    return height;
}

double RecoveredEyeHeight(const CapturedSignal& signal, signal_model::Target target) {
    const std::vector<double> levels = signal_model::TargetLevels(target);
    return measure::MeasureEyeAt(signal.recovery.signal, capture::kRecoveredSamplesPerBit / 2, signal.instantLevels, levels)
        .overall.minHeight;
}

// A PR4 capture at a fractional rate, with a gain, an offset and noise at
// about 26 dB below the levels' spread, written in each format and
// recovered with nothing given. Tolerances, from what recovery can know:
// - rate: over 20000 bits a phase error of a tenth of a bit at the end is
//   5e-6 of the rate; 1e-5 leaves room for the crossings' spread.
// - gain and offset: least squares over 20000 decided instants with noise
//   of 0.05 of the signal's scale settle within about 1e-3; 1 % and 0.005.
// - eye height: a timing error of a few hundredths of a bit on a slope of
//   up to pi/2 per bit, plus the loop's own jitter: 0.04.
class CaptureRecovery : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CaptureRecovery, FindsTheRateGainOffsetAndEye) {
    const FormatCase& c = GetParam();
    TempDir dir;
    CaptureRecipe recipe;
    recipe.gain = 0.41;
    recipe.offset = 0.13;
    recipe.noise = 0.02;
    const SyntheticCapture truth = MakeCapture(recipe);
    const std::string path = dir.File(c.file);
    c.write(path, truth.samples);
    const CapturedSignal signal = capture::LoadCapturedSignal(path, c.options);
    const capture::Recovery& r = signal.recovery;
    EXPECT_TRUE(r.samplesPerBitEstimated);
    EXPECT_NEAR(r.samplesPerBit, recipe.samplesPerBit, recipe.samplesPerBit * 1e-5);
    EXPECT_NEAR(r.gain, recipe.gain, recipe.gain * 0.01);
    EXPECT_NEAR(r.offset, recipe.offset, 0.005);
    EXPECT_GT(r.bits, recipe.bits - 10);
    const double trueHeight = TrueEyeHeight(recipe, truth, truth.samples);
    EXPECT_GT(trueHeight, 0.5);
    EXPECT_NEAR(RecoveredEyeHeight(signal, recipe.target), trueHeight, 0.04);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });
// 8-bit samples quantise the noise-free eye by 1/128 of full scale, 1/50 of
// the levels' spacing here: too coarse to hold the tolerances above.
INSTANTIATE_TEST_SUITE_P(Formats, CaptureRecovery,
                         ::testing::ValuesIn(std::vector<FormatCase>(kFormats.begin(), kFormats.end() - 2)),
                         [](const auto& info) { return std::string(info.param.name); });

// Each target's levels, at an integer and a fractional rate, from the
// f32 samples in memory: the loop's detector slope and the rate estimate
// hold for every target.
struct TargetCase {
    const char* name;
    signal_model::Target target;
    double samplesPerBit;
    TimingMode timing;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class TargetRecovery : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetRecovery, OpensTheEye) {
    const TargetCase& c = GetParam();
    CaptureRecipe recipe;
    recipe.target = c.target;
    recipe.samplesPerBit = c.samplesPerBit;
    recipe.gain = 2.5;
    recipe.offset = -0.7;
    recipe.noise = 0.02;
    recipe.bits = 8000;
    const SyntheticCapture truth = MakeCapture(recipe);
    capture::RecoveryOptions options;
    options.target = c.target;
    options.timing = c.timing;
    const capture::Recovery r = capture::RecoverBits(truth.samples, options);
    EXPECT_NEAR(r.samplesPerBit, c.samplesPerBit, c.samplesPerBit * 3e-5);
    EXPECT_NEAR(r.gain, recipe.gain, recipe.gain * 0.01);
    EXPECT_NEAR(r.offset, recipe.offset, 0.01);
    CapturedSignal signal;
    signal.recovery = r;
    signal.instantLevels = capture::DecidedLevels(r.signal, r.bits, c.target);
    EXPECT_NEAR(RecoveredEyeHeight(signal, c.target), TrueEyeHeight(recipe, truth, truth.samples), 0.04);
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetRecovery,
                         ::testing::Values(TargetCase{"Pr4TwoSamplesPerBit", signal_model::Target::PR4, 2.0, TimingMode::Track},
                                           TargetCase{"Pr4TenFixed", signal_model::Target::PR4, 10.0, TimingMode::Fixed},
                                           TargetCase{"Epr4", signal_model::Target::EPR4, 5.61, TimingMode::Track},
                                           TargetCase{"E2pr4Fixed", signal_model::Target::E2PR4, 13.3, TimingMode::Fixed},
                                           TargetCase{"E2pr4", signal_model::Target::E2PR4, 4.17, TimingMode::Track}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bit clock wandering by 0.3 % over 10000 bits moves the instants by
// some five bits either way: the loop follows it, a fixed clock cannot.
TEST(CaptureTiming, TrackingFollowsAWanderingClockThatAFixedOneLoses) {
    CaptureRecipe recipe;
    recipe.wander = 0.003;
    recipe.noise = 0.01;
    recipe.bits = 30000;
    const SyntheticCapture truth = MakeCapture(recipe);
    capture::RecoveryOptions options;
    CapturedSignal tracked;
    tracked.recovery = capture::RecoverBits(truth.samples, options);
    tracked.instantLevels = capture::DecidedLevels(tracked.recovery.signal, tracked.recovery.bits, signal_model::Target::PR4);
    const double trueHeight = TrueEyeHeight(recipe, truth, truth.samples);
    EXPECT_GT(trueHeight, 0.8);
    // The loop lags this wander by up to 0.03 bit, on slopes of up to pi/2 per bit.
    EXPECT_NEAR(RecoveredEyeHeight(tracked, signal_model::Target::PR4), trueHeight, 0.1);

    options.timing = TimingMode::Fixed;
    CapturedSignal fixed;
    fixed.recovery = capture::RecoverBits(truth.samples, options);
    fixed.instantLevels = capture::DecidedLevels(fixed.recovery.signal, fixed.recovery.bits, signal_model::Target::PR4);
    // Decided levels leave every instant on its own side of the thresholds,
    // so a closed eye measures about zero rather than below it.
    EXPECT_LT(RecoveredEyeHeight(fixed, signal_model::Target::PR4), 0.1);
    EXPECT_NEAR(fixed.recovery.samplesPerBit, recipe.samplesPerBit, recipe.samplesPerBit * 1e-3);
}

// Given the rate, gain and offset, recovery keeps them.
TEST(CaptureTiming, KeepsWhatIsGiven) {
    CaptureRecipe recipe;
    recipe.bits = 2000;
    recipe.samplesPerBit = 8.0;
    recipe.gain = 0.5;
    recipe.offset = 0.25;
    const SyntheticCapture truth = MakeCapture(recipe);
    capture::RecoveryOptions options;
    options.samplesPerBit = 8.0;
    options.gain = 0.5;
    options.offset = 0.25;
    options.timing = TimingMode::Fixed;
    const capture::Recovery r = capture::RecoverBits(truth.samples, options);
    EXPECT_FALSE(r.samplesPerBitEstimated);
    EXPECT_DOUBLE_EQ(r.samplesPerBit, 8.0);
    EXPECT_EQ(r.gain, 0.5);
    EXPECT_EQ(r.offset, 0.25);
    EXPECT_EQ(capture::RecoverySummary(r), "samples per bit 8.0000 (given), gain 0.500, offset 0.250, timing fixed");
    // Significant figures where three decimals would hide the figure.
    const struct {
        double gain, offset;
        const char* says;
    } scales[] = {{1e-30, -0.004, "gain 1e-30, offset -0.004, "},
                  {3.4e38, 0.0, "gain 3.4e+38, offset 0.000, "},
                  {0.01, 999999.0, "gain 0.010, offset 999999.000, "},
                  {0.00999, -1e6, "gain 0.00999, offset -1e+06, "}};
    for (const auto& c : scales) {
        capture::Recovery scaled = r;
        scaled.gain = c.gain;
        scaled.offset = c.offset;
        EXPECT_NE(capture::RecoverySummary(scaled).find(c.says), std::string::npos) << capture::RecoverySummary(scaled);
    }
}

// The interpolator gives the samples themselves at whole positions and a
// band-limited signal between them.
TEST(BandLimitedInterpolator, IsExactAtSamplesAndCloseBetweenThem) {
    std::vector<float> samples(200);
    const auto signal = [](double t) { return std::sin(0.3 * t) + 0.5 * std::cos(1.1 * t + 0.2); };
    for (std::size_t n = 0; n < samples.size(); ++n) samples[n] = static_cast<float>(signal(static_cast<double>(n)));
    const capture::BandLimitedInterpolator interpolator;
    for (int n = 20; n < 180; ++n) EXPECT_EQ(interpolator.At(samples.data(), n), samples[n]);
    for (double t = 20.0; t < 180.0; t += 0.137) EXPECT_NEAR(interpolator.At(samples.data(), t), signal(t), 2e-3) << t;
}

// ---- Bad input -----------------------------------------------------------

struct BadInputCase {
    const char* name;
    const char* file;
    std::function<void(const std::string&)> write;  // null: no file
    InputOptions options;
    const char* message;  // after "<path>"
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

std::string CsvOf(const std::vector<float>& samples, std::size_t count) {
    std::string text;
    for (std::size_t n = 0; n < count; ++n) text += std::to_string(samples[n]) + "\n";
    return text;
}

const std::vector<float>& ShortCapture() {
    static const std::vector<float> samples = [] {
        CaptureRecipe recipe;
        recipe.bits = 400;
        return MakeCapture(recipe).samples;
    }();
    return samples;
}

InputOptions GivenRate(double samplesPerBit) {
    InputOptions options;
    options.recovery.samplesPerBit = samplesPerBit;
    return options;
}

InputOptions BitRate(double hertz) {
    InputOptions options;
    options.bitRate = hertz;
    return options;
}

// A capture whose recovery works, for options whose arithmetic overflows:
// the timing loop's steps become no number, which once led the
// interpolator off the capture.
const std::vector<float>& GoodCapture() {
    static const std::vector<float> samples = [] {
        CaptureRecipe recipe;
        recipe.bits = 3000;
        recipe.gain = 0.41;
        recipe.offset = 0.13;
        recipe.noise = 0.02;
        return MakeCapture(recipe).samples;
    }();
    return samples;
}

InputOptions Recovering(std::optional<double> gain, std::optional<double> offset, bool fixed = false) {
    InputOptions options;
    options.recovery.gain = gain;
    options.recovery.offset = offset;
    if (fixed) options.recovery.timing = capture::TimingMode::Fixed;
    return options;
}

const double kBeyondFloat[] = {1.0, -1e300, 2.0};

const std::vector<BadInputCase> kBadInputs = {
    {"Missing", "missing.csv", nullptr, {}, ": No such file or directory"},
    {"Empty", "empty.csv", [](auto& p) { WriteBytes(p, ""); }, {}, ": is empty"},
    {"NoNumericRows", "header.csv", [](auto& p) { WriteBytes(p, "time,volts\nnone,here\n"); }, {}, ": has no numeric rows"},
    {"NaN", "nan.csv", [](auto& p) { WriteBytes(p, "x\n1\n2\nnan\n3\n"); }, {}, ":4: NaN or infinite value"},
    {"Infinite", "inf.csv", [](auto& p) { WriteBytes(p, "1\n-inf\n"); }, {}, ":2: NaN or infinite value"},
    {"NotANumber", "word.csv", [](auto& p) { WriteBytes(p, "1\n2\nthree\n"); }, {}, ":3: 'three' in column 1 is not a number"},
    {"UnevenTime", "time.csv", [](auto& p) { WriteBytes(p, "0,1\n1e-9,2\n2e-9,3\n3.1e-9,4\n"); }, {},
     ":4: the time column's spacing is not uniform"},
    {"ManyColumns", "three.csv", [](auto& p) { WriteBytes(p, "1,2,3\n"); }, {}, ":1: the rows have 3 columns; choose"},
    {"ColumnBeyond", "two.csv", [](auto& p) { WriteBytes(p, "1,2\n"); }, Column(3), ":1: --column 3 asked for"},
    {"BeyondFloat", "big.csv", [](auto& p) { WriteBytes(p, "1\n2\n1e39\n3\n"); }, {}, ":3: a value beyond the range of a float"},
    {"RawBeyondFloat", "big.f64", [](auto& p) { WriteBytes(p, std::string(reinterpret_cast<const char*>(kBeyondFloat), 24)); },
     {}, ": sample 2 is NaN, infinite or beyond a float's range"},
    {"RawNaN", "nan.f32", [](auto& p) { WriteRaw<float>(p, {1.0f, std::nanf(""), 2.0f}, 1); }, {}, ": sample 2 is NaN or infinite"},
    {"RawPartial", "odd.s16", [](auto& p) { WriteBytes(p, "abc"); }, {}, ": has 3 bytes, not a whole number of s16 samples"},
    {"BadWav", "broken.wav", [](auto& p) { WriteBytes(p, "RIFF\x10\0\0\0WAVEjunkjunk"); }, {}, ": is not a capture this program reads"},
    {"UnknownFormat", "capture.xyz", [](auto& p) { WriteBytes(p, std::string("\x01\x02\x00\xff\xfe", 5)); }, {},
     ": is not a capture this program reads"},
    {"NoChannel", "mono.wav", [](auto& p) { WriteAudio(p, ShortCapture(), SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
     AudioChannel(2), ": has 1 channel, not channel 2"},
    {"FewBits", "short.csv", [](auto& p) { WriteBytes(p, CsvOf(ShortCapture(), 700)); }, {}, ": holds"},
    {"FewBitsGiven", "short.csv", [](auto& p) { WriteBytes(p, CsvOf(ShortCapture(), 700)); }, GivenRate(7.37),
     ": holds 94 bits at 7.370000 samples per bit; at least 100 are needed"},
    {"PureNoise", "noise.f32",
     [](auto& p) {
         std::mt19937 random(3);
         std::normal_distribution<float> gaussian;
         std::vector<float> noise(100000);
         for (float& v : noise) v = gaussian(random);
         WriteRaw<float>(p, noise, 1);
     },
     {}, ": no bit clock found"},
    {"HugeOffset", "offset.f32", [](auto& p) { WriteRaw<float>(p, GoodCapture(), 1); }, Recovering({}, 1e308),
     ": the timing loop overflows near sample"},
    {"HugeNegativeOffset", "offset.f32", [](auto& p) { WriteRaw<float>(p, GoodCapture(), 1); }, Recovering({}, -1e308),
     ": the timing loop overflows near sample"},
    {"DenormalGain", "gain.f32", [](auto& p) { WriteRaw<float>(p, GoodCapture(), 1); }, Recovering(5e-324, {}),
     ": the timing loop overflows near sample"},
    {"DenormalGainFixed", "gain.f32", [](auto& p) { WriteRaw<float>(p, GoodCapture(), 1); },
     Recovering(5e-324, {}, true), ": the timing loop overflows near sample"},
    {"NoClockAtTheGivenRate", "rate.f32", [](auto& p) { WriteRaw<float>(p, GoodCapture(), 1); }, GivenRate(50),
     ": no bit clock at the given 50.000000 samples per bit"},
    {"TinyGain", "gain.f32", [](auto& p) { WriteRaw<float>(p, GoodCapture(), 1); }, Recovering(1e-300, {}),
     ": the recovered signal overflows"},
    {"BitRateWithoutSampleRate", "rate.f32", [](auto& p) { WriteRaw<float>(p, ShortCapture(), 1); }, BitRate(1e8),
     ": --bit-rate needs the sample rate"},
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, IsRefusedInOneLineThatNamesTheFile) {
    const BadInputCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File(c.file);
    if (c.write) c.write(path);
    try {
        capture::LoadCapturedSignal(path, c.options);
        FAIL() << "accepted";
    } catch (const CaptureError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(path + c.message, 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// A file cut short while it is read: the reader says so in one line, and a
// file read whole before it shrank is read whole. Once, a mapping of the
// file killed the program with SIGBUS at the first page past the new end.
TEST(CaptureFile, AFileThatShrinksWhileItIsReadEndsEarlyInsteadOfKillingTheProgram) {
    constexpr std::size_t kBytes = std::size_t{20} << 20;  // past the first progress report at 16 MiB
    const struct {
        const char* file;
        std::string bytes;
        bool endsEarly;  // the cut comes while the bytes are read, not while they are parsed
    } cases[] = {
        {"cut.f32", std::string(kBytes, '\x01'), true},
        {"cut.s16", std::string(kBytes, '\x01'), true},
        {"cut.csv", [] {
             std::string text;
             while (text.size() < kBytes) text += "0.25\n-0.75\n";
             return text;
         }(),
         false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.File(c.file);
        WriteBytes(path, c.bytes);
        capture::ReadOptions options;
        bool cut = false;
        options.progress = [&](std::uint64_t, std::uint64_t) {
            if (!cut) {
                ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
            }
            cut = true;
        };
        try {
            const capture::Capture read = capture::ReadCapture(path, options);
            EXPECT_FALSE(c.endsEarly) << c.file << " was read";
            EXPECT_EQ(read.samples.size(), static_cast<std::size_t>(std::count(c.bytes.begin(), c.bytes.end(), '\n')))
                << c.file;
        } catch (const CaptureError& e) {
            EXPECT_TRUE(c.endsEarly) << c.file << ": " << e.what();
            EXPECT_EQ(std::string(e.what()), path + ": ended early (the file shrank while it was read)");
        }
        EXPECT_TRUE(cut) << c.file;
    }
}

// What comes from a file or its name reaches a message as one line of
// printable text: no NUL to cut it short, no newline to split it, no escape
// sequence for the terminal, no byte that is not UTF-8.
TEST(CaptureFile, MessagesShowWhatFilesHoldAsOnePrintableLine) {
    const struct {
        const char* name;
        std::string file, bytes;
        const char* says;  // after the file's printable name
    } cases[] = {
        {"NulInAField", "nul.csv", std::string("1\n2\nab\0cd\n", 10), ":3: 'ab\\x00cd' in column 1 is not a number"},
        {"EscapeInAField", "esc.csv", "1\n\x1b[31mred\n", ":2: '\\x1b[31mred' in column 1 is not a number"},
        {"NotUtf8InAField", "ff.csv", "1\n\xff\xfe\n", ":2: '\\xff\\xfe' in column 1 is not a number"},
        {"Utf8Stays", "utf.csv", "1\n\xc2\xb5V\n", ":2: '\xc2\xb5V' in column 1 is not a number"},
        {"NewlineInTheName", "two\nlines.csv", "1\nx\n", ":2: 'x' in column 1 is not a number"},
        {"TabInTheName", "a\tb.csv", "", ": is empty"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.File(c.file);
        WriteBytes(path, c.bytes);
        try {
            capture::ReadCapture(path);
            ADD_FAILURE() << c.name << " was read";
        } catch (const CaptureError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message, capture::Printable(path) + c.says) << c.name;
            EXPECT_TRUE(std::none_of(message.begin(), message.end(), [](char ch) {
                return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
            })) << c.name;
        }
    }
    EXPECT_EQ(capture::Printable("a\\b\x7f\xed\xa0\x80\xf0\x9f\x98\x80"), "a\\\\b\\x7f\\xed\\xa0\\x80\xf0\x9f\x98\x80");
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
