/*
 * Builds the application's engines, recorder, hot keys and capture controller, wires them
 * together, and turns key presses, menu commands and device events into starts and stops of
 * captures. The constructor only assembles the parts; startUp then cleans up old data and starts
 * the engines, and setUpHotkeys runs last, because a key press needs a loaded engine. A key press
 * passes the busy rule and the open-notice check before it reaches the recording controller. A
 * session that still needs the recording notice stops halfway, with the previous mode and the
 * intended action remembered, and goes on in recordingNoticeAccepted or is undone by
 * restoreModeBeforeNotice. status_ is the shared state these decisions read, and coroutines test a
 * weak pointer before they touch the controller again after a wait.
 */
#include "app/AppController.h"

#include "app/PersistenceErrorObserver.h"
#include "app/ReviewPrompter.h"
#include "audio/AudioDeviceManager.h"
#include "audio/AudioRecorder.h"
#include "audio/MeetingAudioBuffer.h"
#include "cleanup/CustomDictionary.h"
#include "dictation/HotkeyBusyHUD.h"
#include "dictation/HotkeyController.h"
#include "dictation/RecordingController.h"
#include "formats/FormatLibrary.h"
#include "history/RecordingLibrary.h"
#include "history/ReprocessService.h"
#include "history/TranscriptionHistory.h"
#include "llm/LLMManager.h"
#include "llm/accelerators/CommandLineAccelerators.h"
#include "menubar/SessionLanguageHint.h"
#include "models/ModelFileManager.h"
#include "models/ModelStorageMigration.h"
#include "notes/MeetingStore.h"
#include "platform/keychain/KeychainStoring.h"
#include "platform/log/Logger.h"
#include "preview/ResultPreviewController.h"
#include "sessions/RecordingConsentSheet.h"
#include "sessions/SpillRecoveryModel.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "speech/manager/EngineManager.h"
#include "speech/manager/STTManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace mb {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("AppController", text); }

// Each flag is set once both of its deletions have succeeded, or when no keyring service can be
// reached. Until then the purge is tried again at the next start.
constexpr auto didClearRetiredAccountTokensKey = "didClearRetiredAccountTokens";
constexpr auto didPurgeRetiredBYOKKeysKey = "didPurgeRetiredBYOKKeys";

QString creditsService() { return appBundleIdentifier() + QStringLiteral(".credits"); }
QString apiKeysService() { return appBundleIdentifier() + QStringLiteral(".apikeys"); }

// A Secret Service that runs, or that the session bus starts on demand.
bool secretServiceOnSessionBus() {
    const QString name = QStringLiteral("org.freedesktop.secrets");
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a connection there is no interface to ask, so a missing session bus counts as no
    // Secret Service.
    QDBusConnectionInterface* iface = bus.isConnected() ? bus.interface() : nullptr;
    if (!iface) return false;
    if (iface->isServiceRegistered(name).value()) return true;
    // Reached only when no service runs yet: a name the bus can activate is enough, since the
    // first call to it would start the service.
    const QDBusReply<QStringList> activatable = iface->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(name);
}

// Talk is the one mode with the quick profile; any other mode falls to the session profile.
CaptureProfile profileOf(RecordingMode mode) {
    return mode == RecordingMode::talk ? CaptureProfile::quick : CaptureProfile::session;
}

}  // namespace

// The status, settings, history, meeting store and dictionary are kept as references, so they must
// outlive the controller. A recorder or spill folder in parts replaces the real one, and an unset
// one falls back to it.
AppController::AppController(StatusManager& status, AppSettings& settings, TranscriptionHistory& history,
                             MeetingStore& meetingStore, CustomDictionary& customDictionary,
                             std::shared_ptr<TranscriptionEngineProtocol> whisperEngine,
                             std::shared_ptr<LLMEngineProtocol> llmEngine, Parts parts, QObject* parent)
    : QObject(parent),
      status_(status),
      settings_(settings),
      history_(history),
      meetingStore_(meetingStore),
      customDictionary_(customDictionary) {
    // 1–2. The hot keys with their own manager, the notice limiter, the clock and the HUD.
    hotkeyController_ = std::make_unique<HotkeyController>();
    // These hooks are plain members, so a caller can replace them after construction. The HUD and
    // review hooks are tested before each call and may be empty; keychain is called without a test
    // and must stay set.
    presentHotkeyBusyHUD = [](const QString& text) { HotkeyBusyHUD::shared().show(text); };
    recordDictationForReview = [](bool busy) { ReviewPrompter::shared().recordDictation(busy); };
    keychain = [] () -> KeychainStoring& { return sharedKeychainStore(); };
    keychainReachable = secretServiceOnSessionBus;

    // 3–4. The engines: the speech manager over the application's Whisper engine, the
    // language-model manager, both inside the engine manager.
    auto stt = std::make_unique<STTManager>(status_, settings_, std::move(whisperEngine));
    // The factory holds settings by reference and builds the engine when the manager asks for it,
    // not here.
    LLMManager::EngineFactory makeEngine = [&settings] { return EngineManager::makeOnDeviceLLMEngine(settings); };
    // An engine passed in takes the place of the on-device one, and each call of the factory then
    // hands back that same shared instance.
    if (llmEngine) makeEngine = [llmEngine] { return llmEngine; };
    auto llm = std::make_shared<LLMManager>(status_, settings_, std::move(makeEngine));
    CommandLineAccelerators::install(*llm, settings_);
    llm->wirePressureCoordinator();
    // A plain pointer that owns nothing: the local shared pointer ends with this constructor, so
    // the manager lives on through the share given to engineManager_ on the next line.
    llmManager_ = llm.get();
    engineManager_ = std::make_unique<EngineManager>(status_, settings_, std::move(stt), llm);
    engineManager_->wireCallbacks();

    // 5. The engine provider: closures over this controller, which lives as long as the process.
    EngineProvider provider;
    // The closures ask the managers at the moment of the call instead of holding an engine, so a
    // capture that starts after a reload gets the engine that is current then.
    provider.getTranscriptionEngine = [this] { return engineManager_->sttManager().transcriptionEngine(); };
    provider.getLLMEngine = [this] { return llmManager_->llmEngine(); };
    provider.prepareForMode = [this](RecordingMode mode) { return engineManager_->prepareForMode(mode); };
    provider.prepareForMeetingPromotion = [this] { engineManager_->prepareForMeetingPromotion(); };
    provider.ensureMeetingSummaryReady = [this](std::chrono::milliseconds t, CancellationToken cancellation) {
        return llmManager_->ensureMeetingSummaryReady(t, std::move(cancellation));
    };
    provider.ensureOnDeviceReady = [this](std::chrono::milliseconds t) { return llmManager_->ensureOnDeviceReady(t); };
    provider.meetingSummaryReadiness = [this] { return engineManager_->summaryReadiness(); };
    provider.beginModelUse = [this] { llmManager_->coordinator().beginModelUse(); };
    provider.endModelUse = [this] { llmManager_->endModelUse(); };
    provider.getJobRouter = [this] { return llmManager_->makeJobRouter(); };

    // 6–7. The recorder, the spill folder and the capture controller, which scans for
    // unfinished session recordings as it is made.
    std::unique_ptr<AudioRecorderControlling> recorder =
        parts.recorder ? std::move(parts.recorder) : std::make_unique<AudioRecorder>();
    const QString spills = parts.spillDirectory.isEmpty() ? MeetingAudioBuffer::spillDirectory() : parts.spillDirectory;
    recordingController_ = std::make_unique<RecordingController>(
        status_, settings_, history_, customDictionary_, provider, meetingStore_, FormatLibrary::shared(),
        std::make_unique<ResultPreviewController>(), std::move(recorder), spills,
        std::make_unique<SpillRecoveryModel>());

    // 8. Callbacks, each holding the controller weakly.
    QPointer<AppController> self(this);
    // Both keys are released here, whichever of them began the capture.
    recordingController_->onResetToggleState = [self] {
        if (!self) return;
        self->hotkeyController_->hotkeyManager().isHotkeyDown = false;
        self->hotkeyController_->hotkeyManager().isMeetingHotkeyDown = false;
    };
    wireCallbacks();
    // The weak pointer goes to the inner coroutine as a parameter, because parameters are copied
    // into the coroutine's frame. A capture would live in the lambda object, which may be gone by
    // the time the coroutine resumes. The other nested lambdas here follow the same pattern.
    recordingController_->onDrainPendingReloads = [self]() -> QCoro::Task<void> {
        return [](QPointer<AppController> s) -> QCoro::Task<void> {
            if (s) co_await s->drainPendingReloads();
        }(self);
    };
    recordingController_->onRecordingComplete = [self] {
        if (self) self->countDictationForReview();
    };
    // A controller that is gone counts as not busy, so it cannot hold up the engine manager.
    engineManager_->isBusyCheck = [self] { return self && self->isBusyForEngines(); };

    // 9. The library, the reprocessing service and the persistence-error observer (started
    // by the start sequence).
    recordingLibrary_ = std::make_unique<RecordingLibrary>(history_, meetingStore_);
    reprocessService_ = std::make_unique<ReprocessService>(ReprocessService{
        ReprocessProvider::live(*llmManager_, settings_, customDictionary_), recordingLibrary_.get()});
    persistenceErrorObserver_ = std::make_unique<PersistenceErrorObserver>(history_, meetingStore_, customDictionary_,
                                                                           status_);
}

AppController::~AppController() = default;

// ---- The busy rule and the notices ------------------------------------------------------------

bool AppController::isBusy(const AppStatus& status) {
    // Launching counts as busy too, which is what keeps the keys from starting a capture while the
    // models load. Ready and error are not busy, so a key press after an error is let through.
    return status.is(AppStatus::Case::launching) || status.is(AppStatus::Case::recording) ||
           status.is(AppStatus::Case::processing);
}

QString AppController::busyNoticeText(bool launching) {
    return launching ? tr("Loading models...") : tr("Recording is busy — wait for the current dictation to finish.");
}

void AppController::showBusyNotice(bool fromSessionKey) {
    // One answer from the limiter covers both the toast and the HUD, so they appear together or
    // not at all.
    if (!hotkeyBusyToastLimiter.shouldShow(now())) return;
    const AppStatus& s = status_.status();
    QString text;
    // Promotion is offered only for the session key during a running talk capture. While launching
    // or processing there is no dictation left to promote, so the general text is used.
    if (fromSessionKey && s.is(AppStatus::Case::recording) &&
        recordingController_->recorder().mode() == RecordingMode::talk)
        text = tr("A dictation is running — to turn it into a session, choose “Promote to Session” in the menu bar.");
    else
        text = busyNoticeText(s.is(AppStatus::Case::launching));
    status_.showToast(text);
    if (presentHotkeyBusyHUD) presentHotkeyBusyHUD(text);
}

// Asks the same limiter as the busy and open-notice messages, so a burst of different refusals
// shares one limit.
void AppController::showRateLimitedHUD(const QString& text) {
    if (hotkeyBusyToastLimiter.shouldShow(now()) && presentHotkeyBusyHUD) presentHotkeyBusyHUD(text);
}

// Returns true when the key press has been dealt with and the caller must not start anything.
bool AppController::noticeStillOpen() {
    if (!status_.pendingSessionNotice()) return false;
    Logger::hotkey().debug("⌨ Hotkey ignored — recording notice still open");
    if (hotkeyBusyToastLimiter.shouldShow(now()) && presentHotkeyBusyHUD)
        presentHotkeyBusyHUD(tr("Confirm the recording notice in the menu bar first."));
    // Outside the limiter on purpose of order: even when the HUD text is held back, each press
    // brings the menu with the waiting notice forward again.
    if (presentMenuSurface) presentMenuSurface();
    return true;
}

// Mode and format change together, so that the format in use belongs to the capture profile about
// to run.
void AppController::applyCaptureMode(RecordingMode mode) {
    status_.setRecordingMode(mode);
    FormatLibrary::shared().activateLastFormat(profileOf(mode));
}

// ---- Hot-key handlers ---------------------------------------------------------------------

bool AppController::refusedByBusyRule(bool fromSessionKey) {
    // True means the press was refused and the user told, as far as the limiter allows. Callers
    // must return without starting a capture.
    if (!isBusy(status_.status())) return false;
    if (fromSessionKey)
        Logger::hotkey().debug("⌨ Meeting key ignored — busy (status={})", pub(statusLogText(status_.status())));
    else
        Logger::hotkey().debug("⌨ Talk key ignored — busy (status={})", pub(statusLogText(status_.status())));
    showBusyNotice(fromSessionKey);
    return true;
}

QCoro::Task<void> AppController::talkKeyDown() {
    // The busy rule comes first and short-circuits: during a capture the user sees the busy
    // notice, and the menu with a pending notice is not brought forward.
    if (refusedByBusyRule(false) || noticeStillOpen()) co_return;
    // The talk key follows the mode chosen in the menu. In meeting mode it starts a session, but
    // where sessions are unavailable it falls through and dictates, and applyCaptureMode below
    // sets the mode back to talk.
    if (status_.recordingMode() == RecordingMode::meeting && sessionCaptureAvailable) {
        co_await startSessionPath(false);
        co_return;
    }
    applyCaptureMode(RecordingMode::talk);
    co_await recordingController_->startRecording();
}

// The release is passed on without looking at the status; whether there is anything to stop is
// left to the recording controller, which is told what triggered the stop.
QCoro::Task<void> AppController::talkKeyUp() { co_await recordingController_->stopCapture(CaptureStopTrigger::talkKeyRelease); }

QCoro::Task<void> AppController::meetingKeyDown() {
    if (refusedByBusyRule(true) || noticeStillOpen()) co_return;
    co_await startSessionPath(false);
}

QCoro::Task<void> AppController::meetingKeyUp() {
    if (recordingController_) co_await recordingController_->stopMeetingRecording();
}

// Outside a capture the error becomes the application's status. During one, replacing the status
// would hide the running capture from code that tests for it: stopSession, for example, does
// nothing unless the status is recording.
void AppController::hotkeyErrorOccurred(const QString& message) {
    status_.setHotkeyErrorMessage(message);
    const AppStatus& s = status_.status();
    if (s.is(AppStatus::Case::recording) || s.is(AppStatus::Case::processing)) {
        Logger::hotkey().error("Hotkey error during a capture, status kept: {}", pub(message));
        status_.setHotkeyInactive(true);
        return;
    }
    status_.setStatus(AppStatus::error(message));
}

void AppController::markReady(bool tapActive) {
    // Without a loaded Whisper model the application cannot dictate, so the status and launch
    // phase stay as they are.
    if (engineManager_->sttManager().loadedWhisperModel().isEmpty()) return;
    if (status_.launchPhase() != LaunchPhase::ready) status_.setLaunchPhase(LaunchPhase::ready);
    status_.setStatus(AppStatus::ready());
    if (tapActive)
        status_.appendBackendLog(QStringLiteral("Ready! Hold ") + settings_.hotkeyName() + QStringLiteral(" to dictate."));
    // Ready does not imply working hot keys: with no tap the status is still ready, so the menu
    // can be used, and the keys are marked inactive.
    status_.setHotkeyInactive(!tapActive);
}

void AppController::hotkeyBecameActive() {
    const AppStatus& s = status_.status();
    // Ready is set only with a model loaded and no capture in progress. The log line and the
    // cleared inactive flag below apply in each case, since the keys themselves do work now.
    if (!engineManager_->sttManager().loadedWhisperModel().isEmpty() && !s.is(AppStatus::Case::recording) &&
        !s.is(AppStatus::Case::processing))
        status_.setStatus(AppStatus::ready());
    status_.appendBackendLog(QStringLiteral("Hotkey active! Hold ") + settings_.hotkeyName() + QStringLiteral(" to dictate."));
    status_.setHotkeyInactive(false);
}

// ---- Menu commands --------------------------------------------------------------------------

QString AppController::sessionsUnavailableText() { return tr("Sessions are not available yet in this version."); }

// The common way into a session for both keys and the menu button. It either starts the recording
// or ends with the notice pending, in which case recordingNoticeAccepted does the start.
QCoro::Task<void> AppController::startSessionPath(bool fromMenuButton) {
    if (!sessionCaptureAvailable) {
        Logger::hotkey().info("⌨ Session start ignored — sessions are not available in this build");
        if (hotkeyBusyToastLimiter.shouldShow(now())) {
            status_.showToast(sessionsUnavailableText());
            if (presentHotkeyBusyHUD) presentHotkeyBusyHUD(sessionsUnavailableText());
        }
        co_return;
    }
    // Key presses have already passed refusedByBusyRule, so only the menu button is tested here.
    // Its toast skips the limiter, so each click gets an answer.
    if (fromMenuButton && isBusy(status_.status())) {
        Logger::hotkey().debug("Session button ignored — busy (status={})", pub(statusLogText(status_.status())));
        status_.showToast(busyNoticeText(status_.status().is(AppStatus::Case::launching)));
        if (presentMenuSurface) presentMenuSurface();
        co_return;
    }
    // Must be read before applyCaptureMode overwrites it. From talk mode, for example, talk is
    // saved and meeting applied; declining the notice then puts talk back.
    recordingModeBeforeNotice = status_.recordingMode();
    applyCaptureMode(RecordingMode::meeting);
    if (settings_.needsRecordingNotice()) {
        presentSessionNotice();
        co_return;
    }
    showSessionLanguageHint();
    co_await recordingController_->startMeetingRecording();
}

QCoro::Task<void> AppController::sessionButtonPressed() { co_await startSessionPath(true); }

QCoro::Task<void> AppController::stopSession() {
    if (status_.status().is(AppStatus::Case::recording)) co_await recordingController_->stopMeetingRecording();
}

// The flag is set before the menu is presented, because showRecordingConsentSheet refuses to make
// a sheet while no notice is pending.
void AppController::presentSessionNotice() {
    status_.setPendingSessionNotice(true);
    if (presentMenuSurface) presentMenuSurface();
}

QCoro::Task<void> AppController::recordingNoticeAccepted() {
    // Copied before the pending flag is cleared: that change is signalled, and
    // restoreModeBeforeNotice, which others may run, resets the member to startSession.
    const PendingNoticeAction action = pendingNoticeAction;
    status_.setPendingSessionNotice(false);
    QPointer<AppController> self(this);
    if (action == PendingNoticeAction::promote) {
        const bool promoted = co_await recordingController_->promoteToMeeting();
        // The controller may have been destroyed while the promotion was awaited, so no member may
        // be touched before this test.
        if (!self) co_return;
        if (promoted) {
            // The acknowledgement is stored only once the promotion has succeeded. After a refused
            // one the setting is untouched, and the next attempt asks again.
            settings_.setRecordingNoticeAcknowledgedAt(QDateTime::currentDateTimeUtc());
            pendingNoticeAction = PendingNoticeAction::startSession;
            recordingModeBeforeNotice.reset();
        } else {
            Logger::hotkey().debug("Recording notice accepted but promotion refused");
            restoreModeBeforeNotice();
            status_.showToast(tr("The dictation already ended — it could not be turned into a session."));
            if (presentMenuSurface) presentMenuSurface();
        }
        co_return;
    }
    // The status is tested again because it may have changed while the notice was open. A refusal
    // here also leaves the notice unacknowledged and restores the earlier mode.
    if (isBusy(status_.status())) {
        Logger::hotkey().debug("Recording notice accepted but start refused — busy (status={})",
                               pub(statusLogText(status_.status())));
        restoreModeBeforeNotice();
        status_.showToast(busyNoticeText(status_.status().is(AppStatus::Case::launching)));
        if (presentMenuSurface) presentMenuSurface();
        co_return;
    }
    settings_.setRecordingNoticeAcknowledgedAt(QDateTime::currentDateTimeUtc());
    // The start is now certain to be tried, so the saved mode is dropped; a later restore must not
    // bring back a mode from before this session.
    recordingModeBeforeNotice.reset();
    pendingNoticeAction = PendingNoticeAction::startSession;
    showSessionLanguageHint();
    co_await recordingController_->startMeetingRecording();
}

QCoro::Task<void> AppController::promoteToSession() {
    if (settings_.needsRecordingNotice()) {
        // Unlike a session start, the mode is only saved and not changed here, as the dictation is
        // still running. The action tells recordingNoticeAccepted to promote it instead of
        // starting a new recording.
        recordingModeBeforeNotice = status_.recordingMode();
        pendingNoticeAction = PendingNoticeAction::promote;
        presentSessionNotice();
        co_return;
    }
    QPointer<AppController> self(this);
    const bool promoted = co_await recordingController_->promoteToMeeting();
    // When the promotion worked there is nothing left to say; only a refusal is reported.
    if (!self || promoted) co_return;
    status_.showToast(tr("The dictation already ended — it could not be turned into a session."));
}

QDialog* AppController::showRecordingConsentSheet(QWidget* parent) {
    // Returns null when no notice is pending or a sheet is already held, so callers must be ready
    // for no sheet.
    if (!status_.pendingSessionNotice() || consentSheet_) return nullptr;
    QPointer<AppController> self(this);
    auto* sheet = new RecordingConsentSheet(
        [self] {
            if (!self) return;
            // Started without being awaited, since a button callback cannot wait; the coroutine
            // runs on by itself and holds the controller weakly.
            [](QPointer<AppController> controller) -> QCoro::Task<void> {
                if (controller) co_await controller->recordingNoticeAccepted();
            }(self);
        },
        [self] {
            if (!self) return;
            // Declining clears the flag, which also takes the sheet down through the connection
            // made below, and then returns to the mode from before the notice.
            if (self->status_.pendingSessionNotice()) self->status_.setPendingSessionNotice(false);
            self->restoreModeBeforeNotice();
        },
        parent);
    // Window modality needs a parent window to block; without one the sheet stands alone.
    if (parent) sheet->setWindowModality(Qt::WindowModal);
    consentSheet_ = sheet;
    // The sheet never closes itself: it goes once the notice is no longer pending.
    connect(&status_, &StatusManager::pendingSessionNoticeChanged, sheet, [this, sheet] {
        // The sheet is the connection's context object, so the connection ends with it and the
        // captured pointer is not used afterwards.
        if (status_.pendingSessionNotice()) return;
        sheet->hide();
        // Deleted later and not at once, because the flag may have been cleared from one of the
        // sheet's own callbacks, which is then still running.
        sheet->deleteLater();
    });
    Logger::hotkey().info("Recording notice shown");
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
    return sheet;
}

// With no saved mode the current one is left alone, so a second call changes nothing more. The
// action returns to startSession in either case, so a declined promotion cannot leak into the next
// notice.
void AppController::restoreModeBeforeNotice() {
    if (recordingModeBeforeNotice) applyCaptureMode(*recordingModeBeforeNotice);
    pendingNoticeAction = PendingNoticeAction::startSession;
    recordingModeBeforeNotice.reset();
}

void AppController::selectFormat(const OutputFormat& format) {
    FormatLibrary::shared().chooseFormat(format.id);
    // The mode is set directly because applyCaptureMode would also activate the profile's last
    // format, and here the format is the user's explicit choice.
    status_.setRecordingMode(format.engine == Format::meeting ? RecordingMode::meeting : RecordingMode::talk);
}

void AppController::talkHotkeyChanged() {
    hotkeyController_->updateTalkHotkey(settings_);
    status_.setIsToggleMode(settings_.hotkeyToggleMode());
}

void AppController::retryHotkeySetup() {
    // The status turns ready only if the restart reports success; otherwise it keeps whatever the
    // failure left.
    if (hotkeyController_->restart(settings_)) hotkeyBecameActive();
    status_.setIsToggleMode(settings_.hotkeyToggleMode());
}

void AppController::showSessionLanguageHint() {
    if (status_.sessionLanguageHintShown()) return;
    // The shown flag is set only when there is a banner. If the languages give no reason for a
    // hint, the check runs again at the next session.
    if (auto banner = sessionLanguageHint(settings_.inputLanguage(), preferredSystemLanguage())) {
        status_.setSessionLanguageHintShown(true);
        status_.setActionBanner(std::move(banner));
    }
}

// ---- Start sequence -------------------------------------------------------------------------

QString AppController::modelCompilationCachePath() {
    // An empty result means the platform names no cache folder; startUp tests for that before it
    // looks for the path.
    const QStringList caches = QStandardPaths::standardLocations(QStandardPaths::GenericCacheLocation);
    if (caches.isEmpty()) return {};
    return QDir(caches.front()).filePath(appBundleIdentifier() + QStringLiteral("/com.apple.e5rt.e5bundlecache"));
}

void AppController::purgeRetiredAccountTokens() {
    UserDefaults& defaults = settings_.defaults();
    if (defaults.boolValue(QLatin1String(didClearRetiredAccountTokensKey)).value_or(false)) return;
    KeychainStoring& store = keychain();
    // Both removals run before their results are combined, so a failure of the first does not keep
    // the second item from being deleted.
    const bool access = store.remove(creditsService(), QStringLiteral("access-token"));
    const bool refresh = store.remove(creditsService(), QStringLiteral("refresh-token"));
    if (access && refresh) {
        defaults.setBool(QLatin1String(didClearRetiredAccountTokensKey), true);
        Logger::auth().info("Cleared retired account tokens (one-time migration)");
    } else {
        Logger::auth().error("Retired account token purge incomplete — retrying on next launch");
    }
}

// True only when this call completed the purge. False covers both a purge done earlier and one
// that failed, so it does not by itself signal an error.
bool AppController::purgeRetiredAPIKeys(KeychainStoring& store, UserDefaults& defaults) {
    if (defaults.boolValue(QLatin1String(didPurgeRetiredBYOKKeysKey)).value_or(false)) return false;
    const bool openai = store.remove(apiKeysService(), QStringLiteral("openai-api-key"));
    const bool anthropic = store.remove(apiKeysService(), QStringLiteral("anthropic-api-key"));
    if (openai && anthropic) {
        defaults.setBool(QLatin1String(didPurgeRetiredBYOKKeysKey), true);
        Logger::auth().info("Cleared retired BYO API keys (one-time migration)");
        return true;
    }
    Logger::auth().error("Retired API key purge incomplete — retrying on next launch");
    return false;
}

void AppController::purgeRetiredKeychainItems() {
    UserDefaults& defaults = settings_.defaults();
    const QLatin1String tokens(didClearRetiredAccountTokensKey), keys(didPurgeRetiredBYOKKeysKey);
    // Tested first so that, once both flags are set, later starts ask neither the session bus nor
    // the keyring.
    if (defaults.boolValue(tokens).value_or(false) && defaults.boolValue(keys).value_or(false)) return;
    // An empty hook counts as reachable, and the deletions are then tried.
    if (keychainReachable && !keychainReachable()) {
        // Nothing can hold the items where no keyring service runs or can be started; trying
        // the deletions would fail the same way at every start.
        defaults.setBool(tokens, true);
        defaults.setBool(keys, true);
        Logger::auth().info("No keyring service on the session bus — the retired keychain items need no purge");
        return;
    }
    purgeRetiredAccountTokens();
    purgeRetiredAPIKeys(keychain(), defaults);
}

// Also runs again through the restart closure below, so each one-time step is guarded by its own
// stored flag.
QCoro::Task<void> AppController::startUp() {
    Q_EMIT startUpBegan();
    // Set before any work, because launching is a busy state and refuses key presses until the
    // sequence is through.
    status_.setStatus(AppStatus::launching(tr("Preparing speech model...")));
    if (status_.launchPhase() != LaunchPhase::downloading) status_.setLaunchPhase(LaunchPhase::downloading);
    purgeRetiredKeychainItems();

    UserDefaults& defaults = settings_.defaults();
    if (!defaults.boolValue(AppSettings::e5rtCacheClearedKey).value_or(false)) {
        const QString cache = modelCompilationCachePath();
        if (!cache.isEmpty() && QFileInfo::exists(cache)) {
            if (QDir(cache).removeRecursively())
                Logger::general().info("Cleared corrupt E5RT cache (one-time migration)");
            else
                Logger::general().error("Failed to clear E5RT cache: {}", pub(cache));
        }
        defaults.setBool(AppSettings::e5rtCacheClearedKey, true);  // attempted once, whatever came of it
    }

    // Comes before the engine manager starts, which needs the model files in their final place.
    // Models that must be downloaded again are only logged and do not stop the start.
    const ModelStorageMigrationResult migration =
        ModelStorageMigration::runIfNeeded(ModelFileManager::standard(), std::nullopt, std::nullopt, defaults);
    if (!migration.needsRedownload.isEmpty())
        Logger::model().error("ModelStorageMigration: {} model(s) need re-download after migration: {}",
                              qint64(migration.needsRedownload.size()), pub(migration.needsRedownload.join(QStringLiteral(", "))));

    QPointer<AppController> self(this);
    std::function<void()> restart = [self] {
        if (!self) return;
        // A restart is handed to scheduleReload instead of calling startUp directly, so the engine
        // manager decides when it runs.
        self->engineManager_->scheduleReload([self](CancellationToken) -> QCoro::Task<void> {
            return [](QPointer<AppController> s) -> QCoro::Task<void> {
                if (s) co_await s->startUp();
            }(self);
        });
    };
    co_await engineManager_->start(std::move(restart));
    if (!self) co_return;
    setUpHotkeys();
}

void AppController::setUpHotkeys() {
    // After a failed engine start nothing below is wired. A later startUp that succeeds comes
    // through here again and does it then.
    if (status_.status().is(AppStatus::Case::error)) return;
    // A repeated start keeps the hot keys already set up; the steps after this block run each
    // time.
    if (!hotkeyController_->hotkeySetUp()) {
        QPointer<AppController> self(this);
        // Turns a member function into a handler that holds the controller weakly, so a key event
        // that arrives after its destruction does nothing.
        auto relay = [self](QCoro::Task<void> (AppController::*handler)()) {
            return [self, handler]() -> QCoro::Task<> {
                return [](QPointer<AppController> s, QCoro::Task<void> (AppController::*h)()) -> QCoro::Task<> {
                    if (s) co_await ((*s).*h)();
                }(self, handler);
            };
        };
        HotkeyController::Handlers handlers;
        handlers.onTalkKeyDown = relay(&AppController::talkKeyDown);
        handlers.onTalkKeyUp = relay(&AppController::talkKeyUp);
        handlers.onSessionKeyDown = relay(&AppController::meetingKeyDown);
        handlers.onSessionKeyUp = relay(&AppController::meetingKeyUp);
        handlers.onError = [self](const QString& message) {
            if (self) self->hotkeyErrorOccurred(message);
        };
        handlers.onReady = [self](const QString&) {
            if (self) self->hotkeyBecameActive();
        };
        hotkeyController_->setUp(settings_, std::move(handlers));
    }
    wireAudioDeviceHandlers();
    QPointer<AppController> self(this);
    recordingController_->selectedDeviceIDProvider = [self]() -> std::optional<AudioDeviceID> {
        // No device manager means no chosen device, reported the same way as a controller that is
        // gone.
        if (!self || !self->audioDeviceManager) return std::nullopt;
        return self->audioDeviceManager->selectedDeviceID();
    };
    // Must follow the hot-key setup: whether an event tap exists by now decides if the keys are
    // marked active or inactive.
    markReady(hotkeyController_->hotkeyManager().eventTap() != nullptr);
    hotkeyController_->startObservingKeyboardLayout(settings_);
    engineManager_->startObserving();
    engineManager_->showCloudRetirementNoticeIfNeeded();
    if (persistenceErrorObserver_) persistenceErrorObserver_->start();
}

void AppController::shutdown() {
    engineManager_->shutdown();
    hotkeyController_->tearDown();
    recordingController_->recorder().shutdown();
}

// ---- Callbacks and device events ---------------------------------------------------------------

void AppController::wireCallbacks() {
    QPointer<AppController> self(this);
    HotkeyManager& manager = hotkeyController_->hotkeyManager();
    // A session counts as running by the recorder's mode, not by the status, which would not tell
    // a session from a dictation.
    manager.isSessionCaptureRunning = [self] {
        return self && self->recordingController_ &&
               self->recordingController_->recorder().mode() == RecordingMode::meeting;
    };
    manager.isTalkCaptureRunning = [self] {
        if (!self || !self->recordingController_) return false;
        // In meeting mode the talk key starts sessions too, so a running session counts as its
        // capture while that mode is selected. With talk selected during a session the answer is
        // false, and the talk key does not own the session.
        if (self->recordingController_->recorder().mode() == RecordingMode::meeting)
            return self->status_.recordingMode() == RecordingMode::meeting;
        return self->status_.status().is(AppStatus::Case::recording);
    };
    // The time of the key press travels along, so the recording controller can relate the discard
    // to the press that caused it.
    hotkeyController_->onDiscardRecording = [self](ContinuousClock::time_point keyDownAt) -> QCoro::Task<> {
        return [](QPointer<AppController> s, ContinuousClock::time_point at) -> QCoro::Task<> {
            if (s && s->recordingController_) co_await s->recordingController_->discardTalkCapture(at);
        }(self, keyDownAt);
    };
    recordingController_->onHoldModeTap = [self](const QString& text) {
        if (self) self->showRateLimitedHUD(text);
    };
}

void AppController::wireAudioDeviceHandlers() {
    QPointer<AppController> self(this);
    auto startOnMain = [self](QCoro::Task<void> (AppController::*handler)()) {
        return [self, handler] {
            // The notifications may come from another thread, so the work is posted to the
            // application's thread, and the controller is used only there. The queued connection
            // also means the stop never runs inside the callback that reported the change.
            QMetaObject::invokeMethod(
                qApp,
                [self, handler] {
                    startDetachedTask([self, handler](CancellationToken) -> QCoro::Task<void> {
                        return [](QPointer<AppController> s, QCoro::Task<void> (AppController::*h)()) -> QCoro::Task<void> {
                            if (s) co_await ((*s).*h)();
                        }(self, handler);
                    });
                },
                Qt::QueuedConnection);
        };
    };
    if (audioDeviceManager) audioDeviceManager->setOnSelectedDeviceDisconnected(startOnMain(&AppController::audioDeviceDisconnected));
    recordingController_->recorder().setOnConfigurationChange(startOnMain(&AppController::audioConfigurationChanged));
}

QCoro::Task<void> AppController::audioDeviceDisconnected() {
    // Taken before the wait: the log line at the end is written even when nothing was recording,
    // but only if the controller still exists.
    QPointer<AppController> self(this);
    const QString line = QStringLiteral("Audio device disconnected. Using default microphone.");
    if (status_.status().is(AppStatus::Case::recording)) {
        // The engine lines are not on screen once the start is over: a capture the device
        // took away says why it ended, as it ends (a session's stop waits for its window).
        status_.showToast(line);
        co_await recordingController_->stopCapture(CaptureStopTrigger::audioDeviceLost);
    }
    if (!self) co_return;
    status_.appendBackendLog(line);
}

QCoro::Task<void> AppController::audioConfigurationChanged() {
    // A configuration change matters only to a running capture; otherwise it passes without a
    // toast or a log line, unlike a lost device.
    if (!status_.status().is(AppStatus::Case::recording)) co_return;
    QPointer<AppController> self(this);
    const QString line = QStringLiteral("Audio configuration changed. Recording stopped.");
    // Shown before the stop is awaited, so the reason is on screen while the capture is still
    // ending.
    status_.showToast(line);
    co_await recordingController_->stopCapture(CaptureStopTrigger::audioDeviceLost);
    if (!self) co_return;
    status_.appendBackendLog(line);
}

void AppController::countDictationForReview() {
    const AppStatus& s = status_.status();
    const bool busy = s.is(AppStatus::Case::recording) || s.is(AppStatus::Case::processing);
    UserDefaults& defaults = settings_.defaults();
    // A missing count reads as 0, so the first completed dictation stores 1.
    const qint64 count = defaults.integerValue(AppSettings::reviewPromptDictationCountKey).value_or(0);
    defaults.setInteger(AppSettings::reviewPromptDictationCountKey, count + 1);
    if (recordDictationForReview) recordDictationForReview(busy);
}

bool AppController::isBusyForEngines() const { return isBusy(status_.status()); }

QCoro::Task<void> AppController::drainPendingReloads() {
    const AppStatus& s = status_.status();
    // Reloads run only in the two idle states. In any other, launching and processing included,
    // they stay pending until a later call finds the application idle.
    if (s.is(AppStatus::Case::ready) || s.is(AppStatus::Case::error)) {
        co_await engineManager_->drainPendingReloads();
        co_return;
    }
    Logger::model().info("Pending reloads NOT drained — a capture is running; deferred to the next idle drain");
}

}  // namespace mb
