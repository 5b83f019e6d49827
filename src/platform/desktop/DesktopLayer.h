#pragma once

#include <QString>

namespace mb {

// Which desktop layer serves keys, typing, the clipboard and the focused app. In a Wayland
// session it is Wayland even when XWayland runs: X11 clients there reach only X11 windows.
enum class DesktopLayer { x11, wayland };

namespace DesktopLayers {

// The variable that forces a layer ("x11" or "wayland"), for tests and bug reports.
inline constexpr const char* forceVariable = "MURMURBRIDGE_DESKTOP_LAYER";

// Read from the environment at each call (tests switch it).
DesktopLayer current();

// "x11" or "wayland".
QString name(DesktopLayer layer);

// Logs "<service>: <backend>" once per service and backend for the life of the process.
void logChoice(const QString& service, const QString& backend);

}  // namespace DesktopLayers

}  // namespace mb
