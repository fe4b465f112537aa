// The Mersenne Twister's twist and tempering over a whole state.
#include "signal/Twister64.h"

#include "signal/Kernels.h"

namespace signal_model {

namespace {

constexpr int kN = Twister64::kStateSize;
constexpr int kM = 156;
constexpr std::uint64_t kUpper = ~std::uint64_t{0} << 31;
constexpr std::uint64_t kLower = ~kUpper;
constexpr std::uint64_t kMatrix = 0xB5026F5AA96619E9ULL;

// The twist's step for the word made of x's upper bits and next's lower ones.
inline std::uint64_t Mix(std::uint64_t x, std::uint64_t next) {
    const std::uint64_t y = (x & kUpper) | (next & kLower);
    return (y >> 1) ^ (-(y & 1) & kMatrix);  // no branch on the random bit
}

// The whole state's twist, then every word tempered. Each loop reads only
// words it has not yet written or words an earlier loop wrote, so each
// vectorises.
[[gnu::always_inline]] inline void TwistAndTemperBody(std::uint64_t* __restrict x, std::uint64_t* __restrict out) {
    for (int k = 0; k < kN - kM; ++k) x[k] = x[k + kM] ^ Mix(x[k], x[k + 1]);
    for (int k = kN - kM; k < kN - 1; ++k) x[k] = x[k - (kN - kM)] ^ Mix(x[k], x[k + 1]);
    x[kN - 1] = x[kM - 1] ^ Mix(x[kN - 1], x[0]);
    for (int k = 0; k < kN; ++k) {
        std::uint64_t z = x[k];
        z ^= (z >> 29) & 0x5555555555555555ULL;
        z ^= (z << 17) & 0x71D67FFFEDA60000ULL;
        z ^= (z << 37) & 0xFFF7EEE000000000ULL;
        z ^= z >> 43;
        out[k] = z;
    }
}

using TwistClones = simd::Clones<&TwistAndTemperBody>;

} // namespace

std::span<const simd::Variant<kernels::TwistAndTemperFn>> kernels::TwistAndTemper() {
    return TwistClones::kVariants;
}

Twister64::Twister64(std::uint64_t seed) {
    state_[0] = seed;
    for (int i = 1; i < kN; ++i)
        state_[i] = 6364136223846793005ULL * (state_[i - 1] ^ (state_[i - 1] >> 62)) + static_cast<std::uint64_t>(i);
}

void Twister64::Refill() {
    static const kernels::TwistAndTemperFn twist = simd::Best(kernels::TwistAndTemper());
    twist(state_.data(), tempered_.data());
    next_ = 0;
}

} // namespace signal_model
