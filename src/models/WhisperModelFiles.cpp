#include "models/WhisperModelFiles.h"

namespace mb {

QStringList whisperVariantFiles(const QString& variant) {
    // "openai_whisper-large-v3_turbo" is the public file "ggml-large-v3-turbo.bin".
    static const QString prefix = QStringLiteral("openai_whisper-");
    if (!variant.startsWith(prefix) || variant.size() == prefix.size() || variant.contains(QLatin1Char('/')))
        return {};
    QString name = variant.mid(prefix.size());
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    return {QStringLiteral("ggml-%1.bin").arg(name)};
}

}  // namespace mb
