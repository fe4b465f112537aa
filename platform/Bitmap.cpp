// 8-bit bitmaps, bottom row first, and palettes made from logical records.
#include "platform/Bitmap.h"

#include "platform/Exception.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace platform {

// The count is used unchecked as an index into both arrays, so it must already lie within 0 to
// 256; CreatePalette tests that before it constructs one.
Palette::Palette(const LogicalPalette& record) : count_(record.NumEntries) {
    for (int i = 0; i < count_; ++i) {
        const PaletteEntry& e = record.Entries[i];
        // The entry's Flags byte is dropped, and qRgb sets the top byte to 0xFF.
        colours_[static_cast<std::size_t>(i)] = qRgb(e.Red, e.Green, e.Blue);
    }
    for (int i = count_; i < kMaxPaletteEntries; ++i) colours_[static_cast<std::size_t>(i)] = qRgb(0, 0, 0);
}

std::unique_ptr<Palette> CreatePalette(const LogicalPalette& record) {
    if (record.Version != kLogicalPaletteVersion || record.NumEntries == 0 ||
        record.NumEntries > kMaxPaletteEntries)
        throw Exception("cannot create a palette from a record with version " + std::to_string(record.Version) +
                        " and " + std::to_string(record.NumEntries) + " entries");
    return std::make_unique<Palette>(record);
}

// Device is refused too, although a new bitmap starts with it.
void Bitmap::SetPixelFormat(PixelFormat format) {
    if (format != PixelFormat::Bits8) throw Exception("only 8-bit palettised bitmaps are supported");
    format_ = format;
}

void Bitmap::SetWidth(int width) { Reallocate(width, height_); }

void Bitmap::SetHeight(int height) { Reallocate(width_, height); }

// The new block is filled completely before a member changes, so an exception leaves the bitmap as
// it was.
void Bitmap::Reallocate(int width, int height) {
    if (width < 0 || height < 0)
        throw Exception("invalid bitmap size " + std::to_string(width) + " x " + std::to_string(height));
    if (width == width_ && height == height_) return;
    // A width of 5 gives (5 + 3) & ~3 = 8 bytes per row.
    const std::size_t newRowBytes = static_cast<std::size_t>(RowBytesFor(width));
    std::vector<std::uint8_t> pixels(newRowBytes * static_cast<std::size_t>(height), 0);
    // Keep what overlaps, anchored at the top-left corner.
    const int keepRows = std::min(height, height_);
    const std::size_t keepBytes = static_cast<std::size_t>(std::min(width, width_));
    // ScanLine still reads the old block with the old height here, so the members must be assigned
    // after this loop. Growing from height 2 to 3 moves the top row from block row 1 to block row
    // 2. An empty overlap skips memcpy, whose pointers could then be null.
    for (int y = 0; keepBytes > 0 && y < keepRows; ++y)
        std::memcpy(pixels.data() + static_cast<std::size_t>(height - 1 - y) * newRowBytes, ScanLine(y), keepBytes);
    pixels_ = std::move(pixels);
    width_ = width;
    height_ = height;
}

// With height 3 and width 5, y = 0 gives offset 2 * 8 = 16, the last row of the block; y is not
// checked.
std::uint8_t* Bitmap::ScanLine(int y) {
    return pixels_.data() + static_cast<std::size_t>(height_ - 1 - y) * static_cast<std::size_t>(RowBytes());
}

const std::uint8_t* Bitmap::ScanLine(int y) const {
    return pixels_.data() + static_cast<std::size_t>(height_ - 1 - y) * static_cast<std::size_t>(RowBytes());
}

} // namespace platform
