// How large the window shows the eye picture: its own size, doubled, or as
// many whole times as the window has room for. Presentation only: the
// picture's raster, saved pictures and the snapshot tool stay at its size.
#pragma once

#include <QRect>
#include <QSize>

#include <optional>
#include <span>
#include <string_view>

namespace gui {

enum class ViewChoice { One, Two, Fit };

struct ViewChoiceName {
    std::string_view option;  // "1", "2", "fit"
    std::string_view label;   // menu text, UTF-8
    ViewChoice choice;
};
// The choices in menu order; the first is the default.
std::span<const ViewChoiceName> ViewChoices();
std::optional<ViewChoice> ParseView(std::string_view option);
std::string_view ViewOption(ViewChoice choice);

// Where the window's parts go when the picture is shown zoom times
// enlarged: zoom 1 is the window as it always was.
struct WindowLayout {
    QSize client;     // the client area that holds it all
    QRect picture;    // the image control
    QRect run, stop;  // the buttons
    QRect rate;       // the rate readout between them
};
WindowLayout LayoutFor(int zoom);

// The largest zoom (at least 1) whose layout fits in a client area of size
// client: what "Fit the window" shows.
int ZoomToFit(const QSize& client);

} // namespace gui
