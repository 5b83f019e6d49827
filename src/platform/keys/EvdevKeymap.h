#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>

struct xkb_context;
struct xkb_keymap;

namespace mb {

// A Wayland keymap (XKB text form) seen from the side that posts keys: which evdev key
// code types a keysym at the first level, and which modifier bits a modifier key sets.
// Main thread only.
class EvdevKeymap {
public:
    // Nothing when the text is not a keymap.
    static std::unique_ptr<EvdevKeymap> fromText(const QByteArray& text);
    // xkbcommon's default keymap (the XKB_DEFAULT_* variables, else its built-in rules).
    static std::unique_ptr<EvdevKeymap> systemDefault();

    ~EvdevKeymap();
    EvdevKeymap(const EvdevKeymap&) = delete;
    EvdevKeymap& operator=(const EvdevKeymap&) = delete;

    QByteArray text() const;
    // The lowest key code that types this keysym without modifiers; nothing when none does.
    std::optional<std::uint32_t> evdevCodeFor(std::uint32_t keysym) const;
    // The modifier mask a held Control or Shift key sets (0 for other keysyms).
    std::uint32_t modifierMaskFor(std::uint32_t keysym) const;

private:
    EvdevKeymap(xkb_context* context, xkb_keymap* keymap) : context_(context), keymap_(keymap) {}
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
};

}  // namespace mb
