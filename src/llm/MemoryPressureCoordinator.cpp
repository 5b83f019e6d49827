#include "llm/MemoryPressureCoordinator.h"

#include "llm/MemoryInfo.h"
#include "platform/log/Logger.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>
#include <QTimer>

namespace mb {

MemoryPressureCoordinator::MemoryPressureCoordinator(StatusManager& status, AppSettings& settings)
    : status_(status), settings_(settings) {}

MemoryPressureCoordinator::~MemoryPressureCoordinator() { *alive_ = false; }

void MemoryPressureCoordinator::endModelUse() {
    modelUseCount_ = std::max(0, modelUseCount_ - 1);
    if (modelUseCount_ > 0) return;
    if (isBusyCheck && isBusyCheck()) return;
    if (pendingMemoryUnload_) {
        pendingMemoryUnload_ = false;
        unloadForMemory();
    }
}

void MemoryPressureCoordinator::stop() {
    if (unloadCancelled_) *unloadCancelled_ = true;
}

void MemoryPressureCoordinator::unloadForMemory() {
    MemoryInfo::log(QStringLiteral("before LLM unload"));
    if (cancelBackgroundLLMTask) cancelBackgroundLLMTask();
    status_.setLlmLoading(false);
    status_.setLlmProgress(std::nullopt);
    status_.setLlmProgressDetail(std::nullopt);
    if (unloadCancelled_) *unloadCancelled_ = true;
    auto cancelled = std::make_shared<bool>(false);
    unloadCancelled_ = cancelled;
    std::shared_ptr<bool> alive = alive_;
    QTimer::singleShot(0, qApp, [this, alive, cancelled] {
        if (*alive && !*cancelled) runUnload(cancelled);
    });
}

QCoro::Task<void> MemoryPressureCoordinator::runUnload(std::shared_ptr<bool> cancelled) {
    std::shared_ptr<bool> alive = alive_;
    if (unloadLLM) co_await unloadLLM();
    if (!*alive || *cancelled) co_return;
    if (setLoadedLLMModel) setLoadedLLMModel(QString());
    lastUnloadWasForMemory = true;
    if (settings_.llmMode() != LLMMode::raw) {
        status_.setLlmUnavailable(true);
        status_.setLlmUnavailableReason(QCoreApplication::translate("MemoryPressureCoordinator", "Unloaded due to low memory"));
        status_.setActionBanner(ActionBanner{
            ActionBanner::Kind::llmUnavailable(),
            QCoreApplication::translate("MemoryPressureCoordinator",
                                        "Language model unloaded — low memory. Output stays unprocessed.")});
    }
    status_.showToast(QCoreApplication::translate("MemoryPressureCoordinator", "LLM unloaded — low memory"));
    status_.appendBackendLog(QStringLiteral("LLM unloaded due to memory pressure."));
    MemoryInfo::log(QStringLiteral("after LLM unload"));
    UserDefaults& defaults = settings_.defaults();
    const QString key = AppSettings::memoryPressureLifetimeUnloadCountKey;
    defaults.setInteger(key, defaults.integerValue(key).value_or(0) + 1);
}

}  // namespace mb
