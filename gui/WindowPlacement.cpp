// Tool window placement: a pure function of three rectangles.
#include "gui/WindowPlacement.h"

#include <algorithm>
#include <array>

QPoint ToolWindowPlace(const QRect& main, const QSize& tool, const QRect& available, ToolSide preferred) {
    const QPoint right(main.right() + 1 + kToolWindowGap, main.top());
    const QPoint below(main.left(), main.bottom() + 1 + kToolWindowGap);
    const QPoint left(main.left() - kToolWindowGap - tool.width(), main.top());
    const QPoint above(main.left(), main.top() - kToolWindowGap - tool.height());
    const QPoint first = preferred == ToolSide::Right ? right : below;
    for (const QPoint& place : std::array{first, right, below, left, above})
        if (available.contains(QRect(place, tool))) return place;
    return KeptInside(QRect(first, tool), available);
}

QPoint KeptInside(const QRect& frame, const QRect& available) {
    // The top-left corner wins when the frame is too large.
    const int x = std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width()));
    const int y = std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height()));
    return {x, y};
}
