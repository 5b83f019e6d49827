#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;
struct wl_interface;
class QSocketNotifier;

namespace mb {

// One client connection of ours to the Wayland compositor, its events dispatched on the
// thread that opened it by a socket notifier, its requests flushed before that thread
// sleeps. A protocol error ends the connection (isAlive() turns false and died() is
// emitted) but never the process. Knows the globals, the first seat and the compositor's
// keymap as our own wl_keyboard received it. Main thread only.
class WaylandConnection : public QObject {
    Q_OBJECT
public:
    struct Global {
        std::uint32_t name = 0;
        QByteArray interface;
        std::uint32_t version = 0;
    };

    // Connects to `display` (a socket name in the runtime folder or an absolute path;
    // WAYLAND_DISPLAY when empty). Nothing when no compositor answers.
    static std::unique_ptr<WaylandConnection> open(const QString& display = QString());

    // The process-wide connection of the clipboard and the focused app, opened on first
    // use; null without a compositor. Tests drop it between compositors.
    static WaylandConnection* shared();
    static void resetShared();

    ~WaylandConnection() override;

    wl_display* display() const { return display_; }
    wl_seat* seat() const { return seat_; }
    bool isAlive() const;

    std::optional<Global> global(const char* interface) const;
    // Binds a global at the lower of `maxVersion` and the offered version; null when absent.
    void* bind(const wl_interface* interface, std::uint32_t maxVersion, std::uint32_t* boundVersion = nullptr);

    // Waits until the compositor has handled every request so far and dispatches what it
    // sent meanwhile. False when the connection is (or just became) dead.
    bool roundtrip();
    void flush();

    // The compositor's keymap (XKB text form) as sent to our wl_keyboard; empty when the
    // seat has no keyboard yet.
    QByteArray keymap() const { return keymap_; }

    // The interface and code of the protocol error that ended the connection.
    QString errorText() const { return errorText_; }

Q_SIGNALS:
    void died();

private:
    friend struct WaylandConnectionListeners;
    explicit WaylandConnection(wl_display* display);
    void dispatch();
    bool checkAlive();

    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                         std::uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);
    static void onSeatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities);
    static void onSeatName(void* data, wl_seat* seat, const char* name);
    static void onKeymap(void* data, wl_keyboard* keyboard, std::uint32_t format, std::int32_t fd, std::uint32_t size);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    QList<Global> globals_;
    QByteArray keymap_;
    QSocketNotifier* notifier_ = nullptr;
    bool dead_ = false;
    QString errorText_;
};

}  // namespace mb
