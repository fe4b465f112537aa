// Filled rectangles and the dot family. Rows above the starting row are
// reached by adding the row distance to its pointer, never through the table.
#include "raster/raster.h"
#include "raster/Kernels.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <utility>

namespace raster {
namespace {

using U32 = std::uint32_t;
using Byte = std::uint8_t;

// Columns per aligned group of RectSolidAligned: one 32-bit store.
constexpr U32 kGroup = sizeof(std::uint32_t);

inline Byte Low8(U32 v) { return static_cast<Byte>(v); }

inline std::ptrdiff_t RowDistance(RowTable rows) { return rows[1] - rows[0]; }

// Orders the corners so that x1 <= x2 and y1 <= y2; false for a rectangle one
// column wide or one row tall, which RectFill and RectSolid refuse.
inline bool OrderCorners(U32& x1, U32& y1, U32& x2, U32& y2) {
    if (x1 == x2 || y1 == y2) return false;
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    return true;
}

// One row of a dot, stored as one word (a 16-bit word and a byte for three).
// memcpy from a byte array gives the same bytes on any byte order and any
// alignment, and compiles to a single store.
inline void Row2(Byte* p, Byte a, Byte b) {
    const Byte row[2] = {a, b};
    std::memcpy(p, row, sizeof row);
}

inline void Row3(Byte* p, Byte a, Byte b, Byte c) {
    Row2(p, a, b);
    p[2] = c;
}

inline void Row4(Byte* p, Byte a, Byte b, Byte c, Byte d) {
    const Byte row[4] = {a, b, c, d};
    std::memcpy(p, row, sizeof row);
}

// 3 x 3 block from its bottom-left pixel: symmetric in both directions, so
// corner, edge and middle describe every member of the 3 x 3 family.
inline void Block3(Byte* p, std::ptrdiff_t pitch, Byte corner, Byte edge, Byte middle) {
    Row3(p, corner, edge, corner);
    Row3(p + pitch, edge, middle, edge);
    Row3(p + 2 * pitch, corner, edge, corner);
}

// 4 x 4 block from its bottom-left pixel: outer ring and inner 2 x 2.
inline void Block4(Byte* p, std::ptrdiff_t pitch, Byte outer, Byte inner) {
    Row4(p, outer, outer, outer, outer);
    Row4(p + pitch, outer, inner, inner, outer);
    Row4(p + 2 * pitch, outer, inner, inner, outer);
    Row4(p + 3 * pitch, outer, outer, outer, outer);
}

} // namespace

void RectFill(RowTable rows, U32 x1, U32 y1, U32 x2, U32 y2, U32 fill, U32 border) {
    if (!OrderCorners(x1, y1, x2, y2)) return;
    if (y2 - y1 == 1) return;  // two rows tall: the least height drawn is three
    const Byte f = Low8(fill);
    const Byte b = Low8(border);
    const std::ptrdiff_t pitch = RowDistance(rows);
    const U32 width = x2 - x1 + 1;

    Byte* p = rows[y1] + x1;
    std::memset(p, b, width);
    for (U32 row = y1 + 1; row < y2; ++row) {
        p += pitch;
        p[0] = b;
        std::memset(p + 1, f, width - 2);
        p[width - 1] = b;
    }
    std::memset(p + pitch, b, width);
}

void RectSolid(RowTable rows, U32 x1, U32 y1, U32 x2, U32 y2, U32 colour) {
    if (!OrderCorners(x1, y1, x2, y2)) return;
    const Byte c = Low8(colour);
    const std::ptrdiff_t pitch = RowDistance(rows);
    const U32 width = x2 - x1 + 1;

    Byte* p = rows[y1] + x1;
    for (U32 row = y1; row <= y2; ++row, p += pitch) std::memset(p, c, width);
}

namespace {

// The word loop is built for AVX2 too (see kernels::RectSolidAligned).
[[gnu::always_inline]] inline void RectSolidAlignedBody(RowTable rows, U32 x1, U32 y1, U32 x2, U32 y2, U32 colour) {
    if (x2 < x1) return;  // empty run; left unchecked it would write far past x1
    const Byte c = Low8(colour);
    const std::uint32_t word = 0x01010101u * c;
    const std::ptrdiff_t pitch = RowDistance(rows);
    const U32 rowCount = y2 < y1 ? 1 : y2 - y1 + 1;

    // Split the run [x1, x2] at the group boundaries once for all rows. A run
    // that reaches no boundary (inside columns 4k + 1 to 4k + 2) is all head.
    const U32 end = x2 + 1;
    const U32 firstBoundary = (x1 + kGroup - 1) / kGroup * kGroup;
    const U32 lastBoundary = end / kGroup * kGroup;
    U32 head = end - x1;
    U32 words = 0;
    U32 tail = 0;
    if (firstBoundary <= lastBoundary) {
        head = firstBoundary - x1;
        words = (lastBoundary - firstBoundary) / kGroup;
        tail = end - lastBoundary;
    }

    Byte* p = rows[y1] + x1;
    for (U32 row = 0; row < rowCount; ++row, p += pitch) {
        Byte* q = p;
        for (U32 i = 0; i < head; ++i) *q++ = c;
        // memcpy is the defined way to store a word at an address the compiler
        // cannot prove aligned; it becomes one (or, vectorised, wider) store.
        for (U32 i = 0; i < words; ++i, q += kGroup) std::memcpy(q, &word, kGroup);
        for (U32 i = 0; i < tail; ++i) *q++ = c;
    }
}

using RectSolidAlignedClones = simd::Clones<&RectSolidAlignedBody>;

} // namespace

std::span<const simd::Variant<kernels::RectSolidAlignedFn>> kernels::RectSolidAligned() {
    return std::span(RectSolidAlignedClones::kVariants).first(2);
}

void RectSolidAligned(RowTable rows, U32 x1, U32 y1, U32 x2, U32 y2, U32 colour) {
    static const kernels::RectSolidAlignedFn fill = simd::Best(kernels::RectSolidAligned());
    fill(rows, x1, y1, x2, y2, colour);
}

void Dot2(RowTable rows, U32 x, U32 y, U32 colour) {
    const Byte c = Low8(colour);
    Byte* const p = rows[y] + x;
    Row2(p, c, c);
    Row2(p + RowDistance(rows), c, c);
}

void Dot3(RowTable rows, U32 x, U32 y, U32 colour) {
    const Byte c = Low8(colour);
    Block3(rows[y] + x, RowDistance(rows), c, c, c);
}

void Dot4(RowTable rows, U32 x, U32 y, U32 colour) {
    const Byte c = Low8(colour);
    Block4(rows[y] + x, RowDistance(rows), c, c);
}

void Dot3Centre(RowTable rows, U32 x, U32 y, U32 colour, U32 centre) {
    const Byte c = Low8(colour);
    Block3(rows[y] + x, RowDistance(rows), c, c, Low8(centre));
}

void Dot4Centre(RowTable rows, U32 x, U32 y, U32 colour, U32 centre) {
    Block4(rows[y] + x, RowDistance(rows), Low8(colour), Low8(centre));
}

void DotSoft(RowTable rows, U32 x, U32 y, U32 colour) {
    assert(y >= 1 && "DotSoft starts at row y - 1");
    const Byte a = Low8(colour);
    Block3(rows[y - 1] + x, RowDistance(rows), Low8(a - 3u), Low8(a - 2u), a);
}

} // namespace raster
