#pragma once

#include "llm/LLMJobRouter.h"
#include "llm/LLMManaging.h"
#include "llm/LLMEngineProtocol.h"
#include "llm/MemoryPressureCoordinator.h"
#include "core/ActionBanner.h"
#include "core/CloudAccelerator.h"
#include "platform/async/AsyncClock.h"
#include "platform/async/SettingWatch.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace mb {

class AppSettings;
class StatusManager;

// The language-model manager: owns the on-device engine and its memory coordinator, loads
// the selected model in the background with progress, shows failures, unloads it in raw
// mode; keeps the chain of consented command-line accelerators (probed off the main
// thread), routes each job and answers whether a model can write session notes.
// Main thread only.
class LLMManager : public QObject, public LLMManaging {
    Q_OBJECT
public:
    using EngineFactory = std::function<std::shared_ptr<LLMEngineProtocol>()>;
    using EnginePtr = std::shared_ptr<LLMEngineProtocol>;

    // What a probe found for one command-line tool.
    struct AcceleratorAvailability {
        bool isUsable = false;
        std::optional<QString> binaryPath;
        bool operator==(const AcceleratorAvailability&) const = default;
    };
    // The chosen tool and every consented tool, the chosen one first.
    struct ConsentedSelection {
        CloudAccelerator chosen;
        QList<CloudAccelerator> providers;
        bool operator==(const ConsentedSelection&) const = default;
    };
    using AvailabilityTable = std::map<CloudAccelerator, AcceleratorAvailability>;
    // Blocks for the tool's status command; never called on the main thread by the reconcile.
    using AcceleratorProbe = std::function<AcceleratorAvailability(CloudAccelerator)>;
    // Builds the engine of a usable tool over the on-device fallback.
    using AcceleratorEngineMaker =
        std::function<EnginePtr(CloudAccelerator, const AcceleratorAvailability&, EnginePtr fallback)>;
    // The notice stored for a stood-down provider name, if any.
    using StandDownLookup = std::function<std::optional<QString>(const QString& providerName)>;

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
    ReconcileTask pendingAcceleratorReconcile() const override { return pendingAcceleratorReconcile_; }
    int acceleratorGeneration() const override { return acceleratorGeneration_; }
    void setAcceleratorGeneration(int generation) override { acceleratorGeneration_ = generation; }
    void clearAcceleratorEngines() override { acceleratorEngines_.clear(); }
    void startMemoryPressureMonitoring() override;
    void startBackgroundLoad() override;
    void loadIfNeeded() override;
    void reloadModel() override;
    void cancelBackgroundLoad(const QString& reason) override;
    ReconcileTask scheduleAcceleratorReconcile() override;
    // Arms the watches of the selected model and the mode, runs a first reconcile and arms
    // the watch of the accelerator settings.
    void observeAcceleratorSettings() override;
    bool isAcceleratorActive() const override;
    QCoro::Task<void> warmUpForSessionSummary(ReconcileTask reconcile) override;
    QCoro::Task<MeetingSummaryLLMReadiness> onDeviceReadiness() override;
    QCoro::Task<MeetingSummaryLLMReadiness> ensureMeetingSummaryReady(std::chrono::milliseconds timeout,
                                                                      CancellationToken cancellation = {});
    QCoro::Task<MeetingSummaryLLMReadiness> ensureOnDeviceReady(std::chrono::milliseconds timeout,
                                                                CancellationToken cancellation = {});
    // Starts the load when it may, then waits while the model loads, up to the limit.
    QCoro::Task<void> waitForOnDeviceReadiness(std::chrono::milliseconds limit, CancellationToken cancellation = {});
    bool canStartOnDeviceLoad() const;
    bool memoryRecoveredSinceUnload() const;

    // --- The accelerator chain ---
    std::optional<ConsentedSelection> consentedAccelerator() const;
    // Outdates any reconcile in flight and answers the consented selection; without one the
    // chain is emptied at once.
    std::optional<ConsentedSelection> resolveAccelerator();
    // Resolves at once, drops the tools no longer consented, then probes in the background.
    void onAcceleratorSettingsChanged();
    void rebuildAcceleratorChain(CloudAccelerator chosen, const QList<CloudAccelerator>& providers,
                                 const AvailabilityTable& table);
    EnginePtr makeAcceleratorEngine(CloudAccelerator provider, const AcceleratorAvailability& availability) const;
    bool isOptedIn(LLMJob job) const;
    std::optional<ActionBanner> standDownNotice(std::optional<CloudAccelerator> provider) const;
    // "Murmurbridge skips <name> until you restart it."
    static QString standDownMessage(CloudAccelerator provider);
    void refreshStandDownBanner();
    const std::vector<EnginePtr>& acceleratorEngines() const { return acceleratorEngines_; }

    AcceleratorProbe acceleratorProbe = [](CloudAccelerator) { return AcceleratorAvailability{}; };
    AcceleratorEngineMaker acceleratorEngineMaker;
    StandDownLookup standDownLookup = [](const QString&) { return std::optional<QString>(); };
    // The clock of the readiness waits.
    AsyncClock clock = AsyncClock::continuous();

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
    SettingWatch acceleratorWatch_;
    std::vector<EnginePtr> acceleratorEngines_;
    ReconcileTask pendingAcceleratorReconcile_;
    ReconcileTask startReconcile(const ConsentedSelection& selection);
    static QCoro::Task<void> reconcile(QPointer<LLMManager> self, std::shared_ptr<const ConsentedSelection> selection,
                                       AcceleratorProbe probe, int generation);
    void applyChain(std::vector<EnginePtr> engines);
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
