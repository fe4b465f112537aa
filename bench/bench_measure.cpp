// The eye measurements of one waveform, which run after every synthesis:
// compare with BM_SynthesizeWaveform.
#include "app/SignalModel.h"
#include "measure/EyeMeasurements.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

void BM_MeasureEye(benchmark::State& state) {
    ResetRandom();
    BuildPulseTable();
    SynthesizeWaveform();
    // The ideal PR4 channel holds its noiseless levels at the instants.
    std::vector<double> instantLevels;
    for (int k = 0; k < measure::kInstantCount; ++k)
        instantLevels.push_back(std::round(Waveform[measure::kFirstInstant + k * measure::kInstantSpacing]));
    const std::vector<double> levels{-1.0, 0.0, 1.0};
    for (auto _ : state) {
        measure::EyeMeasurements figures = measure::MeasureEye(Waveform, instantLevels, levels);
        benchmark::DoNotOptimize(figures);
    }
}
BENCHMARK(BM_MeasureEye);

} // namespace
