// Philox word batches and the ziggurat's tables.
#include "detect/CounterRandom.h"

#include <Random123/philox.h>

#include <cmath>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Built for AVX2 and for baseline x86-64, picked at load time; both give the
// same numbers.
#define PR4EYE_RANDOM_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PR4EYE_RANDOM_CLONES
#endif

namespace detect {

namespace {

constexpr int kLayers = ZigguratTables::kLayers;
constexpr int kMagnitudeBits = ZigguratTables::kMagnitudeBits;
constexpr double kMagnitudeScale = 1.0 / (1 << kMagnitudeBits);
// Start of the tail for 256 layers.
constexpr double kTailStart = 3.654152885361008796;

double Density(double x) { return std::exp(-0.5 * x * x); }

ZigguratTables BuildZiggurat() {
    ZigguratTables z;
    const double r = kTailStart;
    const double area = r * Density(r) + std::sqrt(std::numbers::pi / 2.0) * std::erfc(r / std::numbers::sqrt2);
    z.edge[0] = area / Density(r);
    z.edge[1] = r;
    for (int i = 1; i < kLayers - 1; ++i)
        z.edge[i + 1] = std::sqrt(-2.0 * std::log(Density(z.edge[i]) + area / z.edge[i]));
    z.edge[kLayers] = 0.0;
    for (int i = 0; i <= kLayers; ++i) z.height[i] = Density(z.edge[i]);
    z.height[0] = 0.0;
    for (int i = 0; i < kLayers; ++i) {
        z.scale[i] = z.edge[i] * kMagnitudeScale;
        z.inside[i] = static_cast<std::uint32_t>(z.edge[i + 1] / z.edge[i] * (1 << kMagnitudeBits));
    }
    return z;
}

} // namespace

const ZigguratTables& Ziggurat() {
    static const ZigguratTables tables = BuildZiggurat();
    return tables;
}


WordStream::WordStream(std::uint32_t key0, std::uint32_t key1, std::uint64_t block, std::uint32_t stream)
    : key0_(key0), key1_(key1), blockLow_(static_cast<std::uint32_t>(block)),
      blockHigh_(static_cast<std::uint32_t>(block >> 32)), stream_(stream) {}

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

namespace {

// out[i] = scale * the rectangle's value of words[i]; true when any word
// lies outside its rectangle and needs Slow.
PR4EYE_RANDOM_CLONES bool Rectangles(const std::uint32_t* words, int size, const ZigguratTables& z, double scale,
                                     double* out) {
    bool anyOutside = false;
    for (int i = 0; i < size; ++i) {
        const std::uint32_t word = words[i];
        const std::uint32_t layer = word & (kLayers - 1);
        const std::uint32_t magnitude = word >> (32 - kMagnitudeBits);
        const double x = magnitude * z.scale[layer];
        out[i] = scale * ((word & kLayers) ? -x : x);
        anyOutside |= magnitude >= z.inside[layer];
    }
    return anyOutside;
}

} // namespace

void NormalStream::Fill(double* out, int count, double scale) {
    const ZigguratTables& z = *tables_;
    for (int done = 0; done < count;) {
        int size = 0;
        const std::uint32_t* words = words_.Take(count - done, size);
        if (Rectangles(words, size, z, scale, out + done))
            for (int i = 0; i < size; ++i) {
                const std::uint32_t word = words[i];
                if ((word >> (32 - kMagnitudeBits)) >= z.inside[word & (kLayers - 1)]) out[done + i] = scale * Slow(word);
            }
        done += size;
    }
}

double NormalStream::Slow(std::uint32_t word) {
    for (;;) {
        const std::uint32_t layer = word & (kLayers - 1);
        const std::uint32_t magnitude = word >> (32 - kMagnitudeBits);
        const bool negative = (word & kLayers) != 0;
        const double x = magnitude * tables_->scale[layer];
        if (magnitude < tables_->inside[layer]) return negative ? -x : x;
        if (layer == 0) {
            // Beyond the base strip's rectangle: the tail x > r, by
            // Marsaglia's exponential rejection.
            double t, y;
            do {
                t = -std::log(retries_.UniformOpenZero()) / kTailStart;
                y = -std::log(retries_.UniformOpenZero());
            } while (y + y < t * t);
            return negative ? -(kTailStart + t) : kTailStart + t;
        }
        // In the wedge between the layer's inner edge and its outer one.
        const double y = tables_->height[layer] +
                         retries_.UniformOpenZero() * (tables_->height[layer + 1] - tables_->height[layer]);
        if (y < Density(x)) return negative ? -x : x;
        word = retries_.Next();
    }
}

} // namespace detect
