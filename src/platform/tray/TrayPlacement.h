#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace mb {

// Where a window that belongs to the tray icon opens: under the icon when its place is
// known, else under the pointer that just clicked it; never a guessed corner.
namespace TrayPlacement {

constexpr int gapBelowIcon = 4;      // between the icon and the window
constexpr int gapBelowPointer = 20;  // clears the pointer when the icon's place is unknown
constexpr int screenMargin = 8;      // kept inside the available area

// The window's top-left corner: centred 4 px below the icon, or above it when it does not
// fit below; without the icon's place, 20 px below the pointer; always 8 px inside `available`.
QPoint windowOrigin(QSize window, const std::optional<QRect>& icon, QPoint pointer, const QRect& available);

}  // namespace TrayPlacement

}  // namespace mb
