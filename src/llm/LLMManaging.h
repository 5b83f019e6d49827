#pragma once

#include "llm/MeetingSummaryLLMReadiness.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace mb {

// What the engine manager asks of the memory-pressure coordinator. Main thread only.
class MemoryPressureCoordinating {
public:
    virtual ~MemoryPressureCoordinating() = default;

    // An unload was deferred while the application was busy.
    virtual bool pendingMemoryUnload() const = 0;
    virtual void setPendingMemoryUnload(bool pending) = 0;
    // Language-model uses in progress.
    virtual int modelUseCount() const = 0;
    // Unloads the model, records the unload and schedules the automatic reload.
    virtual void unloadForMemory() = 0;
    // Cancels the pressure source and its reload, unload and re-check tasks.
    virtual void stop() = 0;
};

// What the engine manager drives of the language-model manager, which it owns.
// Main thread only.
class LLMManaging {
public:
    // A running accelerator reconcile; several may wait for its end.
    using ReconcileTask = std::shared_ptr<QCoro::Task<void>>;

    virtual ~LLMManaging() = default;

    // Whether a capture or a load is in progress.
    virtual void setIsBusyProvider(std::function<bool()> isBusy) = 0;
    // Whether the speech model is loaded.
    virtual void setIsWhisperModelLoaded(std::function<bool()> isLoaded) = 0;

    // A model change arrived while the application was busy.
    virtual bool pendingLLMReload() const = 0;
    virtual void setPendingLLMReload(bool pending) = 0;
    // The reconcile still running, none when there is none.
    virtual ReconcileTask pendingAcceleratorReconcile() const = 0;
    // Bumped to discard a reconcile that is still in flight.
    virtual int acceleratorGeneration() const = 0;
    virtual void setAcceleratorGeneration(int generation) = 0;
    virtual void clearAcceleratorEngines() = 0;
    virtual MemoryPressureCoordinating& pressureCoordinator() = 0;

    // Installs the memory-pressure source once.
    virtual void startMemoryPressureMonitoring() = 0;
    // Starts loading the selected on-device model and returns at once.
    virtual void startBackgroundLoad() = 0;
    // Starts the background load when text processing is on and the selected model is not loaded.
    virtual void loadIfNeeded() = 0;
    // Reloads the selected model after a model change, unless text processing is off.
    virtual void reloadModel() = 0;
    virtual void cancelBackgroundLoad(const QString& reason) = 0;
    // Starts resolving the selected accelerator and returns that work; none when none is selected.
    virtual ReconcileTask scheduleAcceleratorReconcile() = 0;
    // Arms the watches of the accelerator settings and runs a first reconcile.
    virtual void observeAcceleratorSettings() = 0;
    virtual bool isAcceleratorActive() const = 0;
    // Waits for the reconcile, then makes sure the on-device model loads unless notes go to an accelerator.
    virtual QCoro::Task<void> warmUpForSessionSummary(ReconcileTask reconcile) = 0;
    virtual QCoro::Task<MeetingSummaryLLMReadiness> onDeviceReadiness() = 0;
};

}  // namespace mb
