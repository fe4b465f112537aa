// The line family and the rectangle outline. One traversal, Walk, settles the
// case and direction once per call; the pixel operation is a functor, so each
// routine gets a loop specialised for its operation with no per-pixel switch.
#include "raster/raster.h"
#include "raster/Kernels.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace raster {
namespace {

using U32 = std::uint32_t;

// Accumulator start of the sloped-line walk: one half, the same in all eight
// directions.
constexpr U32 kHalf = 0x8000;

// Every pixel operation derives from PixelOp and provides
//   void operator()(Rows rows, U32 x, U32 y)   -- act on one visited pixel.
// Its two traits, static constexpr members that PixelOp defaults to false,
// let the walk choose its loop once per call:
// - kTracksMinorSteps: the walk calls MinorStep() whenever the minor
//   coordinate moves, and once per pixel of a diagonal. Only the dash
//   pattern needs these events; without them the sloped walk steps its minor
//   axis without a branch.
// - kSetsOneColour: the operation stores the member `colour` into every
//   visited pixel, so the order of the stores cannot be seen. A horizontal
//   line is then one byte fill, and any other line goes to SetRun.
struct PixelOp {
    static constexpr bool kTracksMinorSteps = false;
    static constexpr bool kSetsOneColour = false;
    void MinorStep() {}
};

// Signed unit step from a towards b, and the distance, compared unsigned.
inline int Direction(U32 a, U32 b) { return b < a ? -1 : 1; }
inline U32 Distance(U32 a, U32 b) { return b < a ? a - b : b - a; }

// The walk's step floor(minor * 65536 / major), for minor <= major < 65536.
// A 32-bit divide costs about as much as drawing a dozen pixels, and a trace
// is mostly short segments, so majors below kReciprocals multiply by the
// rounded-up reciprocal m = ceil(2^36 / major) instead. For n = minor * 65536
// below 2^26, n * m / 2^36 exceeds n / major by less than n / 2^36, which is
// below 1 / major, the least distance from a non-integer n / major up to the
// next integer: the quotient is exact (checked below for every pair).
constexpr U32 kReciprocals = 1024;
constexpr int kReciprocalShift = 36;
constexpr std::array<std::uint64_t, kReciprocals> kReciprocal = [] {
    std::array<std::uint64_t, kReciprocals> table{};
    for (std::uint64_t d = 1; d < kReciprocals; ++d) table[d] = ((std::uint64_t{1} << kReciprocalShift) + d - 1) / d;
    return table;
}();

constexpr U32 SlopeStep(U32 minor, U32 major) {
    if (major < kReciprocals)
        return static_cast<U32>((std::uint64_t{minor} << 16) * kReciprocal[major] >> kReciprocalShift);
    return (minor << 16) / major;
}

constexpr bool SlopeStepsExact() {
    for (U32 major = 1; major < kReciprocals; ++major)
        for (U32 minor = 0; minor <= major; ++minor)
            if (SlopeStep(minor, major) != (minor << 16) / major) return false;
    return true;
}
static_assert(SlopeStepsExact());

// A sloped line: the major axis steps every pixel, the minor one whenever a
// 16-bit accumulator, starting at one half and advanced by
// step = floor(minor * 65536 / major), carries. So the i-th pixel lies
// floor((32768 + i * step) / 65536) along the minor axis.
template <bool kXMajor, typename Rows, typename Op>
void WalkSloped(Rows rows, U32 x1, U32 y1, U32 major, U32 minor, U32 majorStep, U32 minorStep, Op& op) {
    const U32 step = SlopeStep(minor, major);
    U32 along = kXMajor ? x1 : y1;
    const U32 across = kXMajor ? y1 : x1;
    auto visit = [&](U32 a, U32 b) {
        if constexpr (kXMajor) {
            op(rows, a, b);
        } else {
            op(rows, b, a);
        }
    };
    U32 acc = kHalf;
    if constexpr (Op::kTracksMinorSteps) {
        // The dash pattern needs each carry as an event.
        U32 minorCoordinate = across;
        for (U32 i = 0; i < major; ++i, along += majorStep) {
            visit(along, minorCoordinate);
            acc += step;
            if (acc >> 16) {
                acc &= 0xFFFF;
                minorCoordinate += minorStep;
                op.MinorStep();
            }
        }
    } else {
        // The closed form, without the mask: 32768 + i * step is at most
        // 32768 + minor * 65536, below 2^32 for minor below 65536, and its
        // upper half is the minor offset.
        // Xor with an all-ones mask and subtracting it negates the offset
        // where the minor axis runs backwards; no branch, no carry chain.
        const U32 negate = minorStep == 1 ? 0u : ~0u;
        for (U32 i = 0; i < major; ++i, along += majorStep, acc += step)
            visit(along, across + (((acc >> 16) ^ negate) - negate));
    }
}

// LineSet's lines other than horizontal ones. Every visited pixel gets the
// same colour, so the order of the stores cannot be seen, and the i-th
// pixel's byte offset from the start pixel has a closed form: i major steps
// plus floor((32768 + i * step) / 65536) minor steps, each step a signed byte
// distance (+-1 along x, +- the row distance along y). Vertical lines (step 0)
// and exact diagonals (step 65536) fit the same form. A block of offsets is
// worked out in one loop the compiler vectorises, then stored by offset, with
// no row-table load, no sign fix-up and no branch per pixel. The block always
// holds kSetBlock offsets: those past the line's end are the start pixel's,
// which is stored to again with the same colour, so the store loop has a
// fixed length and its end is never mispredicted. The offsets are computed
// modulo 2^32 and read back as signed; SetRunFits keeps them exact.
constexpr U32 kSetBlock = 32;

[[gnu::always_inline]] inline void SetRunBody(std::uint8_t* start, U32 major, U32 step, U32 majorDelta,
                                              U32 minorDelta, std::uint8_t colour) {
    for (U32 first = 0; first < major; first += kSetBlock) {
        std::int32_t offsets[kSetBlock];
        for (U32 k = 0; k < kSetBlock; ++k) {
            const U32 i = first + k;
            const U32 offset = i * majorDelta + ((kHalf + i * step) >> 16) * minorDelta;
            offsets[k] = static_cast<std::int32_t>(i < major ? offset : 0u);
        }
#pragma GCC unroll 32
        for (U32 k = 0; k < kSetBlock; ++k) start[offsets[k]] = colour;
    }
}

using SetRunClones = simd::Clones<&SetRunBody>;

void SetRun(std::uint8_t* start, U32 major, U32 step, U32 majorDelta, U32 minorDelta, std::uint8_t colour) {
    static const kernels::SetRunFn run = simd::Best(kernels::SetRun());
    run(start, major, step, majorDelta, minorDelta, colour);
}

// Lines SetRun can draw: the closed form needs the major length below 2^16,
// and with a row distance below 2^15 bytes either way every offset of the
// line fits in 31 bits.
inline bool SetRunFits(U32 major, std::ptrdiff_t rowDistance) {
    return major < 65536 && rowDistance > -32768 && rowDistance < 32768;
}

// Rows is whatever the operation draws through: a RowTable, or the planes of
// a counting operation. The walk only hands it on.
template <typename Rows, typename Op>
void Walk(Rows rows, U32 x1, U32 y1, U32 x2, U32 y2, Op& op) {
    const U32 adx = Distance(x1, x2);
    const U32 ady = Distance(y1, y2);
    const U32 sx = static_cast<U32>(Direction(x1, x2));  // +1 or 2^32 - 1: wraps to -1
    const U32 sy = static_cast<U32>(Direction(y1, y2));
    U32 x = x1;
    U32 y = y1;

    if constexpr (Op::kSetsOneColour) {
        // SetRun reaches the rows by the row distance, entry 1 minus entry 0.
        // A line of two or more pixels that is not horizontal visits two
        // rows, so the table holds both entries; a line of one pixel may come
        // with a one-row table (from row 0 to row 1) and takes the walk.
        if (ady != 0) {
            const bool xMajor = ady < adx;
            const U32 major = xMajor ? adx : ady;
            if (major > 1) {
                const std::ptrdiff_t rowDistance = rows[1] - rows[0];
                if (SetRunFits(major, rowDistance)) {
                    const U32 minor = xMajor ? ady : adx;
                    const U32 yStep = sy * static_cast<U32>(rowDistance);  // signed, modulo 2^32
                    SetRun(rows[y1] + x1, major, SlopeStep(minor, major), xMajor ? sx : yStep, xMajor ? yStep : sx,
                           op.colour);
                    return;
                }
            }
        } else {  // horizontal: one fill from the span's leftmost pixel
            std::memset(rows[y] + (x2 < x1 ? x2 + 1 : x1), op.colour, adx);
            return;
        }
    }
    if (adx == 0) {  // vertical; also the empty line
        for (U32 i = 0; i < ady; ++i, y += sy) op(rows, x, y);
        return;
    }
    if (ady == 0) {  // horizontal
        for (U32 i = 0; i < adx; ++i, x += sx) op(rows, x, y);
        return;
    }
    if (adx == ady) {  // exact diagonal: every pixel is a minor step too
        for (U32 i = 0; i < adx; ++i, x += sx, y += sy) {
            op(rows, x, y);
            if constexpr (Op::kTracksMinorSteps) op.MinorStep();
        }
        return;
    }

    if (ady < adx) {
        WalkSloped<true>(rows, x1, y1, adx, ady, sx, sy, op);
    } else {
        WalkSloped<false>(rows, x1, y1, ady, adx, sy, sx, op);
    }
}

struct SetOp : PixelOp {
    static constexpr bool kSetsOneColour = true;
    std::uint8_t colour;
    void operator()(RowTable rows, U32 x, U32 y) { rows[y][x] = colour; }
};

struct IncOp : PixelOp {
    void operator()(RowTable rows, U32 x, U32 y) { ++rows[y][x]; }
};

struct DecOp : PixelOp {
    void operator()(RowTable rows, U32 x, U32 y) { --rows[y][x]; }
};

struct XorOp : PixelOp {
    std::uint8_t value;
    void operator()(RowTable rows, U32 x, U32 y) { rows[y][x] ^= value; }
};

struct AddSatOp : PixelOp {
    std::uint8_t value;
    void operator()(RowTable rows, U32 x, U32 y) {
        const unsigned sum = rows[y][x] + value;
        rows[y][x] = static_cast<std::uint8_t>(sum > 255 ? 255 : sum);
    }
};

struct SubSatOp : PixelOp {
    std::uint8_t value;
    void operator()(RowTable rows, U32 x, U32 y) {
        const std::uint8_t old = rows[y][x];
        rows[y][x] = static_cast<std::uint8_t>(old > value ? old - value : 0);
    }
};

struct Thick2Op : PixelOp {
    std::uint8_t colour;
    void operator()(RowTable rows, U32 x, U32 y) {
        std::uint8_t* const low = rows[y] + x;
        low[0] = colour;
        low[1] = colour;
        std::uint8_t* const high = rows[y + 1] + x;
        high[0] = colour;
        high[1] = colour;
    }
};

struct CountOp : PixelOp {
    CountShade shade;
    std::uint32_t largest = 0;
    void operator()(const CountPlanes& planes, U32 x, U32 y) {
        // The new count is kept in a register: read back after the picture's
        // byte store (which may alias anything), it would wait on that store.
        std::uint32_t& counter = planes.counts[y][x];
        const std::uint32_t count = counter + (counter != kCountLimit);  // saturates
        counter = count;
        largest = count > largest ? count : largest;
        planes.picture[y][x] = count < kDirectCounts ? shade.direct[count] : shade.wide[WideShadeKey(count)];
    }
};

struct TallyOp : PixelOp {
    std::uint32_t largest = 0;
    void operator()(CountRowTable counts, U32 x, U32 y) {
        std::uint32_t& counter = counts[y][x];
        const std::uint32_t count = counter + 1;  // callers keep it below the limit
        counter = count;
        largest = count > largest ? count : largest;
    }
};

// One plane's steps, in its own elements: a major step and a minor one.
struct PlaneSteps {
    std::ptrdiff_t major;
    std::ptrdiff_t minor;
};

// The closed-form loop over major pixels from counter (and pixel, when
// kShade): the i-th pixel lies i major steps and floor((32768 + i * step) /
// 65536) minor steps from the first. kMinorSign is the minor step when it is
// one element either way (a steep line), or 0 for the planes' own minor
// steps. Without kShade each counter gains 1 and callers keep it below the
// limit; with it the gain saturates and the pixel takes the new count's
// shade. Returns the larger of largest and the largest count left.
template <int kMinorSign, bool kShade>
U32 RunPixels(U32* counter, PlaneSteps counterSteps, std::uint8_t* pixel, PlaneSteps pixelSteps, U32 major, U32 step,
              U32 largest, const CountShade& shade) {
    // Locals, so that the picture's byte stores (which may alias anything)
    // do not make the loop reload them.
    const std::uint8_t* const direct = shade.direct;
    const std::uint8_t* const wide = shade.wide;
    U32* const end = counter + counterSteps.major * static_cast<std::ptrdiff_t>(major);
    for (U32 acc = kHalf; counter != end; acc += step, counter += counterSteps.major) {
        const std::ptrdiff_t minorSteps = static_cast<std::ptrdiff_t>(acc >> 16);
        U32& c = counter[kMinorSign == 0 ? minorSteps * counterSteps.minor : kMinorSign * minorSteps];
        const U32 count = kShade ? c + (c != kCountLimit) : c + 1;
        c = count;
        // Rare once largest starts at the largest count so far: a branch
        // the predictor gets right costs less than a select on every pixel.
        if (count > largest) [[unlikely]]
            largest = count;
        if constexpr (kShade) {
            pixel[kMinorSign == 0 ? minorSteps * pixelSteps.minor : kMinorSign * minorSteps] =
                count < kDirectCounts ? direct[count] : wide[WideShadeKey(count)];
            pixel += pixelSteps.major;
        }
    }
    return largest;
}

// LineTally's and LineCount's lines by the closed form SetRun uses, in every
// case the walk tells apart (a vertical or horizontal line has step 0, an
// exact diagonal step 65536), visiting the pixels in the walk's order. Each
// counter (and pixel) is reached from a pointer that moves one major step per
// pixel, plus the minor steps as one multiply (or an index) off the loop's
// dependency chain: no row-table load per pixel. Returns the larger of
// largest and the largest count the line left, or nothing when the closed
// form cannot serve the line (a line of one pixel or none, or a major length
// past 16 bits): the walk then counts it. picture is null for a tally.
template <bool kShade>
std::optional<U32> CountRun(CountRowTable counts, RowTable picture, U32 x1, U32 y1, U32 x2, U32 y2, U32 largest,
                            const CountShade& shade) {
    const U32 adx = Distance(x1, x2);
    const U32 ady = Distance(y1, y2);
    const bool xMajor = ady < adx;
    const U32 major = xMajor ? adx : ady;
    const U32 minor = xMajor ? ady : adx;
    if (major < 2 || major >= 65536) return std::nullopt;
    const std::ptrdiff_t sx = Direction(x1, x2);
    const std::ptrdiff_t sy = Direction(y1, y2);
    // A horizontal line may come with a one-row table.
    const std::ptrdiff_t counterRow = ady == 0 ? 0 : sy * (counts[1] - counts[0]);
    const std::ptrdiff_t pixelRow = !kShade || ady == 0 ? 0 : sy * (picture[1] - picture[0]);
    const PlaneSteps counterSteps = xMajor ? PlaneSteps{sx, counterRow} : PlaneSteps{counterRow, sx};
    const PlaneSteps pixelSteps = xMajor ? PlaneSteps{sx, pixelRow} : PlaneSteps{pixelRow, sx};
    const U32 step = SlopeStep(minor, major);
    U32* const counter = counts[y1] + x1;
    std::uint8_t* const pixel = kShade ? picture[y1] + x1 : nullptr;
    // A steep line's minor steps are single elements: an index, no multiply.
    if (xMajor) return RunPixels<0, kShade>(counter, counterSteps, pixel, pixelSteps, major, step, largest, shade);
    return sx > 0 ? RunPixels<1, kShade>(counter, counterSteps, pixel, pixelSteps, major, step, largest, shade)
                  : RunPixels<-1, kShade>(counter, counterSteps, pixel, pixelSteps, major, step, largest, shade);
}

inline std::uint16_t RotateRight1(std::uint16_t w) {
    return static_cast<std::uint16_t>((w >> 1) | (w << 15));
}

struct PatternOp : PixelOp {
    static constexpr bool kTracksMinorSteps = true;
    std::uint8_t colour;
    std::uint16_t pattern;
    std::uint16_t fraction;

    // (sqrt 2 - 1) * 65536, rounded: the extra length of a diagonal step in
    // pattern bits, so dashes keep their length along any direction.
    static constexpr U32 kDiagonalExtra = 0x6A0A;

    void operator()(RowTable rows, U32 x, U32 y) {
        if (pattern & 1u) rows[y][x] = colour;
        pattern = RotateRight1(pattern);
    }
    void MinorStep() {
        const U32 sum = U32{fraction} + kDiagonalExtra;
        fraction = static_cast<std::uint16_t>(sum);
        if (sum >> 16) pattern = RotateRight1(pattern);
    }
};

inline std::uint8_t Low8(U32 v) { return static_cast<std::uint8_t>(v); }

} // namespace

std::span<const simd::Variant<kernels::SetRunFn>> kernels::SetRun() {
    return std::span(SetRunClones::kVariants).first(2);
}

std::vector<std::uint8_t*> BuildRowTable(std::uint8_t* base, std::uint32_t rowBytes, std::uint32_t rowCount) {
    std::vector<std::uint8_t*> table(rowCount);
    for (std::uint32_t i = 0; i < rowCount; ++i) table[i] = base + std::size_t{i} * rowBytes;
    return table;
}

std::vector<std::uint32_t*> BuildCountRowTable(std::uint32_t* base, std::uint32_t rowCounts, std::uint32_t rowCount) {
    std::vector<std::uint32_t*> table(rowCount);
    for (std::uint32_t i = 0; i < rowCount; ++i) table[i] = base + std::size_t{i} * rowCounts;
    return table;
}

std::uint32_t LineCount(const CountPlanes& planes, U32 x1, U32 y1, U32 x2, U32 y2, const CountShade& shade,
                        U32 atLeast) {
    if (const auto largest = CountRun<true>(planes.counts, planes.picture, x1, y1, x2, y2, atLeast, shade))
        return *largest;
    CountOp op{{}, shade, atLeast};
    Walk(planes, x1, y1, x2, y2, op);
    return op.largest;
}

std::uint32_t LineTally(CountRowTable counts, U32 x1, U32 y1, U32 x2, U32 y2, U32 atLeast) {
    if (const auto largest = CountRun<false>(counts, nullptr, x1, y1, x2, y2, atLeast, CountShade{}))
        return *largest;
    TallyOp op;
    op.largest = atLeast;
    Walk(counts, x1, y1, x2, y2, op);
    return op.largest;
}

void LineSet(RowTable rows, U32 x1, U32 y1, U32 x2, U32 y2, U32 colour) {
    SetOp op{{}, Low8(colour)};
    Walk(rows, x1, y1, x2, y2, op);
}

void LineInc(RowTable rows, U32 x1, U32 y1, U32 x2, U32 y2) {
    IncOp op;
    Walk(rows, x1, y1, x2, y2, op);
}

void LineDec(RowTable rows, U32 x1, U32 y1, U32 x2, U32 y2) {
    DecOp op;
    Walk(rows, x1, y1, x2, y2, op);
}

void LineXor(RowTable rows, U32 x1, U32 y1, U32 x2, U32 y2, U32 value) {
    XorOp op{{}, Low8(value)};
    Walk(rows, x1, y1, x2, y2, op);
}

void LinePattern(RowTable rows, U32 x1, U32 y1, U32 x2, U32 y2, U32 colour, std::uint16_t* pattern,
                 std::uint16_t* patternFraction) {
    PatternOp op{{}, Low8(colour), *pattern, *patternFraction};
    Walk(rows, x1, y1, x2, y2, op);
    *pattern = op.pattern;
    *patternFraction = op.fraction;
}

void LineAddSat(RowTable rows, U32 x1, U32 y1, U32 x2, U32 y2, U32 value) {
    AddSatOp op{{}, Low8(value)};
    Walk(rows, x1, y1, x2, y2, op);
}

void LineSubSat(RowTable rows, U32 x1, U32 y1, U32 x2, U32 y2, U32 value) {
    SubSatOp op{{}, Low8(value)};
    Walk(rows, x1, y1, x2, y2, op);
}

void LineThick2(RowTable rows, U32 x1, U32 y1, U32 x2, U32 y2, U32 colour) {
    Thick2Op op{{}, Low8(colour)};
    Walk(rows, x1, y1, x2, y2, op);
}

void RectFrame(RowTable rows, U32 x1, U32 y1, U32 x2, U32 y2, U32 colour) {
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    const std::uint8_t c = Low8(colour);
    const std::ptrdiff_t pitch = rows[1] - rows[0];
    const U32 height = y2 - y1 + 1;
    std::uint8_t* const bottom = rows[y1];

    // Left column, going up from the lower corner row.
    std::uint8_t* p = bottom + x1;
    for (U32 i = 0; i < height; ++i, p += pitch) *p = c;
    // Top edge, then bottom edge; the right column below supplies column x2.
    std::uint8_t* const top = bottom + pitch * static_cast<std::ptrdiff_t>(y2 - y1);
    std::memset(top + x1, c, x2 - x1);
    std::memset(bottom + x1, c, x2 - x1);
    // Right column.
    p = bottom + x2;
    for (U32 i = 0; i < height; ++i, p += pitch) *p = c;
}

} // namespace raster
