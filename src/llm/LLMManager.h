#pragma once

#include "llm/LLMJobRouter.h"
#include "llm/LLMManaging.h"
#include "llm/LLMEngineProtocol.h"
#include "llm/MemoryPressureCoordinator.h"
#include "platform/async/SettingWatch.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace mb {

class AppSettings;
class StatusManager;

// The language-model manager: owns the on-device engine and its memory coordinator, loads
// the selected model in the background with progress, shows failures, unloads it in raw
// mode. The command-line accelerators and the session readiness are not part of this
// build: the chain stays empty and the readiness answers unavailable. Main thread only.
class LLMManager : public QObject, public LLMManaging {
    Q_OBJECT
public:
    using EngineFactory = std::function<std::shared_ptr<LLMEngineProtocol>()>;

    // The engine comes from the factory, made once here.
    LLMManager(StatusManager& status, AppSettings& settings, EngineFactory makeEngine, QObject* parent = nullptr);
    // With an engine given by the wiring, or the on-device engine when none is.
    LLMManager(StatusManager& status, AppSettings& settings, std::shared_ptr<LLMEngineProtocol> injected = nullptr,
               QObject* parent = nullptr);
    // The on-device engine over the runtime, reading the input-language setting.
    static std::shared_ptr<LLMEngineProtocol> makeOnDeviceEngine(AppSettings& settings);

    const std::shared_ptr<LLMEngineProtocol>& llmEngine() const { return llmEngine_; }
    MemoryPressureCoordinating& pressureCoordinator() override { return coordinator_; }
    MemoryPressureCoordinator& coordinator() { return coordinator_; }
    // Gives the coordinator its six closures, each holding the manager weakly.
    void wirePressureCoordinator();
    void endModelUse();

    void setIsBusyProvider(std::function<bool()> isBusy) override { isBusy_ = std::move(isBusy); }
    void setIsWhisperModelLoaded(std::function<bool()> isLoaded) override { isWhisperLoaded_ = std::move(isLoaded); }
    bool pendingLLMReload() const override { return pendingLLMReload_; }
    void setPendingLLMReload(bool pending) override { pendingLLMReload_ = pending; }
    ReconcileTask pendingAcceleratorReconcile() const override { return nullptr; }
    int acceleratorGeneration() const override { return acceleratorGeneration_; }
    void setAcceleratorGeneration(int generation) override { acceleratorGeneration_ = generation; }
    void clearAcceleratorEngines() override {}
    void startMemoryPressureMonitoring() override;
    void startBackgroundLoad() override;
    void loadIfNeeded() override;
    void reloadModel() override;
    void cancelBackgroundLoad(const QString& reason) override;
    ReconcileTask scheduleAcceleratorReconcile() override { return nullptr; }
    // Arms the watches of the selected model and the mode; the accelerator ones come with the chain.
    void observeAcceleratorSettings() override;
    bool isAcceleratorActive() const override { return false; }
    QCoro::Task<void> warmUpForSessionSummary(ReconcileTask reconcile) override;
    QCoro::Task<MeetingSummaryLLMReadiness> onDeviceReadiness() override;
    QCoro::Task<MeetingSummaryLLMReadiness> ensureMeetingSummaryReady(std::chrono::milliseconds timeout);
    QCoro::Task<MeetingSummaryLLMReadiness> ensureOnDeviceReady(std::chrono::milliseconds timeout);

    // A router over this manager's engines, each read at the call; the manager is held weakly.
    std::shared_ptr<LLMJobRouter> makeJobRouter();

    static QString noLocalModelText();

    // The id of the on-device model whose background load runs; none while no load runs.
    std::optional<QString> loadingLLMModel() const { return loadingLLMModel_; }
    const QString& loadedLLMModel() const { return loadedLLMModel_; }
    const std::optional<QString>& unavailableLLMModel() const { return unavailableLLMModel_; }

    // Starts a load when the selected model is not the one loaded (in any mode).
    void ensureLoadStarted();
    // The handlers of the selected-model and mode settings.
    void onActiveModelChanged();
    void applyModeChange();
    // Shows a load's progress (byte counts).
    void reportLoadProgress(const LLMLoadProgress& progress);
    // Runs on the main thread after the on-device model has loaded.
    std::function<void()> onModelLoaded = [] {};

Q_SIGNALS:
    void loadingLLMModelChanged();

private:
    StatusManager& status_;
    AppSettings& settings_;
    EngineFactory makeEngine_;
    std::shared_ptr<LLMEngineProtocol> llmEngine_;
    MemoryPressureCoordinator coordinator_;
    std::function<bool()> isBusy_ = [] { return false; };
    std::function<bool()> isWhisperLoaded_ = [] { return false; };
    bool pendingLLMReload_ = false;
    int acceleratorGeneration_ = 0;
    QCoro::Task<void> runBackgroundLoad(QString model, CancellationToken cancellation);
    // Each reports the next change of its setting once; its handler arms it again.
    SettingWatch activeModelWatch_;
    SettingWatch modeWatch_;
    QCoro::Task<void> unloadForRawMode();
    bool needsLoad() const;
    void readyIfLaunching(bool logReady);

    QString loadedLLMModel_;
    std::optional<QString> unavailableLLMModel_;
    std::optional<QString> loadingLLMModel_;
    // The running background load's cancellation; none when no load runs.
    std::optional<CancellationToken> backgroundLLMTask_;
};

}  // namespace mb
