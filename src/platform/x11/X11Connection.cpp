#include "platform/x11/X11Connection.h"

#include "platform/log/Logger.h"

#include <cstdlib>

namespace mb {

std::unique_ptr<X11Connection> X11Connection::open() {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (!c) return nullptr;
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(c, it.data->root));
}

X11Connection* X11Connection::shared() {
    static std::unique_ptr<X11Connection> connection;
    if (connection && !connection->isAlive()) connection.reset();
    if (!connection) connection = open();
    // Nothing is selected here; only errors of requests nobody waits for would pile up.
    if (connection)
        while (xcb_generic_event_t* e = xcb_poll_for_event(connection->raw())) free(e);
    return connection.get();
}

X11Connection::~X11Connection() {
    if (connection_) xcb_disconnect(connection_);
}

bool X11Connection::isAlive() const { return connection_ && xcb_connection_has_error(connection_) == 0; }

xcb_atom_t X11Connection::atom(const char* name) {
    const QByteArray key(name);
    if (auto it = atoms_.constFind(key); it != atoms_.constEnd()) return *it;
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, quint16(key.size()), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    if (a != XCB_ATOM_NONE) atoms_.insert(key, a);
    return a;
}

std::optional<quint32> X11Connection::cardinalProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    if (window == XCB_NONE || property == XCB_ATOM_NONE) return std::nullopt;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1), nullptr);
    std::optional<quint32> value;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<const quint32*>(xcb_get_property_value(reply));
    free(reply);
    return value;
}

void X11Connection::sync() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

bool X11Connection::isWaylandSession() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

}  // namespace mb
