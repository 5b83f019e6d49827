#include "platform/keys/X11GlobalKeyTap.h"

#include <xcb/xtest.h>

#include "platform/keys/KeyTable.h"
#include "platform/log/Logger.h"
#include "platform/x11/X11Connection.h"

#include <xcb/xinput.h>
#include "platform/x11/XcbXkb.h"

#include <algorithm>
#include <cstdlib>

namespace mb {

bool KeySwallowRule::swallows(const KeyEvent& event) const {
    if (event.type != KeyEventType::keyDown && event.type != KeyEventType::keyUp) return false;
    if (event.flags & passThroughModifiers) return false;
    return std::find(keys.begin(), keys.end(), event.keyCode) != keys.end();
}

namespace {

// What a grab must also match so that Caps Lock or Num Lock being on changes nothing.
constexpr std::uint16_t lockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

bool hasXInput22(xcb_connection_t* c, std::uint8_t* opcode) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) return false;
    xcb_input_xi_query_version_reply_t* v =
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
    const bool ok = v && (v->major_version > 2 || (v->major_version == 2 && v->minor_version >= 2));
    free(v);
    if (ok && opcode) *opcode = ext->major_opcode;
    return ok;
}

}  // namespace

bool X11GlobalKeyTap::probe() {
    auto connection = X11Connection::open();
    if (!connection || !hasXInput22(connection->raw(), nullptr)) return false;
    // Without XTest the keys are heard but the text cannot be typed.
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection->raw(), &xcb_test_id);
    return xtest && xtest->present;
}

std::unique_ptr<X11GlobalKeyTap> X11GlobalKeyTap::create(const KeySwallowRule& rule, EventHandler onEvent,
                                                         DisabledHandler onDisabled,
                                                         const std::function<void()>& afterKeySelection) {
    auto connection = X11Connection::open();
    if (!connection) return nullptr;
    xcb_connection_t* c = connection->raw();
    std::uint8_t xiOpcode = 0;
    if (!hasXInput22(c, &xiOpcode)) {
        Logger::hotkey().error("⚠ The X server has no XInput 2.2 — global keys cannot be heard");
        return nullptr;
    }
    const std::uint8_t xkbBase = KeyboardLayoutData::watchServerLayout(c).value_or(0);
    if (xkbBase != 0) {
        // A held key repeats as presses only, never as a release that would end a hold.
        free(xcb_xkb_per_client_flags_reply(
            c,
            xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr));
    }

    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection{};
    selection.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    selection.head.mask_len = 1;
    selection.mask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
    xcb_generic_error_t* error = xcb_request_check(c, xcb_input_xi_select_events_checked(c, connection->root(), 1, &selection.head));
    if (error) {
        free(error);
        return nullptr;
    }
    if (afterKeySelection) afterKeySelection();
    auto tap = std::unique_ptr<X11GlobalKeyTap>(new X11GlobalKeyTap(std::move(connection), xiOpcode, xkbBase, rule,
                                                                    std::move(onEvent), std::move(onDisabled)));
    tap->setEnabled(true);
    return tap;
}

X11GlobalKeyTap::X11GlobalKeyTap(std::unique_ptr<X11Connection> connection, std::uint8_t xiOpcode,
                                 std::uint8_t xkbEventBase, KeySwallowRule rule, EventHandler onEvent,
                                 DisabledHandler onDisabled)
    : connection_(std::move(connection)), xiOpcode_(xiOpcode), xkbEventBase_(xkbEventBase), rule_(std::move(rule)),
      onEvent_(std::move(onEvent)), onDisabled_(std::move(onDisabled)) {
    layout_ = KeyboardLayoutData::fromServer(connection_->raw());
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_->raw()), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &X11GlobalKeyTap::readEvents);
}

X11GlobalKeyTap::~X11GlobalKeyTap() {
    delete notifier_;
    for (xcb_generic_event_t* e : heldEvents_) free(e);
    if (connection_->isAlive()) {
        ungrabKeys();
        xcb_flush(connection_->raw());
    }
}

bool X11GlobalKeyTap::isEnabled() const { return enabled_ && connection_->isAlive(); }

void X11GlobalKeyTap::setEnabled(bool enabled) {
    if (!connection_->isAlive()) {
        enabled_ = false;
        return;
    }
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled) {
        seedPressedKeys();
        grabKeys();
    } else {
        ungrabKeys();
    }
    xcb_flush(connection_->raw());
    // Replies read above may have queued events the socket will not announce again.
    QMetaObject::invokeMethod(this, &X11GlobalKeyTap::readEvents, Qt::QueuedConnection);
}

void X11GlobalKeyTap::seedPressedKeys() {
    xcb_connection_t* c = connection_->raw();
    pressed_.reset();
    xcb_query_keymap_reply_t* keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (!keymap) return;
    for (int k = 0; k < 256; ++k)
        if (keymap->keys[k / 8] & (1u << (k % 8))) pressed_.set(std::size_t(k));
    free(keymap);
    // Every event queued by now reached the server before our query, so the keymap already
    // shows its effect: a key pressed in that gap reads as held, and its press would then
    // pass for a repeat (or, for a modifier, for no change at all) and be lost. Take those
    // events out of the queue, wind the state back over them, and dispatch them in order.
    while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c)) heldEvents_.push_back(e);
    for (auto it = heldEvents_.rbegin(); it != heldEvents_.rend(); ++it)
        if (const auto raw = rawKey(*it); raw && raw->keycode < 256) pressed_.set(raw->keycode, !raw->press);
}

std::optional<X11GlobalKeyTap::RawKey> X11GlobalKeyTap::rawKey(const xcb_generic_event_t* e) const {
    if ((e->response_type & 0x7f) != XCB_GE_GENERIC) return std::nullopt;
    const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(e);
    if (ge->extension != xiOpcode_ ||
        (ge->event_type != XCB_INPUT_RAW_KEY_PRESS && ge->event_type != XCB_INPUT_RAW_KEY_RELEASE))
        return std::nullopt;
    const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(e);
    return RawKey{raw->detail, ge->event_type == XCB_INPUT_RAW_KEY_PRESS, raw->time};
}

void X11GlobalKeyTap::grabKeys() {
    xcb_connection_t* c = connection_->raw();
    grabbed_.clear();
    if (!layout_) return;
    for (KeyCode code : rule_.keys) {
        if (reportsAsFlagsChanged(code)) continue;  // modifiers are only listened to
        for (std::uint32_t k : layout_->xKeycodesFor(code)) {
            if (std::find(grabbed_.begin(), grabbed_.end(), k) != grabbed_.end()) continue;
            bool taken = true;
            for (std::uint16_t mods : lockVariants) {
                xcb_generic_error_t* error = xcb_request_check(
                    c, xcb_grab_key_checked(c, 0, connection_->root(), mods, xcb_keycode_t(k), XCB_GRAB_MODE_ASYNC,
                                            XCB_GRAB_MODE_ASYNC));
                if (error) {
                    taken = false;
                    free(error);
                }
            }
            if (!taken)
                Logger::hotkey().error(
                    "⚠ Key {} (X keycode {}) is held by another program — it still starts and stops, but also "
                    "reaches that program",
                    code, k);
            grabbed_.push_back(k);
        }
    }
}

void X11GlobalKeyTap::ungrabKeys() {
    for (std::uint32_t k : grabbed_)
        xcb_ungrab_key(connection_->raw(), xcb_keycode_t(k), connection_->root(), XCB_MOD_MASK_ANY);
    grabbed_.clear();
}

void X11GlobalKeyTap::reloadLayout() {
    if (beforeLayoutReload) beforeLayoutReload();
    layout_ = KeyboardLayoutData::fromServer(connection_->raw());
    if (!enabled_) return;
    // The swallowed keys may sit on other keycodes in the new keymap.
    ungrabKeys();
    grabKeys();
    xcb_flush(connection_->raw());
}

void X11GlobalKeyTap::rememberRaw(std::uint32_t xKeycode, bool press, std::uint32_t time) {
    recentRaw_[recentRawNext_] = {xKeycode, press, time};
    recentRawNext_ = (recentRawNext_ + 1) % recentRaw_.size();
}

bool X11GlobalKeyTap::seenRaw(std::uint32_t xKeycode, bool press, std::uint32_t time) const {
    for (const RawKey& r : recentRaw_)
        if (r.keycode == xKeycode && r.press == press && r.time == time) return true;
    return false;
}

std::uint64_t X11GlobalKeyTap::currentFlags() const {
    std::uint64_t flags = 0;
    for (std::uint32_t k = 0; k < 256; ++k) {
        if (!pressed_.test(k)) continue;
        const auto code = layout_ ? layout_->codeForXKeycode(k) : KeyTable::codeForXKeycode(k, 0);
        if (code) flags |= modifierFamilyFlag(*code);
    }
    return flags;
}

void X11GlobalKeyTap::handleRawKey(std::uint32_t xKeycode, bool press) {
    if (xKeycode >= 256) return;
    const bool wasDown = pressed_.test(xKeycode);
    pressed_.set(xKeycode, press);
    if (!enabled_) return;
    const auto code = layout_ ? layout_->codeForXKeycode(xKeycode) : KeyTable::codeForXKeycode(xKeycode, 0);
    KeyEvent event;
    event.keyCode = code.value_or(KeyCodes::unknown);
    event.isPressed = press;
    if (reportsAsFlagsChanged(event.keyCode)) {
        if (press && wasDown) return;  // a modifier reports changes of state only
        event.type = KeyEventType::flagsChanged;
    } else {
        event.type = press ? KeyEventType::keyDown : KeyEventType::keyUp;
        event.isAutorepeat = press && wasDown;
    }
    event.flags = currentFlags();
    if (onEvent_) onEvent_(event);
}

void X11GlobalKeyTap::dispatch(xcb_generic_event_t* e, bool& layoutChanged) {
    xcb_connection_t* c = connection_->raw();
    const std::uint8_t type = e->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
        if (const auto raw = rawKey(e)) {
            rememberRaw(raw->keycode, raw->press, raw->time);
            handleRawKey(raw->keycode, raw->press);
        }
    } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        // Our passive grab took this press from the focused window. Holding the
        // keyboard beyond it would take every other key too (and hide them from the
        // raw stream), so the active grab ends at once; only the press stays ours.
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(e);
        const bool press = type == XCB_KEY_PRESS;
        if (press) {
            xcb_ungrab_keyboard(c, key->time);
            xcb_flush(c);
        }
        // While the grab was active the raw stream skipped us: a key event that it
        // did not bring is new.
        if (!seenRaw(key->detail, press, key->time)) handleRawKey(key->detail, press);
    } else if ((xkbEventBase_ != 0 && type == xkbEventBase_) || type == XCB_MAPPING_NOTIFY) {
        layoutChanged = true;
    }
    // Key events of our own grabs carry nothing the raw stream has not told already.
    free(e);
}

void X11GlobalKeyTap::readEvents() {
    xcb_connection_t* c = connection_->raw();
    bool layoutChanged = false;
    while (!heldEvents_.empty()) {
        xcb_generic_event_t* e = heldEvents_.front();
        heldEvents_.pop_front();
        dispatch(e, layoutChanged);
    }
    for (;;) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) dispatch(e, layoutChanged);
        if (!connection_->isAlive()) {
            enabled_ = false;
            if (!reportedLoss_) {
                reportedLoss_ = true;
                if (notifier_) notifier_->setEnabled(false);
                if (onDisabled_) onDisabled_(KeyTapDisabled::byTimeout);
            }
            return;
        }
        if (!layoutChanged) return;
        layoutChanged = false;
        // Reading the new layout waits for replies, and events that arrive meanwhile are
        // queued without waking the socket again: a key pressed now would wait for the
        // next event (its own release, say) to be seen. Go round once more for them.
        reloadLayout();
    }
}


}  // namespace mb
