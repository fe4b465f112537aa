// The Wilson score interval.
#include "detect/Confidence.h"

#include <algorithm>
#include <cmath>

namespace detect {

namespace {
constexpr double kZ = 1.959963984540054;  // the standard normal's 97.5% point
}

Interval WilsonInterval(std::uint64_t errors, std::uint64_t trials) {
    const double n = static_cast<double>(trials);
    const double p = static_cast<double>(errors) / n;
    const double z2 = kZ * kZ;
    const double denominator = 1.0 + z2 / n;
    // Pulls the centre from p towards one half, more strongly for small n: 0 errors in 100 trials
    // give about 0.0185.
    const double centre = (p + z2 / (2.0 * n)) / denominator;
    const double half = kZ / denominator * std::sqrt(p * (1.0 - p) / n + z2 / (4.0 * n * n));
    Interval interval{std::max(0.0, centre - half), std::min(1.0, centre + half)};
    // With no errors centre equals half exactly on paper, but rounding could leave low just above
    // zero, which the clamp would miss.
    if (errors == 0) interval.low = 0.0;
    if (errors == trials) interval.high = 1.0;
    return interval;
}

} // namespace detect
