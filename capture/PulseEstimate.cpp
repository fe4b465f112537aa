// The pulse's least-squares fit and the figures read from it.
#include "capture/PulseEstimate.h"

#include "signal/ReadChannel.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <numeric>

namespace capture {

namespace {

constexpr int kSteps = kPulseStepsPerBit;
// Instant k of the signal is sample 10 k + 5.
constexpr int kInstantSample = kSteps / 2;
// At least this many instants per unknown of a phase's fit.
constexpr int kMinBitsPerUnknown = 10;
// Below this reciprocal condition number the normal equations are taken as
// singular: the data do not tell the lags apart.
constexpr double kMinConditioning = 1e-10;

// The peak of v (or of -v with sign -1) on its grid, refined by the
// parabola through it and its neighbours: its index (fractional) and value.
struct Peak {
    double index = 0;
    double value = 0;
};
Peak FindPeak(const std::vector<double>& v, double sign) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (sign * v[i] > sign * v[best]) best = i;
    Peak peak{static_cast<double>(best), sign * v[best]};
    if (best == 0 || best + 1 == v.size()) return peak;
    const double a = sign * v[best - 1], b = sign * v[best], c = sign * v[best + 1];
    const double curvature = a - 2.0 * b + c;
    if (curvature >= 0.0) return peak;
    const double shift = 0.5 * (a - c) / curvature;
    peak.index += shift;
    peak.value = b - 0.25 * (a - c) * shift;
    return peak;
}

// v at a fractional index, by the Catmull-Rom cubic through the four
// nearest values (the end values repeated at the ends); 0 outside.
double Interpolate(const std::vector<double>& v, double x) {
    const auto n = static_cast<long>(v.size());
    if (!(x >= 0.0 && x <= static_cast<double>(n - 1))) return 0.0;
    const long i = std::min(static_cast<long>(x), n - 2);
    const double t = x - static_cast<double>(i);
    const auto at = [&](long j) { return v[static_cast<std::size_t>(std::clamp(j, 0L, n - 1))]; };
    const double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    return p1 + 0.5 * t * (p2 - p0 + t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
}

// The width of a pulse at half its peak: its peak, the half-amplitude points
// (linear between the grid's values) and the midpoint between them, as
// indices. Throws PulseError when a half-amplitude point lies outside.
struct Width {
    double peak = 0;
    double pw50 = 0;  // in bits
    double centreIndex = 0;
};
Width MeasureWidth(const std::vector<double>& v, int span) {
    const Peak peak = FindPeak(v, 1.0);
    const double half = 0.5 * peak.value;
    const auto top = static_cast<long>(std::lround(peak.index));
    const auto n = static_cast<long>(v.size());
    long left = top, right = top;
    while (left >= 0 && v[left] >= half) --left;
    while (right < n && v[right] >= half) ++right;
    if (!(peak.value > 0.0))
        throw PulseError("no pulse fits the data: the signal and its decided bits do not match");
    if (left < 0 || right >= n)
        throw PulseError("the pulse is wider than the span of " + std::to_string(span) +
                         " bits either side: its half-amplitude points lie outside");
    const double leftIndex = left + (half - v[left]) / (v[left + 1] - v[left]);
    const double rightIndex = right - (half - v[right]) / (v[right - 1] - v[right]);
    return {peak.value, (rightIndex - leftIndex) / kSteps, 0.5 * (leftIndex + rightIndex)};
}

// The shape a head's pulse keeps away from its peak: the Lorentzian of its
// own width, which falls as 1/t^2 as every head's pulse does. t and centre
// in bits.
double TailShape(double t, double centre, double pw50) {
    const double x = 2.0 * (t - centre) / pw50;
    return 1.0 / (1.0 + x * x);
}

// What the span leaves out, put back. With the data random, the fit returns
//  - the shared pulse (positive - negative) / 2 less, at each phase, the
//    straight line through its own values one bit beyond each end of the
//    span: an NRZ step across the whole span looks like the pulse raised by
//    a constant, so the fit cannot tell the far tails from a tilt of the
//    whole pulse;
//  - the odd part (positive + negative) / 2 as it is, but the constant of
//    each phase with half the odd part's tails beyond the span added (every
//    instant sees a transition in one bit of two, and those beyond the span
//    look like a baseline).
// Both sides' tails are fitted over the outer half of the span to the
// Lorentzian shape of the pulse's width, which is refined with the corrected
// pulse; the shared pulse is corrected in place and the constants'
// corrections returned.
struct TailCorrection {
    Width width;
    std::array<double, kSteps> baseline{};
    double sharedLeft = 0, sharedRight = 0;  // amplitudes of the tail shape
    double oddLeft = 0, oddRight = 0;
};
TailCorrection CorrectTails(std::vector<double>& shared, const std::vector<double>& odd, int span) {
    const std::vector<double> fitted = shared;
    const double first = -span;  // time of index 0, in bits
    const auto time = [&](std::size_t i) { return first + static_cast<double>(i) / kSteps; };
    const double edge = span + 1.0;
    TailCorrection result;
    result.width = MeasureWidth(shared, span);
    // A left and a right amplitude fitted by least squares: rows of two
    // regressors and a target value.
    const auto fitTwo = [](const std::vector<std::array<double, 3>>& rows) {
        double aa = 0, ab = 0, bb = 0, ay = 0, by = 0;
        for (const auto& [a, b, y] : rows) aa += a * a, ab += a * b, bb += b * b, ay += a * y, by += b * y;
        const double det = aa * bb - ab * ab;
        if (!(std::abs(det) > 1e-300)) return std::array<double, 2>{0.0, 0.0};
        return std::array<double, 2>{(ay * bb - by * ab) / det, (by * aa - ay * ab) / det};
    };
    std::vector<std::array<double, 3>> rows;
    for (int pass = 0; pass < 3; ++pass) {
        const double centre = first + result.width.centreIndex / kSteps;
        const double pw50 = result.width.pw50;
        // What the tails beyond the span put back at time t, per unit of
        // the left and of the right amplitude: the tail shape at the first
        // lags outside, on either side, shared linearly across the span.
        const auto beyond = [&](double t) {
            const double phase = t - std::floor(t + 1e-9);
            const double tLeft = -edge + phase, tRight = edge + phase;
            const double toRight = (t - tLeft) / (tRight - tLeft);
            return std::array<double, 2>{(1.0 - toRight) * TailShape(tLeft, centre, pw50),
                                         toRight * TailShape(tRight, centre, pw50)};
        };
        rows.clear();
        for (std::size_t i = 0; i < fitted.size(); ++i) {
            const double t = time(i);
            if (std::abs(t - centre) < 0.5 * span) continue;
            const double w = TailShape(t, centre, pw50);
            const auto [outLeft, outRight] = beyond(t);
            rows.push_back({(t < centre ? w : 0.0) - outLeft, (t < centre ? 0.0 : w) - outRight, fitted[i]});
        }
        const auto [left, right] = fitTwo(rows);
        result.sharedLeft = left;
        result.sharedRight = right;
        for (std::size_t i = 0; i < fitted.size(); ++i) {
            const auto [outLeft, outRight] = beyond(time(i));
            shared[i] = fitted[i] + left * outLeft + right * outRight;
        }
        result.width = MeasureWidth(shared, span);
    }

    // The odd part's tails, and their sum over the lags beyond the span at
    // each phase: far out the shape is A (PW50 / 2)^2 / t^2, whose sum past
    // kTailBits is taken as its integral.
    constexpr int kTailBits = 1000;
    const double centre = first + result.width.centreIndex / kSteps;
    const double pw50 = result.width.pw50;
    rows.clear();
    for (std::size_t i = 0; i < odd.size(); ++i) {
        const double t = time(i);
        if (std::abs(t - centre) < 0.5 * span) continue;
        const double w = TailShape(t, centre, pw50);
        rows.push_back({t < centre ? w : 0.0, t < centre ? 0.0 : w, odd[i]});
    }
    const auto [left, right] = fitTwo(rows);
    result.oddLeft = left;
    result.oddRight = right;
    for (int p = 0; p < kSteps; ++p) {
        const double phase = static_cast<double>(p) / kSteps;
        double sum = 0.0;
        for (int j = span + 1; j <= kTailBits; ++j)
            sum += left * TailShape(-j + phase, centre, pw50) + right * TailShape(j + phase, centre, pw50);
        sum += (left + right) * 0.25 * pw50 * pw50 / (kTailBits + 0.5);
        result.baseline[p] = 0.5 * sum;
    }
    return result;
}

// The estimate with its tails carried on beyond the span: the grid's values
// inside (interpolated between them), the fitted tail shape outside, out to
// kExtendedBits either side of the centre, as far as the model's Lorentzian
// reaches. Times in bits after the instant.
constexpr double kExtendedBits = 40.0;
struct ExtendedPulse {
    const std::vector<double>& shared;
    const std::vector<double>& odd;
    double first = 0;  // time of index 0
    const TailCorrection& tails;

    double Centre() const { return first + tails.width.centreIndex / kSteps; }
    double At(const std::vector<double>& v, double left, double right, double t) const {
        const double centre = Centre();
        if (std::abs(t - centre) > kExtendedBits) return 0.0;
        const double x = (t - first) * kSteps;
        if (x >= 0.0 && x <= static_cast<double>(v.size() - 1)) return Interpolate(v, x);
        return (t < centre ? left : right) * TailShape(t, centre, tails.width.pw50);
    }
    double Shared(double t) const { return At(shared, tails.sharedLeft, tails.sharedRight, t); }
    double Odd(double t) const { return At(odd, tails.oddLeft, tails.oddRight, t); }
};

// Amplitude of the 1T pattern, a transition at every instant with
// alternating signs: half its peak-to-peak over one period of two bits. The
// last term at each end of the sum counts half (the average of the last two
// partial sums), which takes out the step a cut alternating sum leaves.
double AlternatingAmplitude(const ExtendedPulse& pulse) {
    const int reach = static_cast<int>(kExtendedBits) + 2;
    const auto centre = static_cast<int>(std::lround(pulse.Centre()));
    double high = -INFINITY, low = INFINITY;
    for (int d = 0; d < 2 * kSteps; ++d) {
        const double t = static_cast<double>(d) / kSteps;
        double sum = 0.0;
        for (int k = -reach - centre; k <= reach - centre; ++k) {
            const double s = pulse.Shared(t - k), o = pulse.Odd(t - k);
            const double v = (k % 2 == 0) ? o + s : o - s;
            sum += (k == -reach - centre || k == reach - centre) ? 0.5 * v : v;
        }
        high = std::max(high, sum);
        low = std::min(low, sum);
    }
    return 0.5 * (high - low);
}

// Σf² of the model's MMSE equaliser for target designed on the shared
// pulse, scaled to a peak of 1 as the model's Lorentzian is, with its centre
// where the model puts it: n / 2 bits after the instant of g_0.
double NoiseGain(const ExtendedPulse& pulse, signal_model::Target target, int taps, double lambda) {
    const int order = signal_model::TargetOrder(target);
    std::vector<double> g;
    for (int c : signal_model::TargetCoefficients(target)) g.push_back(static_cast<double>(c) / order);
    const double zero = pulse.Centre() - 0.5 * order;  // g_0's instant
    const auto reach = static_cast<int>(kExtendedBits);
    std::vector<double> bitSpaced;
    for (int i = -reach; i <= reach; ++i) bitSpaced.push_back(pulse.Shared(zero + i) / pulse.tails.width.peak);
    const std::vector<double> f = signal_model::DesignEqualiser(bitSpaced, reach, g, taps, lambda);
    return std::inner_product(f.begin(), f.end(), f.begin(), 0.0);
}

// Six significant digits, shortest form, whatever the locale.
std::string Figure(double value, int digits = 6) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits).ptr;
    return std::string(text, end);
}

// A time in the unit that keeps it between 1 and 1000: "4.03 ns".
std::string Seconds(double seconds) {
    static constexpr std::pair<double, const char*> kUnits[] = {{1.0, "s"}, {1e-3, "ms"}, {1e-6, "us"}, {1e-9, "ns"},
                                                                {1e-12, "ps"}};
    for (const auto& [scale, unit] : kUnits)
        if (std::abs(seconds) >= scale) return Figure(seconds / scale, 4) + " " + unit;
    return Figure(seconds / 1e-12, 4) + " ps";
}

std::string LowerName(signal_model::Target target) {
    std::string name(signal_model::TargetName(target));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

std::vector<double> PulseEstimate::Average() const {
    std::vector<double> average(positive.size());
    for (std::size_t i = 0; i < average.size(); ++i) average[i] = 0.5 * (positive[i] - negative[i]);
    return average;
}

PulseEstimate EstimatePulse(std::span<const float> signal, std::span<const std::int8_t> nrz, const PulseOptions& options) {
    const int span = options.spanBits;
    if (span < 1 || span > kMaxPulseSpanBits)
        throw std::invalid_argument("the pulse's span must be 1 to " + std::to_string(kMaxPulseSpanBits) + " bits");
    if (options.equaliserTaps < signal_model::kMinTaps || options.equaliserTaps > signal_model::kMaxTaps ||
        options.equaliserTaps % 2 == 0)
        throw std::invalid_argument("the equaliser's taps must be odd, from 3 to 63");
    for (const std::int8_t a : nrz)
        if (a != 1 && a != -1) throw std::invalid_argument("NRZ data must be +1 or -1");

    // Lags j = -span .. span: the regressor at instant m is b_(m-j). Unknowns
    // of a phase: the constant, then the positive then the negative
    // response at each lag.
    const int lags = 2 * span + 1;
    const int unknowns = 1 + 2 * lags;
    // b_k needs a_(k-1), so k >= 1; instant m uses k = m - span .. m + span
    // and the samples 10 m + 5 .. 10 m + 14.
    const long bits = static_cast<long>(nrz.size());
    const long first = span + 1;
    const long bySignal = signal.size() >= 15 ? (static_cast<long>(signal.size()) - 15) / kSteps : -1;
    const long last = std::min(bits - 1 - span, bySignal);
    const long count = last - first + 1;
    const long needed = static_cast<long>(kMinBitsPerUnknown) * unknowns;
    if (count < needed)
        throw PulseError("too few bits to estimate the pulse: " + std::to_string(std::max(count, 0L)) +
                         " instants with the whole span of " + std::to_string(span) + " bits either side, at least " +
                         std::to_string(needed) + " needed");

    std::vector<std::int8_t> b(static_cast<std::size_t>(bits), 0);
    for (long k = 1; k < bits; ++k) b[k] = static_cast<std::int8_t>((nrz[k] - nrz[k - 1]) / 2);

    // The normal equations' matrix, counts of regressors seen together: the
    // transitions are sparse (about one instant in two), so each instant
    // adds the outer product of its few non-zero regressors.
    std::vector<double> gram(static_cast<std::size_t>(unknowns) * unknowns, 0.0);
    std::vector<int> present(static_cast<std::size_t>(unknowns));
    for (long m = first; m <= last; ++m) {
        int n = 0;
        present[n++] = 0;
        const std::int8_t* lag = b.data() + m + span;  // lag j' = j + span reads b[m + span - j']
        for (int j = 0; j < lags; ++j) {
            const std::int8_t v = *(lag - j);
            if (v != 0) present[n++] = 1 + j + (v < 0 ? lags : 0);
        }
        for (int r = 0; r < n; ++r) {
            double* row = gram.data() + static_cast<std::size_t>(present[r]) * unknowns;
            for (int c = 0; c < n; ++c) row[present[c]] += 1.0;
        }
    }

    // The right-hand sides, a column per phase: each transition k adds the
    // samples of the instants m = k + j its span reaches, which lie one after
    // another, 10 per lag.
    std::vector<double> rhs(static_cast<std::size_t>(unknowns) * kSteps, 0.0);
    double instantSquares = 0.0;
    for (long m = first; m <= last; ++m) {
        const float* x = signal.data() + kSteps * m + kInstantSample;
        for (int p = 0; p < kSteps; ++p) rhs[p] += x[p];
        instantSquares += static_cast<double>(x[0]) * x[0];
    }
    std::size_t transitions = 0;
    for (long k = 1; k < bits; ++k) {
        if (b[k] == 0) continue;
        const long jLow = std::max<long>(-span, first - k), jHigh = std::min<long>(span, last - k);
        if (jLow > jHigh) continue;
        if (k >= first && k <= last) ++transitions;
        double* into = rhs.data() + static_cast<std::size_t>(1 + (b[k] < 0 ? lags : 0)) * kSteps +
                       static_cast<std::size_t>(jLow + span) * kSteps;
        const float* x = signal.data() + kSteps * (k + jLow) + kInstantSample;
        const long length = (jHigh - jLow + 1) * kSteps;
        for (long i = 0; i < length; ++i) into[i] += x[i];
    }

    // rhs holds unknown u's phase p at u * 10 + p (the constant first, then
    // each polarity lag after lag); Eigen wants a column per phase.
    const Eigen::Map<const Eigen::MatrixXd> normal(gram.data(), unknowns, unknowns);
    const Eigen::MatrixXd sides =
        Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(rhs.data(), unknowns, kSteps);
    const Eigen::LDLT<Eigen::MatrixXd> solver(normal);
    if (solver.info() != Eigen::Success || !(solver.rcond() > kMinConditioning))
        throw PulseError("the data are too regular to estimate the pulse (a preamble alone?): it needs random data");
    const Eigen::MatrixXd theta = solver.solve(sides);

    // Lag j' is the response (j' - span) bits after its transition's instant.
    const std::size_t length = static_cast<std::size_t>(lags) * kSteps;
    std::vector<double> shared(length), odd(length);
    std::array<double, kSteps> constant{};
    for (int p = 0; p < kSteps; ++p) {
        constant[p] = theta(0, p);
        for (int j = 0; j < lags; ++j) {
            const double up = theta(1 + j, p), down = theta(1 + lags + j, p);
            shared[static_cast<std::size_t>(j) * kSteps + p] = 0.5 * (up - down);
            odd[static_cast<std::size_t>(j) * kSteps + p] = 0.5 * (up + down);
        }
    }
    const TailCorrection tails = CorrectTails(shared, odd, span);

    PulseEstimate pulse;
    pulse.firstStep = -span * kSteps;
    pulse.positive.resize(length);
    pulse.negative.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        pulse.positive[i] = shared[i] + odd[i];
        pulse.negative[i] = odd[i] - shared[i];
    }
    double baseline = 0.0;
    for (int p = 0; p < kSteps; ++p) baseline += constant[p] - tails.baseline[p];
    pulse.baseline = baseline / kSteps;
    pulse.bits = static_cast<std::size_t>(count);
    pulse.transitions = transitions;
    // The least-squares residual at the instants: x'x - theta'X'x.
    const double residual = instantSquares - theta.col(0).dot(sides.col(0));
    pulse.noiseSigma = std::sqrt(std::max(0.0, residual) / static_cast<double>(count - unknowns));

    const Peak up = FindPeak(pulse.positive, 1.0);
    const Peak down = FindPeak(pulse.negative, -1.0);
    if (!(up.value > 0.0 && down.value > 0.0))
        throw PulseError("no pulse of both polarities fits the data: the signal and its decided bits do not match");
    pulse.taaPositive = up.value;
    pulse.taaNegative = down.value;
    pulse.asymmetry = (up.value - down.value) / (up.value + down.value);
    pulse.pw50 = tails.width.pw50;
    const double centreIndex = tails.width.centreIndex;
    pulse.centre = (centreIndex + pulse.firstStep) / kSteps;
    const ExtendedPulse extended{shared, odd, static_cast<double>(-span), tails};
    pulse.resolution = AlternatingAmplitude(extended) / (0.5 * (up.value + down.value));

    const double sigma = options.noiseSigma ? *options.noiseSigma : pulse.noiseSigma;
    const double lambda = (sigma / tails.width.peak) * (sigma / tails.width.peak);
    const signal_model::Target targets[] = {signal_model::Target::PR4, signal_model::Target::EPR4,
                                            signal_model::Target::E2PR4};
    for (std::size_t t = 0; t < pulse.noiseGains.size(); ++t)
        pulse.noiseGains[t] = {targets[t], NoiseGain(extended, targets[t], options.equaliserTaps, lambda)};
    pulse.leastNoiseGain = std::min_element(pulse.noiseGains.begin(), pulse.noiseGains.end(), [](const auto& a, const auto& b) {
                               return a.noiseGain < b.noiseGain;
                           })->target;
    return pulse;
}

std::vector<std::pair<std::string, std::string>> PulseFields(const PulseEstimate& pulse, std::optional<double> bitRate) {
    std::vector<std::pair<std::string, std::string>> fields{{"pw50", Figure(pulse.pw50)}};
    if (bitRate) fields.push_back({"pw50_seconds", Figure(pulse.pw50 / *bitRate)});
    fields.insert(fields.end(), {
                                    {"user_density", Figure(pulse.UserDensity())},
                                    {"taa_positive", Figure(pulse.taaPositive)},
                                    {"taa_negative", Figure(pulse.taaNegative)},
                                    {"asymmetry", Figure(pulse.asymmetry)},
                                    {"baseline_shift", Figure(pulse.baseline)},
                                    {"resolution", Figure(pulse.resolution)},
                                    {"noise_sigma", Figure(pulse.noiseSigma)},
                                });
    for (const TargetNoiseGain& gain : pulse.noiseGains)
        fields.push_back({"noise_gain_" + LowerName(gain.target), Figure(gain.noiseGain)});
    fields.push_back({"least_noise_gain", LowerName(pulse.leastNoiseGain)});
    return fields;
}

std::vector<std::pair<std::string, std::string>> ReadablePulseFields(const PulseEstimate& pulse,
                                                                     std::optional<double> bitRate) {
    std::string pw50 = Figure(pulse.pw50, 4) + " T";
    if (bitRate) pw50 += " (" + Seconds(pulse.pw50 / *bitRate) + ")";
    std::vector<std::pair<std::string, std::string>> fields{
        {"PW50", pw50},
        {"User density", Figure(pulse.UserDensity(), 4)},
        {"TAA+", Figure(pulse.taaPositive, 4)},
        {"TAA-", Figure(pulse.taaNegative, 4)},
        {"Asymmetry", Figure(100.0 * pulse.asymmetry, 3) + "%"},
        {"Baseline shift", Figure(pulse.baseline, 4)},
        {"Resolution", Figure(100.0 * pulse.resolution, 3) + "%"},
        {"Noise (rms)", Figure(pulse.noiseSigma, 4)},
    };
    for (const TargetNoiseGain& gain : pulse.noiseGains)
        fields.push_back({"Noise gain " + std::string(signal_model::TargetName(gain.target)),
                          Figure(gain.noiseGain, 4) + " (" + Figure(10.0 * std::log10(gain.noiseGain), 3) + " dB)"});
    fields.push_back({"Least noise gain", std::string(signal_model::TargetName(pulse.leastNoiseGain))});
    return fields;
}

} // namespace capture
