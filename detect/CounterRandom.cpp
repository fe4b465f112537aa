// Philox word batches and the ziggurat's tables.
#include "detect/CounterRandom.h"

#include <array>
#include <cmath>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Built for AVX-512, AVX2 and baseline x86-64, picked at load time; all
// give the same words.
#define PR4EYE_PHILOX_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PR4EYE_PHILOX_CLONES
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
        z.signedScale[i] = z.scale[i];
        z.signedScale[kLayers + i] = -z.scale[i];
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

namespace {

// Philox4x32-10 on kBatch / 4 consecutive counters at once, each word a
// lane: the same rounds as r123::Philox4x32, written over arrays so that the
// 32 x 32 -> 64 bit products vectorise. words[4 i + j] is word j of counter
// (first + i, c1, c2, c3).
constexpr int kCalls = WordStream::kBatch / 4;
constexpr std::uint32_t kMultiplier0 = 0xD2511F53u, kMultiplier1 = 0xCD9E8D57u;
constexpr std::uint32_t kWeyl0 = 0x9E3779B9u, kWeyl1 = 0xBB67AE85u;
constexpr int kRounds = 10;

PR4EYE_PHILOX_CLONES void PhiloxBatch(std::uint32_t key0, std::uint32_t key1, std::uint32_t first, std::uint32_t c1,
                                      std::uint32_t c2, std::uint32_t c3, std::uint32_t* words) {
    std::uint32_t x0[kCalls], x1[kCalls], x2[kCalls], x3[kCalls];
    for (int i = 0; i < kCalls; ++i) {
        x0[i] = first + static_cast<std::uint32_t>(i);
        x1[i] = c1;
        x2[i] = c2;
        x3[i] = c3;
    }
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kCalls; ++i) {
            const std::uint64_t p0 = static_cast<std::uint64_t>(kMultiplier0) * x0[i];
            const std::uint64_t p1 = static_cast<std::uint64_t>(kMultiplier1) * x2[i];
            const std::uint32_t y0 = static_cast<std::uint32_t>(p1 >> 32) ^ x1[i] ^ key0;
            const std::uint32_t y2 = static_cast<std::uint32_t>(p0 >> 32) ^ x3[i] ^ key1;
            x0[i] = y0;
            x1[i] = static_cast<std::uint32_t>(p1);
            x2[i] = y2;
            x3[i] = static_cast<std::uint32_t>(p0);
        }
        key0 += kWeyl0;
        key1 += kWeyl1;
    }
    for (int i = 0; i < kCalls; ++i) {
        words[4 * i] = x0[i];
        words[4 * i + 1] = x1[i];
        words[4 * i + 2] = x2[i];
        words[4 * i + 3] = x3[i];
    }
}

} // namespace

void WordStream::Refill() {
    PhiloxBatch(key0_, key1_, counter_, blockLow_, blockHigh_, stream_, words_.data());
    counter_ += kCalls;
    next_ = 0;
}

double WordStream::UniformOpenZero() {
    const std::uint64_t high = Next() >> 6;  // 26 bits
    const std::uint64_t low = Next() >> 5;   // 27 bits
    return static_cast<double>((high << 27 | low) + 1) * 0x1.0p-53;
}

namespace {

// out[i] = scale * the rectangle's value of words[i], for every word; the
// indices of the words outside their rectangles, which need Slow, go to
// outside. Returns how many there are. Scalar on purpose: the tables' gathers
// are slower than two loads per value on the machines measured, and without a
// branch on the random bits the loop runs at the loads' pace.
int Rectangles(const std::uint32_t* __restrict words, int size, const ZigguratTables& z, double scale,
               double* __restrict out, int* __restrict outside) {
    int count = 0;
    for (int i = 0; i < size; ++i) {
        const std::uint32_t word = words[i];
        const std::uint32_t magnitude = word >> (32 - kMagnitudeBits);
        // magnitude * (-s) is -(magnitude * s) exactly: the values of the
        // scalar Next().
        out[i] = scale * (magnitude * z.signedScale[word & (2 * kLayers - 1)]);
        outside[count] = i;
        count += magnitude >= z.inside[word & (kLayers - 1)];
    }
    return count;
}

} // namespace

void NormalStream::Fill(double* out, int count, double scale) {
    const ZigguratTables& z = *tables_;
    std::array<int, WordStream::kBatch> outside;
    for (int done = 0; done < count;) {
        int size = 0;
        const std::uint32_t* words = words_.Take(count - done, size);
        const int slow = Rectangles(words, size, z, scale, out + done, outside.data());
        for (int k = 0; k < slow; ++k) out[done + outside[k]] = scale * Slow(words[outside[k]]);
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
