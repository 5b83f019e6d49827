#include "speech/WhisperVariant.h"

namespace mb {

QString normalizedWhisperVariant(const QString& modelID) {
    static const QString turbo = QStringLiteral("openai_whisper-large-v3_turbo");
    if (modelID == QLatin1String("mlx-community/whisper-large-v3-turbo-german-f16")) return turbo;
    if (modelID == QLatin1String("mlx-community/whisper-large-v3-turbo")) return turbo;
    if (modelID == QLatin1String("mlx-community/whisper-large-v3-turbo-q4")) return turbo;
    if (modelID == QLatin1String("mlx-community/whisper-large-v3-mlx")) return QStringLiteral("openai_whisper-large-v3");
    if (modelID.contains(QLatin1Char('/'))) return turbo;
    return modelID;
}

}  // namespace mb
