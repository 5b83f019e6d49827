#pragma once

#include <QObject>

#include <functional>

namespace mb {

class DesktopNotifier;
class StatusManager;

// The menu shows a toast only while it is open; a toast raised while it is closed goes to
// the desktop as a notification instead, as does one that still shows when the bridge
// starts. Banners stay in the menu. Main thread only.
class ToastNotificationBridge : public QObject {
    Q_OBJECT
public:
    ToastNotificationBridge(StatusManager& status, DesktopNotifier& notifier, std::function<bool()> popoverShown,
                            QObject* parent = nullptr);

private:
    void forward(const QString& message);

    StatusManager& status_;
    DesktopNotifier& notifier_;
    std::function<bool()> popoverShown_;
};

}  // namespace mb
