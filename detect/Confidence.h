// Confidence intervals for an error rate counted as k errors in n trials.
#pragma once

#include <cstdint>

namespace detect {

struct Interval {
    double low = 0.0;
    double high = 0.0;
};

// The Wilson score interval at 95%: well behaved at k = 0, where it gives
// [0, 3.84 / (n + 3.84)], an upper bound rather than a rate of zero. n > 0.
Interval WilsonInterval(std::uint64_t errors, std::uint64_t trials);

} // namespace detect
