// TXImage3 and the bitmaps and palettes under it: sizes, row tables and
// palette assignment.
#include "image/Ximage3.h"
#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Covers the state right after construction, before any resize: the bitmaps are 0 x 0, yet each
// already has a pixel format and a palette, so GetPalette can be dereferenced before the first
// AssignPalette.
TEST(TXImage3, StartsWithThreeEmptyBitmapsAndZeroPaletteBytes) {
    image::TXImage3 image(nullptr);
    EXPECT_EQ(image.BmpCount, 3);
    EXPECT_TRUE(image.PaletteFile.empty());
    ASSERT_EQ(image.Bmp.size(), 3u);
    ASSERT_EQ(image.Rows.size(), 3u);
    ASSERT_EQ(image.LogPalette.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(image.Bmp[k]->Width(), 0);
        EXPECT_EQ(image.Bmp[k]->Height(), 0);
        EXPECT_EQ(image.Bmp[k]->GetPixelFormat(), platform::PixelFormat::Bits8);
        EXPECT_EQ(image.Rows[k].size(), 8u);  // placeholder
        EXPECT_EQ(image.LogPalette[k]->Version, 0x300);
        EXPECT_EQ(image.LogPalette[k]->NumEntries, 256);
        ASSERT_NE(image.Bmp[k]->GetPalette(), nullptr);
    }
    for (std::uint8_t b : image.PaletteData) ASSERT_EQ(b, 0);
    // With PaletteData still all zero, assigning it must give 256 black entries.
    image.AssignPalette(0);
    for (QRgb c : image.Bmp[0]->GetPalette()->Colours()) ASSERT_EQ(c, qRgb(0, 0, 0));
}

// Each dimension is rounded up on its own and zero stays zero: 9 x 401 becomes 16 x 402, and 0 x 5
// becomes 0 x 6.
TEST(TXImage3, ResizeRoundsWidthTo8AndHeightTo2) {
    const struct {
        int width, height, wantWidth, wantHeight;
    } cases[] = {
        {500, 400, 504, 400}, {504, 400, 504, 400}, {1, 1, 8, 2}, {8, 2, 8, 2},
        {9, 401, 16, 402},    {0, 0, 0, 0},         {0, 5, 0, 6}, {7, 0, 8, 0},
    };
    // One image serves every case, so each resize starts from the previous size and both growing
    // and shrinking are exercised.
    image::TXImage3 image(nullptr, 1);
    for (const auto& c : cases) {
        image.ResizeBmp(0, c.width, c.height);
        EXPECT_EQ(image.Bmp[0]->Width(), c.wantWidth) << c.width << " x " << c.height;
        EXPECT_EQ(image.Bmp[0]->Height(), c.wantHeight) << c.width << " x " << c.height;
        // The table follows the rounded height even at width 0, where 0 x 5 gives 6 entries.
        // Height 0 gives an empty table, not the 8 placeholder entries.
        EXPECT_EQ(image.Rows[0].size(), static_cast<std::size_t>(c.wantHeight));
    }
}

TEST(TXImage3, RowTableRunsBottomUpOverOneContiguousStore) {
    image::TXImage3 image(nullptr);
    image.ResizeBmp(1, 500, 400);
    const auto& rows = image.Rows[1];
    ASSERT_EQ(rows.size(), 400u);
    EXPECT_EQ(rows[1] - rows[0], 504);
    EXPECT_EQ(rows[399] - rows[0], 399 * 504);
    EXPECT_EQ(rows[0], image.Bmp[1]->ScanLine(399));  // entry 0 is the bottom row
    EXPECT_EQ(rows[399], image.Bmp[1]->ScanLine(0));
    // A constant step of 504 between neighbours is what lets the memset below clear all 400 rows
    // starting from rows[0].
    for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_EQ(rows[i] - rows[i - 1], 504);
    // The whole picture is writable through the table, and reads back by scan line.
    std::memset(rows[0], 0, 504 * 400);
    rows[5][7] = 42;
    EXPECT_EQ(image.Bmp[1]->ScanLine(394)[7], 42);
    // Other bitmaps keep their placeholders.
    EXPECT_EQ(image.Rows[0].size(), 8u);
    EXPECT_EQ(image.Rows[2].size(), 8u);
}

TEST(TXImage3, AssignPaletteCopiesColoursAndIgnoresSpareBytes) {
    image::TXImage3 image(nullptr);
    // Neighbouring bytes differ by 7 modulo 256, so a swapped channel shows: entry 0 is 3, 10, 17
    // with spare byte 24.
    for (int i = 0; i < 1024; ++i) image.PaletteData[i] = static_cast<std::uint8_t>(i * 7 + 3);
    image.AssignPalette(2);
    const auto colours = image.Bmp[2]->GetPalette()->Colours();  // a copy: the next AssignPalette frees this palette
    EXPECT_EQ(colours[255], qRgb(image.PaletteData[1020], image.PaletteData[1021], image.PaletteData[1022]));
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(colours[i], qRgb(image.PaletteData[4 * i], image.PaletteData[4 * i + 1], image.PaletteData[4 * i + 2]));
        // The spare byte must not leak into Flags; for entry 0 it is 24 while Flags has to be 0.
        ASSERT_EQ(image.LogPalette[2]->Entries[i].Flags, 0);
    }
    // Only the spare bytes differ: the same palette.
    image::TXImage3 other(nullptr);
    std::memcpy(other.PaletteData, image.PaletteData, 1024);
    for (int i = 0; i < 256; ++i) other.PaletteData[4 * i + 3] ^= 0xFF;
    other.AssignPalette(2);
    EXPECT_EQ(other.Bmp[2]->GetPalette()->Colours(), colours);
    // Writing PaletteData later changes no bitmap until the next AssignPalette.
    image.PaletteData[0] ^= 0xFF;
    EXPECT_EQ(image.Bmp[2]->GetPalette()->Colours()[0], colours[0]);
    image.AssignPalette(2);
    // Red of entry 0 was 3 and is now 3 ^ 0xFF = 252.
    EXPECT_NE(image.Bmp[2]->GetPalette()->Colours()[0], colours[0]);
}

TEST(TXImage3, ResizeAfterAssignRebuildsTheTableAtTheSameSize) {
    image::TXImage3 image(nullptr);
    image.ResizeBmp(0, 500, 400);
    // Written through the table and read back at the end through the rebuilt one, so both the
    // pixel store and the row order must survive.
    image.Rows[0][10][10] = 99;
    image.AssignPalette(0);
    image.ResizeBmp(0, 500, 400);
    EXPECT_EQ(image.Bmp[0]->Width(), 504);
    EXPECT_EQ(image.Bmp[0]->Height(), 400);
    EXPECT_EQ(image.Rows[0][10][10], 99);  // a palette change keeps pixel values
}

TEST(TXImage3, CountZeroAndUnresizedBitmapsAreDestroyedCleanly) {
    // Leaks and double frees show in the sanitizer build.
    { image::TXImage3 none(nullptr, 0); EXPECT_EQ(none.BmpCount, 0); EXPECT_TRUE(none.Bmp.empty()); }
    { image::TXImage3 fresh(nullptr); }
    { QWidget owner; auto* owned = new image::TXImage3(&owner); owned->ResizeBmp(0, 16, 16); }
}

TEST(PlatformBitmap, RefusesBadSizesAndKeepsItsPixels) {
    platform::Bitmap bitmap;
    bitmap.SetPixelFormat(platform::PixelFormat::Bits8);
    bitmap.SetWidth(5);
    bitmap.SetHeight(3);
    EXPECT_EQ(bitmap.RowBytes(), 8);  // padded to 4 bytes
    // Column 4 is the last real pixel of a row; bytes 5 to 7 are padding.
    bitmap.ScanLine(0)[4] = 7;
    EXPECT_THROW(bitmap.SetWidth(-1), platform::Exception);
    EXPECT_THROW(bitmap.SetHeight(-8), platform::Exception);
    // A refused size must leave the bitmap as it was, so the old width and pixel are checked after
    // the throws.
    EXPECT_EQ(bitmap.Width(), 5);
    EXPECT_EQ(bitmap.ScanLine(0)[4], 7);
    bitmap.SetHeight(4);  // what overlaps stays, anchored at the top
    EXPECT_EQ(bitmap.ScanLine(0)[4], 7);
    // The row gained by growing from 3 to 4 reads as zero.
    EXPECT_EQ(bitmap.ScanLine(3)[4], 0);
    EXPECT_THROW(bitmap.SetPixelFormat(platform::PixelFormat::Device), platform::Exception);
}

TEST(PlatformBitmap, CreatePaletteRefusesARecordItCannotRealise) {
    platform::LogicalPalette record{};
    record.Version = 0x300;
    record.NumEntries = 256;
    EXPECT_NO_THROW(platform::CreatePalette(record));
    record.Version = 0x200;
    EXPECT_THROW(platform::CreatePalette(record), platform::Exception);
    // Version is made valid again so that the entry count, one above 256, is the only reason left
    // to throw.
    record.Version = 0x300;
    record.NumEntries = 257;
    EXPECT_THROW(platform::CreatePalette(record), platform::Exception);
}

} // namespace

// Drawing a bitmap looks every pixel up in its palette, whichever loop the
// processor gets: every index, runs of the background, widths around the
// 8-, 16- and 64-pixel blocks, and a start off the canvas's left edge.
TEST(PlatformCanvas, DrawLooksEveryPixelUpInThePalette) {
    platform::LogicalPalette record{};
    record.Version = platform::kLogicalPaletteVersion;
    record.NumEntries = 256;
    // Green is 255 - i and so unique to each index, which means a wrong lookup cannot match by
    // chance. Entry 2 is (15, 253, 26).
    for (int i = 0; i < 256; ++i)
        record.Entries[i] = {static_cast<std::uint8_t>(i * 7 + 1), static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i * 13), 0};
    for (const int width : {1, 7, 63, 64, 65, 130, 500, 513}) {
        platform::Bitmap bitmap;
        bitmap.SetPixelFormat(platform::PixelFormat::Bits8);
        bitmap.SetWidth(width);
        bitmap.SetHeight(3);
        bitmap.SetPalette(platform::CreatePalette(record));
        // Rows 0 and 2 step the index by 31, which is odd, so 256 pixels in a row visit all 256
        // indexes; widths 500 and 513 therefore cover the whole palette. Row 1 is index 0 except
        // at x = 5, 42, 79 and so on.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x)  // row 1 mostly background, with a few colours
                bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>(y == 1 ? (x % 37 == 5 ? x : 0) : x * 31 + y * 101);
        // At width 1 and left -2 nothing lands on the canvas: the pixel loop runs zero times and
        // Draw only has to cope.
        for (const int left : {0, 3, -2}) {
            // A new canvas for each offset keeps pixels of an earlier draw from satisfying the
            // check.
            platform::Canvas canvas([](const QRect&) {});
            // Eight spare columns leave room for the shift by 3, and four rows hold the three
            // bitmap rows drawn from y = 1.
            canvas.SetSize(QSize(width + 8, 4), Qt::white);
            canvas.Draw(left, 1, bitmap);
            const QImage& shown = canvas.Picture();
            for (int y = 0; y < 3; ++y)
                for (int x = std::max(0, left); x < std::min(width + 8, left + width); ++x) {
                    // Canvas column x shows bitmap column x - left: with left -2, canvas column 0
                    // shows bitmap column 2. The expected colour comes from the record, so
                    // CreatePalette and SetPalette are checked along with Draw.
                    const platform::PaletteEntry& e = record.Entries[bitmap.ScanLine(y)[x - left]];
                    ASSERT_EQ(shown.pixel(x, y + 1), qRgb(e.Red, e.Green, e.Blue))
                        << "width " << width << ", left " << left << ", at (" << x << "," << y << ")";
                }
        }
    }
}
