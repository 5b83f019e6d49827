#pragma once

#include <QtGlobal>

#include <initializer_list>

namespace mb {

class X11Connection;

// The EWMH requests to the window manager about one client window. Main thread only.
namespace WindowManagerRequests {

// Whether a window manager that speaks EWMH runs on the display.
bool windowManagerRuns(X11Connection& x);
// A client message of the type about the window, sent to the root as EWMH asks; not flushed.
void send(X11Connection& x, quint32 window, const char* type, std::initializer_list<quint32> data);

}  // namespace WindowManagerRequests

}  // namespace mb
