#pragma once

#include <xcb/xcb.h>

#include <QByteArray>
#include <QHash>

#include <memory>
#include <optional>

namespace mb {

// One client connection of ours to the X display named by DISPLAY. Unlike Xlib, a broken
// connection never ends the process: it only makes isAlive() false, and callers rebuild.
// Main thread only.
class X11Connection {
public:
    // Nothing when no X display can be reached (DISPLAY unset or refused, a Wayland
    // session without X11 access).
    static std::unique_ptr<X11Connection> open();

    // A process-wide connection for short requests (window properties, the keyboard
    // layout, synthetic keys); reopened when the old one died. Null without a display.
    static X11Connection* shared();

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* raw() const { return connection_; }
    xcb_window_t root() const { return root_; }
    bool isAlive() const;

    // Interned once per connection.
    xcb_atom_t atom(const char* name);

    // The first 32-bit value of a window property of the given type, when present.
    std::optional<quint32> cardinalProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

    // Waits until the server has handled every request sent so far.
    void sync();

    // A Wayland session was detected: X11 clients only see keys typed into X11 windows there.
    static bool isWaylandSession();

private:
    X11Connection(xcb_connection_t* c, xcb_window_t root) : connection_(c), root_(root) {}

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    QHash<QByteArray, xcb_atom_t> atoms_;
};

}  // namespace mb
