#include "settings/StatusManager.h"

#include "platform/accessibility/AccessibilityAnnouncer.h"
#include "platform/accessibility/QtAccessibilityAnnouncer.h"
#include "platform/log/Logger.h"
#include "platform/updates/UpdateFeed.h"
#include "settings/AcceleratorConsent.h"
#include "settings/AppSettings.h"

#include <QCoreApplication>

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
    repeatGroupSignals();
    setRecordingMode(settings_.lastRecordingMode());
}

StatusManager::~StatusManager() = default;

void StatusManager::repeatGroupSignals() {
    auto repeat = [this](const auto* group, auto groupSignal, void (StatusManager::*own)()) {
        connect(group, groupSignal, this, own);
    };
    repeat(&launch_, &LaunchProgress::launchPhaseChanged, &StatusManager::launchPhaseChanged);
    repeat(&launch_, &LaunchProgress::backendLogChanged, &StatusManager::backendLogChanged);
    repeat(&launch_, &LaunchProgress::launchElapsedChanged, &StatusManager::launchElapsedChanged);
    repeat(&launch_, &LaunchProgress::launchTimerChanged, &StatusManager::launchTimerChanged);

    repeat(&notices_, &StatusNotices::modelLoadFailureMessageChanged, &StatusManager::modelLoadFailureMessageChanged);
    repeat(&notices_, &StatusNotices::hotkeyErrorMessageChanged, &StatusManager::hotkeyErrorMessageChanged);
    repeat(&notices_, &StatusNotices::actionBannerChanged, &StatusManager::actionBannerChanged);
    repeat(&notices_, &StatusNotices::dismissedStandDownHintsChanged, &StatusManager::dismissedStandDownHintsChanged);
    repeat(&notices_, &StatusNotices::hotkeyInactiveChanged, &StatusManager::hotkeyInactiveChanged);
    repeat(&notices_, &StatusNotices::memoryRecommendationChanged, &StatusManager::memoryRecommendationChanged);
    repeat(&notices_, &StatusNotices::memoryRecommendationDismissedChanged,
           &StatusManager::memoryRecommendationDismissedChanged);
    repeat(&notices_, &StatusNotices::memoryRecommendationDismissedAtChanged,
           &StatusManager::memoryRecommendationDismissedAtChanged);
    repeat(&notices_, &StatusNotices::sessionLanguageHintShownChanged, &StatusManager::sessionLanguageHintShownChanged);
    repeat(&notices_, &StatusNotices::pendingSessionNoticeChanged, &StatusManager::pendingSessionNoticeChanged);
    repeat(&notices_, &StatusNotices::toastMessageChanged, &StatusManager::toastMessageChanged);
    repeat(&notices_, &StatusNotices::toastDismissTaskChanged, &StatusManager::toastDismissTaskChanged);

    repeat(&capture_, &CaptureState::recordingModeChanged, &StatusManager::recordingModeChanged);
    repeat(&capture_, &CaptureState::isToggleModeChanged, &StatusManager::isToggleModeChanged);
    repeat(&capture_, &CaptureState::currentAudioLevelChanged, &StatusManager::currentAudioLevelChanged);
    repeat(&capture_, &CaptureState::liveTranscriptionTextChanged, &StatusManager::liveTranscriptionTextChanged);
    repeat(&capture_, &CaptureState::recordingStartTimeChanged, &StatusManager::recordingStartTimeChanged);
    repeat(&capture_, &CaptureState::lastTranscriptionChanged, &StatusManager::lastTranscriptionChanged);
    repeat(&capture_, &CaptureState::processingActivityChanged, &StatusManager::processingActivityChanged);
    repeat(&capture_, &CaptureState::processingCancelChanged, &StatusManager::processingCancelChanged);

    repeat(&languageModel_, &LanguageModelStatus::llmUnavailableChanged, &StatusManager::llmUnavailableChanged);
    repeat(&languageModel_, &LanguageModelStatus::llmUnavailableReasonChanged,
           &StatusManager::llmUnavailableReasonChanged);
    repeat(&languageModel_, &LanguageModelStatus::llmLoadingChanged, &StatusManager::llmLoadingChanged);
    repeat(&languageModel_, &LanguageModelStatus::llmProgressChanged, &StatusManager::llmProgressChanged);
    repeat(&languageModel_, &LanguageModelStatus::llmProgressDetailChanged, &StatusManager::llmProgressDetailChanged);
    repeat(&languageModel_, &LanguageModelStatus::isAPIModeChanged, &StatusManager::isAPIModeChanged);
    repeat(&languageModel_, &LanguageModelStatus::llmCloudProviderNameChanged,
           &StatusManager::llmCloudProviderNameChanged);
    repeat(&languageModel_, &LanguageModelStatus::acceleratorProviderLabelChanged,
           &StatusManager::acceleratorProviderLabelChanged);
    repeat(&languageModel_, &LanguageModelStatus::acceleratorEngineActiveChanged,
           &StatusManager::acceleratorEngineActiveChanged);

    repeat(&updateOffer_, &UpdateOffer::availableUpdateBuildChanged, &StatusManager::availableUpdateBuildChanged);
}

// --- Application status ----------------------------------------------------------------

void StatusManager::setStatus(AppStatus status) {
    const AppStatus old = std::exchange(status_, std::move(status));
    Logger::general().debug("📊 Status: {} → {}", pubRedacted(statusLogText(old)), pubRedacted(statusLogText(status_)));
    if (!status_.is(AppStatus::Case::processing) && processingActivity()) clearProcessingActivity(now());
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

void StatusManager::appendBackendLog(const QString& line) {
    launch_.appendBackendLog(line);
    deriveLaunchPhase(line);
}

void StatusManager::deriveLaunchPhase(const QString& line) {
    if (!status_.is(AppStatus::Case::launching)) return;
    const std::optional<QString> text = launchTextFor(line);
    if (text && *text != status_.displayText()) setStatus(AppStatus::launching(*text));
}

void StatusManager::startLaunchTimer() {
    // Each tick reads the clock as it is then, a replaced one included.
    launch_.startLaunchTimer(scheduler, [this] { return now(); });
}

// --- Errors the status may be showing ------------------------------------------------------

bool StatusManager::isShowingModelLoadFailure() const {
    const auto& message = modelLoadFailureMessage();
    return message && status_.is(AppStatus::Case::error) && status_.text() == *message;
}

bool StatusManager::isShowingHotkeyError() const {
    const auto& message = hotkeyErrorMessage();
    return message && status_.is(AppStatus::Case::error) && status_.text() == *message;
}

// --- Banners ---------------------------------------------------------------------------------

void StatusManager::dismissActionBanner() {
    const auto& banner = actionBanner();
    if (banner && banner->kind.is(ActionBanner::Kind::Case::cloudBackendRetired))
        settings_.defaults().remove(AppSettings::byokRetirementNoticePendingKey);
    notices_.dismissActionBanner();
}

std::optional<ActionBanner> StatusManager::hotkeyInactiveBanner() const {
    if (!hotkeyInactive() || hotkeyBannerHidden_ || !status_.is(AppStatus::Case::ready)) return std::nullopt;
    return ActionBanner{ActionBanner::Kind::hotkeyInactive(),
                        localized("Hotkey inactive: Murmurbridge needs Accessibility access.")};
}

// --- Toasts ----------------------------------------------------------------------------------

void StatusManager::showToast(const QString& message) {
    notices_.showToast(message, scheduler);
    Q_EMIT toastShown(message);
    const QString spoken = message.trimmed();
    const bool statusSaidIt =
        status_.is(AppStatus::Case::error) && !status_.text().isEmpty() && spoken.contains(status_.text());
    if (!statusSaidIt && !spoken.isEmpty() && announce) announce(spoken, AccessibilityPriority::medium);
}

// --- Running capture -----------------------------------------------------------------------

void StatusManager::setRecordingMode(RecordingMode mode) {
    settings_.setLastRecordingMode(mode);
    capture_.setRecordingMode(mode);
}

// --- Processing activity -------------------------------------------------------------------

QUuid StatusManager::beginProcessingActivity(ProcessingActivity::Phase phase, ProcessingActivity::Provider provider,
                                             std::optional<std::chrono::milliseconds> expected,
                                             std::optional<QString> notice, CancelAction cancel) {
    return capture_.beginProcessingActivity(std::move(phase), std::move(provider), expected, std::move(notice),
                                            std::move(cancel), now(), phaseTimingLog);
}

// --- Language model ------------------------------------------------------------------------

void StatusManager::setLlmUnavailable(bool unavailable) {
    const auto& banner = actionBanner();
    if (!unavailable && banner && banner->kind.is(ActionBanner::Kind::Case::llmUnavailable))
        setActionBanner(std::nullopt);
    languageModel_.setLlmUnavailable(unavailable);
}

bool StatusManager::isAcceleratorServing() const {
    return consentedCloudAccelerator(settings_) && acceleratorEngineActive();
}

std::optional<QString> StatusManager::cloudProviderLabel() const {
    if (isAPIMode()) return llmCloudProviderName();
    if (isAcceleratorServing()) return acceleratorProviderLabel();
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
