#pragma once

#include <cstdint>

namespace mb {

// Keys are named everywhere by the program's own 16-bit virtual key codes (the codes the
// settings store: 61 Right Option, 98 F7, 9 the "v" position). Only the key layer knows
// the X keycodes behind them.
using KeyCode = std::uint16_t;

namespace KeyCodes {
constexpr KeyCode v = 9;
constexpr KeyCode q = 12;
constexpr KeyCode e = 14;
constexpr KeyCode escape = 53;
constexpr KeyCode rightCommand = 54;
constexpr KeyCode leftCommand = 55;
constexpr KeyCode leftShift = 56;
constexpr KeyCode capsLock = 57;
constexpr KeyCode leftOption = 58;
constexpr KeyCode leftControl = 59;
constexpr KeyCode rightShift = 60;
constexpr KeyCode rightOption = 61;
constexpr KeyCode rightControl = 62;
constexpr KeyCode function = 63;
constexpr KeyCode f5 = 96;
constexpr KeyCode f7 = 98;
constexpr KeyCode help = 114;  // Insert on PC keyboards
// A key the program has no code for; never equal to a configured key.
constexpr KeyCode unknown = 0xFFFF;
}  // namespace KeyCodes

// Device-independent modifier family bits of a key event's flags word.
namespace ModifierFlags {
constexpr std::uint64_t shift = 0x20000;
constexpr std::uint64_t control = 0x40000;
constexpr std::uint64_t option = 0x80000;
constexpr std::uint64_t command = 0x100000;
constexpr std::uint64_t secondaryFn = 0x800000;
}  // namespace ModifierFlags

// Event types of the global key stream, with their system numbers (shown in logs).
enum class KeyEventType : std::uint32_t { keyDown = 10, keyUp = 11, flagsChanged = 12 };

// Types a key tap reports when it was switched off behind our back.
namespace KeyTapDisabled {
constexpr std::uint32_t byTimeout = 0xFFFFFFFE;
constexpr std::uint32_t byUserInput = 0xFFFFFFFF;
}  // namespace KeyTapDisabled

// One key event of the global stream. Modifier keys arrive as flagsChanged; isPressed
// says whether that very physical key is now down (its family bit may stay set while
// the twin key on the other side is held).
struct KeyEvent {
    KeyEventType type = KeyEventType::keyDown;
    KeyCode keyCode = KeyCodes::unknown;
    std::uint64_t flags = 0;
    bool isAutorepeat = false;
    bool isPressed = false;
};

// The family bit of a modifier key, 0 for every other key (Caps Lock included).
std::uint64_t modifierFamilyFlag(KeyCode code);

// Keys that report through flagsChanged events: the modifier families and Caps Lock.
bool reportsAsFlagsChanged(KeyCode code);

}  // namespace mb
