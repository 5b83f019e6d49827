#include "settings/LanguageModelStatus.h"

#include "platform/log/Logger.h"
#include "settings/ObservedField.h"

#include <utility>

namespace mb {

void LanguageModelStatus::setLlmUnavailable(bool unavailable) {
    const bool old = std::exchange(llmUnavailable_, unavailable);
    Logger::model().debug("📊 llmUnavailable: {} → {}", old, unavailable);
    if (old != unavailable) Q_EMIT llmUnavailableChanged();
}

void LanguageModelStatus::setLlmUnavailableReason(const QString& reason) {
    assignObserved(this, llmUnavailableReason_, reason, &LanguageModelStatus::llmUnavailableReasonChanged);
}

void LanguageModelStatus::setLlmLoading(bool loading) {
    const bool old = std::exchange(llmLoading_, loading);
    Logger::model().debug("📊 llmLoading: {} → {}", old, loading);
    if (old != loading) Q_EMIT llmLoadingChanged();
}

void LanguageModelStatus::setLlmProgress(std::optional<double> progress) {
    assignObserved(this, llmProgress_, progress, &LanguageModelStatus::llmProgressChanged);
}

void LanguageModelStatus::setLlmProgressDetail(std::optional<QString> detail) {
    assignObserved(this, llmProgressDetail_, std::move(detail), &LanguageModelStatus::llmProgressDetailChanged);
}

void LanguageModelStatus::setIsAPIMode(bool apiMode) {
    assignObserved(this, isAPIMode_, apiMode, &LanguageModelStatus::isAPIModeChanged);
}

void LanguageModelStatus::setLlmCloudProviderName(std::optional<QString> name) {
    assignObserved(this, llmCloudProviderName_, std::move(name), &LanguageModelStatus::llmCloudProviderNameChanged);
}

void LanguageModelStatus::setAcceleratorProviderLabel(std::optional<QString> label) {
    assignObserved(this, acceleratorProviderLabel_, std::move(label),
                   &LanguageModelStatus::acceleratorProviderLabelChanged);
}

void LanguageModelStatus::setAcceleratorEngineActive(bool active) {
    assignObserved(this, acceleratorEngineActive_, active, &LanguageModelStatus::acceleratorEngineActiveChanged);
}

}  // namespace mb
