#pragma once

#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace mb {

// Brings one of our X11 windows to the front with the keyboard focus, as the user's own
// choice would: the window manager's _NET_ACTIVE_WINDOW request marked as coming from the
// user (so focus-stealing prevention lets it through), or, where no window manager runs,
// the input focus set directly. False without an X display. Main thread only.
namespace WindowActivation {

bool activate(quint32 window);

// Until the window is the one in front (FrontmostApplication::frontWindowID), looking again
// every `poll`, for at most `bound`; whether it came to the front.
QCoro::Task<bool> untilActive(quint32 window, std::chrono::milliseconds bound,
                              std::chrono::milliseconds poll = std::chrono::milliseconds(20));

}  // namespace WindowActivation

}  // namespace mb
