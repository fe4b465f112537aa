// Finding error events, and the distance spectrum behind the union bound.
#include "detect/ErrorEvents.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace detect {

namespace {

// Each further instant multiplies the strings DistanceSpectrum enumerates by nearly three.
constexpr int kUnionBoundLength = 12;
constexpr double kUnionBoundReach = 4.0;  // events up to this many times d^2 min

// The output difference (1 - D)(1 + D)^n / n applied to e, squared and summed.
double DistanceSquared(const std::vector<int>& e, const std::vector<int>& coefficients, int order) {
    // The output keeps responding for order + 1 instants after the last error, so the sum runs on
    // past e. With "+" and coefficients 1, 1 at order 1, the deltas are 1, 0, -1 and the sum is 2.
    const int length = static_cast<int>(e.size()) + order + 1;
    double sum = 0.0;
    for (int x = 0; x < length; ++x) {
        int delta = 0;
        for (int m = 0; m <= order; ++m) {
            const int now = x - m >= 0 && x - m < static_cast<int>(e.size()) ? e[x - m] : 0;
            const int before = x - m - 1 >= 0 && x - m - 1 < static_cast<int>(e.size()) ? e[x - m - 1] : 0;
            delta += coefficients[m] * (now - before);
        }
        const double d = static_cast<double>(delta) / order;
        sum += d * d;
    }
    return sum;
}

// u_x changes where exactly one of e_x and e_(x-1) is an error.
int BitErrors(const std::vector<int>& e) {
    int count = 0;
    // Goes one past the end to count the change back to correct after the last error: "+" and
    // "+-+" both give 2, "+0+" gives 4.
    for (std::size_t x = 0; x <= e.size(); ++x) {
        const bool now = x < e.size() && e[x] != 0;
        const bool before = x > 0 && e[x - 1] != 0;
        count += now != before;
    }
    return count;
}

std::string Pattern(const std::vector<int>& e) {
    std::string s;
    for (int v : e) s += v > 0 ? '+' : v < 0 ? '-' : '0';
    return s;
}

} // namespace

std::vector<ErrorEvent> FindErrorEvents(const std::vector<std::int8_t>& e, int begin, int end, int order) {
    std::vector<ErrorEvent> events;
    int x = begin;
    while (x < end) {
        // Errors are rare: eight correct values at a time up to the next.
        std::uint64_t eight;
        while (x + 8 <= end && (std::memcpy(&eight, e.data() + x, sizeof eight), eight == 0)) x += 8;
        // The skip by eights can land exactly on end, where e[x] is outside the range.
        if (x == end) break;
        if (e[x] == 0) {
            ++x;
            continue;
        }
        const int start = x;
        int last = x;
        // The window moves on with last, so up to order zeros stay inside an event. At order 1,
        // "+0+" is one event, while two zeros between errors split them.
        for (int y = x + 1; y < end && y - last <= order + 1; ++y)
            if (e[y] != 0) last = y;
        // Multiplying by the first error's sign gives an event and its negative the same string.
        const int sign = e[start];
        std::string pattern;
        for (int y = start; y <= last; ++y) pattern += e[y] * sign > 0 ? '+' : e[y] == 0 ? '0' : '-';
        events.push_back({start, std::move(pattern)});
        x = last + 1;
    }
    return events;
}

std::vector<SpectrumTerm> DistanceSpectrum(signal_model::Target target, int maxLength) {
    const int order = signal_model::TargetOrder(target);
    const std::vector<int> coefficients = signal_model::TargetCoefficients(target);
    std::vector<SpectrumTerm> terms;
    // Every string of {-1, 0, +1} that starts with +1, ends in an error and
    // has no n + 1 zeros in a row.
    std::vector<int> e;
    // Depth first over one shared e: each push is popped after its recursion, and zeros counts the
    // zeros at e's tail.
    auto extend = [&](auto&& self, int zeros) -> void {
        if (e.back() != 0) {
            int weight = 0;
            for (int v : e) weight += v != 0;
            // Each nonzero entry fixes one NRZ value, a half chance each, and the 2 admits the
            // negative: "+0+" has weight 2, so 0.5.
            terms.push_back({Pattern(e), DistanceSquared(e, coefficients, order), 2.0 * std::ldexp(1.0, -weight),
                             BitErrors(e)});
        }
        if (static_cast<int>(e.size()) == maxLength) return;
        for (int v : {1, -1, 0}) {
            if (v == 0 && zeros == order) continue;
            e.push_back(v);
            self(self, v == 0 ? zeros + 1 : 0);
            e.pop_back();
        }
    };
    e.push_back(1);
    extend(extend, 0);
    // Patterns are distinct, so the tie-break fixes the order completely. UnionBoundBer and
    // MinimumDistanceSquared need the lightest term first.
    std::sort(terms.begin(), terms.end(), [](const SpectrumTerm& a, const SpectrumTerm& b) {
        return a.distanceSquared != b.distanceSquared ? a.distanceSquared < b.distanceSquared : a.pattern < b.pattern;
    });
    return terms;
}

// Six instants hold the lightest events: "+" for PR4 and EPR4, "+-+" for E2PR4 (6/9).
double MinimumDistanceSquared(signal_model::Target target) { return DistanceSpectrum(target, 6).front().distanceSquared; }

// erfc keeps its precision far out in the tail, where 1 - erf would round to 0.
double NormalTail(double x) { return 0.5 * std::erfc(x / std::numbers::sqrt2); }

double UnionBoundBer(signal_model::Target target, double sigma) {
    // Built once, on the first call. The entries must stay in order of n, since the lookup uses n
    // - 1.
    static const std::vector<SpectrumTerm> spectra[3] = {DistanceSpectrum(signal_model::Target::PR4, kUnionBoundLength),
                                                         DistanceSpectrum(signal_model::Target::EPR4, kUnionBoundLength),
                                                         DistanceSpectrum(signal_model::Target::E2PR4, kUnionBoundLength)};
    const std::vector<SpectrumTerm>& terms = spectra[signal_model::TargetOrder(target) - 1];
    const double reach = kUnionBoundReach * terms.front().distanceSquared;
    double sum = 0.0;
    for (const SpectrumTerm& t : terms) {
        // Terms ascend in distance, so none after this one can be within reach.
        if (t.distanceSquared >= reach) break;
        sum += t.probability * t.bitErrors * NormalTail(std::sqrt(t.distanceSquared) / (2.0 * sigma));
    }
    return sum;
}

} // namespace detect
