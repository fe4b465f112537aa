// Margins of the eyes at a bit-error rate, from accumulated eye statistics:
// each eye's bathtub (the slicer's level-error rate of its threshold against
// sampling phase), its BER contours, and its height and width at a chosen BER.
// Rates below what was counted come from Gaussian fits to the histograms'
// outermost tails, on the Q scale.
//
// The tail fit. For one level's histogram at one offset, the survival
// fraction S(x) (the fraction of values at or beyond x, towards the eye)
// is taken at the inner edge of every non-empty bin in the outermost tail:
// where S <= kFitTail, widened to the outermost kMinFitCounts values when
// that is more. Each point becomes q = -PhiInverse(S), S taken half a value
// short of the count (the Hazen plotting position: an edge is fitted because
// a value lies just beyond it), and a straight line
// q = (x - mean) / sigma is fitted by least squares weighted by C q^2 (C the
// count beyond x: the inverse of q's variance). A Gaussian tail is straight
// on that scale. A tail with fewer than kMinFitPoints distinct points, or a
// line that does not rise, has no fit: nothing lies beyond its outermost
// value, so its rate there is 0 (shown at the floor).
//
// Phases. Bathtubs and contours run across the bit period from the nominal
// instant (-0.5 .. 0.5 T), whatever the statistics' sampling phase: the
// sampling point lies at phase SamplingPhase() on them. The heights and
// widths at a BER are those of the sampling point.
//
// Measured or extrapolated. A rate with at least kMinMeasuredCounts values
// beyond the threshold is counted; below that it comes from the fits. Rates
// are never reported below kBerFloor.
#pragma once

#include "measure/EyeStatistics.h"
#include "signal/GaussianSource.h"

#include <array>
#include <string>
#include <vector>

namespace measure {

inline constexpr double kFitTail = 1e-3;
inline constexpr int kMinFitCounts = 20;
inline constexpr int kMinFitPoints = 3;
inline constexpr int kMinMeasuredCounts = 10;
inline constexpr double kBerFloor = 1e-15;
inline constexpr double kDefaultAtBer = 1e-12;
// The contour lines drawn on request, and listed by the tools.
inline constexpr std::array<double, 4> kContourBers{1e-3, 1e-6, 1e-9, 1e-12};

// The offset index that names the sampling point's values (the statistics'
// SampleValues) in TailFraction, TailValue and Fit.
inline constexpr int kSamplePointOffset = kStatOffsets;

// Q(x) = P(N(0,1) > x), and its inverse for 0 < p < 1.
using signal_model::GaussianTail;
using signal_model::GaussianTailInverse;

// A Gaussian fitted to one side's tail of one histogram. Values are in the
// histogram's units; for a lower tail, mean and sigma are still those of the
// Gaussian whose lower tail fits (the tail lies below the mean).
struct TailFit {
    bool valid = false;
    double mean = 0;
    double sigma = 0;
    int points = 0;        // bin edges fitted
    double outermost = 0;  // the outermost value seen on this side
};

// One point of a bathtub: phase in bit periods from the nominal instant (-0.5..+0.5),
// the eye threshold's level-error rate there (at least kBerFloor), and
// whether it comes from the fits.
struct BathtubPoint {
    double phase = 0;
    double ber = 0;
    bool extrapolated = false;
};

// A point of a contour line: phase in bit periods, value in level units.
struct ContourPoint {
    double phase = 0;
    double value = 0;
};
// A closed polyline (the last point joins the first).
using ContourLoop = std::vector<ContourPoint>;

enum class TailSide { Lower, Upper };

class EyeMargins {
public:
    // Fits every tail of statistics now; the margins keep no reference to it.
    explicit EyeMargins(const EyeStatistics& statistics);

    int EyeCount() const { return eyeCount_; }
    // The statistics' sampling phase, in T from the nominal instant.
    double SamplingPhase() const { return samplingPhase_; }

    // The fraction of level `level`'s values at offset index `offset` (or
    // kSamplePointOffset) beyond
    // `value` on `side` (Upper: above it, Lower: below it), counted when at
    // least kMinMeasuredCounts lie there, else from the fit; extrapolated
    // says which. Not floored.
    double TailFraction(int level, int offset, TailSide side, double value, bool* extrapolated = nullptr) const;
    // The value beyond which the fraction `fraction` of that level's values
    // lie on `side`: the counted quantile when fraction of the count is at
    // least kMinMeasuredCounts, else from the fit (the outermost value seen
    // when there is none). NaN when the level has no values there.
    double TailValue(int level, int offset, TailSide side, double fraction) const;
    const TailFit& Fit(int level, int offset, TailSide side) const;

    // Eye `eye`'s bathtub at the kStatOffsets sample phases, with
    // stepsPerSample - 1 points between each two interpolated on the Q scale
    // (an interpolated point is extrapolated when either neighbour is).
    // The rate at a phase is the lower level's values above the threshold
    // plus the upper level's below it, over both levels' counts.
    std::vector<BathtubPoint> Bathtub(int eye, int stepsPerSample = 1) const;

    // The contour of eye `eye` at rate ber: at each phase the opening runs
    // from where the lower level's upper tail falls to ber up to where the
    // upper level's lower tail does (each level's own fraction). One loop
    // per run of phases where the opening is positive, the upper edge left to
    // right and then the lower edge back; a loop closes in a point where the
    // opening shrinks to nothing between two phases. Boundaries are linear
    // between the sample phases; stepsPerSample as for Bathtub.
    std::vector<ContourLoop> Contour(int eye, double ber, int stepsPerSample = 4) const;

    // The opening at the sampling point at rate ber, from the values there
    // (negative when the tails overlap there; NaN when a level has no values).
    double HeightAtBer(int eye, double ber) const;
    // The span of phase holding the sampling point, in bit periods, where
    // the bathtub lies below ber, its edges found on the Q scale between the
    // sampling point and the sample phases outwards from it; 0 when the rate
    // at the sampling point is not below ber.
    double WidthAtBer(int eye, double ber) const;

private:
    struct Tail {
        TailFit fit;
        // In the outward coordinate u (the value for an upper tail, minus it
        // for a lower one), bins from the outermost inwards: bin k spans
        // [Inner(k), Inner(k) + binWidth) and beyond[k] values lie at or
        // beyond Inner(k); outside values lie beyond every bin.
        std::vector<double> beyond;
        double outside = 0;
        double total = 0;
        double binWidth = 0;
        double low = 0;  // the histogram's lower edge
        bool upper = false;
        double Inner(std::size_t k) const {
            const std::size_t bins = beyond.size();
            return upper ? low + static_cast<double>(bins - 1 - k) * binWidth
                         : -(low + static_cast<double>(k + 1) * binWidth);
        }
    };
    const Tail& TailOf(int level, int offset, TailSide side) const;
    // The values beyond u (in the tail's outward coordinate), a bin's counts
    // shared in proportion to the part of it beyond u.
    static double CountBeyond(const Tail& tail, double u);
    // Eye `eye`'s rate at offset index `offset` or kSamplePointOffset (NaN
    // without values).
    BathtubPoint SamplePoint(int eye, int offset) const;
    static void FitTail(Tail& tail, const ValueHistogram& histogram, TailSide side);

    int levelCount_ = 0;
    int eyeCount_ = 0;
    std::vector<double> levels_;
    double samplingPhase_ = 0;
    std::vector<Tail> tails_;  // [(level * (kStatOffsets + 1) + offset) * 2 + side]
};

// The bathtubs as CSV: a header "eye,phase,ber,extrapolated" and a row per
// point, eyes in order, numbers in their shortest exact form (independent
// of the locale), extrapolated 0 or 1; points without values left out.
std::string BathtubCsv(const std::vector<std::vector<BathtubPoint>>& bathtubs);

// Sets height_at_ber and width_at_ber of every eye, and figures.atBer.
void AddMarginFigures(EyeMeasurements& figures, const EyeMargins& margins, double ber);

} // namespace measure
