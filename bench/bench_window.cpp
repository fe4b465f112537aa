// What the window adds to a frame: presenting bitmap 0 and one whole pass of
// the display loop, on Qt's offscreen platform.
#include "gui/MainForm.h"
#include "signal/SignalModel.h"
#include "platform/Application.h"

#include "bench/MemoryFloor.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// The shown picture: 500 x 400 pixels of 32 bits.
constexpr std::size_t kShownBytes = 500 * 400 * 4;

// One application and one main form for all window benchmarks. Deliberately
// never destroyed: Qt must not be torn down during static destruction.
gui::TForm1& Form() {
    static gui::TForm1* form = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "pr4eye-bench";
        static char* argv[] = {name, nullptr};
        auto* application = new platform::Application;
        application->Initialize(argc, argv);
        auto* f = new gui::TForm1;
        gui::Form1 = f;
        f->ShowCentred();
        signal_model::ResetRandom();
        signal_model::SynthesizeWaveform();
        return f;
    }();
    return *form;
}

// The memory floor of presenting: a copy of the whole shown picture.
void BM_CopyShownPicture(benchmark::State& state) { CopyBytes(state, kShownBytes); }
BENCHMARK(BM_CopyShownPicture);

// PresentBitmap without the screen: bitmap 0 through its palette into the
// image control's picture.
void BM_Present(benchmark::State& state) {
    gui::TForm1& form = Form();
    // A settled picture, as the eye shows it after 64 frames.
    for (int i = 0; i < 64; ++i) form.DisplayFrame();
    for (auto _ : state) {
        form.PresentBitmap();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Present);

// One pass of the display loop: render, present, process pending messages
// (the repaint included).
void BM_DisplayPass(benchmark::State& state) {
    gui::TForm1& form = Form();
    platform::Application& application = platform::Application::Instance();
    for (auto _ : state) {
        form.DisplayFrame();
        application.ProcessMessages();
    }
}
BENCHMARK(BM_DisplayPass);

} // namespace
