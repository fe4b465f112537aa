// TXImage3: an image control that owns several 8-bit bitmaps, each with its
// own 256-colour palette and row table, and one shared buffer of palette bytes.
#pragma once

#include "platform/Bitmap.h"
#include "platform/Controls.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace image {

class TXImage3 : public platform::Image {
public:
    // Three bitmaps: the form loader's constructor.
    explicit TXImage3(QWidget* owner);
    TXImage3(QWidget* owner, int count);
    ~TXImage3() override;

    // Number of owned bitmaps, fixed at construction.
    std::int32_t BmpCount;
    // Palette file name last chosen, proposed again next time; empty at first.
    std::string PaletteFile;
    // The owned bitmaps, 0 .. BmpCount - 1.
    std::vector<std::unique_ptr<platform::Bitmap>> Bmp;
    // One logical-palette record per bitmap, refilled by AssignPalette.
    std::vector<std::unique_ptr<platform::LogicalPalette>> LogPalette;
    // One row table per bitmap: entry i is row i counted from the bottom.
    // Valid only after ResizeBmp, until the bitmap's size or palette changes
    // (either may move the pixels); before the first ResizeBmp it is an
    // 8-entry placeholder that nothing may draw through.
    std::vector<std::vector<std::uint8_t*>> Rows;
    // 256 entries of red, green, blue and a spare byte, shared by all
    // bitmaps; all zero at construction. Writing it changes no bitmap until
    // the next AssignPalette.
    std::uint8_t PaletteData[1024];

    // Sizes bitmap index to width rounded up to a multiple of 8 and height
    // rounded up to a multiple of 2, width first, then builds its row table.
    // The rows then lie back to back, bottom row first, the row distance
    // equal to the width. Index must lie in 0 .. BmpCount - 1.
    void ResizeBmp(std::int32_t index, std::int32_t width, std::int32_t height);
    // Copies the red, green and blue of PaletteData into bitmap index's
    // logical palette (spare bytes are not read) and hands the bitmap a new
    // palette made from it. Call ResizeBmp before drawing again.
    void AssignPalette(std::int32_t index);

    // Lets the user pick a palette file ("color1.pal" proposed the first
    // time, the last choice after that) and reads up to its first 1024 bytes
    // into PaletteData, byte n of the file to byte n. Cancel changes nothing;
    // a confirmed choice becomes PaletteFile even when the file cannot be
    // read, and then PaletteData stays as it was. A shorter file overwrites
    // only its own length. No bitmap changes until AssignPalette.
    void LoadPalette();

    // Turns the canvas font to angle tenths of a degree (escapement and
    // orientation alike) and asks for outline fonts only; every other part of
    // the font's description stays. The canvas font takes over the new font.
    static void SetFontAngle(platform::Canvas& canvas, std::int32_t angle);
};

namespace Ximage3 {

// The size of a palette file and of PaletteData: 256 entries of red, green,
// blue and a spare byte, no header.
inline constexpr std::size_t kPaletteFileBytes = 1024;

// Reads the raw bytes of a palette file, at most 1024, into paletteData;
// bytes past the end of a shorter file keep their values. Returns how many
// bytes were read, or nothing when the file cannot be opened.
std::optional<std::size_t> ReadPaletteFile(const std::string& path, std::uint8_t* paletteData);

// Why the programs refuse a palette file of bytes bytes (fewer than
// kPaletteFileBytes): one line that names it. The component itself reads
// such a file over what it had; the window and the snapshot tool keep the
// colours they had instead, since a short file blacks out the entries past
// its end.
std::string ShortPaletteMessage(const std::string& path, std::size_t bytes);

// Offers TXImage3 on the palette page "Samples" of the design environment.
// Throws platform::Exception when no design environment is present.
void Register();

} // namespace Ximage3

} // namespace image

// A form drawn in Qt Designer names the class as the widget box offers it,
// "TXImage3", and the code uic makes from the form uses that name as it
// stands.
using image::TXImage3;
