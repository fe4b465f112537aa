// 8-bit raster primitives: stateless routines that write colour-index bytes
// straight into a palettised pixel store through a row table.
//
// Contract shared by every routine here:
// - No clipping and no argument checks: callers keep every pixel that a call
//   touches inside the bitmap, and every row-table entry it reads must exist.
// - Pixel (x, y) is byte x of the row that rows[y] points to. Entry 0 is the
//   bottom row of the picture, so y grows upwards.
// - Coordinates are unsigned 32-bit; every order comparison between them is
//   unsigned. Of a colour or value argument only the low 8 bits count.
// - Lines are half-open: the start point is visited, the end point never, so a
//   polyline's shared vertices are visited once. Rectangles include all four
//   corners.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace raster {

// One pointer per pixel row, pointing at the row's leftmost pixel; entry 0 is
// the bottom row. Rows built by BuildRowTable or by an 8-bit bitmap lie back
// to back, bottom row first, and entry 1 minus entry 0 is the row distance.
using RowTable = std::uint8_t* const*;

// Row table over one contiguous store of rowCount rows of rowBytes bytes,
// bottom row first: entry i points at base + i * rowBytes.
std::vector<std::uint8_t*> BuildRowTable(std::uint8_t* base, std::uint32_t rowBytes, std::uint32_t rowCount);

// ---- The line family -------------------------------------------------------
// All eight visit exactly the same pixels in the same order for the same end
// points, max(|dx|, |dy|) of them: the start point, never the end point, and
// nothing when both are equal. Vertical, horizontal and exact diagonal lines
// step one pixel at a time; any other line walks its longer (major) axis and
// steps the minor axis whenever a 16-bit accumulator, starting at 32768 and
// advanced by floor(minor * 65536 / major), carries. For such sloped lines
// both |dx| and |dy| must be below 65536.

// Sets each visited pixel to colour. A line that visits two or more rows
// reaches them from rows[y1] by the row distance (entry 1 minus entry 0), so
// the table's rows must be equally spaced, as BuildRowTable and a bitmap lay
// them; the distance may be negative. A horizontal line, or a line of one
// pixel, reads only the entry of its row, so a one-row table serves it.
void LineSet(RowTable rows, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
             std::uint32_t colour);
// Adds 1 to each visited pixel; 255 wraps to 0.
void LineInc(RowTable rows, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2);
// Subtracts 1 from each visited pixel; 0 wraps to 255.
void LineDec(RowTable rows, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2);
// Exclusive-or of each visited pixel with value; drawing the same line twice restores it.
void LineXor(RowTable rows, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
             std::uint32_t value);
// Dashed line. For each visited pixel: write colour if bit 0 of *pattern is 1,
// then rotate *pattern right by one bit. Each minor-axis step of a sloped line,
// and every pixel of a diagonal one, adds 27146 ((sqrt 2 - 1) * 65536) to
// *patternFraction; a carry out of 16 bits rotates *pattern by one more bit,
// so dashes keep about the same length in every direction. Both words are
// read at the start and written back at the end, even when nothing is visited.
void LinePattern(RowTable rows, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
                 std::uint32_t colour, std::uint16_t* pattern, std::uint16_t* patternFraction);
// Adds value to each visited pixel, saturating at 255.
void LineAddSat(RowTable rows, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
                std::uint32_t value);
// Subtracts value from each visited pixel, saturating at 0.
void LineSubSat(RowTable rows, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
                std::uint32_t value);
// Two-pixel pen: at each visited (x, y) sets (x, y), (x + 1, y), (x, y + 1) and
// (x + 1, y + 1), in that order. Reads rows[y] and rows[y + 1]; the stroke
// reaches one column right of and one row above the visited pixels.
void LineThick2(RowTable rows, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
                std::uint32_t colour);

// ---- Counting --------------------------------------------------------------
// A counter plane holds one 32-bit count per pixel, laid out like a picture:
// entry y of its row table points at row y's leftmost counter, entry 0 the
// bottom row.
using CountRowTable = std::uint32_t* const*;

// The largest count a counter holds: one more hit leaves it there.
inline constexpr std::uint32_t kCountLimit = 0xFFFFFFFFu;

// Row table over one contiguous plane of rowCount rows of rowCounts counters,
// bottom row first.
std::vector<std::uint32_t*> BuildCountRowTable(std::uint32_t* base, std::uint32_t rowCounts, std::uint32_t rowCount);

// How a count is shown: a count below kDirectCounts as direct[count]; a
// larger one, whose highest set bit is bit w - 1 (w = 17..32), as
// wide[WideShadeKey(count)], keyed by w and the 8 bits below the highest.
inline constexpr std::uint32_t kDirectCounts = 65536;
inline constexpr std::uint32_t kWideShadeKeys = 16 * 256;
struct CountShade {
    const std::uint8_t* direct;  // kDirectCounts entries
    const std::uint8_t* wide;    // kWideShadeKeys entries
};
constexpr std::uint32_t WideShadeKey(std::uint32_t count) {
    const std::uint32_t w = static_cast<std::uint32_t>(std::bit_width(count));
    return (w - 17) * 256 + ((count >> (w - 9)) & 0xFFu);
}

// A counter plane and the 8-bit picture it is shown in, both covering the
// pixels a line visits.
struct CountPlanes {
    CountRowTable counts;
    RowTable picture;
};

// Visits the pixels LineSet visits, in the same order. Each visited counter
// gains 1, saturating at kCountLimit, and the same pixel of the picture is set
// to the shade of the new count. Returns the larger of atLeast and the
// largest count the line left (see LineTally).
std::uint32_t LineCount(const CountPlanes& planes, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2,
                        std::uint32_t y2, const CountShade& shade, std::uint32_t atLeast = 0);
// The same counting with no picture and no saturation: each visited counter
// gains 1, and callers keep every counter below kCountLimit. Returns the
// larger of atLeast and the largest count the line left (atLeast when it
// visits nothing). For pictures shaded later, all at once. A line of two or
// more pixels that visits two or more rows reaches them from counts[y1] by the
// row distance (entry 1 minus entry 0), so the table's rows must be equally
// spaced, as for LineSet. Passing the largest count so far as atLeast is
// faster than taking the maximum afterwards: a new largest is then rare.
std::uint32_t LineTally(CountRowTable counts, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
                        std::uint32_t atLeast = 0);
// LineTally for the pixels in columns firstColumn..endColumn - 1 only; the
// line's other pixels are left alone. Lines cut into column bands this way
// tally, band by band, exactly what LineTally does, so that threads can count
// the bands of one picture side by side.
std::uint32_t LineTallyColumns(CountRowTable counts, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2,
                               std::uint32_t y2, std::uint32_t firstColumn, std::uint32_t endColumn,
                               std::uint32_t atLeast = 0);

// ---- Outline and fade ------------------------------------------------------

// One-pixel outline of the rectangle with corners (x1, y1) and (x2, y2), in
// either order, all four corners included. Reads rows[0], rows[1] and the
// lower corner row; the other rows are reached by adding the row distance
// (entry 1 minus entry 0), so the rows must be equally spaced and the table
// must hold at least two entries.
void RectFrame(RowTable rows, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
               std::uint32_t colour);

// One phosphor decay step over the rowCount * rowBytes bytes (an unsigned
// 32-bit product, below 2^31) that begin at rows[0]: a byte whose low 5 bits
// (the intensity) are not 0 loses one; any other byte becomes 0, which also
// clears its upper 3 bits (the ramp group). A pixel of intensity k reaches 0
// after k + 1 steps.
void FadeStep(RowTable rows, std::uint32_t rowCount, std::uint32_t rowBytes);

} // namespace raster

namespace raster {

// ---- Filled rectangles and dots --------------------------------------------
// Every routine below reads rows[0] and rows[1] (their difference is the row
// distance) and the entry of its starting row, the lowest row it writes. It
// reaches the rows above by adding the row distance to that row's pointer and
// reads no further entries, so the rows must be equally spaced and the table
// must hold at least two entries. Colours are stored unchanged; only DotSoft
// computes with its colour, on the whole byte modulo 256.

// Bordered filled rectangle with corners (x1, y1) and (x2, y2) in any order,
// both included: a one-pixel border in border, the inside in fill. Refused,
// leaving the bitmap untouched, when x1 = x2, when y1 = y2 or when the
// rectangle is two rows tall: the least height drawn is three rows.
// Rectangles two or three columns wide (x2 - x1 of 1 or 2 once ordered) are
// drawn like any wider one: two columns give border only, three columns one
// fill pixel in each middle row. So a bar that narrows down to two columns
// stays visible, as RectFrame and RectSolid draw such narrow rectangles too.
void RectFill(RowTable rows, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
              std::uint32_t fill, std::uint32_t border);

// The same rectangle, every pixel in colour, each row one block fill. One
// column wide or one row tall draws nothing: the smallest rectangle drawn is
// 2 x 2.
void RectSolid(RowTable rows, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
               std::uint32_t colour);

// Columns x1 to x2 of rows y1 to y2 in colour, for wide fills: every whole
// group of four columns that starts at a column divisible by 4 is one 32-bit
// store, and only the partial groups at the two ends are written byte by byte.
// The stores fall on 4-byte boundaries in memory whenever each row starts on
// one, but need not: they are correct at any address. Corners are neither
// ordered nor tested; the caller passes x1 <= x2 and y1 <= y2, and then one
// column or one row is drawn too. Outside that contract:
// - y2 < y1 writes row y1 alone (the row is written before the count is
//   tested).
// - x2 < x1 writes nothing on any row: the run is empty, and no byte outside
//   columns x1 to x2 is ever written.
// A run inside the two middle columns of one group (x1 and x2 both in columns
// 4k + 1 to 4k + 2, such as 1 to 1, 1 to 2 or 6 to 6) reaches no group
// boundary; it is written byte by byte, exactly columns x1 to x2, with no word
// store.
void RectSolidAligned(RowTable rows, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
                      std::uint32_t colour);

// Square dots of n = 2, 3 or 4 pixels: columns x to x + n - 1 of rows y to
// y + n - 1, so (x, y) is the bottom-left pixel and the dot grows right and up.
// Straight-line code: each row is one store of its width (16 bits for two
// pixels, 16 bits and a byte for three, 32 bits for four), at any alignment.
void Dot2(RowTable rows, std::uint32_t x, std::uint32_t y, std::uint32_t colour);
void Dot3(RowTable rows, std::uint32_t x, std::uint32_t y, std::uint32_t colour);
void Dot4(RowTable rows, std::uint32_t x, std::uint32_t y, std::uint32_t colour);
// 3 x 3 dot in colour with its middle pixel (x + 1, y + 1) in centre.
void Dot3Centre(RowTable rows, std::uint32_t x, std::uint32_t y, std::uint32_t colour, std::uint32_t centre);
// 4 x 4 dot in colour with its inner 2 x 2 (columns x + 1, x + 2 of rows y + 1,
// y + 2) in centre.
void Dot4Centre(RowTable rows, std::uint32_t x, std::uint32_t y, std::uint32_t colour, std::uint32_t centre);
// Graded 3 x 3 dot over columns x to x + 2 of rows y - 1 to y + 1: its middle
// pixel (x + 1, y) gets colour a, the four edge neighbours a - 2 and the four
// corners a - 3, modulo 256 (the borrow crosses the ramp group: 0x41 gives
// 0x3F and 0x3E). Centred on row y but with x its left column. Starts at row
// y - 1, so the caller keeps y >= 1.
void DotSoft(RowTable rows, std::uint32_t x, std::uint32_t y, std::uint32_t colour);

} // namespace raster
