#pragma once

#include "menubar/MenuBarAppearance.h"

#include <QColor>
#include <QIcon>
#include <QImage>

namespace mb {

// Draws the tray icon of an appearance with SVGs of our own. Trays scale every icon to a
// square, so the cloud badge and the update dot go inside the square: the badge in its
// upper-right quarter over a smaller symbol, the dot 5/14 of the side across in the
// upper-right corner, drawn over the badge when both show. Main thread only.
struct MenuBarIcon {
    // The colour a template image takes: the text colour of the desktop's palette.
    static QColor templateColor();
    static QColor tintColor(const MenuBarAppearance& appearance);

    // One square rendering, side × side device pixels.
    static QImage render(const MenuBarAppearance& appearance, int side);
    // Renderings at the sizes trays ask for.
    static QIcon icon(const MenuBarAppearance& appearance);
};

}  // namespace mb
