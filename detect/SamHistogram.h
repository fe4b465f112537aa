// Histograms of the Viterbi detector's sequenced amplitude margin (SAM, see
// DetectViterbiMargins) and the bit error rate that their low tail predicts.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace detect {

// Counts of margins in bins of d^2min / kBinsPerDistance (squared level
// units) from kLowestBin bins below 0 over kBins bins, bin i of them being
// [(kLowestBin + i) w, (kLowestBin + i + 1) w); margins below and above that
// range have a bin each, open at its far end. NaN margins are not counted.
// Empty (no bins) until made for a target's d^2min.
class SamHistogram {
public:
    static constexpr int kBinsPerDistance = 64;
    static constexpr int kLowestBin = -8 * kBinsPerDistance;
    static constexpr int kBins = 32 * kBinsPerDistance;

    SamHistogram() = default;
    explicit SamHistogram(double minimumDistanceSquared);

    bool Empty() const { return counts_.empty(); }
    double MinimumDistanceSquared() const { return width_ * kBinsPerDistance; }
    // A margin's bin is clamp(floor(margin * Scale() + kOffset), 0,
    // kBins + 1), as the detector's MarginSink counts them.
    static constexpr double kOffset = 1.0 - kLowestBin;
    double Scale() const { return inverseWidth_; }
    void Add(double margin) {
        if (margin != margin) return;  // NaN
        double bin = margin * inverseWidth_ + kOffset;
        bin = bin < 0.0 ? 0.0 : bin;
        bin = bin > kBins + 1 ? kBins + 1 : bin;
        ++counts_[static_cast<std::size_t>(bin)];
    }
    // Adds counts laid out as the bins are, Size() of them.
    void Add(const std::uint32_t* counts) {
        for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += counts[i];
    }
    // Adds other's counts; an empty histogram takes other's bins, an empty
    // other adds nothing. Histograms of two distances cannot be added.
    SamHistogram& operator+=(const SamHistogram& other);
    bool operator==(const SamHistogram&) const = default;

    // Bins 0 .. Size() - 1: the one below the range, the range's, the one
    // above it.
    int Size() const { return static_cast<int>(counts_.size()); }
    std::uint64_t Count(int bin) const { return counts_[bin]; }
    // Bin edges in squared level units; -inf and +inf for the open ends.
    double Low(int bin) const;
    double High(int bin) const;
    std::uint64_t Total() const;

private:
    double width_ = 0.0;
    double inverseWidth_ = 0.0;
    std::vector<std::uint64_t> counts_;
};

// The Viterbi's bit error rate that a histogram predicts: a Gaussian fitted
// to its low tail (by the Poisson likelihood of its bins' counts), P(SAM <
// 0) from it taken as the rate of error events per bit, times the bit
// errors per event. [low, high] spans the 95% intervals, from each fit's
// own uncertainty, of that fit and of the fits to half and to twice as much
// of the tail: it widens where the tail is not Gaussian, but it still takes
// the tail to go on as the fits' Gaussians below the lowest margin seen.
struct SamPrediction {
    double ber = 0.0;
    double low = 0.0;
    double high = 0.0;
    // The fitted Gaussian, squared level units.
    double mean = 0.0;
    double sigma = 0.0;
};

// Margins fitted: the lowest bins up to the lowest kTailFraction of all
// margins, or up to the lowest kTailCount if that is more; at most half of
// them; at least four bins and twenty margins.
inline constexpr double kTailFraction = 1e-3;
inline constexpr std::uint64_t kTailCount = 1000;

// Nothing where the tail has too few counts or no Gaussian fits it.
std::optional<SamPrediction> PredictBer(const SamHistogram& histogram, double bitErrorsPerEvent);

} // namespace detect
