#include "platform/keys/X11KeyboardLayoutSource.h"

#include "platform/log/Logger.h"
#include "platform/x11/X11Connection.h"

#include "platform/x11/XcbXkb.h"
#include <xkbcommon/xkbcommon-x11.h>

#include <QTimer>

#include <cstdlib>

namespace mb {

X11KeyboardLayoutSource::X11KeyboardLayoutSource(QObject* parent) : KeyboardLayoutSource(parent) {}

X11KeyboardLayoutSource::~X11KeyboardLayoutSource() { delete notifier_; }

bool X11KeyboardLayoutSource::connect() {
    if (connection_ && connection_->isAlive()) return true;
    delete notifier_;
    connection_ = X11Connection::open();
    layout_.reset();
    if (!connection_) return false;
    xcb_connection_t* c = connection_->raw();
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        connection_.reset();
        return false;
    }
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                 XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const std::uint16_t maps = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
    details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    xcb_xkb_select_events_aux(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, 0, maps, maps, &details);
    layout_ = KeyboardLayoutData::fromServer(c);
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, &X11KeyboardLayoutSource::readEvents);
    return true;
}

std::shared_ptr<const KeyboardLayoutData> X11KeyboardLayoutSource::currentLayout() {
    if (!connect()) return nullptr;
    // Events may already wait in the queue when a request read them along with a reply.
    readEvents();
    return layout_;
}

void X11KeyboardLayoutSource::readEvents() {
    if (!connection_) return;
    bool changed = false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(connection_->raw())) {
        changed = true;  // only XKB notifications were selected
        free(e);
    }
    if (!connection_->isAlive()) {
        Logger::settings().error("Keyboard layout: the X connection was lost — reconnecting on next use");
        delete notifier_;
        connection_.reset();
        layout_.reset();
        return;
    }
    if (changed && !refreshQueued_) {
        // One burst of notifications (a new keymap sends several) is one change.
        refreshQueued_ = true;
        QTimer::singleShot(0, this, &X11KeyboardLayoutSource::refresh);
    }
}

void X11KeyboardLayoutSource::refresh() {
    refreshQueued_ = false;
    if (!connection_) return;
    auto fresh = KeyboardLayoutData::fromServer(connection_->raw());
    readEvents();
    const bool differs = !fresh || !layout_ || fresh->identity() != layout_->identity();
    layout_ = std::move(fresh);
    if (differs) Q_EMIT selectedInputSourceChanged();
}

}  // namespace mb
