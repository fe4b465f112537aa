// The slicer and the Viterbi detector (register exchange, one 64-bit survivor
// per state).
#include "detect/Detectors.h"
#include "detect/Kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace detect {

namespace {

static_assert(kSurvivorDepth == 64, "decisions are gathered 64 at a time, one survivor register's worth");

// kDecisionBytes[byte]: eight NRZ decisions in memory order, value i +1
// where bit i of byte is set and -1 where it is clear.
constexpr std::array<std::uint64_t, 256> kDecisionBytes = [] {
    std::array<std::uint64_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        for (int i = 0; i < 8; ++i) table[byte] |= std::uint64_t{(byte >> i) & 1 ? 0x01u : 0xffu} << (8 * i);
    return table;
}();

// kViterbiLanes sequences at once, one per lane: the trellis has too few
// states to fill a vector, but independent blocks fill it exactly. Every lane
// does the same arithmetic as one sequence alone would.
using Lanes = double __attribute__((vector_size(8 * kViterbiLanes)));
using LaneMask = std::int64_t __attribute__((vector_size(8 * kViterbiLanes)));
using LaneBits = std::uint64_t __attribute__((vector_size(8 * kViterbiLanes)));

static_assert(kViterbiLanes == 8, "the shuffles below are written for eight lanes");

// Whether every lane of v is 0: an OR of halves, then of quarters, then of
// pairs, in registers.
[[gnu::always_inline]] inline bool AllZero(const LaneBits& lanes) {
    LaneBits v = lanes;
    v |= __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v |= __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    v |= __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
    return v[0] == 0;
}

// The samples of instants t .. t + 7 as eight lane vectors: column[i][lane]
// is z[lane][t + i]. One load per lane and an 8 x 8 transpose, instead of
// eight scalar loads per instant.
[[gnu::always_inline]] inline void LoadColumns(const double* const* z, int t, Lanes (&column)[8]) {
    Lanes row[8];
    for (int lane = 0; lane < 8; ++lane) std::memcpy(&row[lane], z[lane] + t, sizeof row[lane]);
    // Pairs of rows: a[2 k] holds rows 2k, 2k + 1 at the even instants,
    // a[2 k + 1] at the odd ones.
    Lanes a[8];
    for (int k = 0; k < 4; ++k) {
        a[2 * k] = __builtin_shufflevector(row[2 * k], row[2 * k + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        a[2 * k + 1] = __builtin_shufflevector(row[2 * k], row[2 * k + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    // Quads of rows: b[4 h + i] holds rows 4h .. 4h + 3 at instants i and
    // i + 4.
    Lanes b[8];
    for (int h = 0; h < 2; ++h) {
        const Lanes* pair = a + 4 * h;
        b[4 * h + 0] = __builtin_shufflevector(pair[0], pair[2], 0, 1, 8, 9, 4, 5, 12, 13);
        b[4 * h + 2] = __builtin_shufflevector(pair[0], pair[2], 2, 3, 10, 11, 6, 7, 14, 15);
        b[4 * h + 1] = __builtin_shufflevector(pair[1], pair[3], 0, 1, 8, 9, 4, 5, 12, 13);
        b[4 * h + 3] = __builtin_shufflevector(pair[1], pair[3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int i = 0; i < 4; ++i) {
        column[i] = __builtin_shufflevector(b[i], b[4 + i], 0, 1, 2, 3, 8, 9, 10, 11);
        column[i + 4] = __builtin_shufflevector(b[i], b[4 + i], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Steps the state through instants st.next .. to - 1, with z[lane][t - st.next]
// the sample of instant t; the call that reaches st.end also writes the
// youngest decisions.
// A detector's decisions on their way out: each step's decision goes into
// the top bit of bits, and they go to decided 64 at a time, when bit m is
// instant first + m. Kept in the state between runs of instants.
struct PendingDecisions {
    LaneBits bits;
    int count;
    int first;
    std::int8_t* const* decided;

    PendingDecisions(const ViterbiLanes::State& st, std::int8_t* const* out)
        : count(st.pendingCount), first(st.pendingFirst), decided(out) {
        std::memcpy(&bits, st.pending.data(), sizeof bits);
    }
    // decision holds each lane's decision in its top bit, nothing else.
    [[gnu::always_inline]] void Push(const LaneBits& decision) {
        bits = (bits >> 1) | decision;
        if (++count == 64) Flush();
    }
    // From a copy in memory, so that bits itself can stay in a register.
    void Flush() {
        std::array<std::uint64_t, kViterbiLanes> lanes;
        std::memcpy(lanes.data(), &bits, sizeof lanes);
        for (int lane = 0; lane < kViterbiLanes; ++lane)
            for (int byte = 0; byte < 8; ++byte) {
                const std::uint64_t values = kDecisionBytes[(lanes[lane] >> (8 * byte)) & 0xff];
                std::memcpy(decided[lane] + first + 8 * byte, &values, 8);
            }
        first += 64;
        count = 0;
    }
    void Save(ViterbiLanes::State& st) const {
        std::memcpy(st.pending.data(), &bits, sizeof bits);
        st.pendingCount = count;
        st.pendingFirst = first;
    }
    // At the input's end: the decisions gathered since the last Flush.
    void WriteRest() const {
        for (int m = 0; m < count; ++m)
            for (int lane = 0; lane < kViterbiLanes; ++lane)
                decided[lane][first + m] = (bits[lane] >> (64 - count + m)) & 1 ? 1 : -1;
    }
};

// One instant's margins, lane by lane, to the state's sink: a copy in
// locals, so that the counts' stores do not make the compiler read the
// sink's fields again.
[[gnu::always_inline]] inline void Emit(const MarginSink sink, int k, const Lanes& margin) {
    if (sink.margin)
        for (int lane = 0; lane < kViterbiLanes; ++lane) sink.margin[lane][k] = margin[lane];
    if (sink.counts && k >= sink.from && k < sink.to) {
        Lanes bin = margin * sink.scale + sink.offset;
        const double top = sink.bins - 1;
        bin = bin >= 0.0 ? bin : 0.0;  // NaN too, though none is counted
        bin = bin > top ? top : bin;
        // 32-bit indices: AVX-512 F converts eight doubles to them at once.
        using Indices = std::int32_t __attribute__((vector_size(4 * kViterbiLanes)));
        const Indices index = __builtin_convertvector(bin, Indices) + Indices{0, 1, 2, 3, 4, 5, 6, 7} * sink.bins;
        // Two indices to a 64-bit word: four extractions, not eight.
        std::uint64_t pairs[kViterbiLanes / 2];
        std::memcpy(pairs, &index, sizeof pairs);
        for (int p = 0; p < kViterbiLanes / 2; ++p) {
            ++sink.counts[static_cast<std::uint32_t>(pairs[p])];
            ++sink.counts[pairs[p] >> 32];
        }
    }
}

// The margins of the 64 instants first .. first + 63 whose decisions word
// holds (bit m: instant first + m, as pending gathers them), with the word
// before in st.marginPrevious: the ring's difference of the decided state,
// negated where the decided bit that falls off is +1. ringStates is the
// ring's states per instant (the dicodes keep two).
template <int n, int ringStates>
[[gnu::always_inline]] inline void MarginsOfWord(ViterbiLanes::State& st, const LaneBits& word, int first) {
    constexpr int kMask = ViterbiLanes::kMarginRing - 1;
    LaneBits previous;
    std::memcpy(&previous, st.marginPrevious.data(), sizeof previous);
    const MarginSink sink = st.sink;
    const double* const ring = st.marginRing;
    const int settled = st.begin + n + 1;
    // Bit j of a window: a_(k-n-1+j), so bit 0 falls off and bit n + 1 is a_k.
    const LaneBits carried = (word << (n + 1)) | (previous >> (63 - n));
    for (int m = 0; m < 64; ++m) {
        const int k = first + m;
        Lanes margin;
        if (k < settled) [[unlikely]] {
            margin = Lanes{} + std::numeric_limits<double>::quiet_NaN();
        } else {
            const LaneBits window = m >= n + 1 ? word >> (m - n - 1) : carried >> m;
            const double* slot = ring + (k & kMask) * ringStates * kViterbiLanes;
            Lanes difference;
            if constexpr (ringStates == 2) {
                Lanes low, high;
                std::memcpy(&low, slot, sizeof low);
                std::memcpy(&high, slot + kViterbiLanes, sizeof high);
                const LaneMask up = ((window >> 2) & 1) != 0;
                difference = up ? high : low;
            } else {
                for (int lane = 0; lane < kViterbiLanes; ++lane) {
                    int s = 0;
                    for (int i = 0; i <= n; ++i) s |= static_cast<int>((window[lane] >> (n + 1 - i)) & 1) << i;
                    difference[lane] = slot[s * kViterbiLanes + lane];
                }
            }
            const LaneMask falling = (window & 1) != 0;
            margin = falling ? -difference : difference;
        }
        Emit(sink, k, margin);
    }
    std::memcpy(st.marginPrevious.data(), &word, sizeof word);
    st.marginNext = first + 64;
}

// The same for the 64 instants from first on, from their decisions in
// memory: each lane's eight bytes at a time to eight bits.
template <int n, int ringStates>
[[gnu::always_inline]] inline void MarginsOfDecidedWord(ViterbiLanes::State& st, const std::int8_t* const* decided,
                                                        int first) {
    LaneBits word;
    for (int lane = 0; lane < kViterbiLanes; ++lane) {
        std::uint64_t bits = 0;
        for (int byte = 0; byte < 8; ++byte) {
            std::uint64_t values;
            std::memcpy(&values, decided[lane] + first + 8 * byte, 8);
            // +1 is 0x01 and -1 is 0xff: the clear top bits are the +1s,
            // gathered into one byte by the multiplication.
            const std::uint64_t ones = (~values >> 7) & 0x0101010101010101u;
            bits |= ((ones * 0x0102040810204080u) >> 56) << (8 * byte);
        }
        word[lane] = bits;
    }
    MarginsOfWord<n, ringStates>(st, word, first);
}

// The same for the instants from st.marginNext to end, once the youngest
// decisions are written, from the decisions themselves.
template <int n, int ringStates>
void MarginsOfDecided(ViterbiLanes::State& st, const std::int8_t* const* decided, int end) {
    constexpr int kMask = ViterbiLanes::kMarginRing - 1;
    for (int k = st.marginNext; k < end; ++k) {
        Lanes margin;
        for (int lane = 0; lane < kViterbiLanes; ++lane) {
            if (k < st.begin + n + 1) {
                margin[lane] = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            const std::int8_t* a = decided[lane];
            int s = a[k] > 0;
            if constexpr (ringStates > 2)
                for (int i = 1; i <= n; ++i) s |= (a[k - i] > 0) << i;
            const double difference = st.marginRing[((k & kMask) * ringStates + s) * kViterbiLanes + lane];
            margin[lane] = a[k - n - 1] > 0 ? -difference : difference;
        }
        Emit(st.sink, k, margin);
    }
    st.marginNext = end;
}

template <int n, bool kMargins>
[[gnu::always_inline]] inline void Viterbi(ViterbiLanes::State& st, const double* const* z, int to,
                                           std::int8_t* const* decided) {
    const int begin = st.begin;
    const int end = st.end;
    const int first = st.next;
    constexpr int kStates = 1 << (n + 1);
    constexpr int kLevels = 2 * n + 1;
    // Branch word w: bit i set when a_(t-i) = +1, i = 0 .. n + 1; its
    // output's level index k + n for the level k / n.
    constexpr auto kBranchLevel = [] {
        std::array<int, 2 * kStates> level{};
        for (int w = 0; w < 2 * kStates; ++w) {
            int sum = 0;
            for (int m = 0; m <= n; ++m) {
                const int now = (w >> m) & 1 ? 1 : -1;
                const int before = (w >> (m + 1)) & 1 ? 1 : -1;
                sum += kBinomial[n][m] * (now - before);
            }
            level[w] = sum / 2 + n;
        }
        return level;
    }();
    std::array<double, kLevels> levelValue{};
    for (int j = 0; j < kLevels; ++j) levelValue[j] = static_cast<double>(j - n) / n;

    // One trellis step from (m, r) to (nm, nr). Written for constant
    // indices, so that metrics and survivors stay in registers across the
    // two steps of the loop below.
    // With margins, each state's difference goes to the ring at slot.
    auto step = [&](const Lanes& sample, const Lanes (&m)[kStates], const LaneBits (&r)[kStates],
                    Lanes (&nm)[kStates], LaneBits (&nr)[kStates], double* slot) [[gnu::always_inline]] {
        Lanes branch[kLevels];
#pragma GCC unroll 8
        for (int j = 0; j < kLevels; ++j) {
            const Lanes d = sample - levelValue[j];
            branch[j] = d * d;
        }
        // State s holds a_t .. a_(t-n) in bits 0 .. n; its predecessors
        // differ in a_(t-n-1), the bit that falls off.
#pragma GCC unroll 16
        for (int s = 0; s < kStates; ++s) {
            const int p0 = s >> 1;
            const int p1 = p0 | (1 << n);
            const Lanes m0 = m[p0] + branch[kBranchLevel[(p0 << 1) | (s & 1)]];
            const Lanes m1 = m[p1] + branch[kBranchLevel[(p1 << 1) | (s & 1)]];
            // Selected, never branched on: the choice follows the noise.
            const LaneMask one = m1 < m0;
            nm[s] = one ? m1 : m0;
            nr[s] = ((one ? r[p1] : r[p0]) << 1) | static_cast<std::uint64_t>(s & 1);
            if constexpr (kMargins) {
                const Lanes difference = m1 - m0;
                std::memcpy(slot + kViterbiLanes * s, &difference, sizeof difference);
            }
        }
    };
    auto slotOf = [&](int t) {
        return kMargins ? st.marginRing + (t & (ViterbiLanes::kMarginRing - 1)) * kStates * kViterbiLanes : nullptr;
    };
    // The best state's survivor in each lane (the lowest state on a tie).
    auto best = [](const Lanes (&m)[kStates], const LaneBits (&r)[kStates], LaneBits& survivor)
                    [[gnu::always_inline]] {
        Lanes least = m[0];
        survivor = r[0];
#pragma GCC unroll 16
        for (int s = 1; s < kStates; ++s) {
            const LaneMask lower = m[s] < least;
            survivor = lower ? r[s] : survivor;
            least = lower ? m[s] : least;
        }
    };
    // Each step's decision is the best survivor's oldest bit.
    constexpr std::uint64_t kOldest = std::uint64_t{1} << (kSurvivorDepth - 1);
    PendingDecisions pending(st, decided);
    // Where every survivor of a lane holds the same oldest bit, so does the
    // best one: that holds at nearly every step, and is cheaper to see than
    // the best state is to find.
    auto decide = [&](int t, const Lanes (&m)[kStates], const LaneBits (&r)[kStates]) [[gnu::always_inline]] {
        if (t - (kSurvivorDepth - 1) < begin) return;
        if constexpr (kStates == 4) {
            // Four states: finding the best is cheaper than the check.
            LaneBits survivor;
            best(m, r, survivor);
            pending.Push(survivor & kOldest);
            return;
        }
        LaneBits all = r[0], any = r[0];
#pragma GCC unroll 16
        for (int s = 1; s < kStates; ++s) {
            all &= r[s];
            any |= r[s];
        }
        const LaneBits differ = (all ^ any) & kOldest;
        if (AllZero(differ)) [[likely]] {
            pending.Push(any & kOldest);
        } else {
            LaneBits survivor;
            best(m, r, survivor);
            pending.Push(survivor & kOldest);
        }
    };
    // Metrics relative to state 0 now and then, so they stay small.
    auto rebase = [](Lanes (&m)[kStates]) {
        const Lanes base = m[0];
#pragma GCC unroll 16
        for (int s = 0; s < kStates; ++s) m[s] -= base;
    };
    auto sample = [&](int t, Lanes& v) {
        for (int lane = 0; lane < kViterbiLanes; ++lane) v[lane] = z[lane][t - first];
    };

    Lanes metricA[kStates], metricB[kStates];
    LaneBits survivorA[kStates], survivorB[kStates];
    for (int s = 0; s < kStates; ++s) {
        std::memcpy(&metricA[s], st.metric.data() + kViterbiLanes * s, sizeof metricA[s]);
        std::memcpy(&survivorA[s], st.survivor.data() + kViterbiLanes * s, sizeof survivorA[s]);
    }
    Lanes value{};
    int t = first;
    // A rebase waits for the next step, so that the metrics the final best
    // path is chosen from are the ones the last step left.
    bool rebaseDue = st.rebaseDue;
    // Samples come a column of eight instants at a time, from first on,
    // where the whole column lies before to.
    Lanes column[8];
    auto pairAt = [&](int at) __attribute__((always_inline)) {
        const int phase = (at - first) & 7;
        Lanes one, two;
        if (at - phase + 8 <= to) {
            if (phase == 0) LoadColumns(z, at - first, column);
            one = column[phase];
            two = column[phase + 1];
        } else {
            sample(at, one);
            sample(at + 1, two);
        }
        if (rebaseDue) rebase(metricA);
        step(one, metricA, survivorA, metricB, survivorB, slotOf(at));
        decide(at, metricB, survivorB);
        step(two, metricB, survivorB, metricA, survivorA, slotOf(at + 1));
        decide(at + 1, metricA, survivorA);
        rebaseDue = (at & 62) == 0;
    };
    if constexpr (kMargins) {
        // Margins between runs of 64 instants, from the decisions written
        // by then, so that the trellis's loop keeps its registers.
        while (t + 1 < to) {
            const int stop = std::min(to, t + 64);
            for (; t + 1 < stop; t += 2) pairAt(t);
            while (st.marginNext + 64 <= pending.first) MarginsOfDecidedWord<n, kStates>(st, decided, st.marginNext);
        }
    } else {
        for (; t + 1 < to; t += 2) pairAt(t);
    }
    if (t < to) {
        // One instant left: only where the input ends.
        if (rebaseDue) rebase(metricA);
        sample(t, value);
        step(value, metricA, survivorA, metricB, survivorB, slotOf(t));
        decide(t, metricB, survivorB);
        ++t;
        for (int s = 0; s < kStates; ++s) {
            metricA[s] = metricB[s];
            survivorA[s] = survivorB[s];
        }
    }
    // Every word out by the end of a run, however short the runs.
    if constexpr (kMargins)
        while (st.marginNext + 64 <= pending.first) MarginsOfDecidedWord<n, kStates>(st, decided, st.marginNext);
    st.next = t;
    if (t < end) {
        for (int s = 0; s < kStates; ++s) {
            std::memcpy(st.metric.data() + kViterbiLanes * s, &metricA[s], sizeof metricA[s]);
            std::memcpy(st.survivor.data() + kViterbiLanes * s, &survivorA[s], sizeof survivorA[s]);
        }
        pending.Save(st);
        st.rebaseDue = rebaseDue;
        return;
    }
    pending.WriteRest();
    // The youngest decisions, from the best path as it stands at the end.
    LaneBits last;
    best(metricA, survivorA, last);
    for (int i = 0; i < kSurvivorDepth - 1; ++i) {
        const int at = end - 1 - i;
        if (at < begin) break;
        for (int lane = 0; lane < kViterbiLanes; ++lane) decided[lane][at] = (last[lane] >> i) & 1 ? 1 : -1;
    }
    if constexpr (kMargins) MarginsOfDecided<n, kStates>(st, decided, end);
}

// PR4 (n = 1): the output (a_t - a_(t-2)) / 2 ties each instant to the one
// two before it only, so the four-state trellis is two independent two-state
// (dicode) trellises, one over the instants an even number after begin (X)
// and one over the others (Y). The four-state metric of (a_t, a_(t-1)) is
// the sum of the two interleaves' metrics, so its choices and its best
// path are theirs: a predecessor or best state is chosen the same way (the
// lower NRZ value on a tie, as the lowest state number there), and the
// decisions are the same. Half the work per instant.
//
// In each interleave, metric[v] and survivor[v] belong to the path ending
// in a = -1 (v = 0) or +1 (v = 1); a survivor holds that interleave's own
// values, the newest in bit 0, so its bit 31 is 62 instants before its
// newest. Stored in the state as X's two, then Y's two.
template <bool kMargins>
[[gnu::always_inline]] inline void Dicodes(ViterbiLanes::State& st, const double* const* z, int to,
                                           std::int8_t* const* decided) {
    const int begin = st.begin;
    const int end = st.end;
    const int first = st.next;
    struct Interleave {
        Lanes metric[2];
        LaneBits survivor[2];
    };
    // One step of an interleave with the sample of its next instant: the
    // same branch arithmetic as the four-state step's, (z - level)^2.
    // With margins, the differences of the states a = -1, +1 go to the
    // ring at slot: the four-state trellis's difference at (a_t, a_(t-1)) is
    // its interleave's at a_t, the other interleave's metric being common.
    auto step = [](const Lanes& sample, Interleave& p, double* slot) __attribute__((always_inline)) {
        const Lanes low = sample - -1.0, mid = sample - 0.0, high = sample - 1.0;
        const Lanes down = low * low, same = mid * mid, up = high * high;
        // To -1: from -1 (level 0) or from +1 (level -1).
        const Lanes m0 = p.metric[0] + same, m1 = p.metric[1] + down;
        // To +1: from -1 (level +1) or from +1 (level 0).
        const Lanes n0 = p.metric[0] + up, n1 = p.metric[1] + same;
        const LaneMask fromOneToLow = m1 < m0, fromOneToHigh = n1 < n0;
        const LaneBits toLow = (fromOneToLow ? p.survivor[1] : p.survivor[0]) << 1;
        const LaneBits toHigh = ((fromOneToHigh ? p.survivor[1] : p.survivor[0]) << 1) | 1;
        p.metric[0] = fromOneToLow ? m1 : m0;
        p.metric[1] = fromOneToHigh ? n1 : n0;
        p.survivor[0] = toLow;
        p.survivor[1] = toHigh;
        if constexpr (kMargins) {
            const Lanes low = m1 - m0, high = n1 - n0;
            std::memcpy(slot, &low, sizeof low);
            std::memcpy(slot + kViterbiLanes, &high, sizeof high);
        }
    };
    auto slotOf = [&](int t) {
        return kMargins ? st.marginRing + (t & (ViterbiLanes::kMarginRing - 1)) * 2 * kViterbiLanes : nullptr;
    };
    // The best path's value 62 of the interleave's instants back, in the
    // top bit: the four-state decision where this interleave holds a_(t-1).
    auto oldest = [](const Interleave& p, LaneBits& bit) __attribute__((always_inline)) {
        const LaneMask higher = p.metric[1] < p.metric[0];
        bit = ((higher ? p.survivor[1] : p.survivor[0]) << 32) & (std::uint64_t{1} << 63);
    };
    PendingDecisions pending(st, decided);
    // After the step of instant t: a_(t-63) from the other interleave.
    auto decide = [&](int t, const Interleave& other) __attribute__((always_inline)) {
        if (t - (kSurvivorDepth - 1) < begin) return;
        LaneBits bit;
        oldest(other, bit);
        pending.Push(bit);
    };
    auto rebase = [](Interleave& p) {
        const Lanes base = p.metric[0];
        p.metric[0] -= base;
        p.metric[1] -= base;
    };
    auto sample = [&](int t, Lanes& v) {
        for (int lane = 0; lane < kViterbiLanes; ++lane) v[lane] = z[lane][t - first];
    };
    auto load = [&](int at, Interleave& p) {
        for (int v = 0; v < 2; ++v) {
            std::memcpy(&p.metric[v], st.metric.data() + kViterbiLanes * (at + v), sizeof p.metric[v]);
            std::memcpy(&p.survivor[v], st.survivor.data() + kViterbiLanes * (at + v), sizeof p.survivor[v]);
        }
    };
    auto store = [&](int at, const Interleave& p) {
        for (int v = 0; v < 2; ++v) {
            std::memcpy(st.metric.data() + kViterbiLanes * (at + v), &p.metric[v], sizeof p.metric[v]);
            std::memcpy(st.survivor.data() + kViterbiLanes * (at + v), &p.survivor[v], sizeof p.survivor[v]);
        }
    };

    Interleave x, y;
    load(0, x);
    load(2, y);
    bool rebaseDue = st.rebaseDue;
    int t = first;  // t - begin is even: every run but the last is even
    auto pair = [&](int at, const Lanes& one, const Lanes& two) __attribute__((always_inline)) {
        if (rebaseDue) {
            rebase(x);
            rebase(y);
        }
        step(one, x, slotOf(at));
        decide(at, y);
        step(two, y, slotOf(at + 1));
        decide(at + 1, x);
        rebaseDue = (at & 62) == 0;
    };
    // A column of eight instants at a time, its samples indexed by
    // constants so that they stay in registers.
    auto columnAt = [&](int at) __attribute__((always_inline)) {
        Lanes column[8];
        LoadColumns(z, at - first, column);
#pragma GCC unroll 4
        for (int k = 0; k < 8; k += 2) pair(at + k, column[k], column[k + 1]);
    };
    if constexpr (kMargins) {
        // Margins between runs of 64 instants, from the decisions written
        // by then, so that the trellis's loop keeps its registers.
        while (t + 8 <= to) {
            const int stop = std::min(to, t + 64);
            for (; t + 8 <= stop; t += 8) columnAt(t);
            while (st.marginNext + 64 <= pending.first) MarginsOfDecidedWord<1, 2>(st, decided, st.marginNext);
        }
    } else {
        for (; t + 8 <= to; t += 8) columnAt(t);
    }
    for (; t + 1 < to; t += 2) {
        Lanes one, two;
        sample(t, one);
        sample(t + 1, two);
        pair(t, one, two);
    }
    if (t < to) {
        // One instant left, of X: only where the input ends.
        if (rebaseDue) {
            rebase(x);
            rebase(y);
        }
        Lanes value;
        sample(t, value);
        step(value, x, slotOf(t));
        decide(t, y);
        ++t;
    }
    if constexpr (kMargins)
        while (st.marginNext + 64 <= pending.first) MarginsOfDecidedWord<1, 2>(st, decided, st.marginNext);
    st.next = t;
    if (t < end) {
        store(0, x);
        store(2, y);
        pending.Save(st);
        st.rebaseDue = rebaseDue;
        return;
    }
    pending.WriteRest();
    // The youngest decisions, from each interleave's best path at the end:
    // the newest instant's interleave gives end - 1, end - 3, ..
    const bool lastIsX = ((end - 1 - begin) & 1) == 0;
    LaneBits newest, older;
    {
        const Interleave& a = lastIsX ? x : y;
        const Interleave& b = lastIsX ? y : x;
        const LaneMask aHigher = a.metric[1] < a.metric[0], bHigher = b.metric[1] < b.metric[0];
        newest = aHigher ? a.survivor[1] : a.survivor[0];
        older = bHigher ? b.survivor[1] : b.survivor[0];
    }
    for (int i = 0; i < kSurvivorDepth - 1; ++i) {
        const int at = end - 1 - i;
        if (at < begin) break;
        const LaneBits& path = i % 2 == 0 ? newest : older;
        for (int lane = 0; lane < kViterbiLanes; ++lane) decided[lane][at] = (path[lane] >> (i / 2)) & 1 ? 1 : -1;
    }
    if constexpr (kMargins) MarginsOfDecided<1, 2>(st, decided, end);
}

[[gnu::always_inline]] inline void RunViterbiBody(ViterbiLanes::State& state, int order, const double* const* z,
                                                  int to, std::int8_t* const* decided) {
    switch (order) {
    case 1: Dicodes<false>(state, z, to, decided); return;
    case 2: Viterbi<2, false>(state, z, to, decided); return;
    default: Viterbi<3, false>(state, z, to, decided); return;
    }
}

[[gnu::always_inline]] inline void RunViterbiMarginsBody(ViterbiLanes::State& state, int order, const double* const* z,
                                                         int to, std::int8_t* const* decided) {
    switch (order) {
    case 1: Dicodes<true>(state, z, to, decided); return;
    case 2: Viterbi<2, true>(state, z, to, decided); return;
    default: Viterbi<3, true>(state, z, to, decided); return;
    }
}

// No AVX2 variant: it was slower than the generic one (BM_Simd/RunViterbi).
using RunViterbiClones = simd::Clones<&RunViterbiBody>;
constexpr simd::Variant<kernels::RunViterbiFn> kRunViterbi[] = {RunViterbiClones::kVariants[0],
                                                                RunViterbiClones::kVariants[2]};
using RunViterbiMarginsClones = simd::Clones<&RunViterbiMarginsBody>;
constexpr simd::Variant<kernels::RunViterbiMarginsFn> kRunViterbiMargins[] = {RunViterbiMarginsClones::kVariants[0],
                                                                              RunViterbiMarginsClones::kVariants[2]};

} // namespace

std::span<const simd::Variant<kernels::RunViterbiFn>> kernels::RunViterbi() { return kRunViterbi; }
std::span<const simd::Variant<kernels::RunViterbiMarginsFn>> kernels::RunViterbiMargins() {
    return kRunViterbiMargins;
}

ViterbiLanes::ViterbiLanes(int order, int begin, int end, const MarginSink* margins) : order_(order) {
    if (order < 1 || order > 3) throw std::invalid_argument("target order must be 1, 2 or 3");
    state_.begin = begin;
    state_.end = end;
    state_.next = begin;
    state_.pendingFirst = begin;
    state_.marginNext = begin;
    if (margins) {
        ring_.assign(static_cast<std::size_t>(kMarginRing) * 16 * kViterbiLanes, 0.0);
        state_.marginRing = ring_.data();
        state_.sink = *margins;
        // The first instants have no margin to count.
        state_.sink.from = std::max(state_.sink.from, begin + order + 1);
    }
}

void ViterbiLanes::Run(const double* const* z, int to, std::int8_t* const* decided) {
    if (to < state_.next || to > state_.end || ((to - state_.next) & 1 && to != state_.end))
        throw std::invalid_argument("the Viterbi detector steps an even run of instants, up to its end");
    if (state_.marginRing) {
        static const kernels::RunViterbiMarginsFn runMargins = simd::Best(kernels::RunViterbiMargins());
        runMargins(state_, order_, z, to, decided);
        return;
    }
    static const kernels::RunViterbiFn run = simd::Best(kernels::RunViterbi());
    run(state_, order_, z, to, decided);
}

void DetectViterbiLanes(const double* const* z, int begin, int end, int order, std::int8_t* const* decided) {
    ViterbiLanes detector(order, begin, end);
    std::array<const double*, kViterbiLanes> from;
    for (int lane = 0; lane < kViterbiLanes; ++lane) from[lane] = z[lane] + begin;
    detector.Run(from.data(), end, decided);
}

void DetectViterbiMargins(const std::vector<double>& z, int begin, int end, int order,
                          std::vector<std::int8_t>& decided, std::vector<double>& margin) {
    decided.resize(z.size());
    margin.assign(z.size(), std::numeric_limits<double>::quiet_NaN());
    std::array<double*, kViterbiLanes> margins;
    margins.fill(margin.data());
    MarginSink sink;
    sink.margin = margins.data();
    ViterbiLanes detector(order, begin, end, &sink);
    std::array<const double*, kViterbiLanes> from;
    from.fill(z.data() + begin);
    std::array<std::int8_t*, kViterbiLanes> out;
    out.fill(decided.data());
    detector.Run(from.data(), end, out.data());
}

void DetectViterbi(const std::vector<double>& z, int begin, int end, int order, std::vector<std::int8_t>& decided) {
    decided.resize(z.size());
    std::array<const double*, kViterbiLanes> lanes;
    lanes.fill(z.data());
    std::array<std::int8_t*, kViterbiLanes> out;
    out.fill(decided.data());
    DetectViterbiLanes(lanes.data(), begin, end, order, out.data());
}

} // namespace detect
