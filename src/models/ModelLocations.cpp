#include "models/ModelLocations.h"

#include "models/ModelInfo.h"
#include "models/ModelManager.h"
#include "models/ModelStorage.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"
#include "runtimes/diarization/CpuDiarizationToolkit.h"
#include "runtimes/hub/HubClient.h"
#include "runtimes/parakeet/CpuParakeetToolkit.h"
#include "runtimes/whisper/WhisperVariant.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace mb {

namespace {

QString join(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

bool exists(const QString& path) { return ModelFileManager::itemExists(path); }

bool isPlainName(const QString& name) { return Paths::isSafeRelativePath(name, 1); }

// Where a runtime keeps a folder, relative to the application-support root, so that a
// replaced root keeps the same layout.
QString belowSupportRoot(const QString& folder, const char* fallback) {
    const QString relative = QDir(Paths::applicationSupportRoot()).relativeFilePath(folder);
    if (relative.isEmpty() || relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative))
        return QString::fromLatin1(fallback);
    return relative;
}

QString parakeetModelsFolder() {
    return QFileInfo(CpuParakeetToolkit().defaultModelsFolder(ParakeetModelVersion::v3)).path();
}

QString diarizationFolder() { return CpuDiarizationToolkit().defaultModelsFolder(); }

// The runtime's folder names for the Parakeet TDT v3 repository, without and with the
// ending the other toolkit's repository carries.
const QString& parakeetFolderName() {
    static const QString name = QStringLiteral("parakeet-tdt-0.6b-v3");
    return name;
}

constexpr qint64 maxIndexBytes = 16LL * 1024 * 1024;  // a weight index is a few kilobytes

quint64 sizeBelow(int folderFd) {
    DIR* dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return 0;
    }
    const int fd = ::dirfd(dir);
    quint64 sum = 0;
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        struct stat st {};
        if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (st.st_size >= 0) sum += quint64(st.st_size);
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(fd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) sum += sizeBelow(sub);
        }
    }
    ::closedir(dir);
    return sum;
}

}  // namespace

QString formattedByteCount(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); }

ModelLocations ModelLocations::production() {
    ModelLocations l;
    l.homeRoot = QDir::homePath();
    l.hfCacheDir = l.homeRoot + QStringLiteral("/.cache/huggingface/hub");
    l.documentsRoot = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (l.documentsRoot.isEmpty()) l.documentsRoot = l.homeRoot + QStringLiteral("/Documents");
    l.appSupportRoot = Paths::applicationSupportRoot();
    l.modelsBase = ModelStorage::hubDownloadBase();
    l.cachesRoot = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (l.cachesRoot.isEmpty()) l.cachesRoot = l.homeRoot + QStringLiteral("/.cache");
    l.toolkitModelsFolder = parakeetModelsFolder();
    l.diarizationModelDir = diarizationFolder();
    return l;
}

ModelLocations ModelLocations::below(const QString& root) {
    ModelLocations l;
    l.documentsRoot = l.homeRoot = l.appSupportRoot = root;
    l.hfCacheDir = root + QStringLiteral("/huggingface/hub");
    l.modelsBase = root + QStringLiteral("/huggingface");
    l.cachesRoot = root + QStringLiteral("/.cache");
    l.toolkitModelsFolder = join(root, belowSupportRoot(parakeetModelsFolder(), "Murmurbridge/parakeet"));
    l.diarizationModelDir =
        join(root, belowSupportRoot(diarizationFolder(), "Murmurbridge/diarization/nemotron-3-diarization"));
    return l;
}

ModelLocations ModelLocations::inHome(const QString& home) {
    ModelLocations l;
    l.homeRoot = home;
    l.documentsRoot = home + QStringLiteral("/Documents");
    l.appSupportRoot = home + QStringLiteral("/.local/share");
    l.modelsBase = l.appSupportRoot + QStringLiteral("/Murmurbridge/huggingface");
    l.hfCacheDir = home + QStringLiteral("/.cache/huggingface/hub");
    l.cachesRoot = home + QStringLiteral("/.cache");
    l.toolkitModelsFolder = join(l.appSupportRoot, belowSupportRoot(parakeetModelsFolder(), "Murmurbridge/parakeet"));
    l.diarizationModelDir =
        join(l.appSupportRoot, belowSupportRoot(diarizationFolder(), "Murmurbridge/diarization/nemotron-3-diarization"));
    return l;
}

QString ModelLocations::hubFolderName(const QString& repositoryId) {
    QString name = repositoryId;
    return QStringLiteral("models--") + name.replace(QLatin1Char('/'), QLatin1String("--"));
}

// ---- Language models ---------------------------------------------------------------------

QStringList ModelLocations::llmCandidateFolders(const QString& modelID) const {
    if (!HubClient::isRepositoryId(modelID)) return {};
    return {ModelStorage::repositoryFolder(modelsBase, modelID),
            documentsRoot + QStringLiteral("/huggingface/models/") + modelID,
            cachesRoot + QStringLiteral("/models/") + modelID, join(hfCacheDir, hubFolderName(modelID))};
}

QStringList ModelLocations::llmModelLocations(const QString& modelID, const ModelFileManager& files) const {
    const QStringList four = llmCandidateFolders(modelID);
    if (four.isEmpty()) return {};
    const QString snapshots = four[3] + QStringLiteral("/snapshots");
    QStringList candidates{four[0], four[2], snapshots};
    QStringList revisions;
    if (!files.listDirectory(snapshots, revisions))
        for (const QString& e : revisions) candidates << join(snapshots, e);
    QStringList found;
    for (const QString& c : candidates)
        if (exists(c)) found << c;
    return found;
}

bool ModelLocations::isLLMSnapshotComplete(const QString& folder) {
    for (const char* name : {"config.json", "tokenizer.json", "tokenizer_config.json"})
        if (!exists(join(folder, QLatin1String(name)))) return false;
    const QString index = join(folder, QStringLiteral("model.safetensors.index.json"));
    if (!exists(index)) return exists(join(folder, QStringLiteral("model.safetensors")));

    QFile file(index);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxIndexBytes) return false;
    const QByteArray bytes = file.read(maxIndexBytes + 1);
    if (bytes.size() > maxIndexBytes) return false;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject()) return false;
    const QJsonValue map = doc.object().value(QLatin1String("weight_map"));
    if (!map.isObject()) return false;
    QSet<QString> weights;
    for (const QJsonValue& v : map.toObject()) {
        if (!v.isString()) return false;
        weights.insert(v.toString());
    }
    if (weights.isEmpty()) return false;
    // A name that climbs out of the folder names no file of this snapshot.
    for (const QString& w : weights)
        if (!Paths::isSafeRelativePath(w) || !exists(join(folder, w))) return false;
    return true;
}

// ---- Whisper models ----------------------------------------------------------------------

QString ModelLocations::whisperHubFolder() const { return join(hfCacheDir, hubFolderName(ModelManager::whisperRepository())); }

QString ModelLocations::whisperHubSnapshots() const { return whisperHubFolder() + QStringLiteral("/snapshots"); }

QString ModelLocations::whisperLegacyCache() const { return cachesRoot + QStringLiteral("/org.murmurbridge.whisper"); }

bool ModelLocations::whisperModelFolderExists(const QString& variant, const QString& base) {
    return ModelManager::isSafeVariantName(variant) && exists(ModelManager::whisperVariantFolder(base, variant));
}

QStringList ModelLocations::whisperHubCopies(const QString& variant, const ModelFileManager& files,
                                             bool logFailure) const {
    if (!ModelManager::isSafeVariantName(variant)) return {};
    const QString snapshots = whisperHubSnapshots();
    if (!exists(snapshots)) return {};
    QStringList revisions;
    if (const auto error = files.listDirectory(snapshots, revisions)) {
        if (logFailure) Logger::model().error("Failed to list HF cache snapshots for model check: {}", pubRedacted(*error));
        return {};
    }
    const QString file = QString::fromStdString(whisperModelFileName(variant.toStdString()));
    QStringList copies;
    for (const QString& e : revisions)
        if (exists(join(join(snapshots, e), file))) copies << join(join(snapshots, e), file);
    return copies;
}

bool ModelLocations::hasWhisperModelCopy(const QString& variant, const ModelFileManager& files) const {
    if (!ModelManager::isSafeVariantName(variant)) return false;
    if (ModelManager::isWhisperModelComplete(variant, modelsBase)) return true;
    if (!whisperHubCopies(variant, files, true).isEmpty()) return true;
    const QString legacy = whisperLegacyCache();
    if (!exists(legacy)) return false;
    QStringList entries;
    if (const auto error = files.listDirectory(legacy, entries)) {
        Logger::model().error("Failed to list the Whisper legacy cache for model check: {}", pubRedacted(*error));
        return false;
    }
    for (const QString& e : entries)
        if (e.contains(variant)) return true;
    return false;
}

// ---- Parakeet and diarization ------------------------------------------------------------

QString ModelLocations::toolkitCacheFolder() const { return cachesRoot + QStringLiteral("/murmurbridge-parakeet"); }

QString ModelLocations::toolkitDotCacheFolder() const { return cachesRoot + QStringLiteral("/murmurbridge-parakeet"); }

QString ModelLocations::retiredDiarizerFolder() const { return toolkitModelsFolder + QStringLiteral("/speaker-diarization"); }

QStringList ModelLocations::speechPackageModelLocations(const QString& modelID, const ModelFileManager& files) const {
    const QString coreml = QStringLiteral("-coreml");
    QStringList candidates{join(toolkitModelsFolder, parakeetFolderName()),
                           join(toolkitModelsFolder, parakeetFolderName() + coreml)};
    QStringList entries;
    if (!modelID.isEmpty() && !files.listDirectory(toolkitModelsFolder, entries))
        for (const QString& e : entries)
            if (e.contains(modelID)) candidates << join(toolkitModelsFolder, e);
    if (isPlainName(modelID) && isPlainName(modelID + coreml))
        for (const QString& cache : {toolkitCacheFolder(), toolkitDotCacheFolder()})
            candidates << join(cache, modelID) << join(cache, modelID + coreml);
    QStringList found;
    QSet<QString> seen;
    for (const QString& c : candidates) {
        const QString clean = QDir::cleanPath(c);
        if (seen.contains(clean) || !exists(c)) continue;
        seen.insert(clean);
        found << c;
    }
    return found;
}

bool ModelLocations::holdsParakeetModel(const QString& folder) {
    return ModelFileManager::isRegularFile(join(folder, CpuParakeetToolkit::fileName()));
}

// ---- Disk usage --------------------------------------------------------------------------

QString ModelLocations::computeDiskUsage(const QSet<QString>& ids, const ModelFileManager& files) const {
    QSet<QString> counted;
    quint64 total = 0;
    const auto count = [&](const QString& path) {
        if (counted.contains(path)) return;
        counted.insert(path);
        total += folderSize(path);
    };
    const QList<ModelInfo> all = ModelInfo::allModels();
    const auto findEntry = [&all](const QString& id) -> const ModelInfo* {
        for (const ModelInfo& m : all)
            if (m.id == id) return &m;
        return nullptr;
    };
    const auto isParakeet = [](const QString& id) {
        for (const ModelInfo& m : ModelInfo::parakeetModels())
            if (m.id == id) return true;
        return false;
    };
    for (const QString& id : ids) {
        const ModelInfo* entry = findEntry(id);
        if (isParakeet(id)) {
            for (const QString& folder : speechPackageModelLocations(id, files)) count(folder);
        } else if (entry && entry->category == ModelInfo::ModelCategory::diarization) {
            if (exists(diarizationModelDir)) count(diarizationModelDir);
        } else if (entry && entry->category == ModelInfo::ModelCategory::whisper) {
            if (!ModelManager::isSafeVariantName(id)) continue;
            const QString inBase = ModelManager::whisperVariantFolder(modelsBase, id);
            const QString inDocuments = ModelManager::whisperVariantFolder(documentsRoot + QStringLiteral("/huggingface"), id);
            if (exists(inBase) && !counted.contains(inBase))
                count(inBase);
            else if (exists(inDocuments) && !counted.contains(inDocuments))
                count(inDocuments);
            else
                count(whisperHubFolder());
        } else {
            for (const QString& folder : llmCandidateFolders(id))
                if (exists(folder)) count(folder);
        }
    }
    if (exists(retiredDiarizerFolder())) count(retiredDiarizerFolder());
    return formattedByteCount(qint64(std::min<quint64>(total, quint64(std::numeric_limits<qint64>::max()))));
}

quint64 ModelLocations::folderSize(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    return sizeBelow(fd);
}

}  // namespace mb
