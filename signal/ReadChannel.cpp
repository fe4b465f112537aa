// Channel responses, the equaliser design and the synthesis of Waveform.
#include "signal/ReadChannel.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kIdealHalfSpan = 100;      // samples either side of the centre
constexpr int kLorentzianHalfSpan = 400;
// Read-back computed beyond both ends of Waveform, for the widest equaliser
// ((63 - 1) / 2 taps of 10 samples) with room to spare.
constexpr int kMargin = 320;
constexpr int kBufferLength = kWaveformLength + 2 * kMargin;
constexpr int kNoiseKernelBits = 32;     // noise interpolation: bit instants either side

// The unscaled target (1 + D)^n: binomial coefficients.
std::vector<int> TargetCoefficients(Target target) {
    const int n = TargetOrder(target);
    std::vector<int> c(n + 1, 1);
    for (int m = 1; m < n; ++m) c[m] = c[m - 1] * (n - m + 1) / m;
    return c;
}

// The scaled target g_m = C(n, m) / n.
std::vector<double> TargetResponse(Target target) {
    const std::vector<int> c = TargetCoefficients(target);
    const double scale = TargetOrder(target);
    std::vector<double> g;
    for (int v : c) g.push_back(v / scale);
    return g;
}

bool IsInstant(int offset) { return ((offset - 5) % kSamplesPerBit + kSamplesPerBit) % kSamplesPerBit == 0; }

// sum_m g_m sinc(u - m), with one sine: sin(pi (u - m)) = (-1)^m sin(pi u).
double SincSum(const std::vector<double>& g, double u) {
    const double s = std::sin(kPi * u);
    double sum = 0.0;
    for (std::size_t m = 0; m < g.size(); ++m) {
        const double x = u - static_cast<double>(m);
        if (x == 0.0) {
            sum += g[m];
            continue;
        }
        const double term = s / (kPi * x);
        sum += (m % 2 == 0 ? term : -term) * g[m];
    }
    return sum;
}

struct Transition {
    int slot;
    double sign;
};

} // namespace

ReadChannel::ReadChannel(const ChannelSettings& settings) : settings_(settings), gaussian_(settings.seed) {
    if (const std::string error = ValidateChannelSettings(settings); !error.empty()) throw std::invalid_argument(error);
    const int c = Centre();
    const bool lorentzian = settings_.channel == ChannelKind::Lorentzian;
    const int halfSpan = lorentzian ? kLorentzianHalfSpan : kIdealHalfSpan;
    responseFirst_ = c - halfSpan;
    response_.resize(2 * halfSpan);
    const std::vector<double> g = TargetResponse(settings_.target);
    const double pw50 = kSamplesPerBit * settings_.density;
    for (std::size_t i = 0; i < response_.size(); ++i) {
        const int offset = responseFirst_ + static_cast<int>(i);
        if (lorentzian) {
            const double x = 2.0 * (offset - c) / pw50;
            response_[i] = 1.0 / (1.0 + x * x);
        } else {
            response_[i] = SincSum(g, static_cast<double>(offset - kFirstUnitSample) / kSamplesPerBit);
        }
    }
    for (double v : response_) peak_ = std::max(peak_, std::abs(v));
    if (settings_.snrDb) sigma_ = peak_ / std::pow(10.0, *settings_.snrDb / 20.0);
    if (!lorentzian) return;

    std::vector<double> bitSpaced;
    int zeroIndex = -1;
    for (std::size_t i = 0; i < response_.size(); ++i) {
        const int offset = responseFirst_ + static_cast<int>(i);
        if (!IsInstant(offset)) continue;
        if (offset == kFirstUnitSample) zeroIndex = static_cast<int>(bitSpaced.size());
        bitSpaced.push_back(response_[i]);
    }
    taps_ = DesignEqualiser(bitSpaced, zeroIndex, g, settings_.taps, sigma_ * sigma_);
}

int ReadChannel::Centre() const { return kFirstUnitSample + 5 * TargetOrder(settings_.target); }

std::vector<double> DesignEqualiser(const std::vector<double>& h, int zeroIndex, const std::vector<double>& g,
                                    int taps, double lambda) {
    const int half = (taps - 1) / 2;
    const int length = static_cast<int>(h.size());
    // Output q = n + k runs over every instant the convolution reaches.
    const int firstOutput = -zeroIndex - half;
    const int rows = length + 2 * half;
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(rows, taps);
    Eigen::VectorXd d = Eigen::VectorXd::Zero(rows);
    for (int r = 0; r < rows; ++r) {
        const int q = firstOutput + r;
        if (q >= 0 && q < static_cast<int>(g.size())) d(r) = g[q];
        for (int j = 0; j < taps; ++j) {
            const int index = q - (j - half) + zeroIndex;
            if (index >= 0 && index < length) a(r, j) = h[index];
        }
    }
    Eigen::MatrixXd normal = a.transpose() * a;
    normal.diagonal().array() += lambda;
    const Eigen::VectorXd f = normal.ldlt().solve(a.transpose() * d);
    return std::vector<double>(f.data(), f.data() + f.size());
}

TransitionResponse ReadChannel::Response() const {
    TransitionResponse r;
    const int half = taps_.empty() ? 0 : (static_cast<int>(taps_.size()) - 1) / 2;
    const int spread = kSamplesPerBit * half;
    r.firstOffset = responseFirst_ - spread;
    const int length = static_cast<int>(response_.size()) + 2 * spread;
    r.channel.assign(length, 0.0);
    std::copy(response_.begin(), response_.end(), r.channel.begin() + spread);
    if (taps_.empty()) {
        r.equalised = r.channel;
        return r;
    }
    r.equalised.assign(length, 0.0);
    for (int i = 0; i < length; ++i) {
        double sum = 0.0;
        for (int k = -half; k <= half; ++k) {
            const int j = i - kSamplesPerBit * k;
            if (j >= 0 && j < length) sum += taps_[k + half] * r.channel[j];
        }
        r.equalised[i] = sum;
    }
    return r;
}

Synthesis ReadChannel::Synthesize() {
    Synthesis synthesis;
    if (settings_.IsPlainPr4()) {
        SynthesizeWaveform();
        synthesis.waveform = Waveform;
        // The plain model's instants lie within 1e-6 of their level.
        for (int i = 0; i < kInstantCount; ++i)
            synthesis.instantLevels[i] = std::round(Waveform[kFirstInstant + kSamplesPerBit * i]) + 0.0;  // no -0
        return synthesis;
    }

    // The data, drawn as the plain model draws them.
    std::vector<Transition> transitions;
    double polarity = -1.0;
    for (int slot = 0; slot < kSlotCount * kSamplesPerBit; slot += kSamplesPerBit) {
        if (NextRandom() % 2 != 0) continue;
        polarity = -polarity;
        transitions.push_back({slot, polarity});
    }

    // Nominal levels in integers, divided once (see TargetLevels).
    const std::vector<int> coefficients = TargetCoefficients(settings_.target);
    std::array<int, kInstantCount> sums{};
    for (const Transition& t : transitions)
        for (std::size_t m = 0; m < coefficients.size(); ++m) {
            const int at = t.slot + kFirstUnitSample + kSamplesPerBit * static_cast<int>(m) - kFirstInstant;
            if (at >= 0 && at < kInstantCount * kSamplesPerBit)
                sums[at / kSamplesPerBit] += static_cast<int>(t.sign) * coefficients[m];
        }
    const double scale = TargetOrder(settings_.target);
    for (int i = 0; i < kInstantCount; ++i) synthesis.instantLevels[i] = sums[i] / scale + 0.0;

    std::vector<double> buffer(kBufferLength, 0.0);  // buffer[b] is sample b - kMargin
    const int length = static_cast<int>(response_.size());
    const bool lorentzian = settings_.channel == ChannelKind::Lorentzian;
    const std::vector<double> g = TargetResponse(settings_.target);
    const double pw50 = kSamplesPerBit * settings_.density;
    const int c = Centre();
    for (const Transition& t : transitions) {
        double* const out = buffer.data() + kMargin + t.slot + responseFirst_;
        if (settings_.jitter == 0.0) {
            for (int i = 0; i < length; ++i) out[i] += t.sign * response_[i];
            continue;
        }
        // The transition lands shift samples late; its response is taken at
        // the moved time, in closed form.
        const double shift = settings_.jitter * kSamplesPerBit * gaussian_.Next();
        for (int i = 0; i < length; ++i) {
            const double time = responseFirst_ + i - shift;
            double v;
            if (lorentzian) {
                const double x = 2.0 * (time - c) / pw50;
                v = 1.0 / (1.0 + x * x);
            } else {
                v = SincSum(g, (time - kFirstUnitSample) / kSamplesPerBit);
            }
            out[i] += t.sign * v;
        }
    }

    if (sigma_ > 0.0) {
        // Instants t0 + 10 j, j = 1 - K .. K, around every sample's instant
        // t0 at or before it; values drawn in time order.
        const int firstNoise = -kMargin - 5 - kSamplesPerBit * kNoiseKernelBits;
        const int noiseCount = (kBufferLength + 2 * kSamplesPerBit * kNoiseKernelBits) / kSamplesPerBit + 2;
        std::vector<double> noise(noiseCount);
        for (double& w : noise) w = sigma_ * gaussian_.Next();
        // kernel[phase][j]: sinc((phase - 10 j) / 10) for the sample phase
        // samples after its instant.
        std::array<std::array<double, 2 * kNoiseKernelBits>, kSamplesPerBit> kernel{};
        for (int phase = 1; phase < kSamplesPerBit; ++phase)
            for (int j = 1 - kNoiseKernelBits; j <= kNoiseKernelBits; ++j) {
                const double u = static_cast<double>(phase) / kSamplesPerBit - j;
                kernel[phase][j + kNoiseKernelBits - 1] = std::sin(kPi * u) / (kPi * u);
            }
        for (int b = 0; b < kBufferLength; ++b) {
            const int sample = b - kMargin;
            const int phase = ((sample - 5) % kSamplesPerBit + kSamplesPerBit) % kSamplesPerBit;
            const int instant = (sample - phase - firstNoise) / kSamplesPerBit;
            if (phase == 0) {
                buffer[b] += noise[instant];
                continue;
            }
            double sum = 0.0;
            for (int j = 1 - kNoiseKernelBits; j <= kNoiseKernelBits; ++j)
                sum += kernel[phase][j + kNoiseKernelBits - 1] * noise[instant + j];
            buffer[b] += sum;
        }
    }

    const int half = taps_.empty() ? 0 : (static_cast<int>(taps_.size()) - 1) / 2;
    for (int sample = 0; sample < kWaveformLength; ++sample) {
        const double* const x = buffer.data() + kMargin + sample;
        double y;
        if (taps_.empty()) {
            y = x[0];
        } else {
            y = 0.0;
            for (int k = -half; k <= half; ++k) y += taps_[k + half] * x[-kSamplesPerBit * k];
        }
        synthesis.waveform[sample] = static_cast<float>(y);
    }
    return synthesis;
}
