// pr4eye-snapshot: renders the eye picture headless, exactly as the program's
// first Run presents it after N frames, and writes it as a palettised PNG.
#include "app/DisplayPalette.h"
#include "app/FrameRenderer.h"
#include "app/MainForm.h"
#include "app/SignalModel.h"
#include "image/Ximage3.h"
#include "platform/Application.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QString>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kProgram = "pr4eye-snapshot";
constexpr std::uint32_t kDefaultFrames = 64;
constexpr const char* kDefaultOutput = "eye.png";

const char* const kUsage =
    "Usage: pr4eye-snapshot [--frames N] [--output FILE] [--palette FILE] [--window]\n"
    "\n"
    "Renders the PR4 eye diagram as the program's first Run shows it after N\n"
    "frames and writes it as a 500 x 400 palettised PNG.\n"
    "\n"
    "  --frames N     frames to draw, 0 to 4294967295 (default 64; 0 gives the\n"
    "                 picture before the first frame, all black)\n"
    "  --output FILE  where to write the PNG (default eye.png); an existing\n"
    "                 file is replaced only when the whole picture is written\n"
    "  --palette FILE load a palette file (1024 raw bytes: red, green, blue and\n"
    "                 a spare byte for each of 256 colours) over the display\n"
    "                 palette; a shorter file replaces only its own length\n"
    "  --window       render the whole main window offscreen instead, axis\n"
    "                 and buttons included (589 x 469, 32-bit colour)\n"
    "  --help         show this help and exit\n";

struct Options {
    std::uint32_t frames = kDefaultFrames;
    std::string output = kDefaultOutput;
    std::string palette;  // empty: the display palette alone
    bool window = false;
    bool help = false;
};

// Bad input or an unwritable output: one line on stderr, exit status 1.
// Thrown, not exited on, so that an open QSaveFile removes its temporary file.
struct ToolError {
    std::string message;
};

// A whole decimal number in 0..2^32-1: no sign, no spaces, no trailing junk.
std::optional<std::uint32_t> ParseFrameCount(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Accepts "--name value" and "--name=value".
Options ParseArguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        auto value = [&]() -> std::string_view {
            if (inlineValue) return *inlineValue;
            // "--palette --output x" is a forgotten value, not a file named "--output";
            // such a name can still be given as --palette=--output.
            if (i + 1 >= argc || std::string_view(argv[i + 1]).starts_with("--"))
                throw ToolError{"option " + std::string(name) + " needs a value"};
            return argv[++i];
        };
        if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--window" && !inlineValue) {
            options.window = true;
        } else if (name == "--frames") {
            const std::string_view text = value();
            const auto frames = ParseFrameCount(text);
            if (!frames)
                throw ToolError{"--frames wants a whole number from 0 to 4294967295, not '" + std::string(text) +
                                 "'"};
            options.frames = *frames;
        } else if (name == "--output") {
            const std::string_view text = value();
            if (text.empty()) throw ToolError{"--output needs a file name"};
            options.output = text;
        } else if (name == "--palette") {
            const std::string_view text = value();
            if (text.empty()) throw ToolError{"--palette needs a file name"};
            options.palette = text;
        } else {
            throw ToolError{"unknown option '" + std::string(arg) + "' (try --help)"};
        }
    }
    return options;
}

[[noreturn]] void Fail(const std::string& message) { throw ToolError{message}; }

// Opens the output for an atomic replace, or fails naming the path and why,
// before any time is spent rendering.
void OpenOutput(QSaveFile& file, const QString& path) {
    const QFileInfo info(path);
    const std::string shown = path.toStdString();
    if (info.isDir()) Fail("cannot write '" + shown + "': it is a directory");
    if (!info.absoluteDir().exists())
        Fail("cannot write '" + shown + "': folder '" + QDir::toNativeSeparators(info.absolutePath()).toStdString() +
             "' does not exist");
    if (!file.open(QIODevice::WriteOnly))
        Fail("cannot write '" + shown + "': " + file.errorString().toStdString());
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
    const QFileInfo info(QFile::decodeName(path.c_str()));
    if (info.isDir()) Fail("cannot read palette '" + path + "': it is a directory");
    const auto count = Ximage3::ReadPaletteFile(path, paletteData.data());
    if (!count) Fail("cannot read palette '" + path + "': " + std::strerror(errno));
    if (*count < Ximage3::kPaletteFileBytes)
        std::fprintf(stderr, "%s: note: palette '%s' has %zu bytes, not %zu; the rest of the display palette stays\n",
                     kProgram, path.c_str(), *count, Ximage3::kPaletteFileBytes);
    else if (info.size() > static_cast<qint64>(Ximage3::kPaletteFileBytes))
        std::fprintf(stderr, "%s: note: palette '%s' is longer than %zu bytes; the rest is ignored\n", kProgram,
                     path.c_str(), Ximage3::kPaletteFileBytes);
    return paletteData;
}

// The picture the N-th frame of the first Run presents.
QImage RenderPicture(std::uint32_t frames, const PaletteData& paletteData) {
    // What the program does from start to its first Run.
    std::vector<std::uint8_t> store(std::size_t{kPictureRowBytes} * kPictureHeight, 0);
    std::vector<std::uint8_t> shown(store);  // what the last present() showed
    const auto rows = raster::BuildRowTable(store.data(), kPictureRowBytes, kPictureHeight);
    BuildPulseTable();
    SynthesizeWaveform();

    Progress progress(frames);
    const std::function<void()> present = [&] { shown = store; };
    const std::function<void()> noPresent = [] {};
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        // Only the last frame's picture is written, so earlier frames skip the copy.
        RenderFrame(rows.data(), frame + 1 == frames ? present : noPresent);
        progress.Update(frame + 1);
    }
    return ToImage(shown.data(), paletteData);
}

// The whole main window after N frames of its first Run, rendered offscreen.
QImage RenderWindow(std::uint32_t frames, const PaletteData& paletteData) {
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
    form.ShowCentred();
    form.BeginRun();
    Progress progress(frames);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        form.DisplayFrame();
        progress.Update(frame + 1);
    }
    application.ProcessMessages();
    QImage shot = form.grab().toImage();
    Form1 = nullptr;
    return shot;
}

} // namespace

int Run(int argc, char** argv) {
    const Options options = ParseArguments(argc, argv);
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    const QString path = QString::fromStdString(options.output);
    const PaletteData paletteData = LoadPalette(options.palette);
    QSaveFile file(path);
    OpenOutput(file, path);

    const QImage image =
        options.window ? RenderWindow(options.frames, paletteData) : RenderPicture(options.frames, paletteData);
    if (!image.save(&file, "PNG")) Fail("cannot write '" + options.output + "': " + file.errorString().toStdString());
    if (!file.commit()) Fail("cannot write '" + options.output + "': " + file.errorString().toStdString());
    std::printf("%s: wrote %s (%u frame%s)\n", kProgram, QFileInfo(path).absoluteFilePath().toStdString().c_str(),
                options.frames, options.frames == 1 ? "" : "s");
    return 0;
}

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const ToolError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.message.c_str());
        return 1;
    }
}
