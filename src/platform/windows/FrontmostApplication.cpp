#include "platform/windows/FrontmostApplication.h"

#include "platform/desktop/DesktopLayer.h"
#include "platform/x11/X11Connection.h"

#include <cstdlib>

namespace mb::FrontmostApplication {

namespace {

// The first answer of `probe` from this window up to the root, parent by parent.
template <class Probe>
auto firstUpwards(X11Connection& x, xcb_window_t window, Probe probe) -> decltype(probe(window)) {
    for (int depth = 0; window != XCB_NONE && window != x.root() && depth < 64; ++depth) {
        if (auto found = probe(window)) return found;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x.raw(), xcb_query_tree(x.raw(), window), nullptr);
        if (!tree) return {};
        window = tree->parent;
        free(tree);
    }
    return {};
}

// The nearest window from this one up to the root that names its process.
std::optional<qint64> pidUpwards(X11Connection& x, xcb_window_t window) {
    const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
    return firstUpwards(x, window, [&](xcb_window_t w) -> std::optional<qint64> {
        if (auto pid = x.cardinalProperty(w, pidAtom, XCB_ATOM_CARDINAL); pid && *pid > 0) return qint64(*pid);
        return std::nullopt;
    });
}

// The two strings of a window's WM_CLASS; empty when it has none.
QStringList wmClass(X11Connection& x, xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        x.raw(), xcb_get_property(x.raw(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    if (!reply) return {};
    QStringList names;
    const int length = xcb_get_property_value_length(reply);
    if (reply->format == 8 && length > 0) {
        const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)), length);
        for (const QByteArray& part : value.split('\0'))
            if (!part.isEmpty()) names << QString::fromLatin1(part);
    }
    free(reply);
    return names;
}

// The nearest window from this one up to the root that carries a WM_CLASS.
QStringList classesUpwards(X11Connection& x, xcb_window_t window) {
    return firstUpwards(x, window, [&](xcb_window_t w) -> std::optional<QStringList> {
        QStringList names = wmClass(x, w);
        if (names.isEmpty()) return std::nullopt;
        return names;
    }).value_or(QStringList());
}

// The active window of the window manager; without one, the window with the input focus,
// or the top-level window under the pointer when the focus follows the pointer.
xcb_window_t frontWindow(X11Connection& x) {
    const xcb_atom_t active = x.atom("_NET_ACTIVE_WINDOW");
    if (auto window = x.cardinalProperty(x.root(), active, XCB_ATOM_WINDOW); window && *window != XCB_NONE)
        return xcb_window_t(*window);
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(x.raw(), xcb_get_input_focus(x.raw()), nullptr);
    if (!focus) return XCB_NONE;
    xcb_window_t window = focus->focus;
    free(focus);
    if (window == XCB_INPUT_FOCUS_POINTER_ROOT || window == x.root()) {
        xcb_query_pointer_reply_t* pointer =
            xcb_query_pointer_reply(x.raw(), xcb_query_pointer(x.raw(), x.root()), nullptr);
        if (!pointer) return XCB_NONE;
        window = pointer->child;
        free(pointer);
    }
    return window;
}

// The X display to ask about the window in front. In a Wayland session XWayland's active
// window is stale while a Wayland window has the focus, so the app in front is unknown there.
X11Connection* frontmostDisplay() {
    if (DesktopLayers::current() == DesktopLayer::wayland) {
        DesktopLayers::logChoice(QStringLiteral("focused app"), QStringLiteral("unknown on Wayland"));
        return nullptr;
    }
    DesktopLayers::logChoice(QStringLiteral("focused app"), QStringLiteral("X11 active window"));
    return X11Connection::shared();
}

}  // namespace

std::optional<qint64> processID() {
    X11Connection* x = frontmostDisplay();
    if (!x) return std::nullopt;
    const xcb_window_t window = frontWindow(*x);
    if (window == XCB_NONE) return std::nullopt;
    return pidUpwards(*x, window);
}

std::optional<quint32> frontWindowID() {
    X11Connection* x = frontmostDisplay();
    if (!x) return std::nullopt;
    const xcb_window_t window = frontWindow(*x);
    if (window == XCB_NONE) return std::nullopt;
    return quint32(window);
}

QStringList windowClassesOf(quint32 window) {
    X11Connection* x = X11Connection::shared();
    return x ? wmClass(*x, xcb_window_t(window)) : QStringList();
}

QStringList windowClasses() {
    X11Connection* x = frontmostDisplay();
    if (!x) return {};
    const xcb_window_t window = frontWindow(*x);
    if (window == XCB_NONE) return {};
    return classesUpwards(*x, window);
}

}  // namespace mb::FrontmostApplication
