#pragma once

#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace mb {

// The application in front. On X11 the process owning the active window (_NET_ACTIVE_WINDOW
// and _NET_WM_PID of the window manager), or, where no window manager runs, the process
// owning the window with the input focus. In a Wayland session the focused toplevel's app
// id, where the compositor lists toplevels (wlroots' foreign-toplevel); elsewhere unknown.
// Main thread only.
namespace FrontmostApplication {

// Nothing when no application is in front or its process is unknown. On Wayland a number
// that stands for the app id (this program's own gives its process id), since toplevels
// there name no process.
std::optional<qint64> processID();

// The X11 class names (WM_CLASS instance and class) of the window in front, or on Wayland
// its app id; empty when
// no window is in front or it names none. Where the focus follows the pointer, the
// window under the pointer is the one in front.
QStringList windowClasses();

// The X11 window in front, as windowClasses() finds it; nothing without a display or a
// window, and nothing in a Wayland session.
std::optional<quint32> frontWindowID();
// The WM_CLASS names of one X11 window (itself, not its parents); empty when it names none.
QStringList windowClassesOf(quint32 window);

}  // namespace FrontmostApplication

}  // namespace mb
