// Reading the capture options: strict numbers and their ranges.
#include "cli/InputOptions.h"

#include <charconv>
#include <unistd.h>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <string_view>

namespace cli {

namespace {

// Declares the options that describe a captured signal, reads them into a CaptureInput and loads
// the capture it names. AddInputOptions registers them before the command line is parsed;
// ReadInputOptions then gives either no value, which means the model is to be shown, or the path
// with its reading and recovery options. LoadInputShowingProgress takes that result and adds
// progress callbacks if stderr is a terminal. Options left out keep the defaults of
// capture::InputOptions, and bad or conflicting ones throw CommandLineError before the file is
// opened.
const QCommandLineOption kInput("input",
                                "Show the eye of a captured read-back signal instead of the model: text or CSV "
                                "columns (.csv, .txt), an audio file libsndfile reads (.wav, .flac, .aiff) or raw "
                                "little-endian samples (.f32, .f64, .s16, .s8). Its bit clock, gain and offset are "
                                "recovered (see the README).",
                                "FILE");
const QCommandLineOption kColumn("column",
                                 "Text: the column that holds the signal, from 1, counted over the whole row "
                                 "(default: the only one, or the second of two when the first is time in seconds, "
                                 "or the first after a column the header names as the time or a sample index).",
                                 "N");
const QCommandLineOption kInputChannel("input-channel", "Audio files: the channel, from 1 (default 1).", "N");
const QCommandLineOption kInputFormat("input-format",
                                      "Read the file as raw little-endian samples: f32, f64, s16 or s8, whatever its "
                                      "name.",
                                      "FORMAT");
const QCommandLineOption kSamplesPerBit("samples-per-bit",
                                        "The capture's samples per bit, any real number from 2 (default: estimated "
                                        "from the signal).",
                                        "X");
const QCommandLineOption kBitRate("bit-rate",
                                  "The bit rate in Hz, with the sample rate from the file (a WAV header, a time "
                                  "column) or --sample-rate.",
                                  "HZ");
const QCommandLineOption kSampleRate("sample-rate", "The capture's sample rate in Hz, over the file's own.", "HZ");
const QCommandLineOption kTiming("timing",
                                 "track (default): a decision-directed timing loop follows the bit clock's wander; "
                                 "fixed: the estimated rate and the best constant phase.",
                                 "MODE");
const QCommandLineOption kLoopBandwidth("loop-bandwidth",
                                        "The timing loop's noise bandwidth as a fraction of the bit rate, above 0 "
                                        "up to 0.1. Default: 0.005, widened up to 0.04 where a wider loop follows "
                                        "the clock better.",
                                        "B");
const QCommandLineOption kEqualise("equalise",
                                   "Equalise a head's read-back (not yet shaped to the target) with N taps, odd, 3 "
                                   "to 63: designed for the Lorentzian pulse the capture's spectrum shows, then "
                                   "adapted by LMS while the timing loop runs.",
                                   "N");
const QCommandLineOption kGain("gain", "The capture's gain onto the target's levels (default: fitted).", "G");
const QCommandLineOption kOffset("offset", "The capture's offset: its value at the level 0 (default: fitted).", "V");

// The capture options other than --input, which need it.
const char* const kCaptureOptions[] = {"column",      "input-channel",  "input-format", "samples-per-bit",
                                       "bit-rate",    "sample-rate",    "timing",       "loop-bandwidth",
                                       "gain",        "offset",         "equalise"};
// The model's options, which a capture does not take.
const char* const kModelOptions[] = {"channel", "density", "taps", "snr", "jitter", "seed", "phase"};

// Takes the option's name without dashes and adds them itself. It never returns, so callers may
// use the parsed value right after their test.
[[noreturn]] void Refuse(const char* option, const std::string& range, const std::string& text) {
    throw CommandLineError(std::string("--") + option + " must be " + range + ", not '" + text + "'");
}

// The whole text as one finite number: no spaces, no trailing junk.
std::optional<double> ParseReal(const std::string& text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts "inf" and "nan", hence the test for a finite value. A leading minus and
    // an exponent such as 1e6 are fine, while "1,5" stops at the comma and is refused.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The range text is only for the message; low, lowIncluded and high do the checking, so the two
// must be changed together. The upper limit is itself allowed, and its default leaves the range
// open, as ParseReal has already refused infinity.
double ReadReal(const CommandLine& commandLine, const char* option, const std::string& range, double low,
                bool lowIncluded, double high = INFINITY) {
    const std::string text = commandLine.Value(option);
    const auto value = ParseReal(text);
    // The test for a value comes first, so the comparisons after it never read an empty optional.
    // With lowIncluded false the limit itself fails: a bit rate of 0 is refused, while 2 samples
    // per bit pass.
    if (!value || *value > high || *value < low || (!lowIncluded && *value == low)) Refuse(option, range, text);
    return *value;
}

int ReadCount(const CommandLine& commandLine, const char* option) {
    const std::string text = commandLine.Value(option);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "1.5" stops at the point, and a number too large for an int comes back with an error code,
    // so both are refused along with 0 and negatives. The count is passed on from 1, not shifted
    // to an index from 0.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < 1)
        Refuse(option, "a whole number from 1", text);
    return value;
}

} // namespace

void AddInputOptions(CommandLine& commandLine, const char* inputHelp) {
    // Works on a copy, as kInput is a shared constant; inputHelp, if not null, replaces the
    // description for this program alone and is read as UTF-8.
    QCommandLineOption input = kInput;
    if (inputHelp) input.setDescription(QString::fromUtf8(inputHelp));
    commandLine.Add({input, kColumn, kInputChannel, kInputFormat, kSamplesPerBit, kBitRate, kSampleRate, kTiming,
                     kLoopBandwidth, kGain, kOffset, kEqualise});
}

std::optional<CaptureInput> ReadInputOptions(const CommandLine& commandLine, signal_model::Target target) {
    if (!commandLine.IsSet("input")) {
        // Without a capture these options would have no effect, so they are refused and not
        // silently ignored. An option added to AddInputOptions belongs in kCaptureOptions too, or
        // it escapes this check.
        for (const char* option : kCaptureOptions)
            if (commandLine.IsSet(option))
                throw CommandLineError(std::string("--") + option + " describes a capture; it needs --input FILE");
        return std::nullopt;
    }
    // Goes by whether the option was given, so spelling out a model default next to --input is
    // refused too.
    for (const char* option : kModelOptions)
        if (commandLine.IsSet(option))
            throw CommandLineError(std::string("--") + option +
                                   " sets the model's channel, but --input shows a capture, which brings its own "
                                   "(only --target applies to it)");
    CaptureInput input;
    input.path = commandLine.Value("input");
    // "--input=" and an empty quoted argument both pass CommandLine::Parse, which only asks that a
    // value is there, so the empty name is caught here.
    if (input.path.empty()) throw CommandLineError("--input needs a file name");
    // A reference, so that everything set below ends up in the input that is returned.
    capture::InputOptions& options = input.options;
    options.recovery.target = target;
    if (commandLine.IsSet("column")) options.read.column = ReadCount(commandLine, "column");
    if (commandLine.IsSet("input-channel")) options.read.channel = ReadCount(commandLine, "input-channel");
    if (commandLine.IsSet("input-format")) {
        const std::string text = commandLine.Value("input-format");
        options.read.rawFormat = capture::ParseRawFormat(text);
        if (!options.read.rawFormat) Refuse("input-format", "f32, f64, s16 or s8", text);
    }
    // With a sample rate, a bit rate fixes the samples per bit: 1 GHz at 250 MHz is 4. Two sources
    // could contradict each other, so neither is given precedence.
    if (commandLine.IsSet("samples-per-bit") && commandLine.IsSet("bit-rate"))
        throw CommandLineError("--samples-per-bit and --bit-rate both give the rate; give one");
    if (commandLine.IsSet("samples-per-bit"))
        options.recovery.samplesPerBit =
            ReadReal(commandLine, "samples-per-bit", "a number from 2", capture::kMinSamplesPerBit, true);
    // Whether a sample rate goes with it is not checked here, because the file may bring one and
    // has not been read yet.
    if (commandLine.IsSet("bit-rate")) options.bitRate = ReadReal(commandLine, "bit-rate", "a rate above 0 Hz", 0, false);
    if (commandLine.IsSet("sample-rate"))
        options.sampleRate = ReadReal(commandLine, "sample-rate", "a rate above 0 Hz", 0, false);
    if (commandLine.IsSet("timing")) {
        const std::string text = commandLine.Value("timing");
        const auto mode = capture::ParseTimingMode(text);
        if (!mode) Refuse("timing", "track or fixed", text);
        options.recovery.timing = *mode;
    }
    if (commandLine.IsSet("loop-bandwidth")) {
        options.recovery.loopBandwidth =
            ReadReal(commandLine, "loop-bandwidth", "above 0 and at most 0.1", 0, false, capture::kMaxLoopBandwidth);
        // Marks the bandwidth as the user's choice, which tells an explicit 0.005 from the default
        // of the same size, the one the help describes as being widened.
        options.recovery.loopBandwidthGiven = true;
    }
    if (commandLine.IsSet("equalise")) {
        const std::string text = commandLine.Value("equalise");
        int taps = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), taps);
        // An empty text needs no test of its own, since from_chars reports it as an error. The
        // count must be odd so that one tap sits in the middle: 15 has 7 on either side, while 14
        // is refused.
        if (error != std::errc() || end != text.data() + text.size() || taps < capture::kMinEqualiserTaps ||
            taps > capture::kMaxEqualiserTaps || taps % 2 == 0)
            Refuse("equalise", "an odd number of taps from 3 to 63", text);
        options.recovery.equaliserTaps = taps;
    }
    if (commandLine.IsSet("gain")) {
        const std::string text = commandLine.Value("gain");
        const auto gain = ParseReal(text);
        // A gain of 0 would make the capture's values indistinguishable. Negative gains are let
        // through.
        if (!gain || *gain == 0) Refuse("gain", "a number other than 0", text);
        options.recovery.gain = gain;
    }
    if (commandLine.IsSet("offset")) {
        const std::string text = commandLine.Value("offset");
        options.recovery.offset = ParseReal(text);
        // Asks whether the optional holds a value, not whether that value is 0, so --offset 0 is
        // accepted.
        if (!options.recovery.offset) Refuse("offset", "a number", text);
    }
    return input;
}

capture::CapturedSignal LoadInputShowingProgress(const CaptureInput& input, const char* program) {
    // The callbacks go into a local copy, as they hold references to start, shown and name, which
    // end with this function; the caller's input stays without them.
    capture::InputOptions options = input.options;
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    const std::string name = capture::Printable(input.path);
    // The progress line is rewritten in place with carriage returns, which would only clutter a
    // log or a pipe. Leaving the callbacks unset keeps redirected output free of it.
    if (isatty(STDERR_FILENO) == 1) {
        options.read.progress = [&](std::uint64_t done, std::uint64_t total) {
            // Nothing is printed in the first second, so a file that loads quickly leaves no trace
            // on the terminal.
            if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) return;
            shown = true;
            // The division is done in double, and the cast drops the fraction: 2 of 3 shows as
            // 66%.
            std::fprintf(stderr, "\r%s: reading %s (%u%%)", program, name.c_str(),
                         static_cast<unsigned>(100.0 * static_cast<double>(done) / static_cast<double>(total)));
        };
        options.recovering = [&] {
            // Finishes the line only if one was begun. It writes 100% itself, as the last report
            // may have been lower, and its newline lets later output start on a fresh line.
            if (shown) std::fprintf(stderr, "\r%s: reading %s (100%%); recovering its bits\n", program, name.c_str());
        };
    }
    return capture::LoadCapturedSignal(input.path, options);
}

} // namespace cli
