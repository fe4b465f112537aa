// The eye measurements of one waveform, which run after every synthesis:
// compare with BM_SynthesizeWaveform, the cheapest synthesis there is.
#include "signal/ReadChannel.h"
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

} // namespace
