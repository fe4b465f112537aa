// pr4eye-bench: the per-frame costs, each beside the memory floor it is
// compared with. Ratios between benchmarks of one run are what count.
#include "display/EyeDisplay.h"
#include "display/FrameRenderer.h"
#include "signal/SignalModel.h"
#include "raster/raster.h"

#include "bench/MemoryFloor.h"
#include "signal/ReadChannel.h"
#include "signal/WaveformStream.h"
#include "testkit/ReferenceLine.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kStoreBytes = std::size_t{display::kPictureRowBytes} * display::kPictureHeight;  // 201,600

struct Picture {
    std::vector<std::uint8_t> store = std::vector<std::uint8_t>(kStoreBytes, 0);
    std::vector<std::uint8_t*> rows = raster::BuildRowTable(store.data(), display::kPictureRowBytes, display::kPictureHeight);
};

// The memory floor one frame's fade cannot beat: a copy of the whole store.
void BM_CopyPicture(benchmark::State& state) { CopyBytes(state, kStoreBytes); }
BENCHMARK(BM_CopyPicture);

void BM_FadeStep(benchmark::State& state) {
    Picture picture;
    for (std::size_t i = 0; i < kStoreBytes; ++i) picture.store[i] = static_cast<std::uint8_t>(i * 37);
    for (auto _ : state) {
        raster::FadeStep(picture.rows.data(), display::kPictureHeight, display::kPictureRowBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStoreBytes));
}
BENCHMARK(BM_FadeStep);

void BM_RenderFrame(benchmark::State& state) {
    Picture picture;
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    signal_model::SynthesizeWaveform();
    const std::function<void()> present = [] {};
    for (auto _ : state) {
        display::RenderFrame(picture.rows.data(), present);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderFrame);

// One density frame: 15 windows counted and shaded, the colour scale renewed
// when the counts have outgrown it (the whole picture recoloured), border,
// crosshairs and legend. Timed from 1,000 frames after a clear, when the
// picture has settled but the counts still grow, and put back there every
// 4,096 frames so the counters never reach their limit, after which the scale
// would never change again.
void BM_RenderFrameDensity(benchmark::State& state) {
    constexpr int kSettleFrames = 1000;
    constexpr int kFramesPerSettle = 4096;
    Picture picture;
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    signal_model::SynthesizeWaveform();
    const std::function<void()> present = [] {};
    display::EyeDisplay display;
    display.SetPersistence(display::Persistence::Density(), picture.rows.data());
    for (int i = 0; i < kSettleFrames; ++i) display.RenderFrame(picture.rows.data(), present);
    const display::EyeDisplay settled = display;
    const std::vector<std::uint8_t> settledStore = picture.store;
    int frames = 0;
    for (auto _ : state) {
        if (++frames == kFramesPerSettle) {
            state.PauseTiming();
            display = settled;
            picture.store = settledStore;
            frames = 0;
            state.ResumeTiming();
        }
        display.RenderFrame(picture.rows.data(), present);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderFrameDensity);

// The running window's density view at 20 dB: frames drawn from a sequence
// of fresh noisy waveforms, each serving kFramesPerWaveform frames, with the
// picture finished (shaded, border, crosshairs, legend) only when it is shown.
// BM_DrawTracesDensity is one frame's traces, 15 of them; BM_FinishDensity is
// one repaint's finishing, about 60 a second.
struct NoisyDensity {
    static constexpr int kWaveforms = 8;
    Picture picture;
    display::EyeDisplay display;
    std::vector<signal_model::Synthesis> waveforms;
    std::uint32_t frames = 0;

    NoisyDensity() {
        signal_model::ResetRandom();
        signal_model::BuildPulseTable();
        signal_model::ChannelSettings settings;
        settings.snrDb = 20.0;
        signal_model::WaveformSequence sequence(settings);
        for (int i = 0; i < kWaveforms; ++i) waveforms.push_back(sequence.Next());
        display.SetPersistence(display::Persistence::Density(), picture.rows.data());
        // Settled: the eye drawn, its counts in the thousands.
        for (int i = 0; i < 20 * static_cast<int>(signal_model::kFramesPerWaveform); ++i) Frame();
        display.FinishPicture(picture.rows.data(), display::Crosshairs(display::kPr4Eye));
    }
    void Frame() {
        const signal_model::Synthesis& w = waveforms[frames++ / signal_model::kFramesPerWaveform % kWaveforms];
        display.DrawTraces(picture.rows.data(), w.waveform.data());
    }
};

void BM_DrawTracesDensity(benchmark::State& state) {
    NoisyDensity density;
    for (auto _ : state) {
        density.Frame();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * display::kWindowsPerFrame);
    // How many counters a trace raises, on average: the work behind a trace.
    std::uint64_t raised = 0;
    for (const std::uint32_t c : density.display.Counts()) raised += c;
    state.counters["pixels/trace"] = static_cast<double>(raised) / static_cast<double>(density.display.Traces());
}
BENCHMARK(BM_DrawTracesDensity);

void BM_FinishDensity(benchmark::State& state) {
    NoisyDensity density;
    const display::CrosshairStrokes crosshairs = display::Crosshairs(display::kPr4Eye);
    for (auto _ : state) {
        state.PauseTiming();
        density.Frame();  // so that the picture is due to be shaded again
        state.ResumeTiming();
        density.display.FinishPicture(density.picture.rows.data(), crosshairs);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FinishDensity)->Unit(benchmark::kMicrosecond);

// The unavoidable work of one frame: the copy the fade cannot beat, plus one
// byte store to every pixel the frame's lines visit (traces, border,
// crosshairs), at addresses taken from the first frame of the first Run and
// stored in the order the frame visits them.
std::vector<std::uint32_t> FirstFrameVisits() {
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    signal_model::SynthesizeWaveform();
    std::vector<std::uint32_t> visits;
    const auto add = [&](const Pixels& pixels) {
        for (const auto& [x, y] : pixels) visits.push_back(y * display::kPictureRowBytes + x);
    };
    for (int i = 0; i < display::kWindowsPerFrame; ++i) {
        const int start = display::WindowStart(signal_model::NextRandom());
        for (int p = 0; p < display::kSegmentsPerWindow; ++p) {
            const std::uint32_t x = static_cast<std::uint32_t>(display::kColumnsPerSample * p);
            const std::uint32_t nextX = p + 1 < display::kSegmentsPerWindow ? x + display::kColumnsPerSample : display::kPictureWidth - 1;
            add(ReferenceLine(x, static_cast<std::uint32_t>(display::ValueToRow(signal_model::Waveform[start + p])), nextX,
                              static_cast<std::uint32_t>(display::ValueToRow(signal_model::Waveform[start + p + 1]))));
        }
    }
    // The border: left column, top and bottom edges, right column.
    const std::uint32_t right = display::kPictureWidth - 1, top = display::kPictureHeight - 1;
    add(ReferenceLine(0, 0, 0, top + 1));
    add(ReferenceLine(0, top, right, top));
    add(ReferenceLine(0, 0, right, 0));
    add(ReferenceLine(right, 0, right, top + 1));
    const display::CrosshairStrokes crosshairs = display::Crosshairs(display::kPr4Eye);
    for (int i = 0; i < crosshairs.count; ++i) {
        const display::Stroke& s = crosshairs.strokes[i];
        add(ReferenceLine(s.x1, s.y1, s.x2, s.y2));
    }
    return visits;
}

void BM_FrameFloor(benchmark::State& state) {
    const std::vector<std::uint32_t> visits = FirstFrameVisits();
    std::vector<std::uint8_t> from(kStoreBytes, 1), to(kStoreBytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kStoreBytes);
        for (const std::uint32_t at : visits) to[at] = static_cast<std::uint8_t>(display::kTraceColour);
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = static_cast<double>(visits.size());
}
BENCHMARK(BM_FrameFloor);

void BM_SynthesizeWaveform(benchmark::State& state) {
    signal_model::BuildPulseTable();
    for (auto _ : state) {
        signal_model::SynthesizeWaveform();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SynthesizeWaveform);

// The heaviest synthesis a user can ask for: jitter on, Lorentzian at Du 2.5,
// 63 taps, 20 dB. Runs when a setting changes while the display runs.
void BM_SynthesizeChannel(benchmark::State& state) {
    signal_model::ChannelSettings settings;
    settings.channel = signal_model::ChannelKind::Lorentzian;
    settings.density = 2.5;
    settings.taps = 63;
    settings.snrDb = 20.0;
    settings.jitter = 0.10;
    signal_model::ReadChannel channel(settings);
    for (auto _ : state) {
        benchmark::DoNotOptimize(channel.Synthesize());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SynthesizeChannel)->Name("BM_SynthesizeChannel/heaviest")->Unit(benchmark::kMicrosecond);

// The ideal channel with noise, the synthesis behind a density view at 20 dB:
// the polyphase noise interpolation is most of it.
void BM_SynthesizeIdealNoise(benchmark::State& state) {
    signal_model::ChannelSettings settings;
    settings.snrDb = 20.0;
    signal_model::ReadChannel channel(settings);
    for (auto _ : state) {
        benchmark::DoNotOptimize(channel.Synthesize());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SynthesizeIdealNoise)->Unit(benchmark::kMicrosecond);

// Building a channel from its settings: the responses and the equaliser.
void BM_DesignEqualiser(benchmark::State& state) {
    signal_model::ChannelSettings settings;
    settings.channel = signal_model::ChannelKind::Lorentzian;
    settings.density = 2.5;
    settings.taps = static_cast<int>(state.range(0));
    settings.snrDb = 20.0;
    for (auto _ : state) benchmark::DoNotOptimize(signal_model::ReadChannel(settings).EqualiserTaps().data());
}
BENCHMARK(BM_DesignEqualiser)->Arg(63)->Unit(benchmark::kMicrosecond);

// The kinds of segment a frame draws: trace segments 25 columns wide (x-major
// when flat, y-major when steep), the 24-column last segment, and the
// crosshairs' vertical and horizontal strokes.
void BM_LineSet(benchmark::State& state) {
    Picture picture;
    struct Segment {
        std::uint32_t x1, y1, x2, y2;
    };
    const Segment segments[] = {
        {0, 200, 25, 210},   {25, 210, 50, 190},  {50, 150, 75, 260}, {75, 260, 100, 100},
        {475, 300, 499, 290}, {125, 270, 125, 230}, {105, 250, 145, 250}, {200, 100, 225, 125},
    };
    for (auto _ : state) {
        for (const Segment& s : segments) raster::LineSet(picture.rows.data(), s.x1, s.y1, s.x2, s.y2, 127);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(segments)));
}
BENCHMARK(BM_LineSet);

// Fills of the whole drawing area, 500 x 400 of the 504-byte rows: the byte
// fill per row, and the word stores that BM_CopyPicture is the floor for.
using RectRoutine = void (*)(raster::RowTable, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t);

void FillDrawingArea(benchmark::State& state, RectRoutine fill) {
    Picture picture;
    for (auto _ : state) {
        fill(picture.rows.data(), 0, 0, display::kPictureWidth - 1, display::kPictureHeight - 1, 127);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * display::kPictureWidth * display::kPictureHeight);
}

void BM_RectSolid(benchmark::State& state) { FillDrawingArea(state, raster::RectSolid); }
BENCHMARK(BM_RectSolid);

void BM_RectSolidAligned(benchmark::State& state) { FillDrawingArea(state, raster::RectSolidAligned); }
BENCHMARK(BM_RectSolidAligned);

// A scatter of dots at every alignment within a row, as a marker plot would
// draw them; the cost per dot is the figure.
void BM_Dot4Centre(benchmark::State& state) {
    constexpr std::uint32_t kDotSize = 4;
    constexpr std::uint32_t kDots = 1024;
    Picture picture;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> positions;
    for (std::uint32_t i = 0; i < kDots; ++i)
        positions.emplace_back((i * 37) % (display::kPictureWidth - kDotSize + 1), (i * 101) % (display::kPictureHeight - kDotSize + 1));
    for (auto _ : state) {
        for (const auto& [x, y] : positions) raster::Dot4Centre(picture.rows.data(), x, y, 127, 96);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kDots);
}
BENCHMARK(BM_Dot4Centre);

} // namespace

BENCHMARK_MAIN();
