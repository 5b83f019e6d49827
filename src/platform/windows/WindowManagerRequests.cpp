/*
 * Detects an EWMH window manager by a property on the root window and builds the 32-bit client
 * messages that ask it for something.
 */
#include "platform/windows/WindowManagerRequests.h"

#include "platform/x11/X11Connection.h"

#include <cstring>

namespace mb::WindowManagerRequests {

bool windowManagerRuns(X11Connection& x) {
    return x.cardinalProperty(x.root(), x.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).has_value();
}

void send(X11Connection& x, quint32 window, const char* type, std::initializer_list<quint32> data) {
    xcb_client_message_event_t event;
    // Data words the caller leaves out go over as zero.
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = x.atom(type);
    int i = 0;
    // The message has room for five words; further ones are dropped.
    for (quint32 value : data)
        if (i < 5) event.data.data32[i++] = value;
    xcb_send_event(x.raw(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

}  // namespace mb::WindowManagerRequests
