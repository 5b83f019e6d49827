#pragma once

#include "models/ModelDownloading.h"
#include "runtimes/hub/HubClient.h"

#include <QStringList>

#include <atomic>
#include <memory>

namespace mb {

class NetworkPathMonitor;

// The production download back end: Whisper variants and language-model snapshots from
// the model hub into the storage base; the Parakeet and diarizer downloads of their own
// runtimes through the two hooks below. Keeps no record of what it downloaded.
// Any thread may read isOnline and availableDiskSpace; a download runs on the thread that
// starts it, which needs an event loop.
class LiveModelDownloader final : public ModelDownloading {
public:
    // (repository id, file globs, progress, stop) → the snapshot's local folder.
    using SnapshotFetch = std::function<QCoro::Task<QString>(QString repositoryId, QStringList globs,
                                                             std::function<void(const HubProgress&)> progress,
                                                             CancellationToken cancellation)>;
    // A download that reports fractions only.
    using FractionDownload =
        std::function<QCoro::Task<void>(std::function<void(double)> progress, CancellationToken cancellation)>;

    explicit LiveModelDownloader(SnapshotFetch fetchLLMSnapshot = defaultLLMSnapshotFetch,
                                 std::unique_ptr<NetworkPathMonitor> monitor = nullptr);
    ~LiveModelDownloader() override;

    bool isOnline() const override { return online_.load(); }
    qint64 availableDiskSpace() const override;
    QCoro::Task<void> download(ModelInfo model, ModelDownloadProgress progress, CancellationToken cancellation = {}) override;

    // The files a language-model snapshot fetches.
    static const QStringList& llmSnapshotGlobs();

    // Downloads the variant's files into its folder below the storage base; returns that folder.
    static QCoro::Task<QString> downloadWhisperModel(QString variant, ModelDownloadProgress progress,
                                                     CancellationToken cancellation = {});
    // The same below an explicit base.
    static QCoro::Task<QString> downloadWhisperModel(QString variant, QString base, ModelDownloadProgress progress,
                                                     CancellationToken cancellation);

    // The repository's files at "main" that match a glob, into base/models/<repository id>.
    static QCoro::Task<QString> defaultLLMSnapshotFetch(QString repositoryId, QStringList globs,
                                                        std::function<void(const HubProgress&)> progress,
                                                        CancellationToken cancellation);

    // The same through the given client (on its thread) into base/models/<repository id>.
    static QCoro::Task<QString> fetchLLMSnapshot(HubClient& hub, QString base, QString repositoryId, QStringList globs,
                                                 std::function<void(const HubProgress&)> progress,
                                                 CancellationToken cancellation);

    // Free bytes on the file system holding the path; the largest 64-bit value when unknown.
    static qint64 availableDiskSpace(const QString& path);

    // The Parakeet model through its runtime's pinned download; the diarizer's is set by the
    // diarization service, and until then fails with a clear error.
    FractionDownload downloadParakeetModel;
    FractionDownload downloadDiarizationModel;

private:
    SnapshotFetch fetchLLMSnapshot_;
    std::unique_ptr<NetworkPathMonitor> monitor_;
    std::atomic<bool> online_{true};
};

}  // namespace mb
