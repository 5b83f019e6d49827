#pragma once

#include "llm/LLMManaging.h"

#include <QStringList>

namespace mb::test {

// A language-model manager that records what the engine manager asks of it, in order.
class FakeLLMManager final : public LLMManaging, public MemoryPressureCoordinating {
public:
    QStringList calls;
    std::function<bool()> isBusyProvider;
    std::function<bool()> isWhisperModelLoaded;
    bool pendingReload = false;
    bool pendingUnload = false;
    int useCount = 0;
    int generation = 0;
    bool acceleratorActive = false;
    ReconcileTask reconcile;
    MeetingSummaryLLMReadiness onDevice = MeetingSummaryLLMReadiness::loading(0.5);

    void setIsBusyProvider(std::function<bool()> f) override { isBusyProvider = std::move(f); }
    void setIsWhisperModelLoaded(std::function<bool()> f) override { isWhisperModelLoaded = std::move(f); }
    bool pendingLLMReload() const override { return pendingReload; }
    void setPendingLLMReload(bool p) override { pendingReload = p; }
    ReconcileTask pendingAcceleratorReconcile() const override { return reconcile; }
    int acceleratorGeneration() const override { return generation; }
    void setAcceleratorGeneration(int g) override { generation = g; }
    void clearAcceleratorEngines() override { calls << QStringLiteral("clearAcceleratorEngines"); }
    MemoryPressureCoordinating& pressureCoordinator() override { return *this; }
    void startMemoryPressureMonitoring() override { calls << QStringLiteral("startMemoryPressureMonitoring"); }
    void startBackgroundLoad() override { calls << QStringLiteral("startBackgroundLoad"); }
    void loadIfNeeded() override { calls << QStringLiteral("loadIfNeeded"); }
    void reloadModel() override { calls << QStringLiteral("reloadModel"); }
    void cancelBackgroundLoad(const QString& reason) override { calls << QStringLiteral("cancelBackgroundLoad:") + reason; }
    ReconcileTask scheduleAcceleratorReconcile() override {
        calls << QStringLiteral("scheduleAcceleratorReconcile");
        return reconcile;
    }
    void observeAcceleratorSettings() override { calls << QStringLiteral("observeAcceleratorSettings"); }
    bool isAcceleratorActive() const override { return acceleratorActive; }
    QCoro::Task<void> warmUpForSessionSummary(ReconcileTask r) override {
        calls << (r ? QStringLiteral("warmUp:reconcile") : QStringLiteral("warmUp"));
        co_return;
    }
    QCoro::Task<MeetingSummaryLLMReadiness> onDeviceReadiness() override { co_return onDevice; }

    bool pendingMemoryUnload() const override { return pendingUnload; }
    void setPendingMemoryUnload(bool p) override { pendingUnload = p; }
    int modelUseCount() const override { return useCount; }
    void unloadForMemory() override { calls << QStringLiteral("unloadForMemory"); }
    void stop() override { calls << QStringLiteral("stopPressure"); }
};

}  // namespace mb::test
