#include "app/UpdateRelaunchGuard.h"

#include "platform/log/Logger.h"
#include "platform/updates/UpdateFeed.h"
#include "settings/StatusManager.h"

#include <QMetaObject>
#include <QPointer>

namespace mb {

bool UpdateRelaunchGuard::shouldPostpone(std::function<void()> relaunch) {
    if (isBusy()) {
        pendingRelaunch_ = std::move(relaunch);  // an earlier postponed step is dropped
        Logger::general().info("Updater: relaunch postponed — recording/processing in progress");
        return true;
    }
    Logger::general().info("Updater: relaunch allowed (app idle)");
    return false;
}

void UpdateRelaunchGuard::resumeIfIdle() {
    if (!pendingRelaunch_) return;
    if (isBusy()) return;
    auto step = std::move(pendingRelaunch_);
    pendingRelaunch_ = nullptr;
    Logger::general().info("Updater: resuming postponed relaunch (app idle again)");
    step();
}

UpdateDelegate::UpdateDelegate(StatusManager& status, UpdateRelaunchGuard& guard, QObject* parent)
    : QObject(parent), status_(status), guard_(guard) {}

bool UpdateDelegate::updaterShouldPostponeRelaunch(std::function<void()> relaunch) {
    return guard_.shouldPostpone(std::move(relaunch));
}

void UpdateDelegate::updaterDidFindValidUpdate(const QString& displayVersion, const QString& version) {
    Logger::general().info("Updater: update available — version {} (build {})", pub(displayVersion), pub(version));
    QPointer<UpdateDelegate> self(this);
    QMetaObject::invokeMethod(this, [self, version] {
        if (self) self->status_.offerUpdateBuild(version, currentAppBuild());
    }, Qt::QueuedConnection);
}

void UpdateDelegate::updaterDidNotFindUpdate(const QString&) {
    QPointer<UpdateDelegate> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (self) self->status_.setAvailableUpdateBuild(std::nullopt);
    }, Qt::QueuedConnection);
}

}  // namespace mb
