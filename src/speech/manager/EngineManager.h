#pragma once

#include "core/RecordingMode.h"
#include "llm/MeetingSummaryLLMReadiness.h"
#include "speech/manager/BackendSwitchObserver.h"
#include "speech/manager/STTManager.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#ifndef Q_MOC_RUN
#include "llm/LLMEngineProtocol.h"
#include "llm/LLMManaging.h"
#include "platform/async/CancellationToken.h"
#endif

namespace mb {

class AppSettings;
class StatusManager;

// The one object through which the application drives both engine managers: it owns the
// speech and the language-model manager, wires their callbacks, starts them at launch,
// prepares them before a capture, carries out the reloads and the engine switch deferred
// while the application was busy, runs reloads and reruns of the start sequence as one
// replaceable task, shows the cloud-retirement notice and stops them at quit. Holds no
// engine work of its own. Main thread only.
class EngineManager : public QObject {
    Q_OBJECT
public:
    using Work = STTManager::ReloadWork;

    EngineManager(StatusManager& status, AppSettings& settings, std::unique_ptr<STTManager> sttManager,
                  std::shared_ptr<LLMManaging> llmManager, QObject* parent = nullptr);
    ~EngineManager() override;

    StatusManager& status() const { return status_; }
    AppSettings& settings() const { return settings_; }
    STTManager& sttManager() const { return *sttManager_; }
    LLMManaging& llmManager() const { return *llmManager_; }
    BackendSwitchObserver* backendObserver() const { return backendObserver_.get(); }

    // Installs the managers' callbacks, each holding this manager weakly.
    void wireCallbacks();
    // The launch: network monitor, memory-pressure source, the language model in the
    // background, then the speech model, awaited.
    QCoro::Task<void> start(std::function<void()> restartLaunch, CancellationToken cancellation = {});
    // Arms the model watch and the accelerator watches and replaces the backend switch observer.
    void startObserving();
    void showCloudRetirementNoticeIfNeeded();
    QCoro::Task<void> prepareForMode(RecordingMode mode);
    void prepareForMeetingPromotion();
    QCoro::Task<MeetingSummaryLLMReadiness> summaryReadiness();
    // The work deferred while the application was busy, in order: memory, speech, language model, switch.
    QCoro::Task<void> drainPendingReloads();
    // Runs the work as the one replaceable reload task; a rerun of the start sequence.
    void scheduleReload(Work work);
    void shutdown();

    // The injected busy test, or launching, recording or processing.
    bool isBusy() const;
    bool isSpeechModelLoaded() const { return !sttManager_->loadedWhisperModel().isEmpty(); }

    // Replaces the status-derived busy test when set.
    std::function<bool()> isBusyCheck;
    // Logs the memory figures with a label.
    std::function<void(const QString& label)> logMemory;

    static QString cloudRetirementNotice();
    // The factory of the language-model manager's on-device engine.
    static std::shared_ptr<LLMEngineProtocol> makeOnDeviceLLMEngine(AppSettings& settings);

private:
    struct ReloadTask {
        CancellationToken cancellation;
        std::shared_ptr<QCoro::Task<void>> task;
    };

    static QCoro::Task<void> runReload(QPointer<EngineManager> self, Work work, CancellationToken cancellation,
                                       bool drainSwitchAfter);
    static QCoro::Task<void> warmUpForSessionSummary(std::weak_ptr<LLMManaging> llm, LLMManaging::ReconcileTask reconcile);
    void replaceReloadTask(Work work, bool drainSwitchAfter);
    void scheduleSpeechReload(Work work);

    StatusManager& status_;
    AppSettings& settings_;
    std::unique_ptr<STTManager> sttManager_;
    std::shared_ptr<LLMManaging> llmManager_;
    std::optional<ReloadTask> reloadTask_;
    std::unique_ptr<BackendSwitchObserver> backendObserver_;
};

}  // namespace mb
