#include "llm/LLMManager.h"

#include "llm/LLMEngine.h"
#include "platform/log/Logger.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QPointer>

#include <QCoreApplication>

namespace mb {

MemoryPressureCoordinator::MemoryPressureCoordinator(StatusManager& status, AppSettings& settings)
    : status_(status), settings_(settings) {}

void MemoryPressureCoordinator::endModelUse(bool isBusy) {
    modelUseCount_ = std::max(0, modelUseCount_ - 1);
    if (modelUseCount_ == 0 && pendingMemoryUnload_ && !isBusy) unloadForMemory();
}

void MemoryPressureCoordinator::unloadForMemory() { pendingMemoryUnload_ = false; }

LLMManager::LLMManager(StatusManager& status, AppSettings& settings, std::shared_ptr<LLMEngineProtocol> injected,
                       QObject* parent)
    : QObject(parent), status_(status), settings_(settings), coordinator_(status, settings) {
    makeEngine_ = [&settings] {
        return std::make_shared<LLMEngine>([&settings]() -> QCoro::Task<std::optional<QString>> {
            co_return settings.mainThreadInputLanguage();
        });
    };
    llmEngine_ = injected ? std::move(injected) : makeEngine_();
}

QString LLMManager::noLocalModelText() {
    return QCoreApplication::translate("LLMManager", "No local language model loaded — download a model in Settings.");
}

void LLMManager::endModelUse() { coordinator_.endModelUse(isBusy_()); }

void LLMManager::startBackgroundLoad() {
    if (reportedMissingRuntime_) return;
    reportedMissingRuntime_ = true;
    Logger::model().error("No on-device language-model runtime in this build — text stays as spoken");
}

void LLMManager::loadIfNeeded() {
    if (settings_.llmMode() != LLMMode::raw) startBackgroundLoad();
}

void LLMManager::reloadModel() { loadIfNeeded(); }

void LLMManager::cancelBackgroundLoad(const QString& reason) {
    Logger::model().info("Language-model load cancelled: {}", pub(reason));
}

std::shared_ptr<LLMJobRouter> LLMManager::makeJobRouter() {
    QPointer<LLMManager> self(this);
    auto router = std::make_shared<LLMJobRouter>();
    router->base = [self]() -> LLMJobRouter::EnginePtr { return self ? self->llmEngine_ : nullptr; };
    router->accelerator = []() -> LLMJobRouter::EnginePtr { return nullptr; };  // no accelerator chain in this build
    router->alternates = [] { return std::vector<LLMJobRouter::EnginePtr>{}; };
    router->optedIn = [](LLMJob) { return false; };
    router->warmFallback = []() -> QCoro::Task<void> { co_return; };
    router->notify = [self](const QString& notice) {
        QMetaObject::invokeMethod(
            qApp, [self, notice] { if (self) self->status_.showToast(notice); }, Qt::QueuedConnection);
    };
    router->report = [self](const std::optional<QString>&) {
        QMetaObject::invokeMethod(
            qApp, [self] { if (self) self->status_.setAcceleratorProviderLabel(std::nullopt); }, Qt::QueuedConnection);
    };
    return router;
}

QCoro::Task<void> LLMManager::warmUpForSessionSummary(ReconcileTask) { co_return; }

QCoro::Task<MeetingSummaryLLMReadiness> LLMManager::onDeviceReadiness() {
    co_return MeetingSummaryLLMReadiness::unavailable(noLocalModelText());
}

QCoro::Task<MeetingSummaryLLMReadiness> LLMManager::ensureMeetingSummaryReady(std::chrono::milliseconds) {
    co_return MeetingSummaryLLMReadiness::unavailable(noLocalModelText());
}

QCoro::Task<MeetingSummaryLLMReadiness> LLMManager::ensureOnDeviceReady(std::chrono::milliseconds) {
    co_return MeetingSummaryLLMReadiness::unavailable(noLocalModelText());
}

}  // namespace mb
