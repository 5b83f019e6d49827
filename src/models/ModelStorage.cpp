/*
 * Forms the folder paths for downloaded models and prepares the base folder on disk. The base is
 * created first and tagged only if that worked, since the tag file lies inside it. Repository
 * paths are plain text built below a given base, without creating anything, and an id that fails
 * the check throws before a path is formed.
 */
#include "models/ModelStorage.h"

#include "models/ModelFileManager.h"
#include "platform/files/Files.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"
#include "runtimes/hub/HubClient.h"

#include <QFile>

namespace mb::ModelStorage {

namespace {

// Backup tools (tar --exclude-caches, borg, restic, …) skip a folder holding this tag.
void tagAsCache(const QString& folder) {
    const QString tag = folder + QLatin1Char('/') + QLatin1String(cacheTagName);
    // An existing tag is left untouched, so repeated calls do not rewrite it.
    if (QFile::exists(tag)) return;
    // A failure only means backups may include the models.
    Files::writePrivateFile(tag, QByteArray(cacheTagSignature) +
                                     "\n# This file is a cache directory tag created by Murmurbridge.\n"
                                     "# For information about cache directory tags see https://bford.info/cachedir/\n");
}

}  // namespace

QString hubDownloadBase(const QString& applicationSupportRoot) {
    const QString base = applicationSupportRoot + QStringLiteral("/Murmurbridge/huggingface");
    if (const auto error = ModelFileManager::standard().createDirectories(base))
        Logger::model().error("ModelStorage: failed to create hub download base at {}: {}", pub(base), pubRedacted(*error));
    else
        tagAsCache(base);
    return base;
}

QString hubDownloadBase() { return hubDownloadBase(Paths::applicationSupportRoot()); }

QString repositoryFolder(const QString& base, const QString& repositoryId) {
    if (!HubClient::isRepositoryId(repositoryId)) throw HubError(HubError::Kind::unsafePath, repositoryId);
    return base + QStringLiteral("/models/") + repositoryId;
}

}  // namespace mb::ModelStorage
