#pragma once

#include "platform/keys/KeyCode.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct xkb_context;
struct xkb_keymap;
struct xcb_connection_t;

namespace mb {

// Modifier state in the key layout's own encoding, as the layout translation takes it.
namespace LayoutModifiers {
constexpr std::uint32_t command = 1;  // the shortcut modifier: Ctrl on this platform
constexpr std::uint32_t shift = 2;
constexpr std::uint32_t capsLock = 4;
constexpr std::uint32_t option = 8;   // the alternate-character modifier: AltGr here
constexpr std::uint32_t control = 16;
}  // namespace LayoutModifiers

// One keyboard layout as it stands: an XKB keymap with its active group. Answers which
// physical keys a program key code means, and what a key types. Immutable; share freely
// on the main thread.
class KeyboardLayoutData {
public:
    // The keyboard of an X server (its core keyboard), or nothing when the server
    // offers no XKB.
    static std::shared_ptr<const KeyboardLayoutData> fromServer(xcb_connection_t* connection);

    // Sets XKB up on a connection and asks for the notifications of a new keymap, a changed
    // map or a switch of group; XKB's first event code, or nothing without XKB.
    static std::optional<std::uint8_t> watchServerLayout(xcb_connection_t* connection);

    // A layout compiled from the system's XKB rules, e.g. ("us"), ("fr"), ("us", "dvorak").
    static std::shared_ptr<const KeyboardLayoutData> fromNames(const QString& layout, const QString& variant = {});

    ~KeyboardLayoutData();
    KeyboardLayoutData(const KeyboardLayoutData&) = delete;
    KeyboardLayoutData& operator=(const KeyboardLayoutData&) = delete;

    // The program's code of an X keycode in this layout (unknown keys: nothing).
    std::optional<KeyCode> codeForXKeycode(std::uint32_t xKeycode) const;

    // Every X keycode that means this code; the physical position first.
    std::vector<std::uint32_t> xKeycodesFor(KeyCode code) const;

    // What the key types with the given modifiers (LayoutModifiers bits), no dead-key
    // composition; nothing when it types no text.
    std::optional<QString> translate(KeyCode code, std::uint32_t modifierState) const;

    // A stable text for what this layout is (keymap plus active group), to tell changes.
    const QByteArray& identity() const { return identity_; }

private:
    KeyboardLayoutData(xkb_context* ctx, xkb_keymap* keymap, std::uint32_t layout);

    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    std::uint32_t layout_ = 0;
    QByteArray identity_;
};

}  // namespace mb
