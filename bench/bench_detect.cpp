// Error counting: bits per second of one thread's blocks, beside the floor
// of any such simulation, drawing the Gaussian noise alone.
#include "detect/BitChannel.h"
#include "detect/CaptureCount.h"
#include "detect/CounterRandom.h"
#include "detect/ErrorRateRun.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {

signal_model::ChannelSettings BenchSettings(signal_model::Target target, signal_model::ChannelKind kind, double snrDb) {
    signal_model::ChannelSettings s;
    s.target = target;
    s.channel = kind;
    s.density = 2.5;
    s.taps = 15;
    s.snrDb = snrDb;
    return s;
}

// One group of blocks after another on this thread, as a run's workers take
// them; SNRs near a BER of 1e-5.
// With margins: each counted bit's SAM into the blocks' histograms too.
void BerStream(benchmark::State& state, const signal_model::ChannelSettings& settings, bool margins = false) {
    const detect::BitChannel channel(settings);
    const detect::PointKey key = detect::KeyFor(settings);
    detect::BlockWorkspace workspace;
    std::array<std::uint64_t, detect::kViterbiLanes> blocks{};
    std::array<detect::DetectionCounts, detect::kViterbiLanes> counts;
    std::uint64_t next = 0;
    for (auto _ : state) {
        for (std::uint64_t& block : blocks) block = next++;
        detect::SimulateBlocks(channel, key, blocks.data(), detect::kViterbiLanes, workspace, counts.data(),
                               detect::BlockOptions{margins, false});
        benchmark::DoNotOptimize(counts.data());
    }
    state.counters["bits_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * detect::kViterbiLanes * detect::kBlockBits, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BerStream, pr4_ideal, BenchSettings(signal_model::Target::PR4, signal_model::ChannelKind::Ideal, 18.0))
    ->Name("BM_BerStream/pr4_ideal")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BerStream, pr4_ideal_sam,
                  BenchSettings(signal_model::Target::PR4, signal_model::ChannelKind::Ideal, 18.0), true)
    ->Name("BM_BerStreamSam/pr4_ideal")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BerStream, epr4_lorentzian_15, BenchSettings(signal_model::Target::EPR4, signal_model::ChannelKind::Lorentzian, 22.0))
    ->Name("BM_BerStream/epr4_lorentzian_15")
    ->Unit(benchmark::kMicrosecond);
// Off the instants the ideal channel's samples come by table look-up over
// its sinc tails, as the Lorentzian's do, instead of from the target's levels.
signal_model::ChannelSettings Sampled(signal_model::ChannelSettings settings, double phase) {
    settings.phase = phase;
    return settings;
}
BENCHMARK_CAPTURE(BerStream, pr4_ideal_phase, Sampled(BenchSettings(signal_model::Target::PR4, signal_model::ChannelKind::Ideal, 18.0), 0.1))
    ->Name("BM_BerStream/pr4_ideal_phase_0.1")
    ->Unit(benchmark::kMicrosecond);

// As many standard normal values as a block draws for its noise, alone: the
// counter is values per second, one value per bit.
void BM_Gaussians(benchmark::State& state) {
    const int count = detect::kChannelPad * 2 + detect::kBlockMargin * 2 + detect::kBlockBits;
    std::vector<double> values(count);
    std::uint64_t block = 0;
    for (auto _ : state) {
        detect::NormalStream normal(1, 2, block++, detect::Stream::Noise);
        normal.Fill(values.data(), count, 1.0);
        benchmark::DoNotOptimize(values.data());
    }
    state.counters["bits_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * detect::kBlockBits, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Gaussians)->Unit(benchmark::kMicrosecond);

// The Viterbi detector alone on one group of blocks' samples, for each
// target order: the part of BM_BerStream that does not draw or filter.
void BM_ViterbiLanes(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    const detect::BitChannel channel(BenchSettings(static_cast<signal_model::Target>(order - 1), signal_model::ChannelKind::Ideal, 18.0));
    const detect::PointKey key = detect::KeyFor(channel.Settings());
    const int size = detect::kChannelPad * 2 + detect::kBlockMargin * 2 + detect::kBlockBits;
    std::array<std::vector<double>, detect::kViterbiLanes> received;
    std::array<std::vector<std::int8_t>, detect::kViterbiLanes> out;
    std::array<const double*, detect::kViterbiLanes> z;
    std::array<std::int8_t*, detect::kViterbiLanes> decided;
    detect::BitChannel::Slices slices;
    for (int lane = 0; lane < detect::kViterbiLanes; ++lane) {
        // Random data: the detector's work does not depend on it.
        detect::WordStream words(key.seed, key.point, lane, detect::Stream::Data);
        std::vector<std::int8_t> a(size);
        for (std::int8_t& value : a) value = words.Next() & 1 ? 1 : -1;
        detect::NormalStream noise(key.seed, key.point, lane, detect::Stream::Noise);
        detect::NormalStream jitter(key.seed, key.point, lane, detect::Stream::Jitter);
        channel.Receive(a, noise, jitter, received[lane], slices);
        out[lane].resize(size);
        z[lane] = received[lane].data();
        decided[lane] = out[lane].data();
    }
    for (auto _ : state) {
        detect::DetectViterbiLanes(z.data(), detect::kChannelPad, size - detect::kChannelPad, order, decided.data());
        benchmark::DoNotOptimize(decided.data());
    }
    state.counters["bits_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * detect::kViterbiLanes * (size - 2 * detect::kChannelPad),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ViterbiLanes)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// A whole point over threads, 1,024 blocks (34 Mbit, a third of the tool's
// default point): wall-clock bits per second. A point of 64 blocks, eight
// groups, measured mostly the threads' start, their workspaces' first use and
// the last group's tail rather than the run.
void BM_BerThreads(benchmark::State& state) {
    const detect::BitChannel channel(BenchSettings(signal_model::Target::PR4, signal_model::ChannelKind::Ideal, 18.0));
    const detect::StopRule rule{~std::uint64_t{0}, 1024 * std::uint64_t{detect::kBlockBits}};
    for (auto _ : state) benchmark::DoNotOptimize(detect::RunPoint(channel, rule, static_cast<int>(state.range(0))));
    state.counters["bits_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * rule.maxBits, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BerThreads)->Name("BM_BerRun/pr4_ideal/threads")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// A capture's whole detection and count: both detectors over 2^20 bit
// instants of PRBS15 data with noise at a BER near 1e-3, lined up with the
// pattern and counted. The samples are made once, outside the loop.
void BM_DetectCapture(benchmark::State& state) {
    const auto target = static_cast<signal_model::Target>(state.range(0) - 1);
    const int order = signal_model::TargetOrder(target);
    const detect::Pattern pattern = *detect::ParsePattern("prbs15");
    const std::vector<std::uint8_t> bits = detect::PrbsBits(*pattern.prbs, std::size_t{1} << 20);
    std::vector<std::int8_t> a(bits.size() + order + 1, -1);
    for (std::size_t k = 0; k < bits.size(); ++k) a[k + order + 1] = bits[k] ? 1 : -1;
    std::mt19937 random(1);
    // A sixth of the minimum distance: PR4 sqrt 2, EPR4 1, E2PR4 sqrt(2/3).
    constexpr double kSigma[] = {0, 0.21, 0.15, 0.124};
    std::normal_distribution<double> noise(0.0, kSigma[order]);
    std::vector<double> z(bits.size());
    for (std::size_t k = 0; k < z.size(); ++k)
        z[k] = detect::LevelTimesTwo(a.data(), static_cast<int>(k + order + 1), order) / (2.0 * order) + noise(random);
    std::uint64_t errors = 0;
    for (auto _ : state) {
        const detect::CaptureCount count = detect::CountCaptureErrors(z, target, pattern);
        errors = count.counts.bitErrors;
        benchmark::DoNotOptimize(errors);
    }
    state.counters["bits_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(z.size()), benchmark::Counter::kIsRate);
    state.counters["ber"] = static_cast<double>(errors) / static_cast<double>(z.size());
}
BENCHMARK(BM_DetectCapture)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace
