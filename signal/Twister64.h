// The C++ standard's 64-bit Mersenne Twister (std::mt19937_64): the same
// numbers for the same seed. It works out a whole state of 312 numbers at a
// time, in loops the compiler vectorises, where the standard library's engine
// twists in a scalar loop and tempers one number per call.
#pragma once

#include <array>
#include <cstdint>

namespace signal_model {

class Twister64 {
public:
    static constexpr int kStateSize = 312;

    explicit Twister64(std::uint64_t seed);

    std::uint64_t operator()() {
        if (next_ == kStateSize) Refill();
        return tempered_[next_++];
    }

private:
    // Twists the state and tempers all of it into tempered_.
    void Refill();

    std::array<std::uint64_t, kStateSize> state_;
    std::array<std::uint64_t, kStateSize> tempered_;
    int next_ = kStateSize;
};

} // namespace signal_model
