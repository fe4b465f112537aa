// Ranges, names and level sets of the channel settings.
#include "signal/ChannelSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace signal_model {

namespace {

// The size test comes first because std::equal takes its length from a alone and would otherwise
// read past the end of a shorter b.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, so bytes above 127
               // must go through unsigned char where char is signed.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A value as the user would have typed it: 2.5, not 2.500000.
std::string Shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string OutOfRange(std::string_view option, const std::string& value) {
    return std::string(option) + " must be " + std::string(ChannelOptionRange(option)) + ", not " + value;
}

// Level k / n_max: the integers -max..max of the unscaled target, divided
// once, so that equal levels are equal doubles wherever they are computed.
int TargetMaximum(Target target) { return TargetOrder(target); }

} // namespace

// These limits are plain text, separate from the constants ValidateChannelSettings tests, so a
// changed limit must be changed in both places. An unknown option gives an empty view.
std::string_view ChannelOptionRange(std::string_view option) {
    if (option == "--target") return "pr4, epr4 or e2pr4";
    if (option == "--channel") return "ideal or lorentzian";
    if (option == "--density") return "from 0.5 to 4.0 (PW50 / T)";
    if (option == "--taps") return "an odd whole number from 3 to 63";
    if (option == "--snr") return "from 0 to 60 (dB) or off";
    if (option == "--jitter") return "from 0 to 30 (percent of T)";
    if (option == "--seed") return "a whole number from 0 to 2147483647";
    if (option == "--phase") return "from -0.5 to 0.5 (T)";
    return {};
}

// Density, taps, seed and phase have no influence on the answer.
bool ChannelSettings::IsPlainPr4() const {
    return target == Target::PR4 && channel == ChannelKind::Ideal && !snrDb && jitter == 0.0;
}

// Returns an empty string when every setting is in range, otherwise the message for the first one
// that fails, in the order tested here.
std::string ValidateChannelSettings(const ChannelSettings& s) {
    // !(a <= x && x <= b) also refuses NaN.
    if (!(kMinDensity <= s.density && s.density <= kMaxDensity))
        return OutOfRange("--density", Shown(s.density));
    if (s.taps < kMinTaps || s.taps > kMaxTaps || s.taps % 2 == 0)
        return OutOfRange("--taps", std::to_string(s.taps));
    if (s.snrDb && !(kMinSnrDb <= *s.snrDb && *s.snrDb <= kMaxSnrDb))
        return OutOfRange("--snr", Shown(*s.snrDb));
    // Jitter is held as a fraction of T but reported in percent: a stored 0.4 is shown as 40.
    if (!(0.0 <= s.jitter && s.jitter <= kMaxJitter))
        return OutOfRange("--jitter", Shown(100.0 * s.jitter));
    if (s.seed > kMaxSeed) return OutOfRange("--seed", std::to_string(s.seed));
    if (!(-kMaxPhase <= s.phase && s.phase <= kMaxPhase)) return OutOfRange("--phase", Shown(s.phase));
    return {};
}

int TargetOrder(Target target) {
    switch (target) {
    case Target::PR4: return 1;
    case Target::EPR4: return 2;
    case Target::E2PR4: return 3;
    }
    return 1;
}

// Builds row n of Pascal's triangle, each entry from the one before. The product is always
// divisible by m, so the integer division is exact: for E2PR4, 1, then 1 * 3 / 1 = 3, then 3 * 2 /
// 2 = 3, and the last entry keeps its initial 1.
std::vector<int> TargetCoefficients(Target target) {
    const int n = TargetOrder(target);
    std::vector<int> c(n + 1, 1);
    for (int m = 1; m < n; ++m) c[m] = c[m - 1] * (n - m + 1) / m;
    return c;
}

// Ascending, 2 * max + 1 levels: EPR4 gives -1, -0.5, 0, 0.5, 1.
std::vector<double> TargetLevels(Target target) {
    const int max = TargetMaximum(target);
    std::vector<double> levels;
    for (int k = -max; k <= max; ++k) levels.push_back(static_cast<double>(k) / max);
    return levels;
}

// Midpoints between neighbouring levels, highest first, the reverse of the order of TargetLevels:
// EPR4 gives 0.75, 0.25, -0.25, -0.75.
std::vector<double> TargetThresholds(Target target) {
    const std::vector<double> levels = TargetLevels(target);
    std::vector<double> thresholds;
    for (std::size_t i = levels.size() - 1; i > 0; --i) thresholds.push_back((levels[i] + levels[i - 1]) / 2.0);
    return thresholds;
}

std::string_view TargetName(Target target) {
    switch (target) {
    case Target::PR4: return "PR4";
    case Target::EPR4: return "EPR4";
    case Target::E2PR4: return "E2PR4";
    }
    return "PR4";
}

// Compares against TargetName, so each printed name parses back to its target, in upper or lower
// case.
std::optional<Target> ParseTarget(std::string_view text) {
    for (Target t : {Target::PR4, Target::EPR4, Target::E2PR4})
        if (EqualIgnoringCase(text, TargetName(t))) return t;
    return std::nullopt;
}

std::string_view ChannelKindName(ChannelKind kind) { return kind == ChannelKind::Ideal ? "ideal" : "lorentzian"; }

std::optional<ChannelKind> ParseChannelKind(std::string_view text) {
    for (ChannelKind k : {ChannelKind::Ideal, ChannelKind::Lorentzian})
        if (EqualIgnoringCase(text, ChannelKindName(k))) return k;
    return std::nullopt;
}

} // namespace signal_model
