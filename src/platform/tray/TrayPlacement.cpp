/*
 * Computes a window's origin in two steps: a place below or above the icon or pointer, then a
 * clamp into the available area.
 */
#include "platform/tray/TrayPlacement.h"

#include <algorithm>

namespace mb::TrayPlacement {

QPoint windowOrigin(QSize window, const std::optional<QRect>& icon, QPoint pointer, const QRect& available) {
    int x = 0;
    int y = 0;
    if (icon && icon->isValid()) {
        x = icon->center().x() - window.width() / 2;
        // QRect::bottom() is the last row inside, hence the + 1: an icon with top 0 and height 24
        // has bottom 23, so y is 28.
        y = icon->bottom() + 1 + gapBelowIcon;
        // A panel at the bottom of the screen: open above the icon instead.
        if (y + window.height() > available.bottom() + 1 - screenMargin)
            y = icon->top() - gapBelowIcon - window.height();
    } else {
        x = pointer.x() - window.width() / 2;
        y = pointer.y() + gapBelowPointer;
        if (y + window.height() > available.bottom() + 1 - screenMargin)
            y = pointer.y() - gapBelowPointer - window.height();
    }
    if (available.isValid()) {
        const int minX = available.left() + screenMargin;
        // With a window wider than the area the upper bound would fall below minX, which
        // std::clamp forbids; max() then pins the window to the left margin.
        const int maxX = std::max(minX, available.right() + 1 - screenMargin - window.width());
        const int minY = available.top() + screenMargin;
        const int maxY = std::max(minY, available.bottom() + 1 - screenMargin - window.height());
        x = std::clamp(x, minX, maxX);
        y = std::clamp(y, minY, maxY);
    }
    return {x, y};
}

}  // namespace mb::TrayPlacement
