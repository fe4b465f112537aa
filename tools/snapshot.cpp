// pr4eye-snapshot: renders the eye picture headless, exactly as the program's
// first Run presents it after N frames, and writes it as a palettised PNG.
#include "app/ChannelMeasurements.h"
#include "app/ChannelOptions.h"
#include "app/CommandLine.h"
#include "app/DisplayPalette.h"
#include "app/EyeDisplay.h"
#include "app/FrameRenderer.h"
#include "app/MainForm.h"
#include "app/Persistence.h"
#include "app/SignalModel.h"
#include "channel/ReadChannel.h"
#include "image/Ximage3.h"
#include "platform/Application.h"
#include "tools/MeasurementJson.h"
#include "tools/OutputFile.h"

#include <QBuffer>
#include <QImage>
#include <QString>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kProgram = "pr4eye-snapshot";
constexpr std::uint32_t kDefaultFrames = 64;
constexpr const char* kDefaultOutput = "eye.png";

const char* const kDescription =
    "Renders the PR4 eye diagram as the program's first Run shows it after N\n"
    "frames and writes it as a 500 x 400 palettised PNG. The channel options\n"
    "choose another target, a Lorentzian read-back with an equaliser, noise\n"
    "and jitter; with none of them the picture is the plain PR4 eye.";

// Each option of the tool. Values come back as argv's bytes.
const QCommandLineOption kFrames("frames",
                                 "Frames to draw, 0 to 4294967295 (default 64; 0 gives the picture before the "
                                 "first frame, all black).",
                                 "N");
const QCommandLineOption kOutput("output",
                                 "Where to write the PNG (default eye.png; - for standard output). An existing "
                                 "file is replaced only by a whole picture; a device or FIFO is written in place.",
                                 "FILE");
const QCommandLineOption kPalette("palette",
                                  "Load a palette file (1024 raw bytes: red, green, blue and a spare byte for "
                                  "each of 256 colours) over the display palette; a shorter file replaces only "
                                  "its own length.",
                                  "FILE");
const QCommandLineOption kFadeEvery("fade-every",
                                    "One fade step every K frames, 1 (the default, as the program) to 1000000: "
                                    "traces last K times as many frames.",
                                    "K");
const QCommandLineOption kPersistence("persistence",
                                      "infinite: nothing fades; density: traces are counted per pixel and shown "
                                      "through a logarithmic colour scale, with a legend. (The program's timed "
                                      "persistences need a clock; here --fade-every paces the fade.)",
                                      "MODE");
const QCommandLineOption kCounts("counts",
                                 "With --persistence density: also write the counts as a 16-bit greyscale PNG, "
                                 "500 x 400 in the picture's row order, each pixel's value its count (at most "
                                 "65535).",
                                 "FILE");
const QCommandLineOption kWindow("window",
                                 "Render the whole main window offscreen instead, axis and buttons included "
                                 "(589 x 469, 32-bit colour).");

const QCommandLineOption kWaveform("waveform",
                                   "Also write the synthesised waveform as CSV: sample,value,level for samples 0 "
                                   "to 7999; level is the target's noiseless level at the sampling instants 205, "
                                   "215, ..., 7205 and empty elsewhere.",
                                   "FILE");
const QCommandLineOption kResponse("response",
                                   "Also write the response to one positive transition as CSV: "
                                   "offset,channel,equalised, offset in samples from the transition's slot.",
                                   "FILE");

const QCommandLineOption kMeasure("measure",
                                  "Also print the eye measurements of the waveform to standard output, as a "
                                  "tab-separated table: each level's count, mean, spread, minimum and maximum at "
                                  "the sampling instants; each eye's height, Q-factor and width; the smallest "
                                  "height and width with the settings.");
const QCommandLineOption kMeasureJson("measure-json",
                                      "Also write the eye measurements as JSON, with the keys settings, levels, "
                                      "eyes and overall (see the README).",
                                      "FILE");

struct Options {
    std::uint32_t frames = kDefaultFrames;
    std::string output = kDefaultOutput;
    std::string palette;  // empty: the display palette alone
    Persistence persistence;
    std::string counts;   // empty: no counts written
    bool window = false;
    ChannelSettings channel;
    std::string waveform;  // empty: not written
    std::string response;
    bool measure = false;
    std::string measureJson;  // empty: not written
};

// Bad input or an unwritable output: one line on stderr, exit status 1.
struct ToolError {
    std::string message;
};

[[noreturn]] void Fail(const std::string& message) { throw ToolError{message}; }

// A whole decimal number in 0..2^32-1: no sign, no spaces, no trailing junk.
std::optional<std::uint32_t> ParseFrameCount(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

void AddOptions(CommandLine& commandLine) {
    commandLine.Add({kFrames, kOutput, kPalette, kFadeEvery, kPersistence, kCounts, kWindow});
    AddChannelOptions(commandLine);
    commandLine.Add({kWaveform, kResponse, kMeasure, kMeasureJson});
}

// --fade-every and --persistence together: the default, a fade pacing, or a
// mode without fade. A timed persistence has no meaning without a clock.
Persistence ReadPersistence(const CommandLine& commandLine) {
    Persistence persistence;
    if (commandLine.IsSet("persistence")) {
        const std::string text = commandLine.Value("persistence");
        const auto parsed = ParsePersistence(text);
        if (parsed && parsed->mode == PersistenceMode::Time)
            Fail("--persistence " + text + " is a time, which a snapshot has no clock for; use --fade-every K for "
                 "one fade step every K frames");
        if (!parsed) Fail("--persistence wants infinite or density (or 31f, the default), not '" + text + "'");
        persistence = *parsed;
    }
    if (commandLine.IsSet("fade-every")) {
        const std::string text = commandLine.Value("fade-every");
        const auto k = ParseFrameCount(text);
        if (!k || *k < 1 || *k > kMaxFadeEvery)
            Fail("--fade-every wants a whole number from 1 to " + std::to_string(kMaxFadeEvery) + ", not '" + text +
                 "'");
        if (persistence.mode != PersistenceMode::Frames)
            Fail("--fade-every paces the fade, but --persistence " + commandLine.Value("persistence") + " has none");
        persistence = Persistence::Frames(*k);
    }
    return persistence;
}

Options ReadOptions(const CommandLine& commandLine) {
    Options options;
    if (commandLine.IsSet("frames")) {
        const std::string text = commandLine.Value("frames");
        const auto frames = ParseFrameCount(text);
        if (!frames) Fail("--frames wants a whole number from 0 to 4294967295, not '" + text + "'");
        options.frames = *frames;
    }
    if (commandLine.IsSet("output")) {
        options.output = commandLine.Value("output");
        if (options.output.empty()) Fail("--output needs a file name");
    }
    if (commandLine.IsSet("palette")) {
        options.palette = commandLine.Value("palette");
        if (options.palette.empty()) Fail("--palette needs a file name");
    }
    options.persistence = ReadPersistence(commandLine);
    if (commandLine.IsSet("counts")) {
        options.counts = commandLine.Value("counts");
        if (options.counts.empty()) Fail("--counts needs a file name");
        if (options.persistence.mode != PersistenceMode::Density)
            Fail("--counts writes the density view's counts; it needs --persistence density");
    }
    options.window = commandLine.IsSet("window");
    options.channel = ReadChannelOptions(commandLine);
    options.measure = commandLine.IsSet("measure");
    for (auto [name, path] : {std::pair{"waveform", &options.waveform}, std::pair{"response", &options.response},
                              std::pair{"measure-json", &options.measureJson}})
        if (commandLine.IsSet(name)) {
            *path = commandLine.Value(name);
            if (path->empty()) Fail(std::string("--") + name + " needs a file name");
        }
    return options;
}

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

using PaletteData = std::array<std::uint8_t, kPaletteBytes>;

QImage ToImage(const std::uint8_t* store, const PaletteData& paletteData) {
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_Indexed8);
    QList<QRgb> colours(kPaletteEntries);
    for (int i = 0; i < kPaletteEntries; ++i)
        colours[i] = qRgb(paletteData[4 * i], paletteData[4 * i + 1], paletteData[4 * i + 2]);
    image.setColorTable(colours);
    // Store row 0 is the bottom of the picture; image row 0 is the top.
    for (std::uint32_t y = 0; y < kPictureHeight; ++y)
        std::memcpy(image.scanLine(static_cast<int>(y)), store + (kPictureHeight - 1 - y) * kPictureRowBytes,
                    kPictureWidth);
    return image;
}

// The display palette with the named palette file, if any, read over it by
// the same byte reader the image component uses. The user named the file, so
// one that cannot be read is an error here; a short or long one is noted.
PaletteData LoadPalette(const std::string& path) {
    PaletteData paletteData{};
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

// The density view's ramp over entries 128..255; 0..127 keep their colours,
// so a palette file still sets the border, crosshairs and background.
PaletteData WithDensityRamp(PaletteData paletteData) {
    WriteDensityRamp(paletteData.data());
    return paletteData;
}

// The counts as 16-bit greyscale, picture row 399 on top.
QImage CountsImage(const std::vector<std::uint16_t>& counts) {
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_Grayscale16);
    for (std::uint32_t y = 0; y < kPictureHeight; ++y)
        std::memcpy(image.scanLine(static_cast<int>(y)), counts.data() + (kPictureHeight - 1 - y) * kPictureRowBytes,
                    kPictureWidth * sizeof(std::uint16_t));
    return image;
}

// The PNG's bytes, encoded in memory so that the file is written, and its
// errors seen, by the output writer alone.
std::string EncodePng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) Fail("cannot encode the picture as PNG");
    return bytes.toStdString();
}

// What a render leaves: the picture, and the counts of a density run.
struct Rendered {
    QImage image;
    std::vector<std::uint16_t> counts;
};

// Waveform as CSV, each value printed so that it reads back as the same float.
std::string WaveformCsv() {
    std::string csv = "sample,value,level\n";
    char line[64];
    for (int sample = 0; sample < kWaveformLength; ++sample) {
        const int instant = (sample - kFirstInstant) / kSamplesPerBit;
        const bool atInstant = sample >= kFirstInstant && (sample - kFirstInstant) % kSamplesPerBit == 0 &&
                               instant < kInstantCount;
        if (atInstant)
            std::snprintf(line, sizeof line, "%d,%.9g,%.9g\n", sample, static_cast<double>(Waveform[sample]),
                          InstantLevels[instant]);
        else
            std::snprintf(line, sizeof line, "%d,%.9g,\n", sample, static_cast<double>(Waveform[sample]));
        csv += line;
    }
    return csv;
}

// The transition response as CSV, doubles printed to read back exactly.
std::string ResponseCsv(const TransitionResponse& response) {
    std::string csv = "offset,channel,equalised\n";
    char line[96];
    for (std::size_t i = 0; i < response.channel.size(); ++i) {
        std::snprintf(line, sizeof line, "%d,%.17g,%.17g\n", response.firstOffset + static_cast<int>(i),
                      response.channel[i], response.equalised[i]);
        csv += line;
    }
    return csv;
}

// The picture the N-th frame of the first Run presents.
Rendered RenderPicture(std::uint32_t frames, const PaletteData& paletteData, const ChannelSettings& channel,
                       const Persistence& persistence) {
    // What the program does from start to its first Run.
    std::vector<std::uint8_t> store(std::size_t{kPictureRowBytes} * kPictureHeight, 0);
    std::vector<std::uint8_t> shown(store);  // what the last present() showed
    const auto rows = raster::BuildRowTable(store.data(), kPictureRowBytes, kPictureHeight);
    EyeDisplay display;
    display.SetPersistence(persistence, rows.data());
    BuildPulseTable();
    ReadChannel(channel).Synthesize();
    const CrosshairStrokes crosshairs = Crosshairs(EyeFor(channel.target));

    Progress progress(frames);
    const std::function<void()> present = [&] { shown = store; };
    const std::function<void()> noPresent = [] {};
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        // Only the last frame's picture is written, so earlier frames skip the copy.
        display.RenderFrame(rows.data(), frame + 1 == frames ? present : noPresent, crosshairs);
        progress.Update(frame + 1);
    }
    return {ToImage(shown.data(), paletteData), display.Counts()};
}

// The whole main window after N frames of its first Run, rendered offscreen.
Rendered RenderWindow(std::uint32_t frames, const PaletteData& paletteData, const ChannelSettings& channel,
                      const Persistence& persistence) {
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
    std::memcpy(form.xmg->PaletteData, paletteData.data(), paletteData.size());
    form.xmg->AssignPalette(0);
    form.xmg->ResizeBmp(0, kPictureWidth, kPictureHeight);
    form.PresentBitmap();
    form.SetChannelSettings(channel);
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
    Rendered rendered{form.grab().toImage(), form.Display().Counts()};
    Form1 = nullptr;
    return rendered;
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

    const PaletteData paletteData = LoadPalette(options.palette);
    const bool density = options.persistence.mode == PersistenceMode::Density;
    // Every output is opened and checked before any work, and they are put
    // in place together at the end.
    output::OutputSet outputs;
    outputs.AddInput("--palette", options.palette);
    output::OutputFile& picture = outputs.Add("--output", options.output);
    output::OutputFile* counts = options.counts.empty() ? nullptr : &outputs.Add("--counts", options.counts);
    output::OutputFile* waveform = options.waveform.empty() ? nullptr : &outputs.Add("--waveform", options.waveform);
    output::OutputFile* response = options.response.empty() ? nullptr : &outputs.Add("--response", options.response);
    output::OutputFile* table = options.measure ? &outputs.Add("--measure", std::string(output::kStandardOutput)) : nullptr;
    output::OutputFile* json =
        options.measureJson.empty() ? nullptr : &outputs.Add("--measure-json", options.measureJson);

    // The window brings in the density ramp itself, as the program does.
    const Rendered rendered =
        options.window ? RenderWindow(options.frames, paletteData, options.channel, options.persistence)
                       : RenderPicture(options.frames, density ? WithDensityRamp(paletteData) : paletteData,
                                       options.channel, options.persistence);
    picture.Write(EncodePng(rendered.image));
    if (counts) counts->Write(EncodePng(CountsImage(rendered.counts)));
    // Frames read Waveform and never change it: it is still the first Run's.
    if (waveform) waveform->Write(WaveformCsv());
    if (response) response->Write(ResponseCsv(ReadChannel(options.channel).Response()));
    if (table || json) {
        const measure::EyeMeasurements figures = MeasureLastSynthesis(options.channel.target);
        if (table) table->Write(measure::FormatMeasurementTable(figures, SettingFields(options.channel)));
        if (json) json->Write(MeasurementJsonText(figures, options.channel).toStdString());
    }
    outputs.Commit();

    const std::string where =
        picture.IsStandardOutput() ? std::string("standard output") : output::AbsolutePath(options.output);
    FILE* const messages = outputs.UsesStandardOutput() ? stderr : stdout;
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

int main(int argc, char** argv) {
    output::KeepStandardDescriptorsOpen();
    output::InstallCleanupOnSignals();
    try {
        const int status = Run(argc, argv);
        // --help, --version, the table and the messages: a full or closed
        // standard output is an error, not a success.
        if (const std::string reason = CloseStandardOutput(); !reason.empty())
            Fail("cannot write standard output: " + reason);
        return status;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.message.c_str());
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
