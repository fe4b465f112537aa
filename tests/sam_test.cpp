// The Viterbi detector's sequenced amplitude margins: their values without
// noise, against a plain trellis with noise, the Gaussian tail fit, and the
// BER they predict against the one counted.
#include "detect/BitChannel.h"
#include "detect/Detectors.h"
#include "detect/ErrorEvents.h"
#include "detect/ErrorRateRun.h"
#include "detect/ErrorRateTable.h"
#include "detect/LiveCount.h"
#include "detect/SamHistogram.h"
#include "detect/SnrSweep.h"
#include "detect/WorstMargins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <tuple>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace detect;

namespace {

// Random NRZ values, n + 1 of them before the first instant used.
std::vector<std::int8_t> RandomNrz(int size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::int8_t> a(size);
    for (auto& v : a) v = random() & 1 ? 1 : -1;
    return a;
}

// The noiseless output of target order n: levels k / n from instant n + 1 on.
std::vector<double> Noiseless(const std::vector<std::int8_t>& a, int order) {
    std::vector<double> z(a.size(), 0.0);
    for (int x = order + 1; x < static_cast<int>(a.size()); ++x)
        z[x] = LevelTimesTwo(a.data(), x, order) / (2.0 * order);
    return z;
}

struct NoiselessCase {
    signal_model::Target target;
    double distance;  // d^2min in level units
    bool every;       // every margin is d^2min, not only the smallest
};

TEST(SamTest, NoiselessMarginsAreTheMinimumDistance) {
    constexpr NoiselessCase kCases[] = {
        {signal_model::Target::PR4, 2.0, true},
        {signal_model::Target::EPR4, 1.0, true},
        {signal_model::Target::E2PR4, 2.0 / 3.0, false},
    };
    constexpr int kSize = 5000;
    for (const NoiselessCase& c : kCases) {
        const int n = signal_model::TargetOrder(c.target);
        EXPECT_NEAR(MinimumDistanceSquared(c.target), c.distance, 1e-12);
        const std::vector<std::int8_t> a = RandomNrz(kSize, 7 + n);
        const int begin = n + 1;
        std::vector<std::int8_t> decided;
        std::vector<double> margin;
        DetectViterbiMargins(Noiseless(a, n), begin, kSize, n, decided, margin);
        for (int k = begin; k < begin + n + 1; ++k) EXPECT_TRUE(std::isnan(margin[k])) << "n " << n << " k " << k;
        // Past the start, where paths from nowhere can still compete.
        double least = std::numeric_limits<double>::infinity();
        for (int k = begin + 32; k < kSize; ++k) {
            ASSERT_EQ(decided[k], a[k]) << "n " << n << " k " << k;
            least = std::min(least, margin[k]);
            if (c.every)
                ASSERT_NEAR(margin[k], c.distance, 1e-9) << "n " << n << " k " << k;
            else
                ASSERT_GE(margin[k], c.distance - 1e-9) << "n " << n << " k " << k;
        }
        EXPECT_NEAR(least, c.distance, 1e-9) << "n " << n;
    }
}

// A plain trellis over one sequence, its metrics never rebased: at each
// instant each state's metric in by the falling-off bit +1 minus that by -1.
std::vector<std::vector<double>> PlainDifferences(const std::vector<double>& z, int begin, int end, int n) {
    const int states = 1 << (n + 1);
    std::vector<double> metric(states, 0.0), next(states);
    std::vector<std::vector<double>> difference(z.size(), std::vector<double>(states, 0.0));
    for (int t = begin; t < end; ++t) {
        for (int s = 0; s < states; ++s) {
            // a_t .. a_(t-n) in bits 0 .. n of s, a_(t-n-1) the bit before.
            double in[2];
            for (int old = 0; old < 2; ++old) {
                int level = 0;
                for (int m = 0; m <= n; ++m) {
                    const int now = (s >> m) & 1 ? 1 : -1;
                    const int before = (m + 1 <= n ? (s >> (m + 1)) & 1 : old) ? 1 : -1;
                    level += kBinomial[n][m] * (now - before);
                }
                const double d = z[t] - level / (2.0 * n);
                in[old] = metric[(s >> 1) | (old << n)] + d * d;
            }
            next[s] = std::min(in[0], in[1]);
            difference[t][s] = in[1] - in[0];
        }
        metric = next;
    }
    return difference;
}

TEST(SamTest, MarginsMatchAPlainTrellisAcrossRuns) {
    constexpr int kSize = 3001;
    for (const int n : {1, 2, 3})
    for (const bool shortRuns : {false, true}) {
        std::array<std::vector<double>, kViterbiLanes> z;
        std::mt19937 random(91 + n);
        std::normal_distribution<double> noise(0.0, 0.3);
        for (int lane = 0; lane < kViterbiLanes; ++lane) {
            const std::vector<std::int8_t> a = RandomNrz(kSize, 100 * n + lane);
            z[lane] = Noiseless(a, n);
            for (double& v : z[lane]) v += noise(random);
        }
        const int begin = n + 1;
        std::array<std::vector<std::int8_t>, kViterbiLanes> decided;
        std::array<std::vector<double>, kViterbiLanes> margin;
        std::array<std::int8_t*, kViterbiLanes> out;
        std::array<double*, kViterbiLanes> margins;
        for (int lane = 0; lane < kViterbiLanes; ++lane) {
            decided[lane].assign(kSize, 0);
            margin[lane].assign(kSize, 0.0);
            out[lane] = decided[lane].data();
            margins[lane] = margin[lane].data();
        }
        // Uneven runs, as a run's slices come, so that the ring and the
        // margins not yet written carry over; or runs of two instants,
        // none long enough for a column.
        MarginSink sink;
        sink.margin = margins.data();
        ViterbiLanes viterbi(n, begin, kSize, &sink);
        for (int next = begin; next < kSize;) {
            const int to = std::min(kSize, next + (shortRuns ? 2 : 2 * (1 + next % 61)));
            std::array<const double*, kViterbiLanes> from;
            for (int lane = 0; lane < kViterbiLanes; ++lane) from[lane] = z[lane].data() + next;
            viterbi.Run(from.data(), to, out.data());
            next = to;
        }
        int negative = 0;
        for (int lane = 0; lane < kViterbiLanes; ++lane) {
            std::vector<std::int8_t> plain;
            DetectViterbi(z[lane], begin, kSize, n, plain);
            for (int k = begin; k < kSize; ++k) ASSERT_EQ(decided[lane][k], plain[k]) << "n " << n << " k " << k;
            const auto difference = PlainDifferences(z[lane], begin, kSize, n);
            const std::int8_t* d = decided[lane].data();
            for (int k = begin + n + 1; k < kSize; ++k) {
                int s = 0;
                for (int i = 0; i <= n; ++i) s |= (d[k - i] > 0) << i;
                const double want = d[k - n - 1] > 0 ? -difference[k][s] : difference[k][s];
                ASSERT_NEAR(margin[lane][k], want, 1e-9)
                    << "n " << n << " short " << shortRuns << " lane " << lane << " k " << k;
                negative += margin[lane][k] < 0;
            }
        }
        // The fixed depth rarely leaves the path the trellis kept.
        EXPECT_LT(negative, kViterbiLanes * kSize / 1000) << "n " << n;
    }
}

double Phi(double u) { return 0.5 * std::erfc(-u / std::sqrt(2.0)); }

// Margins drawn from one Gaussian: the fit finds its P(SAM < 0) from the
// lowest 1e-3 of them, far below where any margin lies.
TEST(SamTest, TailFitRecoversAGaussian) {
    struct Case {
        double mean, sigma;
    };
    constexpr Case kCases[] = {{2.0, 0.42}, {2.0, 0.33}, {2.0, 0.28}, {1.0, 0.2}};  // 1e-6 .. 4e-13
    constexpr int kDraws = 2'000'000;
    for (const Case& c : kCases) {
        SamHistogram h(2.0);
        std::mt19937_64 random(5);
        std::normal_distribution<double> draw(c.mean, c.sigma);
        for (int i = 0; i < kDraws; ++i) h.Add(draw(random));
        const double truth = 3.0 * Phi(-c.mean / c.sigma);
        const std::optional<SamPrediction> p = PredictBer(h, 3.0);
        ASSERT_TRUE(p) << c.sigma;
        EXPECT_LE(p->low, truth) << c.sigma;
        EXPECT_GE(p->high, truth) << c.sigma;
        EXPECT_LT(std::abs(std::log(p->ber / truth)), std::log(2.0)) << c.sigma << ": " << p->ber << " for " << truth;
        EXPECT_NEAR(p->sigma, c.sigma, 0.05 * c.sigma);
    }
    EXPECT_FALSE(PredictBer(SamHistogram(), 2.0));
    SamHistogram few(2.0);
    for (int i = 0; i < 10; ++i) few.Add(2.0 + 0.1 * i);
    EXPECT_FALSE(PredictBer(few, 2.0)) << "ten margins have no tail to fit";
}

signal_model::ChannelSettings Channel(signal_model::Target target, bool lorentzian, double snrDb) {
    signal_model::ChannelSettings s;
    s.target = target;
    s.snrDb = snrDb;
    if (lorentzian) {
        s.channel = signal_model::ChannelKind::Lorentzian;
        s.density = 2.5;
        s.taps = 15;
    }
    return s;
}

// Where the BER can be counted (1e-3 .. 1e-6, >= 100 errors) the SAM tail
// predicts it within a factor of 2.
TEST(SamTest, PredictionAgreesWithTheCountedBer) {
    struct Case {
        signal_model::Target target;
        bool lorentzian;
        double snrDb;
    };
    constexpr Case kCases[] = {{signal_model::Target::PR4, false, 18.0}, {signal_model::Target::EPR4, true, 22.0}};
    for (const Case& c : kCases) {
        const BitChannel channel(Channel(c.target, c.lorentzian, c.snrDb));
        BlockOptions options;
        options.margins = true;
        const std::optional<DetectionCounts> counts = RunPoint(channel, StopRule{}, 2, nullptr, {}, options);
        ASSERT_TRUE(counts);
        const double counted = static_cast<double>(counts->bitErrors) / static_cast<double>(counts->bits);
        ASSERT_GE(counts->bitErrors, 100u) << c.snrDb;
        ASSERT_GE(counted, 1e-6);
        ASSERT_LE(counted, 1e-3);
        EXPECT_EQ(counts->sam.Total(), counts->bits) << "one margin a counted bit";
        const std::optional<SamPrediction> p = SamBer(*counts, c.target);
        ASSERT_TRUE(p);
        EXPECT_LT(std::abs(std::log(p->ber / counted)), std::log(2.0))
            << signal_model::TargetName(c.target) << " at " << c.snrDb << " dB: " << p->ber << " for " << counted;
    }
}

// The bins the detector counts are those of the margins it gives.
TEST(SamTest, CountedBinsAreThoseOfTheMargins) {
    const BitChannel channel(Channel(signal_model::Target::PR4, true, 18.0));
    BlockWorkspace workspace;
    std::array<std::uint64_t, 3> blocks = {4, 5, 6};
    std::array<DetectionCounts, 3> counts;
    SimulateBlocks(channel, KeyFor(channel.Settings()), blocks.data(), 3, workspace, counts.data(),
                   BlockOptions{true, true});
    const int counted = kChannelPad + kBlockMargin;
    for (int lane = 0; lane < 3; ++lane) {
        SamHistogram want(2.0);
        for (int x = counted; x < counted + kBlockBits; ++x) want.Add(workspace.lanes[lane].margin[x]);
        EXPECT_EQ(counts[lane].sam, want) << "lane " << lane;
        EXPECT_EQ(counts[lane].sam.Total(), static_cast<std::uint64_t>(kBlockBits));
    }
}

// The histogram is a sum over blocks in block order, whatever ran them.
TEST(SamTest, HistogramDoesNotDependOnThreads) {
    const BitChannel channel(Channel(signal_model::Target::EPR4, false, 16.0));
    BlockOptions options;
    options.margins = true;
    StopRule rule;
    rule.maxBits = 40 * kBlockBits;
    const auto one = RunPoint(channel, rule, 1, nullptr, {}, options);
    const auto two = RunPoint(channel, rule, 2, nullptr, {}, options);
    ASSERT_TRUE(one && two);
    EXPECT_FALSE(one->sam.Empty());
    EXPECT_EQ(one->sam, two->sam);
    // Without the option the counts carry none.
    EXPECT_TRUE(RunPoint(channel, rule, 1)->sam.Empty());
}

// A sweep asked for margins gives each point the histogram RunPoint gives.
TEST(SamTest, SweepPointsCarryTheirHistograms) {
    RunSettings settings;
    settings.rule.maxBits = 16 * kBlockBits;
    SnrSweep sweep;
    sweep.Start(settings, {14.0, 16.0}, 2, BlockOptions{true, false});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sweep.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const SnrSweep::Progress progress = sweep.State();
    ASSERT_EQ(progress.points.size(), 2u) << progress.error;
    for (const PointResult& p : progress.points) {
        signal_model::ChannelSettings channel = settings.channel;
        channel.snrDb = p.snrDb;
        const auto want = RunPoint(BitChannel(channel), settings.rule, 1, nullptr, {}, BlockOptions{true, false});
        ASSERT_TRUE(want);
        EXPECT_FALSE(p.counts.sam.Empty());
        EXPECT_EQ(p.counts, *want) << *p.snrDb;
    }
}

// The live count keeps the lowest margins of the blocks it has counted, as
// a pass over every margin of those blocks finds them, with their stretches.
TEST(SamTest, LiveCountKeepsTheLowestMargins) {
    const signal_model::ChannelSettings settings = Channel(signal_model::Target::EPR4, false, 15.0);
    LiveCount live;
    live.Restart(settings);
    live.Resume();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (live.Counts().bits < 16u * kBlockBits && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    live.Pause();
    const DetectionCounts counts = live.Counts();
    const std::vector<WorstMargin> kept = live.WorstMarginsSoFar();
    ASSERT_GE(counts.bits, 16u * kBlockBits);
    EXPECT_EQ(counts.sam.Total(), counts.bits);

    // Every counted margin of the same blocks, the lowest hundred.
    const BitChannel channel(settings);
    const std::uint64_t blocks = counts.bits / kBlockBits;
    std::vector<std::tuple<double, std::uint64_t, int>> all;
    constexpr double kLow = 0.5;  // squared level units: EPR4's d^2min is 1
    std::vector<WorstMargin> want;
    BlockWorkspace workspace;
    const int counted = kChannelPad + kBlockMargin;
    for (std::uint64_t first = 0; first < blocks; first += kViterbiLanes) {
        std::array<std::uint64_t, kViterbiLanes> group;
        std::array<DetectionCounts, kViterbiLanes> c;
        for (int lane = 0; lane < kViterbiLanes; ++lane) group[lane] = first + lane;
        SimulateBlocks(channel, KeyFor(settings), group.data(), kViterbiLanes, workspace, c.data(),
                       BlockOptions{true, true});
        for (int lane = 0; lane < kViterbiLanes; ++lane) {
            const BlockWorkspace::Lane& w = workspace.lanes[lane];
            for (int x = counted; x < counted + kBlockBits; ++x) {
                all.emplace_back(w.margin[x], group[lane], x);
                if (!(w.margin[x] < kLow)) continue;  // not among the lowest (checked below)
                WorstMargin m;
                m.block = group[lane];
                m.instant = x;
                m.sam = w.margin[x];
                m.z.assign(w.samples.begin() + x - 2, w.samples.begin() + x + 3);
                m.written.assign(w.data.begin() + x - 2, w.data.begin() + x + 3);
                m.decided.assign(w.decided.begin() + x - 2, w.decided.begin() + x + 3);
                want.push_back(std::move(m));
            }
        }
    }
    std::nth_element(all.begin(), all.begin() + LiveCount::kWorstMargins - 1, all.end());
    ASSERT_LT(std::get<0>(all[LiveCount::kWorstMargins - 1]), kLow);
    std::sort(want.begin(), want.end(), Before);
    want.resize(LiveCount::kWorstMargins);
    ASSERT_EQ(kept.size(), want.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].block, want[i].block) << i;
        EXPECT_EQ(kept[i].instant, want[i].instant) << i;
        EXPECT_EQ(kept[i].sam, want[i].sam) << i;
        EXPECT_EQ(kept[i].z, want[i].z) << i;
        EXPECT_EQ(kept[i].written, want[i].written) << i;
        EXPECT_EQ(kept[i].decided, want[i].decided) << i;
    }
    // A histogram bin's kept decisions: those whose margin lies in it.
    const SamHistogram& h = counts.sam;
    int bin = 0;
    while (bin < h.Size() && !(h.High(bin) > kept.front().sam)) ++bin;
    const std::vector<WorstMargin> in = live.WorstMarginsBetween(h.Low(bin), h.High(bin));
    ASSERT_FALSE(in.empty());
    for (const WorstMargin& w : in) EXPECT_TRUE(w.sam >= h.Low(bin) && w.sam < h.High(bin));
    EXPECT_EQ(in.size(), static_cast<std::size_t>(std::count_if(kept.begin(), kept.end(), [&](const WorstMargin& w) {
                  return w.sam >= h.Low(bin) && w.sam < h.High(bin);
              })));
}

} // namespace
