// TXImage3: owned 8-bit bitmaps, their palettes and row tables.
#include "image/Ximage3.h"

#include "platform/FileDialog.h"
#include "platform/Font.h"
#include "platform/Registration.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace image {

namespace {

// Placeholder row table of a bitmap never resized: nothing may draw through it.
constexpr std::size_t kPlaceholderRows = 8;

constexpr const char* kDialogTitle = "Open Palette File";
constexpr const char* kPaletteFilter = "Palette files (*.pal)|*.PAL";
constexpr const char* kFirstProposal = "color1.pal";
constexpr const char* kPalettePage = "Samples";

} // namespace

TXImage3::TXImage3(QWidget* owner) : TXImage3(owner, 3) {}

TXImage3::TXImage3(QWidget* owner, int count) : platform::Image(owner), BmpCount(count), PaletteData{} {
    const auto n = static_cast<std::size_t>(count);
    Bmp.resize(n);
    LogPalette.resize(n);
    Rows.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        Bmp[k] = std::make_unique<platform::Bitmap>();
        Bmp[k]->SetPixelFormat(platform::PixelFormat::Bits8);
        Rows[k].assign(kPlaceholderRows, nullptr);
        // Colours are left black until the first AssignPalette.
        LogPalette[k] = std::make_unique<platform::LogicalPalette>();
        LogPalette[k]->Version = platform::kLogicalPaletteVersion;
        LogPalette[k]->NumEntries = platform::kMaxPaletteEntries;
        Bmp[k]->SetPalette(platform::CreatePalette(*LogPalette[k]));
    }
}

TXImage3::~TXImage3() = default;

void TXImage3::ResizeBmp(std::int32_t index, std::int32_t width, std::int32_t height) {
    platform::Bitmap& bitmap = *Bmp[static_cast<std::size_t>(index)];
    bitmap.SetWidth((width + 7) & ~7);
    bitmap.SetHeight((height + 1) & ~1);
    // The old table is released first: should the new one not be allocated,
    // the entry holds no table rather than one into moved pixels.
    std::vector<std::uint8_t*>& table = Rows[static_cast<std::size_t>(index)];
    table = {};
    const int rows = bitmap.Height();
    std::vector<std::uint8_t*> fresh(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) fresh[static_cast<std::size_t>(i)] = bitmap.ScanLine(rows - 1 - i);
    table = std::move(fresh);
}

void TXImage3::AssignPalette(std::int32_t index) {
    platform::LogicalPalette& record = *LogPalette[static_cast<std::size_t>(index)];
    for (int i = 0; i < platform::kMaxPaletteEntries; ++i)
        record.Entries[i] = {PaletteData[4 * i], PaletteData[4 * i + 1], PaletteData[4 * i + 2], 0};
    Bmp[static_cast<std::size_t>(index)]->SetPalette(platform::CreatePalette(record));
}

void TXImage3::LoadPalette() {
    platform::OpenDialog dialog(this);
    dialog.Title = kDialogTitle;
    dialog.Filter = kPaletteFilter;
    dialog.FileName = QFile::decodeName(PaletteFile.empty() ? kFirstProposal : PaletteFile.c_str());
    if (!dialog.Execute()) return;
    PaletteFile = QFile::encodeName(dialog.FileName).toStdString();
    // An unreadable choice is silently left at that: PaletteData keeps its bytes.
    Ximage3::ReadPaletteFile(PaletteFile, PaletteData);
}

void TXImage3::SetFontAngle(platform::Canvas& canvas, std::int32_t angle) {
    platform::LogFont description{};
    platform::GetFontDescription(canvas.Font.Handle(), sizeof description, &description);
    description.lfEscapement = angle;
    description.lfOrientation = angle;
    description.lfOutPrecision = platform::kOutTrueTypeOnly;
    canvas.Font.SetHandle(platform::CreateFontFromDescription(description));
}

namespace Ximage3 {

std::string ShortPaletteMessage(const std::string& path, std::size_t bytes) {
    return "the palette '" + path + "' has " + std::to_string(bytes) + " bytes, not " +
           std::to_string(kPaletteFileBytes) + ": a palette file holds 256 entries of red, green, blue and a spare byte";
}

std::optional<std::size_t> ReadPaletteFile(const std::string& path, std::uint8_t* paletteData) {
    // Opened without waiting, and read only when it is a regular file: a
    // FIFO or a terminal would otherwise block the program for good.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = error;
        return std::nullopt;
    }
    // Raw bytes: line ends and byte 26 are data like any other.
    std::uint8_t bytes[kPaletteFileBytes];
    std::size_t count = 0;
    while (count < sizeof bytes) {
        const ssize_t got = read(fd, bytes + count, sizeof bytes - count);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return std::nullopt;
        }
        if (got == 0) break;
        count += static_cast<std::size_t>(got);
    }
    close(fd);
    std::memcpy(paletteData, bytes, count);
    return count;
}

void Register() {
    platform::RegisterComponents(kPalettePage, {{"TXImage3", [](QWidget* parent) { return new TXImage3(parent); }}});
}

} // namespace Ximage3

} // namespace image
