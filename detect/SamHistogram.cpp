// SAM histograms and the Gaussian fit to their low tail.
#include "detect/SamHistogram.h"

#include "signal/GaussianSource.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace detect {

SamHistogram::SamHistogram(double minimumDistanceSquared)
    : width_(minimumDistanceSquared / kBinsPerDistance), inverseWidth_(kBinsPerDistance / minimumDistanceSquared),
      counts_(kBins + 2, 0) {
    if (!(minimumDistanceSquared > 0.0)) throw std::invalid_argument("SAM bins need a positive distance");
}

SamHistogram& SamHistogram::operator+=(const SamHistogram& other) {
    if (other.Empty()) return *this;
    if (Empty()) return *this = other;
    if (other.width_ != width_) throw std::invalid_argument("SAM histograms of two distances cannot be added");
    for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    return *this;
}

double SamHistogram::Low(int bin) const {
    return bin == 0 ? -std::numeric_limits<double>::infinity() : (kLowestBin + bin - 1) * width_;
}

double SamHistogram::High(int bin) const {
    return bin == kBins + 1 ? std::numeric_limits<double>::infinity() : (kLowestBin + bin) * width_;
}

std::uint64_t SamHistogram::Total() const {
    std::uint64_t total = 0;
    for (std::uint64_t c : counts_) total += c;
    return total;
}

namespace {

double Phi(double u) { return 0.5 * std::erfc(-u / std::numbers::sqrt2); }
double Density(double u) { return std::exp(-0.5 * u * u) / std::sqrt(2.0 * std::numbers::pi); }

// The standard normal quantile: P(N < Quantile(p)) = p.
double Quantile(double p) { return -signal_model::GaussianTailInverse(p); }

struct Bin {
    double low, high;  // low may be -inf
    double count;
};

// The log-likelihood of Poisson counts with means total (Phi(u_high) -
// Phi(u_low)), u = (x - mean) / sigma, and its score and Fisher information
// in (mean, log sigma).
struct Likelihood {
    double value = 0.0;
    double score[2] = {0.0, 0.0};
    double information[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
};

Likelihood Evaluate(const std::vector<Bin>& bins, double total, double mean, double sigma) {
    Likelihood l;
    for (const Bin& b : bins) {
        const double uh = (b.high - mean) / sigma;
        const double ul = std::isinf(b.low) ? -std::numeric_limits<double>::infinity() : (b.low - mean) / sigma;
        const double p = std::isinf(ul) ? Phi(uh) : Phi(uh) - Phi(ul);
        const double lambda = std::max(total * p, 1e-300);
        const double fh = Density(uh), fl = std::isinf(ul) ? 0.0 : Density(ul);
        // d lambda / d mean and d lambda / d log sigma.
        const double gm = total * -(fh - fl) / sigma;
        const double gs = total * -(fh * uh - (std::isinf(ul) ? 0.0 : fl * ul));
        l.value += b.count * std::log(lambda) - lambda;
        const double r = b.count / lambda - 1.0;
        l.score[0] += r * gm;
        l.score[1] += r * gs;
        l.information[0][0] += gm * gm / lambda;
        l.information[0][1] += gm * gs / lambda;
        l.information[1][1] += gs * gs / lambda;
    }
    l.information[1][0] = l.information[0][1];
    return l;
}

// One fit: the Q-scale position of 0, its 95% half-width, and the Gaussian.
struct TailFit {
    double q = 0.0, spread = 0.0, mean = 0.0, sigma = 0.0;
};

// The fit to whole bins from the lowest up to where the count reaches
// wanted (at most half of all).
std::optional<TailFit> FitTail(const SamHistogram& h, std::uint64_t total, std::uint64_t wanted) {
    wanted = std::min(wanted, total / 2);
    std::vector<Bin> bins;
    std::uint64_t below = 0;
    for (int i = 0; i + 1 < h.Size() && below < wanted; ++i) {
        if (h.Count(i) == 0 && bins.empty()) continue;
        if (below + h.Count(i) > wanted && !bins.empty()) break;
        bins.push_back({bins.empty() ? -std::numeric_limits<double>::infinity() : h.Low(i), h.High(i),
                        static_cast<double>(h.Count(i))});
        below += h.Count(i);
    }
    if (bins.size() < 4 || below < 20) return std::nullopt;

    // A start from the tail's quantiles on the Q scale: a straight line
    // through (edge, Quantile(fraction below it)), weighted by counts.
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    double cumulative = 0;
    for (const Bin& b : bins) {
        cumulative += b.count;
        if (cumulative < 3) continue;
        const double y = Quantile(cumulative / static_cast<double>(total));
        const double w = cumulative;
        sw += w, sx += w * b.high, sy += w * y, sxx += w * b.high * b.high, sxy += w * b.high * y;
    }
    const double slope = (sw * sxy - sx * sy) / (sw * sxx - sx * sx);
    if (!(slope > 0.0) || !std::isfinite(slope)) return std::nullopt;
    double sigma = 1.0 / slope;
    double mean = -((sy - slope * sx) / sw) * sigma;  // where the line crosses 0

    // Then the counts' own likelihood, by Fisher scoring with step halving.
    const double n = static_cast<double>(total);
    Likelihood l = Evaluate(bins, n, mean, sigma);
    for (int iteration = 0; iteration < 100; ++iteration) {
        const double det = l.information[0][0] * l.information[1][1] - l.information[0][1] * l.information[1][0];
        if (!(det > 0.0)) return std::nullopt;
        double dm = (l.information[1][1] * l.score[0] - l.information[0][1] * l.score[1]) / det;
        double ds = (l.information[0][0] * l.score[1] - l.information[1][0] * l.score[0]) / det;
        bool improved = false;
        for (int halving = 0; halving < 30; ++halving) {
            const double m = mean + dm, s = sigma * std::exp(ds);
            const Likelihood next = Evaluate(bins, n, m, s);
            if (next.value >= l.value) {
                improved = std::abs(dm) > 1e-12 * sigma || std::abs(ds) > 1e-12;
                mean = m, sigma = s, l = next;
                break;
            }
            dm /= 2, ds /= 2;
        }
        if (!improved) break;
    }
    const double det = l.information[0][0] * l.information[1][1] - l.information[0][1] * l.information[1][0];
    if (!(det > 0.0) || !(sigma > 0.0)) return std::nullopt;
    // q = -mean / sigma, the Q-scale position of 0; its variance from the
    // inverse information in (mean, log sigma).
    const double q = -mean / sigma;
    const double g[2] = {-1.0 / sigma, mean / sigma};
    const double variance = (g[0] * g[0] * l.information[1][1] - 2.0 * g[0] * g[1] * l.information[0][1] +
                             g[1] * g[1] * l.information[0][0]) /
                            det;
    return TailFit{q, 1.959963984540054 * std::sqrt(std::max(variance, 0.0)), mean, sigma};
}

} // namespace

std::optional<SamPrediction> PredictBer(const SamHistogram& h, double bitErrorsPerEvent) {
    if (h.Empty()) return std::nullopt;
    const std::uint64_t total = h.Total();
    if (total == 0) return std::nullopt;
    const std::uint64_t wanted =
        std::max<std::uint64_t>(kTailCount, static_cast<std::uint64_t>(kTailFraction * static_cast<double>(total)));
    const std::optional<TailFit> fit = FitTail(h, total, wanted);
    if (!fit) return std::nullopt;
    SamPrediction p;
    p.ber = bitErrorsPerEvent * Phi(fit->q);
    p.low = bitErrorsPerEvent * Phi(fit->q - fit->spread);
    p.high = bitErrorsPerEvent * Phi(fit->q + fit->spread);
    p.mean = fit->mean;
    p.sigma = fit->sigma;
    // Where the tail bends away from a Gaussian, fits to half and twice
    // as much of it disagree: the interval takes in theirs too.
    for (const std::uint64_t other : {wanted / 2, 2 * wanted}) {
        const std::optional<TailFit> f = FitTail(h, total, other);
        if (!f) continue;
        p.low = std::min(p.low, bitErrorsPerEvent * Phi(f->q - f->spread));
        p.high = std::max(p.high, bitErrorsPerEvent * Phi(f->q + f->spread));
    }
    return p;
}

} // namespace detect
