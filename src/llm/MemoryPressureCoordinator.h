#pragma once

#include "llm/LLMManaging.h"
#include "llm/MemoryInfo.h"
#include "llm/MemoryPressureTracker.h"
#include "models/ModelInfo.h"
#include "platform/async/AsyncClock.h"
#include "platform/async/CancellationToken.h"
#include "platform/memory/MemoryPressureSource.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mb {

class AppSettings;
class StatusManager;

// Decides when the on-device model has to leave memory and unloads it, never during a job:
// an unload asked for while the model is in use waits for the last use to end. Reloads it
// later by itself with a growing back-off, and raises the lighter-model recommendation.
// Main thread only; the pressure source reports on its own thread and is carried here.
class MemoryPressureCoordinator : public MemoryPressureCoordinating {
public:
    MemoryPressureCoordinator(StatusManager& status, AppSettings& settings);
    ~MemoryPressureCoordinator() override;

    bool pendingMemoryUnload() const override { return pendingMemoryUnload_; }
    void setPendingMemoryUnload(bool pending) override { pendingMemoryUnload_ = pending; }
    int modelUseCount() const override { return modelUseCount_; }
    void beginModelUse() { ++modelUseCount_; }
    // Never below 0; reaching 0 runs an unload deferred while the model was in use, unless busy.
    void endModelUse();
    // Unloads the model, tells the user, counts the unload and schedules the automatic reload.
    void unloadForMemory() override;
    // Cancels the pressure source and the reload, unload and re-check tasks.
    void stop() override;

    // Installs the pressure source once.
    void startMonitoring();
    bool isMonitoring() const { return memoryPressureSource_ != nullptr; }
    void handleMemoryPressure(PressureLevel level, const MemoryInfo& info);
    void scheduleAutoReload(std::chrono::milliseconds delay);
    QCoro::Task<void> attemptAutoReload();
    // MiB the selected model needs: its catalogue size (2.8 GB when unknown) plus 1500.
    quint64 requiredMemoryMB() const;
    // Sets the memory recommendation when the machine and the model call for one.
    void updateMemoryBanner();

    // MemAvailable at or below this (MiB) counts as low memory, for a machine of totalMB.
    static quint64 lowMemoryThresholdMB(quint64 totalMB);

    MemoryPressureTracker& pressureTracker() { return *pressureTracker_; }
    std::optional<std::chrono::milliseconds> lastScheduledAutoReloadDelay() const { return lastScheduledAutoReloadDelay_; }

    // Set by the language-model manager.
    std::function<QCoro::Task<void>()> unloadLLM;
    std::function<QString()> getLoadedLLMModel;
    std::function<void(const QString&)> setLoadedLLMModel;
    std::function<bool()> isBusyCheck;
    std::function<void()> cancelBackgroundLLMTask;
    std::function<void()> startBackgroundLLMLoad;

    // The last unload was for memory; cleared when a load starts.
    bool lastUnloadWasForMemory = false;

    // What the reload and the manager measure with; replaceable.
    std::function<MemoryInfo()> memoryInfoProvider = [] { return MemoryInfo::current(); };
    // Tests replace these: the fresh measurement of the event handler and the re-check, the
    // clock of the waits and dates, the installed memory, the catalogue and the source.
    std::function<MemoryInfo()> measureNow = [] { return MemoryInfo::current(); };
    AsyncClock clock = AsyncClock::continuous();
    std::function<quint64()> physicalMemoryBytes;
    std::function<QList<ModelInfo>()> catalogueModels;  // general then translation models
    std::function<QList<ModelInfo>()> generalModels;
    std::function<std::unique_ptr<MemoryPressureSource>()> makePressureSource;

private:
    QCoro::Task<void> runUnload(CancellationToken cancelled);
    QCoro::Task<void> recheckAfterDelay(std::chrono::seconds delay, CancellationToken cancelled);
    QCoro::Task<void> runAutoReload(std::chrono::milliseconds delay, CancellationToken cancelled);
    void logPressureEvent(PressureLevel level);
    void ignore(const QString& reason);
    QString loadedModel() const;
    bool isBusy() const;
    std::optional<ModelInfo> selectedModel() const;

    StatusManager& status_;
    AppSettings& settings_;
    std::unique_ptr<MemoryPressureTracker> pressureTracker_;
    std::optional<CancellationToken> autoReloadTask_;
    std::optional<CancellationToken> unloadTask_;
    std::optional<CancellationToken> delayedRecheckTask_;
    std::unique_ptr<MemoryPressureSource> memoryPressureSource_;
    bool pendingMemoryUnload_ = false;
    int modelUseCount_ = 0;
    std::optional<std::chrono::milliseconds> lastScheduledAutoReloadDelay_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mb
