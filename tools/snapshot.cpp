// pr4eye-snapshot: renders the eye picture headless, exactly as the program's
// first Run presents it after N frames, and writes it as a palettised PNG.
#include "capture/CapturedSignal.h"
#include "capture/PulseEstimate.h"
#include "cli/CommandLine.h"
#include "detect/CaptureCount.h"
#include "detect/Detectors.h"
#include "display/ContourOverlay.h"
#include "display/DisplayPalette.h"
#include "display/EyeDisplay.h"
#include "display/FrameRenderer.h"
#include "display/Persistence.h"
#include "gui/MainForm.h"
#include "image/Ximage3.h"
#include "measure/ChannelMeasurements.h"
#include "measure/EyeMargins.h"
#include "measure/CursorHistograms.h"
#include "measure/EyeStatistics.h"
#include "platform/Application.h"
#include "signal/ReadChannel.h"
#include "signal/SignalModel.h"
#include "signal/WaveformStream.h"
#include "output/OutputFile.h"
#include "platform/PngEncoder.h"
#include "plot/BathtubPlot.h"
#include "plot/PulsePlot.h"
#include "plot/TimingPlot.h"
#include "tools/MeasurementJson.h"
#include "tools/SnapshotEncoders.h"
#include "tools/SnapshotOptions.h"

#include <QApplication>
#include <QImage>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tools {


namespace {

[[noreturn]] void Fail(const std::string& message) { throw SnapshotError(message); }


// Shows "frame k of N" on a terminal once a run has taken about a second.
class Progress {
public:
    explicit Progress(std::uint32_t total) : total_(total), enabled_(isatty(STDERR_FILENO) == 1) {}

    void Update(std::uint32_t done) {
        if (!enabled_ || (done & 0x3FF) != 0) return;  // look at the clock every 1024 frames
        const auto now = Clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - lastShown_ < std::chrono::milliseconds(200)) return;
        lastShown_ = now;
        shown_ = true;
        std::fprintf(stderr, "\r%s: frame %u of %u (%u%%)", kProgram, done, total_,
                     static_cast<unsigned>(100.0 * done / total_));
    }

    ~Progress() {
        if (shown_) std::fprintf(stderr, "\r%s: frame %u of %u (100%%)\n", kProgram, total_, total_);
    }

private:
    using Clock = std::chrono::steady_clock;
    std::uint32_t total_;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastShown_{};
};

// The display palette with the named palette file, if any, read over it by
// the same byte reader the image component uses. The user named the file, so
// one that cannot be read is an error here; a short or long one is noted.
display::PaletteBytes LoadPalette(const std::string& path) {
    display::PaletteBytes paletteData{};
    display::WriteDisplayPalette(paletteData.data());
    if (path.empty()) return paletteData;
    // Looked at before opening: reading a FIFO or a terminal could wait forever.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) Fail("cannot read palette '" + path + "': " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) Fail("cannot read palette '" + path + "': it is a directory");
    if (!S_ISREG(info.st_mode)) Fail("cannot read palette '" + path + "': it is not a regular file");
    const auto count = image::Ximage3::ReadPaletteFile(path, paletteData.data());
    if (!count) Fail("cannot read palette '" + path + "': " + std::strerror(errno));
    if (*count < image::Ximage3::kPaletteFileBytes) Fail(image::Ximage3::ShortPaletteMessage(path, *count));
    if (info.st_size > static_cast<off_t>(image::Ximage3::kPaletteFileBytes))
        std::fprintf(stderr, "%s: note: palette '%s' is longer than %zu bytes; the rest is ignored\n", kProgram,
                     capture::Printable(path).c_str(), image::Ximage3::kPaletteFileBytes);
    return paletteData;
}

// What a render leaves: the picture, the counts of a density run, and the
// Run's first synthesis (the one the measurements and --waveform describe).
struct Rendered {
    QImage image;
    std::vector<std::uint32_t> counts;
    signal_model::Synthesis synthesis;
};

// With a channel option or a persistence mode, frames draw fresh data: the
// Run's first waveform serves kFramesPerWaveform frames, then each next one
// of the channel's WaveformSequence as many. The order depends only on the
// settings, so the picture is the same however fast the worker is.
bool DrawsFreshData(const signal_model::ChannelSettings& channel, const display::Persistence& persistence) {
    return !channel.IsPlainPr4() || persistence != display::Persistence{};
}

// Adds a capture's instants to statistics (when kept) once frames have drawn
// it: each at its decided level, as its measurements take them.
void AddCapture(measure::EyeStatistics* statistics, const capture::CapturedSignal& input, std::uint32_t frames) {
    if (statistics && frames > 0)
        statistics->AddAt(input.recovery.signal, capture::kRecoveredSamplesPerBit / 2, input.instantLevels);
}

// The picture the N-th frame of the first Run presents. statistics (when
// not null) gets every waveform the frames draw, once each; with contours,
// the contours they give are drawn over the picture.
Rendered RenderPicture(std::uint32_t frames, display::PaletteBytes paletteData, const signal_model::ChannelSettings& channel,
                       const display::Persistence& persistence, display::ScaleChoice scale, const capture::CapturedSignal* input,
                       measure::EyeStatistics* statistics = nullptr, bool contours = false) {
    // What the program does from start to its first Run.
    std::vector<std::uint8_t> store(std::size_t{display::kPictureRowBytes} * display::kPictureHeight, 0);
    std::vector<std::uint8_t> shown(store);  // what the last present() showed
    const auto rows = raster::BuildRowTable(store.data(), display::kPictureRowBytes, display::kPictureHeight);
    display::EyeDisplay display;
    display.SetPersistence(persistence, rows.data());
    display.SetScale(display::VerticalScaleFor(channel.target, scale));
    Rendered rendered;
    // A capture's frames draw from the whole recovered signal; the model's
    // from the first Run's synthesis.
    std::optional<display::TraceSource> source;
    if (input) {
        source = display::WholeSignalSource(input->recovery.signal);
    } else {
        signal_model::BuildPulseTable();
        rendered.synthesis = signal_model::ReadChannel(channel).Synthesize();
        signal_model::Waveform = rendered.synthesis.waveform;
        if (statistics && frames > 0) statistics->Add(rendered.synthesis.waveform, rendered.synthesis.instantLevels);
    }
    if (input) AddCapture(statistics, *input, frames);
    const display::CrosshairStrokes crosshairs = display::Crosshairs(display::EyeFor(channel.target, scale, channel.phase));

    std::unique_ptr<signal_model::WaveformStream> stream;
    if (!input && DrawsFreshData(channel, persistence) && frames > signal_model::kFramesPerWaveform)
        stream = std::make_unique<signal_model::WaveformStream>(channel);
    std::unique_ptr<signal_model::Synthesis> fresh;
    const float* waveform = signal_model::Waveform.data();

    Progress progress(frames);
    const std::function<void()> present = [&] { shown = store; };
    const std::function<void()> noPresent = [] {};
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        if (stream && frame > 0 && frame % signal_model::kFramesPerWaveform == 0) {
            fresh = stream->Take();
            waveform = fresh->waveform.data();
            if (statistics) statistics->Add(fresh->waveform, fresh->instantLevels);
        }
        // Only the last frame's picture is written, so earlier frames skip the copy.
        const std::function<void()>& show = frame + 1 == frames ? present : noPresent;
        if (source) {
            display.RenderFrame(rows.data(), show, crosshairs, *source);
        } else {
            display.RenderFrame(rows.data(), show, crosshairs, waveform);
        }
        progress.Update(frame + 1);
    }
    if (contours && statistics) {
        const auto shownRows = raster::BuildRowTable(shown.data(), display::kPictureRowBytes, display::kPictureHeight);
        display::DrawContours(shownRows.data(),
                              display::ContourStrokes(display::EyeFor(channel.target, scale), measure::EyeMargins(*statistics)));
        paletteData = display::WithContourColours(paletteData);
    }
    rendered.image = gui::PictureImage(shown.data(), paletteData);
    rendered.counts = display.Counts();
    return rendered;
}

// The whole main window after N frames of its first Run, rendered offscreen.
Rendered RenderWindow(std::uint32_t frames, const display::PaletteBytes& paletteData, const signal_model::ChannelSettings& channel,
                      const display::Persistence& persistence, display::ScaleChoice scale,
                      const std::optional<capture::CapturedSignal>& input,
                      const std::optional<cli::CaptureInput>& inputOptions, measure::EyeStatistics* statistics) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "pr4eye-snapshot";
    static char* argv[] = {name, nullptr};
    platform::Application application;
    application.Initialize(argc, argv);
    gui::TForm1 form;
    gui::Form1 = &form;
    // A palette file replaces the display palette as the image component
    // would load it: new bytes, then AssignPalette and ResizeBmp before drawing.
    form.SetBasePalette(paletteData);
    form.SetChannelSettings(channel);
    if (input) form.ShowCapture(*input, inputOptions->options);
    // The density view brings in its ramp over the palette just set.
    if (persistence != display::Persistence{}) form.SetPersistence(persistence);
    form.SetScale(scale);
    form.ShowCentred();
    // Each waveform serves its full share of frames, however fast the worker.
    form.SetWaveformsInLockstep(true);
    if (statistics) form.SetCursorLevel(statistics->CursorLevel());
    form.BeginRun();
    Progress progress(frames);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        form.DisplayFrame();
        progress.Update(frame + 1);
    }
    application.ProcessMessages();
    Rendered rendered{form.grab().toImage(), form.Display().Counts(), form.LastSynthesis()};
    // The window's display keeps the statistics of the model's waveforms;
    // a capture's signal is added here, as by the picture's own run.
    if (statistics && input) AddCapture(statistics, *input, frames);
    if (statistics && !input) statistics->Merge(form.Statistics());
    gui::Form1 = nullptr;
    return rendered;
}

capture::CapturedSignal LoadInput(const cli::CaptureInput& input) {
    try {
        return cli::LoadInputShowingProgress(input, kProgram);
    } catch (const capture::CaptureError& e) {
        throw SnapshotError(e.what());
    }
}

// The head's pulse from the capture before any equaliser, against the bits
// the Viterbi detector decides on the recovered signal.
capture::PulseEstimate EstimateCapturePulse(const capture::CapturedSignal& input,
                                            const signal_model::ChannelSettings& channel) {
    try {
        return detect::EstimateCapturePulse(input.recovery, channel.target, channel.taps);
    } catch (const capture::PulseError& e) {
        Fail(capture::Printable(input.path) + ": the head's pulse: " + e.what());
    }
}

// A Qt Charts picture as PNG bytes. Qt Charts draws through a QApplication,
// which the eye's own picture does not need: one is made offscreen for the
// picture when none is running.
template <typename Draw>
std::string ChartPng(Draw draw) {
    std::unique_ptr<QApplication> application;
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "pr4eye-snapshot";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
    }
    return platform::EncodePng(draw());
}

// The pulse's figures on one line, in words.
std::string PulseLine(const capture::PulseEstimate& pulse, std::optional<double> bitRate) {
    std::string line;
    for (const auto& [name, value] : capture::ReadablePulseFields(pulse, bitRate))
        line += (line.empty() ? "" : ", ") + name + " " + value;
    return line;
}

// The bathtub's points between sample phases: one every 0.01 T.
constexpr int kBathtubStepsPerSample = 10;

// A name that ends ".csv", in any case.
bool NamesCsv(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".csv";
}

} // namespace

int Run(int argc, char** argv) {
    cli::CommandLine commandLine(kProgram, kDescription);
    AddOptions(commandLine);
    commandLine.Parse(argc, argv);
    if (commandLine.HelpRequested()) {
        std::fputs(commandLine.HelpText().c_str(), stdout);
        return 0;
    }
    if (commandLine.VersionRequested()) {
        std::fputs(commandLine.VersionText().c_str(), stdout);
        return 0;
    }
    const Options options = ReadOptions(commandLine);

    const display::PaletteBytes paletteData = LoadPalette(options.palette);
    const bool density = options.persistence.mode == display::PersistenceMode::Density;
    // Every output is opened and checked before any work, and they are put
    // in place together at the end.
    output::OutputSet outputs;
    outputs.AddInput("--palette", options.palette);
    if (options.input) outputs.AddInput("--input", options.input->path);
    output::OutputFile& picture = outputs.Add("--output", options.output);
    output::OutputFile* counts = options.counts.empty() ? nullptr : &outputs.Add("--counts", options.counts);
    output::OutputFile* waveform = options.waveform.empty() ? nullptr : &outputs.Add("--waveform", options.waveform);
    output::OutputFile* response = options.response.empty() ? nullptr : &outputs.Add("--response", options.response);
    output::OutputFile* table = options.measure ? &outputs.Add("--measure", std::string(output::kStandardOutput)) : nullptr;
    output::OutputFile* json =
        options.measureJson.empty() ? nullptr : &outputs.Add("--measure-json", options.measureJson);
    output::OutputFile* pulsePlot = options.pulsePlot.empty() ? nullptr : &outputs.Add("--pulse-plot", options.pulsePlot);
    output::OutputFile* timing =
        options.timingPlot.empty() ? nullptr : &outputs.Add("--timing-plot", options.timingPlot);
    output::OutputFile* bathtub = options.bathtub.empty() ? nullptr : &outputs.Add("--bathtub", options.bathtub);
    output::OutputFile* bathtubPlot =
        options.bathtubPlot.empty() ? nullptr : &outputs.Add("--bathtub-plot", options.bathtubPlot);
    output::OutputFile* histogram = options.histogram.empty() ? nullptr : &outputs.Add("--histogram", options.histogram);
    std::optional<measure::EyeStatistics> statistics;
    if (histogram || options.atBer) {
        const std::vector<double> levels = signal_model::TargetLevels(options.channel.target);
        // A capture's instants are its recovered ones; the model's are
        // sampled at the channel's phase, as its measurements are.
        statistics.emplace(levels, options.input ? 0.0 : options.channel.phase);
        if (histogram) statistics->SetCursorLevel(options.cursorLevel.value_or((levels[0] + levels[1]) / 2));
    }

    const std::optional<capture::CapturedSignal> input =
        options.input ? std::optional(LoadInput(*options.input)) : std::nullopt;
    const std::optional<capture::PulseEstimate> pulse =
        options.pulse && input ? std::optional(EstimateCapturePulse(*input, options.channel)) : std::nullopt;
    const std::optional<double> bitRate = input && input->sampleRate && input->recovery.samplesPerBit > 0
                                              ? std::optional(*input->sampleRate / input->recovery.samplesPerBit)
                                              : std::nullopt;

    // The window brings in the density ramp itself, as the program does.
    const Rendered rendered =
        options.window ? RenderWindow(options.frames, paletteData, options.channel, options.persistence,
                                      options.scale, input, options.input, statistics ? &*statistics : nullptr)
                       : RenderPicture(options.frames, display::ComposeDisplayPalette(paletteData, density, false),
                                       options.channel, options.persistence, options.scale,
                                       input ? &*input : nullptr, statistics ? &*statistics : nullptr,
                                       options.contours);
    picture.Write(platform::EncodePng(rendered.image));
    if (counts) counts->Write(platform::EncodePng(CountsImage(rendered.counts)));
    if (waveform && input)
        WriteSignalCsv(input->recovery.signal, input->instantLevels, [&](std::string_view piece) { waveform->Write(piece); });
    else if (waveform)
        waveform->Write(WaveformCsv(rendered.synthesis));
    if (response) response->Write(ResponseCsv(signal_model::ReadChannel(options.channel).Response()));
    if ((table || json) && options.atBer) {
        // Every waveform drawn, and the margins at the rate asked for.
        measure::EyeMeasurements figures = statistics->Figures();
        measure::AddMarginFigures(figures, measure::EyeMargins(*statistics), *options.atBer);
        std::vector<measure::SettingField> fields = measure::SettingFields(options.channel);
        if (input)
            for (auto& field : capture::InputSettingFields(*input)) fields.push_back(std::move(field));
        if (pulse)
            for (auto& field : capture::PulseFields(*pulse, bitRate)) fields.push_back(std::move(field));
        if (table) table->Write(measure::FormatMeasurementTable(figures, fields));
        if (json)
            json->Write(MeasurementJsonText(figures, options.channel, input ? &*input : nullptr,
                                            pulse ? &*pulse : nullptr, bitRate)
                            .toStdString());
    } else if ((table || json) && input) {
        // Every instant of the capture, each at its decided level.
        const std::vector<double> levels = signal_model::TargetLevels(options.channel.target);
        const measure::EyeMeasurements figures = measure::MeasureEyeAt(
            input->recovery.signal, capture::kRecoveredSamplesPerBit / 2, input->instantLevels, levels);
        std::vector<measure::SettingField> fields = measure::SettingFields(options.channel);
        for (auto& field : capture::InputSettingFields(*input)) fields.push_back(std::move(field));
        if (pulse)
            for (auto& field : capture::PulseFields(*pulse, bitRate)) fields.push_back(std::move(field));
        if (table) table->Write(measure::FormatMeasurementTable(figures, fields));
        if (json)
            json->Write(MeasurementJsonText(figures, options.channel, &*input, pulse ? &*pulse : nullptr, bitRate)
                            .toStdString());
    } else if (table || json) {
        const measure::EyeMeasurements figures =
            measure::MeasureSynthesis(rendered.synthesis, options.channel.target, options.channel.phase);
        if (table) table->Write(measure::FormatMeasurementTable(figures, measure::SettingFields(options.channel)));
        if (json) json->Write(MeasurementJsonText(figures, options.channel).toStdString());
    }
    if (bathtub || bathtubPlot) {
        const measure::EyeMargins margins(*statistics);
        plot::Bathtubs bathtubs;
        for (int e = 0; e < margins.EyeCount(); ++e) bathtubs.push_back(margins.Bathtub(e, kBathtubStepsPerSample));
        if (bathtub) bathtub->Write(measure::BathtubCsv(bathtubs));
        if (bathtubPlot)
            bathtubPlot->Write(ChartPng([&] {
                return plot::RenderBathtubPlot(bathtubs, plot::kBathtubPlotSize, statistics->Phase());
            }));
    }
    if (pulsePlot) pulsePlot->Write(ChartPng([&] { return plot::RenderPulse(*pulse); }));
    if (timing && input)
        timing->Write(NamesCsv(options.timingPlot) ? plot::TimingTraceCsv(input->recovery.trace)
                                                   : ChartPng([&] {
                                                         return plot::RenderTimingPlot(input->recovery.trace,
                                                                                       input->recovery.lock);
                                                     }));
    if (histogram)
        histogram->Write(measure::CursorHistogramCsv(*statistics, measure::OffsetIndexOfTime(options.cursorTime)));
    outputs.Commit();

    const std::string where =
        picture.IsStandardOutput() ? std::string("standard output") : output::AbsolutePath(options.output);
    FILE* const messages = outputs.UsesStandardOutput() ? stderr : stdout;
    if (input) {
        std::fprintf(messages, "%s: %s: %zu bits, %s\n", kProgram, input->path.c_str(), input->recovery.bits,
                     capture::RecoverySummary(input->recovery).c_str());
        if (!input->recovery.lock.message.empty())
            std::fprintf(stderr, "%s: warning: %s: %s\n", kProgram, input->path.c_str(),
                         input->recovery.lock.message.c_str());
    }
    if (pulse)
        std::fprintf(messages, "%s: %s: pulse: %s\n", kProgram, input->path.c_str(), PulseLine(*pulse, bitRate).c_str());
    std::fprintf(messages, "%s: wrote %s (%u frame%s)\n", kProgram, where.c_str(), options.frames,
                 options.frames == 1 ? "" : "s");
    if (counts)
        std::fprintf(messages, "%s: wrote counts to %s\n", kProgram,
                     counts->IsStandardOutput() ? "standard output" : output::AbsolutePath(options.counts).c_str());
    if (statistics && options.atBer)
        std::fprintf(messages, "%s: margins from %llu instants\n", kProgram,
                     static_cast<unsigned long long>(statistics->Instants()));
    for (const output::OutputFile* csv : {waveform, response, json, pulsePlot, timing, bathtub, bathtubPlot, histogram})
        if (csv)
            std::fprintf(messages, "%s: wrote %s\n", kProgram,
                         csv->IsStandardOutput() ? "standard output" : output::AbsolutePath(csv->Path()).c_str());
    return 0;
}

namespace {

int RunReportingErrors(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const SnapshotError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, capture::PrintableMessage(e.what()).c_str());
    } catch (const cli::CommandLineError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, capture::PrintableMessage(e.what()).c_str());
    } catch (const output::OutputError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, capture::PrintableMessage(e.what()).c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", kProgram);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, capture::PrintableMessage(e.what()).c_str());
    }
    return 1;
}

} // namespace

} // namespace tools

int main(int argc, char** argv) {
    output::KeepStandardDescriptorsOpen();
    output::InstallCleanupOnSignals();
    // --help, --version, the table and the messages: a full or closed
    // standard output is an error, not a success.
    return output::CloseStandardOutput(tools::kProgram, tools::RunReportingErrors(argc, argv));
}
