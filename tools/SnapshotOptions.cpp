// The snapshot tool's options and their checks.
#include "tools/SnapshotOptions.h"

#include "cli/ChannelOptions.h"
#include "cli/ScaleOption.h"
#include "measure/EyeMargins.h"

#include <QCommandLineOption>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace tools {

namespace {

// Being noreturn, it lets the readers below use an optional's value right after "if (!value)
// Fail(...)". A refused option ends the reading with an exception, so no half-filled Options gets
// out of ReadOptions.
[[noreturn]] void Fail(const std::string& message) { throw SnapshotError(message); }

} // namespace

const char* const kDescription =
    "Renders the PR4 eye diagram as the program's first Run shows it after N\n"
    "frames and writes it as a 500 x 400 palettised PNG. The channel options\n"
    "choose another target, a Lorentzian read-back with an equaliser, noise\n"
    "and jitter; with none of them the picture is the plain PR4 eye.";

namespace {

// Each option of the tool. Values come back as argv's bytes.
const QCommandLineOption kFrames("frames",
                                 "Frames to draw, 0 to 4294967295 (default 64; 0 gives the picture before the "
                                 "first frame, all black).",
                                 "N");
// The default named in this text is not applied by ReadOptions, which leaves the member as Options
// initialises it when the option is absent. The text and that initial value have to be changed
// together.
const QCommandLineOption kOutput("output",
                                 "Where to write the PNG (default eye.png; - for standard output). An existing "
                                 "file is replaced only by a whole picture; a device or FIFO is written in place.",
                                 "FILE");
// 256 colours of 4 bytes make the 1024. The reader below checks just that a name was given, not
// the file or its length.
const QCommandLineOption kPalette("palette",
                                  "Load a palette file (1024 raw bytes: red, green, blue and a spare byte for "
                                  "each of 256 colours) over the display palette; a shorter file replaces only "
                                  "its own length.",
                                  "FILE");
// The 1000000 is written out here, while ReadPersistence checks against display::kMaxFadeEvery. A
// change of that constant needs this text changed too.
const QCommandLineOption kFadeEvery("fade-every",
                                    "One fade step every K frames, 1 (the default, as the program) to 1000000: "
                                    "traces last K times as many frames.",
                                    "K");
// ReadPersistence refuses a timed value with a hint towards --fade-every, so the parser's full set
// of forms is wider than what this option takes.
const QCommandLineOption kPersistence("persistence",
                                      "infinite: nothing fades; density: traces are counted per pixel and shown "
                                      "through a logarithmic colour scale, with a legend. (The program's timed "
                                      "persistences need a clock; here --fade-every paces the fade.)",
                                      "MODE");
// The 65535 is the same limit as kLevels in CountsImage, which does the scaling and writes the
// LargestCount text.
const QCommandLineOption kCounts("counts",
                                 "With --persistence density: also write the counts as a 16-bit greyscale PNG, "
                                 "500 x 400 in the picture's row order, each pixel's value its count; when a count "
                                 "passes 65535, the values are scaled so that 65535 stands for the largest count, "
                                 "which the PNG's text LargestCount gives.",
                                 "FILE");
// It has no value name, which makes it a plain flag to Qt. ReadOptions refuses it together with
// --contours.
const QCommandLineOption kWindow("window",
                                 "Render the whole main window offscreen instead, axis and buttons included "
                                 "(589 x 469, 32-bit colour).");

// These sample numbers restate the constants that WaveformCsv works from: instants lie 10 samples
// apart, so 205 to 7205 makes (7205 - 205) / 10 + 1 = 701 rows with a level.
const QCommandLineOption kWaveform("waveform",
                                   "Also write the synthesised waveform as CSV: sample,value,level for samples 0 "
                                   "to 7999; level is the target's noiseless level at the sampling instants 205, "
                                   "215, ..., 7205 and empty elsewhere.",
                                   "FILE");
// It describes the model's channel, so ReadOptions refuses it when --input replaces the model with
// a capture.
const QCommandLineOption kResponse("response",
                                   "Also write the response to one positive transition as CSV: "
                                   "offset,channel,equalised, offset in samples from the transition's slot.",
                                   "FILE");

const QCommandLineOption kMeasure("measure",
                                  "Also print the eye measurements of the waveform to standard output, as a "
                                  "tab-separated table: each level's count, mean, spread, minimum and maximum at "
                                  "the sampling instants; each eye's height, Q-factor and width; the smallest "
                                  "height and width with the settings.");
// Either this option or --measure is enough for --at-ber, which has nothing to add its figures to
// without one of them.
const QCommandLineOption kMeasureJson("measure-json",
                                      "Also write the eye measurements as JSON, with the keys settings, levels, "
                                      "eyes and overall (see the README).",
                                      "FILE");
const QCommandLineOption kPulse("pulse",
                                "With --input: also estimate the head's transition response from the capture and "
                                "its Viterbi-decided bits (the capture before any equaliser), and print PW50, "
                                "TAA+ and TAA-, asymmetry, baseline shift, resolution and the equaliser noise gain "
                                "of each target; with --measure and --measure-json they join the figures.");
const QCommandLineOption kPulsePlot("pulse-plot",
                                    "With --input: --pulse, and write the estimated pulse beside the Lorentzian of "
                                    "the same PW50 as an 800 x 560 PNG.",
                                    "FILE");
// The ending of FILE is not looked at while the options are read; there the checks are that the
// name is not empty and that --input is given.
const QCommandLineOption kTimingPlot("timing-plot",
                                     "With --input: also write the timing loop's recovered phase (bits) and "
                                     "frequency (percent off the mean rate) against the bit index, with the lock "
                                     "status: a FILE ending .csv gets the points as CSV, "
                                     "bit,phase_bits,frequency_percent; any other an 800 x 560 PNG picture.",
                                     "FILE");

// Asking for this file also gives the at-BER rate its default when --at-ber is absent, as
// --bathtub-plot and --contours do.
const QCommandLineOption kBathtub("bathtub",
                                  "Also write each eye's bathtub as CSV, eye,phase,ber,extrapolated: the level-error "
                                  "rate of the eye's threshold at each phase (fractions of T from the nominal "
                                  "instant; the sampling point lies at --phase) from every waveform drawn, "
                                  "extrapolated (1) by Gaussian tail fits below what was counted, down to 1e-15.",
                                  "FILE");
const QCommandLineOption kBathtubPlot("bathtub-plot",
                                      "Also draw the bathtubs as an 800 x 560 PNG, measured parts solid and "
                                      "extrapolated parts dashed.",
                                      "FILE");
const QCommandLineOption kContours("contours",
                                   "Draw each eye's BER contours, 1e-3, 1e-6, 1e-9 and 1e-12, from the same fits "
                                   "over the picture.");
// The limits and the default are repeated here as text. The values in force are measure::kBerFloor
// and the 0.1 in ParseErrorRate, and measure::kDefaultAtBer in ReadOptions.
const QCommandLineOption kAtBer("at-ber",
                                "With --measure or --measure-json: add each eye's height_at_ber and width_at_ber, "
                                "its height at the sampling point (--phase) and its width in bit periods at this "
                                "error rate (1e-15 to 0.1; default 1e-12 with --bathtub, --bathtub-plot or --contours), from "
                                "every waveform drawn.",
                                "BER");
// The two kinds of row close their bins at opposite ends. With an edge at 0.1, a value of exactly
// 0.1 falls in the bin that starts there, while a crossing at 0.1 falls in the bin that ends
// there.
const QCommandLineOption kHistogram(
    "histogram",
    "Also write the histograms at two cursors over every waveform the frames draw, as CSV with the header "
    "histogram,level,low,high,count: \"value\" rows hold the values at --cursor-time (level \"all\", then each "
    "nominal level; low and high in signal units, a bin holding [low, high), and a row each for the values "
    "below and above the bins), \"crossing\" rows the times at which the traces cross --cursor-level (low and "
    "high in bit periods from the sampling instant, a bin holding (low, high]). The \"all\" counts sum to the "
    "number of instants.",
    "FILE");
// ReadHistogramOptions stores the number as typed; 0.23, say, is kept as 0.23 there, and the move
// to the nearest sample, 0.2, comes when the cursor is used.
const QCommandLineOption kCursorTime("cursor-time",
                                     "With --histogram: the vertical cursor, in bit periods from the nominal "
                                     "sampling instant, -0.5 to 0.5 (default: the sampling point, --phase), taken "
                                     "at the nearest sample (0.1 bit).",
                                     "T");
// The default depends on the target's first eye, so the reader fills in no number and leaves
// cursorLevel as it was.
const QCommandLineOption kCursorLevel("cursor-level",
                                      "With --histogram: the horizontal cursor, in signal units (default: the "
                                      "first eye's threshold, -0.5 for PR4).",
                                      "V");

// A decimal number, nothing around it.
std::optional<double> ParseNumber(const std::string& text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so comparing end with the end of the
    // text refuses "0.5x". It also reads "inf" and "nan" as numbers, which is why isfinite is
    // tested.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

// Reads an error rate, both limits included: "1e-12" and "0.1" pass, while "0", "0.5" and "1e-12 "
// with a trailing space give no value.
std::optional<double> ParseErrorRate(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // The range is written as a negated "inside" test because from_chars accepts "nan".
    // Comparisons with NaN are false, so it is refused here; "value < floor || value > 0.1" would
    // let it through.
    if (!(value >= measure::kBerFloor && value <= 0.1)) return std::nullopt;
    return value;
}

// Reads a whole number made of digits alone, with no sign, space or suffix. ReadPersistence uses
// it for --fade-every too and narrows the range itself.
std::optional<std::uint32_t> ParseFrameCount(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // Parsing into 64 bits lets a number just too large be seen here: 4294967296 parses and is
    // then refused, instead of wrapping to 0 in the cast. One too large even for 64 bits has
    // already failed through ec.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// ReadOptions looks options up by their name strings, so a new option needs three things kept in
// step: its definition above, its entry here and its reading there.
void AddOptions(cli::CommandLine& commandLine) {
    commandLine.Add({kFrames, kOutput, kPalette, kFadeEvery, kPersistence, kCounts, kWindow, cli::ScaleOption()});
    cli::AddChannelOptions(commandLine);
    commandLine.Add({kWaveform, kResponse, kMeasure, kMeasureJson, kPulse, kPulsePlot});
    cli::AddInputOptions(commandLine);
    commandLine.Add({kTimingPlot, kBathtub, kBathtubPlot, kContours, kAtBer});
    commandLine.Add({kHistogram, kCursorTime, kCursorLevel});
}

namespace {

// --fade-every and --persistence together: the default, a fade pacing, or a
// mode without fade. A timed persistence has no meaning without a clock.
display::Persistence ReadPersistence(const cli::CommandLine& commandLine) {
    // --fade-every on its own relies on this default being in Frames mode; in another mode the
    // check further down would refuse it.
    display::Persistence persistence;
    if (commandLine.IsSet("persistence")) {
        const std::string text = commandLine.Value("persistence");
        const auto parsed = display::ParsePersistence(text);
        // This test comes before the one for unreadable text, so that a well-formed time gets a
        // message pointing to --fade-every and not the general one.
        if (parsed && parsed->mode == display::PersistenceMode::Time)
            Fail("--persistence " + text + " is a time, which a snapshot has no clock for; use --fade-every K for "
                 "one fade step every K frames");
        if (!parsed) Fail("--persistence wants infinite or density (or 31f, the default), not '" + text + "'");
        persistence = *parsed;
    }
    if (commandLine.IsSet("fade-every")) {
        const std::string text = commandLine.Value("fade-every");
        const auto k = ParseFrameCount(text);
        // ParseFrameCount lets 0 through, since 0 frames is a valid count, but a fade step every 0
        // frames is not, so the lower limit is tested here.
        if (!k || *k < 1 || *k > display::kMaxFadeEvery)
            Fail("--fade-every wants a whole number from 1 to " + std::to_string(display::kMaxFadeEvery) + ", not '" + text +
                 "'");
        // A mode without a fade contradicts a fade pacing, so the pair is refused and neither
        // option is quietly dropped. When --persistence names a frame-paced fade, the pair passes
        // and the next assignment replaces it: --fade-every wins.
        if (persistence.mode != display::PersistenceMode::Frames)
            Fail("--fade-every paces the fade, but --persistence " + commandLine.Value("persistence") + " has none");
        persistence = display::Persistence::Frames(*k);
    }
    return persistence;
}

// --histogram and its cursors.
void ReadHistogramOptions(const cli::CommandLine& commandLine, Options& options) {
    // The file name has to be read first, because the cursor check that follows takes an empty
    // options.histogram to mean that no histogram was asked for.
    if (commandLine.IsSet("histogram")) {
        options.histogram = commandLine.Value("histogram");
        if (options.histogram.empty()) Fail("--histogram needs a file name");
    }
    for (const char* name : {"cursor-time", "cursor-level"})
        if (commandLine.IsSet(name) && options.histogram.empty())
            Fail(std::string("--") + name + " places a cursor of the histograms; it needs --histogram FILE");
    if (commandLine.IsSet("cursor-time")) {
        const std::string text = commandLine.Value("cursor-time");
        const auto time = ParseNumber(text);
        // Both ends are allowed, which spans one bit period around the instant. ParseNumber has
        // already refused NaN, so these two comparisons are enough.
        if (!time || *time < -0.5 || *time > 0.5) Fail("--cursor-time wants a number from -0.5 to 0.5 (bit periods), not '" + text + "'");
        options.cursorTime = *time;
    } else {
        // Needs options.channel filled in beforehand, so ReadOptions calls this function after
        // reading the channel options. The cursor is set even when no histogram is asked for.
        options.cursorTime = options.channel.phase;  // the sampling point, to the nearest sample
    }
    if (commandLine.IsSet("cursor-level")) {
        const std::string text = commandLine.Value("cursor-level");
        const auto level = ParseNumber(text);
        if (!level) Fail("--cursor-level wants a number (signal units), not '" + text + "'");
        options.cursorLevel = *level;
    }
}

} // namespace

// Turns the parsed command line into Options or throws SnapshotError at the first thing refused.
// The order matters: the persistence is read before --counts checks it, the channel before the
// input and the histogram cursors that use it, and the file names before the checks on which
// options go together.
Options ReadOptions(const cli::CommandLine& commandLine) {
    Options options;
    if (commandLine.IsSet("frames")) {
        const std::string text = commandLine.Value("frames");
        const auto frames = ParseFrameCount(text);
        if (!frames) Fail("--frames wants a whole number from 0 to 4294967295, not '" + text + "'");
        options.frames = *frames;
    }
    if (commandLine.IsSet("output")) {
        options.output = commandLine.Value("output");
        // "-" passes, being a name like any other here; OutputFile is what takes it as standard
        // output.
        if (options.output.empty()) Fail("--output needs a file name");
    }
    if (commandLine.IsSet("palette")) {
        options.palette = commandLine.Value("palette");
        if (options.palette.empty()) Fail("--palette needs a file name");
    }
    options.persistence = ReadPersistence(commandLine);
    if (commandLine.IsSet("counts")) {
        options.counts = commandLine.Value("counts");
        if (options.counts.empty()) Fail("--counts needs a file name");
        // Tests the mode that ReadPersistence settled, so --counts without --persistence is
        // refused unless the default is the density mode.
        if (options.persistence.mode != display::PersistenceMode::Density)
            Fail("--counts writes the density view's counts; it needs --persistence density");
    }
    options.window = commandLine.IsSet("window");
    options.scale = cli::ReadScaleOption(commandLine);
    options.channel = cli::ReadChannelOptions(commandLine);
    options.measure = commandLine.IsSet("measure");
    // Pairs option names with the members that receive their values, so another output file takes
    // one more pair. The pointers lead into the local options, which is why assigning through path
    // fills the result.
    for (auto [name, path] : {std::pair{"waveform", &options.waveform}, std::pair{"response", &options.response},
                              std::pair{"measure-json", &options.measureJson},
                              std::pair{"pulse-plot", &options.pulsePlot},
                              std::pair{"timing-plot", &options.timingPlot}, std::pair{"bathtub", &options.bathtub},
                              std::pair{"bathtub-plot", &options.bathtubPlot}})
        if (commandLine.IsSet(name)) {
            *path = commandLine.Value(name);
            // Refusing an empty name keeps the rule the checks below depend on: an empty string in
            // one of these members means the output was not asked for.
            if (path->empty()) Fail(std::string("--") + name + " needs a file name");
        }
    // The target is passed along, so this has to follow ReadChannelOptions.
    options.input = cli::ReadInputOptions(commandLine, options.channel.target);
    // --pulse-plot needs the estimate that --pulse asks for, so it turns the flag on by itself.
    options.pulse = commandLine.IsSet("pulse") || !options.pulsePlot.empty();
    // The message names the option that was typed, since pulse may have been set by --pulse-plot
    // alone. With both given it names --pulse.
    if (options.pulse && !options.input)
        Fail(std::string(commandLine.IsSet("pulse") ? "--pulse" : "--pulse-plot") +
             " measures the head's pulse in a capture; it needs --input FILE");
    if (options.input && !options.response.empty())
        Fail("--response writes the model's transition response, which a capture (--input) does not have");
    if (!options.input && !options.timingPlot.empty())
        Fail("--timing-plot draws the timing loop of a capture's bit clock; it needs --input FILE");
    options.contours = commandLine.IsSet("contours");
    if (commandLine.IsSet("at-ber")) {
        const std::string text = commandLine.Value("at-ber");
        const auto rate = ParseErrorRate(text);
        if (!rate) Fail("--at-ber wants an error rate from 1e-15 to 0.1, not '" + text + "'");
        options.atBer = *rate;
        // A bathtub or contours do not count here: --at-ber with --bathtub alone is refused,
        // because the rate would change nothing in that output.
        if (!options.measure && options.measureJson.empty())
            Fail("--at-ber sets the rate of the measurements' height_at_ber and width_at_ber; it needs --measure or "
                 "--measure-json");
    } else if (!options.bathtub.empty() || !options.bathtubPlot.empty() || options.contours) {
        // Reached just when --at-ber is absent, so a typed rate is not overwritten. With --measure
        // alone neither branch runs and atBer stays as Options initialises it.
        options.atBer = measure::kDefaultAtBer;
    }
    if (options.contours && options.window)
        Fail("--contours draws over the eye picture; the window's picture (--window) has its own Contours toggle");
    // Comes after the channel is read, because the time cursor falls back to
    // options.channel.phase: with --phase 0.1 and no --cursor-time the cursor is put at 0.1.
    ReadHistogramOptions(commandLine, options);
    return options;
}

} // namespace tools
