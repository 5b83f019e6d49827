#include "menubar/ToastNotificationBridge.h"

#include "platform/notifications/DesktopNotifier.h"
#include "settings/StatusManager.h"

namespace mb {

ToastNotificationBridge::ToastNotificationBridge(StatusManager& status, DesktopNotifier& notifier,
                                                 std::function<bool()> popoverShown, QObject* parent)
    : QObject(parent), status_(status), notifier_(notifier), popoverShown_(std::move(popoverShown)) {
    connect(&status_, &StatusManager::toastShown, this, [this](const QString& message) {
        if (message.isEmpty() || (popoverShown_ && popoverShown_())) return;
        notifier_.notify(message);
    });
}

}  // namespace mb
