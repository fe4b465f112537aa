// One read channel as the user describes it: the partial-response target, the
// read-back (ideal or Lorentzian with an equaliser), noise, jitter and the
// seed of their generator. A plain value, compared and copied freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace signal_model {

// The family (1 - D)(1 + D)^n with n = 1, 2, 3.
enum class Target { PR4, EPR4, E2PR4 };
enum class ChannelKind { Ideal, Lorentzian };

inline constexpr double kMinDensity = 0.5;
inline constexpr double kMaxDensity = 4.0;
inline constexpr double kDefaultDensity = 2.0;
inline constexpr int kMinTaps = 3;
inline constexpr int kMaxTaps = 63;
inline constexpr int kDefaultTaps = 15;
inline constexpr double kMinSnrDb = 0.0;
inline constexpr double kMaxSnrDb = 60.0;
inline constexpr double kMaxJitter = 0.30;  // in bit periods T
inline constexpr std::uint32_t kDefaultSeed = 1;
inline constexpr std::uint32_t kMaxSeed = 2147483647;
inline constexpr double kMaxPhase = 0.5;  // in bit periods T, either side of the instant

struct ChannelSettings {
    Target target = Target::PR4;
    ChannelKind channel = ChannelKind::Ideal;
    double density = kDefaultDensity;  // Du = PW50 / T; used by the Lorentzian only
    int taps = kDefaultTaps;           // equaliser taps, odd; Lorentzian only
    std::optional<double> snrDb;       // empty: no noise
    double jitter = 0.0;               // standard deviation of a transition's shift, in T
    std::uint32_t seed = kDefaultSeed; // of the noise and jitter generator
    // Where the detectors, the measurements and the crosshairs sample, in T
    // after the target's instants (-0.5 .. 0.5). It moves no trace: the
    // read-back is the same signal, sampled elsewhere.
    double phase = 0.0;

    // True when synthesis is the plain PR4 model: PR4 target, ideal channel,
    // no noise, no jitter. The seed, density, taps and phase play no part
    // in the waveform then.
    bool IsPlainPr4() const;

    bool operator==(const ChannelSettings&) const = default;
};

// "from 0.5 to 4.0 (PW50 / T)" and so on: the accepted values of one
// command-line option ("--target", "--channel", "--density", "--taps",
// "--snr", "--jitter", "--seed", "--phase"), as messages and help show them.
std::string_view ChannelOptionRange(std::string_view option);

// Empty when every value lies in its range; otherwise one line naming the
// first offending option (as the command line spells it) and its range.
std::string ValidateChannelSettings(const ChannelSettings& settings);

// The polynomial degree n of (1 + D)^n: 1, 2 or 3.
int TargetOrder(Target target);
// The unscaled target (1 + D)^n: the binomial coefficients C(n, m); the
// target's response to one transition is g_m = C(n, m) / n.
std::vector<int> TargetCoefficients(Target target);
// The noiseless sample values at the sampling instants, ascending:
// PR4 {-1, 0, 1}, EPR4 {-1, -1/2, 0, 1/2, 1}, E2PR4 {-1, -2/3, ..., 1}.
std::vector<double> TargetLevels(Target target);
// The decision thresholds, the midpoints between adjacent levels, descending.
std::vector<double> TargetThresholds(Target target);

// "PR4", "EPR4", "E2PR4" as shown to users; "pr4", ... as typed on the
// command line (case does not matter when parsing).
std::string_view TargetName(Target target);
std::optional<Target> ParseTarget(std::string_view text);
std::string_view ChannelKindName(ChannelKind kind);  // "ideal", "lorentzian"
std::optional<ChannelKind> ParseChannelKind(std::string_view text);

} // namespace signal_model
