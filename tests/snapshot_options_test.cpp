// The snapshot tool's options, parsed in-process: every refusal is one line
// that names what is wrong, and good options give the settings they say.
#include "tools/SnapshotOptions.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using snapshot::Options;

// Parses args as the tool's command line (after the program name) and reads
// the options; the message of the first refusal, if any.
struct Parsed {
    std::optional<Options> options;
    std::string error;
};

Parsed Parse(const QStringList& args) {
    std::vector<std::string> words{snapshot::kProgram};
    for (const QString& a : args) words.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    CommandLine commandLine(snapshot::kProgram, snapshot::kDescription);
    snapshot::AddOptions(commandLine);
    try {
        commandLine.Parse(static_cast<int>(words.size()), argv.data());
        return {snapshot::ReadOptions(commandLine), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

struct Refusal {
    const char* name;
    QStringList args;
    const char* mentions;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.args.join(' ').toStdString(); }

class RefusedOptions : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedOptions, GiveOneLineThatNamesTheProblem) {
    const Parsed parsed = Parse(GetParam().args);
    ASSERT_FALSE(parsed.options.has_value());
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
    EXPECT_NE(parsed.error.find(GetParam().mentions), std::string::npos) << parsed.error;
}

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
        Refusal{"MeasureJsonWithoutValue", {"--measure-json"}, "--measure-json"},
        Refusal{"WaveformEmpty", {"--waveform", ""}, "--waveform"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(SnapshotOptions, DefaultsAreTheProgramsFirstRun) {
    const Parsed parsed = Parse({});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->frames, snapshot::kDefaultFrames);
    EXPECT_EQ(parsed.options->output, "eye.png");
    EXPECT_EQ(parsed.options->persistence, Persistence{});
    EXPECT_TRUE(parsed.options->channel.IsPlainPr4());
    EXPECT_FALSE(parsed.options->window);
    EXPECT_FALSE(parsed.options->measure);
}

TEST(SnapshotOptions, ValuesComeBackAsGiven) {
    const Parsed parsed = Parse({"--frames", "4294967295", "--output", "-", "--persistence", "density", "--counts",
                                 "c.png", "--target", "epr4", "--snr", "20", "--waveform", "w.csv", "--measure"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->frames, 4294967295u);
    EXPECT_EQ(parsed.options->output, "-");
    EXPECT_EQ(parsed.options->persistence.mode, PersistenceMode::Density);
    EXPECT_EQ(parsed.options->counts, "c.png");
    EXPECT_EQ(parsed.options->channel.target, Target::EPR4);
    ASSERT_TRUE(parsed.options->channel.snrDb);
    EXPECT_EQ(*parsed.options->channel.snrDb, 20.0);
    EXPECT_EQ(parsed.options->waveform, "w.csv");
    EXPECT_TRUE(parsed.options->measure);
    EXPECT_EQ(Parse({"--fade-every", "8"}).options->persistence, Persistence::Frames(8));
}

} // namespace
