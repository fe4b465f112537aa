// Reading the channel options: strict numbers, ranges from the settings.
#include "cli/ChannelOptions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

namespace {

// Declares the model channel's options and turns their texts into ChannelSettings. The caller
// registers them with AddChannelOptions, lets CommandLine parse argv, then calls
// ReadChannelOptions, with the same SnrOption both times. Texts are checked here for being numbers
// or known names, while most ranges are left to ValidateChannelSettings at the end. For a sweep,
// --snr is skipped there and read by ReadSnrSweep, which expands a range through SnrSteps. Bad
// input leaves as a CommandLineError.
const QCommandLineOption kTarget("target", "Partial-response target: pr4 (default), epr4 or e2pr4.", "NAME");
const QCommandLineOption kChannel("channel",
                                  "Read-back: ideal (default; sinc pulses shaped as the target) or lorentzian "
                                  "(an isolated transition gives 1 / (1 + (2t / PW50)^2), equalised to the target).",
                                  "KIND");
const QCommandLineOption kDensity("density",
                                  "Lorentzian user density Du = PW50 / T, 0.5 to 4.0 (default 2.0). Needs "
                                  "--channel lorentzian.",
                                  "DU");
const QCommandLineOption kTaps("taps", "Equaliser taps, odd, 3 to 63 (default 15). Needs --channel lorentzian.", "N");
const QCommandLineOption kSnr("snr",
                              "Signal-to-noise ratio 10 log10(Vp^2 / sigma^2) in dB, 0 to 60, or off (default "
                              "off). Vp is the peak of an isolated transition's response.",
                              "DB");
const QCommandLineOption kSnrSweep("snr",
                                   "Signal-to-noise ratio 10 log10(Vp^2 / sigma^2) in dB, 0 to 60: one value, a "
                                   "range FROM:TO:STEP (for example 14:24:1), or off. Vp is the peak of an "
                                   "isolated transition's response.",
                                   "DB");
const QCommandLineOption kJitter("jitter",
                                 "Transition jitter: standard deviation in percent of the bit period T, 0 to 30 "
                                 "(default 0).",
                                 "PERCENT");
const QCommandLineOption kSeed("seed", "Seed of the noise and jitter generator, 0 to 2147483647 (default 1).", "N");
const QCommandLineOption kPhase("phase",
                                "Sampling phase: where the detectors, the measurements and the crosshairs sample, "
                                "in fractions of the bit period T after the instants, -0.5 to 0.5 (default 0).",
                                "T");

// Takes the option with its dashes. Since it never returns, callers may dereference their optional
// right after the test that leads here.
[[noreturn]] void Refuse(std::string_view option, const std::string& text) {
    throw CommandLineError(std::string(option) + " must be " + std::string(signal_model::ChannelOptionRange(option)) + ", not '" +
                           text + "'");
}

// The whole text as one number: no spaces, no sign, no trailing junk.
template <typename Number>
std::optional<Number> Parse(const std::string& text) {
    Number value{};
    // from_chars ignores the locale and takes a leading minus, which the lower half of --phase
    // needs, but no plus. For an unsigned Number a minus fails too, so a seed of -1 is refused and
    // does not wrap.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer must reach the end of the text: "12x" parses as 12 but stops at the x, and
    // so gives no value.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Checks only that the text is a number; whether it lies in range is decided later, on the
// finished settings.
template <typename Number>
Number Read(const CommandLine& commandLine, const QString& name) {
    const std::string text = commandLine.Value(name);
    const auto value = Parse<Number>(text);
    if (!value) Refuse("--" + name.toStdString(), text);
    return *value;
}

} // namespace

void AddChannelOptions(CommandLine& commandLine, SnrOption snr) {
    // Both --snr variants carry the same name, so just one of them can be registered; they differ
    // in the help text alone.
    commandLine.Add({kTarget, kChannel, kDensity, kTaps, snr == SnrOption::Sweep ? kSnrSweep : kSnr, kJitter, kSeed,
                     kPhase});
}

// Call it only when --snr was given: an absent option has no text to parse and would be refused as
// a bad value.
std::vector<std::optional<double>> ReadSnrSweep(const CommandLine& commandLine) {
    const std::string text = commandLine.Value("snr");
    if (text == "off") return {std::nullopt};
    auto number = [&](const std::string& part) {
        const auto value = Parse<double>(part);
        // Written as a negated range test so that "nan", which from_chars accepts, is refused as
        // well. The message quotes the whole option text, not just the part that failed.
        if (!value || !(signal_model::kMinSnrDb <= *value && *value <= signal_model::kMaxSnrDb)) Refuse("--snr", text);
        return *value;
    };
    const std::size_t first = text.find(':');
    if (first == std::string::npos) return {number(text)};
    // For "14:24:1" the colons are at 2 and 5, which gives the parts 14, 24 and 1. A third colon
    // stays in the step's text and makes that fail to parse.
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string::npos)
        throw CommandLineError("--snr must be one value or FROM:TO:STEP, not '" + text + "'");
    const double from = number(text.substr(0, first));
    const double to = number(text.substr(first + 1, second - first - 1));
    const auto step = Parse<double>(text.substr(second + 1));
    // A step of NaN would pass each comparison below, as they all come out false for it, and reach
    // the cast to long in SnrSteps.
    if (!step || !std::isfinite(*step)) throw CommandLineError("--snr: the step must be a number, not '" + text + "'");
    if (*step == 0.0) throw CommandLineError("--snr: the step must not be 0 in '" + text + "'");
    // The product is negative only when the step points away from TO. With FROM equal to TO it is
    // 0, so either sign of step passes and gives one point.
    if ((to - from) * *step < 0.0)
        throw CommandLineError("--snr: the step goes away from TO in '" + text + "'");
    constexpr double kMostPoints = 1000;
    // Tested before the list is built, so a tiny step cannot fill the memory; it also keeps the
    // quotient small enough for the cast to long.
    if ((to - from) / *step > kMostPoints)
        throw CommandLineError("--snr: more than 1000 points in '" + text + "'");
    const std::vector<double> steps = SnrSteps(from, to, *step);
    return std::vector<std::optional<double>>(steps.begin(), steps.end());
}

std::vector<double> SnrSteps(double from, double to, double step) {
    std::vector<double> points;
    const double span = (to - from) / step;
    // The cast cuts off the fraction, so the small allowance saves an end point that rounding puts
    // just short: 0:0.3:0.1 gives a quotient of 2.9999999999999996, which would otherwise lose
    // 0.3. A range of 14:24:3 gives 3.33 and stops at 23.
    for (long i = 0; i <= static_cast<long>(span + 1e-9); ++i) {
        char buffer[32];
        // Each point is computed from its index, so rounding errors do not add up along the range.
        // Printing and reading back use the same locale, so the decimal point survives the round
        // trip.
        std::snprintf(buffer, sizeof buffer, "%.12g", from + static_cast<double>(i) * step);
        points.push_back(std::strtod(buffer, nullptr));
    }
    return points;
}

signal_model::ChannelSettings ReadChannelOptions(const CommandLine& commandLine, SnrOption snrOption) {
    signal_model::ChannelSettings s;
    if (commandLine.IsSet("target")) {
        const std::string text = commandLine.Value("target");
        const auto target = signal_model::ParseTarget(text);
        if (!target) Refuse("--target", text);
        s.target = *target;
    }
    if (commandLine.IsSet("channel")) {
        const std::string text = commandLine.Value("channel");
        const auto kind = signal_model::ParseChannelKind(text);
        if (!kind) Refuse("--channel", text);
        s.channel = *kind;
    }
    if (commandLine.IsSet("density")) s.density = Read<double>(commandLine, "density");
    if (commandLine.IsSet("taps")) {
        const std::string text = commandLine.Value("taps");
        const auto taps = Parse<int>(text);
        if (!taps) Refuse("--taps", text);
        s.taps = *taps;
    }
    if (commandLine.IsSet("snr") && snrOption == SnrOption::Single) {
        const std::string text = commandLine.Value("snr");
        // "off" leaves snrDb as the defaults have it.
        if (text != "off") s.snrDb = Read<double>(commandLine, "snr");
    }
    // The option is in percent but the setting is a fraction of T: 5 becomes 0.05.
    if (commandLine.IsSet("jitter")) s.jitter = Read<double>(commandLine, "jitter") / 100.0;
    if (commandLine.IsSet("seed")) {
        const std::string text = commandLine.Value("seed");
        const auto seed = Parse<std::uint64_t>(text);
        // Compared at 64 bits before narrowing; 4294967297 would otherwise turn into seed 1.
        if (!seed || *seed > signal_model::kMaxSeed) Refuse("--seed", text);
        s.seed = static_cast<std::uint32_t>(*seed);
    }
    if (commandLine.IsSet("phase")) s.phase = Read<double>(commandLine, "phase") + 0.0;  // -0 is 0
    if (const std::string error = signal_model::ValidateChannelSettings(s); !error.empty()) throw CommandLineError(error);
    // Checked after the ranges, so that a bad value is named as such first.
    for (const char* option : {"density", "taps"})
        if (commandLine.IsSet(option) && s.channel != signal_model::ChannelKind::Lorentzian)
            throw CommandLineError(std::string("--") + option + " needs --channel lorentzian");
    return s;
}

} // namespace cli
