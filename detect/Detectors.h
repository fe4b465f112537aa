// The two detectors on the bit-instant samples z of a target
// (1 - D)(1 + D)^n / 2n on the NRZ data:
//  - the slicer decides each instant's level alone: the nearest of the
//    target's 2n + 1 levels, the crosshairs' thresholds;
//  - the Viterbi detector finds the NRZ sequence whose noiseless output is
//    nearest to z in squared distance, on the trellis whose state is the last
//    n + 1 NRZ values (4, 8 or 16 states).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace detect {

// Decisions are made this many instants after the sample that completes
// them, from the best path (register exchange: one 64-bit survivor per
// state). A depth of 36 already gives exactly the counts of 64 for PR4 on
// the ideal channel and PR4, EPR4 and E2PR4 on a Lorentzian (3e7 bits in
// all), while 24 changes PR4's by about 2%: its two interleaves can keep two
// paths apart over long runs. 64 leaves a wide margin and fills the register.
inline constexpr int kSurvivorDepth = 64;

inline constexpr int kBinomial[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};

// Twice the integer level k of the noiseless output k / n at instant x:
// sum_m C(n, m) (a_(x-m) - a_(x-m-1)); needs x >= n + 1.
inline int LevelTimesTwo(const std::int8_t* a, int x, int order) {
    int sum = 0;
    for (int m = 0; m <= order; ++m) sum += kBinomial[order][m] * (a[x - m] - a[x - m - 1]);
    return sum;
}

// The slicer's level k (for k / n) of one sample: the nearest level.
inline int SliceLevel(double z, int order) {
    double v = z * order + (order + 0.5);  // k + n + 1/2, truncated below
    v = v < 0.0 ? 0.0 : v;
    v = v > 2 * order ? 2 * order : v;
    return static_cast<int>(v) - order;
}

// Runs the Viterbi detector over z[begin .. end) and writes the decided NRZ
// values (+1 or -1) to decided[begin .. end). It starts from no knowledge of
// the state, and the last kSurvivorDepth - 1 decisions are read from the
// best path at the end without the full delay: both ends are less reliable
// than the rest. order is n (1, 2 or 3). decided is resized to z's size.
void DetectViterbi(const std::vector<double>& z, int begin, int end, int order, std::vector<std::int8_t>& decided);

// The same for kViterbiLanes independent sequences at once (the fast way):
// z[lane] and decided[lane] for each lane, over the same instants.
inline constexpr int kViterbiLanes = 8;
void DetectViterbiLanes(const double* const* z, int begin, int end, int order, std::int8_t* const* decided);

// The sequenced amplitude margin (SAM) of each decision, in squared level
// units (the metric's units): at instant k the decided path passes through
// one state, which two paths entered at k's add-compare-select; SAM_k is the
// metric of the path that enters it the other way (the other value of the
// NRZ bit that falls off) minus that of the path entering it the decided
// way. Where the decided path is the one the add-compare-select kept, that
// is the kept path's lead, >= 0. Decisions are made kSurvivorDepth instants
// late from the best path of that moment, and can leave the path the
// add-compare-select kept at k: SAM_k < 0 there (rare, and where the fixed
// depth decided against the detector's own later choice). Without noise it
// is the squared distance of the nearest error event ending at k: 2 for
// PR4, 1 for EPR4, 2/3 or more for E2PR4. margin[k] is written for every k
// in [begin, end), NaN for the first order + 1 instants (their state
// reaches before begin). Same decisions as DetectViterbi.
void DetectViterbiMargins(const std::vector<double>& z, int begin, int end, int order,
                          std::vector<std::int8_t>& decided, std::vector<double>& margin);

// Where a detector's margins go, lane by lane: each instant's into
// margin[lane][k] (when margin is set), and those of the instants in
// [from, to) counted into counts[lane * bins + bin] (when counts is set),
// bin = clamp(floor(margin * scale + offset), 0, bins - 1). The first
// order + 1 instants, whose margins are NaN, are never counted.
struct MarginSink {
    double* const* margin = nullptr;
    std::uint32_t* counts = nullptr;
    int bins = 0;
    double scale = 0.0, offset = 0.0;
    int from = 0, to = 0;
};

// The same detector fed a run of instants at a time, for inputs made in
// slices that need not all be held at once: the decisions are exactly
// those of DetectViterbiLanes over [begin, end).
class ViterbiLanes {
public:
    // With margins, each decision's SAM (see DetectViterbiMargins) goes
    // there as Run writes the decisions; the sink's pointers must outlive
    // the detector's runs.
    ViterbiLanes(int order, int begin, int end, const MarginSink* margins = nullptr);
    ViterbiLanes(const ViterbiLanes&) = delete;
    ViterbiLanes& operator=(const ViterbiLanes&) = delete;
    // Steps through the instants from where the last call stopped (begin
    // at first) up to to, with z[lane][i] the sample of the i-th of them.
    // Every run but the one that reaches end is of an even number of
    // instants. Decisions go to decided[lane][t], absolute instants, some
    // 64 instants behind; the call that reaches end writes the rest.
    void Run(const double* const* z, int to, std::int8_t* const* decided);

    // Between runs: each state's path metric and survivor, lane by lane.
    struct State {
        int begin = 0, end = 0, next = 0;
        int pendingCount = 0, pendingFirst = 0;
        bool rebaseDue = false;
        alignas(64) std::array<double, 16 * kViterbiLanes> metric{};
        alignas(64) std::array<std::uint64_t, 16 * kViterbiLanes> survivor{};
        alignas(64) std::array<std::uint64_t, kViterbiLanes> pending{};
        // With margins: each state's metric difference (the way in with the
        // falling-off bit +1 minus the way in with it -1) at the last
        // kMarginRing instants, [instant % kMarginRing][state][lane]; and the
        // first instant whose margin is not yet written.
        double* marginRing = nullptr;
        int marginNext = 0;
        MarginSink sink;
        // The decisions of the 64 instants before marginNext, as pending.
        alignas(64) std::array<std::uint64_t, kViterbiLanes> marginPrevious{};
    };
    // Enough for the decisions of one flush of 64, made 63 instants late,
    // and looked at up to 64 instants after that.
    static constexpr int kMarginRing = 256;

private:
    int order_;
    State state_;
    std::vector<double> ring_;
};

} // namespace detect
