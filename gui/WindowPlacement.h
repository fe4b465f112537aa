// Where a tool window opens: beside the main window where it fits on the
// screen, never off it.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace gui {

// The side of the main window a tool window prefers.
enum class ToolSide { Right, Below };

// Gap between the main window's frame and a tool window's, in pixels.
inline constexpr int kToolWindowGap = 8;

// The top-left corner of a tool window's frame of size tool, for a main
// window whose frame is main, on a screen whose free area is available. The
// places tried, in order: the preferred side, then right, below, left and
// above the main window, each aligned with the main window's near edge and
// kToolWindowGap away. The first that lies wholly inside available wins;
// when none does, each is moved into available (see KeptInside) and the one
// that covers the least of the main window wins, the first of equals.
QPoint ToolWindowPlace(const QRect& main, const QSize& tool, const QRect& available, ToolSide preferred);

// The top-left corner that moves frame the least distance into available;
// a frame larger than available keeps its top-left corner inside.
QPoint KeptInside(const QRect& frame, const QRect& available);

} // namespace gui
