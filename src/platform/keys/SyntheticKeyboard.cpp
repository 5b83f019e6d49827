/*
 * Presses keys on the X server through XTest, and hands paste chords to WaylandTyping in a Wayland
 * session. On the X11 path a KeyCode is turned into a keycode with the server's layout and sent as
 * fake events, with sync() after the last one. The checks that can fail come before the first
 * event, so false there means that no key was sent.
 */
#include "platform/keys/SyntheticKeyboard.h"

#include "platform/desktop/DesktopLayer.h"
#include "platform/keys/WaylandTyping.h"
#include "platform/keys/X11KeyboardLayoutSource.h"
#include "platform/x11/X11Connection.h"

#include <xcb/xtest.h>

#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace mb::SyntheticKeyboard {

namespace {

// The server's own layout, whatever layout source the rest of the program was given.
std::shared_ptr<const KeyboardLayoutData> serverLayout() {
    static X11KeyboardLayoutSource* source = new X11KeyboardLayoutSource();
    return source->currentLayout();
}

bool hasXTest(xcb_connection_t* c) {
    // This reply belongs to xcb's own cache and must not be freed, unlike the keymap reply in
    // postChord().
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_test_id);
    return ext && ext->present;
}

void fake(X11Connection& x, std::uint32_t keycode, bool press) {
    // XTest reads the time as a delay, so XCB_CURRENT_TIME, which is zero, means at once.
    xcb_test_fake_input(x.raw(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, std::uint8_t(keycode), XCB_CURRENT_TIME,
                        x.root(), 0, 0, 0);
}

std::optional<std::uint32_t> keycodeFor(const KeyboardLayoutData& layout, KeyCode code) {
    const auto keys = layout.xKeycodesFor(code);
    if (keys.empty()) return std::nullopt;
    return keys.front();
}

}  // namespace

// Sends one half of a stroke: a press needs a later call with false, or the key stays down.
bool postKey(KeyCode key, bool press) {
    X11Connection* x = X11Connection::shared();
    if (!x || !hasXTest(x->raw())) return false;
    const auto layout = serverLayout();
    if (!layout) return false;
    const auto k = keycodeFor(*layout, key);
    if (!k) return false;
    fake(*x, *k, press);
    x->sync();
    return true;
}

namespace {

// Lets go of every held modifier outside `keep`, then strokes key with `modifiers` held.
bool postChord(std::initializer_list<KeyCode> modifiers, KeyCode key) {
    X11Connection* x = X11Connection::shared();
    if (!x || !hasXTest(x->raw())) return false;
    const auto layout = serverLayout();
    if (!layout) return false;
    const auto k = keycodeFor(*layout, key);
    if (!k) return false;
    std::vector<std::uint32_t> held;
    // Families of the wanted modifiers; a held key of one of these is left down below.
    std::uint64_t keep = 0;
    for (KeyCode m : modifiers) {
        const auto code = keycodeFor(*layout, m);
        if (!code) return false;
        held.push_back(*code);
        keep |= modifierFamilyFlag(m);
    }

    xcb_connection_t* c = x->raw();
    // Without a reply the release step is skipped and the chord is still typed.
    if (xcb_query_keymap_reply_t* down = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr)) {
        for (std::uint32_t i = 8; i < 256; ++i) {
            // The keymap holds one bit per keycode, and X keycodes start at 8: keycode 37 is byte
            // 4, bit 5.
            if (!(down->keys[i / 8] & (1u << (i % 8)))) continue;
            const auto code = layout->codeForXKeycode(i);
            // Zero for an unmapped or ordinary key, which stays as it is.
            const std::uint64_t family = code ? modifierFamilyFlag(*code) : 0;
            if (family && !(family & keep)) fake(*x, i, false);
        }
        free(down);
    }
    for (std::uint32_t m : held) fake(*x, m, true);
    fake(*x, *k, true);
    fake(*x, *k, false);
    // Released in reverse, so the modifiers enclose the whole stroke of the key.
    for (auto it = held.rbegin(); it != held.rend(); ++it) fake(*x, *it, false);
    x->sync();
    return true;
}

}  // namespace

bool postShortcut(KeyCode key) { return postChord({KeyCodes::leftControl}, key); }

bool postPasteChord(PasteChord chord, KeyCode pasteKey) {
    // In a Wayland session XTest reaches only X11 windows: a Wayland backend types instead.
    if (DesktopLayers::current() == DesktopLayer::wayland) return WaylandTyping::postChord(chord);
    // pasteKey serves only the two V chords; Shift+Insert uses KeyCodes::help as its Insert key.
    switch (chord) {
    case PasteChord::controlV: return postChord({KeyCodes::leftControl}, pasteKey);
    case PasteChord::controlShiftV: return postChord({KeyCodes::leftControl, KeyCodes::leftShift}, pasteKey);
    case PasteChord::shiftInsert: return postChord({KeyCodes::leftShift}, KeyCodes::help);
    }
    return false;
}

}  // namespace mb::SyntheticKeyboard
