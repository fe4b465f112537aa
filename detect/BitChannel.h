// The read channel at the bit instants only (T-spaced), for error counting
// over long streams: the same targets, Lorentzian, equaliser, noise and
// jitter as the display's ReadChannel, without the ten samples per bit.
//
// Data index x runs over one block's NRZ values a_x = +-1 (transition
// b_x = (a_x - a_(x-1)) / 2, none before x = 0). The detector input z_x at
// instant x is
//  - ideal channel: sum_m g_m b_(x-m) plus white noise of sigma;
//  - Lorentzian: sum_k f_k r_(x-k), the equaliser over the read-back r at the
//    instants, r_x = sum_n h_n b_(x-n) plus white noise of sigma, h the
//    bit-spaced Lorentzian centred between the target's instants.
// With jitter each transition's response is taken in closed form at its
// moved time. A sampling phase phi (ChannelSettings::phase) takes every
// instant phi T late: the responses are the closed forms at the moved
// instants (the ideal channel then has the tails of its sinc pulses as
// intersymbol interference). The noise stays white of sigma at the moved
// instants: the display's noise is band-limited to 1 / 2T, and its samples
// on any grid T apart are uncorrelated with variance sigma^2. sigma = Vp 10^(-SNR / 20), Vp the peak of the transition
// response, as the display uses.
#pragma once

#include "signal/ChannelSettings.h"
#include "signal/ReadChannel.h"
#include "detect/CounterRandom.h"

#include <array>
#include <cstdint>
#include <vector>

namespace detect {

// Bits of data a block holds before and after the instants it computes, so
// that every computed instant has its whole channel and equaliser sum. Covers
// the widest case: 40 bit periods of Lorentzian and 31 equaliser taps either
// side.
inline constexpr int kChannelPad = 96;

class BitChannel {
public:
    // Throws std::invalid_argument for settings out of range.
    explicit BitChannel(const signal_model::ChannelSettings& settings);

    const signal_model::ChannelSettings& Settings() const { return settings_; }
    int Order() const { return order_; }
    // Noise standard deviation at the instants before any equaliser; 0 off.
    double Sigma() const { return sigma_; }
    double PeakAmplitude() const { return peak_; }
    // The channel's response to one positive transition after the
    // equaliser, at the bit instants: entry i belongs to instant i - Lead()
    // from the target's first one. The target's own for the ideal channel
    // sampled at its instants; at a sampling phase, the response there.
    const std::vector<double>& Equalised() const { return equalised_; }
    int Lead() const { return lead_; }

    // One block's z a slice of instants at a time, in order from
    // kChannelPad on: the values Receive gives, with only a slice's worth of
    // samples (and the equaliser's reach either side) held at once.
    class Slices {
    public:
        // a (+1 or -1, size values) and noise must outlive the slices; noise
        // gives one value per data index in order, jitter one per
        // transition, drawn here.
        void Start(const BitChannel& channel, const std::int8_t* a, int size, NormalStream& noise,
                   NormalStream& jitter);
        // z[i] for instants Next() + i up to to, at most size - kChannelPad.
        // Returns the slicer's level errors (SliceLevel against the
        // noiseless level) at those of them in [sliceFrom, sliceTo): counted
        // while the samples are at hand, on the ideal channel as they are
        // made.
        std::uint64_t Fill(int to, double* z, int sliceFrom, int sliceTo);
        int Next() const { return next_; }

    private:
        // Noise of data indices from .. to - 1 on hand, in w_.
        void DrawNoise(int from, int to);

        const BitChannel* channel_ = nullptr;
        const std::int8_t* a_ = nullptr;
        NormalStream* noise_ = nullptr;
        int size_ = 0;
        int next_ = 0;
        std::vector<double> w_;  // noise of data indices wFirst_ .. wFirst_ + held_ - 1
        int wFirst_ = 0;
        int held_ = 0;
        std::vector<double> readBack_;  // jitter: the whole block's r without noise
        std::vector<double> input_;     // jitter: r plus noise over the slice and reach
        std::vector<std::uint8_t> window_;
    };

    // Fills z[x] for x in [kChannelPad, a.size() - kChannelPad) from the NRZ
    // values a (+1 or -1), in one slice.
    void Receive(const std::vector<std::int8_t>& a, NormalStream& noise, NormalStream& jitter, std::vector<double>& z,
                 Slices& slices) const;

private:
    // r_x without noise, each transition's response at its moved time.
    void JitteredReadBack(const std::int8_t* a, int size, NormalStream& jitter, std::vector<double>& r) const;

    signal_model::ChannelSettings settings_;
    int order_ = 1;
    double sigma_ = 0.0;
    double peak_ = 0.0;
    std::vector<int> coefficients_;  // C(n, m)
    std::vector<double> taps_;       // f_k, k = -(N-1)/2 ..; empty for the ideal channel
    int half_ = 0;                   // (N - 1) / 2, 0 for the ideal channel
    std::vector<double> equalised_;
    int lead_ = 0;
    // Lorentzian without jitter: the signal is sum_m s_m a_(x-m), with
    // s_m = (p_m - p_(m-1)) / 2, looked up eight values of a at a time:
    // groups_[j][byte] is the sum over m = firstTap_ + 8 j + i of
    // s_m (bit i of byte set ? +1 : -1).
    int firstTap_ = 0;
    std::vector<std::array<double, 256>> groups_;
    // Jitter: the closed-form response, over the span synthesis keeps.
    signal_model::ReadChannel channel_;
    // The signal by the look-up above: the Lorentzian, and the ideal channel
    // sampled off its instants.
    bool tabled_ = false;

    // Fills equalised_ with the response at the instants moved by the
    // sampling phase; returns the instant of its first entry.
    int ShiftedResponse();
};

} // namespace detect
