#include "menubar/ToastNotificationBridge.h"

#include "platform/notifications/DesktopNotifier.h"
#include "settings/StatusManager.h"

namespace mb {

ToastNotificationBridge::ToastNotificationBridge(StatusManager& status, DesktopNotifier& notifier,
                                                 std::function<bool()> popoverShown, QObject* parent)
    : QObject(parent), status_(status), notifier_(notifier), popoverShown_(std::move(popoverShown)) {
    connect(&status_, &StatusManager::toastShown, this, &ToastNotificationBridge::forward);
    // A toast of the start-up (the unfinished recordings found on disk) is raised before the
    // menu and this bridge exist; while it still shows, it goes out now.
    if (const std::optional<QString>& showing = status_.toastMessage()) forward(*showing);
}

void ToastNotificationBridge::forward(const QString& message) {
    if (message.isEmpty() || (popoverShown_ && popoverShown_())) return;
    notifier_.notify(message);
}

}  // namespace mb
