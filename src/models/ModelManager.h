#pragma once

#include "models/ModelDownloadFailure.h"
#include "models/ModelDownloading.h"
#include "models/ModelFileManager.h"
#include "models/ModelInfo.h"
#include "models/ModelLocations.h"
#include "platform/async/AsyncClock.h"
#include "platform/async/AsyncEvent.h"
#include "platform/async/CancellationToken.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace mb {

// The task that runs one model download: it can be cancelled and awaited, and a finished
// one is awaited at once. Shared by the manager and whoever waits.
class ModelDownloadTask {
public:
    void cancel() const { token_.cancel(); }
    bool isCancelled() const { return token_.isCancelled(); }
    bool isFinished() const { return ended_->isSet(); }
    // Resumes on the main thread, where the task ends.
    static QCoro::Task<void> wait(std::shared_ptr<ModelDownloadTask> task);

private:
    friend class ModelManager;
    CancellationToken token_;
    std::shared_ptr<AsyncEvent> ended_ = std::make_shared<AsyncEvent>();
};

// The state of every catalogue model on this computer: which are complete or partly on
// disk (wherever copies lie), which are downloading and how far, how the last download of
// each ended, and the disk the models take; with the operations on them. A whole value
// written equal to the old one notifies nobody; a change of one entry, and every hook
// assignment, always notifies.
// Main thread only; downloads run on its own download thread (with an event loop, as the
// hub client needs) and disk usage on the global thread pool, and both hand every change
// back to the main thread.
class ModelManager : public QObject {
    Q_OBJECT
public:
    // What the constructor takes; everything is optional and start-up passes nothing.
    struct Setup {
        std::optional<QString> rootOverride;       // one folder replaces every root
        std::optional<ModelLocations> locations;   // every root given (tests)
        std::shared_ptr<ModelDownloading> downloader;
        std::function<bool()> diarizationProbe;
        std::optional<AsyncClock> clock;           // the monotonic clock of progress and pauses
        std::optional<ModelFileManager> files;     // removal and listing (tests inject failures)
        // Measures the models with these ids off the main thread (tests hold it back).
        std::function<QString(const QSet<QString>&)> computeDiskUsage;
    };

    explicit ModelManager(std::optional<QString> rootOverride = std::nullopt,
                          std::shared_ptr<ModelDownloading> downloader = nullptr,
                          std::function<bool()> diarizationProbe = nullptr, QObject* parent = nullptr);
    explicit ModelManager(Setup setup, QObject* parent = nullptr);
    ~ModelManager() override;

    // ---- The files on disk, before any manager exists ----------------------------------

    // The hub repository the Whisper variants come from, and a variant's folder below a base.
    // A variant that is not a single plain name forms no path: the call throws
    // TranscriptionError::modelNotFound.
    static const QString& whisperRepository();
    static QString whisperVariantFolder(const QString& base, const QString& variant);
    // True for a variant that may name a folder: one plain name.
    static bool isSafeVariantName(const QString& variant);

    // True when the variant's folder below the base holds every file the Whisper runtime
    // needs for it (regular files, checked in the runtime's order); false at the first
    // missing one, and for a variant that is no safe name. A partial download lies under
    // another name and never counts.
    // No side effects; any thread.
    static bool isWhisperModelComplete(const QString& variant, const QString& base);

    // The speech model to suggest: Parakeet when its language fits, else the large Whisper
    // model above 8 GiB of memory and the small one otherwise.
    static ModelInfo suggestedSpeechModel(quint64 memoryGiB, bool preferParakeet);

    // ---- Observed fields ---------------------------------------------------------------

    const QSet<QString>& downloadingModels() const { return downloadingModels_; }
    const QSet<QString>& downloadedModels() const { return downloadedModels_; }
    const QSet<QString>& incompleteModels() const { return incompleteModels_; }
    const QHash<QString, QString>& downloadProgress() const { return downloadProgress_; }
    const QHash<QString, ModelDownloadFailure>& downloadFailures() const { return downloadFailures_; }
    const QHash<QString, double>& downloadProgressFraction() const { return downloadProgressFraction_; }
    const QHash<QString, QString>& downloadETAString() const { return downloadETAString_; }
    const QString& cachedDiskUsage() const { return cachedDiskUsage_; }
    const QHash<QString, std::shared_ptr<ModelDownloadTask>>& downloadTasks() const { return downloadTasks_; }
    const QHash<QString, QUuid>& downloadAttempts() const { return downloadAttempts_; }
    const QHash<QString, AsyncClock::time_point>& downloadStartTimes() const { return downloadStartTimes_; }

    // The hooks into the engine managers; each answers false until connect() has run.
    bool isLoadingModel(const QString& modelID) const { return isLoadingModel_(modelID); }
    bool parakeetFellBackToWhisper() const { return parakeetFellBackToWhisper_(); }
    bool speechModelLoadFailed() const { return speechModelLoadFailed_(); }
    void setIsLoadingModel(std::function<bool(const QString&)> hook);
    void setParakeetFellBackToWhisper(std::function<bool()> hook);
    void setSpeechModelLoadFailed(std::function<bool()> hook);

    // Fixed at construction.
    ModelDownloading& downloader() const { return *downloader_; }
    const ModelLocations& locations() const { return locations_; }
    bool diarizationProbe() const { return diarizationProbe_(); }

    // Installs the hooks over the language-model and speech managers (held weakly) and has
    // both refresh the sets after every successful model load. Called once at start-up.
    template <class LLM, class STT> void connect(LLM& llmManager, STT& sttManager);

    // ---- Downloads ---------------------------------------------------------------------

    // Starts the model's download after the network and disk checks; never fails, the
    // outcome shows in the fields.
    void startDownload(const ModelInfo& model);
    // Starts the download and waits for it (or for the one already running); true when the
    // model is then downloaded.
    QCoro::Task<bool> downloadAndWait(ModelInfo model);
    void cancelDownload(const QString& modelID);
    void recordFailure(const QString& modelID, const ModelDownloadFailure& failure);
    // The bytes still to come of these downloads, by their reported fractions.
    static qint64 reservedDownloadBytes(const QList<ModelInfo>& models, const QHash<QString, double>& fractions);
    static QString etaText(double seconds);

    // ---- Disk --------------------------------------------------------------------------

    void refreshDownloadedModels(bool updateDiskUsage);
    void refreshDiskUsage();
    void deleteModel(const QString& modelID);
    QStringList findDeprecatedModels() const;
    void deleteDeprecatedModels(const QStringList& modelIDs);
    // Removes the retired diarizer folder; throws ModelFileError, unlogged.
    void deleteDiarizationModelFolder();

    QStringList llmModelLocations(const QString& modelID) const { return locations_.llmModelLocations(modelID, files_); }
    bool hasWhisperModelCopy(const QString& variant) const { return locations_.hasWhisperModelCopy(variant, files_); }
    QStringList speechPackageModelLocations(const QString& modelID) const {
        return locations_.speechPackageModelLocations(modelID, files_);
    }
    // The disk-usage text of these models; any thread.
    QString computeDiskUsage(const QSet<QString>& modelIDs) const { return locations_.computeDiskUsage(modelIDs, files_); }

Q_SIGNALS:
    void downloadingModelsChanged();
    void downloadedModelsChanged();
    void incompleteModelsChanged();
    void downloadProgressChanged();
    void downloadFailuresChanged();
    void downloadProgressFractionChanged();
    void downloadETAStringChanged();
    void cachedDiskUsageChanged();
    void downloadTasksChanged();
    void downloadAttemptsChanged();
    void downloadStartTimesChanged();
    void isLoadingModelChanged();
    void parakeetFellBackToWhisperChanged();
    void speechModelLoadFailedChanged();

private:
    // Hands work to the main thread while the manager lives; any thread may post.
    struct Relay {
        std::mutex mutex;
        ModelManager* manager = nullptr;
        // Queues the step as a main-thread job of its own; dropped once the manager is gone.
        void post(std::function<void(ModelManager&)> step);
        // The manager, or none once it is gone.
        ModelManager* current();
    };
    // What one download run carries with it; the run outlives nothing it needs.
    struct RunContext {
        std::shared_ptr<Relay> relay;
        std::shared_ptr<ModelDownloading> downloader;
        AsyncClock clock;
        QThread* worker = nullptr;  // valid while the relay has its manager
        ModelInfo model;
        QUuid attempt;
        std::shared_ptr<ModelDownloadTask> task;
    };

    static QCoro::Task<void> performDownload(std::shared_ptr<RunContext> run);
    static QCoro::Task<void> runDownloadAttempts(std::shared_ptr<RunContext> run, int count);
    void applyProgress(const QString& modelID, std::optional<qint64> completedUnits, std::optional<qint64> totalUnits,
                       double fraction, double sizeGB);
    void waitBeforeRetry(const ModelInfo& model, const QUuid& attempt, int seconds);
    void finishDownload(const ModelInfo& model, const QUuid& attempt);
    void finishCancelledDownload(const ModelInfo& model, const QUuid& attempt);
    void finishFailedDownload(const ModelInfo& model, const QUuid& attempt, std::exception_ptr error);
    bool isCurrentAttempt(const QString& modelID, const QUuid& attempt) const;
    // Every entry of the model's run: the attempt, then removeRunEntries.
    void clearDownloadState(const QString& modelID);
    // The model leaves downloadingModels; its task, start time, fraction and estimate go.
    void removeRunEntries(const QString& modelID);

    std::optional<QString> deleteLLMCopies(const QString& modelID);
    std::optional<QString> deleteWhisperModelCopies(const QString& variant);
    std::optional<QString> deleteSpeechPackageModelCopies(const QString& modelID);
    std::optional<QString> deleteDiarizationModelCopies();
    std::optional<QString> removeIfPresent(const QString& path);

    void setDownloadedModels(QSet<QString> value);
    void setIncompleteModels(QSet<QString> value);
    void setCachedDiskUsage(const QString& value);
    void setDownloadProgress(const QString& modelID, const QString& text);

    QSet<QString> downloadingModels_;
    QSet<QString> downloadedModels_;
    QSet<QString> incompleteModels_;
    QHash<QString, QString> downloadProgress_;
    QHash<QString, ModelDownloadFailure> downloadFailures_;
    QHash<QString, double> downloadProgressFraction_;
    QHash<QString, QString> downloadETAString_;
    QString cachedDiskUsage_;
    QHash<QString, std::shared_ptr<ModelDownloadTask>> downloadTasks_;
    QHash<QString, QUuid> downloadAttempts_;
    QHash<QString, AsyncClock::time_point> downloadStartTimes_;
    std::function<bool(const QString&)> isLoadingModel_;
    std::function<bool()> parakeetFellBackToWhisper_;
    std::function<bool()> speechModelLoadFailed_;

    std::shared_ptr<ModelDownloading> downloader_;
    std::function<bool()> diarizationProbe_;
    ModelLocations locations_;
    AsyncClock clock_;
    ModelFileManager files_;
    std::function<QString(const QSet<QString>&)> computeDiskUsage_;
    std::shared_ptr<Relay> relay_;
    QThread downloadThread_;
};

// A file operation of the model manager that failed: the file system's text.
class ModelFileError : public std::exception {
public:
    explicit ModelFileError(QString text) : text_(std::move(text)), what_(text_.toStdString()) {}
    const QString& text() const { return text_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString text_;
    std::string what_;
};

template <class LLM, class STT>
void ModelManager::connect(LLM& llmManager, STT& sttManager) {
    const QPointer<LLM> llm(&llmManager);
    const QPointer<STT> stt(&sttManager);
    setIsLoadingModel([llm](const QString& modelID) {
        if (!llm) return false;
        const std::optional<QString> loading = llm->loadingLLMModel();
        return loading && *loading == modelID;
    });
    setParakeetFellBackToWhisper([stt] { return stt && stt->parakeetFellBackToWhisper(); });
    setSpeechModelLoadFailed([stt] { return stt && stt->status().isShowingModelLoadFailure(); });
    const QPointer<ModelManager> self(this);
    llmManager.onModelLoaded = [self] {
        if (self) self->refreshDownloadedModels(true);
    };
    sttManager.onModelLoaded = [self] {
        if (self) self->refreshDownloadedModels(true);
    };
    // What the hooks read changes in the managers: tell the observers of the hooks.
    using Status = std::remove_reference_t<decltype(sttManager.status())>;
    QObject::connect(&llmManager, &LLM::loadingLLMModelChanged, this, &ModelManager::isLoadingModelChanged);
    QObject::connect(&sttManager, &STT::parakeetFellBackToWhisperChanged, this,
                     &ModelManager::parakeetFellBackToWhisperChanged);
    QObject::connect(&sttManager.status(), &Status::statusChanged, this, &ModelManager::speechModelLoadFailedChanged);
    QObject::connect(&sttManager.status(), &Status::modelLoadFailureMessageChanged, this,
                     &ModelManager::speechModelLoadFailedChanged);
}

}  // namespace mb
