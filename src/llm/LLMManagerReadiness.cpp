// Whether a language model can write session notes now, and the bounded waits for the
// on-device model. Every answer is read off the manager, the coordinator and the status at
// the moment of asking; a wait starts the load at most once and never cancels it.
#include "llm/LLMManager.h"

#include "platform/log/Logger.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>

namespace mb {

namespace {

using Readiness = MeetingSummaryLLMReadiness;
constexpr std::chrono::milliseconds pollInterval{250};

QString tr(const char* text) { return QCoreApplication::translate("LLMManager", text); }
QString notLoadedText() { return tr("On-device language model is not loaded for session summaries."); }

}  // namespace

bool LLMManager::canStartOnDeviceLoad() const {
    const QString selected = settings_.activeLLMModel();
    if (selected.isEmpty() || status_.llmLoading()) return false;
    // A model that failed is not retried from here.
    return !(status_.llmUnavailable() && unavailableLLMModel_ == selected);
}

bool LLMManager::memoryRecoveredSinceUnload() const {
    return status_.llmUnavailable() && coordinator_.lastUnloadWasForMemory &&
           coordinator_.requiredMemoryMB() < coordinator_.memoryInfoProvider().availableMB;
}

QCoro::Task<MeetingSummaryLLMReadiness> LLMManager::onDeviceReadiness() {
    if (!llmEngine_->isAvailable()) co_return Readiness::unavailable(tr("Session summaries run on-device."));
    if (status_.llmLoading()) co_return Readiness::loading(status_.llmProgress(), status_.llmProgressDetail());
    const QString selected = settings_.activeLLMModel();
    if (status_.llmUnavailable() && !memoryRecoveredSinceUnload() &&
        (!unavailableLLMModel_ || *unavailableLLMModel_ == selected)) {
        const QString reason = status_.llmUnavailableReason().trimmed();
        co_return Readiness::failed(reason.isEmpty() ? tr("Language model failed to load.") : reason);
    }
    if (coordinator_.lastUnloadWasForMemory &&
        !(coordinator_.requiredMemoryMB() < coordinator_.memoryInfoProvider().availableMB))
        co_return Readiness::failed(tr("Unloaded due to low memory"));
    if (selected.isEmpty()) co_return Readiness::unavailable(tr("No on-device language model is selected."));
    if (loadedLLMModel_ != selected || loadedLLMModel_.isEmpty()) co_return Readiness::unavailable(notLoadedText());
    std::shared_ptr<LLMEngineProtocol> engine = llmEngine_;
    const bool loaded = co_await engine->isLoaded();
    co_return loaded ? Readiness::ready() : Readiness::unavailable(notLoadedText());
}

QCoro::Task<void> LLMManager::waitForOnDeviceReadiness(std::chrono::milliseconds limit,
                                                       CancellationToken cancellation) {
    QPointer<LLMManager> self(this);
    const Readiness first = co_await onDeviceReadiness();
    if (!self) co_return;
    switch (first.kind()) {
    case Readiness::Case::failed:
    case Readiness::Case::ready:
    case Readiness::Case::cancelled: co_return;
    case Readiness::Case::unavailable:
        if (!canStartOnDeviceLoad()) co_return;
        Logger::model().info("Accelerator fell through — warming the on-device summary model now");
        startBackgroundLoad();
        break;
    case Readiness::Case::loading:
    case Readiness::Case::timedOut: break;
    }
    const AsyncClock waits = clock;
    const auto deadline = waits.now() + limit;
    while (waits.now() < deadline && !cancellation.isCancelled()) {
        if (!self) co_return;
        const Readiness r = co_await self->onDeviceReadiness();
        if (!self || !r.is(Readiness::Case::loading)) co_return;
        if (!co_await waits.sleepUntil(waits.now() + pollInterval, cancellation)) co_return;
    }
}

QCoro::Task<MeetingSummaryLLMReadiness> LLMManager::ensureOnDeviceReady(std::chrono::milliseconds limit,
                                                                        CancellationToken cancellation) {
    if (cancellation.isCancelled()) co_return Readiness::cancelled();
    QPointer<LLMManager> self(this);
    co_await waitForOnDeviceReadiness(limit, cancellation);
    if (cancellation.isCancelled()) co_return Readiness::cancelled();
    if (!self) co_return Readiness::cancelled();
    const Readiness r = co_await onDeviceReadiness();
    if (r.is(Readiness::Case::loading)) co_return Readiness::timedOut();
    if (r.is(Readiness::Case::unavailable) && r.text() == notLoadedText())
        co_return Readiness::unavailable(noLocalModelText());
    co_return r;
}

QCoro::Task<MeetingSummaryLLMReadiness> LLMManager::ensureMeetingSummaryReady(std::chrono::milliseconds limit,
                                                                              CancellationToken cancellation) {
    if (cancellation.isCancelled()) co_return Readiness::cancelled();
    QPointer<LLMManager> self(this);
    // The reconcile is read afresh each time: a later one replaces the handle.
    const auto awaitReconcile = [&self]() -> QCoro::Task<bool> {
        const ReconcileTask pending = self ? self->pendingAcceleratorReconcile_ : nullptr;
        if (pending) co_await *pending;
        co_return bool(self);
    };
    if (!co_await awaitReconcile()) co_return Readiness::cancelled();
    if (isAcceleratorActive()) co_return Readiness::ready();
    const Readiness first = co_await onDeviceReadiness();
    if (!self) co_return Readiness::cancelled();
    switch (first.kind()) {
    case Readiness::Case::failed:
    case Readiness::Case::ready:
    case Readiness::Case::timedOut:
    case Readiness::Case::cancelled: co_return first;
    case Readiness::Case::unavailable:
        if (!canStartOnDeviceLoad()) co_return first;
        startBackgroundLoad();
        break;
    case Readiness::Case::loading: break;
    }
    const AsyncClock waits = clock;
    const auto deadline = waits.now() + limit;
    while (waits.now() < deadline && !cancellation.isCancelled()) {
        if (!co_await awaitReconcile()) co_return Readiness::cancelled();
        if (self->isAcceleratorActive()) co_return Readiness::ready();
        const Readiness r = co_await self->onDeviceReadiness();
        if (!self) co_return Readiness::cancelled();
        if (!r.is(Readiness::Case::loading)) co_return r;
        if (!co_await waits.sleepUntil(waits.now() + pollInterval, cancellation)) co_return Readiness::cancelled();
    }
    if (cancellation.isCancelled()) co_return Readiness::cancelled();
    if (!co_await awaitReconcile()) co_return Readiness::cancelled();
    if (self->isAcceleratorActive()) co_return Readiness::ready();
    const Readiness r = co_await self->onDeviceReadiness();
    co_return r.is(Readiness::Case::loading) ? Readiness::timedOut() : r;
}

QCoro::Task<void> LLMManager::warmUpForSessionSummary(ReconcileTask reconcile) {
    QPointer<LLMManager> self(this);
    if (reconcile) co_await *reconcile;
    if (!self) co_return;
    if (isAcceleratorActive()) {
        Logger::model().info("Session summary routed to the accelerator — skipping the on-device warm");
        co_return;
    }
    // Session notes need the model even in raw mode.
    ensureLoadStarted();
}

}  // namespace mb
