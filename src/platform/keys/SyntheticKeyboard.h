#pragma once

#include "platform/keys/KeyCode.h"
#include "platform/keys/PasteChord.h"

namespace mb {

// Posts synthetic key strokes to whatever window has the keyboard focus.
// Main thread only.
namespace SyntheticKeyboard {

// Presses and releases the key with the desktop's shortcut modifier held (the other
// platform's Command; Ctrl here): postShortcut(KeyCodes::v) pastes. Other modifiers the
// user still holds are let go first, so the stroke is exactly shortcut + key.
// False when nothing could be posted (no display, no XTest, no such key).
bool postShortcut(KeyCode key);

// Posts a paste chord the same way: Ctrl+pasteKey, Ctrl+Shift+pasteKey or Shift+Insert.
bool postPasteChord(PasteChord chord, KeyCode pasteKey);

// Presses or releases one key (tests and benchmarks drive the desktop with it).
bool postKey(KeyCode key, bool press);

}  // namespace SyntheticKeyboard

}  // namespace mb
