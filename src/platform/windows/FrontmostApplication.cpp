#include "platform/windows/FrontmostApplication.h"

#include "platform/desktop/DesktopLayer.h"
#include "platform/windows/WaylandForeignToplevels.h"
#include "platform/x11/X11Connection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>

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

bool wayland() { return DesktopLayers::current() == DesktopLayer::wayland; }

// The app id of the focused toplevel in a Wayland session: the compositor's foreign-toplevel
// list where it offers one; elsewhere unknown. XWayland's active window is never asked: it
// is stale while a Wayland window has the focus.
std::optional<QString> waylandAppId() {
    WaylandForeignToplevels* toplevels = WaylandForeignToplevels::shared();
    DesktopLayers::logChoice(QStringLiteral("focused app"), toplevels ? QStringLiteral("foreign-toplevel app id")
                                                                      : QStringLiteral("unknown on this compositor"));
    return toplevels ? toplevels->activatedAppId() : std::nullopt;
}

// The X display to ask about the window in front; none in a Wayland session.
X11Connection* frontmostDisplay() {
    if (wayland()) return nullptr;
    DesktopLayers::logChoice(QStringLiteral("focused app"), QStringLiteral("X11 active window"));
    return X11Connection::shared();
}

// Toplevels on Wayland name no process, so the target check compares app ids: each app id
// gets a number of its own, below zero so that it is never a process id, and this
// program's own ids give its process id.
qint64 waylandAppKey(const QString& appId) {
    const QString id = appId.toLower();
    const QString own[] = {QGuiApplication::desktopFileName().toLower(), QCoreApplication::applicationName().toLower()};
    for (const QString& o : own)
        if (!o.isEmpty() && (id == o || id == o + QLatin1String(".desktop"))) return QCoreApplication::applicationPid();
    static QHash<QString, qint64> keys;
    auto it = keys.constFind(id);
    if (it == keys.constEnd()) it = keys.insert(id, -1 - qint64(keys.size()));
    return *it;
}

}  // namespace

std::optional<qint64> processID() {
    if (wayland()) {
        const auto id = waylandAppId();
        return id ? std::optional<qint64>(waylandAppKey(*id)) : std::nullopt;
    }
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
    if (wayland()) {
        const auto id = waylandAppId();
        return id ? QStringList{*id} : QStringList();
    }
    X11Connection* x = frontmostDisplay();
    if (!x) return {};
    const xcb_window_t window = frontWindow(*x);
    if (window == XCB_NONE) return {};
    return classesUpwards(*x, window);
}

}  // namespace mb::FrontmostApplication
