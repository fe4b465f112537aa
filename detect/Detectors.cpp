// The slicer and the Viterbi detector (register exchange, one 64-bit survivor
// per state).
#include "detect/Detectors.h"

#include <array>
#include <cmath>
#include <stdexcept>

namespace detect {

namespace {

constexpr std::array<std::array<int, 4>, 4> kBinomial{{{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}}};

template <int n>
void Viterbi(const double* z, int begin, int end, std::int8_t* decided) {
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

    std::array<double, kStates> metric{};
    std::array<std::uint64_t, kStates> survivor{};
    int best = 0;
    for (int t = begin; t < end; ++t) {
        std::array<double, kLevels> branch;
        for (int j = 0; j < kLevels; ++j) {
            const double d = z[t] - levelValue[j];
            branch[j] = d * d;
        }
        std::array<double, kStates> nextMetric;
        std::array<std::uint64_t, kStates> nextSurvivor;
        // State s holds a_t .. a_(t-n) in bits 0 .. n; its predecessors
        // differ in a_(t-n-1), the bit that falls off.
        for (int s = 0; s < kStates; ++s) {
            const int p0 = s >> 1;
            const int p1 = p0 | (1 << n);
            const double m0 = metric[p0] + branch[kBranchLevel[(p0 << 1) | (s & 1)]];
            const double m1 = metric[p1] + branch[kBranchLevel[(p1 << 1) | (s & 1)]];
            const bool one = m1 < m0;
            nextMetric[s] = one ? m1 : m0;
            nextSurvivor[s] = ((one ? survivor[p1] : survivor[p0]) << 1) | static_cast<std::uint64_t>(s & 1);
        }
        best = 0;
        for (int s = 1; s < kStates; ++s)
            if (nextMetric[s] < nextMetric[best]) best = s;
        const double least = nextMetric[best];
        // Metrics relative to the best, so they stay small over any length.
        for (int s = 0; s < kStates; ++s) metric[s] = nextMetric[s] - least;
        survivor = nextSurvivor;
        const int old = t - (kSurvivorDepth - 1);
        if (old >= begin) decided[old] = (survivor[best] >> (kSurvivorDepth - 1)) & 1 ? 1 : -1;
    }
    // The youngest decisions, from the best path as it stands at the end.
    for (int i = 0; i < kSurvivorDepth - 1; ++i) {
        const int t = end - 1 - i;
        if (t < begin) break;
        decided[t] = (survivor[best] >> i) & 1 ? 1 : -1;
    }
}

} // namespace

int LevelTimesTwoN(const std::int8_t* a, int x, int order) {
    int sum = 0;
    for (int m = 0; m <= order; ++m) sum += kBinomial[order][m] * (a[x - m] - a[x - m - 1]);
    return sum;
}

int SliceLevel(double z, int order) {
    const double k = std::floor(z * order + 0.5);
    if (k > order) return order;
    if (k < -order) return -order;
    return static_cast<int>(k);
}

void DetectViterbi(const std::vector<double>& z, int begin, int end, int order, std::vector<std::int8_t>& decided) {
    decided.assign(z.size(), 0);
    switch (order) {
    case 1: Viterbi<1>(z.data(), begin, end, decided.data()); return;
    case 2: Viterbi<2>(z.data(), begin, end, decided.data()); return;
    case 3: Viterbi<3>(z.data(), begin, end, decided.data()); return;
    }
    throw std::invalid_argument("target order must be 1, 2 or 3");
}

} // namespace detect
