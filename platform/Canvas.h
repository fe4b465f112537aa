// A drawing surface that keeps what is drawn on it: the retained picture a
// form or image control shows and repaints from.
#pragma once

#include "platform/Font.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <functional>

namespace platform {

class Bitmap;

enum class BrushStyle { Solid, Clear };

struct BrushSettings {
    BrushStyle Style = BrushStyle::Solid;
    QColor Color = Qt::white;
};

// One pixel wide and solid: the only pen this layer draws with.
struct PenSettings {
    QColor Color = Qt::black;
};

class Canvas {
public:
    // changed is called with the area that drawing changed, so the owner
    // can schedule a repaint of it.
    explicit Canvas(std::function<void(const QRect&)> changed);

    // The retained picture, 32-bit RGB. Drawing outside it is clipped.
    const QImage& Picture() const { return picture_; }
    // Grows or shrinks the picture to size, keeping what overlaps and
    // filling new area with background.
    void SetSize(const QSize& size, const QColor& background);

    BrushSettings Brush;
    PenSettings Pen;
    // Owns the font handed to it; text runs at the font's escapement.
    CanvasFont Font;
    QColor FontColor = Qt::black;

    void MoveTo(int x, int y);
    // Draws from the pen position to (x, y) and moves the pen there. The end
    // pixel is left out, so a polyline's shared vertices are drawn once.
    void LineTo(int x, int y);
    // Text with its top-left corner at (x, y), in the canvas font, turned
    // about that corner by the font's escapement (900: running upwards).
    // With a solid brush the text cell is filled first; with a clear one not.
    void TextOut(int x, int y, const QString& text);
    // Width of text in the canvas font, in pixels, unturned.
    int TextWidth(const QString& text) const;
    // Fills rect (clipped to the picture) with the brush colour.
    void FillRect(const QRect& rect);
    // Copies an 8-bit bitmap with its top-left corner at (x, y), each pixel
    // through the bitmap's palette (black where it has none).
    void Draw(int x, int y, const Bitmap& bitmap);

private:
    std::function<void(const QRect&)> changed_;
    QImage picture_;
    int penX_ = 0;
    int penY_ = 0;
};

} // namespace platform
