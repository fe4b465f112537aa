// 8-bit palettised bitmaps and the palettes they own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <QtGui/qrgb.h>

namespace platform {

// One colour record of a logical palette: red, green, blue, flags.
struct PaletteEntry {
    std::uint8_t Red;
    std::uint8_t Green;
    std::uint8_t Blue;
    std::uint8_t Flags;
};

inline constexpr std::uint16_t kLogicalPaletteVersion = 0x300;
inline constexpr int kMaxPaletteEntries = 256;

// The logical-palette record a palette is created from: a 16-bit version
// (0x300), a 16-bit entry count and room for 256 entries, 1028 bytes in all.
struct LogicalPalette {
    std::uint16_t Version;
    std::uint16_t NumEntries;
    PaletteEntry Entries[kMaxPaletteEntries];
};
static_assert(sizeof(LogicalPalette) == 1028, "the record layout is fixed");

// A realised palette: up to 256 colours, entries past the count black.
class Palette {
public:
    explicit Palette(const LogicalPalette& record);
    int Count() const { return count_; }
    // 256 colours, 0xFFRRGGBB, ready for a lookup per pixel.
    const std::array<QRgb, kMaxPaletteEntries>& Colours() const { return colours_; }

private:
    int count_;
    std::array<QRgb, kMaxPaletteEntries> colours_{};
};

// Creates a palette from a logical-palette record. Throws platform::Exception
// when the record's version or count is not one a palette can be made from.
std::unique_ptr<Palette> CreatePalette(const LogicalPalette& record);

enum class PixelFormat { Device, Bits8 };

// An 8-bit bitmap, created empty (0 x 0). Rows are stored bottom row first,
// each padded to a multiple of 4 bytes, as one block; ScanLine(y) counts y
// from the top. Changing the width or height reallocates the pixels (they
// move): what overlaps keeps its value, new pixels are 0. The bitmap owns one
// palette at a time.
class Bitmap {
public:
    Bitmap() = default;

    PixelFormat GetPixelFormat() const { return format_; }
    // Only the 8-bit format holds pixels here; others are refused.
    void SetPixelFormat(PixelFormat format);

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Throws platform::Exception for a negative size, std::bad_alloc when
    // the pixels cannot be allocated; the bitmap is then unchanged.
    void SetWidth(int width);
    void SetHeight(int height);

    // Bytes from one row to the next: the width rounded up to a multiple of 4.
    int RowBytes() const { return RowBytesFor(width_); }
    // Address of pixel row y counted from the top, 0 <= y < Height().
    std::uint8_t* ScanLine(int y);
    const std::uint8_t* ScanLine(int y) const;

    // The palette the bitmap holds, or null before the first one.
    const Palette* GetPalette() const { return palette_.get(); }
    // Takes over palette and releases the one held before.
    void SetPalette(std::unique_ptr<Palette> palette) { palette_ = std::move(palette); }

private:
    static int RowBytesFor(int width) { return (width + 3) & ~3; }
    void Reallocate(int width, int height);

    PixelFormat format_ = PixelFormat::Device;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> pixels_;
    std::unique_ptr<Palette> palette_;
};

} // namespace platform
