#pragma once

#include "models/ModelFileManager.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace mb {

// The folders where copies of the catalogue's models may lie on this computer: our own
// storage base, the Documents folder of earlier releases, the model hub's cache, the
// caches folder and the speech runtimes' folders, and what lies there. Only reads the disk.
// A value; any thread.
struct ModelLocations {
    QString hfCacheDir;           // the model hub's own cache of this user
    QString documentsRoot;
    QString homeRoot;
    QString appSupportRoot;
    QString diarizationModelDir;  // the diarization runtime's model folder
    QString modelsBase;           // the storage base of our own downloads
    QString cachesRoot;           // the user's cache folder (XDG cache home)
    QString toolkitModelsFolder;  // the Parakeet runtime's folder of models

    // This user's folders. Creates the storage base, as the base itself does.
    static ModelLocations production();
    // Every root replaced by one folder; the runtimes' folders keep their place below it.
    static ModelLocations below(const QString& root);
    // The default desktop layout below a home folder, each root in its own place.
    static ModelLocations inHome(const QString& home);

    // The hub cache's folder of a repository: "models--" and the id with "/" as "--".
    static QString hubFolderName(const QString& repositoryId);

    // The four folders of a language model in their fixed order: below the storage base,
    // below Documents, below the caches folder, and its whole hub-cache folder. Empty for an
    // id that is no repository id.
    QStringList llmCandidateFolders(const QString& modelID) const;
    // The existing copies a refresh looks at: the storage base, the caches folder, the hub
    // cache's "snapshots" folder and each revision in it.
    QStringList llmModelLocations(const QString& modelID, const ModelFileManager& files) const;
    // config, tokenizer and every weight file the index names (or the single weights file).
    static bool isLLMSnapshotComplete(const QString& folder);

    QString whisperHubFolder() const;     // the Whisper repository's hub-cache folder
    QString whisperHubSnapshots() const;  // its "snapshots" folder
    QString whisperLegacyCache() const;
    // Something stands at the variant's folder below the base.
    static bool whisperModelFolderExists(const QString& variant, const QString& base);
    // The hub-cache revisions that hold the variant's runtime file (links, as the hub keeps them).
    QStringList whisperHubCopies(const QString& variant, const ModelFileManager& files, bool logFailure) const;
    // A usable copy: complete below the storage base, in a hub-cache revision, or a legacy
    // cache entry whose name contains the variant.
    bool hasWhisperModelCopy(const QString& variant, const ModelFileManager& files) const;

    QString toolkitCacheFolder() const;     // in the caches folder
    QString toolkitDotCacheFolder() const;  // the second cache folder; the same one here
    QString retiredDiarizerFolder() const;
    // The existing Parakeet folders, each standardised path once, first one kept.
    QStringList speechPackageModelLocations(const QString& modelID, const ModelFileManager& files) const;
    // A folder that holds the Parakeet model file as a regular file.
    static bool holdsParakeetModel(const QString& folder);

    // The disk the models with these ids take, each path measured once, as a byte-count text.
    QString computeDiskUsage(const QSet<QString>& ids, const ModelFileManager& files) const;
    // Bytes of everything below the path, folders' own entries included; links count as
    // links and are never followed; 0 when no real folder stands there.
    static quint64 folderSize(const QString& path);
};

// Bytes as the file-size texts of the models tab: decimal units, the user's locale.
QString formattedByteCount(qint64 bytes);

}  // namespace mb
