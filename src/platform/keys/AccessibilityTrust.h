#pragma once

namespace mb {

// The permission to hear every key and to post synthetic keys. X11 has no such
// permission: it is always granted while an X display is reachable. Without one (a
// Wayland session without X11 access) it reads as missing, and no prompt or settings
// pane can grant it. Main thread only.
namespace AccessibilityTrust {

bool isProcessTrusted();

// Would show the system's prompt; X11 has none, so this only answers.
bool requestWithPrompt();

// Would open the desktop's privacy settings; there is no such pane here. Always false.
bool openPrivacySettings();

}  // namespace AccessibilityTrust

}  // namespace mb
