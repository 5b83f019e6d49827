// The disk side of the model manager: which models are on disk, the disk they take, and
// their removal. Removal never follows a link: a link goes, its target stays.
#include "models/ModelManager.h"

#include "platform/log/Logger.h"
#include "runtimes/whisper/WhisperVariant.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace mb {

namespace {

const Logger& log() { return Logger::model(); }

QString join(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

bool exists(const QString& path) { return ModelFileManager::itemExists(path); }

bool isParakeetID(const QString& id) {
    for (const ModelInfo& m : ModelInfo::parakeetModels())
        if (m.id == id) return true;
    return false;
}

// Returns a copy of the first entry with this id. An id that the catalogue does not list gives
// nullopt, which deleteModel then handles as a language model.
std::optional<ModelInfo> catalogueEntry(const QString& id) {
    for (const ModelInfo& m : ModelInfo::allModels())
        if (m.id == id) return m;
    return std::nullopt;
}

QString whisperRuntimeFile(const QString& variant) {
    return QString::fromStdString(whisperModelFileName(variant.toStdString()));
}

}  // namespace

// Works out both sets from the disk and replaces the old ones at the end, so the members keep
// their previous values while the scan runs. A model with one complete copy counts as downloaded
// even when its other copies are partial. Copies without a complete one make it incomplete, and a
// model with no copy lands in neither set.
void ModelManager::refreshDownloadedModels(bool updateDiskUsage) {
    QSet<QString> downloaded, incomplete;
    for (const QList<ModelInfo>* list : {&ModelInfo::llmModels(), &ModelInfo::translationModels()}) {
        for (const ModelInfo& m : *list) {
            const QStringList found = llmModelLocations(m.id);
            if (found.isEmpty()) continue;
            const bool complete = std::any_of(found.begin(), found.end(), &ModelLocations::isLLMSnapshotComplete);
            (complete ? downloaded : incomplete).insert(m.id);
        }
    }
    // A run that failed or was cancelled leaves its folder behind: that folder alone is no model.
    for (const QList<ModelInfo>* list : {&ModelInfo::whisperModels(), &ModelInfo::additionalWhisperModels()}) {
        for (const ModelInfo& m : *list) {
            if (hasWhisperModelCopy(m.id))
                downloaded.insert(m.id);
            else if (ModelLocations::whisperModelFolderExists(m.id, locations_.modelsBase))
                incomplete.insert(m.id);
        }
    }
    for (const ModelInfo& m : ModelInfo::parakeetModels()) {
        const QStringList found = speechPackageModelLocations(m.id);
        if (std::any_of(found.begin(), found.end(), &ModelLocations::holdsParakeetModel))
            downloaded.insert(m.id);
        else if (!found.isEmpty())
            incomplete.insert(m.id);
    }
    // Diarization has no incomplete state here: when the probe says no, the id is left out of both
    // sets.
    if (diarizationProbe_()) downloaded.insert(ModelInfo::diarizationModel().id);
    setIncompleteModels(std::move(incomplete));
    setDownloadedModels(std::move(downloaded));
    // Must follow the two setters, because refreshDiskUsage reads the ids from the member sets.
    if (updateDiskUsage) refreshDiskUsage();
}

// The pool thread works on copies of the id set, the compute function and the relay, so it does
// not touch the manager's members. The text comes back through Relay::post, which drops it when
// the manager is gone.
void ModelManager::refreshDiskUsage() {
    const QSet<QString> ids = downloadedModels_ | incompleteModels_;
    QThreadPool::globalInstance()->start([relay = relay_, compute = computeDiskUsage_, ids] {
        const QString text = compute(ids);
        relay->post([text](ModelManager& m) { m.setCachedDiskUsage(text); });
    });
}

// nullopt stands both for a finished removal and for a path that was not there, so the callers can
// repeat a deletion that was partly done. A string is the error text.
std::optional<QString> ModelManager::removeIfPresent(const QString& path) {
    if (!exists(path)) return std::nullopt;
    return files_.removeItem(path);
}

// Stops at the first folder that cannot be removed: folders before it are already gone, those
// after it stay.
std::optional<QString> ModelManager::deleteLLMCopies(const QString& modelID) {
    for (const QString& folder : locations_.llmCandidateFolders(modelID))
        if (auto error = removeIfPresent(folder)) return error;
    return std::nullopt;
}

// The two variant folders decide the result, and a failure in either is returned at once. Trouble
// in the hub cache or the legacy cache is logged and the method still reports no error. A name
// that isSafeVariantName rejects forms no path and returns before the disk is touched.
std::optional<QString> ModelManager::deleteWhisperModelCopies(const QString& variant) {
    if (!isSafeVariantName(variant)) return std::nullopt;
    if (auto error = removeIfPresent(whisperVariantFolder(locations_.modelsBase, variant))) return error;
    if (auto error = removeIfPresent(whisperVariantFolder(locations_.documentsRoot + QStringLiteral("/huggingface"), variant)))
        return error;

    // The hub cache keeps the variant's file at the top of each revision, as a link into
    // its blobs: the link goes, the blob stays with the hub.
    const QString snapshots = locations_.whisperHubSnapshots();
    if (exists(snapshots)) {
        QStringList revisions;
        std::optional<QString> error = files_.listDirectory(snapshots, revisions);
        // A listing error is already set when the loop begins and ends it on the first pass. A
        // removal error ends it on the next pass, so the log line below serves both cases.
        for (const QString& e : revisions) {
            if (error) break;
            error = removeIfPresent(join(join(snapshots, e), whisperRuntimeFile(variant)));
        }
        if (error) log().error("Failed to list HF cache snapshots for deletion: {}", pubRedacted(*error));
    }

    const QString legacy = locations_.whisperLegacyCache();
    if (exists(legacy)) {
        QStringList entries;
        std::optional<QString> error = files_.listDirectory(legacy, entries);
        for (const QString& e : entries) {
            if (error) break;
            if (e.contains(variant)) error = removeIfPresent(join(legacy, e));
        }
        if (error) log().error("Failed to list the Whisper legacy cache for deletion: {}", pubRedacted(*error));
    }
    return std::nullopt;
}

// Needs no presence check, since refreshDownloadedModels also takes a non-empty list from
// speechPackageModelLocations as proof of copies on disk.
std::optional<QString> ModelManager::deleteSpeechPackageModelCopies(const QString& modelID) {
    for (const QString& folder : speechPackageModelLocations(modelID))
        if (auto error = files_.removeItem(folder)) return error;
    return std::nullopt;
}

std::optional<QString> ModelManager::deleteDiarizationModelCopies() {
    if (auto error = removeIfPresent(locations_.diarizationModelDir)) return error;
    // The folder step reports failure by throwing; it is turned into text here so that deleteModel
    // sees one form of error for the four kinds of model.
    try {
        deleteDiarizationModelFolder();
    } catch (const ModelFileError& e) {
        return e.text();
    }
    return std::nullopt;
}

// Returns quietly when the retired folder is absent. Disk usage is recomputed only after a real
// removal, as a failed one throws first.
void ModelManager::deleteDiarizationModelFolder() {
    const QString retired = locations_.retiredDiarizerFolder();
    if (!exists(retired)) return;
    if (auto error = files_.removeItem(retired)) throw ModelFileError(*error);
    refreshDiskUsage();
}

void ModelManager::deleteModel(const QString& modelID) {
    const std::optional<ModelInfo> entry = catalogueEntry(modelID);
    std::optional<QString> error;
    if (isParakeetID(modelID))
        error = deleteSpeechPackageModelCopies(modelID);
    else if (modelID == ModelInfo::diarizationModel().id)
        error = deleteDiarizationModelCopies();
    else if (!entry || entry->category != ModelInfo::ModelCategory::whisper)
        error = deleteLLMCopies(modelID);
    else
        error = deleteWhisperModelCopies(modelID);

    // Leaves before the sets change, so a model whose deletion failed keeps its entry and can be
    // deleted again, even if some of its copies are already gone.
    if (error) {
        log().error("Failed to delete model {}: {}", pub(modelID), pubRedacted(*error));
        setDownloadProgress(modelID, tr("Delete failed. Please try again."));
        return;
    }
    downloadedModels_.remove(modelID);
    Q_EMIT downloadedModelsChanged();
    incompleteModels_.remove(modelID);
    Q_EMIT incompleteModelsChanged();
    downloadProgress_.remove(modelID);
    Q_EMIT downloadProgressChanged();
    // Comes after the id has left both sets, because the ids to measure are copied from them at
    // this call.
    refreshDiskUsage();
}

QStringList ModelManager::findDeprecatedModels() const {
    QStringList found;
    const QString snapshots = locations_.whisperHubSnapshots();
    for (const QString& id : ModelInfo::deprecatedWhisperIDs()) {
        if (!isSafeVariantName(id)) continue;
        bool onDisk = ModelLocations::whisperModelFolderExists(id, locations_.modelsBase) ||
                      ModelLocations::whisperModelFolderExists(id, locations_.documentsRoot + QStringLiteral("/huggingface"));
        QStringList revisions;
        // listDirectory returns an error or nullopt, so the negation means that the listing
        // worked. The hub cache is read only when neither variant folder was found, and a cache
        // that cannot be listed counts as holding nothing.
        if (!onDisk && !files_.listDirectory(snapshots, revisions))
            onDisk = std::any_of(revisions.begin(), revisions.end(), [&](const QString& e) {
                return exists(join(join(snapshots, e), whisperRuntimeFile(id)));
            });
        if (onDisk) found << id;
    }
    for (const QString& id : ModelInfo::deprecatedLLMIDs()) {
        const QStringList four = locations_.llmCandidateFolders(id);
        // One existing candidate folder is enough: completeness is not checked, so partial
        // leftovers are reported too.
        if (std::any_of(four.begin(), four.end(), [](const QString& f) { return exists(f); })) found << id;
    }
    return found;
}

// An error is logged and the loop goes on with the next id, so one stubborn model does not keep
// the others on disk. An id outside the deprecated Whisper list is treated as a language model.
// Disk usage is recomputed once, after the last removal.
void ModelManager::deleteDeprecatedModels(const QStringList& modelIDs) {
    for (const QString& id : modelIDs) {
        const std::optional<QString> error =
            ModelInfo::deprecatedWhisperIDs().contains(id) ? deleteWhisperModelCopies(id) : deleteLLMCopies(id);
        if (error) {
            log().error("Failed to delete deprecated model {}: {}", pub(id), pubRedacted(*error));
            continue;
        }
        downloadedModels_.remove(id);
        Q_EMIT downloadedModelsChanged();
    }
    refreshDiskUsage();
}

}  // namespace mb
