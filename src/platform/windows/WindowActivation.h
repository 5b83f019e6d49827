#pragma once

#include <QtGlobal>

namespace mb {

// Brings one of our X11 windows to the front with the keyboard focus, as the user's own
// choice would: the window manager's _NET_ACTIVE_WINDOW request marked as coming from the
// user (so focus-stealing prevention lets it through), or, where no window manager runs,
// the input focus set directly. False without an X display. Main thread only.
namespace WindowActivation {

bool activate(quint32 window);

}  // namespace WindowActivation

}  // namespace mb
