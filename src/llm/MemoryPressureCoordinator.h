#pragma once

#include "llm/LLMManaging.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace mb {

class AppSettings;
class StatusManager;

// Decides when the on-device model has to leave memory and unloads it, never during a job:
// an unload asked for while the model is in use waits for the last use to end. Main thread only.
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
    // Unloads the model, tells the user and counts the unload.
    void unloadForMemory() override;
    void stop() override;

    // Set by the language-model manager.
    std::function<QCoro::Task<void>()> unloadLLM;
    std::function<QString()> getLoadedLLMModel;
    std::function<void(const QString&)> setLoadedLLMModel;
    std::function<bool()> isBusyCheck;
    std::function<void()> cancelBackgroundLLMTask;
    std::function<void()> startBackgroundLLMLoad;

    // The last unload was for memory; cleared when a load starts.
    bool lastUnloadWasForMemory = false;

private:
    QCoro::Task<void> runUnload(std::shared_ptr<bool> cancelled);

    StatusManager& status_;
    AppSettings& settings_;
    bool pendingMemoryUnload_ = false;
    int modelUseCount_ = 0;
    std::shared_ptr<bool> unloadCancelled_;  // the running unload's flag
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mb
