// Tool window placement: a pure function of three rectangles.
#include "gui/WindowPlacement.h"

#include <algorithm>
#include <array>
#include <limits>

namespace gui {

QPoint ToolWindowPlace(const QRect& main, const QSize& tool, const QRect& available, ToolSide preferred) {
    const QPoint right(main.right() + 1 + kToolWindowGap, main.top());
    const QPoint below(main.left(), main.bottom() + 1 + kToolWindowGap);
    const QPoint left(main.left() - kToolWindowGap - tool.width(), main.top());
    const QPoint above(main.left(), main.top() - kToolWindowGap - tool.height());
    const QPoint first = preferred == ToolSide::Right ? right : below;
    const std::array places{first, right, below, left, above};
    for (const QPoint& place : places)
        if (available.contains(QRect(place, tool))) return place;
    // None fits: each place moved onto the screen, the one that covers the
    // least of the main window winning (the first of equals).
    QPoint best = KeptInside(QRect(first, tool), available);
    qint64 leastCovered = std::numeric_limits<qint64>::max();
    for (const QPoint& place : places) {
        const QPoint moved = KeptInside(QRect(place, tool), available);
        const QRect covered = QRect(moved, tool).intersected(main);
        const qint64 area = covered.isEmpty() ? 0 : qint64{covered.width()} * covered.height();
        if (area < leastCovered) {
            leastCovered = area;
            best = moved;
        }
    }
    return best;
}

QPoint KeptInside(const QRect& frame, const QRect& available) {
    // The top-left corner wins when the frame is too large.
    const int x = std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width()));
    const int y = std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height()));
    return {x, y};
}

} // namespace gui
