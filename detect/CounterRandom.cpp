// Philox word batches and the ziggurat's tables.
#include "detect/CounterRandom.h"

#include <Random123/philox.h>

#include <cmath>
#include <numbers>

namespace detect {

namespace {

constexpr int kLayers = 256;
constexpr int kMagnitudeBits = 23;
constexpr double kMagnitudeScale = 1.0 / (1 << kMagnitudeBits);
// Start of the tail for 256 layers of equal area under exp(-x^2 / 2).
constexpr double kTailStart = 3.654152885361008796;

double Density(double x) { return std::exp(-0.5 * x * x); }

// Layer i spans heights Density(edge[i]) .. Density(edge[i + 1]) and widths
// 0 .. edge[i]; edge[0] is the base strip's width, tail included, so that
// every layer has the same area.
struct Ziggurat {
    std::array<double, kLayers + 1> edge{};
    std::array<double, kLayers + 1> height{};
    std::array<double, kLayers> scale{};          // edge[i] * 2^-23
    std::array<std::uint32_t, kLayers> inside{};  // magnitudes below this lie inside the next layer's edge

    Ziggurat() {
        const double r = kTailStart;
        const double area = r * Density(r) + std::sqrt(std::numbers::pi / 2.0) * std::erfc(r / std::numbers::sqrt2);
        edge[0] = area / Density(r);
        edge[1] = r;
        for (int i = 1; i < kLayers - 1; ++i)
            edge[i + 1] = std::sqrt(-2.0 * std::log(Density(edge[i]) + area / edge[i]));
        edge[kLayers] = 0.0;
        for (int i = 0; i <= kLayers; ++i) height[i] = Density(edge[i]);
        height[0] = 0.0;
        for (int i = 0; i < kLayers; ++i) {
            scale[i] = edge[i] * kMagnitudeScale;
            inside[i] = static_cast<std::uint32_t>(edge[i + 1] / edge[i] * (1 << kMagnitudeBits));
        }
    }
};

const Ziggurat kZiggurat;

} // namespace

WordStream::WordStream(std::uint32_t key0, std::uint32_t key1, std::uint64_t block, Stream stream)
    : key0_(key0), key1_(key1), blockLow_(static_cast<std::uint32_t>(block)),
      blockHigh_(static_cast<std::uint32_t>(block >> 32)), stream_(static_cast<std::uint32_t>(stream)) {}

void WordStream::Refill() {
    const r123::Philox4x32::key_type key = {{key0_, key1_}};
    for (int i = 0; i < kBatch; i += 4) {
        const r123::Philox4x32::ctr_type counter = {{counter_++, blockLow_, blockHigh_, stream_}};
        const r123::Philox4x32::ctr_type out = r123::Philox4x32()(counter, key);
        for (int j = 0; j < 4; ++j) words_[i + j] = out.v[j];
    }
    next_ = 0;
}

double WordStream::UniformOpenZero() {
    const std::uint64_t high = Next() >> 6;  // 26 bits
    const std::uint64_t low = Next() >> 5;   // 27 bits
    return static_cast<double>((high << 27 | low) + 1) * 0x1.0p-53;
}

double NormalStream::Next() {
    const std::uint32_t word = words_.Next();
    const std::uint32_t layer = word & (kLayers - 1);
    const std::uint32_t magnitude = word >> (32 - kMagnitudeBits);
    if (magnitude < kZiggurat.inside[layer]) {
        const double x = magnitude * kZiggurat.scale[layer];
        return (word & kLayers) ? -x : x;
    }
    return Slow(word);
}

double NormalStream::Slow(std::uint32_t word) {
    for (;;) {
        const std::uint32_t layer = word & (kLayers - 1);
        const std::uint32_t magnitude = word >> (32 - kMagnitudeBits);
        const bool negative = (word & kLayers) != 0;
        const double x = magnitude * kZiggurat.scale[layer];
        if (magnitude < kZiggurat.inside[layer]) return negative ? -x : x;
        if (layer == 0) {
            // Beyond the base strip's rectangle: the tail x > r, by
            // Marsaglia's exponential rejection.
            double t, y;
            do {
                t = -std::log(words_.UniformOpenZero()) / kTailStart;
                y = -std::log(words_.UniformOpenZero());
            } while (y + y < t * t);
            return negative ? -(kTailStart + t) : kTailStart + t;
        }
        // In the wedge between the layer's inner edge and its outer one.
        const double y = kZiggurat.height[layer] +
                         words_.UniformOpenZero() * (kZiggurat.height[layer + 1] - kZiggurat.height[layer]);
        if (y < Density(x)) return negative ? -x : x;
        word = words_.Next();
    }
}

} // namespace detect
