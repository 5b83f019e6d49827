#include "platform/windows/WindowActivation.h"

#include "platform/x11/X11Connection.h"

#include <cstdlib>
#include <cstring>

namespace mb::WindowActivation {

bool activate(quint32 window) {
    X11Connection* x = X11Connection::shared();
    if (!x || window == 0) return false;
    xcb_connection_t* c = x->raw();
    const bool managed = x->cardinalProperty(x->root(), x->atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).has_value();
    if (managed) {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = x->atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;  // source: a pager, which stands for the user
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, x->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    }
    xcb_flush(c);
    return true;
}

}  // namespace mb::WindowActivation
