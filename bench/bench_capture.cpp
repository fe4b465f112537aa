// Reading captures and recovering their bits: text and raw files of 100 MB
// in the page cache (MB/s), and the timing loop in input samples per second.
#include "capture/BitClock.h"
#include "capture/CaptureFile.h"
#include "capture/Equaliser.h"
#include "capture/PulseEstimate.h"
#include "testkit/SyntheticCapture.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = std::size_t{100} << 20;

// A temporary folder for the benchmark files, removed at exit.
class BenchFiles {
public:
    BenchFiles() : dir_(fs::temp_directory_path() / ("pr4eye-bench-" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
    }
    ~BenchFiles() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

private:
    fs::path dir_;
};

BenchFiles& Files() {
    static BenchFiles files;
    return files;
}

// One period of a capture, repeated to fill the files.
const std::vector<float>& Pattern() {
    static const std::vector<float> samples = [] {
        CaptureRecipe recipe;
        recipe.bits = 20000;
        recipe.gain = 0.41;
        recipe.offset = 0.13;
        recipe.noise = 0.02;
        return MakeCapture(recipe).samples;
    }();
    return samples;
}

// A scope's CSV: a preamble, then time and voltage, some 27 bytes a line.
const std::string& TextFile() {
    static const std::string path = [] {
        const std::string p = Files().Path("capture.csv");
        std::ofstream out(p);
        out << "Model,DSO\nTime (s),Voltage (V)\n";
        std::string block;
        char line[64];
        std::size_t written = 0;
        for (std::size_t n = 0; written < kFileBytes; ++n) {
            const int length = std::snprintf(line, sizeof line, "%.9e,%+.6f\n", static_cast<double>(n) * 1e-9,
                                             static_cast<double>(Pattern()[n % Pattern().size()]));
            block.append(line, static_cast<std::size_t>(length));
            written += static_cast<std::size_t>(length);
            if (block.size() > (1u << 20)) out << block, block.clear();
        }
        out << block;
        return p;
    }();
    return path;
}

const std::string& RawFile() {
    static const std::string path = [] {
        const std::string p = Files().Path("capture.f32");
        std::ofstream out(p, std::ios::binary);
        for (std::size_t written = 0; written < kFileBytes; written += Pattern().size() * sizeof(float)) {
            const std::size_t bytes = std::min(kFileBytes - written, Pattern().size() * sizeof(float));
            out.write(reinterpret_cast<const char*>(Pattern().data()), static_cast<std::streamsize>(bytes));
        }
        return p;
    }();
    return path;
}

void ReadFile(benchmark::State& state, const std::string& path) {
    const auto bytes = static_cast<std::int64_t>(fs::file_size(path));
    capture::ReadCapture(path);  // into the page cache
    for (auto _ : state) {
        capture::Capture capture = capture::ReadCapture(path);
        benchmark::DoNotOptimize(capture.samples.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_ReadText(benchmark::State& state) { ReadFile(state, TextFile()); }
BENCHMARK(BM_ReadText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadRaw(benchmark::State& state) { ReadFile(state, RawFile()); }
BENCHMARK(BM_ReadRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass of the timing loop over a capture at 7.37 samples per bit: an
// interpolation, a decision and a loop update per bit.
void BM_RecoverTiming(benchmark::State& state) {
    const std::vector<float>& samples = Pattern();
    const capture::ClockEstimate start = capture::EstimateClock(samples, signal_model::Target::PR4);
    for (auto _ : state) {
        capture::TimingTrack track = capture::TrackTiming(samples, start, signal_model::Target::PR4, capture::kDefaultLoopBandwidth);
        benchmark::DoNotOptimize(track.instants.data());
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(samples.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RecoverTiming)->Unit(benchmark::kMillisecond);

// A head's read-back at Du 2.5 with a 0.5 % wander: one pass of the timing
// loop with the 15-tap equaliser adapting inside it (an interpolation, the
// equaliser's output and its LMS update, a decision and a loop update per
// bit).
const std::vector<float>& HeadSignal() {
    static const std::vector<float> samples = [] {
        CaptureRecipe recipe;
        recipe.bits = 20000;
        recipe.pulse = CapturePulse::Lorentzian;
        recipe.density = 2.5;
        recipe.wander = 0.005;
        recipe.noise = 0.02;
        return MakeCapture(recipe).samples;
    }();
    return samples;
}

void BM_EqualiseCapture(benchmark::State& state) {
    const std::vector<float>& samples = HeadSignal();
    const capture::ClockEstimate start = capture::EstimateClock(samples, signal_model::Target::PR4, std::nullopt, 15);
    const std::vector<double> design = capture::DesignLorentzianEqualiser(start.userDensity, signal_model::Target::PR4, 15);
    for (auto _ : state) {
        capture::AdaptiveEqualiser equaliser(design);
        capture::TimingTrack track =
            capture::TrackTiming(samples, start, signal_model::Target::PR4, 0.01, &equaliser);
        benchmark::DoNotOptimize(track.instants.data());
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(samples.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EqualiseCapture)->Unit(benchmark::kMillisecond);

// The whole recovery of a head's read-back: the low-pass, the rate search
// with the equaliser, the timing passes and the equalised resampling.
void BM_RecoverHeadSignal(benchmark::State& state) {
    const std::vector<float>& samples = HeadSignal();
    capture::RecoveryOptions options;
    options.equaliserTaps = 15;
    for (auto _ : state) {
        capture::Recovery recovery = capture::RecoverBits(samples, options);
        benchmark::DoNotOptimize(recovery.signal.data());
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(samples.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RecoverHeadSignal)->Unit(benchmark::kMillisecond);

// The whole recovery of that capture: the estimate, two timing passes, the
// gain and offset fit and the resampling to ten samples per bit.
void BM_RecoverBits(benchmark::State& state) {
    const std::vector<float>& samples = Pattern();
    for (auto _ : state) {
        capture::Recovery recovery = capture::RecoverBits(samples, {});
        benchmark::DoNotOptimize(recovery.signal.data());
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(samples.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RecoverBits)->Unit(benchmark::kMillisecond);

// The pulse's estimate from a recovered head signal at ten samples per bit
// (Lorentzian, Du 2.5, 200,000 bits of random data): the fit, the tails and
// the three targets' equaliser designs.
void BM_EstimatePulse(benchmark::State& state) {
    static const auto input = [] {
        CaptureRecipe r;
        r.pulse = CapturePulse::Lorentzian;
        r.density = 2.5;
        r.bits = 200000;
        r.samplesPerBit = capture::kPulseStepsPerBit;
        r.phase = -0.5;
        r.noise = 0.05;
        SyntheticCapture c = MakeCapture(r);
        std::vector<std::int8_t> nrz;
        for (std::uint8_t v : c.nrz) nrz.push_back(v ? 1 : -1);
        return std::pair(std::move(c.samples), std::move(nrz));
    }();
    for (auto _ : state) {
        capture::PulseEstimate pulse = capture::EstimatePulse(input.first, input.second);
        benchmark::DoNotOptimize(pulse.pw50);
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(input.first.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EstimatePulse)->Unit(benchmark::kMillisecond);

} // namespace
