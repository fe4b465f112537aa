// Tail fits on the Q scale, and the bathtubs, contours and margins they give.
#include "measure/EyeMargins.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace measure {

namespace {

// The constructor turns the histogram of each level, offset and side into a running count from the
// outside inwards, and fits a straight line to its outer part on the Q scale, where a Gaussian
// tail is straight. The queries afterwards only read these tails. A value is turned into a rate,
// or a rate into a value, from the counts while enough of them exist and from the fit beyond that.
// Error rates, bathtubs and widths combine the two tails that face each other across an eye;
// contours and heights compare the values those tails reach at a given rate.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPhasePerOffset = 1.0 / kInstantSpacing;  // bit periods per sample
constexpr int kCentreOffset = kStatOffsets / 2;

// Takes a fractional index so that points between samples get a phase too: at ten samples per bit,
// 2.5 past the centre is 0.25.
double PhaseOf(double offsetIndex) { return (offsetIndex - kCentreOffset) * kPhasePerOffset; }

// A rate as a point on the Q scale; rates at or above 1 sit just below it.
double QOf(double rate) {
    // The lower clamp keeps a rate of 0 from mapping to infinity, which would spoil the
    // interpolation between two points.
    return GaussianTailInverse(std::clamp(rate, kBerFloor * 1e-3, 1.0 - 1e-15));
}

} // namespace

EyeMargins::EyeMargins(const EyeStatistics& statistics) : samplingPhase_(statistics.Phase()) {
    const std::span<const double> levels = statistics.TargetLevels();
    levels_.assign(levels.begin(), levels.end());
    levelCount_ = static_cast<int>(levels_.size());
    eyeCount_ = std::max(0, levelCount_ - 1);
    // Tails are stored by level, then offset, then side, lower before upper, with one extra offset
    // for the sampling point. TailOf uses the same index formula, so the two must change together.
    tails_.resize(static_cast<std::size_t>(levelCount_) * (kStatOffsets + 1) * 2);
    for (int level = 0; level < levelCount_; ++level) {
        // Offsets must be visited in ascending order: the sampling point may copy the centre
        // offset's tails, which have to be fitted by then.
        for (int offset = 0; offset <= kStatOffsets; ++offset) {
            if (offset == kSamplePointOffset && samplingPhase_ == 0.0) {
                // The sampling point is the instant: its fits are there already.
                for (int side = 0; side < 2; ++side)
                    tails_[(static_cast<std::size_t>(level) * (kStatOffsets + 1) + offset) * 2 + side] =
                        tails_[(static_cast<std::size_t>(level) * (kStatOffsets + 1) + kCentreOffset) * 2 + side];
                continue;
            }
            const ValueHistogram& histogram =
                offset == kSamplePointOffset ? statistics.SampleValues(level) : statistics.Values(level, offset);
            for (const TailSide side : {TailSide::Lower, TailSide::Upper})
                FitTail(tails_[(static_cast<std::size_t>(level) * (kStatOffsets + 1) + offset) * 2 +
                               (side == TailSide::Upper ? 1 : 0)],
                        histogram, side);
        }
    }
}

// Both sides are handled on one outward axis u, which is the value for an upper tail and the
// negated value for a lower one. A lower tail is thereby fitted as if it were an upper one, and
// only the stored mean and outermost edge are turned back into signal values.
void EyeMargins::FitTail(Tail& tail, const ValueHistogram& histogram, TailSide side) {
    const std::size_t bins = histogram.counts.size();
    const bool upper = side == TailSide::Upper;
    tail.binWidth = histogram.binWidth;
    tail.total = static_cast<double>(histogram.Total());
    tail.outside = static_cast<double>(upper ? histogram.above : histogram.below);
    tail.low = histogram.low;
    tail.upper = upper;
    tail.beyond.resize(bins);
    // Values past the bins are counted first: with 2 outside and bins of 0 and 3 going inwards,
    // beyond becomes 2, 5.
    double beyond = tail.outside;
    double outermost = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = 0; k < bins; ++k) {
        const std::size_t bin = upper ? bins - 1 - k : k;
        beyond += static_cast<double>(histogram.counts[bin]);
        tail.beyond[k] = beyond;
        if (std::isnan(outermost) && histogram.counts[bin] > 0) outermost = tail.Inner(k) + tail.binWidth;
    }
    // Where values fell outside the bins, their distance is unknown and no finite edge bounds
    // them.
    if (tail.outside > 0) outermost = std::numeric_limits<double>::infinity();

    // Weighted least squares of q on u over the outermost tail.
    TailFit& fit = tail.fit;
    fit.outermost = upper ? outermost : -outermost;
    // The fit uses a fixed share of the values, or a minimum count if that is more, but never past
    // the median: with 40 values it stops at 20.
    const double limit = std::min(std::max(kFitTail * tail.total, static_cast<double>(kMinFitCounts)),
                                  0.5 * tail.total);
    double sw = 0, su = 0, sq = 0, suu = 0, suq = 0;
    // For an empty histogram the limit is 0 and each bin is skipped below as empty, so nothing is
    // divided by the zero total.
    for (std::size_t k = 0; k < bins && tail.beyond[k] <= limit; ++k) {
        // The bin's own count, recovered from the running count. An empty bin repeats its
        // neighbour's total and would add a point without new information.
        const double count = tail.beyond[k] - (k > 0 ? tail.beyond[k - 1] : tail.outside);
        if (count <= 0) continue;
        // Half a value off the count: the edge was picked because
        // a value lies just beyond it (the Hazen plotting position).
        const double q = GaussianTailInverse((tail.beyond[k] - 0.5) / tail.total);
        // The variance of q falls roughly as 1 / (count * q * q), so the weight is its inverse: 25
        // values at q = 3 weigh 225. The floor of 1 keeps points near q = 0 from losing their
        // weight.
        const double w = tail.beyond[k] * std::max(q * q, 1.0);
        const double u = tail.Inner(k);
        sw += w, su += w * u, sq += w * q, suu += w * u * u, suq += w * u * q;
        ++fit.points;
    }
    // The determinant is zero when there are no points or they all share one u, and then no line
    // is defined.
    const double det = sw * suu - su * su;
    if (fit.points >= kMinFitPoints && det > 0) {
        const double slope = (sw * suq - su * sq) / det;  // 1 / sigma
        const double intercept = (sq - slope * su) / sw;  // -mean / sigma
        // Going outwards q has to rise; a flat or falling line would give an infinite or negative
        // sigma, so the fit is not marked valid.
        if (slope > 0 && std::isfinite(slope)) {
            fit.valid = true;
            fit.sigma = 1.0 / slope;
            // The mean is where the line crosses q = 0: slope 2 and intercept -3 give sigma 0.5
            // and a mean at u = 1.5.
            const double meanU = -intercept / slope;
            fit.mean = upper ? meanU : -meanU;
        }
    }
}

const EyeMargins::Tail& EyeMargins::TailOf(int level, int offset, TailSide side) const {
    if (level < 0 || level >= levelCount_ || offset < 0 || offset > kSamplePointOffset)
        throw std::out_of_range("EyeMargins: level or offset out of range");
    return tails_[(static_cast<std::size_t>(level) * (kStatOffsets + 1) + offset) * 2 +
                  (side == TailSide::Upper ? 1 : 0)];
}

const TailFit& EyeMargins::Fit(int level, int offset, TailSide side) const { return TailOf(level, offset, side).fit; }

// Expects u on the outward axis, so callers negate the value for a lower tail. Within a bin the
// values are taken as evenly spread.
double EyeMargins::CountBeyond(const Tail& tail, double u) {
    const std::size_t bins = tail.beyond.size();
    if (bins == 0) return tail.outside;
    if (u >= tail.Inner(0) + tail.binWidth) return tail.outside;
    // Further inwards the count stays at its last entry; values that fell off the opposite end of
    // the histogram are not part of it.
    if (u < tail.Inner(bins - 1)) return tail.beyond[bins - 1];
    // Inner(k) falls by binWidth per bin: the bin holding u is found directly.
    std::size_t k = static_cast<std::size_t>((tail.Inner(0) + tail.binWidth - u) / tail.binWidth);
    k = std::min(k, bins - 1);
    // Rounding can miss by one where u lies on a bin edge (a threshold
    // midway between levels always does): bin k is the one with u in
    // [Inner(k), Inner(k) + binWidth).
    while (k + 1 < bins && u < tail.Inner(k)) ++k;
    while (k > 0 && u >= tail.Inner(k - 1)) --k;
    const double before = k > 0 ? tail.beyond[k - 1] : tail.outside;
    const double share = std::clamp((tail.Inner(k) + tail.binWidth - u) / tail.binWidth, 0.0, 1.0);
    // With 4 values before the bin, 10 up to its inner edge and u a quarter of the width in from
    // the outer edge, the result is 4 + 6 * 0.25 = 5.5.
    return before + (tail.beyond[k] - before) * share;
}

// Returns the share of the level's values lying beyond value on the given side, or NaN if the
// level has none. The flag is cleared first, so a caller can read it on every path.
double EyeMargins::TailFraction(int level, int offset, TailSide side, double value, bool* extrapolated) const {
    const Tail& tail = TailOf(level, offset, side);
    if (extrapolated) *extrapolated = false;
    if (tail.total <= 0) return kNaN;
    const bool upper = side == TailSide::Upper;
    const double u = upper ? value : -value;
    const double count = CountBeyond(tail, u);
    if (count >= kMinMeasuredCounts) return count / tail.total;
    const TailFit& fit = tail.fit;
    if (fit.valid) {
        if (extrapolated) *extrapolated = true;
        // The fit stores its mean as a signal value, so it is mirrored back to the outward axis
        // for a lower tail.
        const double meanU = upper ? fit.mean : -fit.mean;
        return GaussianTail((u - meanU) / fit.sigma);
    }
    // No fit: the few values counted, and nothing beyond the outermost.
    if (extrapolated) *extrapolated = count == 0;
    return count / tail.total;
}

// The inverse of TailFraction: the value beyond which the given fraction lies. It switches from
// counts to fit at the same kMinMeasuredCounts.
double EyeMargins::TailValue(int level, int offset, TailSide side, double fraction) const {
    const Tail& tail = TailOf(level, offset, side);
    if (tail.total <= 0) return kNaN;
    const bool upper = side == TailSide::Upper;
    const double wanted = fraction * tail.total;
    double u = kNaN;
    if (wanted >= kMinMeasuredCounts) {
        // The counted quantile, linear within its bin.
        if (wanted <= tail.outside) {
            // The wanted value lies somewhere past the bins, and the histogram's outer edge is the
            // nearest position known.
            u = tail.beyond.empty() ? kNaN : tail.Inner(0) + tail.binWidth;
        } else {
            // The running count never decreases, so a binary search works. The bin found reaches
            // wanted while the one before does not, hence inBin is above zero.
            const auto k = static_cast<std::size_t>(
                std::lower_bound(tail.beyond.begin(), tail.beyond.end(), wanted) - tail.beyond.begin());
            if (k == tail.beyond.size()) {
                u = tail.Inner(tail.beyond.size() - 1);
            } else {
                const double before = k > 0 ? tail.beyond[k - 1] : tail.outside;
                const double inBin = tail.beyond[k] - before;
                // Undoes the interpolation of CountBeyond: 5.5 wanted with 4 before and 10 at the
                // inner edge lies 0.75 of a bin above that edge.
                u = tail.Inner(k) + tail.binWidth * (1.0 - (wanted - before) / inBin);
            }
        }
    } else if (tail.fit.valid) {
        const double meanU = upper ? tail.fit.mean : -tail.fit.mean;
        u = meanU + tail.fit.sigma * GaussianTailInverse(fraction);
    } else {
        // With too few counts and no fit, the outermost edge seen is returned; it is infinite when
        // values lie outside the bins.
        u = upper ? tail.fit.outermost : -tail.fit.outermost;
    }
    return upper ? u : -u;
}

// The threshold is midway between the two levels of the eye, and an error is a value of either
// level on the wrong side of it. The levels are weighted by how many values each has. The eye
// index is not checked here, so callers must do that first.
BathtubPoint EyeMargins::SamplePoint(int eye, int offset) const {
    BathtubPoint point;
    point.phase = offset == kSamplePointOffset ? samplingPhase_ : PhaseOf(offset);
    const double threshold = 0.5 * (levels_[eye] + levels_[eye + 1]);
    const Tail& lower = TailOf(eye, offset, TailSide::Upper);      // the lower level's upper tail
    const Tail& upper = TailOf(eye + 1, offset, TailSide::Lower);  // the upper level's lower tail
    const double total = lower.total + upper.total;
    if (total <= 0) {
        point.ber = kNaN;
        return point;
    }
    const double counted = CountBeyond(lower, threshold) + CountBeyond(upper, -threshold);
    // The pooled count of both tails decides here; below the minimum, TailFraction decides again
    // for each tail on its own count.
    if (counted >= kMinMeasuredCounts) {
        point.ber = counted / total;
    } else {
        bool lowerExtrapolated = false, upperExtrapolated = false;
        double rate = 0;
        // A level without values would return NaN and spoil the sum, so it is left out.
        if (lower.total > 0)
            rate += lower.total * TailFraction(eye, offset, TailSide::Upper, threshold, &lowerExtrapolated);
        if (upper.total > 0)
            rate += upper.total * TailFraction(eye + 1, offset, TailSide::Lower, threshold, &upperExtrapolated);
        point.ber = rate / total;
        point.extrapolated = lowerExtrapolated || upperExtrapolated;
    }
    point.ber = std::max(point.ber, kBerFloor);
    return point;
}

std::vector<BathtubPoint> EyeMargins::Bathtub(int eye, int stepsPerSample) const {
    if (eye < 0 || eye >= eyeCount_) throw std::out_of_range("EyeMargins: eye out of range");
    stepsPerSample = std::max(1, stepsPerSample);
    std::vector<BathtubPoint> samples;
    for (int offset = 0; offset < kStatOffsets; ++offset) samples.push_back(SamplePoint(eye, offset));
    if (stepsPerSample == 1) return samples;
    std::vector<BathtubPoint> points;
    for (int offset = 0; offset + 1 < kStatOffsets; ++offset) {
        const BathtubPoint& a = samples[offset];
        const BathtubPoint& b = samples[offset + 1];
        points.push_back(a);
        // Interpolating q instead of the rate follows the shape of a Gaussian tail: halfway
        // between 1e-3 (q 3.09) and 1e-9 (q 6.00) is q 4.54, a rate of about 2.8e-6.
        const double qa = QOf(a.ber), qb = QOf(b.ber);
        for (int step = 1; step < stepsPerSample; ++step) {
            const double t = static_cast<double>(step) / stepsPerSample;
            BathtubPoint p;
            p.phase = PhaseOf(offset + t);
            p.ber = std::isnan(a.ber) || std::isnan(b.ber) ? kNaN : std::max(GaussianTail(qa + (qb - qa) * t), kBerFloor);
            p.extrapolated = a.extrapolated || b.extrapolated;
            points.push_back(p);
        }
    }
    // The loop adds only the left end of each interval, so the last sample is added here.
    points.push_back(samples.back());
    return points;
}

std::vector<ContourLoop> EyeMargins::Contour(int eye, double ber, int stepsPerSample) const {
    if (eye < 0 || eye >= eyeCount_) throw std::out_of_range("EyeMargins: eye out of range");
    stepsPerSample = std::max(1, stepsPerSample);
    std::array<double, kStatOffsets> bottom{}, top{};
    for (int offset = 0; offset < kStatOffsets; ++offset) {
        bottom[offset] = TailValue(eye, offset, TailSide::Upper, ber);
        top[offset] = TailValue(eye + 1, offset, TailSide::Lower, ber);
    }
    // The boundaries on the fine grid, linear between the sample phases.
    const int count = (kStatOffsets - 1) * stepsPerSample + 1;
    std::vector<ContourPoint> low(count), high(count);
    for (int j = 0; j < count; ++j) {
        // The last grid point would start an interval past the end; it is kept in the final one
        // with t = 1, so offset + 1 stays in range. With 4 steps, j = 6 gives offset 1 and t =
        // 0.5.
        const int offset = std::min(j / stepsPerSample, kStatOffsets - 2);
        const double t = static_cast<double>(j - offset * stepsPerSample) / stepsPerSample;
        const double phase = PhaseOf(offset + t);
        low[j] = {phase, bottom[offset] + (bottom[offset + 1] - bottom[offset]) * t};
        high[j] = {phase, top[offset] + (top[offset + 1] - top[offset]) * t};
    }
    const auto gap = [&](int j) { return high[j].value - low[j].value; };
    const auto open = [&](int j) { return gap(j) > 0; };  // false for NaN
    // Where the opening shrinks to nothing between j and j + 1.
    const auto closing = [&](int j) {
        // The opening changes linearly between grid points: 0.2 followed by -0.1 closes at t =
        // 2/3. It works for an eye that opens as well, and the divisor is not zero since just one
        // of the two is above zero.
        const double t = gap(j) / (gap(j) - gap(j + 1));
        return ContourPoint{low[j].phase + (low[j + 1].phase - low[j].phase) * t,
                            low[j].value + (low[j + 1].value - low[j].value) * t};
    };
    std::vector<ContourLoop> loops;
    // Each unbroken run of open grid points becomes one loop, so an eye that closes in between
    // yields several.
    for (int j = 0; j < count;) {
        if (!open(j)) {
            ++j;
            continue;
        }
        int end = j;
        while (end + 1 < count && open(end + 1)) ++end;
        ContourLoop loop;
        // A closing point needs a figure on the far side. At the period's edge or next to a NaN
        // the loop ends in a vertical side instead.
        if (j > 0 && !std::isnan(gap(j - 1))) loop.push_back(closing(j - 1));
        for (int k = j; k <= end; ++k) loop.push_back(high[k]);
        if (end + 1 < count && !std::isnan(gap(end + 1))) loop.push_back(closing(end));
        // The bottom is walked backwards so that the points go round the opening in order; the
        // first point is not repeated.
        for (int k = end; k >= j; --k) loop.push_back(low[k]);
        loops.push_back(std::move(loop));
        j = end + 1;
    }
    return loops;
}

// Negative when the two tails overlap at this rate, and NaN when either level has no values.
double EyeMargins::HeightAtBer(int eye, double ber) const {
    if (eye < 0 || eye >= eyeCount_) throw std::out_of_range("EyeMargins: eye out of range");
    return TailValue(eye + 1, kSamplePointOffset, TailSide::Lower, ber) -
           TailValue(eye, kSamplePointOffset, TailSide::Upper, ber);
}

double EyeMargins::WidthAtBer(int eye, double ber) const {
    // Bathtub also checks the eye index and has to run before SamplePoint, which uses it
    // unchecked.
    const std::vector<BathtubPoint> samples = Bathtub(eye, 1);
    const BathtubPoint at = SamplePoint(eye, kSamplePointOffset);
    // The negated comparison also returns 0 when the rate at the sampling point is NaN.
    if (!(at.ber < ber)) return 0.0;
    const double qBer = QOf(ber);
    // The first sample phase outwards from the sampling point at or above
    // ber, and the crossing on the Q scale between it and the point inside
    // (the sampling point itself for the first); the edge of the period if
    // none. A sample phase on the sampling point holds its values: skipped.
    const auto edge = [&](int direction) {
        const BathtubPoint* inner = &at;
        for (int offset = direction > 0 ? 0 : kStatOffsets - 1; offset >= 0 && offset < kStatOffsets;
             offset += direction) {
            const BathtubPoint& outer = samples[offset];
            // The walk starts at the opposite end of the period, so phases behind the sampling
            // point are passed over; the tolerance absorbs rounding in equal phases.
            if (!((outer.phase - at.phase) * direction > 1e-9)) continue;
            if (std::isnan(outer.ber) || outer.ber >= ber) {
                // A rate of NaN cannot be interpolated, so the opening ends at the last phase that
                // had a figure.
                if (std::isnan(outer.ber)) return inner->phase;
                const double qInner = QOf(inner->ber), qOuter = QOf(outer.ber);
                // The inner point has the lower rate and thus the larger q: inner 7, wanted 6 and
                // outer 5 put the crossing halfway.
                const double t = (qInner - qBer) / (qInner - qOuter);
                return inner->phase + (outer.phase - inner->phase) * t;
            }
            inner = &outer;
        }
        // The sampling point itself may lie past the last sample phase, and the edge must not fall
        // inside it.
        return direction > 0 ? std::max(samples.back().phase, at.phase) : std::min(samples.front().phase, at.phase);
    };
    return edge(+1) - edge(-1);
}

std::string BathtubCsv(const std::vector<std::vector<BathtubPoint>>& bathtubs) {
    std::string text = "eye,phase,ber,extrapolated\n";
    const auto number = [&](double value) {
        char cell[32];
        const auto result = std::to_chars(cell, cell + sizeof cell, value);
        text.append(cell, result.ptr);
    };
    for (std::size_t eye = 0; eye < bathtubs.size(); ++eye)
        for (const BathtubPoint& point : bathtubs[eye]) {
            // Points without data get no row, so a reader sees a gap in the phases and not a NaN.
            if (std::isnan(point.ber)) continue;
            text += std::to_string(eye) + ',';
            // Phases on the grid print as themselves: -0.3, not -0.30000000000000004.
            number(std::round(point.phase * 1e12) / 1e12);
            text += ',';
            number(point.ber);
            text += point.extrapolated ? ",1\n" : ",0\n";
        }
    return text;
}

void AddMarginFigures(EyeMeasurements& figures, const EyeMargins& margins, double ber) {
    figures.atBer = ber;
    // Stops at the shorter of the two lists, so eyes the margins do not cover keep their figures.
    for (int e = 0; e < static_cast<int>(figures.eyes.size()) && e < margins.EyeCount(); ++e) {
        figures.eyes[e].heightAtBer = margins.HeightAtBer(e, ber);
        figures.eyes[e].widthAtBer = margins.WidthAtBer(e, ber);
    }
}

} // namespace measure
