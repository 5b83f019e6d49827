#pragma once

namespace mb {

// The permission to hear every key and to post synthetic keys. On X11 there is no such
// permission: it is granted while an X display is reachable. On Wayland it is the
// desktop's answer: the GlobalShortcuts portal is offered (or, without one, a command-line
// key has arrived). The answers are cached state; asking never creates a session or a
// dialog. Main thread only.
namespace AccessibilityTrust {

bool isProcessTrusted();

// The desktop's prompt: on Wayland the portal's bind dialog; X11 has none, so this only answers.
bool requestWithPrompt();

// Opens the desktop's keyboard-shortcuts settings, where Linux grants global keys; false
// when the desktop has no settings program we know.
bool openPrivacySettings();

// Whether synthetic keys reach the focused window: XTest on X11; on Wayland a typing
// backend (virtual keyboard, uinput, the RemoteDesktop portal), and a clipboard that reaches
// other apps (not Qt's on Qt's Wayland platform). Without them, dictations stay on the
// clipboard with the notice.
bool canPostKeys();

}  // namespace AccessibilityTrust

}  // namespace mb
