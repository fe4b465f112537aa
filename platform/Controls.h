// The form, its buttons and the image control: Qt widgets with the few
// properties, events and canvases the program's window needs.
#pragma once

#include "platform/Canvas.h"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

namespace platform {

// What closing a form does; the close handler may change it.
enum class CloseAction { None, Hide, Free, Minimize };

using NotifyEvent = std::function<void(QObject* sender)>;
using CloseEvent = std::function<void(QObject* sender, CloseAction& action)>;

// A top-level window of fixed client size (the user cannot resize it) with a
// system menu and a minimise button, no maximise button. Its canvas draws on
// the window's own surface, which keeps what is drawn and repaints from it;
// child controls lie on top.
class Form : public QWidget {
public:
    explicit Form(QWidget* parent = nullptr);

    NotifyEvent OnCreate;
    CloseEvent OnClose;

    void SetCaption(const QString& caption) { setWindowTitle(caption); }
    // Fixes the client area at width x height and sizes the canvas to it; new
    // surface takes the form's colour (the palette's window colour).
    void SetClientSize(int width, int height);
    // The form's font; the canvas font is kept equal to it.
    void SetFont(const QFont& font);
    // Opens the window centred on the desktop, or where KeepPlace put it.
    void ShowCentred();
    // The window opens at place (its frame's top-left corner) instead of
    // centred; nullopt centres it again.
    void KeepPlace(std::optional<QPoint> place);
    // Lets the user resize the window, from minimum upwards; OnResize then
    // follows every change of size, and the canvas grows with the window.
    // SetClientSize fixes the size again.
    void SetResizable(const QSize& minimum);
    NotifyEvent OnResize;

    Canvas& GetCanvas() { return canvas_; }

protected:
    // Fires OnCreate; a derived form calls it once its controls exist.
    void DoCreate();
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Canvas canvas_;
    std::optional<QPoint> keptPlace_;
};

// A push button. A caption's '&' marks the access key: "&Run" underlines R
// and Alt+R presses the button.
class Button : public QPushButton {
public:
    Button(QWidget* parent, const QString& caption);
    NotifyEvent OnClick;
    void SetFocus() { setFocus(Qt::OtherFocusReason); }
};

// An image control: its canvas keeps whatever is drawn onto it as the
// control's own picture, the size of the control, and the control repaints
// from that picture. Zoomed, the control shows the picture enlarged a whole
// number of times, each pixel as a square block (nearest neighbour, so the
// picture stays exact), and the picture is the control's size divided by the
// zoom; drawing still goes to the picture in its own pixels.
class Image : public QWidget {
public:
    explicit Image(QWidget* parent);
    // The canvas, its picture sized to the control first (a hidden control
    // gets no resize event until it is shown).
    Canvas& GetCanvas();
    // 1 (the default) shows the picture as it is; the caller sizes the
    // control to zoom times the picture.
    void SetZoom(int zoom);
    int Zoom() const { return zoom_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int zoom_ = 1;
    Canvas canvas_;
};

// picture with each pixel repeated zoom times across and down; a null image
// when there is no memory for it.
QImage Enlarged(const QImage& picture, int zoom);

} // namespace platform
