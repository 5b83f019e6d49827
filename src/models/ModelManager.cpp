#include "models/ModelManager.h"

#include "models/ModelFileManager.h"
#include "models/ModelStorage.h"
#include "platform/paths/Paths.h"
#include "runtimes/whisper/WhisperVariant.h"
#include "speech/TranscriptionError.h"

namespace mb {

const QString& ModelManager::whisperRepository() {
    static const QString repository = QStringLiteral("ggerganov/whisper.cpp");
    return repository;
}

bool ModelManager::isSafeVariantName(const QString& variant) { return Paths::isSafeRelativePath(variant, 1); }

QString ModelManager::whisperVariantFolder(const QString& base, const QString& variant) {
    if (!isSafeVariantName(variant)) throw TranscriptionError::modelNotFound(variant);
    return ModelStorage::repositoryFolder(base, whisperRepository()) + QLatin1Char('/') + variant;
}

bool ModelManager::isWhisperModelComplete(const QString& variant, const QString& base) {
    if (!isSafeVariantName(variant)) return false;
    const std::vector<std::string> files = whisperVariantFiles(variant.toStdString());
    if (files.empty()) return false;
    const QString folder = whisperVariantFolder(base, variant);
    for (const std::string& file : files)
        if (!ModelFileManager::isRegularFile(folder + QLatin1Char('/') + QString::fromStdString(file))) return false;
    return true;
}

}  // namespace mb
