// Drawing into a retained picture: lines pixel by pixel, text through
// QPainter, bitmaps through their palettes.
#include "platform/Canvas.h"

#include "platform/Bitmap.h"
#include "platform/RowConverters.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace platform {

// The callback must not be empty, since the drawing methods call it without testing it.
Canvas::Canvas(std::function<void(const QRect&)> changed) : changed_(std::move(changed)) {}

// A size with no pixels also yields a null QImage, so the old picture stays in that case as well.
void Canvas::SetSize(const QSize& size, const QColor& background) {
    if (picture_.size() == size) return;
    QImage resized(size, QImage::Format_RGB32);
    if (resized.isNull()) return;  // no memory for it: the picture keeps its size
    resized.fill(background);
    if (!picture_.isNull()) {
        // The inner scope ends the painter before the image it paints on is moved away.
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

// From (0, 0) to (3, 1) this colours (0, 0), (1, 0) and (2, 1): err starts at 3 - 1 = 2, and the
// step down comes in the second round, where e2 = 2 passes both tests.
void Canvas::LineTo(int x, int y) {
    // Bresenham from the pen position, the end pixel excluded.
    const int dx = std::abs(x - penX_), dy = -std::abs(y - penY_);
    const int sx = penX_ < x ? 1 : -1, sy = penY_ < y ? 1 : -1;
    int err = dx + dy;
    int cx = penX_, cy = penY_;
    const QRgb colour = Pen.Color.rgb();
    QRect touched;
    while (cx != x || cy != y) {
        // Pixels outside are skipped but still stepped through, so a line that re-enters the
        // picture continues on its true course.
        if (picture_.rect().contains(cx, cy)) {
            reinterpret_cast<QRgb*>(picture_.scanLine(cy))[cx] = colour;
            touched |= QRect(cx, cy, 1, 1);
        }
        // Both tests must see the same e2, taken before err changes; when both pass, the step is
        // diagonal.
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

// The cell is measured unturned at the origin and the painter's transform places it. A 40 x 10
// cell at (50, 100) turned by 90 degrees covers x 50 to 60 and y 60 to 100; the reported area adds
// 2 pixels on each side for glyph parts that reach past the cell.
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
    // drawText takes the baseline, so the ascent puts the top of the cell at the given y.
    p.drawText(0, metrics.ascent(), text);
    changed_(p.transform().mapRect(cell).adjusted(-2, -2, 2, 2));
}

int Canvas::TextWidth(const QString& text) const {
    return QFontMetrics(Font.QtFont(), &picture_).horizontalAdvance(text);
}

// The brush style is not consulted: a Clear brush fills here as well.
void Canvas::FillRect(const QRect& rect) {
    const QRect area = rect & picture_.rect();
    if (area.isEmpty()) return;
    QPainter(&picture_).fillRect(area, Brush.Color);
    changed_(area);
}

void Canvas::Draw(int x, int y, const Bitmap& bitmap) {
    const QRect target = QRect(x, y, bitmap.Width(), bitmap.Height()) & picture_.rect();
    if (target.isEmpty()) return;
    static const std::array<QRgb, kMaxPaletteEntries> kBlack = [] {
        std::array<QRgb, kMaxPaletteEntries> a;
        a.fill(qRgb(0, 0, 0));
        return a;
    }();
    const PreparedPalette palette =
        PreparePalette(bitmap.GetPalette() ? bitmap.GetPalette()->Colours().data() : kBlack.data());
    const RowConverter convert = BestRowConverter();
    for (int row = target.top(); row <= target.bottom(); ++row) {
        // Clipping may cut the bitmap's left or top, so the source starts at the same offset: with
        // x = -3, target.left() is 0 and 3 source pixels are skipped.
        const std::uint8_t* src = bitmap.ScanLine(row - y) + (target.left() - x);
        QRgb* dst = reinterpret_cast<QRgb*>(picture_.scanLine(row)) + target.left();
        convert(src, dst, palette, target.width());
    }
    changed_(target);
}

} // namespace platform
