#pragma once

#include "audio/RecordingMode.h"
#include "preview/ProcessingActivity.h"
#include "settings/ActionBanner.h"
#include "settings/AppStatus.h"
#include "settings/MemoryRecommendation.h"
#include "settings/TaskScheduler.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace mb {

class AppSettings;

// The application state every surface shows (status, launch progress, banners, toasts,
// the running capture and the processing activity) and the bookkeeping around it.
// Each observable property has a change signal. A write notifies only when the value
// changes, except the status and the cancel action, which notify on every write; a
// change in place (a log line appended, an activity's phase moved on) always notifies.
// Main thread only.
class StatusManager : public QObject {
    Q_OBJECT
public:
    using AnnounceAction = std::function<void(const QString& text, int priority)>;
    using TimingLogAction = std::function<void(const QString& line)>;
    using CancelAction = std::function<void()>;

    // Engine progress lines are kept at this length (then "..." follows) and this count.
    static constexpr int backendLogLineLimit = 120;
    static constexpr int backendLogCapacity = 5;
    static constexpr std::chrono::milliseconds toastDuration{3000};
    static constexpr std::chrono::milliseconds launchTimerInterval{1000};

    explicit StatusManager(AppSettings& settings, QObject* parent = nullptr);
    ~StatusManager() override;

    AppSettings& settings() const { return settings_; }

    // --- Application status ---------------------------------------------------------
    const AppStatus& status() const { return status_; }
    // Every write logs the change, ends a processing activity unless the new status is
    // processing, announces the change and then notifies.
    void setStatus(AppStatus status);

    // Set by a caller around its return to ready after a capture without result, so
    // that no completion is announced. Not observed.
    bool endingWithoutResult() const { return endingWithoutResult_; }
    void setEndingWithoutResult(bool value) { endingWithoutResult_ = value; }

    // --- Launch --------------------------------------------------------------------
    LaunchPhase launchPhase() const { return launchPhase_; }
    void setLaunchPhase(LaunchPhase phase);

    // The last engine progress lines, oldest first.
    const QStringList& backendLog() const { return backendLog_; }
    // Keeps one progress line of an engine and, while launching, may update the launching text.
    void appendBackendLog(const QString& line);
    // While launching, turns a progress line into the launching text it stands for.
    void deriveLaunchPhase(const QString& line);

    void startLaunchTimer();
    void stopLaunchTimer();
    // Seconds since the launch timer started; none while it is stopped.
    std::optional<double> launchElapsed() const { return launchElapsed_; }
    const ScheduledTask* launchTimer() const { return launchTimer_.get(); }

    // --- Errors the status may be showing --------------------------------------------
    const std::optional<QString>& modelLoadFailureMessage() const { return modelLoadFailureMessage_; }
    void setModelLoadFailureMessage(std::optional<QString> message);
    bool isShowingModelLoadFailure() const;

    const std::optional<QString>& hotkeyErrorMessage() const { return hotkeyErrorMessage_; }
    void setHotkeyErrorMessage(std::optional<QString> message);
    bool isShowingHotkeyError() const;

    // --- Banners -------------------------------------------------------------------
    const std::optional<ActionBanner>& actionBanner() const { return actionBanner_; }
    void setActionBanner(std::optional<ActionBanner> banner);
    // The user closed the banner.
    void dismissActionBanner();

    // Accelerator providers whose stand-down banner the user dismissed in this run.
    const QSet<QString>& dismissedStandDownHints() const { return dismissedStandDownHints_; }
    void setDismissedStandDownHints(QSet<QString> hints);

    bool hotkeyInactive() const { return hotkeyInactive_; }
    void setHotkeyInactive(bool inactive);
    // Shown while the hot keys wait for permission and nothing is running; never stored.
    std::optional<ActionBanner> hotkeyInactiveBanner() const;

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

    // --- Toasts --------------------------------------------------------------------
    const std::optional<QString>& toastMessage() const { return toastMessage_; }
    // Shows the text for 3 s after the last call and speaks it unless the status already did.
    void showToast(const QString& message);
    const ScheduledTask* toastDismissTask() const { return toastDismissTask_.get(); }

    // --- Update offers -------------------------------------------------------------
    const std::optional<QString>& availableUpdateBuild() const { return availableUpdateBuild_; }
    void setAvailableUpdateBuild(std::optional<QString> build);
    // Keeps the offered build when it is newer than the running one, else clears the offer.
    void offerUpdateBuild(const std::optional<QString>& offered, const std::optional<QString>& running);

    // --- Running capture -----------------------------------------------------------
    RecordingMode recordingMode() const { return recordingMode_; }
    // Every write, also of the same mode, stores the mode as the settings' last mode.
    void setRecordingMode(RecordingMode mode);
    bool isToggleMode() const { return isToggleMode_; }
    void setIsToggleMode(bool toggle);
    float currentAudioLevel() const { return currentAudioLevel_; }
    void setCurrentAudioLevel(float level);
    const QString& liveTranscriptionText() const { return liveTranscriptionText_; }
    void setLiveTranscriptionText(const QString& text);
    const std::optional<QDateTime>& recordingStartTime() const { return recordingStartTime_; }
    void setRecordingStartTime(std::optional<QDateTime> start);
    const QString& lastTranscription() const { return lastTranscription_; }
    void setLastTranscription(const QString& text);

    // --- Processing activity -------------------------------------------------------
    const std::optional<ProcessingActivity>& processingActivity() const { return processingActivity_; }
    // Cancels the running activity; empty when it cannot be cancelled.
    const CancelAction& processingCancel() const { return processingCancel_; }

    // Makes a new activity current (a current one ends here) and answers its id.
    QUuid beginProcessingActivity(ProcessingActivity::Phase phase, ProcessingActivity::Provider provider,
                                  std::optional<std::chrono::milliseconds> expected = std::nullopt,
                                  std::optional<QString> notice = std::nullopt, CancelAction cancel = {});
    // Moves the current activity to the next phase when the id is its own.
    void updateProcessingPhase(const QUuid& id, ProcessingActivity::Phase phase, const QDateTime& now);
    // A language-model chain gave up the provider `from` and moved the current activity
    // (when the id is its own) to `to`: logs its timing line, then takes the provider,
    // restarts the phase clock, shows the switch notice and expects the time elapsed
    // since the start plus the estimate (none without an estimate).
    void switchProcessingProvider(const QUuid& id, const ProcessingActivity::Provider& from,
                                  const ProcessingActivity::Provider& to,
                                  std::optional<std::chrono::milliseconds> estimate, const QDateTime& now);
    // Ends the current activity when the id is its own; a newer activity stays.
    void endProcessingActivity(const QUuid& id, const QDateTime& now);
    // Ends whatever activity is current.
    void clearProcessingActivity(const QDateTime& now);

    // --- Language model ------------------------------------------------------------
    bool llmUnavailable() const { return llmUnavailable_; }
    // Every write logs old and new value; false also takes down an unavailability banner.
    void setLlmUnavailable(bool unavailable);
    const QString& llmUnavailableReason() const { return llmUnavailableReason_; }
    void setLlmUnavailableReason(const QString& reason);
    bool llmLoading() const { return llmLoading_; }
    // Every write logs old and new value.
    void setLlmLoading(bool loading);
    // A fraction from 0 to 1.
    const std::optional<double>& llmProgress() const { return llmProgress_; }
    void setLlmProgress(std::optional<double> progress);
    const std::optional<QString>& llmProgressDetail() const { return llmProgressDetail_; }
    void setLlmProgressDetail(std::optional<QString> detail);

    bool isAPIMode() const { return isAPIMode_; }
    void setIsAPIMode(bool apiMode);
    const std::optional<QString>& llmCloudProviderName() const { return llmCloudProviderName_; }
    void setLlmCloudProviderName(std::optional<QString> name);
    const std::optional<QString>& acceleratorProviderLabel() const { return acceleratorProviderLabel_; }
    void setAcceleratorProviderLabel(std::optional<QString> label);
    bool acceleratorEngineActive() const { return acceleratorEngineActive_; }
    void setAcceleratorEngineActive(bool active);

    // The configured command-line accelerator, consented on or after the cut-off, is the active engine.
    bool isAcceleratorServing() const;
    // The cloud provider's name in API mode, else the serving accelerator's label.
    std::optional<QString> cloudProviderLabel() const;

    // --- Replaceable actions and clocks ----------------------------------------------
    // Speaks a text with an accessibility priority (90 status changes, 50 toasts).
    AnnounceAction announce;
    // Receives one timing line per finished processing phase.
    TimingLogAction phaseTimingLog;
    // The current date-time.
    std::function<QDateTime()> now;
    // Runs the toast dismissal and the launch ticks.
    TaskScheduler scheduler;

    // Posts the text to the desktop's assistive technology.
    static void defaultAnnounce(const QString& text, int priority);
    // Writes the line, public, on the "general" logger.
    static void defaultPhaseTimingLog(const QString& line);

Q_SIGNALS:
    void statusChanged();
    void lastTranscriptionChanged();
    void isAPIModeChanged();
    void llmCloudProviderNameChanged();
    void acceleratorProviderLabelChanged();
    void acceleratorEngineActiveChanged();
    void isToggleModeChanged();
    void recordingModeChanged();
    void currentAudioLevelChanged();
    void liveTranscriptionTextChanged();
    void recordingStartTimeChanged();
    void backendLogChanged();
    void llmUnavailableChanged();
    void llmUnavailableReasonChanged();
    void llmLoadingChanged();
    void llmProgressChanged();
    void llmProgressDetailChanged();
    void launchPhaseChanged();
    void launchElapsedChanged();
    void launchTimerChanged();
    void availableUpdateBuildChanged();
    void sessionLanguageHintShownChanged();
    void pendingSessionNoticeChanged();
    void memoryRecommendationChanged();
    void memoryRecommendationDismissedChanged();
    void memoryRecommendationDismissedAtChanged();
    void actionBannerChanged();
    void modelLoadFailureMessageChanged();
    void hotkeyErrorMessageChanged();
    void hotkeyInactiveChanged();
    void dismissedStandDownHintsChanged();
    void processingActivityChanged();
    void processingCancelChanged();
    void toastMessageChanged();
    void toastDismissTaskChanged();

private:
    template <class T> bool assign(T& field, T value, void (StatusManager::*changed)());
    void announceStatusChange(const AppStatus& old, const AppStatus& current);
    void setLaunchElapsed(std::optional<double> elapsed);
    void setLaunchTimer(ScheduledTaskHandle timer);
    void setToastMessage(std::optional<QString> message);
    void setToastDismissTask(ScheduledTaskHandle task);
    void setProcessingActivity(std::optional<ProcessingActivity> activity);
    void setProcessingCancel(CancelAction cancel);

    AppSettings& settings_;
    AppStatus status_ = AppStatus::launching();
    QString lastTranscription_;
    bool isAPIMode_ = false;
    std::optional<QString> llmCloudProviderName_;
    std::optional<QString> acceleratorProviderLabel_;
    bool acceleratorEngineActive_ = false;
    bool isToggleMode_ = false;
    RecordingMode recordingMode_ = RecordingMode::talk;
    float currentAudioLevel_ = 0;
    QString liveTranscriptionText_;
    std::optional<QDateTime> recordingStartTime_;
    QStringList backendLog_;
    bool llmUnavailable_ = false;
    QString llmUnavailableReason_;
    bool llmLoading_ = false;
    std::optional<double> llmProgress_;
    std::optional<QString> llmProgressDetail_;
    LaunchPhase launchPhase_ = LaunchPhase::downloading;
    std::optional<double> launchElapsed_;
    ScheduledTaskHandle launchTimer_;
    std::optional<QString> availableUpdateBuild_;
    bool sessionLanguageHintShown_ = false;
    bool pendingSessionNotice_ = false;
    std::optional<MemoryRecommendation> memoryRecommendation_;
    bool memoryRecommendationDismissed_ = false;
    std::optional<QDateTime> memoryRecommendationDismissedAt_;
    std::optional<ActionBanner> actionBanner_;
    std::optional<QString> modelLoadFailureMessage_;
    std::optional<QString> hotkeyErrorMessage_;
    bool hotkeyInactive_ = false;
    QSet<QString> dismissedStandDownHints_;
    std::optional<ProcessingActivity> processingActivity_;
    CancelAction processingCancel_;
    std::optional<QString> toastMessage_;
    ScheduledTaskHandle toastDismissTask_;
    bool endingWithoutResult_ = false;
};

// "Text cleanup via <provider>" for text that went to a cloud engine; none otherwise.
std::optional<QString> textCleanupViaLabel(bool isCloud, const std::optional<QString>& provider);

}  // namespace mb
