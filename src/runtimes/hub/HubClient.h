#pragma once

#include "platform/async/CancellationToken.h"
#include "runtimes/hub/HubError.h"
#include "runtimes/hub/HubListing.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace mb {

// Bytes done and in all over one multi-file download.
struct HubProgress {
    qint64 completed = 0;
    qint64 total = 0;
    double fraction = 0;
};

// A client of the model hub's public file API: a repository's file list at a revision,
// and single files by path and revision. Files stream into a hidden partial file beside
// their target and are renamed into place only once their size (and SHA-256, where the
// listing gives one) is right; a cancelled or failed download leaves no partial file.
// Two runs on the same target (in this process or another) take turns through a lock
// file beside it, so a restarted download never races the run before it.
// One thread only: the one that creates it (it needs an event loop), where its network
// manager and every reply live.
class HubClient {
public:
    // The hub's address: the HF_ENDPOINT variable when it holds an http(s) address, else the public hub.
    static QUrl defaultEndpoint();
    static constexpr std::chrono::milliseconds defaultStallTimeout{30000};

    explicit HubClient(QUrl endpoint = defaultEndpoint());
    ~HubClient();
    HubClient(const HubClient&) = delete;
    HubClient& operator=(const HubClient&) = delete;

    const QUrl& endpoint() const { return endpoint_; }
    // How long a transfer may go without receiving a byte before it counts as stalled.
    void setStallTimeout(std::chrono::milliseconds timeout) { stallTimeout_ = timeout; }

    // True for a repository id that is safe below a folder: "name" or "owner/name", plain
    // names only (see Paths::isSafeRelativePath).
    static bool isRepositoryId(const QString& id);

    // Every file of the repository at the revision (the listing followed across pages).
    // A listed name that is not a safe relative path refuses the whole listing.
    QCoro::Task<QList<HubFile>> listFiles(QString repositoryId, QString revision,
                                          CancellationToken cancellation = {});

    // The commit the revision (a branch, a tag or a commit) names on the hub now.
    QCoro::Task<QString> resolveRevision(QString repositoryId, QString revision,
                                         CancellationToken cancellation = {});

    // A cancelled call ends with CancellationError.
    // Downloads one file to folder + "/" + file.path, creating folders as needed; a target
    // already there with the listed size is kept. `received` gets this file's byte count.
    QCoro::Task<void> downloadFile(QString repositoryId, QString revision, HubFile file, QString folder,
                                   std::function<void(qint64)> received = {}, CancellationToken cancellation = {});

    // Downloads the files in order below the folder; progress counts bytes over all of them.
    QCoro::Task<void> downloadFiles(QString repositoryId, QString revision, QList<HubFile> files, QString folder,
                                    std::function<void(const HubProgress&)> progress = {},
                                    CancellationToken cancellation = {});

private:
    struct Transfer;
    QCoro::Task<void> get(QUrl url, Transfer& transfer, CancellationToken cancellation);
    // An answer of the file API, whole: one no honest answer is as large is refused.
    QCoro::Task<void> getDocument(QUrl url, Transfer& transfer, QByteArray& body, CancellationToken cancellation);
    QUrl apiUrl(const QString& repositoryId, const QString& revision) const;
    QUrl revisionUrl(const QString& repositoryId, const QString& revision) const;
    QUrl fileUrl(const QString& repositoryId, const QString& revision, const QString& path) const;

    QUrl endpoint_;
    std::chrono::milliseconds stallTimeout_ = defaultStallTimeout;
    std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace mb
