// Form, button and image control on Qt widgets.
#include "platform/Controls.h"

#include "platform/Application.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace platform {

namespace {

// A handler's exception is shown, and the program goes on.
template <typename Handler>
void ShowingExceptions(Handler&& handler) {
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
    setAttribute(Qt::WA_OpaquePaintEvent);
    canvas_.Font.Assign(font());
}

void Form::SetClientSize(int width, int height) {
    setFixedSize(width, height);
    canvas_.SetSize(QSize(width, height), palette().color(QPalette::Window));
}

void Form::SetFont(const QFont& font) {
    setFont(font);
    canvas_.Font.Assign(font);
}

void Form::ShowCentred() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
}

void Form::DoCreate() {
    if (OnCreate) OnCreate(this);
}

void Form::paintEvent(QPaintEvent* event) { Blit(this, canvas_.Picture(), event->rect()); }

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
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick) ShowingExceptions([&] { OnClick(this); });
    });
}

Image::Image(QWidget* parent) : QWidget(parent), canvas_([this](const QRect& r) { update(r); }) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Image::paintEvent(QPaintEvent* event) { Blit(this, canvas_.Picture(), event->rect()); }

Canvas& Image::GetCanvas() {
    // The picture follows the control's size; what was drawn stays.
    canvas_.SetSize(size(), palette().color(QPalette::Window));
    return canvas_;
}

void Image::resizeEvent(QResizeEvent*) { GetCanvas(); }

} // namespace platform
