/*
 * Holds a client connection to the Wayland compositor and keeps its list of globals and the
 * keyboard's keymap. The constructor hooks the display's socket into Qt's event loop: dispatch()
 * reads events when the socket is readable, and flush() sends queued requests before the loop
 * sleeps. The static handlers receive the object as their data pointer and fill its state. Once
 * checkAlive() finds an error the connection stays dead, and shared() replaces it on the next
 * call.
 */
#include "platform/wayland/WaylandConnection.h"

#include "platform/log/Logger.h"

#include <wayland-client.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace mb {

namespace {

const Logger& log() { return Logger::general(); }

// Returns a reference so that callers can move the connection out and put a new one in.
std::unique_ptr<WaylandConnection>& sharedSlot() {
    static std::unique_ptr<WaylandConnection> connection;
    return connection;
}

}  // namespace

// Listener tables with every slot filled: libwayland calls a slot without checking it.
struct WaylandConnectionListeners {
    static constexpr wl_registry_listener registry = {
        &WaylandConnection::onGlobal,
        &WaylandConnection::onGlobalRemove,
    };
    static constexpr wl_seat_listener seat = {
        &WaylandConnection::onSeatCapabilities,
        &WaylandConnection::onSeatName,
    };
    static constexpr wl_keyboard_listener keyboard = {
        &WaylandConnection::onKeymap,
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
    };
};

std::unique_ptr<WaylandConnection> WaylandConnection::open(const QString& display) {
    const QByteArray name = display.toLocal8Bit();
    // Given a null name, libwayland takes the display from the environment.
    wl_display* d = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (!d) return nullptr;
    std::unique_ptr<WaylandConnection> c(new WaylandConnection(d));
    // The globals first, then what the seat tells about its keyboard.
    if (!c->roundtrip() || !c->roundtrip()) return nullptr;
    return c;
}

// A dead connection is kept, inert, for the objects still pointing at it; the next caller
// gets a new one.
static void retire(std::unique_ptr<WaylandConnection> connection) {
    // Entries are never taken out, so pointers handed out by shared() do not dangle when their
    // connection dies.
    static std::vector<std::unique_ptr<WaylandConnection>> retired;
    if (connection) retired.push_back(std::move(connection));
}

WaylandConnection* WaylandConnection::shared() {
    auto& slot = sharedSlot();
    // The move leaves the slot null, so the next line opens a new connection. If that fails the
    // slot stays null, and the next call tries again.
    if (slot && !slot->isAlive()) retire(std::move(slot));
    if (!slot) slot = open();
    return slot.get();
}

void WaylandConnection::resetShared() {
    if (auto& slot = sharedSlot()) {
        // Set directly, so died() is not emitted here; dispatch(), roundtrip() and flush() do
        // nothing from now on.
        slot->dead_ = true;
        slot->notifier_->setEnabled(false);
        retire(std::move(slot));
    }
}

WaylandConnection::WaylandConnection(wl_display* display) : display_(display) {
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &WaylandConnectionListeners::registry, this);
    notifier_ = new QSocketNotifier(wl_display_get_fd(display_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &WaylandConnection::dispatch);
    // Requests queue up in the client library; they leave before the thread sleeps.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &WaylandConnection::flush);
}

WaylandConnection::~WaylandConnection() {
    // The notifier goes first because disconnecting closes the descriptor it watches; the proxies
    // go before the display they belong to.
    delete notifier_;
    if (keyboard_) wl_keyboard_destroy(keyboard_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

// Only looks at the state; checkAlive() is what records a death and announces it.
bool WaylandConnection::isAlive() const { return !dead_ && wl_display_get_error(display_) == 0; }

bool WaylandConnection::checkAlive() {
    if (dead_) return false;
    const int error = wl_display_get_error(display_);
    if (error == 0) return true;
    // Set before died() is emitted, so a slot that calls back into this object cannot cause a
    // second signal.
    dead_ = true;
    notifier_->setEnabled(false);
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
    // Only EPROTO comes with an interface and a code; other errors are plain errno values.
    errorText_ = error == EPROTO ? QStringLiteral("protocol error %1 on %2")
                                       .arg(code)
                                       .arg(interface ? QString::fromLatin1(interface->name) : QStringLiteral("?"))
                                 : QString::fromLocal8Bit(strerror(error));
    log().error("⚠ Wayland connection ended: {}", pub(errorText_));
    Q_EMIT died();
    return false;
}

// Follows libwayland's reading order: wl_display_prepare_read() succeeds only when no events are
// queued, so the loop dispatches those first. Each success must be paired with a read or a cancel,
// hence the two branches below.
void WaylandConnection::dispatch() {
    if (dead_) return;
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    // A roundtrip since the notifier fired may have read the events already.
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    // A timeout of 0 asks without waiting. poll() also reports a hang-up or an error, so a closed
    // socket reaches the read and then checkAlive().
    if (poll(&p, 1, 0) > 0) {
        if (wl_display_read_events(display_) == 0) wl_display_dispatch_pending(display_);
    } else {
        wl_display_cancel_read(display_);
    }
    checkAlive();
}

// Blocks until the compositor has handled the requests sent so far; the listeners run during the
// wait.
bool WaylandConnection::roundtrip() {
    if (dead_) return false;
    wl_display_roundtrip(display_);
    return checkAlive();
}

void WaylandConnection::flush() {
    // EAGAIN means that the socket is full: the remaining requests stay queued for a later flush.
    if (!dead_ && wl_display_flush(display_) < 0 && errno != EAGAIN) checkAlive();
}

std::optional<WaylandConnection::Global> WaylandConnection::global(const char* interface) const {
    // The first one announced wins when the compositor offers several globals of this interface.
    for (const Global& g : globals_)
        if (g.interface == interface) return g;
    return std::nullopt;
}

void* WaylandConnection::bind(const wl_interface* interface, std::uint32_t maxVersion, std::uint32_t* boundVersion) {
    const auto g = global(interface->name);
    if (!g) return nullptr;
    // The lowest of the three versions holds: a caller's 5, a compositor's 7 and a library's 6
    // give 5. Binding above the announced version would be a protocol error.
    const std::uint32_t version = std::min({maxVersion, g->version, std::uint32_t(interface->version)});
    if (boundVersion) *boundVersion = version;
    return wl_registry_bind(registry_, g->name, interface, version);
}

void WaylandConnection::onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface,
                                 std::uint32_t version) {
    auto* self = static_cast<WaylandConnection*>(data);
    // The name is copied, as the event's string does not outlive the handler.
    self->globals_.append({name, QByteArray(interface), version});
    // Only the first seat is bound, at version 5 at most; later ones are just listed.
    if (!self->seat_ && qstrcmp(interface, wl_seat_interface.name) == 0) {
        self->seat_ = static_cast<wl_seat*>(
            wl_registry_bind(self->registry_, name, &wl_seat_interface, std::min<std::uint32_t>(version, 5)));
        wl_seat_add_listener(self->seat_, &WaylandConnectionListeners::seat, self);
    }
}

void WaylandConnection::onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<WaylandConnection*>(data);
    self->globals_.removeIf([name](const Global& g) { return g.name == name; });
}

void WaylandConnection::onSeatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto* self = static_cast<WaylandConnection*>(data);
    // The event can come again when devices change, and the second test keeps it to one keyboard
    // object. The keymap follows in a later dispatch or roundtrip, since the keyboard is only
    // requested here.
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !self->keyboard_) {
        self->keyboard_ = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(self->keyboard_, &WaylandConnectionListeners::keyboard, self);
    }
}

void WaylandConnection::onSeatName(void*, wl_seat*, const char*) {}

void WaylandConnection::onKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    auto* self = static_cast<WaylandConnection*>(data);
    // For another format or an empty map the previous keymap stays.
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            // The text ends with a NUL that is part of the size.
            self->keymap_ = QByteArray(static_cast<const char*>(map), qsizetype(qstrnlen(static_cast<const char*>(map), size)));
            munmap(map, size);
        }
    }
    // The descriptor belongs to the receiver, so it is closed on every path, also when the keymap
    // was not used.
    close(fd);
}

}  // namespace mb
