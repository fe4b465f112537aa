// Captures made in the tests and benchmarks: an ideal read-back signal of a
// partial-response target at any real number of samples per bit, with a
// gain, an offset, white noise and a slow wander of the bit clock.
#pragma once

#include "signal/ChannelSettings.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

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
    std::vector<double> levels;  // the noiseless level of bit k, at bit time k
};

// Random data, each bit's transition (alternating in sign) adding the
// target's samples g_m = C(n, m) / n at bits k .. k + n, interpolated by
// sinc: band limited to half the bit rate. A transition's response falls
// off as 1/t^2, so 64 bits either side leave no visible tail out.
inline SyntheticCapture MakeCapture(const CaptureRecipe& r) {
    const int order = signal_model::TargetOrder(r.target);
    std::vector<double> g(order + 1, 1.0);
    for (int m = 1; m < order; ++m) g[m] = g[m - 1] * (order - m + 1) / m;
    for (double& v : g) v /= order;
    std::mt19937 random(r.seed);
    std::vector<double> transition(r.bits, 0.0);
    double sign = -1.0;
    for (double& d : transition)
        if (random() & 1u) d = sign = -sign;
    SyntheticCapture capture;
    capture.levels.assign(r.bits, 0.0);
    for (std::size_t k = 0; k < r.bits; ++k)
        for (int m = 0; m <= order && m <= static_cast<int>(k); ++m) capture.levels[k] += g[m] * transition[k - m];
    // Each transition's response sum_m g_m sinc(u - k - m), the sine shared:
    // sin(pi (u - j)) = (-1)^j sin(pi u).
    constexpr int kSpan = 64;
    const auto count = static_cast<std::size_t>(static_cast<double>(r.bits) * r.samplesPerBit);
    std::normal_distribution<double> gaussian(0.0, r.noise);
    capture.samples.resize(count);
    for (std::size_t n = 0; n < count; ++n) {
        const double u = BitTime(r, static_cast<double>(n));
        const double s = std::sin(std::numbers::pi * u) / std::numbers::pi;
        const long centre = std::lround(u);
        double sum = 0.0;
        for (long k = std::max(0L, centre - kSpan); k <= std::min<long>(static_cast<long>(r.bits) - 1, centre + kSpan); ++k) {
            const double d = transition[static_cast<std::size_t>(k)];
            if (d == 0.0) continue;
            for (int m = 0; m <= order; ++m) {
                const double x = u - static_cast<double>(k + m);
                sum += x == 0.0 ? d * g[m] : d * g[m] * (((k + m) % 2 == 0) ? s : -s) / x;
            }
        }
        capture.samples[n] = static_cast<float>(r.offset + r.gain * sum + (r.noise > 0 ? gaussian(random) : 0.0));
    }
    return capture;
}
