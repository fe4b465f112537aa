// The head's transition response measured from a recovered capture: least
// squares on the read-back at ten samples per bit against the decided data,
// and the figures read-channel engineers quote for a head and medium (PW50,
// TAA, asymmetry, baseline shift, resolution), with the noise gain of the
// equaliser each partial-response target would need for that pulse.
#pragma once

#include "signal/ChannelSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace capture {

// A signal whose pulse cannot be estimated: too few bits, data too regular
// to tell the lags apart (a preamble alone), or no pulse that fits the data.
class PulseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Half the span of the estimated response, in bits either side of its
// transition's instant. 8 bits hold a head's pulse down to a few percent of
// its peak at the densities heads run at (a Lorentzian of density Du is at
// 1 / (1 + (16 / Du)^2) of it there: 1.5% at Du 2, 2.4% at 2.5, 5.9% at 4),
// and their outer half, where the pulse already falls as 1/t^2, is long
// enough to fit the tails beyond the span to. The work is linear in the
// span and the solve (4 S + 3 unknowns, ten right-hand sides) negligible; a
// wider span spreads the same noise over more taps.
inline constexpr int kPulseSpanBits = 8;
inline constexpr int kMaxPulseSpanBits = 32;
// Tenths of a bit: the resolution of the estimated response, one sample of
// the recovered signal.
inline constexpr int kPulseStepsPerBit = 10;

struct PulseOptions {
    int spanBits = kPulseSpanBits;
    // Taps of the MMSE equaliser designed for each target, as the model's
    // Lorentzian channel uses (odd, 3 to 63).
    int equaliserTaps = signal_model::kDefaultTaps;
    // The noise the equaliser is designed against, standard deviation at the
    // instants in signal units; unset: the fit's own residual there.
    std::optional<double> noiseSigma;
};

struct TargetNoiseGain {
    signal_model::Target target = signal_model::Target::PR4;
    double noiseGain = 0;  // sum of the squared taps, f_k^2, for a pulse of peak 1
};

struct PulseEstimate {
    // The responses to one transition, b_k = (a_k - a_(k-1)) / 2, baseline
    // taken off: value i at (firstStep + i) tenths of a bit after instant k.
    // negative is the response to b_k = -1 as it is (it goes negative).
    int firstStep = 0;
    std::vector<double> positive;
    std::vector<double> negative;
    // (positive - negative) / 2: the pulse both polarities share.
    std::vector<double> Average() const;
    // The time in bits after the instant of the value at index i.
    double TimeAt(std::size_t i) const { return static_cast<double>(firstStep + static_cast<int>(i)) / kPulseStepsPerBit; }

    double baseline = 0;     // the constant under every response, in signal units
    double pw50 = 0;         // the average pulse's width at half its peak, in bits (T)
    double centre = 0;       // midway between its half-amplitude points, bits after the instant
    double taaPositive = 0;  // peak of the positive response
    double taaNegative = 0;  // magnitude of the negative response's peak
    double asymmetry = 0;    // (TAA+ - TAA-) / (TAA+ + TAA-)
    // Amplitude of the 1T pattern (a transition every bit, alternating)
    // over the isolated pulse's, (TAA+ + TAA-) / 2.
    double resolution = 0;
    double noiseSigma = 0;   // rms of the fit's residual at the instants
    std::size_t bits = 0;    // instants in the fit
    std::size_t transitions = 0;  // transitions among those instants
    // PR4, EPR4, E2PR4 in that order, and the one with the least noise gain.
    std::array<TargetNoiseGain, 3> noiseGains{};
    signal_model::Target leastNoiseGain = signal_model::Target::PR4;

    double UserDensity() const { return pw50; }  // PW50 / T
};

// Estimates the responses from signal, at ten samples per bit with instant k
// at sample 10 k + 5 (a Recovery's signal, or its unequalised capture), and
// nrz, the decided NRZ value of each instant (+1 or -1). Per sample phase,
// the signal is fitted with a constant plus both polarities' responses over
// the span, by least squares over every instant whose whole span lies in the
// data: each of the ten phases is a bit-rate regression on the same
// transitions, so one set of normal equations serves them all. What lies
// beyond the span would otherwise tilt the responses and the baseline; it is
// fitted back from the outer half of the span with the Lorentzian's tail.
// Resolution and the noise gains use the pulse with those tails carried out
// to 40 bits, as far as the model's Lorentzian reaches. Throws
// std::invalid_argument for an NRZ value other than +1 or -1 or options out
// of range, and PulseError for too few bits, data too regular or a pulse
// that cannot be measured.
PulseEstimate EstimatePulse(std::span<const float> signal, std::span<const std::int8_t> nrz,
                            const PulseOptions& options = {});

// The figures as the measurement table and the JSON name them: pw50 (in T),
// pw50_seconds when bitRate (bits per second) is known, user_density,
// taa_positive, taa_negative, asymmetry, baseline_shift, resolution,
// noise_sigma, noise_gain_pr4, noise_gain_epr4, noise_gain_e2pr4 and
// least_noise_gain ("pr4", "epr4" or "e2pr4", as --target spells them).
// Numbers to six significant digits.
std::vector<std::pair<std::string, std::string>> PulseFields(const PulseEstimate& pulse,
                                                             std::optional<double> bitRate = std::nullopt);

// The same in words, as the Measurements window lists them: "PW50" ("2.013 T"
// or "2.013 T (4.03 ns)"), "User density", "TAA+", "TAA-", "Asymmetry" (in
// percent), "Baseline shift", "Resolution" (in percent), "Noise (rms)",
// "Noise gain PR4" ... ("1.234 (0.91 dB)") and "Least noise gain".
std::vector<std::pair<std::string, std::string>> ReadablePulseFields(const PulseEstimate& pulse,
                                                                     std::optional<double> bitRate = std::nullopt);

} // namespace capture
