// The equaliser between a head's read-back and the target: designed first
// for a Lorentzian pulse of the density the capture's spectrum shows, then
// adapted by LMS on the loop's decisions while the timing loop runs.
#pragma once

#include "capture/BitClock.h"
#include "signal/ChannelSettings.h"

#include <span>
#include <vector>

namespace capture {

// Coefficients c of the target (1 - D)(1 + D)^n / (2 n) on NRZ data: the
// level at instant k is sum_i c_i a_(k-i) for a = +-1.
std::vector<double> TargetNrzResponse(signal_model::Target target);

// The user densities a head's read-back is taken to have: a rate at which
// its spectrum shows one outside them is no bit rate of it.
inline constexpr double kMinUserDensity = 0.5;
inline constexpr double kMaxUserDensity = 5.0;

// The read-back's power spectrum (Welch's, over segments of
// kSpectrumSegment samples), measured once and read for any bit rate.
inline constexpr std::size_t kSpectrumSegment = 4096;
struct ReadBackSpectrum {
    std::vector<double> power;  // empty for a capture too short to measure
};
ReadBackSpectrum MeasureReadBackSpectrum(std::span<const float> samples);

// The user density Du = PW50 / T of a Lorentzian read-back of random data,
// from the slope of its log spectrum: the spectrum of such a signal is
// exp(-2 pi PW50 f) sin^2(pi f T) times a constant, over a white noise
// floor that is taken off first. Held to kMinUserDensity .. kMaxUserDensity.
double UserDensityFrom(const ReadBackSpectrum& spectrum, double samplesPerBit);

// A head's read-back with its Lorentzian pulse slimmed: the spectrum's slope
// gives PW50 in samples without the bit rate (at low frequencies the
// spectrum is exp(-2 pi PW50 f) f^2 times a constant), and the inverse of the
// pulse's spectrum, exp(pi PW50 f), is applied up to where the signal sinks
// into the noise floor. The slimmed pulses stand apart far enough for the
// crossings between them to carry the bit clock. Covers the first 2^21
// samples at most; empty when the spectrum shows no Lorentzian.
std::vector<float> SlimmedReadBack(std::span<const float> samples);

// A head's read-back through the receiver's low-pass filter: zero phase,
// cut a quarter beyond where the signal's spectrum sinks into the noise
// floor, so that the noise between there and the sample rate's half does
// not reach the instants. Empty when there is little to gain (the signal
// fills most of the band) or the capture is too short to measure.
std::vector<float> LowPassReadBack(std::span<const float> samples);

// The root mean square of a unit Lorentzian read-back (a transition moves
// the NRZ data by 2, its pulse peaks at 1) of random data at this density:
// the scale on which DesignLorentzianEqualiser's taps give the target.
double LorentzianReadBackRms(double density);

// The least-squares (lambda-regularised) equaliser of `taps` taps, odd,
// that shapes a unit Lorentzian of this density to the target, f_k for
// k = -(taps-1)/2 .. (taps-1)/2; output at instant q is sum_k f_k x_(q-k).
std::vector<double> DesignLorentzianEqualiser(double density, signal_model::Target target, int taps);

// Sum of the squared taps: the factor by which white noise at the
// equaliser's input grows at its output.
double NoiseGain(std::span<const double> taps);

// The loop's equaliser: the taps above, adapted by normalised LMS on the
// decision error so that they follow the capture's own pulse.
class AdaptiveEqualiser : public LoopEqualiser {
public:
    explicit AdaptiveEqualiser(std::vector<double> taps);
    int Delay() const override { return half_; }
    double Push(double value) override;
    void Adapt(double error) override;
    void Reverse() override;
    const std::vector<double>& Taps() const { return taps_; }

private:
    std::vector<double> taps_;
    int half_;
    std::vector<double> history_;  // newest first, 2 * taps - 1 long: a ring written twice for a flat read
    std::size_t head_ = 0;
    std::size_t filled_ = 0;
    double power_ = 1.0;           // running mean of the input's square
    std::vector<double> derivative_;  // scratch: the taps' derivative in time
};

// A signal at ten samples per bit equalised by bit-spaced taps: sample n of
// the result is sum_k f_k u[n - 10 k], the ends held at u's first and last.
std::vector<float> EqualiseResampled(std::span<const float> u, std::span<const double> taps);

} // namespace capture
