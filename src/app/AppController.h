#pragma once

#include "audio/AudioRecorderControlling.h"
#include "core/RecordingMode.h"
#include "core/OutputFormat.h"
#include "platform/clock/ContinuousClock.h"
#include "core/AppStatus.h"
#include "settings/ToastRateLimiter.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QWidget;

namespace mb {

class AppSettings;
class AudioDeviceManager;
class CustomDictionary;
class EngineManager;
class HotkeyController;
class KeychainStoring;
class LLMManager;
class MeetingStore;
class PersistenceErrorObserver;
class RecordingController;
class RecordingLibrary;
class RecordingConsentSheet;
class ReprocessService;
class StatusManager;
class TranscriptionEngineProtocol;
class TranscriptionHistory;
class UserDefaults;
class LLMEngineProtocol;

// The central wiring object: owns the hot keys, the engines, the capture controller and the
// services around them, turns hot-key presses and menu commands into captures (refusing
// them while busy, with a rate-limited notice), runs the start sequence and answers the
// callbacks of the objects it owns. Every closure it lends holds it weakly.
// Main thread only.
class AppController : public QObject {
    Q_OBJECT
public:
    enum class PendingNoticeAction { startSession, promote };

    // What the controller is built from; the graph it builds inside is its own.
    struct Parts {
        // The capture device; a real recorder when absent.
        std::unique_ptr<AudioRecorderControlling> recorder;
        // The folder of session spills; the default spill folder when empty.
        QString spillDirectory;
    };

    AppController(StatusManager& status, AppSettings& settings, TranscriptionHistory& history,
                  MeetingStore& meetingStore, CustomDictionary& customDictionary,
                  std::shared_ptr<TranscriptionEngineProtocol> whisperEngine,
                  std::shared_ptr<LLMEngineProtocol> llmEngine = nullptr, Parts parts = {}, QObject* parent = nullptr);
    ~AppController() override;

    StatusManager& status() const { return status_; }
    AppSettings& settings() const { return settings_; }
    TranscriptionHistory& history() const { return history_; }
    HotkeyController& hotkeyController() const { return *hotkeyController_; }
    EngineManager& engineManager() const { return *engineManager_; }
    LLMManager& llmManager() const { return *llmManager_; }
    RecordingController* recordingController() const { return recordingController_.get(); }
    RecordingLibrary* recordingLibrary() const { return recordingLibrary_.get(); }
    ReprocessService* reprocessService() const { return reprocessService_.get(); }
    PersistenceErrorObserver* persistenceErrorObserver() const { return persistenceErrorObserver_.get(); }

    // Set right after construction.
    QPointer<AudioDeviceManager> audioDeviceManager;
    // Opens the menu-bar popover; given by the application object.
    std::function<void()> presentMenuSurface;
    PendingNoticeAction pendingNoticeAction = PendingNoticeAction::startSession;
    std::optional<RecordingMode> recordingModeBeforeNotice;
    // Whether sessions can be recorded. Without them the Session key changes no mode and
    // raises no notice, and a stored session mode never keeps the Talk key from dictating.
    bool sessionCaptureAvailable = true;
    static QString sessionsUnavailableText();
    ToastRateLimiter hotkeyBusyToastLimiter{std::chrono::seconds(5), std::nullopt};
    std::function<ContinuousClock::time_point()> now = [] { return ContinuousClock::now(); };
    std::function<void(const QString&)> presentHotkeyBusyHUD;
    // Counts a finished capture for the review prompt, told whether the program is busy.
    std::function<void(bool isBusy)> recordDictationForReview;
    // The store the one-time keychain purges delete from.
    std::function<KeychainStoring&()> keychain;
    // Whether that store's service exists at all (a Secret Service on the session bus,
    // running or started on demand); without one nothing can hold the retired items.
    std::function<bool()> keychainReachable;

    // --- Hot-key handlers ----------------------------------------------------------------
    QCoro::Task<void> talkKeyDown();
    QCoro::Task<void> talkKeyUp();
    QCoro::Task<void> meetingKeyDown();
    QCoro::Task<void> meetingKeyUp();
    void hotkeyErrorOccurred(const QString& message);
    void hotkeyBecameActive();

    // --- Menu and settings commands -------------------------------------------------------
    QCoro::Task<void> sessionButtonPressed();
    QCoro::Task<void> stopSession();
    void presentSessionNotice();
    QCoro::Task<void> recordingNoticeAccepted();
    void restoreModeBeforeNotice();
    // The menu's "Promote to Session": at once when the notice was acknowledged, else after it.
    QCoro::Task<void> promoteToSession();
    // Shows the recording notice while it is pending (one sheet at a time); its buttons
    // accept the notice or cancel it, and it closes once the notice is no longer pending.
    // Over `parent` (window-modal) when given, the menu being where the notice is asked;
    // none while a sheet is up or no notice is pending.
    QDialog* showRecordingConsentSheet(QWidget* parent = nullptr);
    void selectFormat(const OutputFormat& format);
    void talkHotkeyChanged();
    void retryHotkeySetup();

    // --- Start sequence and teardown -------------------------------------------------------
    QCoro::Task<void> startUp();
    void purgeRetiredAccountTokens();
    static bool purgeRetiredAPIKeys(KeychainStoring& keychain, UserDefaults& defaults);
    // The start sequence's two purges; where no keyring service exists both count as done.
    void purgeRetiredKeychainItems();
    void setUpHotkeys();
    void shutdown();

    // --- Internals, public for their tests --------------------------------------------------
    static bool isBusy(const AppStatus& status);
    void showBusyNotice(bool fromSessionKey);
    void showRateLimitedHUD(const QString& text);
    static QString busyNoticeText(bool launching);
    bool noticeStillOpen();
    void applyCaptureMode(RecordingMode mode);
    void showSessionLanguageHint();
    void markReady(bool tapActive);
    void wireCallbacks();
    void wireAudioDeviceHandlers();
    void countDictationForReview();
    bool isBusyForEngines() const;
    QCoro::Task<void> drainPendingReloads();
    QCoro::Task<void> audioDeviceDisconnected();
    QCoro::Task<void> audioConfigurationChanged();
    // The compiled-model cache the one-time clean-up removes.
    static QString modelCompilationCachePath();

Q_SIGNALS:
    // Each run of the start sequence, whoever asked for it, as it begins.
    void startUpBegan();

private:
    QCoro::Task<void> startSessionPath(bool fromMenuButton);
    // A key press refused while busy: logged and answered with the busy notice.
    bool refusedByBusyRule(bool fromSessionKey);

    StatusManager& status_;
    AppSettings& settings_;
    TranscriptionHistory& history_;
    MeetingStore& meetingStore_;
    CustomDictionary& customDictionary_;
    std::unique_ptr<HotkeyController> hotkeyController_;
    std::unique_ptr<EngineManager> engineManager_;
    LLMManager* llmManager_ = nullptr;  // owned by the engine manager
    std::unique_ptr<RecordingController> recordingController_;
    std::unique_ptr<RecordingLibrary> recordingLibrary_;
    std::unique_ptr<ReprocessService> reprocessService_;
    std::unique_ptr<PersistenceErrorObserver> persistenceErrorObserver_;
    QPointer<RecordingConsentSheet> consentSheet_;
};

}  // namespace mb
