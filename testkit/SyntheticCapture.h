// Captures made in the tests and benchmarks, independently of the model's
// synthesis: an ideal read-back signal of a partial-response target, or an
// unequalised Lorentzian head signal, at any real number of samples per bit,
// with a gain, an offset, white noise, a slow wander of the bit clock,
// asymmetric transitions, preambles and written data of the caller's own.
#pragma once

#include "signal/ChannelSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

// What shapes one transition: the target's samples sinc-interpolated (a
// signal already equalised), or a Lorentzian head pulse.
enum class CapturePulse { Target, Lorentzian };

struct CaptureRecipe {
    signal_model::Target target = signal_model::Target::PR4;
    std::size_t bits = 20000;
    double samplesPerBit = 7.37;
    double gain = 1.0;
    double offset = 0.0;
    double noise = 0.0;          // standard deviation per sample, after the gain
    double wander = 0.0;         // peak relative frequency deviation
    double wanderBits = 10000.0; // period of the wander, in bits
    double phase = 0.3;          // bit time of sample 0, in bits
    std::uint32_t seed = 7;
    CapturePulse pulse = CapturePulse::Target;
    // Lorentzian: 1 / (1 + (2 t / (density T))^2) at each transition, its
    // peak half a bit after the transition's own bit time.
    double density = 2.5;
    // A positive transition's response is scaled by 1 + asymmetry, a
    // negative one's by 1 - asymmetry: TAA+ / TAA- = (1 + a) / (1 - a).
    double asymmetry = 0.0;
    // A 2T preamble (NRZ 1100 repeated) over the first preambleBits bits of
    // every sector of sectorBits bits (0: one sector, the whole capture).
    std::size_t preambleBits = 0;
    std::size_t sectorBits = 0;
    // The written NRZ bits (0 or 1), when the caller chooses them: bits is
    // then their number. Preambles still overwrite their stretches.
    std::optional<std::vector<std::uint8_t>> data;
};

// Bit time of sample n: where it lies on the bits' own clock.
inline double BitTime(const CaptureRecipe& r, double n) {
    const double u = n / r.samplesPerBit;
    if (r.wander == 0.0) return u + r.phase;
    const double amplitude = r.wander * r.wanderBits / (2.0 * std::numbers::pi);
    return u + r.phase + amplitude * std::sin(2.0 * std::numbers::pi * u / r.wanderBits);
}

struct SyntheticCapture {
    std::vector<float> samples;
    // The noiseless level of bit k, at bit time k: the target's level, or
    // for a Lorentzian pulse the noiseless signal there.
    std::vector<double> levels;
    std::vector<std::uint8_t> nrz;  // the written bits, 0 or 1
};

// Random data (or the recipe's), each bit's transition (alternating in sign)
// adding either the target's samples g_m = C(n, m) / n at bits k .. k + n,
// interpolated by sinc and so band limited to half the bit rate, or a
// Lorentzian pulse. A transition's response falls off as 1/t^2, so 64 bits
// (a Lorentzian's 16 times its density) either side leave no visible tail out.
inline SyntheticCapture MakeCapture(const CaptureRecipe& r) {
    const int order = signal_model::TargetOrder(r.target);
    std::vector<double> g(order + 1, 1.0);
    for (int m = 1; m < order; ++m) g[m] = g[m - 1] * (order - m + 1) / m;
    for (double& v : g) v /= order;
    std::mt19937 random(r.seed);
    const std::size_t bits = r.data ? r.data->size() : r.bits;
    SyntheticCapture capture;
    capture.nrz.assign(bits, 0);
    std::uint8_t previous = 0;
    for (std::size_t k = 0; k < bits; ++k) {
        if (r.data)
            capture.nrz[k] = (*r.data)[k] ? 1 : 0;
        else
            capture.nrz[k] = previous = static_cast<std::uint8_t>(previous ^ (random() & 1u));
    }
    if (r.preambleBits > 0) {
        const std::size_t sector = r.sectorBits > 0 ? r.sectorBits : bits;
        for (std::size_t k = 0; k < bits; ++k)
            if (k % sector < r.preambleBits) capture.nrz[k] = (k % sector) % 4 < 2 ? 1 : 0;
    }
    std::vector<double> transition(bits, 0.0);
    for (std::size_t k = 0; k < bits; ++k) {
        const int before = k == 0 ? 0 : capture.nrz[k - 1];
        const int d = capture.nrz[k] - before;
        transition[k] = d > 0 ? 1.0 + r.asymmetry : d < 0 ? -(1.0 - r.asymmetry) : 0.0;
    }
    const bool lorentzian = r.pulse == CapturePulse::Lorentzian;
    const auto lorentz = [&](double t) {
        const double x = 2.0 * (t - 0.5) / r.density;
        return 1.0 / (1.0 + x * x);
    };
    capture.levels.assign(bits, 0.0);
    const long span = lorentzian ? std::max(64L, std::lround(16.0 * r.density)) : 64L;
    for (std::size_t k = 0; k < bits; ++k) {
        if (lorentzian) {
            for (long j = std::max(0L, static_cast<long>(k) - span); j <= static_cast<long>(k); ++j)
                capture.levels[k] += transition[static_cast<std::size_t>(j)] * lorentz(static_cast<double>(static_cast<long>(k) - j));
            for (long j = static_cast<long>(k) + 1; j <= std::min<long>(static_cast<long>(bits) - 1, static_cast<long>(k) + span); ++j)
                capture.levels[k] += transition[static_cast<std::size_t>(j)] * lorentz(static_cast<double>(static_cast<long>(k) - j));
        } else {
            for (int m = 0; m <= order && m <= static_cast<int>(k); ++m) capture.levels[k] += g[m] * transition[k - m];
        }
    }
    // Each transition's response sum_m g_m sinc(u - k - m), the sine shared:
    // sin(pi (u - j)) = (-1)^j sin(pi u).
    const auto count = static_cast<std::size_t>(static_cast<double>(bits) * r.samplesPerBit);
    std::normal_distribution<double> gaussian(0.0, r.noise);
    capture.samples.resize(count);
    for (std::size_t n = 0; n < count; ++n) {
        const double u = BitTime(r, static_cast<double>(n));
        const double s = std::sin(std::numbers::pi * u) / std::numbers::pi;
        const long centre = std::lround(u);
        double sum = 0.0;
        for (long k = std::max(0L, centre - span); k <= std::min<long>(static_cast<long>(bits) - 1, centre + span); ++k) {
            const double d = transition[static_cast<std::size_t>(k)];
            if (d == 0.0) continue;
            if (lorentzian) {
                sum += d * lorentz(u - static_cast<double>(k));
                continue;
            }
            for (int m = 0; m <= order; ++m) {
                const double x = u - static_cast<double>(k + m);
                sum += x == 0.0 ? d * g[m] : d * g[m] * (((k + m) % 2 == 0) ? s : -s) / x;
            }
        }
        capture.samples[n] = static_cast<float>(r.offset + r.gain * sum + (r.noise > 0 ? gaussian(random) : 0.0));
    }
    return capture;
}
