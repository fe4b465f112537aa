// The interpolator's kernel table.
#include "capture/BandLimitedInterpolator.h"

#include <cmath>
#include <numbers>

namespace capture {

namespace {

// Kaiser window shape: about 80 dB of stop-band rejection over 16 taps,
// the pass band reaching some 0.4 of the sample rate.
constexpr double kKaiserBeta = 8.0;

// Exactly 0 at the other whole numbers, so that phase 0 copies a sample.
double Sinc(double x) {
    if (x == std::round(x)) return x == 0.0 ? 1.0 : 0.0;
    return std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

} // namespace

namespace {

std::vector<float> KernelTable() {
    constexpr int kTaps = BandLimitedInterpolator::kTaps;
    constexpr int kPhases = BandLimitedInterpolator::kPhases;
    constexpr int kBefore = BandLimitedInterpolator::kBefore;
    std::vector<float> table(std::size_t{kPhases + 1} * kTaps);
    const double half = kTaps / 2.0;
    const double norm = std::cyl_bessel_i(0.0, kKaiserBeta);
    for (int p = 0; p <= kPhases; ++p) {
        const double fraction = static_cast<double>(p) / kPhases;
        float* const row = table.data() + std::size_t(p) * kTaps;
        double sum = 0.0;
        double taps[kTaps];
        for (int j = 0; j < kTaps; ++j) {
            const double x = (j - kBefore) - fraction;  // tap position relative to t
            const double r = x / half;
            const double window = r * r < 1.0 ? std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(1.0 - r * r)) / norm : 0.0;
            taps[j] = Sinc(x) * window;
            sum += taps[j];
        }
        // Unit gain at DC for every phase; phases 0 and kPhases are single
        // unit taps already and stay exact.
        for (int j = 0; j < kTaps; ++j) row[j] = static_cast<float>(taps[j] / sum);
    }
    return table;
}

} // namespace

BandLimitedInterpolator::BandLimitedInterpolator()
    : table_([]() -> const std::vector<float>& {
          static const std::vector<float> table = KernelTable();
          return table;
      }()) {}

} // namespace capture
