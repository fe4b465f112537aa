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
    for (int row = target.top(); row <= target.bottom(); ++row) {
        const std::uint8_t* src = bitmap.ScanLine(row - y) + (target.left() - x);
        QRgb* dst = reinterpret_cast<QRgb*>(picture_.scanLine(row)) + target.left();
        IndexedToRgb(src, dst, lut, target.width());
    }
    changed_(target);
}

} // namespace platform
