#include "models/ModelInfo.h"

namespace mb {

const QList<ModelInfo>& ModelInfo::llmModels() {
    static const QList<ModelInfo> models{
        {QStringLiteral("mlx-community/Qwen3.5-9B-MLX-4bit")},
        {QStringLiteral("mlx-community/Qwen3.5-4B-MLX-4bit")},
        {QStringLiteral("mlx-community/Qwen3.5-2B-4bit")},
    };
    return models;
}

const QList<ModelInfo>& ModelInfo::translationModels() {
    static const QList<ModelInfo> models{{QStringLiteral("mlx-community/translategemma-4b-it-4bit")}};
    return models;
}

const QSet<QString>& ModelInfo::extraEnglishOnlyIDs() {
    static const QSet<QString> ids{QStringLiteral("distil-whisper_distil-large-v3_turbo")};
    return ids;
}

bool ModelInfo::isEnglishOnly(const QString& modelID) {
    // No built-in speech model is English-only; only the retired ids outside the lists are.
    return extraEnglishOnlyIDs().contains(modelID);
}

}  // namespace mb
