#include "models/StarterModelRecommendation.h"

#include "core/SpeechLanguage.h"

namespace mb {

StarterModels recommendedStarterModels(quint64 physicalMemory, const QString& inputLanguage,
                                       bool translateFormatActive, const QList<ModelInfo>& whisperModels) {
    const bool small = physicalMemory <= starterSmallTierLimit;
    StarterModels out;
    out.llmModelID = small ? QStringLiteral("mlx-community/Qwen3.5-4B-MLX-4bit")
                           : QStringLiteral("mlx-community/Qwen3.5-9B-MLX-4bit");
    // Exact membership: "en-US", "EN" and "auto" are not Parakeet languages.
    if (parakeetLanguageCodes().contains(inputLanguage) && !translateFormatActive) {
        out.speechModelID = ModelInfo::parakeetModels().first().id;
        return out;
    }
    const QString word = small ? QStringLiteral("small") : QStringLiteral("large-v3");
    out.speechModelID = whisperModels.isEmpty() ? QString() : whisperModels.first().id;
    for (const ModelInfo& m : whisperModels) {
        if (m.id.contains(word, Qt::CaseSensitive)) {
            out.speechModelID = m.id;
            break;
        }
    }
    return out;
}

}  // namespace mb
