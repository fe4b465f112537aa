// The eye measurements of one waveform, which run after every synthesis:
// compare with BM_SynthesizeWaveform, the cheapest synthesis there is.
#include "signal/ReadChannel.h"
#include "measure/EyeMeasurements.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The first Run's waveform of the target with 20 dB of noise: two, four or
// six eyes with traces crossing their thresholds near the instants.
void BM_MeasureEye(benchmark::State& state) {
    ChannelSettings settings;
    settings.target = static_cast<Target>(state.range(0));
    settings.snrDb = 20.0;
    ResetRandom();
    BuildPulseTable();
    const Synthesis synthesis = ReadChannel(settings).Synthesize();
    const std::vector<double> levels = TargetLevels(settings.target);
    for (auto _ : state) {
        measure::EyeMeasurements figures = measure::MeasureEye(synthesis.waveform, synthesis.instantLevels, levels);
        benchmark::DoNotOptimize(figures);
    }
    state.SetLabel(std::string(TargetName(settings.target)));
}
BENCHMARK(BM_MeasureEye)->DenseRange(static_cast<int>(Target::PR4), static_cast<int>(Target::E2PR4));

} // namespace
