/*
 * Keeps a table of the compositor's toplevels up to date from protocol events and answers which
 * app id is activated. The constructor registers the manager's listener and waits for two round
 * trips, so that the table is filled before the first question; later changes come in as the
 * connection dispatches its events. App id and state are collected in the pending fields and take
 * effect when done arrives. The listeners get this object as a raw pointer.
 */
#include "platform/windows/WaylandForeignToplevels.h"

#include "platform/wayland/WaylandConnection.h"

#include <QPointer>

#include <wayland-client.h>
#include <wayland/wlr-foreign-toplevel-management-unstable-v1-client.h>

namespace mb {

struct WaylandForeignToplevels::Listeners {
    static void toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<WaylandForeignToplevels*>(data);
        self->toplevels_.insert(handle, Toplevel());
        // Attached within this callback, since the handle's first events may be next in the queue
        // and an event without a listener is lost.
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &handleEvents, self);
    }
    static void finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
        static_cast<WaylandForeignToplevels*>(data)->manager_ = nullptr;
    }
    static void title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void appId(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* id) {
        auto* self = static_cast<WaylandForeignToplevels*>(data);
        if (auto it = self->toplevels_.find(handle); it != self->toplevels_.end())
            it->pendingAppId = QString::fromUtf8(id);
    }
    static void outputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void outputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
        auto* self = static_cast<WaylandForeignToplevels*>(data);
        auto it = self->toplevels_.find(handle);
        if (it == self->toplevels_.end()) return;
        // The event carries the full set of states, so a missing activated entry means the focus
        // has gone.
        it->pendingActivated = false;
        const auto* s = static_cast<const std::uint32_t*>(states->data);
        for (size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
            if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) it->pendingActivated = true;
    }
    // Pending values are copied and not cleared: a toplevel that changes only its state need not
    // send its app id again, and the earlier one must survive the next done.
    static void done(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<WaylandForeignToplevels*>(data);
        auto it = self->toplevels_.find(handle);
        if (it == self->toplevels_.end()) return;
        it->appId = it->pendingAppId;
        it->activated = it->pendingActivated;
    }
    static void closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<WaylandForeignToplevels*>(data);
        self->toplevels_.remove(handle);
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    }
    static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

    static constexpr zwlr_foreign_toplevel_manager_v1_listener managerEvents = {toplevel, finished};
    // The entries are matched to the protocol's events by position, so their order is fixed. The
    // parent event came with version 3, the highest that create() binds.
    static constexpr zwlr_foreign_toplevel_handle_v1_listener handleEvents = {
        title, appId, outputEnter, outputLeave, state, done, closed, parent};
};

std::unique_ptr<WaylandForeignToplevels> WaylandForeignToplevels::create(WaylandConnection& connection, QObject* parent) {
    auto* manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        connection.bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    if (!manager) return nullptr;
    return std::unique_ptr<WaylandForeignToplevels>(new WaylandForeignToplevels(connection, manager, parent));
}

WaylandForeignToplevels* WaylandForeignToplevels::shared() {
    // Never destroyed at exit: the connection it lives on may be gone by then.
    static QPointer<WaylandConnection> on;
    static WaylandForeignToplevels* toplevels = nullptr;
    WaylandConnection* connection = WaylandConnection::shared();
    // The QPointer turns null when its connection is destroyed, so even a new connection at the
    // same address is noticed. A connection whose compositor lacks the protocol is remembered too,
    // so create() is not tried again until the connection changes.
    if (!on || connection != on) {
        // A new connection (the old one died, or tests changed compositors): the old
        // objects went with the old one, so nothing is sent for them.
        if (toplevels) {
            // With manager_ null the destructor returns before it touches connection_, a reference
            // that may already dangle.
            toplevels->manager_ = nullptr;
            toplevels->toplevels_.clear();
            delete toplevels;
            toplevels = nullptr;
        }
        on = connection;
        if (connection) toplevels = create(*connection).release();
    }
    return toplevels;
}

WaylandForeignToplevels::WaylandForeignToplevels(WaylandConnection& connection,
                                                 zwlr_foreign_toplevel_manager_v1* manager, QObject* parent)
    : QObject(parent), connection_(connection), manager_(manager) {
    zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &Listeners::managerEvents, this);
    // The open toplevels arrive, then each one's app id and state.
    connection_.roundtrip();
    connection_.roundtrip();
}

WaylandForeignToplevels::~WaylandForeignToplevels() {
    if (!manager_ || !connection_.isAlive()) return;
    for (auto it = toplevels_.begin(); it != toplevels_.end(); ++it) zwlr_foreign_toplevel_handle_v1_destroy(it.key());
    zwlr_foreign_toplevel_manager_v1_stop(manager_);
    // The requests above are only buffered until this sends them.
    connection_.flush();
}

// Looks at values committed by done, not at pending ones. The first activated entry decides: when
// its id is empty, the search ends with nothing.
std::optional<QString> WaylandForeignToplevels::activatedAppId() const {
    for (const Toplevel& t : toplevels_)
        if (t.activated) return t.appId.isEmpty() ? std::nullopt : std::optional<QString>(t.appId);
    return std::nullopt;
}

}  // namespace mb
