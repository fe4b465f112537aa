// The portable logarithm and the polar-method Gaussian transform.
#include "signal/GaussianSource.h"

#include <cmath>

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

double GaussianSource::UniformSigned() {
    constexpr double kStep = 1.0 / 4503599627370496.0;  // 2^-52
    return static_cast<double>(engine_() >> 11) * kStep - 1.0;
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
