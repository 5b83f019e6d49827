#pragma once

#include <QObject>

#include <memory>

namespace mb {

class AppController;
class AppDelegate;
class AppSettings;
class AppStatus;
class AppTerminationGate;
class AudioDeviceManager;
class CustomDictionary;
class FormatLibrary;
class MeetingStore;
class ModelManager;
class OnboardingControllerStart;
class OnboardingWindowController;
class RecordingController;
class TranscriptionEngine;
class TranscriptionHistory;
class FileLogSink;
class InstanceActivationServer;
class StatusManager;
class StatusObserver;
class MenuBarManager;
class SettingsWindow;
struct MenuCommands;
class UpdateDelegate;
class UpdateFeed;
class UpdateRelaunchGuard;

// The application object: builds every long-lived object in one fixed order on the main
// thread, decides how the engines start, and tears the graph down on termination.
// Main thread only.
class MurmurbridgeApp : public QObject {
    Q_OBJECT
public:
    MurmurbridgeApp();
    ~MurmurbridgeApp() override;

    // False when start-up ended early (unsupported processor); the caller exits.
    bool startedUp() const { return startedUp_; }

    AppSettings& settings() const { return *settings_; }
    StatusManager& status() const { return *status_; }
    AppDelegate& delegate() const { return *appDelegate_; }
    TranscriptionHistory& history() const { return *history_; }
    AppController* appController() const { return appController_.get(); }
    ModelManager& modelManager() const { return *modelManager_; }

    // An update's relaunch waits while a capture records or processes and while a Talk
    // preview is on screen (its text is not yet delivered); a session window does not count.
    static bool isBusyForRelaunch(const AppStatus& status, const RecordingController* recording);
    // The last step of a quit before the process ends: the stores write on threads of their
    // own, so each one's writes still running or queued land (and are handed back) first.
    static void waitForStoreWrites(MeetingStore* meetings, TranscriptionHistory* history, FormatLibrary* formats);

private:
    void willTerminate();
    // What the menu asks of the controller, each closure holding it weakly.
    MenuCommands menuCommands();
    void openSettingsWindow();

    std::unique_ptr<AppDelegate> appDelegate_;
    std::unique_ptr<OnboardingWindowController> onboardingController_;
    // The start hand-off outlives the window: a deferred start waits for the model after it.
    std::shared_ptr<OnboardingControllerStart> onboardingStart_;
    AppSettings* settings_ = nullptr;  // the shared instance
    std::unique_ptr<StatusManager> status_;
    std::unique_ptr<TranscriptionHistory> history_;
    std::unique_ptr<CustomDictionary> customDictionary_;
    std::unique_ptr<ModelManager> modelManager_;
    std::unique_ptr<AudioDeviceManager> audioDeviceManager_;
    std::unique_ptr<MeetingStore> meetingStore_;
    std::unique_ptr<AppController> appController_;
    std::unique_ptr<StatusObserver> statusObserver_;
    std::unique_ptr<FileLogSink> fileLogSink_;
    std::unique_ptr<AppTerminationGate> gate_;
    std::unique_ptr<UpdateRelaunchGuard> relaunchGuard_;
    std::unique_ptr<UpdateDelegate> updateDelegate_;
    std::unique_ptr<UpdateFeed> updater_;
    std::unique_ptr<MenuBarManager> menuBar_;
    // Built at its first opening and kept.
    std::unique_ptr<SettingsWindow> settingsWindow_;
    std::unique_ptr<InstanceActivationServer> activation_;
    bool startedUp_ = false;
};

}  // namespace mb
