// Counter-based random numbers for the error-rate simulation: every block of
// bits draws from its own Philox4x32-10 stream, keyed by (seed, point) and
// counted by (block, stream, word), so a block's numbers depend on nothing
// but its own index: not on the thread that runs it, nor on the blocks run
// before it.
#pragma once

#include <array>
#include <cstdint>

namespace detect {

// What a block draws, each from a stream of its own. A NormalStream over
// stream s also draws its rare retries from s + kRetryStreams.
enum class Stream : std::uint32_t { Data = 0, Noise = 1, Jitter = 2 };
inline constexpr std::uint32_t kRetryStreams = 16;

// 32-bit words from Philox4x32-10 with key (key0, key1) and counter
// (word / 4, block low, block high, stream), in order, refilled in batches.
class WordStream {
public:
    WordStream(std::uint32_t key0, std::uint32_t key1, std::uint64_t block, std::uint32_t stream);
    WordStream(std::uint32_t key0, std::uint32_t key1, std::uint64_t block, Stream stream)
        : WordStream(key0, key1, block, static_cast<std::uint32_t>(stream)) {}

    std::uint32_t Next() {
        if (next_ == kBatch) Refill();
        return words_[next_++];
    }
    // Uniform in (0, 1], 53 bits from two words.
    double UniformOpenZero();

    // The next words, as many as wanted up to the end of the current batch
    // (at least one): words .. words + size, taken as used.
    static constexpr int kBatch = 256;
    const std::uint32_t* Take(int wanted, int& size) {
        if (next_ == kBatch) Refill();
        const std::uint32_t* words = words_.data() + next_;
        size = wanted < kBatch - next_ ? wanted : kBatch - next_;
        next_ += size;
        return words;
    }

private:
    void Refill();

    std::uint32_t key0_, key1_;
    std::uint32_t blockLow_, blockHigh_, stream_;
    std::uint32_t counter_ = 0;  // Philox calls made so far
    int next_ = kBatch;
    std::array<std::uint32_t, kBatch> words_{};
};

// The ziggurat's tables (256 layers of equal area under exp(-x^2 / 2)):
// layer i spans heights height[i] .. height[i + 1] and widths 0 .. edge[i];
// edge[0] is the base strip's width, tail included.
struct ZigguratTables {
    static constexpr int kLayers = 256;
    static constexpr int kMagnitudeBits = 23;
    std::array<double, kLayers + 1> edge{};
    std::array<double, kLayers + 1> height{};
    std::array<double, kLayers> scale{};          // edge[i] * 2^-23
    alignas(64) std::array<std::uint32_t, kLayers> inside{};  // magnitudes below this lie inside layer i + 1's edge
    // scale with the sign bit's sign: entry (word & 511) is scale[layer] or
    // -scale[layer], so that a value needs no branch on its sign.
    std::array<double, 2 * kLayers> signedScale{};
    // scale's 64 bits as two 32-bit halves, for look-ups from registers.
    alignas(64) std::array<std::uint32_t, kLayers> scaleHigh{};
    alignas(64) std::array<std::uint32_t, kLayers> scaleLow{};
};
const ZigguratTables& Ziggurat();

// Standard normal values by the ziggurat method. Value i comes from word i
// of its stream: 8 bits pick the layer, 1 the sign and 23 the magnitude.
// About 1 word in 100 falls outside its layer's rectangle; the wedge and tail
// tests and their retries then draw from the retry stream, in order. So the
// common case needs no order and a batch of values is computed as one
// vectorisable loop.
class NormalStream {
public:
    NormalStream(std::uint32_t key0, std::uint32_t key1, std::uint64_t block, Stream stream)
        : words_(key0, key1, block, stream),
          retries_(key0, key1, block, static_cast<std::uint32_t>(stream) + kRetryStreams), tables_(&Ziggurat()) {}

    double Next() {
        const std::uint32_t word = words_.Next();
        const std::uint32_t layer = word & (ZigguratTables::kLayers - 1);
        const std::uint32_t magnitude = word >> (32 - ZigguratTables::kMagnitudeBits);
        if (magnitude < tables_->inside[layer]) [[likely]] {
            const double x = magnitude * tables_->scale[layer];
            return (word & ZigguratTables::kLayers) ? -x : x;
        }
        return Slow(word);
    }
    // out[i] = scale * Next(), i = 0 .. count - 1: the same values.
    void Fill(double* out, int count, double scale);

private:
    double Slow(std::uint32_t word);

    WordStream words_;
    WordStream retries_;
    const ZigguratTables* tables_;
};

} // namespace detect
