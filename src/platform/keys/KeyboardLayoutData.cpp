#include "platform/keys/KeyboardLayoutData.h"

#include "platform/keys/KeyTable.h"

#include "platform/x11/XcbXkb.h"
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QCryptographicHash>

#include <cstdlib>

namespace mb {

namespace {

std::uint32_t baseKeysym(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout) {
    const xkb_keysym_t* syms = nullptr;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
    if (layouts == 0) return XKB_KEY_NoSymbol;
    // A key with fewer groups than the active one wraps around, as the server does.
    const xkb_layout_index_t effective = layout < layouts ? layout : 0;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, key, effective, 0, &syms);
    return n > 0 ? syms[0] : XKB_KEY_NoSymbol;
}

}  // namespace

KeyboardLayoutData::KeyboardLayoutData(xkb_context* ctx, xkb_keymap* keymap, std::uint32_t layout)
    : context_(ctx), keymap_(keymap), layout_(layout) {
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (text) hash.addData(QByteArrayView(text, qsizetype(strlen(text))));
    free(text);
    identity_ = hash.result().toHex() + '/' + QByteArray::number(layout);
}

KeyboardLayoutData::~KeyboardLayoutData() {
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

std::shared_ptr<const KeyboardLayoutData> KeyboardLayoutData::fromServer(xcb_connection_t* connection) {
    if (!connection) return nullptr;
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return nullptr;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0) return nullptr;
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!ctx) return nullptr;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(ctx, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(ctx);
        return nullptr;
    }
    std::uint32_t layout = 0;
    if (xkb_state* state = xkb_x11_state_new_from_device(keymap, connection, device)) {
        for (xkb_layout_index_t i = 0; i < xkb_keymap_num_layouts(keymap); ++i)
            if (xkb_state_layout_index_is_active(state, i, XKB_STATE_LAYOUT_EFFECTIVE) > 0) layout = i;
        xkb_state_unref(state);
    }
    return std::shared_ptr<const KeyboardLayoutData>(new KeyboardLayoutData(ctx, keymap, layout));
}

std::optional<std::uint8_t> KeyboardLayoutData::watchServerLayout(xcb_connection_t* c) {
    std::uint8_t eventBase = 0;
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &eventBase, nullptr))
        return std::nullopt;
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                 XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const std::uint16_t maps = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
    details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    xcb_xkb_select_events_aux(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, 0, maps, maps, &details);
    return eventBase;
}

std::shared_ptr<const KeyboardLayoutData> KeyboardLayoutData::fromNames(const QString& layout, const QString& variant) {
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!ctx) return nullptr;
    const QByteArray l = layout.toUtf8();
    const QByteArray v = variant.toUtf8();
    xkb_rule_names names{};
    names.layout = l.constData();
    names.variant = v.isEmpty() ? nullptr : v.constData();
    xkb_keymap* keymap = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(ctx);
        return nullptr;
    }
    return std::shared_ptr<const KeyboardLayoutData>(new KeyboardLayoutData(ctx, keymap, 0));
}

std::optional<KeyCode> KeyboardLayoutData::codeForXKeycode(std::uint32_t xKeycode) const {
    if (xKeycode < xkb_keymap_min_keycode(keymap_) || xKeycode > xkb_keymap_max_keycode(keymap_))
        return KeyTable::codeForXKeycode(xKeycode, XKB_KEY_NoSymbol);
    return KeyTable::codeForXKeycode(xKeycode, baseKeysym(keymap_, xKeycode, layout_));
}

std::vector<std::uint32_t> KeyboardLayoutData::xKeycodesFor(KeyCode code) const {
    std::vector<std::uint32_t> out;
    if (auto evdev = KeyTable::evdevForCode(code)) {
        const std::uint32_t k = *evdev + KeyTable::xkbKeycodeOffset;
        if (codeForXKeycode(k) == code) out.push_back(k);
    }
    for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap_); k <= xkb_keymap_max_keycode(keymap_); ++k) {
        if (!out.empty() && out.front() == k) continue;
        // Only keys the layout defines; unused keycodes would map by position alone.
        if (xkb_keymap_num_layouts_for_key(keymap_, k) == 0) continue;
        if (codeForXKeycode(k) == code) out.push_back(k);
    }
    return out;
}

std::optional<QString> KeyboardLayoutData::translate(KeyCode code, std::uint32_t modifierState) const {
    const std::vector<std::uint32_t> keys = xKeycodesFor(code);
    if (keys.empty()) return std::nullopt;
    xkb_state* state = xkb_state_new(keymap_);
    if (!state) return std::nullopt;
    xkb_mod_mask_t mods = 0;
    auto add = [&](const char* name) {
        const xkb_mod_index_t i = xkb_keymap_mod_get_index(keymap_, name);
        if (i != XKB_MOD_INVALID) mods |= xkb_mod_mask_t(1) << i;
    };
    if (modifierState & (LayoutModifiers::command | LayoutModifiers::control)) add(XKB_MOD_NAME_CTRL);
    if (modifierState & LayoutModifiers::shift) add(XKB_MOD_NAME_SHIFT);
    if (modifierState & LayoutModifiers::capsLock) add(XKB_MOD_NAME_CAPS);
    if (modifierState & LayoutModifiers::option) add("Mod5");
    xkb_state_update_mask(state, mods, 0, 0, 0, 0, layout_);
    // The keysym's own text: the Control transformation (Ctrl+V giving U+0016) is the
    // application's business, not the layout's.
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, keys.front());
    xkb_state_unref(state);
    char buffer[64] = {};
    const int n = xkb_keysym_to_utf8(sym, buffer, sizeof buffer);
    if (n <= 1) return std::nullopt;
    return QString::fromUtf8(buffer);
}

}  // namespace mb
