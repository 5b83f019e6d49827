#pragma once

#include "platform/keys/PasteChord.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace mb {

class EvdevKeymap;
class WaylandConnection;

// Synthetic keys on compositors that offer zwp_virtual_keyboard_manager_v1 (sway and other
// wlroots compositors). It uses a Wayland connection of its own: a protocol error ends the
// whole connection, so a compositor answering `unauthorized` costs only this backend. The
// keymap given to the compositor is its own, as our wl_keyboard received it; xkbcommon's
// default when the seat has no keyboard yet. Main thread only.
class VirtualKeyboard {
public:
    // Nothing when the compositor lacks the protocol or refuses the keyboard.
    // `display` as for WaylandConnection::open.
    static std::unique_ptr<VirtualKeyboard> create(const QString& display = QString());
    ~VirtualKeyboard();

    bool isUsable() const;
    // Presses the chord's keys in order and releases them in reverse; false when the
    // connection is gone or a key is missing from the keymap.
    bool postChord(PasteChord chord);
    // Presses or releases one key by keysym (benchmarks drive a field with it).
    bool postKeysym(std::uint32_t keysym, bool press);

private:
    VirtualKeyboard(std::unique_ptr<WaylandConnection> connection, zwp_virtual_keyboard_manager_v1* manager,
                    zwp_virtual_keyboard_v1* keyboard, std::unique_ptr<EvdevKeymap> keymap);
    void sendKey(std::uint32_t code, bool press);
    std::optional<std::uint32_t> codeFor(std::uint32_t keysym) const;

    std::unique_ptr<WaylandConnection> connection_;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    std::unique_ptr<EvdevKeymap> keymap_;
    std::uint32_t depressed_ = 0;
};

}  // namespace mb
