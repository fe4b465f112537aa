// Reproducible Gaussian numbers for noise and jitter. The engine's output is
// fixed by the C++ standard and the transform below uses only IEEE basic
// operations (no library logarithm or sine), so one seed gives the same
// numbers with any standard library, machine and build.
#pragma once

#include "signal/Twister64.h"

#include <cstddef>
#include <cstdint>

namespace signal_model {

// Natural logarithm of x > 0 from frexp and an atanh series, using only +, -,
// *, / (correctly rounded everywhere). Within a few units in the last place
// of std::log.
double PortableLog(double x);

// Q(x) = P(N(0,1) > x), and its inverse for 0 < p < 1 (to about 1e-15
// relative): infinity at 0, -infinity at 1, NaN elsewhere outside.
double GaussianTail(double x);
double GaussianTailInverse(double p);

class GaussianSource {
public:
    explicit GaussianSource(std::uint64_t seed) : engine_(seed) {}

    // Standard normal: Marsaglia's polar method. Each accepted pair gives two
    // values, handed out in order.
    double Next();
    // The next count values, the same as count calls of Next, with the
    // logarithms of a batch of pairs worked out side by side.
    void Fill(double* out, std::size_t count);

private:
    // Uniform in [-1, 1) on a 2^-52 grid, from the top 53 bits of one draw.
    double UniformSigned() {
        constexpr double kStep = 1.0 / 4503599627370496.0;  // 2^-52
        return static_cast<double>(engine_() >> 11) * kStep - 1.0;
    }

    Twister64 engine_;
    double spare_ = 0.0;
    bool hasSpare_ = false;
};

} // namespace signal_model
