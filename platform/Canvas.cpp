// Drawing into a retained picture: lines pixel by pixel, text through
// QPainter, bitmaps through their palettes.
#include "platform/Canvas.h"

#include "platform/Bitmap.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace platform {

namespace {

// One row of palette indices to 32-bit colours. Four lookups go out as one
// 16-byte store: scalar 4-byte stores, not the lookups, bound the plain loop.
// Eight background (index 0) pixels in a row, most of an eye picture, take
// two stores and no lookup.
void IndexedToRgb(const std::uint8_t* __restrict src, QRgb* __restrict dst, const QRgb* __restrict lut, int n) {
    int i = 0;
#if defined(__SSE2__)
    const auto lookup4 = [&](int at) {
        const __m128i a = _mm_cvtsi32_si128(static_cast<int>(lut[src[at]]));
        const __m128i b = _mm_cvtsi32_si128(static_cast<int>(lut[src[at + 1]]));
        const __m128i c = _mm_cvtsi32_si128(static_cast<int>(lut[src[at + 2]]));
        const __m128i d = _mm_cvtsi32_si128(static_cast<int>(lut[src[at + 3]]));
        return _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d));
    };
    const __m128i background = _mm_set1_epi32(static_cast<int>(lut[0]));
    for (; i + 8 <= n; i += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, src + i, sizeof eight);
        __m128i low = background, high = background;
        if (eight != 0) {
            low = lookup4(i);
            high = lookup4(i + 4);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), high);
    }
#endif
    for (; i < n; ++i) dst[i] = lut[src[i]];
}

#if defined(__x86_64__) && defined(__GNUC__)
#define PR4EYE_VBMI_PRESENT 1
#define PR4EYE_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
// GCC 12's AVX-512 headers start some results from an undefined register
// and then warn about it (GCC bug 105593); nothing here reads such a value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The palette as four byte planes (blue, green, red, alpha: the bytes of a
// QRgb in memory), each 256 bytes in four 64-byte registers' worth.
struct alignas(64) BytePlanes {
    std::uint8_t plane[4][256];
};

PR4EYE_VBMI void SplitPalette(const QRgb* lut, BytePlanes& planes) {
    for (int i = 0; i < 256; i += 16) {
        const __m512i colours = _mm512_loadu_si512(lut + i);
        for (int b = 0; b < 4; ++b)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(planes.plane[b] + i),
                             _mm512_cvtepi32_epi8(_mm512_srli_epi32(colours, 8 * b)));
    }
}

// One byte plane looked up for 64 indices: two 128-entry permutes, and bit 7
// of each index picks between them.
PR4EYE_VBMI inline __m512i LookUpPlane(const std::uint8_t* plane, __m512i indices, __mmask64 upper) {
    const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(plane), indices, _mm512_load_si512(plane + 64));
    const __m512i high =
        _mm512_permutex2var_epi8(_mm512_load_si512(plane + 128), indices, _mm512_load_si512(plane + 192));
    return _mm512_mask_blend_epi8(upper, low, high);
}

// The row with AVX-512 VBMI: 64 pixels take four plane lookups of a few
// instructions each instead of 64 table loads, then the planes are
// interleaved back into colours. The rest of the row goes the baseline way.
PR4EYE_VBMI void IndexedToRgbVbmi(const std::uint8_t* __restrict src, QRgb* __restrict dst,
                                  const QRgb* __restrict lut, const BytePlanes& planes, int n) {
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i indices = _mm512_loadu_si512(src + i);
        const __mmask64 upper = _mm512_movepi8_mask(indices);
        const __m512i b = LookUpPlane(planes.plane[0], indices, upper);
        const __m512i g = LookUpPlane(planes.plane[1], indices, upper);
        const __m512i r = LookUpPlane(planes.plane[2], indices, upper);
        const __m512i a = LookUpPlane(planes.plane[3], indices, upper);
        // Within each 128-bit lane: pixels 0-3, 4-7, 8-11, 12-15 of the lane.
        const __m512i bgLow = _mm512_unpacklo_epi8(b, g), bgHigh = _mm512_unpackhi_epi8(b, g);
        const __m512i raLow = _mm512_unpacklo_epi8(r, a), raHigh = _mm512_unpackhi_epi8(r, a);
        const __m512i v0 = _mm512_unpacklo_epi16(bgLow, raLow), v1 = _mm512_unpackhi_epi16(bgLow, raLow);
        const __m512i v2 = _mm512_unpacklo_epi16(bgHigh, raHigh), v3 = _mm512_unpackhi_epi16(bgHigh, raHigh);
        // Lane k of v0..v3 holds pixels 16k .. 16k+15: gather each k in order.
        const __m512i t0 = _mm512_shuffle_i32x4(v0, v1, 0x44), t1 = _mm512_shuffle_i32x4(v2, v3, 0x44);
        const __m512i t2 = _mm512_shuffle_i32x4(v0, v1, 0xEE), t3 = _mm512_shuffle_i32x4(v2, v3, 0xEE);
        _mm512_storeu_si512(dst + i, _mm512_shuffle_i32x4(t0, t1, 0x88));
        _mm512_storeu_si512(dst + i + 16, _mm512_shuffle_i32x4(t0, t1, 0xDD));
        _mm512_storeu_si512(dst + i + 32, _mm512_shuffle_i32x4(t2, t3, 0x88));
        _mm512_storeu_si512(dst + i + 48, _mm512_shuffle_i32x4(t2, t3, 0xDD));
    }
    IndexedToRgb(src + i, dst + i, lut, n - i);
}

// Picked once, when the program loads.
const bool kHasVbmi = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}();
#pragma GCC diagnostic pop
#else
#define PR4EYE_VBMI_PRESENT 0
#endif

} // namespace

Canvas::Canvas(std::function<void(const QRect&)> changed) : changed_(std::move(changed)) {}

void Canvas::SetSize(const QSize& size, const QColor& background) {
    if (picture_.size() == size) return;
    QImage resized(size, QImage::Format_RGB32);
    resized.fill(background);
    if (!picture_.isNull()) {
        QPainter p(&resized);
        p.drawImage(0, 0, picture_);
    }
    picture_ = std::move(resized);
    changed_(picture_.rect());
}

void Canvas::MoveTo(int x, int y) {
    penX_ = x;
    penY_ = y;
}

void Canvas::LineTo(int x, int y) {
    // Bresenham from the pen position, the end pixel excluded.
    const int dx = std::abs(x - penX_), dy = -std::abs(y - penY_);
    const int sx = penX_ < x ? 1 : -1, sy = penY_ < y ? 1 : -1;
    int err = dx + dy;
    int cx = penX_, cy = penY_;
    const QRgb colour = Pen.Color.rgb();
    QRect touched;
    while (cx != x || cy != y) {
        if (picture_.rect().contains(cx, cy)) {
            reinterpret_cast<QRgb*>(picture_.scanLine(cy))[cx] = colour;
            touched |= QRect(cx, cy, 1, 1);
        }
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            cx += sx;
        }
        if (e2 <= dx) {
            err += dx;
            cy += sy;
        }
    }
    MoveTo(x, y);
    if (!touched.isEmpty()) changed_(touched);
}

void Canvas::TextOut(int x, int y, const QString& text) {
    const QFont& font = Font.QtFont();
    QPainter p(&picture_);
    p.setFont(font);
    const QFontMetrics metrics(font, &picture_);
    const QRect cell(0, 0, metrics.horizontalAdvance(text), metrics.height());
    // Qt turns clockwise with y downwards; escapements turn counter-clockwise.
    p.translate(x, y);
    p.rotate(-Font.AngleDegrees());
    if (Brush.Style == BrushStyle::Solid) p.fillRect(cell, Brush.Color);
    p.setPen(FontColor);
    p.drawText(0, metrics.ascent(), text);
    changed_(p.transform().mapRect(cell).adjusted(-2, -2, 2, 2));
}

void Canvas::Draw(int x, int y, const Bitmap& bitmap) {
    const QRect target = QRect(x, y, bitmap.Width(), bitmap.Height()) & picture_.rect();
    if (target.isEmpty()) return;
    static const std::array<QRgb, kMaxPaletteEntries> kBlack = [] {
        std::array<QRgb, kMaxPaletteEntries> a;
        a.fill(qRgb(0, 0, 0));
        return a;
    }();
    const QRgb* const lut = bitmap.GetPalette() ? bitmap.GetPalette()->Colours().data() : kBlack.data();
#if PR4EYE_VBMI_PRESENT
    if (kHasVbmi) {
        BytePlanes planes;
        SplitPalette(lut, planes);
        for (int row = target.top(); row <= target.bottom(); ++row) {
            const std::uint8_t* src = bitmap.ScanLine(row - y) + (target.left() - x);
            QRgb* dst = reinterpret_cast<QRgb*>(picture_.scanLine(row)) + target.left();
            IndexedToRgbVbmi(src, dst, lut, planes, target.width());
        }
        changed_(target);
        return;
    }
#endif
    for (int row = target.top(); row <= target.bottom(); ++row) {
        const std::uint8_t* src = bitmap.ScanLine(row - y) + (target.left() - x);
        QRgb* dst = reinterpret_cast<QRgb*>(picture_.scanLine(row)) + target.left();
        IndexedToRgb(src, dst, lut, target.width());
    }
    changed_(target);
}

} // namespace platform
