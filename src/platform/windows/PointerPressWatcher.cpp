/*
 * Opens an X connection of its own, asks the server for raw button presses of all master devices
 * and turns them into the pressed signal. The constructor drops the connection at any step that
 * fails, so a null connection_ means nothing is heard. After that the socket notifier drives
 * readEvents(), which drains the queue and emits at most once per call.
 */
#include "platform/windows/PointerPressWatcher.h"

#include "platform/x11/X11Connection.h"

#include <QSocketNotifier>

#include <xcb/xinput.h>

#include <cstdlib>

namespace mb {

PointerPressWatcher::PointerPressWatcher(QObject* parent) : QObject(parent) {
    connection_ = X11Connection::open();
    if (!connection_) return;
    xcb_connection_t* c = connection_->raw();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) {
        connection_.reset();
        return;
    }
    // XInput expects a client to announce its version before its other requests; an answer of 2.1
    // or lower is turned down.
    xcb_input_xi_query_version_reply_t* v =
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
    const bool ok = v && (v->major_version > 2 || (v->major_version == 2 && v->minor_version >= 2));
    free(v);
    if (!ok) {
        connection_.reset();
        return;
    }
    xiOpcode_ = ext->major_opcode;
    // The request reads the mask words straight after the header, so the two must lie next to each
    // other; mask_len counts 4-byte words, here one.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection{};
    selection.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    selection.head.mask_len = 1;
    selection.mask = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS;
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_input_xi_select_events_checked(c, connection_->root(), 1, &selection.head));
    if (error) {
        free(error);
        connection_.reset();
        return;
    }
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &PointerPressWatcher::readEvents);
}

// The notifier goes first, while connection_ still exists; left to QObject it would outlive the
// connection, as children are deleted after the members.
PointerPressWatcher::~PointerPressWatcher() { delete notifier_; }

bool PointerPressWatcher::isListening() const { return connection_ && connection_->isAlive(); }

void PointerPressWatcher::readEvents() {
    if (!connection_ || !connection_->isAlive()) {
        if (notifier_) notifier_->setEnabled(false);
        return;
    }
    xcb_connection_t* c = connection_->raw();
    bool sawPress = false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        // The top bit marks events sent by another client, so it is masked off before the type is
        // compared.
        if ((e->response_type & 0x7f) == XCB_GE_GENERIC) {
            const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(e);
            if (ge->extension == xiOpcode_ && ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(e);
                // Buttons 4 to 7 are wheel steps, not clicks.
                if (raw->detail < 4 || raw->detail > 7) sawPress = true;
            }
        }
        free(e);
    }
    if (!sawPress) return;
    // Raw events carry no position: ask where the pointer is now, a moment after the press.
    xcb_query_pointer_reply_t* p = xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr);
    if (!p) return;
    const QPoint at(p->root_x, p->root_y);
    free(p);
    Q_EMIT pressed(at);
}

}  // namespace mb
