#include "platform/keys/EvdevKeymap.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace mb {

namespace {
// XKB key codes are evdev codes moved up by 8, a leftover of X11's first usable code.
constexpr std::uint32_t xkbOffset = 8;
}  // namespace

std::unique_ptr<EvdevKeymap> EvdevKeymap::fromText(const QByteArray& text) {
    if (text.isEmpty()) return nullptr;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return nullptr;
    xkb_keymap* keymap =
        xkb_keymap_new_from_buffer(context, text.constData(), size_t(text.size()), XKB_KEYMAP_FORMAT_TEXT_V1,
                                   XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::unique_ptr<EvdevKeymap>(new EvdevKeymap(context, keymap));
}

std::unique_ptr<EvdevKeymap> EvdevKeymap::systemDefault() {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return nullptr;
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::unique_ptr<EvdevKeymap>(new EvdevKeymap(context, keymap));
}

EvdevKeymap::~EvdevKeymap() {
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

QByteArray EvdevKeymap::text() const {
    char* s = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!s) return {};
    QByteArray out(s);
    free(s);
    return out;
}

std::optional<std::uint32_t> EvdevKeymap::evdevCodeFor(std::uint32_t keysym) const {
    const xkb_keycode_t min = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap_), xkbOffset);
    const xkb_keycode_t max = xkb_keymap_max_keycode(keymap_);
    for (xkb_keycode_t code = min; code <= max; ++code) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap_, code, 0, 0, &syms);
        for (int i = 0; i < n; ++i)
            if (syms[i] == keysym) return code - xkbOffset;
    }
    return std::nullopt;
}

std::uint32_t EvdevKeymap::modifierMaskFor(std::uint32_t keysym) const {
    const char* name = nullptr;
    switch (keysym) {
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R: name = XKB_MOD_NAME_CTRL; break;
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R: name = XKB_MOD_NAME_SHIFT; break;
    default: return 0;
    }
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, name);
    return index == XKB_MOD_INVALID ? 0 : (1u << index);
}

}  // namespace mb
