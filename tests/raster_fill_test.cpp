// Filled rectangles and dots, against hand-checked blocks and, for every
// small corner pair and every column alignment, against a plain reference.
#include "raster/raster.h"
#include "tests/Canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using U32 = std::uint32_t;
using Block = std::vector<std::string>;  // top row first; bytes in hex, ".." for untouched

constexpr std::uint8_t kBackground = 0x77;  // no case draws in it, so every write shows
constexpr U32 kWidth = 16;                  // rows start on 4-byte boundaries in the Canvas
constexpr U32 kHeight = 8;
// Dividing 13 by 4 leaves 1, so rows spaced 13 bytes apart move on by one alignment each time and
// run through all four within four rows.
constexpr U32 kOddWidth = 13;  // an odd row distance: rows start at every alignment

// The expected drawing area: background everywhere, block placed with its
// bottom-left pixel at (left, bottom).
class Expected {
public:
    // A new area is background throughout, so one that nothing is added to stands for a routine
    // that must write nothing. The refused cases and the early returns of ReferenceRect depend on
    // this.
    Expected(U32 width, U32 height) : width_(width), height_(height), pixels_(width * height, kBackground) {}

    // There is no range check: the caller keeps x below width_ and y below height_. An x that is
    // too large would mark a pixel of the next row up instead.
    void Set(U32 x, U32 y, std::uint8_t v) { pixels_[y * width_ + x] = v; }

    // Blocks are written as they look on the screen, top row first, while y counts upwards, so the
    // rows are turned over here. An empty block leaves the area as it was, whatever left and
    // bottom say.
    void Place(const Block& block, U32 left, U32 bottom) {
        for (std::size_t r = 0; r < block.size(); ++r) {
            std::istringstream tokens(block[r]);
            std::string token;
            // With four rows and bottom 2, the first string lands on y = 5 and the last on y = 2.
            // The subtraction cannot wrap, because the loop body does not run for an empty block.
            const U32 y = bottom + static_cast<U32>(block.size() - 1 - r);
            // x moves on for every token, \"..\" included, so an untouched pixel still takes up
            // its column and those after it stay in place.
            for (U32 x = left; tokens >> token; ++x)
                if (token != "..") Set(x, y, static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
        }
    }

    // Every pixel of the drawing area as expected, and the guard band intact.
    ::testing::AssertionResult Matches(const Canvas& canvas) const {
        // The search runs upwards from row 0 and ends at the first difference. The int{} casts
        // make the message show numbers, since a std::uint8_t would be streamed as a character.
        for (U32 y = 0; y < height_; ++y)
            for (U32 x = 0; x < width_; ++x)
                if (canvas.At(x, y) != pixels_[y * width_ + x])
                    return ::testing::AssertionFailure()
                           << "first difference at (" << x << ", " << y << "): got " << int{canvas.At(x, y)}
                           << ", want " << int{pixels_[y * width_ + x]};
        // The guard band is looked at only once the whole area agrees, so a routine that goes
        // wrong in both places is reported by its first wrong pixel.
        if (!canvas.GuardIntact()) return ::testing::AssertionFailure() << "a write outside the drawing area";
        return ::testing::AssertionSuccess();
    }

private:
    U32 width_, height_;
    // One byte per pixel, bottom row first and without padding: pixel (x, y) is at y * width_ + x.
    std::vector<std::uint8_t> pixels_;
};

// Builds a block in the form Place reads, with one space between bytes: Solid(2, 4, \"BB\") is
// four rows of \"BB BB\". All rows are alike, so their order does not matter.
Block Solid(U32 width, U32 height, const std::string& byte = "AA") {
    std::string row;
    for (U32 i = 0; i < width; ++i) row += (i ? " " : "") + byte;
    return Block(height, row);
}

// draw is a plain function pointer, which the generic lambdas below convert to only because they
// capture nothing. The block's position is given apart from the corners inside draw, so each case
// states by hand where the pixels must land.
struct FillCase {
    const char* name;
    void (*draw)(raster::RowTable);
    U32 left, bottom;
    Block block;  // empty: nothing may be written
};

// Named in test listings by its name alone.
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class FillCases : public ::testing::TestWithParam<FillCase> {};

// The canvas and the expected area must start from the same background and size, or the untouched
// pixels would already differ. One body serves every suite below; a new case needs only an entry
// in a list.
TEST_P(FillCases, WritesExactlyItsBlock) {
    const FillCase& c = GetParam();
    Canvas canvas(kWidth, kHeight, 8, kBackground);
    c.draw(canvas.Rows());
    Expected expected(kWidth, kHeight);
    expected.Place(c.block, c.left, c.bottom);
    EXPECT_TRUE(expected.Matches(canvas));
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique
// within a suite, which limits what FillCase::name may hold.
std::string CaseName(const ::testing::TestParamInfo<FillCase>& info) { return info.param.name; }

// Colours carry a ninth bit wherever it is harmless: only the low 8 bits count.
const Block kFill5x4 = {"BB BB BB BB BB", "BB FF FF FF BB", "BB FF FF FF BB", "BB BB BB BB BB"};

// RectFill takes two opposite corners in any order, both inclusive, then the inside colour and the
// border colour. Its limits differ by axis: two columns are drawn as border alone, but two rows
// are refused, as are a single row and a single column. The refused cases give 0, 0 as position
// because an empty block ignores it.
INSTANTIATE_TEST_SUITE_P(
    RectFill, FillCases,
    ::testing::Values(
        FillCase{"Corners00_43", [](auto r) { raster::RectFill(r, 0, 0, 4, 3, 0x1FF, 0x1BB); }, 0, 0, kFill5x4},
        FillCase{"Corners43_00", [](auto r) { raster::RectFill(r, 4, 3, 0, 0, 0xFF, 0xBB); }, 0, 0, kFill5x4},
        FillCase{"Corners40_03", [](auto r) { raster::RectFill(r, 4, 0, 0, 3, 0xFF, 0xBB); }, 0, 0, kFill5x4},
        FillCase{"Corners03_40", [](auto r) { raster::RectFill(r, 0, 3, 4, 0, 0xFF, 0xBB); }, 0, 0, kFill5x4},
        FillCase{"ThreeRowsTall", [](auto r) { raster::RectFill(r, 0, 0, 4, 2, 0xFF, 0xBB); }, 0, 0,
                 {"BB BB BB BB BB", "BB FF FF FF BB", "BB BB BB BB BB"}},
        FillCase{"TwoColumnsIsBorderOnly", [](auto r) { raster::RectFill(r, 6, 4, 5, 1, 0xFF, 0xBB); }, 5, 1,
                 Solid(2, 4, "BB")},
        FillCase{"ThreeColumnsHasOneFillColumn", [](auto r) { raster::RectFill(r, 9, 2, 11, 5, 0xFF, 0xBB); }, 9,
                 2, {"BB BB BB", "BB FF BB", "BB FF BB", "BB BB BB"}},
        FillCase{"TwoRowsTallRefused", [](auto r) { raster::RectFill(r, 0, 0, 4, 1, 0xFF, 0xBB); }, 0, 0, {}},
        FillCase{"TwoRowsTallDownwardsRefused", [](auto r) { raster::RectFill(r, 0, 5, 4, 4, 0xFF, 0xBB); }, 0,
                 0, {}},
        FillCase{"OneColumnRefused", [](auto r) { raster::RectFill(r, 2, 0, 2, 4, 0xFF, 0xBB); }, 0, 0, {}},
        FillCase{"OneRowRefused", [](auto r) { raster::RectFill(r, 0, 2, 4, 2, 0xFF, 0xBB); }, 0, 0, {}}),
    CaseName);

// RectSolid also sorts its corners: (1, 6) and (13, 1) cover columns 1 to 13 and rows 1 to 6,
// hence Solid(13, 6). It accepts two rows, which RectFill does not, but still refuses a single row
// or column.
INSTANTIATE_TEST_SUITE_P(
    RectSolid, FillCases,
    ::testing::Values(
        FillCase{"TwoByTwo", [](auto r) { raster::RectSolid(r, 3, 2, 4, 3, 0x1AA); }, 3, 2, Solid(2, 2)},
        FillCase{"CornersSwapped", [](auto r) { raster::RectSolid(r, 4, 3, 3, 2, 0xAA); }, 3, 2, Solid(2, 2)},
        FillCase{"MixedCorners", [](auto r) { raster::RectSolid(r, 1, 6, 13, 1, 0xAA); }, 1, 1, Solid(13, 6)},
        FillCase{"OneColumnRefused", [](auto r) { raster::RectSolid(r, 3, 2, 3, 6, 0xAA); }, 0, 0, {}},
        FillCase{"OneRowRefused", [](auto r) { raster::RectSolid(r, 1, 2, 6, 2, 0xAA); }, 0, 0, {}}),
    CaseName);

// RectSolidAligned does not sort its corners, and it draws single rows and columns. Backward
// columns write nothing, while backward rows still write the row y1: (3, 5) to (6, 2) fills
// columns 3 to 6 of row 5. The InsideOneGroup cases start and end within one group of four
// columns, where there is no whole word to store and the first and last bytes share a group.
INSTANTIATE_TEST_SUITE_P(
    RectSolidAligned, FillCases,
    ::testing::Values(
        // three head bytes, two words, one tail byte; columns 0 and 13 keep theirs
        FillCase{"HeadWordsTail", [](auto r) { raster::RectSolidAligned(r, 1, 1, 12, 2, 0x1AA); }, 1, 1,
                 Solid(12, 2)},
        FillCase{"WordsOnly", [](auto r) { raster::RectSolidAligned(r, 0, 0, 15, 1, 0xAA); }, 0, 0, Solid(16, 2)},
        FillCase{"OneColumn", [](auto r) { raster::RectSolidAligned(r, 0, 1, 0, 4, 0xAA); }, 0, 1, Solid(1, 4)},
        FillCase{"OneRow", [](auto r) { raster::RectSolidAligned(r, 2, 3, 9, 3, 0xAA); }, 2, 3, Solid(8, 1)},
        FillCase{"RowsDownwardsWriteTheFirstRowAlone", [](auto r) { raster::RectSolidAligned(r, 3, 5, 6, 2, 0xAA); },
                 3, 5, Solid(4, 1)},
        FillCase{"InsideOneGroup_1_1", [](auto r) { raster::RectSolidAligned(r, 1, 0, 1, 1, 0xAA); }, 1, 0,
                 Solid(1, 2)},
        FillCase{"InsideOneGroup_1_2", [](auto r) { raster::RectSolidAligned(r, 1, 0, 2, 1, 0xAA); }, 1, 0,
                 Solid(2, 2)},
        FillCase{"InsideOneGroup_6_6", [](auto r) { raster::RectSolidAligned(r, 6, 0, 6, 1, 0xAA); }, 6, 0,
                 Solid(1, 2)},
        FillCase{"AcrossOneBoundary", [](auto r) { raster::RectSolidAligned(r, 3, 0, 4, 1, 0xAA); }, 3, 0,
                 Solid(2, 2)},
        FillCase{"ColumnsBackwardsWriteNothing", [](auto r) { raster::RectSolidAligned(r, 9, 0, 3, 2, 0xAA); }, 0,
                 0, {}}),
    CaseName);

// Dot2 to Dot4 and the Centre forms grow right and up from (x, y); the Centre forms take the ring
// colour first, then the inside. DotSoft starts one row lower, so y must be at least 1. It writes
// the colour in the middle, the colour less 2 at the four sides and less 3 at the corners, modulo
// 256: colour 1 gives FF at the sides and FE at the corners.
INSTANTIATE_TEST_SUITE_P(
    Dots, FillCases,
    ::testing::Values(
        FillCase{"Dot2", [](auto r) { raster::Dot2(r, 2, 3, 0x1AA); }, 2, 3, Solid(2, 2)},
        FillCase{"Dot3", [](auto r) { raster::Dot3(r, 2, 3, 0x1AA); }, 2, 3, Solid(3, 3)},
        FillCase{"Dot4", [](auto r) { raster::Dot4(r, 2, 3, 0x1AA); }, 2, 3, Solid(4, 4)},
        FillCase{"Dot3Centre", [](auto r) { raster::Dot3Centre(r, 2, 3, 0x141, 0x15A); }, 2, 3,
                 {"41 41 41", "41 5A 41", "41 41 41"}},
        FillCase{"Dot4Centre", [](auto r) { raster::Dot4Centre(r, 2, 3, 0x17F, 0x160); }, 2, 3,
                 {"7F 7F 7F 7F", "7F 60 60 7F", "7F 60 60 7F", "7F 7F 7F 7F"}},
        FillCase{"Dot4CentreInTheTopRightCorner", [](auto r) { raster::Dot4Centre(r, 12, 4, 0x7F, 0x60); }, 12, 4,
                 {"7F 7F 7F 7F", "7F 60 60 7F", "7F 60 60 7F", "7F 7F 7F 7F"}},
        // the middle pixel is (x + 1, y): centred on row y, x is the left column
        FillCase{"DotSoftBorrowsAcrossTheRampGroup", [](auto r) { raster::DotSoft(r, 2, 3, 0x141); }, 2, 2,
                 {"3E 3F 3E", "3F 41 3F", "3E 3F 3E"}},
        FillCase{"DotSoftColour1", [](auto r) { raster::DotSoft(r, 2, 3, 1); }, 2, 2,
                 {"FE FF FE", "FF 01 FF", "FE FF FE"}},
        FillCase{"DotSoftColour2", [](auto r) { raster::DotSoft(r, 2, 3, 2); }, 2, 2,
                 {"FF 00 FF", "00 02 00", "FF 00 FF"}},
        FillCase{"DotSoftColour3", [](auto r) { raster::DotSoft(r, 2, 3, 3); }, 2, 2,
                 {"00 01 00", "01 03 01", "00 01 00"}},
        FillCase{"DotSoftOnTheLowestRowAllowed", [](auto r) { raster::DotSoft(r, 0, 1, 0x20); }, 0, 0,
                 {"1D 1E 1D", "1E 20 1E", "1D 1E 1D"}}),
    CaseName);

// The three rectangle routines for every pair of corners in a small area, on a
// canvas whose rows start 4-aligned and on one where they start at every
// alignment, against a reference written from the contract.
enum class Rect { kFill, kSolid, kSolidAligned };

Expected ReferenceRect(Rect kind, U32 width, U32 height, U32 x1, U32 y1, U32 x2, U32 y2) {
    Expected e(width, height);
    // The corners are sorted before any subtraction, so top - bottom cannot wrap in unsigned
    // arithmetic. Only the first two kinds use these values.
    const U32 left = std::min(x1, x2), right = std::max(x1, x2);
    const U32 bottom = std::min(y1, y2), top = std::max(y1, y2);
    switch (kind) {
    case Rect::kFill:
        // A difference of 1 means two rows, which RectFill refuses. Columns have no such test,
        // because two columns are a valid rectangle.
        if (x1 == x2 || y1 == y2 || top - bottom == 1) return e;
        // Both ends are inclusive. When right is left + 1, every pixel meets one of the edge
        // conditions and no fill colour appears.
        for (U32 y = bottom; y <= top; ++y)
            for (U32 x = left; x <= right; ++x)
                e.Set(x, y, (x == left || x == right || y == bottom || y == top) ? 0xBB : 0xFF);
        return e;
    case Rect::kSolid:
        if (x1 == x2 || y1 == y2) return e;
        for (U32 y = bottom; y <= top; ++y)
            for (U32 x = left; x <= right; ++x) e.Set(x, y, 0xAA);
        return e;
    case Rect::kSolidAligned:
        // The corners are used as given here, since their order carries meaning for this routine.
        // Equal columns pass and give a rectangle one column wide.
        if (x2 < x1) return e;
        // The upper limit never falls below y1, so the loop runs at least once: with y1 = 4 and y2
        // = 1 it covers row 4 alone.
        for (U32 y = y1; y <= std::max(y1, y2); ++y)
            for (U32 x = x1; x <= x2; ++x) e.Set(x, y, 0xAA);
        return e;
    }
    return e;
}

// The colours must stay equal to those in ReferenceRect and in the whole-picture test, which
// repeat them as literals.
void DrawRect(Rect kind, raster::RowTable rows, U32 x1, U32 y1, U32 x2, U32 y2) {
    switch (kind) {
    case Rect::kFill: raster::RectFill(rows, x1, y1, x2, y2, 0xFF, 0xBB); break;
    case Rect::kSolid: raster::RectSolid(rows, x1, y1, x2, y2, 0xAA); break;
    case Rect::kSolidAligned: raster::RectSolidAligned(rows, x1, y1, x2, y2, 0xAA); break;
    }
}

TEST(RectFamily, EveryCornerPairMatchesTheReferenceAtEveryRowAlignment) {
    constexpr U32 kRows = 5;
    // Corners run over the full area in both orders, so swapped, single-row and single-column
    // rectangles all occur. That makes 16 * 16 * 25 + 13 * 13 * 25 = 10625 drawings for each
    // routine.
    for (const Rect kind : {Rect::kFill, Rect::kSolid, Rect::kSolidAligned})
        for (const U32 width : {kWidth, kOddWidth})
            for (U32 x1 = 0; x1 < width; ++x1)
                for (U32 x2 = 0; x2 < width; ++x2)
                    for (U32 y1 = 0; y1 < kRows; ++y1)
                        for (U32 y2 = 0; y2 < kRows; ++y2) {
                            // Each drawing gets a new canvas, so pixels left by an earlier one can
                            // neither hide a missing write nor look like a stray one.
                            Canvas canvas(width, kRows, 8, kBackground);
                            DrawRect(kind, canvas.Rows(), x1, y1, x2, y2);
                            ASSERT_TRUE(ReferenceRect(kind, width, kRows, x1, y1, x2, y2).Matches(canvas))
                                << "routine " << static_cast<int>(kind) << ", width " << width << ", corners ("
                                << x1 << ", " << y1 << ") and (" << x2 << ", " << y2 << ")";
                        }
}

// The word stores of the dots must land at any column of any row, including
// rows that start on an odd address.
TEST(Dots, EveryColumnOfAnOddRowDistance) {
    struct Member {
        const char* name;
        U32 size;
        bool centred;
        void (*draw)(raster::RowTable, U32, U32);
    };
    // size is the side of the square and centred marks the routines that take a second colour for
    // its inside. DotSoft is absent because its square starts at y - 1 and holds three shades,
    // which this loop does not model.
    const Member members[] = {
        {"Dot2", 2, false, [](auto r, U32 x, U32 y) { raster::Dot2(r, x, y, 0xAA); }},
        {"Dot3", 3, false, [](auto r, U32 x, U32 y) { raster::Dot3(r, x, y, 0xAA); }},
        {"Dot4", 4, false, [](auto r, U32 x, U32 y) { raster::Dot4(r, x, y, 0xAA); }},
        {"Dot3Centre", 3, true, [](auto r, U32 x, U32 y) { raster::Dot3Centre(r, x, y, 0xAA, 0xCC); }},
        {"Dot4Centre", 4, true, [](auto r, U32 x, U32 y) { raster::Dot4Centre(r, x, y, 0xAA, 0xCC); }},
    };
    constexpr U32 kRows = 6;
    // The limits keep the whole dot inside the area: a size of 4 gives y from 0 to 2 and x from 0
    // to 9.
    for (const Member& m : members)
        for (U32 y = 0; y + m.size <= kRows; ++y)
            for (U32 x = 0; x + m.size <= kOddWidth; ++x) {
                Canvas canvas(kOddWidth, kRows, 8, kBackground);
                m.draw(canvas.Rows(), x, y);
                Expected e(kOddWidth, kRows);
                for (U32 dy = 0; dy < m.size; ++dy)
                    for (U32 dx = 0; dx < m.size; ++dx) {
                        // True for pixels off the outer ring: only (1, 1) for size 3, and the four
                        // with dx and dy of 1 or 2 for size 4. It has an effect only where centred
                        // is set.
                        const bool inner = dx >= 1 && dx + 1 < m.size && dy >= 1 && dy + 1 < m.size;
                        e.Set(x + dx, y + dy, m.centred && inner ? 0xCC : 0xAA);
                    }
                ASSERT_TRUE(e.Matches(canvas)) << m.name << " at (" << x << ", " << y << ")";
            }
}

// The benchmarks' case: the drawing area of a 504-byte-row picture, whose
// last four columns of every row must keep their bytes.
TEST(RectFamily, FillsTheWholeDrawingAreaOfThePicture) {
    constexpr U32 kRowBytes = 504, kPictureWidth = 500, kPictureHeight = 400;
    for (const Rect kind : {Rect::kFill, Rect::kSolid, Rect::kSolidAligned}) {
        // The row table is built over this vector's memory, so the vector must outlive it and must
        // not be resized while the table is in use.
        std::vector<std::uint8_t> store(kRowBytes * kPictureHeight, kBackground);
        const auto rows = raster::BuildRowTable(store.data(), kRowBytes, kPictureHeight);
        // Corners are inclusive, so the far one is (499, 399).
        DrawRect(kind, rows.data(), 0, 0, kPictureWidth - 1, kPictureHeight - 1);
        for (U32 y = 0; y < kPictureHeight; ++y)
            for (U32 x = 0; x < kRowBytes; ++x) {
                const bool edge = x == 0 || x == kPictureWidth - 1 || y == 0 || y == kPictureHeight - 1;
                // The order of these tests matters. Columns 500 to 503 must be ruled out first,
                // because edge is also true for them in the bottom and top rows. The solid kinds
                // come next, as they have no border, and only RectFill gets as far as the edge
                // test.
                const std::uint8_t want = x >= kPictureWidth  ? kBackground
                                          : kind != Rect::kFill ? 0xAA
                                          : edge                ? 0xBB
                                                                : 0xFF;
                ASSERT_EQ(store[y * kRowBytes + x], want)
                    << "routine " << static_cast<int>(kind) << " at (" << x << ", " << y << ")";
            }
    }
}

} // namespace
