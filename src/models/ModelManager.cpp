#include "models/ModelManager.h"

#include "models/ModelFileManager.h"
#include "models/ModelStorage.h"
#include "models/WhisperModelFiles.h"

namespace mb {

const QString& ModelManager::whisperRepository() {
    static const QString repository = QStringLiteral("ggerganov/whisper.cpp");
    return repository;
}

QString ModelManager::whisperVariantFolder(const QString& base, const QString& variant) {
    return ModelStorage::repositoryFolder(base, whisperRepository()) + QLatin1Char('/') + variant;
}

bool ModelManager::isWhisperModelComplete(const QString& variant, const QString& base) {
    const QStringList files = whisperVariantFiles(variant);
    if (files.isEmpty()) return false;
    const QString folder = whisperVariantFolder(base, variant);
    for (const QString& file : files)
        if (!ModelFileManager::isRegularFile(folder + QLatin1Char('/') + file)) return false;
    return true;
}

}  // namespace mb
