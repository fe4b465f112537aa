// The portable logarithm and the polar-method Gaussian transform.
#include "signal/GaussianSource.h"

#include "signal/Kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <limits>

namespace signal_model {

double PortableLog(double x) {
    constexpr double kLn2 = 0.69314718055994530942;
    constexpr double kSqrtHalf = 0.70710678118654752440;
    int exponent = 0;
    double m = std::frexp(x, &exponent);  // exact: x = m * 2^exponent, m in [0.5, 1)
    if (m < kSqrtHalf) {
        m *= 2.0;
        --exponent;
    }
    // ln m = 2 atanh(z), z = (m - 1) / (m + 1), |z| <= 0.1716: the odd series
    // to z^25 leaves less than 1e-19.
    const double z = (m - 1.0) / (m + 1.0);
    const double z2 = z * z;
    double sum = 0.0;
    for (int k = 25; k >= 3; k -= 2) sum = (sum + 1.0 / k) * z2;
    return 2.0 * z * (1.0 + sum) + exponent * kLn2;
}

double GaussianSource::Next() {
    if (hasSpare_) {
        hasSpare_ = false;
        return spare_;
    }
    double u = 0.0, v = 0.0, s = 0.0;
    do {
        u = UniformSigned();
        v = UniformSigned();
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double factor = std::sqrt(-2.0 * PortableLog(s) / s);  // sqrt is correctly rounded
    spare_ = v * factor;
    hasSpare_ = true;
    return u * factor;
}

namespace {

// out[i] = PortableLog(x[i]) for normal x[i] in (0, 1), bit for bit, in a loop
// the compiler can vectorise: frexp is done on the bits and the exponent
// kept as a double, both exact.
[[gnu::always_inline]] inline void PortableLogsBody(const double* x, double* out, int count) {
    constexpr double kLn2 = 0.69314718055994530942;
    constexpr double kSqrtHalf = 0.70710678118654752440;
    constexpr std::uint64_t kMantissaAndSign = 0x800fffffffffffffULL;
    constexpr std::uint64_t kHalfExponent = 0x3fe0000000000000ULL;  // 0.5's exponent field
    constexpr std::uint64_t kTwo52 = 0x4330000000000000ULL;         // 2^52; + e in the low bits is 2^52 + e
    for (int i = 0; i < count; ++i) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(x[i]);
        double m = std::bit_cast<double>((bits & kMantissaAndSign) | kHalfExponent);  // in [0.5, 1)
        double exponent = std::bit_cast<double>((bits >> 52) | kTwo52) - (4503599627370496.0 + 1022.0);
        if (m < kSqrtHalf) {
            m *= 2.0;
            exponent -= 1.0;
        }
        const double z = (m - 1.0) / (m + 1.0);
        const double z2 = z * z;
        double sum = 0.0;
        for (int k = 25; k >= 3; k -= 2) sum = (sum + 1.0 / k) * z2;
        out[i] = 2.0 * z * (1.0 + sum) + exponent * kLn2;
    }
}

using PortableLogsClones = simd::Clones<&PortableLogsBody>;

} // namespace

std::span<const simd::Variant<kernels::PortableLogsFn>> kernels::PortableLogs() {
    return PortableLogsClones::kVariants;
}

void GaussianSource::Fill(double* out, std::size_t count) {
    std::size_t i = 0;
    if (count > 0 && hasSpare_) {
        out[i++] = spare_;
        hasSpare_ = false;
    }
    constexpr std::size_t kBatch = 64;  // pairs
    double u[kBatch], v[kBatch], s[kBatch], logs[kBatch];
    while (i < count) {
        const std::size_t pairs = std::min(kBatch, (count - i + 1) / 2);
        // Candidates in draw order, each written at the next free place and
        // kept only if inside the unit circle: no branch on the random values.
        for (std::size_t p = 0; p < pairs;) {
            u[p] = UniformSigned();
            v[p] = UniformSigned();
            s[p] = u[p] * u[p] + v[p] * v[p];
            p += s[p] < 1.0 && s[p] != 0.0;
        }
        static const kernels::PortableLogsFn portableLogs = simd::Best(kernels::PortableLogs());
        portableLogs(s, logs, static_cast<int>(pairs));
        for (std::size_t p = 0; p < pairs; ++p) {
            const double factor = std::sqrt(-2.0 * logs[p] / s[p]);
            out[i++] = u[p] * factor;
            if (i < count) {
                out[i++] = v[p] * factor;
            } else {
                spare_ = v[p] * factor;
                hasSpare_ = true;
            }
        }
    }
}

double GaussianTail(double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); }

double GaussianTailInverse(double p) {
    if (!(p > 0.0 && p < 1.0)) {
        if (p == 0.0) return std::numeric_limits<double>::infinity();
        if (p == 1.0) return -std::numeric_limits<double>::infinity();
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Acklam's rational approximation of the normal quantile of p (relative
    // error 1.15e-9), then one Halley step on erfc for full precision.
    static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                                   1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
    static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                   6.680131188771972e+01,  -1.328068155288572e+01};
    static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                   -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
    static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                   3.754408661907416e+00};
    constexpr double kLow = 0.02425;
    double x;  // quantile of p: P(N < x) = p
    if (p < kLow) {
        const double q = std::sqrt(-2.0 * std::log(p));
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
    } else if (p <= 1.0 - kLow) {
        const double q = p - 0.5;
        const double r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
    } else {
        const double q = std::sqrt(-2.0 * std::log(1.0 - p));
        x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
    }
    const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
    const double u = e * std::sqrt(2.0 * std::numbers::pi) * std::exp(x * x / 2.0);
    x -= u / (1.0 + x * u / 2.0);
    return -x;
}

} // namespace signal_model
