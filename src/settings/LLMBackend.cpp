#include "settings/LLMBackend.h"

namespace mb {

QString llmBackendRawValue(LLMBackend) { return QStringLiteral("on-device"); }

std::optional<LLMBackend> llmBackendFromRawValue(const QString& raw) {
    if (raw == llmBackendRawValue(LLMBackend::onDevice)) return LLMBackend::onDevice;
    return std::nullopt;
}

}  // namespace mb
