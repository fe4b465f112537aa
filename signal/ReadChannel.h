// The read channel model: the target's transition response, the Lorentzian
// read-back and its least-squares equaliser, band-limited noise and
// transition jitter, and the synthesis of Waveform from them.
//
// With ChannelSettings::IsPlainPr4() synthesis is exactly the plain model's
// SynthesizeWaveform (same Waveform bits, same NextRandom draws). Otherwise
// the data stay the plain model's (one NextRandom draw per slot, an even draw
// a transition, alternating signs) and the waveform is computed here:
//
//  - Target (1 - D)(1 + D)^n: a transition at slot s has the target samples
//    g_m = C(n, m) / n at s + 95 + 10 m, m = 0..n, so the noiseless samples at
//    the instants take the levels of TargetLevels(). Its centre is
//    c = 95 + 5 n: 100, 105, 110.
//  - Ideal channel: h(t) = sum_m g_m sinc((t - 95 - 10 m) / 10), kept over
//    offsets c - 100 .. c + 99 (for PR4 the pulse table's 0..199).
//  - Lorentzian: h(t) = 1 / (1 + (2 (t - c) / PW50)^2), PW50 = 10 Du samples,
//    kept over offsets c - 400 .. c + 399 (40 bit periods either side; the
//    tails left out of a transition pair, a dipulse, fall off as 1/t^3).
//  - Jitter: each transition moves by sigma_j T times one Gaussian. Its
//    response at the moved time is interpolated linearly between two phases
//    of a table of h at 1/32-sample steps (within about 1e-5 of the closed
//    form); a shift beyond 40 samples is evaluated in closed form.
//  - Noise: one Gaussian of standard deviation sigma per bit instant,
//    sinc-interpolated (kernel of 32 bit periods either side) to every
//    sample, so it is exactly white at the instants and smooth between them.
//    sigma = Vp / 10^(SNR / 20), Vp the peak of h. It is added before the
//    equaliser.
//  - Equaliser: N taps 10 samples apart, centred, applied to the
//    10-samples-per-bit read-back. The read-back is computed over a margin of
//    32 bit periods either side of the 8000 stored samples (the written
//    signal is constant outside slots 0..7790), so every stored sample has
//    the full equaliser sum and no edge needs padding.
//
// Noise and jitter come from a GaussianSource seeded with the settings' seed
// when the ReadChannel is built; each synthesis takes one value per
// transition for the jitter (when on), in slot order, then the noise values
// (when on), in time order. The source goes on from one synthesis to the
// next, as NextRandom does: the first synthesis of a channel is reproducible,
// a re-Run draws new noise. They never draw from NextRandom. Results are
// computed in double and stored in Waveform rounded to single precision,
// never clipped.
#pragma once

#include "signal/InstantGrid.h"
#include "signal/SignalModel.h"
#include "signal/ChannelSettings.h"
#include "signal/GaussianSource.h"

#include <array>
#include <vector>

namespace signal_model {

// One synthesis: the read-back waveform and the target's noiseless level at
// each instant kFirstInstant + 10 i, one value of TargetLevels() each. The
// display draws the waveform once it is put into Waveform; the measurements
// take both.
struct Synthesis {
    std::array<float, kWaveformLength> waveform{};
    std::array<double, kInstantCount> instantLevels{};
};

// The response to one positive transition written at offset 0, sampled at
// ten samples per bit: channel[i] and equalised[i] belong to offset
// firstOffset + i. equalised equals channel when there is no equaliser, and
// covers the channel's span widened by the equaliser's on both sides.
struct TransitionResponse {
    int firstOffset = 0;
    std::vector<double> channel;
    std::vector<double> equalised;
};

class ReadChannel {
public:
    // Builds the responses and designs the equaliser. Throws
    // std::invalid_argument with ValidateChannelSettings' message for
    // settings out of range.
    explicit ReadChannel(const ChannelSettings& settings = {});
    // The same channel with its noise and jitter generator seeded with
    // generatorSeed instead of the settings' seed.
    ReadChannel(const ChannelSettings& settings, std::uint64_t generatorSeed);

    const ChannelSettings& Settings() const { return settings_; }
    // Equaliser taps f_k, k = -(N-1)/2 .. (N-1)/2; empty for the ideal channel.
    const std::vector<double>& EqualiserTaps() const { return taps_; }
    // Vp: the largest magnitude of the channel's transition response.
    double PeakAmplitude() const { return peak_; }
    // Noise standard deviation at the instants, before any equaliser; 0 off.
    double NoiseSigma() const { return sigma_; }
    TransitionResponse Response() const;
    // The channel's response (before any equaliser) to one positive
    // transition written at offset 0, in closed form at a time in samples
    // that need not be whole, as jitter moves a transition. Synthesis keeps
    // it over ResponseFirst() .. ResponseFirst() + ResponseLength() - 1.
    double ResponseAt(double time) const;
    int ResponseFirst() const { return responseFirst_; }
    int ResponseLength() const { return static_cast<int>(response_.size()); }

    // Draws 780 values from NextRandom and returns the new signal. The plain
    // path needs BuildPulseTable to have run, and leaves its waveform in
    // Waveform too (SynthesizeWaveform writes there); every other path leaves
    // Waveform alone.
    Synthesis Synthesize();
    // The signal of the given data, drawing nothing from NextRandom and
    // leaving Waveform alone; noise and jitter come from the channel's
    // generator as above. The plain path needs BuildPulseTable.
    Synthesis Synthesize(const SlotBits& bits);

private:
    int Centre() const;
    // The jitter table's row below h(t - shift) over the response's span
    // (row[0] at offset responseFirst_); the row above starts jitterLength_
    // further on, and fraction (0 <= fraction < 1) lies between them. Null
    // when the shift lies beyond the table.
    const double* ShiftedRow(double shift, double& fraction) const;
    void BuildJitterTable();
    // Band-limited noise over the read-back buffer: wave[b] for sample
    // b - kMargin, b = from .. to - 1 (within the buffer). The same values
    // are drawn whatever the range.
    void BandLimitedNoise(double* wave, int from, int to);
    static void SetPlainLevels(Synthesis& synthesis);

    ChannelSettings settings_;
    int responseFirst_ = 0;             // offset of response_[0]
    std::vector<double> response_;      // h at offsets responseFirst_ ...
    // -response_ and response_ with zeros either side for the blocked sum.
    std::array<std::vector<double>, 2> paddedResponses_;
    std::vector<double> target_;        // g_m
    // Jitter: row p holds h(jitterFirst_ + j - p / kJitterPhases) rounded to
    // single precision, rows 0..kJitterPhases, with zeros before the first
    // row and after the last for the blocked sum.
    static constexpr int kJitterPhases = 32;
    static constexpr int kMaxTableShift = 40;  // samples
    int jitterFirst_ = 0;
    int jitterLength_ = 0;
    std::vector<double> jitterTable_;
    std::vector<double> taps_;
    double peak_ = 0.0;
    double sigma_ = 0.0;
    GaussianSource gaussian_;
    // Scratch kept between syntheses: the read-back with its margins, the
    // noise at the bit instants and over the read-back, the equaliser's output.
    std::vector<double> buffer_;
    std::vector<double> noise_;
    std::vector<double> noiseWave_;
    std::vector<double> equalised_;
};

// Least-squares (MMSE when lambda = sigma^2) T-spaced equaliser: minimises
// sum_n (sum_k f_k h_(n-k) - g_n)^2 + lambda sum_k f_k^2 over the bit-spaced
// samples h_n of a transition response and the target samples g_n (g_0 at
// h's index zeroIndex). Solved with Eigen's LDLT on the normal equations.
std::vector<double> DesignEqualiser(const std::vector<double>& bitSpacedResponse, int zeroIndex,
                                    const std::vector<double>& target, int taps, double lambda);

} // namespace signal_model
