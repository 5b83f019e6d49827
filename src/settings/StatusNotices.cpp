#include "settings/StatusNotices.h"

#include "settings/ObservedField.h"

#include <QPointer>

#include <memory>

namespace mb {

StatusNotices::~StatusNotices() {
    if (toastDismissTask_) toastDismissTask_->cancel();
}

void StatusNotices::setModelLoadFailureMessage(std::optional<QString> message) {
    assignObserved(this, modelLoadFailureMessage_, std::move(message), &StatusNotices::modelLoadFailureMessageChanged);
}

void StatusNotices::setHotkeyErrorMessage(std::optional<QString> message) {
    assignObserved(this, hotkeyErrorMessage_, std::move(message), &StatusNotices::hotkeyErrorMessageChanged);
}

void StatusNotices::setActionBanner(std::optional<ActionBanner> banner) {
    assignObserved(this, actionBanner_, std::move(banner), &StatusNotices::actionBannerChanged);
}

void StatusNotices::dismissActionBanner() {
    if (actionBanner_ && actionBanner_->kind.is(ActionBanner::Kind::Case::acceleratorStoodDown)) {
        dismissedStandDownHints_.insert(actionBanner_->kind.data());
        Q_EMIT dismissedStandDownHintsChanged();
    }
    setActionBanner(std::nullopt);
}

void StatusNotices::setDismissedStandDownHints(QSet<QString> hints) {
    assignObserved(this, dismissedStandDownHints_, std::move(hints), &StatusNotices::dismissedStandDownHintsChanged);
}

void StatusNotices::setHotkeyInactive(bool inactive) {
    assignObserved(this, hotkeyInactive_, inactive, &StatusNotices::hotkeyInactiveChanged);
}

void StatusNotices::setMemoryRecommendation(std::optional<MemoryRecommendation> recommendation) {
    assignObserved(this, memoryRecommendation_, std::move(recommendation), &StatusNotices::memoryRecommendationChanged);
}

void StatusNotices::setMemoryRecommendationDismissed(bool dismissed) {
    assignObserved(this, memoryRecommendationDismissed_, dismissed, &StatusNotices::memoryRecommendationDismissedChanged);
}

void StatusNotices::setMemoryRecommendationDismissedAt(std::optional<QDateTime> at) {
    assignObserved(this, memoryRecommendationDismissedAt_, std::move(at),
                   &StatusNotices::memoryRecommendationDismissedAtChanged);
}

void StatusNotices::setSessionLanguageHintShown(bool shown) {
    assignObserved(this, sessionLanguageHintShown_, shown, &StatusNotices::sessionLanguageHintShownChanged);
}

void StatusNotices::setPendingSessionNotice(bool pending) {
    assignObserved(this, pendingSessionNotice_, pending, &StatusNotices::pendingSessionNoticeChanged);
}

void StatusNotices::showToast(const QString& message, TaskScheduler& scheduler) {
    if (toastDismissTask_) toastDismissTask_->cancel();
    setToastMessage(message);

    auto self = std::make_shared<std::weak_ptr<ScheduledTask>>();
    ScheduledTaskHandle task = scheduler.runAfter(toastDuration, [notices = QPointer<StatusNotices>(this), self] {
        const ScheduledTaskHandle me = self->lock();
        if (!notices || !me || me->isCancelled()) return;
        if (notices->toastMessage_) notices->setToastMessage(std::nullopt);
    });
    *self = task;
    setToastDismissTask(std::move(task));
}

void StatusNotices::setToastMessage(std::optional<QString> message) {
    assignObserved(this, toastMessage_, std::move(message), &StatusNotices::toastMessageChanged);
}

void StatusNotices::setToastDismissTask(ScheduledTaskHandle task) {
    assignObserved(this, toastDismissTask_, std::move(task), &StatusNotices::toastDismissTaskChanged);
}

}  // namespace mb
