#include "core/LLMMode.h"

namespace mb {

QString llmModeRawValue(LLMMode mode) {
    return mode == LLMMode::cleanup ? QStringLiteral("cleanup") : QStringLiteral("raw");
}

std::optional<LLMMode> llmModeFromRawValue(const QString& raw) {
    if (raw == QLatin1String("raw")) return LLMMode::raw;
    // Modes that were folded into clean-up keep their users on clean-up.
    if (raw == QLatin1String("cleanup") || raw == QLatin1String("translate") || raw == QLatin1String("custom") ||
        raw.startsWith(QLatin1String("persona:")))
        return LLMMode::cleanup;
    return std::nullopt;
}

}  // namespace mb
