/*
 * Carries out both stacking orders in one of two ways: as a client message when an EWMH window
 * manager runs, otherwise by configuring the window directly. Either way the request may sit in
 * the output buffer until the flush at the end.
 */
#include "platform/windows/X11PanelStacking.h"

#include "platform/windows/WindowManagerRequests.h"
#include "platform/x11/X11Connection.h"

namespace mb {

namespace {

constexpr quint32 stateRemove = 0;
constexpr quint32 stateAdd = 1;
constexpr quint32 sourceApplication = 1;
// Restacking is a pager's request in EWMH; window managers honour it from that source.
constexpr quint32 sourcePager = 2;

}  // namespace

void X11PanelStacking::setFloating(quint32 window, bool floating) {
    X11Connection* x = X11Connection::shared();
    if (!x || window == 0) return;
    if (WindowManagerRequests::windowManagerRuns(*x)) {
        // Adding sends the words 1, the atom, 0 and 1; the 0 says that no second state changes
        // along with it.
        WindowManagerRequests::send(*x, window, "_NET_WM_STATE",
                                    {floating ? stateAdd : stateRemove, x->atom("_NET_WM_STATE_ABOVE"), 0,
                                     sourceApplication});
    } else if (floating) {
        const quint32 values[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(x->raw(), window, XCB_CONFIG_WINDOW_STACK_MODE, values);
    }
    xcb_flush(x->raw());
}

void X11PanelStacking::orderBelow(quint32 window, quint32 sibling) {
    X11Connection* x = X11Connection::shared();
    if (!x || window == 0 || sibling == 0) return;
    if (WindowManagerRequests::windowManagerRuns(*x)) {
        WindowManagerRequests::send(*x, window, "_NET_RESTACK_WINDOW", {sourcePager, sibling, XCB_STACK_MODE_BELOW});
    } else {
        // The values must follow the order of the mask bits, lowest first: sibling, then stack
        // mode.
        const quint32 values[] = {sibling, XCB_STACK_MODE_BELOW};
        xcb_configure_window(x->raw(), window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    }
    xcb_flush(x->raw());
}

}  // namespace mb
