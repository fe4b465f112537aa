// Form, button and image control on Qt widgets.
#include "platform/Controls.h"

#include "platform/Application.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// A handler's exception is shown, and the program goes on.
template <typename Handler>
void ShowingExceptions(Handler&& handler) {
    // Only exceptions derived from std::exception are caught; others pass on into Qt's event code.
    // The Application object must exist while handlers run.
    try {
        handler();
    } catch (const std::exception& e) {
        Application::Instance().ShowException(e);
    }
}

// paintEvent only blits the retained picture.
void Blit(QWidget* widget, const QImage& picture, const QRect& area) {
    QPainter p(widget);
    p.drawImage(area, picture, area);
}

} // namespace

Form::Form(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      canvas_([this](const QRect& r) { update(r); }) {
    // Qt then skips erasing the background, which works because paintEvent covers the exposed area
    // from the picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    canvas_.Font.Assign(font());
}

// The canvas is sized here directly because a hidden window gets no resize event until it is
// shown; the later event finds the size equal and changes nothing.
void Form::SetClientSize(int width, int height) {
    setFixedSize(width, height);
    canvas_.SetSize(QSize(width, height), palette().color(QPalette::Window));
}

void Form::SetFont(const QFont& font) {
    setFont(font);
    canvas_.Font.Assign(font);
}

// A given place also moves the window at once, while nullopt takes effect at the next ShowCentred.
void Form::KeepPlace(std::optional<QPoint> place) {
    keptPlace_ = place;
    if (place) move(*place);
}

void Form::ShowCentred() {
    if (keptPlace_) {
        move(*keptPlace_);
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // An 800 x 600 form on an available area of 1920 x 1040 at the origin lands at (560, 220).
        // The size excludes the window's title bar and borders.
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
}

void Form::DoCreate() {
    if (OnCreate) OnCreate(this);
}

void Form::SetResizable(const QSize& minimum) {
    // Raising the maximum is what undoes setFixedSize, which had set minimum and maximum to the
    // same size.
    setMinimumSize(minimum);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void Form::resizeEvent(QResizeEvent*) {
    // The canvas must grow before OnResize runs, so that the handler can draw on the new area.
    canvas_.SetSize(size(), palette().color(QPalette::Window));
    if (OnResize) ShowingExceptions([&] { OnResize(this); });
}

void Form::paintEvent(QPaintEvent* event) { Blit(this, canvas_.Picture(), event->rect()); }

// If OnClose throws, the message is shown and the action it had set by then applies, or Hide if it
// set none. Hide and Free both end in accept.
void Form::closeEvent(QCloseEvent* event) {
    CloseAction action = CloseAction::Hide;
    if (OnClose) ShowingExceptions([&] { OnClose(this, action); });
    if (action == CloseAction::None) {
        event->ignore();
    } else if (action == CloseAction::Minimize) {
        event->ignore();
        showMinimized();
    } else {
        event->accept();
    }
}

Button::Button(QWidget* parent, const QString& caption) : QPushButton(caption, parent) {
    // OnClick is looked up at each click, so it may be assigned or replaced after construction.
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick) ShowingExceptions([&] { OnClick(this); });
    });
}

// The canvas reports changes in picture pixels, while update wants control pixels: at zoom 3 a
// change at (2, 3) of 4 x 1 repaints (6, 9) of 12 x 3.
Image::Image(QWidget* parent)
    : QWidget(parent), canvas_([this](const QRect& r) { update(zoom_ == 1 ? r : QRect(r.topLeft() * zoom_, r.size() * zoom_)); }) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Image::paintEvent(QPaintEvent* event) {
    if (zoom_ == 1) {
        Blit(this, canvas_.Picture(), event->rect());
        return;
    }
    // The picture's pixels that the area covers, enlarged: whole blocks, so
    // that every shown pixel is its picture pixel's colour.
    const QRect area = event->rect();
    // The corners are inclusive. At zoom 3, an area from x = 4 to 10 needs picture pixels 1 to 3,
    // which are drawn as x = 3 to 11.
    const QRect source = QRect(QPoint(area.left() / zoom_, area.top() / zoom_),
                               QPoint(area.right() / zoom_, area.bottom() / zoom_)) &
                         canvas_.Picture().rect();
    if (source.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Only the exposed part is copied and enlarged, so a small repaint of a large picture stays
    // cheap.
    const QImage enlarged = Enlarged(canvas_.Picture().copy(source), zoom_);
    if (!enlarged.isNull()) p.drawImage(source.topLeft() * zoom_, enlarged);
}

// QSize division rounds to the nearest whole number: a width of 11 at zoom 3 gives a picture 4
// pixels wide. Call this again after a change of size or zoom, as it may replace the picture.
Canvas& Image::GetCanvas() {
    // The picture follows the control's size; what was drawn stays.
    canvas_.SetSize(size() / zoom_, palette().color(QPalette::Window));
    return canvas_;
}

// Values below 1 become 1, which keeps the divisions by zoom_ valid. The picture keeps its old
// size until GetCanvas or a resize event.
void Image::SetZoom(int zoom) {
    zoom_ = std::max(1, zoom);
    update();
}

// Up to zoom 1 the picture comes back in its own format, otherwise as RGB32, which the QRgb row
// access below requires.
QImage Enlarged(const QImage& picture, int zoom) {
    if (zoom <= 1) return picture;
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    QImage enlarged(source.width() * zoom, source.height() * zoom, QImage::Format_RGB32);
    if (source.isNull() || enlarged.isNull()) return {};  // no memory for it: nothing is drawn
    for (int y = 0; y < source.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(enlarged.scanLine(y * zoom));
        // Each source row is widened once and then copied zoom - 1 times: at zoom 3, pixels A B
        // become AAABBB on three rows.
        for (int x = 0; x < source.width(); ++x) std::fill_n(out + x * zoom, zoom, in[x]);
        for (int r = 1; r < zoom; ++r)
            std::memcpy(enlarged.scanLine(y * zoom + r), out, static_cast<std::size_t>(enlarged.bytesPerLine()));
    }
    return enlarged;
}

// Called for its side effect of fitting the picture to the new size.
void Image::resizeEvent(QResizeEvent*) { GetCanvas(); }

} // namespace platform
