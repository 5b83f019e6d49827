#pragma once

#include "platform/keys/KeyCode.h"

#include <cstdint>
#include <optional>

namespace mb {

// The one table between the program's key codes and X11: each code names the physical key
// by its Linux input (evdev) code, and the non-character keys also by their keysyms, so a
// remapped key (Caps Lock as Escape, Right Alt as AltGr) still maps by what it does.
namespace KeyTable {

// The code whose key produces this keysym at its base level, for the non-character keys
// (modifiers, function, editing and navigation keys).
std::optional<KeyCode> codeForKeysym(std::uint32_t keysym);

// The code of the key at this evdev position.
std::optional<KeyCode> codeForEvdev(std::uint32_t evdevCode);

// The evdev position of a code, when it has one.
std::optional<std::uint32_t> evdevForCode(KeyCode code);

// X keycodes are evdev codes shifted by 8 on every current X server.
constexpr std::uint32_t xkbKeycodeOffset = 8;

// Maps an X keycode without a keymap at hand: the keysym decides first, then the position.
std::optional<KeyCode> codeForXKeycode(std::uint32_t xKeycode, std::uint32_t baseKeysym);

}  // namespace KeyTable

}  // namespace mb
