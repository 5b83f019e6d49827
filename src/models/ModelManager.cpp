#include "models/ModelManager.h"

#include "models/LiveModelDownloader.h"
#include "models/ModelFileManager.h"
#include "models/ModelStorage.h"
#include "platform/network/NetworkPathMonitor.h"
#include "platform/paths/Paths.h"
#include "runtimes/diarization/CpuDiarizationToolkit.h"
#include "runtimes/whisper/WhisperVariant.h"
#include "speech/TranscriptionError.h"

#include <QCoreApplication>

namespace mb {

// ---- The files on disk, before any manager exists ------------------------------------------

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

ModelInfo ModelManager::suggestedSpeechModel(quint64 memoryGiB, bool preferParakeet) {
    if (preferParakeet) return ModelInfo::parakeetModels().front();
    const QList<ModelInfo>& whisper = ModelInfo::whisperModels();
    const QLatin1String wanted = memoryGiB > 8 ? QLatin1String("large-v3") : QLatin1String("small");
    for (const ModelInfo& m : whisper)
        if (m.id.contains(wanted)) return m;
    return whisper.front();
}

// ---- Construction ------------------------------------------------------------------------

QCoro::Task<void> ModelDownloadTask::wait(std::shared_ptr<ModelDownloadTask> task) { co_await *task->ended_; }

ModelManager::ModelManager(std::optional<QString> rootOverride, std::shared_ptr<ModelDownloading> downloader,
                           std::function<bool()> diarizationProbe, QObject* parent)
    : ModelManager(Setup{std::move(rootOverride), std::nullopt, std::move(downloader), std::move(diarizationProbe),
                         std::nullopt, std::nullopt, nullptr},
                   parent) {}

ModelManager::ModelManager(Setup setup, QObject* parent)
    : QObject(parent),
      cachedDiskUsage_(tr("Calculating...")),
      isLoadingModel_([](const QString&) { return false; }),
      parakeetFellBackToWhisper_([] { return false; }),
      speechModelLoadFailed_([] { return false; }),
      relay_(std::make_shared<Relay>()) {
    relay_->manager = this;
    if (setup.locations)
        locations_ = *setup.locations;
    else if (setup.rootOverride)
        locations_ = ModelLocations::below(*setup.rootOverride);
    else
        locations_ = ModelLocations::production();
    downloader_ = setup.downloader ? std::move(setup.downloader) : std::make_shared<LiveModelDownloader>();
    diarizationProbe_ = setup.diarizationProbe ? std::move(setup.diarizationProbe) : [dir = locations_.diarizationModelDir] {
        return CpuDiarizationToolkit().modelFilesPresent(dir);
    };
    clock_ = setup.clock ? *setup.clock : AsyncClock::continuous();
    files_ = setup.files ? *setup.files : ModelFileManager::standard();
    computeDiskUsage_ = setup.computeDiskUsage
                            ? std::move(setup.computeDiskUsage)
                            : [locations = locations_, files = files_](const QSet<QString>& ids) {
                                  return locations.computeDiskUsage(ids, files);
                              };
    downloadThread_.setObjectName(QStringLiteral("ModelManager.downloads"));
    downloadThread_.start();
    refreshDownloadedModels(true);
}

ModelManager::~ModelManager() {
    {
        // From here on nothing reaches this object: no report is queued, no pause resumes a run.
        std::lock_guard lock(relay_->mutex);
        relay_->manager = nullptr;
    }
    for (const auto& task : std::as_const(downloadTasks_)) task->cancel();
    downloadThread_.quit();
    downloadThread_.wait();
}

// ---- Hooks -------------------------------------------------------------------------------

void ModelManager::setIsLoadingModel(std::function<bool(const QString&)> hook) {
    isLoadingModel_ = std::move(hook);
    Q_EMIT isLoadingModelChanged();
}

void ModelManager::setParakeetFellBackToWhisper(std::function<bool()> hook) {
    parakeetFellBackToWhisper_ = std::move(hook);
    Q_EMIT parakeetFellBackToWhisperChanged();
}

void ModelManager::setSpeechModelLoadFailed(std::function<bool()> hook) {
    speechModelLoadFailed_ = std::move(hook);
    Q_EMIT speechModelLoadFailedChanged();
}

// ---- Whole-value writes ------------------------------------------------------------------

void ModelManager::setDownloadedModels(QSet<QString> value) {
    if (value == downloadedModels_) return;
    downloadedModels_ = std::move(value);
    Q_EMIT downloadedModelsChanged();
}

void ModelManager::setIncompleteModels(QSet<QString> value) {
    if (value == incompleteModels_) return;
    incompleteModels_ = std::move(value);
    Q_EMIT incompleteModelsChanged();
}

void ModelManager::setCachedDiskUsage(const QString& value) {
    if (value == cachedDiskUsage_) return;
    cachedDiskUsage_ = value;
    Q_EMIT cachedDiskUsageChanged();
}

void ModelManager::setDownloadProgress(const QString& modelID, const QString& text) {
    downloadProgress_.insert(modelID, text);
    Q_EMIT downloadProgressChanged();
}

// ---- Starting a download -----------------------------------------------------------------

void ModelManager::recordFailure(const QString& modelID, const ModelDownloadFailure& failure) {
    downloadFailures_.insert(modelID, failure);
    Q_EMIT downloadFailuresChanged();
    setDownloadProgress(modelID, failure.message());
}

qint64 ModelManager::reservedDownloadBytes(const QList<ModelInfo>& models, const QHash<QString, double>& fractions) {
    qint64 reserved = 0;
    for (const ModelInfo& m : models) {
        double f = fractions.value(m.id, 0.0);
        if (std::isnan(f) || f < 0) f = 0;
        if (f > 1) f = 1;
        reserved += qint64(m.sizeGB * (1.0 - f) * 1073741824.0);
    }
    return reserved;
}

void ModelManager::startDownload(const ModelInfo& model) {
    const QString& id = model.id;
    if (downloadingModels_.contains(id)) return;
    if (isLoadingModel(id)) return;
    downloadFailures_.remove(id);
    Q_EMIT downloadFailuresChanged();
    if (!downloader_->isOnline()) {
        recordFailure(id, ModelDownloadFailure::noInternet());
        return;
    }

    QList<ModelInfo> inFlight;
    const QList<ModelInfo> all = ModelInfo::allModels();
    for (const QString& running : std::as_const(downloadingModels_)) {
        const auto it = std::find_if(all.begin(), all.end(), [&](const ModelInfo& m) { return m.id == running; });
        if (it != all.end()) inFlight << *it;
    }
    const qint64 reserve = reservedDownloadBytes(inFlight, downloadProgressFraction_);
    const qint64 available = downloader_->availableDiskSpace();
    const qint64 need = qint64(model.sizeGB * 1073741824.0);
    if (available - reserve < need) {
        recordFailure(id, ModelDownloadFailure::insufficientDiskSpace(model.sizeGB));
        return;
    }

    downloadingModels_.insert(id);
    Q_EMIT downloadingModelsChanged();
    setDownloadProgress(id, tr("Preparing download (~%1 GB)...").arg(oneFractionDigit(model.sizeGB)));
    downloadProgressFraction_.insert(id, 0.0);
    Q_EMIT downloadProgressFractionChanged();
    downloadStartTimes_.insert(id, clock_.now());
    Q_EMIT downloadStartTimesChanged();
    downloadETAString_.remove(id);
    Q_EMIT downloadETAStringChanged();
    const QUuid attempt = QUuid::createUuid();
    downloadAttempts_.insert(id, attempt);
    Q_EMIT downloadAttemptsChanged();

    auto run = std::make_shared<RunContext>();
    run->relay = relay_;
    run->downloader = downloader_;
    run->clock = clock_;
    run->worker = &downloadThread_;
    run->model = model;
    run->attempt = attempt;
    run->task = std::make_shared<ModelDownloadTask>();
    // The run's first step moves it to the download thread; nothing here is touched before.
    performDownload(run);
    downloadTasks_.insert(id, run->task);
    Q_EMIT downloadTasksChanged();
}

QCoro::Task<bool> ModelManager::downloadAndWait(ModelInfo model) {
    const QPointer<ModelManager> self(this);
    startDownload(model);
    if (const auto task = downloadTasks_.value(model.id)) co_await ModelDownloadTask::wait(task);
    co_return self && self->downloadedModels_.contains(model.id);
}

}  // namespace mb
