#pragma once

#include "core/RecordingMode.h"
#include "core/ProcessingActivity.h"
#include "core/ActionBanner.h"
#include "core/AppStatus.h"
#include "settings/CaptureState.h"
#include "settings/LanguageModelStatus.h"
#include "settings/LaunchProgress.h"
#include "settings/MemoryRecommendation.h"
#include "settings/StatusNotices.h"
#include "settings/TaskScheduler.h"
#include "settings/UpdateOffer.h"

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
// the running capture and the processing activity) and the bookkeeping around it. The
// status lives here; the rest lives in five groups it owns (launch, notices, capture,
// language model, update offer), each with its own signals, which this object repeats
// under the same names. A write notifies only when the value changes, except the status
// and the cancel action, which notify on every write; a change in place (a log line
// appended, an activity's phase moved on) always notifies.
// Main thread only.
class StatusManager : public QObject {
    Q_OBJECT
public:
    using AnnounceAction = std::function<void(const QString& text, int priority)>;
    using TimingLogAction = CaptureState::TimingLog;
    using CancelAction = CaptureState::CancelAction;

    static constexpr int backendLogLineLimit = LaunchProgress::backendLogLineLimit;
    static constexpr int backendLogCapacity = LaunchProgress::backendLogCapacity;
    static constexpr std::chrono::milliseconds toastDuration = StatusNotices::toastDuration;
    static constexpr std::chrono::milliseconds launchTimerInterval = LaunchProgress::launchTimerInterval;

    explicit StatusManager(AppSettings& settings, QObject* parent = nullptr);
    ~StatusManager() override;

    AppSettings& settings() const { return settings_; }

    // The groups. Writes that involve the status, the settings or another group go through
    // this object.
    const LaunchProgress& launch() const { return launch_; }
    const StatusNotices& notices() const { return notices_; }
    const CaptureState& capture() const { return capture_; }
    const LanguageModelStatus& languageModel() const { return languageModel_; }
    const UpdateOffer& updateOffer() const { return updateOffer_; }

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
    LaunchPhase launchPhase() const { return launch_.launchPhase(); }
    void setLaunchPhase(LaunchPhase phase) { launch_.setLaunchPhase(phase); }

    // The last engine progress lines, oldest first.
    const QStringList& backendLog() const { return launch_.backendLog(); }
    // Keeps one progress line of an engine and, while launching, may update the launching text.
    void appendBackendLog(const QString& line);
    // While launching, turns a progress line into the launching text it stands for.
    void deriveLaunchPhase(const QString& line);

    void startLaunchTimer();
    void stopLaunchTimer() { launch_.stopLaunchTimer(); }
    // Seconds since the launch timer started; none while it is stopped.
    std::optional<double> launchElapsed() const { return launch_.launchElapsed(); }
    const ScheduledTask* launchTimer() const { return launch_.launchTimer(); }

    // --- Errors the status may be showing --------------------------------------------
    const std::optional<QString>& modelLoadFailureMessage() const { return notices_.modelLoadFailureMessage(); }
    void setModelLoadFailureMessage(std::optional<QString> message) {
        notices_.setModelLoadFailureMessage(std::move(message));
    }
    bool isShowingModelLoadFailure() const;

    const std::optional<QString>& hotkeyErrorMessage() const { return notices_.hotkeyErrorMessage(); }
    void setHotkeyErrorMessage(std::optional<QString> message) { notices_.setHotkeyErrorMessage(std::move(message)); }
    bool isShowingHotkeyError() const;

    // --- Banners -------------------------------------------------------------------
    const std::optional<ActionBanner>& actionBanner() const { return notices_.actionBanner(); }
    void setActionBanner(std::optional<ActionBanner> banner) { notices_.setActionBanner(std::move(banner)); }
    // The user closed the banner.
    void dismissActionBanner();

    // Accelerator providers whose stand-down banner the user dismissed in this run.
    const QSet<QString>& dismissedStandDownHints() const { return notices_.dismissedStandDownHints(); }
    void setDismissedStandDownHints(QSet<QString> hints) { notices_.setDismissedStandDownHints(std::move(hints)); }

    bool hotkeyInactive() const { return notices_.hotkeyInactive(); }
    void setHotkeyInactive(bool inactive) {
        // A new inactivity is news again, even after the last one's banner was dismissed.
        if (inactive && !hotkeyInactive()) hotkeyBannerHidden_ = false;
        notices_.setHotkeyInactive(inactive);
    }
    // The dismiss button of the hot-key banner: hides the banner for this inactivity only;
    // the key still does not work, so hotkeyInactive stays true for everything that reads it.
    void hideHotkeyInactiveBanner() {
        hotkeyBannerHidden_ = true;
        Q_EMIT hotkeyInactiveChanged();
    }
    // Shown while the hot keys wait for permission and nothing is running; never stored.
    std::optional<ActionBanner> hotkeyInactiveBanner() const;

    const std::optional<MemoryRecommendation>& memoryRecommendation() const { return notices_.memoryRecommendation(); }
    void setMemoryRecommendation(std::optional<MemoryRecommendation> recommendation) {
        notices_.setMemoryRecommendation(std::move(recommendation));
    }
    bool memoryRecommendationDismissed() const { return notices_.memoryRecommendationDismissed(); }
    void setMemoryRecommendationDismissed(bool dismissed) { notices_.setMemoryRecommendationDismissed(dismissed); }
    const std::optional<QDateTime>& memoryRecommendationDismissedAt() const {
        return notices_.memoryRecommendationDismissedAt();
    }
    void setMemoryRecommendationDismissedAt(std::optional<QDateTime> at) {
        notices_.setMemoryRecommendationDismissedAt(std::move(at));
    }

    bool sessionLanguageHintShown() const { return notices_.sessionLanguageHintShown(); }
    void setSessionLanguageHintShown(bool shown) { notices_.setSessionLanguageHintShown(shown); }
    bool pendingSessionNotice() const { return notices_.pendingSessionNotice(); }
    void setPendingSessionNotice(bool pending) { notices_.setPendingSessionNotice(pending); }

    // --- Toasts --------------------------------------------------------------------
    const std::optional<QString>& toastMessage() const { return notices_.toastMessage(); }
    // Shows the text for 3 s after the last call and speaks it unless the status already did.
    void showToast(const QString& message);
    const ScheduledTask* toastDismissTask() const { return notices_.toastDismissTask(); }

    // --- Update offers -------------------------------------------------------------
    const std::optional<QString>& availableUpdateBuild() const { return updateOffer_.availableUpdateBuild(); }
    void setAvailableUpdateBuild(std::optional<QString> build) { updateOffer_.setAvailableUpdateBuild(std::move(build)); }
    // Keeps the offered build when it is newer than the running one, else clears the offer.
    void offerUpdateBuild(const std::optional<QString>& offered, const std::optional<QString>& running) {
        updateOffer_.offerUpdateBuild(offered, running);
    }

    // --- Running capture -----------------------------------------------------------
    RecordingMode recordingMode() const { return capture_.recordingMode(); }
    // Every write, also of the same mode, stores the mode as the settings' last mode.
    void setRecordingMode(RecordingMode mode);
    bool isToggleMode() const { return capture_.isToggleMode(); }
    void setIsToggleMode(bool toggle) { capture_.setIsToggleMode(toggle); }
    float currentAudioLevel() const { return capture_.currentAudioLevel(); }
    void setCurrentAudioLevel(float level) { capture_.setCurrentAudioLevel(level); }
    const QString& liveTranscriptionText() const { return capture_.liveTranscriptionText(); }
    void setLiveTranscriptionText(const QString& text) { capture_.setLiveTranscriptionText(text); }
    const std::optional<QDateTime>& recordingStartTime() const { return capture_.recordingStartTime(); }
    void setRecordingStartTime(std::optional<QDateTime> start) { capture_.setRecordingStartTime(std::move(start)); }
    const QString& lastTranscription() const { return capture_.lastTranscription(); }
    void setLastTranscription(const QString& text) { capture_.setLastTranscription(text); }

    // --- Processing activity -------------------------------------------------------
    const std::optional<ProcessingActivity>& processingActivity() const { return capture_.processingActivity(); }
    // Cancels the running activity; empty when it cannot be cancelled.
    const CancelAction& processingCancel() const { return capture_.processingCancel(); }

    // Makes a new activity current (a current one ends here) and answers its id.
    QUuid beginProcessingActivity(ProcessingActivity::Phase phase, ProcessingActivity::Provider provider,
                                  std::optional<std::chrono::milliseconds> expected = std::nullopt,
                                  std::optional<QString> notice = std::nullopt, CancelAction cancel = {});
    // Moves the current activity to the next phase when the id is its own.
    void updateProcessingPhase(const QUuid& id, ProcessingActivity::Phase phase, const QDateTime& now) {
        capture_.updateProcessingPhase(id, std::move(phase), now, phaseTimingLog);
    }
    // A language-model chain gave up the provider `from` and moved the current activity
    // (when the id is its own) to `to`: logs its timing line, then takes the provider,
    // restarts the phase clock, shows the switch notice and expects the time elapsed
    // since the start plus the estimate (none without an estimate).
    void switchProcessingProvider(const QUuid& id, const ProcessingActivity::Provider& from,
                                  const ProcessingActivity::Provider& to,
                                  std::optional<std::chrono::milliseconds> estimate, const QDateTime& now) {
        capture_.switchProcessingProvider(id, from, to, estimate, now, phaseTimingLog);
    }
    // Ends the current activity when the id is its own; a newer activity stays.
    void endProcessingActivity(const QUuid& id, const QDateTime& now) {
        capture_.endProcessingActivity(id, now, phaseTimingLog);
    }
    // Ends whatever activity is current.
    void clearProcessingActivity(const QDateTime& now) { capture_.clearProcessingActivity(now, phaseTimingLog); }

    // --- Language model ------------------------------------------------------------
    bool llmUnavailable() const { return languageModel_.llmUnavailable(); }
    // Every write logs old and new value; false also takes down an unavailability banner.
    void setLlmUnavailable(bool unavailable);
    const QString& llmUnavailableReason() const { return languageModel_.llmUnavailableReason(); }
    void setLlmUnavailableReason(const QString& reason) { languageModel_.setLlmUnavailableReason(reason); }
    bool llmLoading() const { return languageModel_.llmLoading(); }
    // Every write logs old and new value.
    void setLlmLoading(bool loading) { languageModel_.setLlmLoading(loading); }
    // A fraction from 0 to 1.
    const std::optional<double>& llmProgress() const { return languageModel_.llmProgress(); }
    void setLlmProgress(std::optional<double> progress) { languageModel_.setLlmProgress(progress); }
    const std::optional<QString>& llmProgressDetail() const { return languageModel_.llmProgressDetail(); }
    void setLlmProgressDetail(std::optional<QString> detail) { languageModel_.setLlmProgressDetail(std::move(detail)); }

    bool isAPIMode() const { return languageModel_.isAPIMode(); }
    void setIsAPIMode(bool apiMode) { languageModel_.setIsAPIMode(apiMode); }
    const std::optional<QString>& llmCloudProviderName() const { return languageModel_.llmCloudProviderName(); }
    void setLlmCloudProviderName(std::optional<QString> name) { languageModel_.setLlmCloudProviderName(std::move(name)); }
    const std::optional<QString>& acceleratorProviderLabel() const { return languageModel_.acceleratorProviderLabel(); }
    void setAcceleratorProviderLabel(std::optional<QString> label) {
        languageModel_.setAcceleratorProviderLabel(std::move(label));
    }
    bool acceleratorEngineActive() const { return languageModel_.acceleratorEngineActive(); }
    void setAcceleratorEngineActive(bool active) { languageModel_.setAcceleratorEngineActive(active); }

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
    // Every toast, even one whose text equals the toast before.
    void toastShown(const QString& message);
    void toastDismissTaskChanged();

private:
    bool hotkeyBannerHidden_ = false;
    void repeatGroupSignals();
    void announceStatusChange(const AppStatus& old, const AppStatus& current);

    AppSettings& settings_;
    AppStatus status_ = AppStatus::launching();
    bool endingWithoutResult_ = false;
    LaunchProgress launch_;
    StatusNotices notices_;
    CaptureState capture_;
    LanguageModelStatus languageModel_;
    UpdateOffer updateOffer_;
};

// "Text cleanup via <provider>" for text that went to a cloud engine; none otherwise.
std::optional<QString> textCleanupViaLabel(bool isCloud, const std::optional<QString>& provider);

}  // namespace mb
