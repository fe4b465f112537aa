// Counter-based random numbers for the error-rate simulation: every block of
// bits draws from its own Philox4x32-10 stream, keyed by (seed, point) and
// counted by (block, stream, word), so a block's numbers depend on nothing
// but its own index: not on the thread that runs it, nor on the blocks run
// before it.
#pragma once

#include <array>
#include <cstdint>

namespace detect {

// What a block draws, each from a stream of its own.
enum class Stream : std::uint32_t { Data = 0, Noise = 1, Jitter = 2 };

// 32-bit words from Philox4x32-10 with key (key0, key1) and counter
// (word / 4, block low, block high, stream), in order, refilled in batches.
class WordStream {
public:
    WordStream(std::uint32_t key0, std::uint32_t key1, std::uint64_t block, Stream stream);

    std::uint32_t Next() {
        if (next_ == kBatch) Refill();
        return words_[next_++];
    }
    // Uniform in (0, 1], 53 bits from two words.
    double UniformOpenZero();

private:
    static constexpr int kBatch = 256;
    void Refill();

    std::uint32_t key0_, key1_;
    std::uint32_t blockLow_, blockHigh_, stream_;
    std::uint32_t counter_ = 0;  // Philox calls made so far
    int next_ = kBatch;
    std::array<std::uint32_t, kBatch> words_{};
};

// Standard normal values by the ziggurat method (256 layers) over one
// WordStream. The fast path takes one word: 8 bits pick the layer, 1 the
// sign and 23 the magnitude; the rare wedge and tail cases take more.
class NormalStream {
public:
    NormalStream(std::uint32_t key0, std::uint32_t key1, std::uint64_t block, Stream stream)
        : words_(key0, key1, block, stream) {}

    double Next();

private:
    double Slow(std::uint32_t word);

    WordStream words_;
};

} // namespace detect
