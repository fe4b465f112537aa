// The eye measurements of one waveform, which run after every synthesis:
// compare with BM_SynthesizeWaveform, the cheapest synthesis there is.
#include "signal/ReadChannel.h"
#include "measure/EyeMargins.h"
#include "measure/EyeMeasurements.h"
#include "measure/EyeStatistics.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The first Run's waveform of the target with 20 dB of noise: two, four or
// six eyes with traces crossing their thresholds near the instants.
void BM_MeasureEye(benchmark::State& state) {
    signal_model::ChannelSettings settings;
    settings.target = static_cast<signal_model::Target>(state.range(0));
    settings.snrDb = 20.0;
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    const signal_model::Synthesis synthesis = signal_model::ReadChannel(settings).Synthesize();
    const std::vector<double> levels = signal_model::TargetLevels(settings.target);
    for (auto _ : state) {
        measure::EyeMeasurements figures = measure::MeasureEye(synthesis.waveform, synthesis.instantLevels, levels);
        benchmark::DoNotOptimize(figures);
    }
    state.SetLabel(std::string(signal_model::TargetName(settings.target)));
}
BENCHMARK(BM_MeasureEye)->DenseRange(static_cast<int>(signal_model::Target::PR4), static_cast<int>(signal_model::Target::E2PR4));

// One waveform added to the accumulated statistics, as the running display
// adds each fresh waveform it draws (on its statistics thread): compare with
// BM_SynthesizeIdealNoise, what makes that waveform.
void BM_EyeStatisticsAdd(benchmark::State& state) {
    signal_model::ChannelSettings settings;
    settings.target = static_cast<signal_model::Target>(state.range(0));
    settings.snrDb = 20.0;
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    const signal_model::Synthesis synthesis = signal_model::ReadChannel(settings).Synthesize();
    measure::EyeStatistics statistics(signal_model::TargetLevels(settings.target));
    for (auto _ : state) {
        statistics.Add(synthesis.waveform, synthesis.instantLevels);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(signal_model::TargetName(settings.target)));
}
BENCHMARK(BM_EyeStatisticsAdd)->DenseRange(static_cast<int>(signal_model::Target::PR4), static_cast<int>(signal_model::Target::E2PR4));

// The same for PR4 sampled a quarter bit off the instant, where each level
// value is interpolated on the line and counted once more.
void BM_EyeStatisticsAddAtPhase(benchmark::State& state) {
    signal_model::ChannelSettings settings;
    settings.snrDb = 20.0;
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    const signal_model::Synthesis synthesis = signal_model::ReadChannel(settings).Synthesize();
    measure::EyeStatistics statistics(signal_model::TargetLevels(settings.target), 0.25);
    for (auto _ : state) {
        statistics.Add(synthesis.waveform, synthesis.instantLevels);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EyeStatisticsAddAtPhase);

// A bathtub (a point every 0.01 T) and the four contours of every eye, with
// the tail fits under them, from the statistics of 10^6 traces (an instant
// window each: 1427 waveforms at 20 dB). The work depends on the histograms'
// bins, not on the counts in them; it must stay well under 50 ms.
void BM_EyeMargins(benchmark::State& state) {
    signal_model::ChannelSettings settings;
    settings.target = static_cast<signal_model::Target>(state.range(0));
    settings.snrDb = 20.0;
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    const std::vector<double> levels = signal_model::TargetLevels(settings.target);
    measure::EyeStatistics statistics(levels);
    signal_model::ReadChannel channel(settings);
    while (statistics.Instants() < 1000000) {
        const signal_model::Synthesis synthesis = channel.Synthesize();
        statistics.Add(synthesis.waveform, synthesis.instantLevels);
    }
    for (auto _ : state) {
        const measure::EyeMargins margins(statistics);
        for (int eye = 0; eye < margins.EyeCount(); ++eye) {
            benchmark::DoNotOptimize(margins.Bathtub(eye, 10));
            for (const double ber : measure::kContourBers) benchmark::DoNotOptimize(margins.Contour(eye, ber));
        }
    }
    state.SetLabel(std::string(signal_model::TargetName(settings.target)));
}
BENCHMARK(BM_EyeMargins)
    ->DenseRange(static_cast<int>(signal_model::Target::PR4), static_cast<int>(signal_model::Target::E2PR4))
    ->Unit(benchmark::kMillisecond);

} // namespace
