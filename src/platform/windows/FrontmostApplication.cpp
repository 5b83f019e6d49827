#include "platform/windows/FrontmostApplication.h"

#include "platform/x11/X11Connection.h"

#include <cstdlib>

namespace mb::FrontmostApplication {

namespace {

// The nearest window from this one up to the root that names its process.
std::optional<qint64> pidUpwards(X11Connection& x, xcb_window_t window) {
    const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
    for (int depth = 0; window != XCB_NONE && window != x.root() && depth < 64; ++depth) {
        if (auto pid = x.cardinalProperty(window, pidAtom, XCB_ATOM_CARDINAL); pid && *pid > 0) return qint64(*pid);
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x.raw(), xcb_query_tree(x.raw(), window), nullptr);
        if (!tree) return std::nullopt;
        window = tree->parent;
        free(tree);
    }
    return std::nullopt;
}

}  // namespace

std::optional<qint64> processID() {
    X11Connection* x = X11Connection::shared();
    if (!x) return std::nullopt;
    const xcb_atom_t active = x->atom("_NET_ACTIVE_WINDOW");
    if (auto window = x->cardinalProperty(x->root(), active, XCB_ATOM_WINDOW); window && *window != XCB_NONE)
        return pidUpwards(*x, *window);
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(x->raw(), xcb_get_input_focus(x->raw()), nullptr);
    if (!focus) return std::nullopt;
    const xcb_window_t window = focus->focus;
    free(focus);
    if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT) return std::nullopt;
    return pidUpwards(*x, window);
}

}  // namespace mb::FrontmostApplication
