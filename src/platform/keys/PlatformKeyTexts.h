#pragma once

#include <QString>

namespace mb {

// The words this desktop uses where the program's texts name keys and settings of the
// other platform: the shortcut modifier (Command there, Ctrl here), the paste shortcut,
// and what stands in for its Accessibility messages.
namespace PlatformKeyTexts {

// "Ctrl+V"
QString pasteShortcut();

// What grants global keys here, for log lines: "X11 key access" or "GlobalShortcuts portal".
QString keyAccessName();

// Shown while no global key access exists; X11 needs no permission, only a display.
QString waitingForKeyAccess();

// Shown when the key stream went dead right after it was set up.
QString keyAccessNotWorking();

// Shown when the key stream had to be rebuilt after repeated failures.
QString keyAccessLost();

}  // namespace PlatformKeyTexts

}  // namespace mb
