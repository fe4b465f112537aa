// The detectors and the error counting: noiseless runs, the error events and
// gains that theory predicts, reproducibility over threads and shards, and
// the background workers' stopping and failures.
#include "detect/BitChannel.h"
#include "detect/Confidence.h"
#include "detect/CounterRandom.h"
#include "detect/Detectors.h"
#include "detect/ErrorEvents.h"
#include "detect/ErrorRateRun.h"
#include "detect/LiveCount.h"
#include "detect/SnrSweep.h"
#include "detect/Workers.h"
#include "signal/SignalModel.h"

#include <Random123/philox.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace detect;

namespace {

signal_model::ChannelSettings Settings(signal_model::Target target, signal_model::ChannelKind kind, std::optional<double> snrDb) {
    signal_model::ChannelSettings s;
    s.target = target;
    s.channel = kind;
    s.snrDb = snrDb;
    if (kind == signal_model::ChannelKind::Lorentzian) s.density = 2.0;
    return s;
}

DetectionCounts Count(const signal_model::ChannelSettings& settings, StopRule rule, int threads = 1) {
    return *RunPoint(BitChannel(settings), rule, threads);
}

std::string MostFrequent(const EventCounts& events) {
    return std::max_element(events.begin(), events.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

struct ChannelCase {
    signal_model::Target target;
    signal_model::ChannelKind kind;
};
void PrintTo(const ChannelCase& c, std::ostream* os) {
    *os << signal_model::TargetName(c.target) << ' ' << signal_model::ChannelKindName(c.kind);
}
std::string CaseName(const testing::TestParamInfo<ChannelCase>& info) {
    return std::string(signal_model::TargetName(info.param.target)) + "_" + std::string(signal_model::ChannelKindName(info.param.kind));
}

class EveryChannel : public testing::TestWithParam<ChannelCase> {};

TEST_P(EveryChannel, NoNoiseMeansNoErrors) {
    const DetectionCounts c = Count(Settings(GetParam().target, GetParam().kind, std::nullopt), {1, 4 * kBlockBits});
    EXPECT_EQ(c.bits, 4u * kBlockBits);
    EXPECT_EQ(c.bitErrors, 0u);
    EXPECT_EQ(c.viterbiLevelErrors, 0u);
    EXPECT_EQ(c.slicerLevelErrors, 0u);
    EXPECT_TRUE(c.events.empty());
}

TEST_P(EveryChannel, NoisyRunsMeetTheStoppingRule) {
    const StopRule rule{50, 64 * kBlockBits};
    const DetectionCounts c = Count(Settings(GetParam().target, GetParam().kind, 12.0), rule);
    EXPECT_TRUE(rule.EnoughErrors(c) || c.bits >= rule.maxBits);
    // The Viterbi never does worse on levels than the slicer by more than
    // chance would allow.
    EXPECT_LE(c.viterbiLevelErrors, c.slicerLevelErrors + 3 * std::sqrt(double(c.slicerLevelErrors)) + 10);
    std::uint64_t eventErrors = 0;
    for (const auto& [pattern, count] : c.events) {
        ASSERT_EQ(pattern.front(), '+');
        ASSERT_NE(pattern.back(), '0');
        eventErrors += count;
    }
    EXPECT_GT(eventErrors, 0u);
}

// Blocks run side by side, one per lane, must not see each other: a full
// group of scattered blocks and a part group each count as every block
// alone, in a workspace of its own.
TEST_P(EveryChannel, EachLaneCountsAsItsBlockAlone) {
    const signal_model::ChannelSettings settings = Settings(GetParam().target, GetParam().kind, 12.0);
    const BitChannel channel(settings);
    const PointKey key = KeyFor(settings);
    for (const int group : {kViterbiLanes, 3}) {
        std::vector<std::uint64_t> blocks(group);
        for (int i = 0; i < group; ++i) blocks[i] = 5 + 7 * static_cast<std::uint64_t>(i * i);
        BlockWorkspace together;
        std::vector<DetectionCounts> counts(group);
        SimulateBlocks(channel, key, blocks.data(), group, together, counts.data());
        for (int i = 0; i < group; ++i) {
            BlockWorkspace alone;
            const DetectionCounts expected = SimulateBlock(channel, key, blocks[i], alone);
            ASSERT_GT(expected.bitErrors, 0u) << "the check needs errors";
            EXPECT_EQ(counts[i], expected) << "lane " << i << " of " << group;
        }
    }
}

// NRZ data with runs of every length, the same for every test that wants it.
std::vector<std::int8_t> MixedData(int size) {
    std::vector<std::int8_t> data(size);
    std::int8_t level = 1;
    for (std::size_t x = 0; x < data.size(); ++x) {
        if ((x * 2654435761u >> 7) & 1) level = static_cast<std::int8_t>(-level);
        data[x] = level;
    }
    return data;
}

// The jittered path takes each transition's response in closed form at its
// moved time; with a vanishing jitter it must give the look-up path's
// samples, at the instants and off them.
TEST_P(EveryChannel, VanishingJitterGivesTheSamplesWithout) {
    for (const double phase : {0.0, 0.35, -0.5}) {
        signal_model::ChannelSettings plain = Settings(GetParam().target, GetParam().kind, std::nullopt);
        plain.phase = phase;
        signal_model::ChannelSettings jittered = plain;
        jittered.jitter = 1e-6;  // moves a transition by about 1e-5 samples
        const BitChannel a(plain), b(jittered);
        const std::vector<std::int8_t> data = MixedData(2 * kChannelPad + 500);
        NormalStream noise(1, 1, 0, Stream::Noise), jitter(1, 1, 0, Stream::Jitter);
        BitChannel::Slices scratch;
        std::vector<double> za, zb;
        a.Receive(data, noise, jitter, za, scratch);
        b.Receive(data, noise, jitter, zb, scratch);
        for (int x = kChannelPad; x < static_cast<int>(data.size()) - kChannelPad; ++x)
            ASSERT_NEAR(za[x], zb[x], 1e-4) << "instant " << x << ", phase " << phase;
    }
}

// Off the instants the noiseless samples are the display's read-back there:
// the sum of the transitions' responses after the equaliser, as ReadChannel
// samples them at ten samples per bit (a phase of a multiple of 0.1 T lands
// on one of its samples; 0.5 is the midpoint between instants).
TEST_P(EveryChannel, ShiftedSamplesAreTheReadBackBetweenInstants) {
    for (const double phase : {0.5, -0.5, 0.3, -0.1}) {
        signal_model::ChannelSettings settings = Settings(GetParam().target, GetParam().kind, std::nullopt);
        settings.phase = phase;
        const BitChannel channel(settings);
        const signal_model::TransitionResponse response = signal_model::ReadChannel(settings).Response();
        const int shift = static_cast<int>(std::lround(signal_model::kSamplesPerBit * phase));
        auto at = [&](int offset) {
            const int i = offset - response.firstOffset;
            return i >= 0 && i < static_cast<int>(response.equalised.size()) ? response.equalised[i] : 0.0;
        };
        const std::vector<std::int8_t> data = MixedData(2 * kChannelPad + 300);
        NormalStream noise(1, 1, 0, Stream::Noise), jitter(1, 1, 0, Stream::Jitter);
        BitChannel::Slices scratch;
        std::vector<double> z;
        channel.Receive(data, noise, jitter, z, scratch);
        for (int x = kChannelPad; x < static_cast<int>(data.size()) - kChannelPad; ++x) {
            double expected = 0.0;
            for (int k = 1; k < static_cast<int>(data.size()); ++k)
                expected += (data[k] - data[k - 1]) / 2.0 *
                            at(signal_model::kFirstUnitSample + signal_model::kSamplesPerBit * (x - k) + shift);
            ASSERT_NEAR(z[x], expected, 1e-12) << "instant " << x << ", phase " << phase;
        }
    }
}

// Samples made a slice at a time are those of the block made at once, bit
// for bit, whatever the slices' lengths, with jitter or without; and each
// slice's slicer count is that of its samples.
// What the detectors sample at half a bit is what the picture draws there:
// the display's synthesis of the same data, at the sample midway between
// instants, to its single precision.
TEST_P(EveryChannel, HalfABitLateSamplesAreTheDisplaysMidpoints) {
    signal_model::ChannelSettings settings = Settings(GetParam().target, GetParam().kind, std::nullopt);
    settings.phase = 0.5;
    const BitChannel channel(settings);
    // Slot s of the display is data index s; its first transition is
    // positive, and none is written at slot 0, as none comes before x = 0.
    signal_model::SlotBits bits;
    std::vector<std::int8_t> a(signal_model::kSlotCount);
    a[0] = -1;
    for (int s = 1; s < signal_model::kSlotCount; ++s) {
        bits[s] = (s * 2654435761u >> 9) & 1;
        a[s] = static_cast<std::int8_t>(bits[s] ? -a[s - 1] : a[s - 1]);
    }
    signal_model::BuildPulseTable();
    const signal_model::Synthesis shown = signal_model::ReadChannel(settings).Synthesize(bits);
    NormalStream noise(1, 1, 0, Stream::Noise), jitter(1, 1, 0, Stream::Jitter);
    BitChannel::Slices scratch;
    std::vector<double> z;
    channel.Receive(a, noise, jitter, z, scratch);
    for (int x = kChannelPad; x < signal_model::kSlotCount - kChannelPad; ++x) {
        const int midpoint = signal_model::kFirstUnitSample + signal_model::kSamplesPerBit * x + 5;
        ASSERT_NEAR(z[x], shown.waveform[midpoint], 2e-6) << "instant " << x;
    }
}

TEST_P(EveryChannel, SlicesMakeTheSamplesOfTheWholeBlock) {
    for (const auto& [jitter, phase] : {std::pair{0.0, 0.0}, {0.05, 0.0}, {0.0, 0.25}}) {
        signal_model::ChannelSettings settings = Settings(GetParam().target, GetParam().kind, 12.0);
        settings.jitter = jitter;
        settings.phase = phase;
        const BitChannel channel(settings);
        const int n = channel.Order();
        const int size = 2 * kChannelPad + 1001, end = size - kChannelPad;
        std::vector<std::int8_t> a(size);
        WordStream bits(4, 5, 6, Stream::Data);
        for (std::int8_t& value : a) value = bits.Next() & 1 ? 1 : -1;

        NormalStream noise(4, 5, 6, Stream::Noise), jitterDraws(4, 5, 6, Stream::Jitter);
        BitChannel::Slices slices;
        std::vector<double> whole;
        channel.Receive(a, noise, jitterDraws, whole, slices);

        NormalStream noiseAgain(4, 5, 6, Stream::Noise), jitterAgain(4, 5, 6, Stream::Jitter);
        slices.Start(channel, a.data(), size, noiseAgain, jitterAgain);
        const int sliceFrom = kChannelPad + 5, sliceTo = end - 5;
        std::vector<double> z(size);
        int from = kChannelPad;
        for (const int length : {1, 7, 64, 300, 2, 1000}) {
            const int to = std::min(end, from + length);
            const std::uint64_t errors = slices.Fill(to, z.data() + from, sliceFrom, sliceTo);
            std::uint64_t expected = 0;
            for (int x = std::max(from, sliceFrom); x < std::min(to, sliceTo); ++x)
                expected += 2 * SliceLevel(z[x], n) != LevelTimesTwo(a.data(), x, n);
            EXPECT_EQ(errors, expected) << "slice from " << from << ", jitter " << jitter;
            from = to;
        }
        ASSERT_EQ(from, end);
        for (int x = kChannelPad; x < end; ++x) ASSERT_EQ(z[x], whole[x]) << "instant " << x << ", jitter " << jitter;
    }
}

INSTANTIATE_TEST_SUITE_P(Detect, EveryChannel,
                         testing::Values(ChannelCase{signal_model::Target::PR4, signal_model::ChannelKind::Ideal},
                                         ChannelCase{signal_model::Target::EPR4, signal_model::ChannelKind::Ideal},
                                         ChannelCase{signal_model::Target::E2PR4, signal_model::ChannelKind::Ideal},
                                         ChannelCase{signal_model::Target::PR4, signal_model::ChannelKind::Lorentzian},
                                         ChannelCase{signal_model::Target::EPR4, signal_model::ChannelKind::Lorentzian},
                                         ChannelCase{signal_model::Target::E2PR4, signal_model::ChannelKind::Lorentzian}),
                         CaseName);

struct EventCase {
    signal_model::Target target;
    double snrDb;
    std::vector<std::string> expected;  // the minimum-distance events
};
void PrintTo(const EventCase& c, std::ostream* os) { *os << signal_model::TargetName(c.target) << " at " << c.snrDb << " dB"; }

class MinimumDistanceEvent : public testing::TestWithParam<EventCase> {};

TEST_P(MinimumDistanceEvent, IsTheMostFrequentAtHighSnr) {
    const EventCase& c = GetParam();
    const DetectionCounts counts = Count(Settings(c.target, signal_model::ChannelKind::Ideal, c.snrDb), {200, 400 * kBlockBits}, 2);
    ASSERT_GE(counts.bitErrors, 100u);
    const std::string top = MostFrequent(counts.events);
    EXPECT_NE(std::find(c.expected.begin(), c.expected.end(), top), c.expected.end()) << top;
}

INSTANTIATE_TEST_SUITE_P(Detect, MinimumDistanceEvent,
                         testing::Values(EventCase{signal_model::Target::PR4, 17.0, {"+", "+0+"}},
                                         EventCase{signal_model::Target::EPR4, 19.0, {"+", "+-+"}},
                                         EventCase{signal_model::Target::E2PR4, 20.5, {"+-+"}}),
                         [](const testing::TestParamInfo<EventCase>& info) {
                             return std::string(signal_model::TargetName(info.param.target));
                         });

TEST(DistanceSpectrum, MinimumDistancesInLevelUnits) {
    EXPECT_DOUBLE_EQ(MinimumDistanceSquared(signal_model::Target::PR4), 2.0);
    EXPECT_DOUBLE_EQ(MinimumDistanceSquared(signal_model::Target::EPR4), 1.0);
    EXPECT_DOUBLE_EQ(MinimumDistanceSquared(signal_model::Target::E2PR4), 2.0 / 3.0);
    const std::vector<SpectrumTerm> pr4 = DistanceSpectrum(signal_model::Target::PR4, 3);
    // "+0+": d^2 2 (the interleaves' errors cancel), four bit errors, data
    // admit it with probability 2 * 1/4.
    const auto plus0plus = std::find_if(pr4.begin(), pr4.end(), [](const auto& t) { return t.pattern == "+0+"; });
    ASSERT_NE(plus0plus, pr4.end());
    EXPECT_DOUBLE_EQ(plus0plus->distanceSquared, 2.0);
    EXPECT_EQ(plus0plus->bitErrors, 4);
    EXPECT_DOUBLE_EQ(plus0plus->probability, 0.5);
}

TEST(ErrorEvents, RunsSplitAtNPlusOneCorrectBits) {
    // PR4 (n = 1): one correct bit keeps a run together, two split it.
    const std::vector<std::int8_t> e{0, -1, 0, -1, 0, 0, 1, -1, 1, 0, 0, 0, 1};
    const std::vector<ErrorEvent> events = FindErrorEvents(e, 0, static_cast<int>(e.size()), 1);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].pattern, "+0+");
    EXPECT_EQ(events[0].start, 1);
    EXPECT_EQ(events[1].pattern, "+-+");
    EXPECT_EQ(events[2].pattern, "+");
    // EPR4 (n = 2): two correct bits still belong to the event.
    EXPECT_EQ(FindErrorEvents({1, 0, 0, -1}, 0, 4, 2).front().pattern, "+00-");
}

TEST(Confidence, WilsonIntervalKnownValues) {
    const Interval none = WilsonInterval(0, 1000000);
    EXPECT_EQ(none.low, 0.0);
    EXPECT_NEAR(none.high, 3.8415 / (1e6 + 3.8415), 1e-9);
    const Interval half = WilsonInterval(50, 100);
    EXPECT_NEAR(half.low, 0.4038, 1e-4);
    EXPECT_NEAR(half.high, 0.5962, 1e-4);
}

TEST(NormalStream, MomentsAndTail) {
    NormalStream normal(1, 2, 3, Stream::Noise);
    const int count = 4'000'000;
    double sum = 0, squares = 0;
    int beyond3 = 0;
    for (int i = 0; i < count; ++i) {
        const double x = normal.Next();
        sum += x;
        squares += x * x;
        beyond3 += std::abs(x) > 3.0;
    }
    EXPECT_NEAR(sum / count, 0.0, 0.003);
    EXPECT_NEAR(squares / count, 1.0, 0.003);
    // 2 Q(3) = 0.0026998: about 10800 of them, sd about 104.
    EXPECT_NEAR(beyond3, 2 * NormalTail(3.0) * count, 500);
}

// Fill is the fast path of every block's noise: vectors over a batch's
// words, the rare words outside their rectangles fixed up afterwards. Its
// values must be Next()'s bit for bit (scaled), through pieces that start
// and end anywhere in a batch, across batch boundaries, and over enough
// words that the wedge, the tail and their retries all come up.
TEST(NormalStream, FillGivesNextsValues) {
    const double scale = 0.3;
    NormalStream one(5, 6, 7, Stream::Noise), batched(5, 6, 7, Stream::Noise);
    std::vector<double> values;
    int beyondTail = 0, checked = 0;
    for (int piece : {1, 7, 255, 3, 16, 17, 513, 4096, 20000, 100000, 31, 250000}) {
        values.assign(piece, 0.0);
        batched.Fill(values.data(), piece, scale);
        for (double value : values) {
            const double expected = one.Next();
            // Bit for bit: a zero's sign too.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(scale * expected))
                << "value " << checked << ": " << value << " against " << scale * expected;
            beyondTail += std::abs(expected) > 3.654152885361008796;
            ++checked;
        }
    }
    // About 1 value in 4,000 lies in the tail: the retry stream was used.
    EXPECT_GT(beyondTail, 20);
}

// The batched words must be the reference generator's, across batch
// boundaries and with every counter word in use, or every count would move.
TEST(WordStream, WordsAreRandom123sPhilox) {
    // Random123's known answer for key 0 and counter 0.
    WordStream zero(0, 0, 0, 0u);
    for (std::uint32_t expected : {0x6627e8d5u, 0xe169c58du, 0xbc57ac4cu, 0x9b00dbd8u}) EXPECT_EQ(zero.Next(), expected);

    struct Case {
        std::uint32_t key0, key1;
        std::uint64_t block;
        std::uint32_t stream;
    };
    for (const Case& c : {Case{1, 2, 3, 1}, Case{0xa4093822u, 0x299f31d0u, 0x13198a2e85a308d3u, 0x03707344u},
                          Case{0xffffffffu, 0xffffffffu, ~std::uint64_t{0}, 0xffffffffu}}) {
        WordStream words(c.key0, c.key1, c.block, c.stream);
        const r123::Philox4x32::key_type key = {{c.key0, c.key1}};
        for (std::uint32_t call = 0; call < 3 * WordStream::kBatch / 4 + 5; ++call) {
            const r123::Philox4x32::ctr_type counter = {
                {call, static_cast<std::uint32_t>(c.block), static_cast<std::uint32_t>(c.block >> 32), c.stream}};
            const r123::Philox4x32::ctr_type expected = r123::Philox4x32()(counter, key);
            for (int j = 0; j < 4; ++j) ASSERT_EQ(words.Next(), expected.v[j]) << "call " << call << " word " << j;
        }
    }
}

// The detector as the textbook writes it: every step finds the best state,
// and its survivor's oldest bit is the decision. The fast one must decide
// the same, whatever the length (shorter than the survivor depth, odd, not a
// multiple of it).
std::vector<std::int8_t> PlainViterbi(const std::vector<double>& z, int begin, int end, int n) {
    const int states = 1 << (n + 1);
    auto level = [&](int w) {
        int sum = 0;
        for (int m = 0; m <= n; ++m) sum += kBinomial[n][m] * (((w >> m) & 1 ? 1 : -1) - ((w >> (m + 1)) & 1 ? 1 : -1));
        return static_cast<double>(sum / 2) / n;
    };
    std::vector<double> metric(states, 0.0), next(states);
    std::vector<std::uint64_t> survivor(states, 0), nextSurvivor(states);
    std::vector<std::int8_t> decided(z.size(), 0);
    int best = 0;
    for (int t = begin; t < end; ++t) {
        for (int s = 0; s < states; ++s) {
            const int p0 = s >> 1, p1 = p0 | (1 << n);
            const double d0 = z[t] - level((p0 << 1) | (s & 1)), d1 = z[t] - level((p1 << 1) | (s & 1));
            const double m0 = metric[p0] + d0 * d0, m1 = metric[p1] + d1 * d1;
            next[s] = m1 < m0 ? m1 : m0;
            nextSurvivor[s] = ((m1 < m0 ? survivor[p1] : survivor[p0]) << 1) | static_cast<std::uint64_t>(s & 1);
        }
        metric.swap(next);
        survivor.swap(nextSurvivor);
        best = 0;
        for (int s = 1; s < states; ++s)
            if (metric[s] < metric[best]) best = s;
        if (t - (kSurvivorDepth - 1) >= begin) decided[t - (kSurvivorDepth - 1)] = survivor[best] >> 63 ? 1 : -1;
    }
    for (int i = 0; i < kSurvivorDepth - 1 && end - 1 - i >= begin; ++i)
        decided[end - 1 - i] = (survivor[best] >> i) & 1 ? 1 : -1;
    return decided;
}

TEST(Viterbi, DecidesAsThePlainDetectorForAnyLength) {
    for (int n = 1; n <= 3; ++n)
        for (int length : {1, 2, 63, 64, 65, 127, 130, 1001}) {
            const int begin = 5, end = begin + length;
            std::vector<double> z(end + 3, 0.0);
            NormalStream noise(3, static_cast<std::uint32_t>(n), static_cast<std::uint64_t>(length), Stream::Noise);
            std::int8_t a[4] = {1, 1, 1, 1};
            for (int t = begin; t < end; ++t) {
                for (int m = 3; m > 0; --m) a[m] = a[m - 1];
                a[0] = (t * 2654435761u >> 9) & 1 ? a[1] : static_cast<std::int8_t>(-a[1]);
                int sum = 0;
                for (int m = 0; m <= n; ++m) sum += kBinomial[n][m] * (a[m] - (m + 1 <= 3 ? a[m + 1] : a[3]));
                z[t] = static_cast<double>(sum / 2) / n + 0.35 * noise.Next();
            }
            std::vector<std::int8_t> fast;
            DetectViterbi(z, begin, end, n, fast);
            const std::vector<std::int8_t> plain = PlainViterbi(z, begin, end, n);
            for (int t = begin; t < end; ++t)
                ASSERT_EQ(fast[t], plain[t]) << "order " << n << ", length " << length << ", instant " << t;

            // Fed in runs of even lengths that are not whole columns of
            // eight, the last one odd where the input is, it decides the same.
            std::vector<std::int8_t> runs(z.size(), 0);
            ViterbiLanes detector(n, begin, end);
            std::array<const double*, kViterbiLanes> from;
            std::array<std::int8_t*, kViterbiLanes> to;
            to.fill(runs.data());
            int next = begin;
            for (int run = 0; next < end; ++run) {
                const int stop = std::min(end, next + std::array{2, 6, 62, 10, 130}[run % 5]);
                from.fill(z.data() + next);
                detector.Run(from.data(), stop, to.data());
                next = stop;
            }
            for (int t = begin; t < end; ++t)
                ASSERT_EQ(runs[t], plain[t]) << "in runs: order " << n << ", length " << length << ", instant " << t;
        }
}

// Exact counts of a few blocks per channel, as the plain scalar code
// gave them: a faster generator, channel, detector or
// count that changes any number shows here first. Six blocks: one group of
// lanes, not full.
struct KnownCounts {
    signal_model::Target target;
    signal_model::ChannelKind kind;
    double snrDb;
    double jitter;
    std::uint64_t bitErrors, viterbiLevelErrors, slicerLevelErrors, eventTotal;
    std::size_t eventKinds;
};
void PrintTo(const KnownCounts& c, std::ostream* os) {
    *os << signal_model::TargetName(c.target) << ' ' << signal_model::ChannelKindName(c.kind) << " at " << c.snrDb << " dB, jitter " << c.jitter;
}

class FixedSeed : public testing::TestWithParam<KnownCounts> {};

TEST_P(FixedSeed, GivesTheKnownCounts) {
    const KnownCounts& k = GetParam();
    signal_model::ChannelSettings settings = Settings(k.target, k.kind, k.snrDb);
    settings.jitter = k.jitter;
    settings.seed = 7;
    const DetectionCounts c = Count(settings, {~std::uint64_t{0}, 6 * kBlockBits});
    std::uint64_t total = 0;
    for (const auto& [pattern, count] : c.events) total += count;
    EXPECT_EQ(c.bits, 6u * kBlockBits);
    EXPECT_EQ(c.bitErrors, k.bitErrors);
    EXPECT_EQ(c.viterbiLevelErrors, k.viterbiLevelErrors);
    EXPECT_EQ(c.slicerLevelErrors, k.slicerLevelErrors);
    EXPECT_EQ(total, k.eventTotal);
    EXPECT_EQ(c.events.size(), k.eventKinds);
}

INSTANTIATE_TEST_SUITE_P(Detect, FixedSeed,
                         testing::Values(KnownCounts{signal_model::Target::PR4, signal_model::ChannelKind::Ideal, 13.0, 0.0, 7040, 3956, 11805, 1942, 33},
                                         KnownCounts{signal_model::Target::EPR4, signal_model::ChannelKind::Ideal, 15.0, 0.0, 3526, 4018, 29501, 959, 68},
                                         KnownCounts{signal_model::Target::E2PR4, signal_model::ChannelKind::Ideal, 16.0, 0.0, 3186, 6832, 64986, 1076, 123},
                                         KnownCounts{signal_model::Target::PR4, signal_model::ChannelKind::Lorentzian, 18.0, 0.0, 7984, 4640, 7844, 2171, 52},
                                         KnownCounts{signal_model::Target::EPR4, signal_model::ChannelKind::Lorentzian, 17.0, 0.0, 2368, 3392, 15638, 830, 37},
                                         KnownCounts{signal_model::Target::E2PR4, signal_model::ChannelKind::Lorentzian, 18.0, 0.0, 2634, 6111, 44886, 1025, 84},
                                         KnownCounts{signal_model::Target::EPR4, signal_model::ChannelKind::Lorentzian, 17.0, 0.03, 2614, 3716, 16179, 904, 45}));

TEST(ErrorRate, ViterbiGainsAbout3dBOverTheSlicerOnIdealPr4) {
    // SNR at which a level error rate of 1e-3 is reached, by interpolating
    // log10(rate) linearly between the grid points around it.
    const double target = 1e-3;
    auto crossing = [&](bool viterbi, double from, double to) {
        double previousSnr = 0, previousLog = 0;
        for (double snr = from; snr <= to; snr += 1.0) {
            const DetectionCounts c = Count(Settings(signal_model::Target::PR4, signal_model::ChannelKind::Ideal, snr), {1000, 200 * kBlockBits}, 2);
            const double rate = double(viterbi ? c.viterbiLevelErrors : c.slicerLevelErrors) / double(c.bits);
            const double log = std::log10(rate);
            if (rate < target && snr > from)
                return previousSnr + (std::log10(target) - previousLog) / (log - previousLog) * (snr - previousSnr);
            previousSnr = snr;
            previousLog = log;
        }
        return std::nan("");
    };
    const double slicer = crossing(false, 13.0, 20.0);
    const double viterbi = crossing(true, 10.0, 17.0);
    // 3 dB is the ratio of distances (sqrt 2 / 2 against 1 / 2). The
    // Viterbi's level errors come about 4 to a Q() against the slicer's 1.5,
    // which takes about 0.6 dB off at 1e-3. With over 1000 errors a rate is
    // known to 6%, under 0.1 dB at these slopes.
    EXPECT_NEAR(slicer - viterbi, 2.4, 0.3) << "slicer " << slicer << " dB, viterbi " << viterbi << " dB";
}

// Sampling off the instants adds intersymbol interference, so the slicer's
// level errors grow with the distance from the instant, either way. The
// same data and noise at every phase (the key ignores it), so each step is
// compared on equal terms.
TEST(ErrorRate, SlicerErrorsGrowAwayFromTheInstant) {
    for (const signal_model::ChannelKind kind : {signal_model::ChannelKind::Ideal, signal_model::ChannelKind::Lorentzian}) {
        signal_model::ChannelSettings settings = Settings(signal_model::Target::PR4, kind, 16.0);
        auto rate = [&](double phase) {
            settings.phase = phase;
            const DetectionCounts c = Count(settings, {~std::uint64_t{0}, 16 * kBlockBits}, 2);
            return double(c.slicerLevelErrors) / double(c.bits);
        };
        const double centre = rate(0.0);
        EXPECT_GT(centre, 0.0) << "the check needs errors";
        for (const double sign : {1.0, -1.0}) {
            double previous = centre;
            for (const double distance : {0.1, 0.2, 0.3}) {
                const double r = rate(sign * distance);
                EXPECT_GT(r, previous) << signal_model::ChannelKindName(kind) << " at phase " << sign * distance;
                previous = r;
            }
        }
    }
}

TEST(ErrorRate, UnionBoundMatchesAtHighSnr) {
    for (signal_model::Target target : {signal_model::Target::PR4, signal_model::Target::EPR4}) {
        const signal_model::ChannelSettings settings = Settings(target, signal_model::ChannelKind::Ideal, 17.5);
        const BitChannel channel(settings);
        const DetectionCounts c = Count(settings, {200, 1000 * kBlockBits}, 2);
        const double ber = double(c.bitErrors) / double(c.bits);
        const double bound = UnionBoundBer(target, channel.Sigma());
        EXPECT_GT(ber, bound / 2) << signal_model::TargetName(target);
        EXPECT_LT(ber, bound * 2) << signal_model::TargetName(target);
    }
}

TEST(ErrorRate, SameCountsForAnyThreadsAndShards) {
    signal_model::ChannelSettings settings = Settings(signal_model::Target::EPR4, signal_model::ChannelKind::Lorentzian, 21.0);
    settings.density = 2.5;
    const BitChannel channel(settings);
    const StopRule rule{60, 300 * kBlockBits};
    const DetectionCounts one = *RunPoint(channel, rule, 1);
    ASSERT_GT(one.bits, 4u * kBlockBits) << "the point should need several blocks";
    EXPECT_EQ(*RunPoint(channel, rule, 2), one);
    EXPECT_EQ(*RunPoint(channel, rule, 3), one);
    std::vector<ShardCounts> shards;
    for (std::uint32_t k = 0; k < 3; ++k) shards.push_back(*RunShard(channel, KeyFor(settings), rule, {k, 3}, 2));
    EXPECT_EQ(MergeShards(shards, rule), one);
    // A shard that stopped too early cannot give the run's counts.
    shards[1].end = 1;
    shards[1].blocks.clear();
    EXPECT_THROW(MergeShards(shards, rule), MergeError);
}

TEST(ErrorRate, MaxBitsEndsAPointWithoutErrors) {
    const DetectionCounts c = Count(Settings(signal_model::Target::PR4, signal_model::ChannelKind::Ideal, 40.0), {100, 3 * kBlockBits + 1});
    EXPECT_EQ(c.bits, 4u * kBlockBits);
    EXPECT_EQ(c.bitErrors, 0u);
}

// ---- Background workers -----------------------------------------------------

// Settings the channel refuses: BitChannel's constructor throws for them.
signal_model::ChannelSettings Refused() {
    signal_model::ChannelSettings s;
    s.density = 1e9;
    return s;
}

// Polls until done() holds, for up to a minute; whether it came.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(Workers, AWorkersExceptionStopsTheOthersAndReachesTheOwner) {
    Workers workers;
    std::atomic<int> stopped{0};
    std::atomic<int> started{0};
    workers.Start(3, [&](const std::stop_token& stop) {
        if (started.fetch_add(1) == 0) throw std::runtime_error("the first worker failed");
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++stopped;
    });
    try {
        workers.Join();
        ADD_FAILURE() << "Join did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the first worker failed");
    }
    EXPECT_EQ(stopped, 2);
    EXPECT_FALSE(workers.Started());
    EXPECT_EQ(ErrorMessage(workers.Error()), "the first worker failed");
    // A new start forgets the old error; the destructor stops and joins.
    workers.Start(2, [](const std::stop_token& stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_TRUE(workers.Started());
    EXPECT_FALSE(workers.Error());
}

// What a worker of a run throws (here its progress callback) comes out of
// the run on the caller's thread, whatever the number of threads.
TEST(ErrorRate, AWorkersExceptionComesOutOfTheRun) {
    const BitChannel channel(Settings(signal_model::Target::PR4, signal_model::ChannelKind::Ideal, 12.0));
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        const auto fail = [](const DetectionCounts&) { throw std::runtime_error("progress failed"); };
        EXPECT_THROW(RunPoint(channel, {100, 64 * kBlockBits}, threads, nullptr, fail), std::runtime_error);
        EXPECT_THROW(RunShard(channel, KeyFor(channel.Settings()), {100, 64 * kBlockBits}, {1, 2}, threads, nullptr, fail),
                     std::runtime_error);
    }
}

// The workers go on while a progress callback runs: a callback that waits
// for the next one, which another worker makes, gets it. Under the workers'
// lock the other worker could never add its blocks, and the wait would time
// out. (A first call that already holds the whole run leaves nothing to wait
// for; the run is then tried again.)
TEST(ErrorRate, ProgressIsCalledOutsideTheWorkersLock) {
    const BitChannel channel(Settings(signal_model::Target::PR4, signal_model::ChannelKind::Ideal, std::nullopt));
    const StopRule rule{100, 512 * kBlockBits};  // 64 groups, no error to stop at
    const DetectionCounts expected = *RunPoint(channel, rule, 1);
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::mutex mutex;
        std::condition_variable called;
        int calls = 0;
        bool whole = false, overlapped = false;
        const auto progress = [&](const DetectionCounts& c) {
            std::unique_lock lock(mutex);
            const int call = ++calls;
            called.notify_all();
            if (call != 1) return;
            whole = c.bits == rule.maxBits;
            if (!whole) overlapped = called.wait_for(lock, std::chrono::seconds(20), [&] { return calls > 1; });
        };
        const std::optional<DetectionCounts> counts = RunPoint(channel, rule, 2, nullptr, progress);
        ASSERT_TRUE(counts);
        EXPECT_EQ(*counts, expected);
        if (whole) continue;
        EXPECT_TRUE(overlapped) << "no other worker reported while the first progress call ran";
        return;
    }
    GTEST_SKIP() << "each run's first report came at its end";
}

// The live count's worker builds the channel: refused settings stop the
// count with their reason, and new settings start it afresh.
TEST(LiveCount, RefusedSettingsStopTheCountWithTheReason) {
    LiveCount live;
    live.Restart(Refused());
    live.Resume();
    ASSERT_TRUE(WaitFor([&] { return !live.Error().empty(); }));
    EXPECT_NE(live.Error().find("--density"), std::string::npos) << live.Error();
    EXPECT_FALSE(live.Counting());
    EXPECT_EQ(live.Counts().bits, 0u);
    live.Resume();  // the same settings fail again: nothing starts
    EXPECT_FALSE(live.Counting());
    EXPECT_FALSE(live.Error().empty());

    live.Restart(Settings(signal_model::Target::PR4, signal_model::ChannelKind::Ideal, 12.0));
    EXPECT_EQ(live.Error(), "");
    EXPECT_TRUE(live.Counting());
    ASSERT_TRUE(WaitFor([&] { return live.Counts().bits > 0; }));
    live.Pause();
    EXPECT_FALSE(live.Counting());
}

// A sweep whose channel throws keeps the points before it and says why it
// ended; it no longer runs.
TEST(SnrSweep, ARefusedPointEndsTheSweepWithTheReason) {
    struct Case {
        signal_model::ChannelSettings channel;
        std::vector<std::optional<double>> snr;
        std::size_t finished;
        const char* reason;
    };
    const Case cases[] = {
        {Settings(signal_model::Target::PR4, signal_model::ChannelKind::Ideal, std::nullopt), {10.0, 99.0, 11.0}, 1, "--snr"},
        {Refused(), {10.0, 11.0}, 0, "--density"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        detect::SnrSweep sweep;
        sweep.Start({c.channel, {10, 2 * kBlockBits}}, c.snr, 2);
        ASSERT_TRUE(WaitFor([&] { return !sweep.Running(); }));
        const detect::SnrSweep::Progress p = sweep.State();
        EXPECT_EQ(p.points.size(), c.finished);
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << p.error;
        EXPECT_FALSE(p.running);
        EXPECT_FALSE(p.stopped);
    }
}

} // namespace
