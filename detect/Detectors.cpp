// The slicer and the Viterbi detector (register exchange, one 64-bit survivor
// per state).
#include "detect/Detectors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Built for AVX2 and for baseline x86-64, picked at load time. Without
// contraction (see CMakeLists.txt) both give the same numbers.
#define PR4EYE_DETECT_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PR4EYE_DETECT_CLONES
#endif

namespace detect {

namespace {

template <int n>
[[gnu::always_inline]] inline void Viterbi(const double* z, int begin, int end, std::int8_t* decided) {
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

    // One trellis step from (m, r) to (nm, nr); returns the best new state.
    // Written for constant indices, so that the metrics and survivors stay in
    // registers across the two steps of the loop below.
    auto step = [&](double sample, const double (&m)[kStates], const std::uint64_t (&r)[kStates],
                    double (&nm)[kStates], std::uint64_t (&nr)[kStates]) [[gnu::always_inline]] {
        double branch[kLevels];
#pragma GCC unroll 8
        for (int j = 0; j < kLevels; ++j) {
            const double d = sample - levelValue[j];
            branch[j] = d * d;
        }
        // State s holds a_t .. a_(t-n) in bits 0 .. n; its predecessors
        // differ in a_(t-n-1), the bit that falls off.
#pragma GCC unroll 16
        for (int s = 0; s < kStates; ++s) {
            const int p0 = s >> 1;
            const int p1 = p0 | (1 << n);
            const double m0 = m[p0] + branch[kBranchLevel[(p0 << 1) | (s & 1)]];
            const double m1 = m[p1] + branch[kBranchLevel[(p1 << 1) | (s & 1)]];
            // Branch-free: the choice follows the noise, so a branch on it
            // would be mispredicted half the time.
            const std::uint64_t one = -static_cast<std::uint64_t>(m1 < m0);
            nm[s] = std::min(m0, m1);
            nr[s] = (((r[p0] & ~one) | (r[p1] & one)) << 1) | static_cast<std::uint64_t>(s & 1);
        }
        int best = 0;
        double least = nm[0];
#pragma GCC unroll 16
        for (int s = 1; s < kStates; ++s) {
            best = nm[s] < least ? s : best;
            least = std::min(least, nm[s]);
        }
        return best;
    };
    auto decide = [&](int t, const std::uint64_t (&r)[kStates], int best) {
        const int old = t - (kSurvivorDepth - 1);
        if (old >= begin) decided[old] = (r[best] >> (kSurvivorDepth - 1)) & 1 ? 1 : -1;
    };
    // Metrics relative to state 0 now and then, so they stay small.
    auto rebase = [](double (&m)[kStates]) {
        const double base = m[0];
#pragma GCC unroll 16
        for (int s = 0; s < kStates; ++s) m[s] -= base;
    };

    double metricA[kStates] = {}, metricB[kStates];
    std::uint64_t survivorA[kStates] = {}, survivorB[kStates];
    int best = 0;
    int t = begin;
    for (; t + 1 < end; t += 2) {
        best = step(z[t], metricA, survivorA, metricB, survivorB);
        decide(t, survivorB, best);
        best = step(z[t + 1], metricB, survivorB, metricA, survivorA);
        decide(t + 1, survivorA, best);
        if ((t & 62) == 0) rebase(metricA);
    }
    if (t < end) {
        best = step(z[t], metricA, survivorA, metricB, survivorB);
        decide(t, survivorB, best);
        std::copy(std::begin(survivorB), std::end(survivorB), std::begin(survivorA));
    }
    // The youngest decisions, from the best path as it stands at the end.
    for (int i = 0; i < kSurvivorDepth - 1; ++i) {
        const int at = end - 1 - i;
        if (at < begin) break;
        decided[at] = (survivorA[best] >> i) & 1 ? 1 : -1;
    }
}

} // namespace

PR4EYE_DETECT_CLONES void DetectViterbi(const std::vector<double>& z, int begin, int end, int order,
                                       std::vector<std::int8_t>& decided) {
    decided.resize(z.size());
    switch (order) {
    case 1: Viterbi<1>(z.data(), begin, end, decided.data()); return;
    case 2: Viterbi<2>(z.data(), begin, end, decided.data()); return;
    case 3: Viterbi<3>(z.data(), begin, end, decided.data()); return;
    }
    throw std::invalid_argument("target order must be 1, 2 or 3");
}

} // namespace detect
