// The snapshot tool's options, parsed in-process: every refusal is one line
// that names what is wrong, and good options give the settings they say.
#include "tools/SnapshotOptions.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using tools::Options;

// Parses args as the tool's command line (after the program name) and reads
// the options; the message of the first refusal, if any.
struct Parsed {
    // Empty when the options were refused; the tests check it before they dereference it.
    std::optional<tools::Options> options;
    // Empty when the options were accepted, which is why the tests can stream it as the failure
    // message of their first assertion.
    std::string error;
};

// Runs the same three steps for every test: declare the options, parse the words, read the
// settings. The command line object is built afresh on each call, so nothing given in one call
// carries over to the next.
Parsed Parse(const QStringList& args) {
    // The program name takes the first place, as in a real argv, so the arguments under test start
    // at index 1.
    std::vector<std::string> words{tools::kProgram};
    for (const QString& a : args) words.push_back(a.toStdString());
    std::vector<char*> argv;
    // The pointers are taken in a second loop, once words has its final size. Taking them while
    // words still grew would leave them dangling, because a reallocation moves the strings. words
    // must also outlive the parsing, as argv only points into it.
    for (std::string& w : words) argv.push_back(w.data());
    // A C argument vector ends with a null pointer. It is not counted in argc, which is why the
    // size passed below is that of words and not of argv.
    argv.push_back(nullptr);
    cli::CommandLine commandLine(tools::kProgram, tools::kDescription);
    tools::AddOptions(commandLine);
    try {
        commandLine.Parse(static_cast<int>(words.size()), argv.data());
        // Reading happens inside the try block as well, so an exception from either step, parsing
        // the words or reading their values, becomes a refusal with its message.
        return {tools::ReadOptions(commandLine), {}};
    } catch (const std::exception& e) {
        // Only exceptions derived from std::exception count as refusals; anything else would
        // escape and fail the test that called.
        return {std::nullopt, e.what()};
    }
}

// One row of the refusal table. The rows are brace-initialised by position, so the order of the
// fields matters.
struct Refusal {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters that GoogleTest accepts in a name.
    const char* name;
    QStringList args;
    // Text that must occur somewhere in the message. It is matched as a plain, case-sensitive
    // substring, so a short entry leaves the wording free and a long one pins it.
    const char* mentions;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
// Without it a failing row would be shown as raw bytes; with it, FramesNegative reads "--frames
// -1".
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.args.join(' ').toStdString(); }

class RefusedOptions : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedOptions, GiveOneLineThatNamesTheProblem) {
    const Parsed parsed = Parse(GetParam().args);
    // Stops here if the options were accepted, since there would be no message to look at.
    ASSERT_FALSE(parsed.options.has_value());
    // A trailing newline fails too, so the message must come without one.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
    EXPECT_NE(parsed.error.find(GetParam().mentions), std::string::npos) << parsed.error;
}

// Rows about a value's range also give the option that value depends on, so that the range is what
// gets refused. DensityZero passes "--channel lorentzian", because --density without it is refused
// with another message, as DensityWithoutLorentzian shows. Quotes in the expected text matter as
// well: "'0'" matches only the value as quoted, not a zero inside some other number.
INSTANTIATE_TEST_SUITE_P(
    Snapshot, RefusedOptions,
    ::testing::Values(
        Refusal{"FramesNotANumber", {"--frames", "abc"}, "abc"},
        Refusal{"FramesNegative", {"--frames", "-1"}, "-1"},
        Refusal{"FramesSigned", {"--frames", "+5"}, "+5"},
        Refusal{"FramesTrailingJunk", {"--frames", "12x"}, "12x"},
        Refusal{"FramesLeadingSpace", {"--frames", " 12"}, "12"},
        Refusal{"FramesTooMany", {"--frames", "4294967296"}, "4294967296"},
        Refusal{"FramesEmpty", {"--frames", ""}, "--frames"},
        Refusal{"FramesWithoutValue", {"--frames"}, "--frames"},
        Refusal{"OutputWithoutValue", {"--output"}, "--output"},
        Refusal{"OutputEmpty", {"--output", ""}, "--output"},
        Refusal{"UnknownOption", {"--colour", "red"}, "--colour"},
        Refusal{"ValueGivenToAFlag", {"--window=yes"}, "--window=yes"},
        Refusal{"StrayArgument", {"extra"}, "extra"},
        Refusal{"PaletteWithoutValue", {"--palette"}, "--palette"},
        Refusal{"FadeEveryZero", {"--fade-every", "0"}, "'0'"},
        Refusal{"FadeEveryTooLarge", {"--fade-every", "1000001"}, "1000001"},
        Refusal{"FadeEveryJunk", {"--fade-every", "2x"}, "2x"},
        Refusal{"PersistenceUnknown", {"--persistence", "2s"}, "2s"},
        Refusal{"PersistenceTimed", {"--persistence", "0.3s"}, "--fade-every"},
        Refusal{"FadeEveryWithoutFade", {"--persistence", "infinite", "--fade-every", "2"}, "--fade-every"},
        Refusal{"CountsWithoutDensity", {"--counts", "c.png"}, "density"},
        Refusal{"CountsWithInfinite", {"--persistence", "infinite", "--counts", "c.png"}, "density"},
        Refusal{"CountsWithoutValue", {"--persistence", "density", "--counts"}, "--counts"},
        Refusal{"DensityZero", {"--channel", "lorentzian", "--density", "0"}, "--density must be from 0.5 to 4.0"},
        Refusal{"TapsEven", {"--channel", "lorentzian", "--taps", "8"}, "--taps must be an odd whole number from 3 to 63"},
        Refusal{"SnrNegative", {"--snr", "-3"}, "--snr must be from 0 to 60"},
        Refusal{"SnrNotANumber", {"--snr", "loud"}, "'loud'"},
        Refusal{"JitterTooLarge", {"--jitter", "50"}, "--jitter must be from 0 to 30"},
        Refusal{"TargetUnknown", {"--target", "pr5"}, "--target must be pr4, epr4 or e2pr4"},
        Refusal{"ChannelUnknown", {"--channel", "optical"}, "--channel must be ideal or lorentzian"},
        Refusal{"DensityWithoutLorentzian", {"--density", "2"}, "--density needs --channel lorentzian"},
        Refusal{"TapsOnTheIdealChannel", {"--taps", "15", "--channel", "ideal"}, "--taps needs --channel lorentzian"},
        Refusal{"SeedTooLarge", {"--seed", "2147483648"}, "--seed must be a whole number"},
        Refusal{"PhaseTooEarly", {"--phase", "-0.6"}, "--phase must be from -0.5 to 0.5 (T), not -0.6"},
        Refusal{"PhaseTooLate", {"--phase", "0.5001"}, "--phase must be from -0.5 to 0.5 (T), not 0.5001"},
        Refusal{"PhaseJunk", {"--phase", "0.1T"}, "--phase must be from -0.5 to 0.5 (T), not '0.1T'"},
        Refusal{"PhaseNaN", {"--phase", "nan"}, "--phase must be"},
        Refusal{"PhaseWithInput", {"--input", "c.wav", "--phase", "0.1"}, "--phase sets the model's channel"},
        Refusal{"MeasureJsonWithoutValue", {"--measure-json"}, "--measure-json"},
        Refusal{"WaveformEmpty", {"--waveform", ""}, "--waveform"},
        Refusal{"InputWithoutValue", {"--input"}, "--input"},
        Refusal{"InputEmpty", {"--input", ""}, "--input needs a file name"},
        Refusal{"ColumnWithoutInput", {"--column", "2"}, "--column describes a capture; it needs --input"},
        Refusal{"TimingWithoutInput", {"--timing", "fixed"}, "--timing describes a capture"},
        Refusal{"ModelOptionWithInput", {"--input", "c.wav", "--snr", "20"}, "--snr sets the model's channel"},
        Refusal{"ChannelWithInput", {"--input", "c.wav", "--channel", "lorentzian"}, "--channel sets the model's"},
        Refusal{"ColumnZero", {"--input", "c.csv", "--column", "0"}, "--column must be a whole number from 1, not '0'"},
        Refusal{"InputChannelJunk", {"--input", "c.wav", "--input-channel", "2x"}, "--input-channel must be"},
        Refusal{"InputFormatUnknown", {"--input", "c.bin", "--input-format", "u8"}, "f32, f64, s16 or s8, not 'u8'"},
        Refusal{"SamplesPerBitBelowTwo", {"--input", "c.wav", "--samples-per-bit", "1.9"}, "from 2, not '1.9'"},
        Refusal{"SamplesPerBitNaN", {"--input", "c.wav", "--samples-per-bit", "nan"}, "'nan'"},
        Refusal{"RateGivenTwice", {"--input", "c.wav", "--samples-per-bit", "8", "--bit-rate", "1e6"}, "give one"},
        Refusal{"BitRateZero", {"--input", "c.wav", "--bit-rate", "0"}, "--bit-rate must be a rate above 0 Hz"},
        Refusal{"SampleRateNegative", {"--input", "c.wav", "--sample-rate", "-48000"}, "--sample-rate must be"},
        Refusal{"TimingUnknown", {"--input", "c.wav", "--timing", "loose"}, "track or fixed, not 'loose'"},
        Refusal{"LoopBandwidthZero", {"--input", "c.wav", "--loop-bandwidth", "0"}, "--loop-bandwidth must be"},
        Refusal{"LoopBandwidthTooWide", {"--input", "c.wav", "--loop-bandwidth", "0.2"}, "at most 0.1"},
        Refusal{"EqualiseEven", {"--input", "c.wav", "--equalise", "14"}, "--equalise must be an odd number of taps from 3 to 63, not '14'"},
        Refusal{"EqualiseTooMany", {"--input", "c.wav", "--equalise", "65"}, "not '65'"},
        Refusal{"EqualiseJunk", {"--input", "c.wav", "--equalise", "15x"}, "not '15x'"},
        Refusal{"EqualiseWithoutInput", {"--equalise", "15"}, "--equalise describes a capture; it needs --input FILE"},
        Refusal{"GainZero", {"--input", "c.wav", "--gain", "0"}, "--gain must be a number other than 0"},
        Refusal{"OffsetJunk", {"--input", "c.wav", "--offset", "0.1V"}, "--offset must be a number, not '0.1V'"},
        Refusal{"InputWithResponse", {"--input", "c.wav", "--response", "r.csv"}, "--response"},
        Refusal{"PulseWithoutInput", {"--pulse"}, "--pulse measures the head's pulse in a capture; it needs --input"},
        Refusal{"PulsePlotWithoutInput", {"--pulse-plot", "p.png"}, "--pulse-plot measures"},
        Refusal{"PulsePlotEmpty", {"--input", "c.wav", "--pulse-plot", ""}, "--pulse-plot needs a file name"},
        Refusal{"ScaleUnknown", {"--scale", "4"}, "--scale wants one of 1|2|3|fit, not '4'"},
        Refusal{"ScaleCapitalised", {"--scale", "Fit"}, "'Fit'"},
        Refusal{"ScaleFraction", {"--scale", "1.5"}, "'1.5'"},
        Refusal{"ScaleEmpty", {"--scale", ""}, "--scale"},
        Refusal{"ScaleWithoutValue", {"--scale"}, "--scale"},
        Refusal{"AtBerZero", {"--measure", "--at-ber", "0"}, "--at-ber wants an error rate from 1e-15 to 0.1, not '0'"},
        Refusal{"AtBerAboveATenth", {"--measure", "--at-ber", "0.5"}, "'0.5'"},
        Refusal{"AtBerJunk", {"--measure", "--at-ber", "1e-9x"}, "'1e-9x'"},
        Refusal{"AtBerWithoutMeasurements", {"--at-ber", "1e-9"}, "--at-ber sets the rate"},
        Refusal{"BathtubEmpty", {"--bathtub", ""}, "--bathtub needs a file name"},
        Refusal{"ContoursOnTheWindow", {"--window", "--contours"}, "Contours toggle"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(SnapshotOptions, DefaultsAreTheProgramsFirstRun) {
    const Parsed parsed = Parse({});
    // ASSERT leaves the test on failure, so the lines below may dereference the options.
    ASSERT_TRUE(parsed.options) << parsed.error;
    // Compared with the tool's own constant, so a new default needs no change here, unlike the
    // output name below, which is spelled out.
    EXPECT_EQ(parsed.options->frames, tools::kDefaultFrames);
    EXPECT_EQ(parsed.options->output, "eye.png");
    EXPECT_EQ(parsed.options->persistence, display::Persistence{});
    EXPECT_TRUE(parsed.options->channel.IsPlainPr4());
    EXPECT_FALSE(parsed.options->window);
    EXPECT_FALSE(parsed.options->measure);
    EXPECT_EQ(parsed.options->scale, display::ScaleChoice::One);
    // Walks the program's own list of choices, so one added there is tried here without an edit.
    // The ScaleUnknown row, by contrast, spells out the list as 1|2|3|fit.
    for (const display::ScaleChoiceName& choice : display::ScaleChoices()) {
        // The length is passed explicitly, so the conversion does not rely on a terminating null
        // after the option's text.
        const Parsed scaled = Parse({"--scale", QString::fromUtf8(choice.option.data(), static_cast<qsizetype>(choice.option.size()))});
        ASSERT_TRUE(scaled.options) << scaled.error;
        EXPECT_EQ(scaled.options->scale, choice.choice);
    }
}

TEST(SnapshotOptions, ValuesComeBackAsGiven) {
    // 4294967295 is 2^32 - 1, the largest count accepted; the FramesTooMany row refuses the next
    // one. Density persistence has to be here because --counts is refused without it.
    const Parsed parsed = Parse({"--frames", "4294967295", "--output", "-", "--persistence", "density", "--counts",
                                 "c.png", "--target", "epr4", "--snr", "20", "--waveform", "w.csv", "--measure"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->frames, 4294967295u);
    EXPECT_EQ(parsed.options->output, "-");
    EXPECT_EQ(parsed.options->persistence.mode, display::PersistenceMode::Density);
    EXPECT_EQ(parsed.options->counts, "c.png");
    EXPECT_EQ(parsed.options->channel.target, signal_model::Target::EPR4);
    // The ratio is optional, so its presence is asserted before it is dereferenced.
    ASSERT_TRUE(parsed.options->channel.snrDb);
    EXPECT_EQ(*parsed.options->channel.snrDb, 20.0);
    EXPECT_EQ(parsed.options->waveform, "w.csv");
    EXPECT_TRUE(parsed.options->measure);
    // --fade-every is enough on its own to choose fading over that many frames; no --persistence
    // is needed beside it.
    EXPECT_EQ(Parse({"--fade-every", "8"}).options->persistence, display::Persistence::Frames(8));
    EXPECT_FALSE(parsed.options->input);
    EXPECT_FALSE(parsed.options->atBer);  // no statistics unless asked for
}

TEST(SnapshotOptions, MarginOptionsGatherStatisticsAtTheirRate) {
    // None of these options is --measure or --at-ber, yet together they must still yield an error
    // rate.
    const Parsed bathtub = Parse({"--bathtub", "b.csv", "--bathtub-plot", "b.png", "--contours"});
    ASSERT_TRUE(bathtub.options) << bathtub.error;
    EXPECT_EQ(bathtub.options->bathtub, "b.csv");
    EXPECT_EQ(bathtub.options->bathtubPlot, "b.png");
    EXPECT_TRUE(bathtub.options->contours);
    // The rate used when --at-ber is absent. atBer is optional, and an empty optional never equals
    // a number, so this also proves that it was set.
    EXPECT_EQ(bathtub.options->atBer, 1e-12);
    // --measure-json alone makes --at-ber acceptable, while the AtBerWithoutMeasurements row shows
    // it refused by itself.
    const Parsed rate = Parse({"--measure-json", "m.json", "--at-ber", "1e-9"});
    ASSERT_TRUE(rate.options) << rate.error;
    EXPECT_EQ(rate.options->atBer, 1e-9);
    EXPECT_FALSE(rate.options->contours);
}

TEST(SnapshotOptions, PhaseComesBackAsGivenEitherSide) {
    // Both ends of the range are accepted, just inside the refused -0.6 and 0.5001. The first
    // entry names std::pair so that the list's element type can be deduced from it; the bare
    // braces after it convert to that type.
    for (const auto& [text, phase] : {std::pair{"-0.5", -0.5}, {"0.5", 0.5}, {"-0.25", -0.25}, {"0.05", 0.05}, {"-0", 0.0}}) {
        const Parsed parsed = Parse({"--phase", text});
        ASSERT_TRUE(parsed.options) << text << ": " << parsed.error;
        EXPECT_EQ(parsed.options->channel.phase, phase) << text;
        // -0.0 == 0.0 is true, so the comparison above cannot tell them apart; the sign bit can.
        // For "-0" the expected sign is that of 0.0, positive.
        EXPECT_EQ(std::signbit(parsed.options->channel.phase), std::signbit(phase)) << text;  // no -0
    }
    // Sampling elsewhere moves no trace: the picture's waveform is the plain model's.
    EXPECT_TRUE(Parse({"--phase", "0.3"}).options->channel.IsPlainPr4());
}

TEST(SnapshotOptions, CaptureOptionsComeBackAsGiven) {
    // Values that begin with a minus sign, such as -0.5 for --gain, must be taken as the value of
    // the option before them and not as options.
    const Parsed parsed = Parse({"--input", "c.csv", "--target", "epr4", "--column", "3", "--input-channel", "2",
                                 "--input-format", "s16", "--bit-rate", "1.5e8", "--sample-rate", "1e9", "--timing",
                                 "fixed", "--loop-bandwidth", "0.01", "--gain", "-0.5", "--offset", "-0.25",
                                 "--equalise", "21"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    ASSERT_TRUE(parsed.options->input);
    // Refers into parsed, which lives to the end of the test.
    const cli::CaptureInput& input = *parsed.options->input;
    EXPECT_EQ(input.path, "c.csv");
    EXPECT_EQ(input.options.read.column, 3);
    EXPECT_EQ(input.options.read.channel, 2);
    EXPECT_EQ(input.options.read.rawFormat, capture::RawFormat::S16);
    EXPECT_EQ(input.options.bitRate, 1.5e8);
    EXPECT_EQ(input.options.sampleRate, 1e9);
    // The bit rate and sample rate are kept as given: 1e9 / 1.5e8 is about 6.67 samples per bit,
    // but that quotient is not stored here. --samples-per-bit is the other way to state the rate,
    // and giving both it and --bit-rate is refused.
    EXPECT_FALSE(input.options.recovery.samplesPerBit);
    // With a capture, --target is accepted and reaches the recovery settings, whereas --snr,
    // --phase and --channel are refused beside --input.
    EXPECT_EQ(input.options.recovery.target, signal_model::Target::EPR4);
    EXPECT_EQ(input.options.recovery.timing, capture::TimingMode::Fixed);
    EXPECT_EQ(input.options.recovery.loopBandwidth, 0.01);
    // Records that the option was present, which the number alone could not show if someone typed
    // the default value.
    EXPECT_TRUE(input.options.recovery.loopBandwidthGiven);
    EXPECT_EQ(input.options.recovery.equaliserTaps, 21);
    EXPECT_EQ(input.options.recovery.gain, -0.5);
    EXPECT_EQ(input.options.recovery.offset, -0.25);
    // The smallest useful capture command, to see what the options left out fall back to.
    const Parsed defaults = Parse({"--input", "c.wav", "--samples-per-bit", "7.37"});
    ASSERT_TRUE(defaults.options) << defaults.error;
    const capture::InputOptions& options = defaults.options->input->options;
    EXPECT_EQ(options.recovery.samplesPerBit, 7.37);
    EXPECT_EQ(options.recovery.timing, capture::TimingMode::Track);
    EXPECT_EQ(options.recovery.loopBandwidth, capture::kDefaultLoopBandwidth);
    EXPECT_FALSE(options.recovery.loopBandwidthGiven);
    // Zero stands for no equaliser requested; it cannot be confused with a given value, as those
    // run from 3 to 63.
    EXPECT_EQ(options.recovery.equaliserTaps, 0);
    // Gain and offset stay empty when not given, so a reader can tell that apart from an explicit
    // number.
    EXPECT_FALSE(options.recovery.gain);
    EXPECT_FALSE(options.recovery.offset);
    // Zero means that no column was named, since --column itself accepts numbers from 1. The
    // channel below differs: it falls back to 1, a real choice.
    EXPECT_EQ(options.read.column, 0);
    EXPECT_EQ(options.read.channel, 1);
}

} // namespace
