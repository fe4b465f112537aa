// Detecting a capture, lining its decided bits up with the written pattern,
// and counting.
#include "detect/CaptureCount.h"

#include "detect/Detectors.h"

#include <algorithm>
#include <array>
#include <optional>

namespace detect {

namespace {

// Sync needs the bits that fix the pattern's place without error, then at
// most kVerifyErrors errors in the kVerifyBits after them.
constexpr int kVerifyBits = 64;
constexpr int kVerifyErrors = 2;
// A file's pattern is found by the 32 bits from an instant on.
constexpr int kWordBits = 32;
// Two alignments are the same when they predict the same bits this far.
constexpr int kSameBits = 64;

// The expected written bits (0 or 1) from one instant on, in either
// direction: a PRBS's register (bit 0 the bit just before the instant) or
// a place in a file's bits, and the polarity.
class Generator {
public:
    Generator(const Pattern& pattern, std::uint64_t state, bool inverted)
        : pattern_(&pattern), state_(state), inverted_(inverted) {}

    // The bit of this instant; moves to the next.
    std::uint8_t Next() {
        std::uint8_t bit;
        if (const auto& p = pattern_->prbs) {
            bit = static_cast<std::uint8_t>(((state_ >> (p->degree - 1)) ^ (state_ >> (p->tap - 1))) & 1);
            state_ = ((state_ << 1) | bit) & ((std::uint64_t{1} << p->degree) - 1);
        } else {
            bit = pattern_->bits[state_];
            state_ = state_ + 1 == pattern_->bits.size() ? 0 : state_ + 1;
        }
        return bit ^ static_cast<std::uint8_t>(inverted_);
    }
    // The bit of the instant before; moves to it. For a PRBS, bit t - n is
    // bit t ^ bit (t - tap).
    std::uint8_t Previous() {
        std::uint8_t bit;
        if (const auto& p = pattern_->prbs) {
            bit = static_cast<std::uint8_t>(state_ & 1);
            const std::uint64_t oldest = (state_ ^ (state_ >> p->tap)) & 1;
            state_ = (state_ >> 1) | (oldest << (p->degree - 1));
        } else {
            state_ = state_ == 0 ? pattern_->bits.size() - 1 : state_ - 1;
            bit = pattern_->bits[state_];
        }
        return bit ^ static_cast<std::uint8_t>(inverted_);
    }
    bool Inverted() const { return inverted_; }

private:
    const Pattern* pattern_;
    std::uint64_t state_;
    bool inverted_;
};

// Mismatches of a generator's next count bits with bits[from ..], stopping
// once past most.
int Mismatches(Generator g, const std::uint8_t* bits, int count, int most) {
    int wrong = 0;
    for (int i = 0; i < count && wrong <= most; ++i) wrong += g.Next() != bits[i];
    return wrong;
}

// Finds the pattern's place at an instant from the decided bits there.
class Aligner {
public:
    explicit Aligner(const Pattern& pattern) : pattern_(pattern) {
        if (pattern.prbs) return;
        // Every place of the file's bits by the kWordBits bits from it on
        // (read round the end): word << 32 | place, sorted.
        const std::size_t length = pattern.bits.size();
        index_.resize(length);
        std::uint32_t word = 0;
        for (int i = 0; i < kWordBits; ++i) word = (word << 1) | pattern.bits[i % length];
        for (std::size_t p = 0; p < length; ++p) {
            index_[p] = std::uint64_t{word} << 32 | p;
            word = (word << 1) | pattern.bits[(p + kWordBits) % length];
        }
        std::sort(index_.begin(), index_.end());
    }

    // Bits needed from the instant on.
    int Window() const { return (pattern_.prbs ? pattern_.prbs->degree : kWordBits) + kVerifyBits; }

    // A generator at bits[0]'s instant that predicts bits[0 .. Window()).
    std::optional<Generator> Acquire(const std::uint8_t* bits) const {
        if (const auto& p = pattern_.prbs) {
            for (const bool inverted : {false, true}) {
                std::uint64_t state = 0;
                for (int i = 0; i < p->degree; ++i) state = (state << 1) | (bits[i] ^ static_cast<std::uint8_t>(inverted));
                if (state == 0) continue;  // the register's one state outside the sequence
                Generator g(pattern_, state, inverted);
                if (Mismatches(g, bits + p->degree, kVerifyBits, kVerifyErrors) > kVerifyErrors) continue;
                for (int i = 0; i < p->degree; ++i) g.Previous();
                return g;
            }
            return std::nullopt;
        }
        std::uint32_t word = 0;
        for (int i = 0; i < kWordBits; ++i) word = (word << 1) | bits[i];
        for (const bool inverted : {false, true}) {
            const std::uint32_t key = inverted ? ~word : word;
            auto it = std::lower_bound(index_.begin(), index_.end(), std::uint64_t{key} << 32);
            // A few candidates: a pattern with a shorter period repeats
            // each place, and those predict the same bits.
            for (int tried = 0; it != index_.end() && (*it >> 32) == key && tried < 16; ++it, ++tried) {
                const Generator g(pattern_, *it & 0xffffffffu, inverted);
                if (Mismatches(g, bits, kWordBits + kVerifyBits, kVerifyErrors) <= kVerifyErrors) return g;
            }
        }
        return std::nullopt;
    }

private:
    const Pattern& pattern_;
    std::vector<std::uint64_t> index_;
};

bool SameBits(Generator a, Generator b) {
    for (int i = 0; i < kSameBits; ++i)
        if (a.Next() != b.Next()) return false;
    return true;
}

} // namespace

CaptureDecisions DetectCapture(std::span<const double> z, signal_model::Target target) {
    const int order = signal_model::TargetOrder(target);
    const int size = static_cast<int>(z.size());
    CaptureDecisions d;
    d.slicer.resize(z.size());
    for (int x = 0; x < size; ++x) d.slicer[x] = static_cast<std::int8_t>(SliceLevel(z[x], order));
    d.viterbi.resize(z.size());
    // Lane l decides over [start_l, start_l + width) and keeps [l chunk,
    // (l + 1) chunk); both margins are at least kLaneMargin inside the
    // capture.
    const int chunk = (size + kViterbiLanes - 1) / kViterbiLanes;
    const int width = chunk + 2 * kLaneMargin;
    if (size < 2 * width) {
        const std::vector<double> all(z.begin(), z.end());
        DetectViterbi(all, 0, size, order, d.viterbi);
        return d;
    }
    std::array<const double*, kViterbiLanes> from;
    std::array<std::vector<std::int8_t>, kViterbiLanes> lanes;
    std::array<std::int8_t*, kViterbiLanes> out;
    std::array<int, kViterbiLanes> start;
    for (int lane = 0; lane < kViterbiLanes; ++lane) {
        start[lane] = std::clamp(lane * chunk - kLaneMargin, 0, size - width);
        from[lane] = z.data() + start[lane];
        lanes[lane].resize(width);
        out[lane] = lanes[lane].data();
    }
    DetectViterbiLanes(from.data(), 0, width, order, out.data());
    for (int lane = 0; lane < kViterbiLanes; ++lane) {
        const int first = lane * chunk, last = std::min(size, first + chunk);
        if (first < last)
            std::copy(lanes[lane].begin() + (first - start[lane]), lanes[lane].begin() + (last - start[lane]),
                      d.viterbi.begin() + first);
    }
    return d;
}

CaptureCount CountCaptureErrors(const CaptureDecisions& decisions, signal_model::Target target, const Pattern& pattern) {
    const int n = signal_model::TargetOrder(target);
    const int size = static_cast<int>(decisions.viterbi.size());
    const int begin = kCaptureEndBits, end = size - kCaptureEndBits;
    const Aligner aligner(pattern);
    if (end - begin < aligner.Window() + 64)
        throw SyncError("the capture's " + std::to_string(size) + " bits are too few to count errors on (" +
                        std::to_string(2 * kCaptureEndBits) + " are left out at its ends)");

    std::vector<std::uint8_t> decided(size);
    for (int x = 0; x < size; ++x) decided[x] = decisions.viterbi[x] > 0;

    // The expected written bits at every instant, alignment by alignment.
    CaptureCount result;
    result.instants = static_cast<std::uint64_t>(size);
    result.endBits = static_cast<std::uint64_t>(size - (end - begin));
    std::vector<std::uint8_t> expected(size);
    const int window = aligner.Window();
    int x = begin;
    std::optional<Generator> g;
    for (; x + window <= end && !g; ++x) g = aligner.Acquire(decided.data() + x);
    if (!g)
        throw SyncError("the decided bits match the pattern " + pattern.name +
                        " nowhere, in either polarity: another pattern, or a capture without its bit clock?");
    --x;
    result.inverted = g->Inverted();
    result.syncs = 1;
    {
        Generator back = *g;
        for (int t = x - 1; t >= 0; --t) expected[t] = back.Previous();
    }
    bool hunting = false;
    int burst = 0, lastError = -kLossGap - 1;
    for (; x < size; ++x) {
        if (hunting && x + window <= end) {
            if (const auto found = aligner.Acquire(decided.data() + x)) {
                hunting = false;
                burst = 0;
                if (!SameBits(*g, *found)) {
                    g = found;
                    ++result.syncs;
                }
            }
        }
        expected[x] = g->Next();
        if (!hunting && expected[x] != decided[x]) {
            burst = x - lastError > kLossGap ? 1 : burst + 1;
            lastError = x;
            hunting = burst >= kLossErrors;
        }
    }

    // Out of sync: every burst of kLossErrors or more that reaches into
    // [begin, end), from the first instant whose level a counted one sees.
    std::vector<std::uint8_t> outOfSync(size, 0);
    {
        int first = -1, last = -kLossGap - 1, count = 0;
        auto close = [&] {
            if (count >= kLossErrors) {
                std::fill(outOfSync.begin() + first, outOfSync.begin() + last + 1, 1);
                result.losses += last >= begin;
            }
        };
        for (int t = begin - n - 1; t < end; ++t) {
            if (expected[t] == decided[t]) continue;
            if (t - last > kLossGap) {
                close();
                first = t;
                count = 0;
            }
            ++count;
            last = t;
        }
        close();
    }

    // An instant counts when it and the n + 1 before it are in sync: its
    // noiseless level then comes from the pattern alone.
    std::vector<std::int8_t> truth(size), errors(size, 0);
    for (int t = 0; t < size; ++t) {
        truth[t] = expected[t] ? 1 : -1;
        if (!outOfSync[t]) errors[t] = static_cast<std::int8_t>((truth[t] - decisions.viterbi[t]) / 2);
    }
    std::vector<std::uint8_t> counted(size, 0);
    DetectionCounts& c = result.counts;
    int sinceLoss = n + 1;  // instants in sync up to t
    for (int t = begin; t < end; ++t) {
        sinceLoss = outOfSync[t] ? 0 : sinceLoss + 1;
        if (sinceLoss <= n + 1) continue;
        counted[t] = 1;
        ++c.bits;
        const int level = LevelTimesTwo(truth.data(), t, n);
        c.bitErrors += errors[t] != 0;
        c.viterbiLevelErrors += LevelTimesTwo(decisions.viterbi.data(), t, n) != level;
        c.slicerLevelErrors += 2 * decisions.slicer[t] != level;
    }
    if (c.bits == 0) throw SyncError("no stretch of the capture stays in sync with the pattern " + pattern.name);
    result.unsynchronisedBits = static_cast<std::uint64_t>(end - begin) - c.bits;
    if (c.bitErrors || c.viterbiLevelErrors)
        for (const ErrorEvent& event : FindErrorEvents(errors, 0, size, n))
            if (counted[event.start]) ++c.events[event.pattern];
    return result;
}

CaptureCount CountCaptureErrors(std::span<const double> z, signal_model::Target target, const Pattern& pattern) {
    return CountCaptureErrors(DetectCapture(z, target), target, pattern);
}

capture::PulseEstimate EstimateCapturePulse(const capture::Recovery& recovery, signal_model::Target target,
                                            int equaliserTaps) {
    std::vector<double> z(recovery.bits);
    for (std::size_t k = 0; k < recovery.bits; ++k)
        z[k] = recovery.signal[capture::kRecoveredSamplesPerBit * k + capture::kRecoveredSamplesPerBit / 2];
    std::vector<std::int8_t> decided;
    DetectViterbi(z, 0, static_cast<int>(z.size()), signal_model::TargetOrder(target), decided);
    capture::PulseOptions options;
    options.equaliserTaps = equaliserTaps;
    return capture::EstimatePulse(recovery.unequalised.empty() ? recovery.signal : recovery.unequalised, decided,
                                  options);
}

} // namespace detect
