// The capture's equaliser: a Lorentzian design from the spectrum, then LMS.
#include "capture/Equaliser.h"

#include "signal/ReadChannel.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cmath>
#include <complex>
#include <numbers>

#include <unsupported/Eigen/FFT>

namespace capture {

namespace {

// Bits of Lorentzian either side of the transition that the design sees:
// the pulse has fallen below 1 % of its peak at ten times its density.
constexpr int kDesignSpan = 48;
// Step of the normalised LMS: the taps' time constant is some taps / mu
// bits (a few thousand), and the excess error it adds about mu / 2.
constexpr double kStepSize = 0.004;
constexpr double kPowerSmoothing = 1.0 / 1024.0;
// The filters on a head's read-back work on spectra of this many points.
constexpr std::size_t kFilterSegment = 8192;
// The receiver's low-pass: cut at this many times the frequency where the
// signal's spectrum sinks to this many times the noise floor.
constexpr double kSignalOverFloor = 2.0;
constexpr double kCutBeyondEdge = 1.25;

double Lorentzian(double t, double density) {
    const double x = 2.0 * t / density;
    return 1.0 / (1.0 + x * x);
}

// NRZ response of the Lorentzian at bit spacing: the read-back at instant
// first + i for data +-1 that steps at instant 0, the pulse's peak half
// the target's order of bits after it (where the model centres it).
std::vector<double> NrzStep(double density, int order, int& zeroIndex) {
    std::vector<double> h;
    zeroIndex = kDesignSpan;
    for (int i = -kDesignSpan; i <= kDesignSpan + order; ++i)
        h.push_back(Lorentzian(static_cast<double>(i) - order / 2.0, density));
    // A transition moves NRZ data by 2 and makes one pulse: the response to
    // a_k is (h_k - h_(k-1)) / 2.
    std::vector<double> q(h.size());
    for (std::size_t i = 0; i < h.size(); ++i) q[i] = 0.5 * (h[i] - (i > 0 ? h[i - 1] : 0.0));
    return q;
}

// Welch's average of Hann-windowed segments' power, over segments spread
// through the samples.
std::vector<double> PowerSpectrum(std::span<const float> samples, std::size_t segmentLength, std::size_t most) {
    std::vector<double> power(segmentLength / 2 + 1, 0.0);
    Eigen::FFT<double> fft;
    fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
    std::vector<double> segment(segmentLength);
    std::vector<std::complex<double>> spectrum;
    const std::size_t segments = std::min<std::size_t>(most, samples.size() / segmentLength);
    const std::size_t stride = samples.size() / segments;
    for (std::size_t s = 0; s < segments; ++s) {
        double mean = 0.0;
        for (std::size_t i = 0; i < segmentLength; ++i) mean += samples[s * stride + i];
        mean /= static_cast<double>(segmentLength);
        for (std::size_t i = 0; i < segmentLength; ++i) {
            const double w =
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(segmentLength));
            segment[i] = w * (samples[s * stride + i] - mean);
        }
        fft.fwd(spectrum, segment);
        for (std::size_t k = 0; k < power.size(); ++k) power[k] += std::norm(spectrum[k]);
    }
    return power;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

} // namespace

std::vector<double> TargetNrzResponse(signal_model::Target target) {
    const int n = signal_model::TargetOrder(target);
    std::vector<double> c{1.0};
    for (int i = 0; i < n; ++i) {  // times (1 + D)
        c.push_back(0.0);
        for (std::size_t j = c.size() - 1; j > 0; --j) c[j] += c[j - 1];
    }
    c.push_back(0.0);  // times (1 - D)
    for (std::size_t j = c.size() - 1; j > 0; --j) c[j] -= c[j - 1];
    for (double& v : c) v /= 2.0 * n;
    return c;
}

ReadBackSpectrum MeasureReadBackSpectrum(std::span<const float> samples) {
    ReadBackSpectrum spectrum;
    if (samples.size() < 2 * kSpectrumSegment) return spectrum;
    spectrum.power = PowerSpectrum(samples, kSpectrumSegment, 64);
    return spectrum;
}

double UserDensityFrom(const ReadBackSpectrum& spectrum, double samplesPerBit) {
    constexpr std::size_t kSegment = kSpectrumSegment;
    const std::vector<double>& power = spectrum.power;
    if (power.empty()) return 2.5;
    // The floor: the median power from 0.75 of the bit rate to the sample
    // rate's half, where a Lorentzian of any useful density has left little.
    const auto bin = [&](double cyclesPerBit) {
        return static_cast<std::size_t>(cyclesPerBit / samplesPerBit * static_cast<double>(kSegment));
    };
    double floor = 0.0;
    if (const std::size_t from = bin(0.75); from + 8 < power.size()) {
        std::vector<double> tail(power.begin() + static_cast<std::ptrdiff_t>(from), power.end());
        std::nth_element(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(tail.size() / 2), tail.end());
        floor = tail[tail.size() / 2];
    }
    // log(P - floor) - log sin^2(pi f T) = c - 2 pi Du f T over the band
    // where the signal stands well above the floor.
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t k = std::max<std::size_t>(2, bin(0.05)); k <= bin(0.45) && k < power.size(); ++k) {
        const double p = power[k] - floor;
        if (!(p > 4.0 * floor) || p <= 0.0) continue;
        const double f = static_cast<double>(k) / kSegment * samplesPerBit;  // cycles per bit
        const double s = std::sin(std::numbers::pi * f);
        const double y = std::log(p / (s * s));
        sw += 1, sx += f, sy += y, sxx += f * f, sxy += f * y;
    }
    const double d = sw * sxx - sx * sx;
    if (sw < 4 || !(d > 0)) return 2.5;
    const double slope = (sw * sxy - sx * sy) / d;
    return std::clamp(-slope / (2.0 * std::numbers::pi), kMinUserDensity, kMaxUserDensity);
}

namespace {

// The samples through a zero-phase filter of the given gain at each bin of
// a kFilterSegment-point spectrum, by overlap-save: segments overlap by half
// and keep their middle halves; the ends are held at the first and last
// sample for a quarter segment either side.
std::vector<float> FilterSpectrally(std::span<const float> samples, const std::vector<double>& gain) {
    constexpr std::size_t kSegment = kFilterSegment;
    constexpr std::size_t kQuarter = kSegment / 4;
    const std::size_t size = samples.size();
    const auto at = [&](std::ptrdiff_t i) {
        return samples[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(size) - 1))];
    };
    Eigen::FFT<double> fft;
    fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
    std::vector<double> segment(kSegment), filtered;
    std::vector<std::complex<double>> spectrum;
    std::vector<float> out(size);
    // Segment s covers input from s * 2 quarters - 1 quarter and keeps its
    // middle half, output s * 2 quarters .. + 2 quarters.
    for (std::size_t kept = 0; kept < size; kept += 2 * kQuarter) {
        const auto from = static_cast<std::ptrdiff_t>(kept) - static_cast<std::ptrdiff_t>(kQuarter);
        for (std::size_t i = 0; i < kSegment; ++i) segment[i] = at(from + static_cast<std::ptrdiff_t>(i));
        fft.fwd(spectrum, segment);
        for (std::size_t k = 0; k < spectrum.size(); ++k) spectrum[k] *= gain[k];
        fft.inv(filtered, spectrum);
        for (std::size_t i = 0; i < 2 * kQuarter && kept + i < size; ++i)
            out[kept + i] = static_cast<float>(filtered[kQuarter + i]);
    }
    return out;
}

} // namespace

std::vector<float> SlimmedReadBack(std::span<const float> samples) {
    constexpr std::size_t kSegment = kFilterSegment;
    constexpr std::size_t kMost = std::size_t{1} << 21;
    samples = samples.first(std::min(samples.size(), kMost));
    if (samples.size() < 2 * kSegment) return {};
    const std::vector<double> power = PowerSpectrum(samples, kSegment, 64);
    // The floor: the median of the top quarter of the band, where a head's
    // pulse at two or more samples per bit has left nothing.
    const double floor = Median(std::vector<double>(power.begin() + static_cast<std::ptrdiff_t>(3 * power.size() / 4), power.end()));
    // The usable band: around the spectrum's peak, out to where the signal
    // falls to 30 times the floor on either side.
    const auto peak = static_cast<std::size_t>(std::max_element(power.begin() + 1, power.end()) - power.begin());
    std::size_t low = peak, edge = peak;
    while (low > 2 && power[low - 1] > 30.0 * floor) --low;
    while (edge + 1 < power.size() && power[edge + 1] > 30.0 * floor) ++edge;
    if (edge < low + 16) return {};
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t k = low; k <= edge; ++k) {
        const double f = static_cast<double>(k) / kSegment;
        const double y = std::log((power[k] - floor) / (f * f));
        sw += 1, sx += f, sy += y, sxx += f * f, sxy += f * y;
    }
    const double d = sw * sxx - sx * sx;
    const double pw50 = d > 0 ? -(sw * sxy - sx * sy) / d / (2.0 * std::numbers::pi) : 0.0;
    if (!(pw50 > 1.0)) return {};
    // The slimming filter, tapered over the band's last fifth, applied by
    // overlap-save: segments overlap by half and keep their middle halves.
    const double cut = static_cast<double>(edge) / kSegment;
    std::vector<double> gain(kSegment / 2 + 1, 0.0);
    for (std::size_t k = 1; k < gain.size(); ++k) {
        const double f = static_cast<double>(k) / kSegment;
        if (f > cut) break;
        const double taper = f < 0.8 * cut ? 1.0 : 0.5 + 0.5 * std::cos(std::numbers::pi * (f - 0.8 * cut) / (0.2 * cut));
        gain[k] = taper * std::exp(std::numbers::pi * pw50 * f);
    }
    return FilterSpectrally(samples, gain);
}

std::vector<float> LowPassReadBack(std::span<const float> samples) {
    constexpr std::size_t kSegment = kFilterSegment;
    if (samples.size() < 2 * kSegment) return {};
    const std::vector<double> power = PowerSpectrum(samples, kSegment, 64);
    const double floor = Median(std::vector<double>(power.begin() + static_cast<std::ptrdiff_t>(3 * power.size() / 4), power.end()));
    const auto peak = static_cast<std::size_t>(std::max_element(power.begin() + 1, power.end()) - power.begin());
    std::size_t edge = peak;
    while (edge + 1 < power.size() && power[edge + 1] > kSignalOverFloor * floor) ++edge;
    const double cut = kCutBeyondEdge * static_cast<double>(edge) / kSegment;
    if (cut > 0.4) return {};  // the noise is not worth the filtering
    std::vector<double> gain(kSegment / 2 + 1, 0.0);
    for (std::size_t k = 0; k < gain.size(); ++k) {
        const double f = static_cast<double>(k) / kSegment;
        if (f > cut) break;
        gain[k] = f < 0.8 * cut ? 1.0 : 0.5 + 0.5 * std::cos(std::numbers::pi * (f - 0.8 * cut) / (0.2 * cut));
    }
    return FilterSpectrally(samples, gain);
}

double LorentzianReadBackRms(double density) {
    int zero = 0;
    const std::vector<double> q = NrzStep(density, 0, zero);
    // Random +-1 data: the variance is the sum of the squared NRZ response,
    // taken at ten phases of the bit so that it is the signal's, not the
    // instants'.
    double sum = 0.0;
    for (int phase = 0; phase < 10; ++phase)
        for (int i = -kDesignSpan; i <= kDesignSpan + 1; ++i) {
            const double t = i + phase / 10.0;
            const double v = 0.5 * (Lorentzian(t, density) - Lorentzian(t - 1.0, density));
            sum += v * v;
        }
    return std::sqrt(sum / 10.0);
}

std::vector<double> DesignLorentzianEqualiser(double density, signal_model::Target target, int taps) {
    int zero = 0;
    const std::vector<double> q = NrzStep(density, signal_model::TargetOrder(target), zero);
    double energy = 0.0;
    for (const double v : q) energy += v * v;
    // A regularisation of about 25 dB below the pulse keeps the taps from
    // chasing the pulse's far high-frequency tail into the noise.
    return signal_model::DesignEqualiser(q, zero, TargetNrzResponse(target), taps, 3e-3 * energy);
}

double NoiseGain(std::span<const double> taps) {
    double sum = 0.0;
    for (const double f : taps) sum += f * f;
    return sum;
}

AdaptiveEqualiser::AdaptiveEqualiser(std::vector<double> taps)
    : taps_(std::move(taps)), half_(static_cast<int>(taps_.size() - 1) / 2), history_(2 * taps_.size(), 0.0),
      derivative_(taps_.size(), 0.0) {}

double AdaptiveEqualiser::Push(double value) {
    const std::size_t n = taps_.size();
    head_ = head_ == 0 ? n - 1 : head_ - 1;
    history_[head_] = history_[head_ + n] = value;
    filled_ = std::min(filled_ + 1, n);
    power_ += kPowerSmoothing * (value * value - power_);
    const double* x = history_.data() + head_;
    double y = 0.0;
    for (std::size_t j = 0; j < n; ++j) y += taps_[j] * x[j];
    return y;
}

void AdaptiveEqualiser::Adapt(double error) {
    const std::size_t n = taps_.size();
    if (filled_ < n || !(power_ > 0.0)) return;
    const double step = kStepSize * error / (static_cast<double>(n) * power_);
    const double* x = history_.data() + head_;
    // The update without its part along the taps' own time derivative: a
    // shift of the taps is a shift of the timing, which is the loop's to
    // make. Unchecked, the two drift together, the taps walking off to one
    // side while the loop runs its rate away.
    double along = 0.0, norm = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double d = 0.5 * ((j + 1 < n ? taps_[j + 1] : 0.0) - (j > 0 ? taps_[j - 1] : 0.0));
        derivative_[j] = d;
        along += -step * x[j] * d;
        norm += d * d;
    }
    const double remove = norm > 0.0 ? along / norm : 0.0;
    for (std::size_t j = 0; j < n; ++j) taps_[j] += -step * x[j] - remove * derivative_[j];
}

void AdaptiveEqualiser::Reverse() {
    std::reverse(taps_.begin(), taps_.end());
    std::fill(history_.begin(), history_.end(), 0.0);
    filled_ = 0;
}

std::vector<float> EqualiseResampled(std::span<const float> u, std::span<const double> taps) {
    const int half = static_cast<int>(taps.size() - 1) / 2;
    const auto size = static_cast<std::ptrdiff_t>(u.size());
    std::vector<float> out(u.size());
    for (std::ptrdiff_t n = 0; n < size; ++n) {
        double y = 0.0;
        for (int j = 0; j < static_cast<int>(taps.size()); ++j) {
            const std::ptrdiff_t i = std::clamp<std::ptrdiff_t>(n - kRecoveredSamplesPerBit * (j - half), 0, size - 1);
            y += taps[static_cast<std::size_t>(j)] * u[static_cast<std::size_t>(i)];
        }
        out[static_cast<std::size_t>(n)] = static_cast<float>(y);
    }
    return out;
}

} // namespace capture
