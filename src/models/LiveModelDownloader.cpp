#include "models/LiveModelDownloader.h"

#include "models/ModelManager.h"
#include "models/ModelStorage.h"
#include "platform/network/NetworkPathMonitor.h"
#include "runtimes/parakeet/CpuParakeetToolkit.h"
#include "runtimes/whisper/WhisperVariant.h"
#include "speech/WhisperVariant.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>

#include <fnmatch.h>
#include <limits>
#include <stdexcept>

namespace mb {

namespace {

std::function<void(const HubProgress&)> asUnitProgress(const ModelDownloadProgress& progress) {
    return [progress](const HubProgress& p) {
        if (progress) progress(p.completed, p.total, p.fraction);
    };
}

std::function<void(double)> asFractionProgress(const ModelDownloadProgress& progress) {
    return [progress](double fraction) {
        if (progress) progress(std::nullopt, std::nullopt, fraction);
    };
}

// Glob matching as the hub's own clients do it: "*" also crosses "/".
bool matchesAny(const QString& path, const QStringList& globs) {
    const QByteArray name = path.toUtf8();
    for (const QString& glob : globs)
        if (::fnmatch(glob.toUtf8().constData(), name.constData(), 0) == 0) return true;
    return false;
}

LiveModelDownloader::FractionDownload unavailable(const char* what) {
    return [what](std::function<void(double)>, CancellationToken) -> QCoro::Task<void> {
        throw std::runtime_error(std::string(what) + " is not available in this build");
        co_return;
    };
}

// The Parakeet runtime's own download, into the folder its toolkit loads from.
QCoro::Task<void> downloadParakeet(std::function<void(double)> progress, CancellationToken cancellation) {
    const QString folder = CpuParakeetToolkit().defaultModelsFolder(ParakeetModelVersion::v3);
    co_await CpuParakeetToolkit::download(folder, std::move(progress), std::move(cancellation));
}

}  // namespace

LiveModelDownloader::LiveModelDownloader(SnapshotFetch fetchLLMSnapshot, std::unique_ptr<NetworkPathMonitor> monitor)
    : downloadParakeetModel(downloadParakeet),
      downloadDiarizationModel(unavailable("The diarization model download")),
      fetchLLMSnapshot_(std::move(fetchLLMSnapshot)),
      monitor_(monitor ? std::move(monitor) : NetworkPathMonitor::createSystem()) {
    QObject::connect(monitor_.get(), &NetworkPathMonitor::pathUpdated, monitor_.get(),
                     [this](bool satisfied) { online_.store(satisfied); });
}

LiveModelDownloader::~LiveModelDownloader() = default;

qint64 LiveModelDownloader::availableDiskSpace(const QString& path) {
    const QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady() || storage.bytesAvailable() < 0)
        return std::numeric_limits<qint64>::max();
    return storage.bytesAvailable();
}

qint64 LiveModelDownloader::availableDiskSpace() const { return availableDiskSpace(QDir::homePath()); }

const QStringList& LiveModelDownloader::llmSnapshotGlobs() {
    static const QStringList globs{QStringLiteral("*.safetensors"), QStringLiteral("*.json"), QStringLiteral("*.jinja")};
    return globs;
}

QCoro::Task<void> LiveModelDownloader::download(ModelInfo model, ModelDownloadProgress progress, CancellationToken cancellation) {
    const auto isParakeet = [&] {
        for (const ModelInfo& m : ModelInfo::parakeetModels())
            if (m.id == model.id) return true;
        return false;
    };
    if (isParakeet()) {
        // Named, never a temporary: GCC 12 destroys a temporary handed to a coroutine twice.
        const std::function<void(double)> fraction = asFractionProgress(progress);
        co_await downloadParakeetModel(fraction, cancellation);
    } else if (model.id == ModelInfo::diarizationModel().id) {
        const std::function<void(double)> fraction = asFractionProgress(progress);
        co_await downloadDiarizationModel(fraction, cancellation);
    } else if (model.category != ModelInfo::ModelCategory::whisper) {
        const std::function<void(const HubProgress&)> unit = asUnitProgress(progress);
        const QStringList globs = llmSnapshotGlobs();
        co_await fetchLLMSnapshot_(model.id, globs, unit, cancellation);
    } else {
        co_await downloadWhisperModel(normalizedWhisperVariant(model.id), progress, cancellation);
    }
}

QCoro::Task<QString> LiveModelDownloader::downloadWhisperModel(QString variant, ModelDownloadProgress progress,
                                                               CancellationToken cancellation) {
    co_return co_await downloadWhisperModel(variant, ModelStorage::hubDownloadBase(), progress, cancellation);
}

QCoro::Task<QString> LiveModelDownloader::downloadWhisperModel(QString variant, QString base,
                                                               ModelDownloadProgress progress, CancellationToken cancellation) {
    // Before anything else: a name that forms no safe folder reaches neither the hub nor the disk.
    const QString folder = ModelManager::whisperVariantFolder(base, variant);
    QStringList needed;
    for (const std::string& file : whisperVariantFiles(variant.toStdString())) needed << QString::fromStdString(file);
    if (needed.isEmpty()) throw HubError(HubError::Kind::missingFile, QStringLiteral("Whisper variant ") + variant);
    HubClient hub;
    const QString repository = ModelManager::whisperRepository();
    const QList<HubFile> listed = co_await hub.listFiles(repository, QStringLiteral("main"), cancellation);
    QList<HubFile> files;
    for (const QString& name : needed) {
        const auto it = std::find_if(listed.begin(), listed.end(), [&](const HubFile& f) { return f.path == name; });
        if (it == listed.end()) throw HubError(HubError::Kind::missingFile, name);
        files << *it;
    }
    co_await hub.downloadFiles(repository, QStringLiteral("main"), files, folder, asUnitProgress(progress), cancellation);
    co_return folder;
}

QCoro::Task<QString> LiveModelDownloader::defaultLLMSnapshotFetch(QString repositoryId, QStringList globs,
                                                                  std::function<void(const HubProgress&)> progress,
                                                                  CancellationToken cancellation) {
    HubClient hub;
    co_return co_await fetchLLMSnapshot(hub, ModelStorage::hubDownloadBase(), repositoryId, globs, progress, cancellation);
}

QCoro::Task<QString> LiveModelDownloader::fetchLLMSnapshot(HubClient& hub, QString base, QString repositoryId,
                                                           QStringList globs,
                                                           std::function<void(const HubProgress&)> progress,
                                                           CancellationToken cancellation) {
    const QString folder = ModelStorage::repositoryFolder(base, repositoryId);
    QList<HubFile> files;
    for (const HubFile& f : co_await hub.listFiles(repositoryId, QStringLiteral("main"), cancellation))
        if (matchesAny(f.path, globs)) files << f;
    co_await hub.downloadFiles(repositoryId, QStringLiteral("main"), files, folder, progress, cancellation);
    co_return folder;
}

}  // namespace mb
