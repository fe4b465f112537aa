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

// Sets each visited pixel to colour.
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
