#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace mb {

class WaylandConnection;

// The compositor's toplevel windows as wlroots' foreign-toplevel protocol lists them: each
// one's app id and which one is activated (has the focus). Main thread only.
class WaylandForeignToplevels : public QObject {
    Q_OBJECT
public:
    // Nothing when the compositor does not offer the protocol.
    static std::unique_ptr<WaylandForeignToplevels> create(WaylandConnection& connection, QObject* parent = nullptr);
    // On the process-wide Wayland connection, made on first use; null without one.
    static WaylandForeignToplevels* shared();
    ~WaylandForeignToplevels() override;

    // The activated toplevel's app id; nothing when none is activated or it names none.
    std::optional<QString> activatedAppId() const;

    struct Listeners;

private:
    struct Toplevel {
        QString appId;
        bool activated = false;
        // What arrives before the next "done".
        QString pendingAppId;
        bool pendingActivated = false;
    };
    WaylandForeignToplevels(WaylandConnection& connection, zwlr_foreign_toplevel_manager_v1* manager, QObject* parent);

    WaylandConnection& connection_;
    zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
    QHash<zwlr_foreign_toplevel_handle_v1*, Toplevel> toplevels_;
};

}  // namespace mb
