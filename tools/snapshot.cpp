// pr4eye-snapshot: renders the eye picture headless, exactly as the program's
// first Run presents it after N frames, and writes it as a palettised PNG.
#include "capture/CapturedSignal.h"
#include "cli/CommandLine.h"
#include "display/DisplayPalette.h"
#include "display/EyeDisplay.h"
#include "display/FrameRenderer.h"
#include "display/Persistence.h"
#include "gui/MainForm.h"
#include "image/Ximage3.h"
#include "measure/ChannelMeasurements.h"
#include "platform/Application.h"
#include "signal/ReadChannel.h"
#include "signal/SignalModel.h"
#include "tools/MeasurementJson.h"
#include "tools/OutputFile.h"
#include "tools/SnapshotEncoders.h"
#include "tools/SnapshotOptions.h"

#include <QImage>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace snapshot;

namespace {

[[noreturn]] void Fail(const std::string& message) { throw SnapshotError(message); }


// Every file one run writes, opened before any work is done so that a bad
// path fails at once, and committed together at the end.
class RunOutputs {
public:
    // option: the option that named path, for the message when two outputs
    // both want standard output.
    output::OutputFile& Open(const std::string& option, const std::string& path) {
        if (path == output::kStandardOutput) {
            if (!stdoutOwner_.empty())
                Fail("only one output can go to standard output, but both " + stdoutOwner_ + " and " + option + " want it");
            stdoutOwner_ = option;
        }
        files_.push_back(std::make_unique<output::OutputFile>(path));
        return *files_.back();
    }
    // True when the data goes to standard output: messages then keep to stderr.
    bool UsesStandardOutput() const { return !stdoutOwner_.empty(); }
    void CommitAll() {
        for (auto& file : files_) file->Commit();
    }

private:
    std::vector<std::unique_ptr<output::OutputFile>> files_;
    std::string stdoutOwner_;
};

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
PaletteBytes LoadPalette(const std::string& path) {
    PaletteBytes paletteData{};
    WriteDisplayPalette(paletteData.data());
    if (path.empty()) return paletteData;
    // Looked at before opening: reading a FIFO or a terminal could wait forever.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) Fail("cannot read palette '" + path + "': " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) Fail("cannot read palette '" + path + "': it is a directory");
    if (!S_ISREG(info.st_mode)) Fail("cannot read palette '" + path + "': it is not a regular file");
    const auto count = Ximage3::ReadPaletteFile(path, paletteData.data());
    if (!count) Fail("cannot read palette '" + path + "': " + std::strerror(errno));
    if (*count < Ximage3::kPaletteFileBytes)
        std::fprintf(stderr, "%s: note: palette '%s' has %zu bytes, not %zu; the rest of the display palette stays\n",
                     kProgram, path.c_str(), *count, Ximage3::kPaletteFileBytes);
    else if (info.st_size > static_cast<off_t>(Ximage3::kPaletteFileBytes))
        std::fprintf(stderr, "%s: note: palette '%s' is longer than %zu bytes; the rest is ignored\n", kProgram,
                     path.c_str(), Ximage3::kPaletteFileBytes);
    return paletteData;
}

// What a render leaves: the picture, the counts of a density run, and the
// synthesis its frames drew.
struct Rendered {
    QImage image;
    std::vector<std::uint16_t> counts;
    Synthesis synthesis;
};

// The picture the N-th frame of the first Run presents.
Rendered RenderPicture(std::uint32_t frames, const PaletteBytes& paletteData, const ChannelSettings& channel,
                       const Persistence& persistence, const capture::CapturedSignal* input) {
    // What the program does from start to its first Run.
    std::vector<std::uint8_t> store(std::size_t{kPictureRowBytes} * kPictureHeight, 0);
    std::vector<std::uint8_t> shown(store);  // what the last present() showed
    const auto rows = raster::BuildRowTable(store.data(), kPictureRowBytes, kPictureHeight);
    EyeDisplay display;
    display.SetPersistence(persistence, rows.data());
    Rendered rendered;
    // A capture's frames draw from the whole recovered signal; the model's
    // from the first Run's synthesis.
    std::optional<TraceSource> source;
    if (input) {
        source = WholeSignalSource(input->recovery.signal);
    } else {
        BuildPulseTable();
        rendered.synthesis = ReadChannel(channel).Synthesize();
        Waveform = rendered.synthesis.waveform;
    }
    const CrosshairStrokes crosshairs = Crosshairs(EyeFor(channel.target));

    Progress progress(frames);
    const std::function<void()> present = [&] { shown = store; };
    const std::function<void()> noPresent = [] {};
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        // Only the last frame's picture is written, so earlier frames skip the copy.
        const std::function<void()>& shown = frame + 1 == frames ? present : noPresent;
        if (source) {
            display.RenderFrame(rows.data(), shown, crosshairs, *source);
        } else {
            display.RenderFrame(rows.data(), shown, crosshairs);
        }
        progress.Update(frame + 1);
    }
    rendered.image = PictureImage(shown.data(), paletteData);
    rendered.counts = display.Counts();
    return rendered;
}

// The whole main window after N frames of its first Run, rendered offscreen.
Rendered RenderWindow(std::uint32_t frames, const PaletteBytes& paletteData, const ChannelSettings& channel,
                      const Persistence& persistence, const std::optional<capture::CapturedSignal>& input,
                      const std::optional<CaptureInput>& inputOptions) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "pr4eye-snapshot";
    static char* argv[] = {name, nullptr};
    platform::Application application;
    application.Initialize(argc, argv);
    TForm1 form;
    Form1 = &form;
    // A palette file replaces the display palette as the image component
    // would load it: new bytes, then AssignPalette and ResizeBmp before drawing.
    form.SetBasePalette(paletteData);
    form.SetChannelSettings(channel);
    if (input) form.ShowCapture(*input, inputOptions->options);
    // The density view brings in its ramp over the palette just set.
    if (persistence != Persistence{}) form.SetPersistence(persistence);
    form.ShowCentred();
    form.BeginRun();
    Progress progress(frames);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        form.DisplayFrame();
        progress.Update(frame + 1);
    }
    application.ProcessMessages();
    Rendered rendered{form.grab().toImage(), form.Display().Counts(), form.LastSynthesis()};
    Form1 = nullptr;
    return rendered;
}

// Reads and recovers the capture, showing on a terminal how the reading goes
// once it has taken a second.
capture::CapturedSignal LoadInput(const CaptureInput& input) {
    capture::InputOptions options = input.options;
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    if (isatty(STDERR_FILENO) == 1) {
        options.read.progress = [&](std::uint64_t done, std::uint64_t total) {
            if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) return;
            shown = true;
            std::fprintf(stderr, "\r%s: reading %s (%u%%)", kProgram, input.path.c_str(),
                         static_cast<unsigned>(100.0 * static_cast<double>(done) / static_cast<double>(total)));
        };
        options.recovering = [&] {
            if (shown) std::fprintf(stderr, "\r%s: reading %s (100%%); recovering its bits\n", kProgram, input.path.c_str());
        };
    }
    try {
        return capture::LoadCapturedSignal(input.path, options);
    } catch (const capture::CaptureError& e) {
        throw SnapshotError(e.what());
    }
}

} // namespace

int Run(int argc, char** argv) {
    CommandLine commandLine(kProgram, kDescription);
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

    const PaletteBytes paletteData = LoadPalette(options.palette);
    const bool density = options.persistence.mode == PersistenceMode::Density;
    RunOutputs outputs;
    output::OutputFile& picture = outputs.Open("--output", options.output);
    output::OutputFile* counts = options.counts.empty() ? nullptr : &outputs.Open("--counts", options.counts);
    output::OutputFile* waveform = options.waveform.empty() ? nullptr : &outputs.Open("--waveform", options.waveform);
    output::OutputFile* response = options.response.empty() ? nullptr : &outputs.Open("--response", options.response);
    output::OutputFile* table = options.measure ? &outputs.Open("--measure", std::string(output::kStandardOutput)) : nullptr;
    output::OutputFile* json =
        options.measureJson.empty() ? nullptr : &outputs.Open("--measure-json", options.measureJson);

    const std::optional<capture::CapturedSignal> input =
        options.input ? std::optional(LoadInput(*options.input)) : std::nullopt;

    // The window brings in the density ramp itself, as the program does.
    const Rendered rendered =
        options.window ? RenderWindow(options.frames, paletteData, options.channel, options.persistence, input,
                                      options.input)
                       : RenderPicture(options.frames, ComposeDisplayPalette(paletteData, density, false),
                                       options.channel, options.persistence, input ? &*input : nullptr);
    picture.Write(EncodePng(rendered.image));
    if (counts) counts->Write(EncodePng(CountsImage(rendered.counts)));
    if (waveform && input)
        WriteSignalCsv(input->recovery.signal, input->instantLevels, [&](std::string_view piece) { waveform->Write(piece); });
    else if (waveform)
        waveform->Write(WaveformCsv(rendered.synthesis));
    if (response) response->Write(ResponseCsv(ReadChannel(options.channel).Response()));
    if ((table || json) && input) {
        // Every instant of the capture, each at its decided level.
        const std::vector<double> levels = TargetLevels(options.channel.target);
        const measure::EyeMeasurements figures = measure::MeasureEyeAt(
            input->recovery.signal, capture::kRecoveredSamplesPerBit / 2, input->instantLevels, levels);
        std::vector<measure::SettingField> fields = SettingFields(options.channel);
        for (auto& field : capture::InputSettingFields(*input)) fields.push_back(std::move(field));
        if (table) table->Write(measure::FormatMeasurementTable(figures, fields));
        if (json) json->Write(MeasurementJsonText(figures, options.channel, &*input).toStdString());
    } else if (table || json) {
        const measure::EyeMeasurements figures = MeasureSynthesis(rendered.synthesis, options.channel.target);
        if (table) table->Write(measure::FormatMeasurementTable(figures, SettingFields(options.channel)));
        if (json) json->Write(MeasurementJsonText(figures, options.channel).toStdString());
    }
    outputs.CommitAll();

    const std::string where =
        picture.IsStandardOutput() ? std::string("standard output") : output::AbsolutePath(options.output);
    FILE* const messages = outputs.UsesStandardOutput() ? stderr : stdout;
    if (input)
        std::fprintf(messages, "%s: %s: %zu bits, %s\n", kProgram, input->path.c_str(), input->recovery.bits,
                     capture::RecoverySummary(input->recovery).c_str());
    std::fprintf(messages, "%s: wrote %s (%u frame%s)\n", kProgram, where.c_str(), options.frames,
                 options.frames == 1 ? "" : "s");
    if (counts)
        std::fprintf(messages, "%s: wrote counts to %s\n", kProgram,
                     counts->IsStandardOutput() ? "standard output" : output::AbsolutePath(options.counts).c_str());
    for (const output::OutputFile* csv : {waveform, response, json})
        if (csv)
            std::fprintf(messages, "%s: wrote %s\n", kProgram,
                         csv->IsStandardOutput() ? "standard output" : output::AbsolutePath(csv->Path()).c_str());
    return 0;
}

namespace {

// A closed stdin, stdout or stderr would be taken by the next file opened,
// and Qt's warnings would then land in the picture: point them at /dev/null.
void KeepStandardDescriptorsOpen() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    KeepStandardDescriptorsOpen();
    try {
        return Run(argc, argv);
    } catch (const SnapshotError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    } catch (const CommandLineError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    } catch (const output::OutputError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", kProgram);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    }
    return 1;
}
