#pragma once

#include "platform/keys/PasteChord.h"

#include <QString>

namespace mb {

// Typing in a Wayland session: the first backend that works, in this order: the
// compositor's virtual keyboard, a uinput keyboard of ours, the RemoteDesktop portal's
// keyboard; else none, and dictations stay on the clipboard with the notice. The first two
// are probed once; the portal's consent is asked for only when neither works. The choice
// is logged once. Main thread only.
namespace WaylandTyping {

enum class Backend { virtualKeyboard, uinput, portal, none };

// Probes the local backends and, without one, opens the portal (when the hot keys arm).
void prepare();
Backend backend();
QString backendName(Backend backend);
bool postChord(PasteChord chord);

// Tests: forget the probes (and close what they made), to probe another compositor.
void reset();

}  // namespace WaylandTyping

}  // namespace mb
