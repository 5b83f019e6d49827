#pragma once

#include "platform/notifications/DesktopNotifier.h"

#include <QDBusConnection>
#include <QObject>

namespace mb {

// Notifications through the session bus's org.freedesktop.Notifications server: summary
// "Murmurbridge", the text as body, the server's own expiry. Each replaces the previous
// one, so a burst shows as one. Without a server: one log line until one answers again.
// Main thread only.
class FreedesktopNotifier : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    explicit FreedesktopNotifier(QString appIcon, QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);
    void notify(const QString& body) override;
    // The id the server gave the last notification; 0 before the first.
    uint lastId() const { return lastId_; }

Q_SIGNALS:
    // The server answered a Notify (or failed to): for tests that wait on the bus.
    void answered(bool ok);

private:
    QString appIcon_;
    QDBusConnection bus_;
    uint lastId_ = 0;
    bool failureLogged_ = false;
};

}  // namespace mb
