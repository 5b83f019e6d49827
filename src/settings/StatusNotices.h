#pragma once

#include "core/ActionBanner.h"
#include "settings/MemoryRecommendation.h"
#include "settings/TaskScheduler.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace mb {

// What the surfaces tell the user besides the status: the error texts the status may be
// showing, the banner, the hints and the toast. Each value notifies when it changes; a toast
// shown again restarts its time.
// Main thread only.
class StatusNotices : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds toastDuration{3000};

    StatusNotices() = default;
    ~StatusNotices() override;

    const std::optional<QString>& modelLoadFailureMessage() const { return modelLoadFailureMessage_; }
    void setModelLoadFailureMessage(std::optional<QString> message);
    const std::optional<QString>& hotkeyErrorMessage() const { return hotkeyErrorMessage_; }
    void setHotkeyErrorMessage(std::optional<QString> message);

    const std::optional<ActionBanner>& actionBanner() const { return actionBanner_; }
    void setActionBanner(std::optional<ActionBanner> banner);
    // Takes the banner down; a stand-down banner's provider is remembered as dismissed.
    void dismissActionBanner();

    // Accelerator providers whose stand-down banner the user dismissed in this run.
    const QSet<QString>& dismissedStandDownHints() const { return dismissedStandDownHints_; }
    void setDismissedStandDownHints(QSet<QString> hints);

    bool hotkeyInactive() const { return hotkeyInactive_; }
    void setHotkeyInactive(bool inactive);

    const std::optional<MemoryRecommendation>& memoryRecommendation() const { return memoryRecommendation_; }
    void setMemoryRecommendation(std::optional<MemoryRecommendation> recommendation);
    bool memoryRecommendationDismissed() const { return memoryRecommendationDismissed_; }
    void setMemoryRecommendationDismissed(bool dismissed);
    const std::optional<QDateTime>& memoryRecommendationDismissedAt() const { return memoryRecommendationDismissedAt_; }
    void setMemoryRecommendationDismissedAt(std::optional<QDateTime> at);

    bool sessionLanguageHintShown() const { return sessionLanguageHintShown_; }
    void setSessionLanguageHintShown(bool shown);
    bool pendingSessionNotice() const { return pendingSessionNotice_; }
    void setPendingSessionNotice(bool pending);

    const std::optional<QString>& toastMessage() const { return toastMessage_; }
    // Shows the text until toastDuration after the last call, timed on the scheduler.
    void showToast(const QString& message, TaskScheduler& scheduler);
    const ScheduledTask* toastDismissTask() const { return toastDismissTask_.get(); }

Q_SIGNALS:
    void modelLoadFailureMessageChanged();
    void hotkeyErrorMessageChanged();
    void actionBannerChanged();
    void dismissedStandDownHintsChanged();
    void hotkeyInactiveChanged();
    void memoryRecommendationChanged();
    void memoryRecommendationDismissedChanged();
    void memoryRecommendationDismissedAtChanged();
    void sessionLanguageHintShownChanged();
    void pendingSessionNoticeChanged();
    void toastMessageChanged();
    void toastDismissTaskChanged();

private:
    void setToastMessage(std::optional<QString> message);
    void setToastDismissTask(ScheduledTaskHandle task);

    std::optional<QString> modelLoadFailureMessage_;
    std::optional<QString> hotkeyErrorMessage_;
    std::optional<ActionBanner> actionBanner_;
    QSet<QString> dismissedStandDownHints_;
    bool hotkeyInactive_ = false;
    std::optional<MemoryRecommendation> memoryRecommendation_;
    bool memoryRecommendationDismissed_ = false;
    std::optional<QDateTime> memoryRecommendationDismissedAt_;
    bool sessionLanguageHintShown_ = false;
    bool pendingSessionNotice_ = false;
    std::optional<QString> toastMessage_;
    ScheduledTaskHandle toastDismissTask_;
};

}  // namespace mb
