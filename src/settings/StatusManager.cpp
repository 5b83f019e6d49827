#include "settings/StatusManager.h"

#include "platform/accessibility/AccessibilityAnnouncer.h"
#include "platform/accessibility/QtAccessibilityAnnouncer.h"
#include "platform/log/Logger.h"
#include "platform/updates/UpdateFeed.h"
#include "settings/AcceleratorConsent.h"
#include "settings/AppSettings.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace mb {

namespace {

QString localized(const char* text) { return QCoreApplication::translate("StatusManager", text); }

// The launching text a progress line stands for; the first matching row wins.
std::optional<QString> launchTextFor(const QString& line) {
    const QString l = line.toLower();
    auto has = [&l](const char* word) { return l.contains(QLatin1String(word)); };
    if (has("downloading") || has("fetching")) return localized("Downloading models...");
    if (has("compiling") || has("specializ")) return localized("Compiling model for your computer (~2 min)...");
    if (has("loading whisper") || (has("whisper") && has("load"))) return localized("Loading speech model...");
    if (has("loading llm") || has("qwen") || has("phi")) return localized("Loading language model...");
    if (has("loaded")) return localized("Almost ready...");
    if (has("prewarmed")) return localized("Almost ready...");
    if (has("loading models")) return localized("Loading models...");
    return std::nullopt;
}

}  // namespace

StatusManager::StatusManager(AppSettings& settings, QObject* parent)
    : QObject(parent),
      announce(&StatusManager::defaultAnnounce),
      phaseTimingLog(&StatusManager::defaultPhaseTimingLog),
      now([] { return QDateTime::currentDateTimeUtc(); }),
      scheduler(TaskScheduler::qtTimers()),
      settings_(settings) {
    setRecordingMode(settings_.lastRecordingMode());
}

StatusManager::~StatusManager() {
    if (launchTimer_) launchTimer_->cancel();
    if (toastDismissTask_) toastDismissTask_->cancel();
}

template <class T> bool StatusManager::assign(T& field, T value, void (StatusManager::*changed)()) {
    if (field == value) return false;
    field = std::move(value);
    Q_EMIT(this->*changed)();
    return true;
}

// --- Application status ----------------------------------------------------------------

void StatusManager::setStatus(AppStatus status) {
    const AppStatus old = std::exchange(status_, std::move(status));
    Logger::general().debug("📊 Status: {} → {}", statusLogText(old), statusLogText(status_));
    if (!status_.is(AppStatus::Case::processing) && processingActivity_) clearProcessingActivity(now());
    announceStatusChange(old, status_);
    Q_EMIT statusChanged();
}

void StatusManager::announceStatusChange(const AppStatus& old, const AppStatus& current) {
    std::optional<QString> text;
    switch (current.kind()) {
    case AppStatus::Case::launching: break;
    case AppStatus::Case::error: text = localized("Error: %1").arg(current.text()); break;
    case AppStatus::Case::recording: text = localized("Recording started"); break;
    case AppStatus::Case::processing: text = localized("Processing transcription"); break;
    case AppStatus::Case::ready:
        if (old.is(AppStatus::Case::error)) text = localized("Error resolved, ready to record");
        else if (old.is(AppStatus::Case::recording)) text = localized("Recording stopped");
        else if (old.is(AppStatus::Case::processing) && !endingWithoutResult_) text = localized("Transcription complete");
        break;
    }
    if (text && announce) announce(*text, AccessibilityPriority::high);
}

// --- Launch ------------------------------------------------------------------------------

void StatusManager::setLaunchPhase(LaunchPhase phase) { assign(launchPhase_, phase, &StatusManager::launchPhaseChanged); }

void StatusManager::appendBackendLog(const QString& line) {
    const QString kept =
        line.size() > backendLogLineLimit ? line.left(backendLogLineLimit) + QStringLiteral("...") : line;
    backendLog_.append(kept);
    Q_EMIT backendLogChanged();
    if (backendLog_.size() > backendLogCapacity) {
        backendLog_.removeFirst();
        Q_EMIT backendLogChanged();
    }
    deriveLaunchPhase(line);
}

void StatusManager::deriveLaunchPhase(const QString& line) {
    if (!status_.is(AppStatus::Case::launching)) return;
    const std::optional<QString> text = launchTextFor(line);
    if (text && *text != status_.displayText()) setStatus(AppStatus::launching(*text));
}

void StatusManager::startLaunchTimer() {
    const QDateTime start = now();
    setLaunchElapsed(0.0);
    if (launchTimer_) launchTimer_->cancel();
    // The tick updates in place instead of posting a task, so a tick can never revive
    // the elapsed time after the timer was stopped.
    setLaunchTimer(scheduler.runEvery(launchTimerInterval, [self = QPointer<StatusManager>(this), start] {
        if (!self) return;
        self->setLaunchElapsed(double(start.msecsTo(self->now())) / 1000.0);
    }));
}

void StatusManager::stopLaunchTimer() {
    if (launchTimer_) launchTimer_->cancel();
    setLaunchTimer(nullptr);
    setLaunchElapsed(std::nullopt);
}

void StatusManager::setLaunchElapsed(std::optional<double> elapsed) {
    assign(launchElapsed_, elapsed, &StatusManager::launchElapsedChanged);
}

void StatusManager::setLaunchTimer(ScheduledTaskHandle timer) {
    assign(launchTimer_, std::move(timer), &StatusManager::launchTimerChanged);
}

// --- Errors the status may be showing ------------------------------------------------------

void StatusManager::setModelLoadFailureMessage(std::optional<QString> message) {
    assign(modelLoadFailureMessage_, std::move(message), &StatusManager::modelLoadFailureMessageChanged);
}

bool StatusManager::isShowingModelLoadFailure() const {
    return modelLoadFailureMessage_ && status_.is(AppStatus::Case::error) && status_.text() == *modelLoadFailureMessage_;
}

void StatusManager::setHotkeyErrorMessage(std::optional<QString> message) {
    assign(hotkeyErrorMessage_, std::move(message), &StatusManager::hotkeyErrorMessageChanged);
}

bool StatusManager::isShowingHotkeyError() const {
    return hotkeyErrorMessage_ && status_.is(AppStatus::Case::error) && status_.text() == *hotkeyErrorMessage_;
}

// --- Banners ---------------------------------------------------------------------------------

void StatusManager::setActionBanner(std::optional<ActionBanner> banner) {
    assign(actionBanner_, std::move(banner), &StatusManager::actionBannerChanged);
}

void StatusManager::dismissActionBanner() {
    if (actionBanner_) {
        const ActionBanner::Kind& kind = actionBanner_->kind;
        if (kind.is(ActionBanner::Kind::Case::cloudBackendRetired)) {
            settings_.defaults().remove(QStringLiteral("byokRetirementNoticePending"));
        } else if (kind.is(ActionBanner::Kind::Case::acceleratorStoodDown)) {
            dismissedStandDownHints_.insert(kind.data());
            Q_EMIT dismissedStandDownHintsChanged();
        }
    }
    setActionBanner(std::nullopt);
}

void StatusManager::setDismissedStandDownHints(QSet<QString> hints) {
    assign(dismissedStandDownHints_, std::move(hints), &StatusManager::dismissedStandDownHintsChanged);
}

void StatusManager::setHotkeyInactive(bool inactive) {
    assign(hotkeyInactive_, inactive, &StatusManager::hotkeyInactiveChanged);
}

std::optional<ActionBanner> StatusManager::hotkeyInactiveBanner() const {
    if (!hotkeyInactive_ || !status_.is(AppStatus::Case::ready)) return std::nullopt;
    return ActionBanner{ActionBanner::Kind::hotkeyInactive(),
                        localized("Hotkey inactive: Murmurbridge needs Accessibility access.")};
}

void StatusManager::setMemoryRecommendation(std::optional<MemoryRecommendation> recommendation) {
    assign(memoryRecommendation_, std::move(recommendation), &StatusManager::memoryRecommendationChanged);
}

void StatusManager::setMemoryRecommendationDismissed(bool dismissed) {
    assign(memoryRecommendationDismissed_, dismissed, &StatusManager::memoryRecommendationDismissedChanged);
}

void StatusManager::setMemoryRecommendationDismissedAt(std::optional<QDateTime> at) {
    assign(memoryRecommendationDismissedAt_, std::move(at), &StatusManager::memoryRecommendationDismissedAtChanged);
}

void StatusManager::setSessionLanguageHintShown(bool shown) {
    assign(sessionLanguageHintShown_, shown, &StatusManager::sessionLanguageHintShownChanged);
}

void StatusManager::setPendingSessionNotice(bool pending) {
    assign(pendingSessionNotice_, pending, &StatusManager::pendingSessionNoticeChanged);
}

// --- Toasts ----------------------------------------------------------------------------------

void StatusManager::showToast(const QString& message) {
    if (toastDismissTask_) toastDismissTask_->cancel();
    setToastMessage(message);

    const QString spoken = message.trimmed();
    const bool statusSaidIt =
        status_.is(AppStatus::Case::error) && !status_.text().isEmpty() && spoken.contains(status_.text());
    if (!statusSaidIt && !spoken.isEmpty() && announce) announce(spoken, AccessibilityPriority::medium);

    auto self = std::make_shared<std::weak_ptr<ScheduledTask>>();
    ScheduledTaskHandle task = scheduler.runAfter(toastDuration, [manager = QPointer<StatusManager>(this), self] {
        const ScheduledTaskHandle me = self->lock();
        if (!manager || !me || me->isCancelled()) return;
        if (manager->toastMessage_) manager->setToastMessage(std::nullopt);
    });
    *self = task;
    setToastDismissTask(std::move(task));
}

void StatusManager::setToastMessage(std::optional<QString> message) {
    assign(toastMessage_, std::move(message), &StatusManager::toastMessageChanged);
}

void StatusManager::setToastDismissTask(ScheduledTaskHandle task) {
    assign(toastDismissTask_, std::move(task), &StatusManager::toastDismissTaskChanged);
}

// --- Update offers -------------------------------------------------------------------------

void StatusManager::setAvailableUpdateBuild(std::optional<QString> build) {
    assign(availableUpdateBuild_, std::move(build), &StatusManager::availableUpdateBuildChanged);
}

void StatusManager::offerUpdateBuild(const std::optional<QString>& offered, const std::optional<QString>& running) {
    if (offered && isNewerBuild(offered, running)) setAvailableUpdateBuild(offered);
    else setAvailableUpdateBuild(std::nullopt);
}

// --- Running capture -----------------------------------------------------------------------

void StatusManager::setRecordingMode(RecordingMode mode) {
    const bool changed = recordingMode_ != mode;
    recordingMode_ = mode;
    settings_.setLastRecordingMode(mode);
    if (changed) Q_EMIT recordingModeChanged();
}

void StatusManager::setIsToggleMode(bool toggle) { assign(isToggleMode_, toggle, &StatusManager::isToggleModeChanged); }

void StatusManager::setCurrentAudioLevel(float level) {
    assign(currentAudioLevel_, level, &StatusManager::currentAudioLevelChanged);
}

void StatusManager::setLiveTranscriptionText(const QString& text) {
    assign(liveTranscriptionText_, text, &StatusManager::liveTranscriptionTextChanged);
}

void StatusManager::setRecordingStartTime(std::optional<QDateTime> start) {
    assign(recordingStartTime_, std::move(start), &StatusManager::recordingStartTimeChanged);
}

void StatusManager::setLastTranscription(const QString& text) {
    assign(lastTranscription_, text, &StatusManager::lastTranscriptionChanged);
}

// --- Processing activity -------------------------------------------------------------------

QUuid StatusManager::beginProcessingActivity(ProcessingActivity::Phase phase, ProcessingActivity::Provider provider,
                                             std::optional<std::chrono::milliseconds> expected,
                                             std::optional<QString> notice, CancelAction cancel) {
    const QDateTime at = now();
    ProcessingActivity activity;
    activity.id = QUuid::createUuid();
    activity.phase = std::move(phase);
    activity.provider = std::move(provider);
    activity.startedAt = at;
    activity.phaseStartedAt = at;
    activity.expected = expected;
    activity.notice = std::move(notice);
    activity.canCancel = bool(cancel);
    const QUuid id = activity.id;

    if (processingActivity_ && phaseTimingLog) phaseTimingLog(processingActivity_->logDescription(at));
    setProcessingActivity(std::move(activity));
    setProcessingCancel(std::move(cancel));
    return id;
}

void StatusManager::updateProcessingPhase(const QUuid& id, ProcessingActivity::Phase phase, const QDateTime& now) {
    if (!processingActivity_ || processingActivity_->id != id) return;
    if (phaseTimingLog) phaseTimingLog(processingActivity_->logDescription(now));
    processingActivity_->phase = std::move(phase);
    Q_EMIT processingActivityChanged();
    processingActivity_->phaseStartedAt = now;
    Q_EMIT processingActivityChanged();
}

void StatusManager::switchProcessingProvider(const QUuid& id, const ProcessingActivity::Provider& from,
                                             const ProcessingActivity::Provider& to,
                                             std::optional<std::chrono::milliseconds> estimate, const QDateTime& now) {
    if (!processingActivity_ || processingActivity_->id != id) return;
    if (phaseTimingLog) phaseTimingLog(processingActivity_->logDescription(now));
    ProcessingActivity moved = *processingActivity_;
    moved.provider = to;
    moved.phaseStartedAt = now;
    moved.notice = ProcessingActivity::switchNotice(from, to);
    const std::chrono::milliseconds elapsed{std::max<qint64>(0, moved.startedAt.msecsTo(now))};
    moved.expected = estimate ? std::optional(elapsed + *estimate) : std::nullopt;
    setProcessingActivity(std::move(moved));
}

void StatusManager::endProcessingActivity(const QUuid& id, const QDateTime& now) {
    if (processingActivity_ && processingActivity_->id == id) clearProcessingActivity(now);
}

void StatusManager::clearProcessingActivity(const QDateTime& now) {
    if (processingActivity_ && phaseTimingLog) phaseTimingLog(processingActivity_->logDescription(now));
    setProcessingActivity(std::nullopt);
    setProcessingCancel({});
}

void StatusManager::setProcessingActivity(std::optional<ProcessingActivity> activity) {
    assign(processingActivity_, std::move(activity), &StatusManager::processingActivityChanged);
}

void StatusManager::setProcessingCancel(CancelAction cancel) {
    processingCancel_ = std::move(cancel);
    Q_EMIT processingCancelChanged();
}

// --- Language model ------------------------------------------------------------------------

void StatusManager::setLlmUnavailable(bool unavailable) {
    const bool old = std::exchange(llmUnavailable_, unavailable);
    Logger::model().debug("📊 llmUnavailable: {} → {}", old, unavailable);
    if (!unavailable && actionBanner_ && actionBanner_->kind.is(ActionBanner::Kind::Case::llmUnavailable))
        setActionBanner(std::nullopt);
    if (old != unavailable) Q_EMIT llmUnavailableChanged();
}

void StatusManager::setLlmUnavailableReason(const QString& reason) {
    assign(llmUnavailableReason_, reason, &StatusManager::llmUnavailableReasonChanged);
}

void StatusManager::setLlmLoading(bool loading) {
    const bool old = std::exchange(llmLoading_, loading);
    Logger::model().debug("📊 llmLoading: {} → {}", old, loading);
    if (old != loading) Q_EMIT llmLoadingChanged();
}

void StatusManager::setLlmProgress(std::optional<double> progress) {
    assign(llmProgress_, progress, &StatusManager::llmProgressChanged);
}

void StatusManager::setLlmProgressDetail(std::optional<QString> detail) {
    assign(llmProgressDetail_, std::move(detail), &StatusManager::llmProgressDetailChanged);
}

void StatusManager::setIsAPIMode(bool apiMode) { assign(isAPIMode_, apiMode, &StatusManager::isAPIModeChanged); }

void StatusManager::setLlmCloudProviderName(std::optional<QString> name) {
    assign(llmCloudProviderName_, std::move(name), &StatusManager::llmCloudProviderNameChanged);
}

void StatusManager::setAcceleratorProviderLabel(std::optional<QString> label) {
    assign(acceleratorProviderLabel_, std::move(label), &StatusManager::acceleratorProviderLabelChanged);
}

void StatusManager::setAcceleratorEngineActive(bool active) {
    assign(acceleratorEngineActive_, active, &StatusManager::acceleratorEngineActiveChanged);
}

bool StatusManager::isAcceleratorServing() const {
    return consentedCloudAccelerator(settings_) && acceleratorEngineActive_;
}

std::optional<QString> StatusManager::cloudProviderLabel() const {
    if (isAPIMode_) return llmCloudProviderName_;
    if (isAcceleratorServing()) return acceleratorProviderLabel_;
    return std::nullopt;
}

// --- Default actions -----------------------------------------------------------------------

void StatusManager::defaultAnnounce(const QString& text, int priority) {
    if (QtAccessibilityAnnouncer* announcer = QtAccessibilityAnnouncer::forApplication())
        announcer->announce(text, priority);
}

void StatusManager::defaultPhaseTimingLog(const QString& line) { Logger::general().notice("{}", pub(line)); }

// --- Labels --------------------------------------------------------------------------------

std::optional<QString> textCleanupViaLabel(bool isCloud, const std::optional<QString>& provider) {
    if (!isCloud) return std::nullopt;
    const QString name = provider && !provider->isEmpty() ? *provider : localized("the cloud");
    return localized("Text cleanup via ") + name;
}

}  // namespace mb
