#include "models/ModelManager.h"

#include "models/ModelFileManager.h"
#include "models/ModelStorage.h"
#include "runtimes/whisper/WhisperVariant.h"

namespace mb {

const QString& ModelManager::whisperRepository() {
    static const QString repository = QStringLiteral("ggerganov/whisper.cpp");
    return repository;
}

QString ModelManager::whisperVariantFolder(const QString& base, const QString& variant) {
    return ModelStorage::repositoryFolder(base, whisperRepository()) + QLatin1Char('/') + variant;
}

bool ModelManager::isWhisperModelComplete(const QString& variant, const QString& base) {
    const std::vector<std::string> files = whisperVariantFiles(variant.toStdString());
    if (files.empty()) return false;
    const QString folder = whisperVariantFolder(base, variant);
    for (const std::string& file : files)
        if (!ModelFileManager::isRegularFile(folder + QLatin1Char('/') + QString::fromStdString(file))) return false;
    return true;
}

}  // namespace mb
