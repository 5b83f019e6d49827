#pragma once

#include <QtGlobal>

#include <optional>

namespace mb {

// The application in front: the process owning the active window (_NET_ACTIVE_WINDOW and
// _NET_WM_PID of the window manager), or, where no window manager runs, the process owning
// the window with the input focus. Main thread only.
namespace FrontmostApplication {

// Nothing when no application is in front or its process is unknown.
std::optional<qint64> processID();

}  // namespace FrontmostApplication

}  // namespace mb
