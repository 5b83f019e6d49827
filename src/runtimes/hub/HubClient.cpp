#include "runtimes/hub/HubClient.h"

#include "platform/files/Files.h"
#include "platform/paths/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace mb {

namespace {

QUrl withoutTrailingSlash(const QUrl& url) {
    QUrl u = url.adjusted(QUrl::StripTrailingSlash);
    if (u.path() == QLatin1String("/")) u.setPath(QString());
    return u;
}

constexpr qint64 maxListingBytes = 64LL * 1024 * 1024;  // a listing larger than this is no honest listing
constexpr int maxListingPages = 10000;
constexpr std::chrono::milliseconds lockPollInterval{200};

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

QString encodedSegments(const QString& path) {
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/')))
        parts << QString::fromLatin1(QUrl::toPercentEncoding(part));
    return parts.join(QLatin1Char('/'));
}

// The rel="next" address of a Link header, when there is one.
std::optional<QUrl> nextPage(const QByteArray& link, const QUrl& current) {
    static const QRegularExpression entry(QStringLiteral(R"(<([^>]*)>\s*((?:;[^,]*)*))"));
    auto it = entry.globalMatch(QString::fromLatin1(link));
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.captured(2).contains(QRegularExpression(QStringLiteral(R"(rel\s*=\s*"?next"?)")))) {
            const QUrl next = current.resolved(QUrl(m.captured(1)));
            if (next.scheme() == QLatin1String("https") || next.scheme() == QLatin1String("http")) return next;
        }
    }
    return std::nullopt;
}

// Holds the lock file of one target while a run works on it.
class TargetLock {
public:
    explicit TargetLock(const QString& path) : lock_(path) { lock_.setStaleLockTime(0); }
    bool tryLock() { return lock_.tryLock(0); }
    QLockFile::LockError error() const { return lock_.error(); }

private:
    QLockFile lock_;
};

// Removes the partial file unless it was put in place.
struct PartialFile {
    QString path;
    QFile file;
    bool keep = false;
    explicit PartialFile(const QString& p) : path(p), file(p) {}
    ~PartialFile() {
        file.close();
        if (!keep) QFile::remove(path);
    }
};

}  // namespace

struct HubClient::Transfer {
    // Receives the body of a successful answer piece by piece; an error it returns ends the transfer.
    std::function<std::optional<HubError>(const QByteArray&)> onData;
    QByteArray linkHeader;
};

QUrl HubClient::defaultEndpoint() {
    const QUrl fromEnvironment(QString::fromLocal8Bit(qgetenv("HF_ENDPOINT")).trimmed(), QUrl::StrictMode);
    if (fromEnvironment.isValid() && !fromEnvironment.host().isEmpty() &&
        (fromEnvironment.scheme() == QLatin1String("https") || fromEnvironment.scheme() == QLatin1String("http")))
        return withoutTrailingSlash(fromEnvironment);
    return QUrl(QStringLiteral("https://huggingface.co"));
}

HubClient::HubClient(QUrl endpoint)
    : endpoint_(withoutTrailingSlash(endpoint)), network_(std::make_unique<QNetworkAccessManager>()) {}

HubClient::~HubClient() = default;

bool HubClient::isRepositoryId(const QString& id) { return Paths::isSafeRelativePath(id, 2); }

QUrl HubClient::apiUrl(const QString& repositoryId, const QString& revision) const {
    return QUrl::fromEncoded(endpoint_.toEncoded() + "/api/models/" + encodedSegments(repositoryId).toLatin1() +
                                 "/tree/" + QUrl::toPercentEncoding(revision) + "?recursive=true",
                             QUrl::StrictMode);
}

QUrl HubClient::revisionUrl(const QString& repositoryId, const QString& revision) const {
    return QUrl::fromEncoded(endpoint_.toEncoded() + "/api/models/" + encodedSegments(repositoryId).toLatin1() +
                                 "/revision/" + QUrl::toPercentEncoding(revision),
                             QUrl::StrictMode);
}

QUrl HubClient::fileUrl(const QString& repositoryId, const QString& revision, const QString& path) const {
    return QUrl::fromEncoded(endpoint_.toEncoded() + '/' + encodedSegments(repositoryId).toLatin1() + "/resolve/" +
                                 QUrl::toPercentEncoding(revision) + '/' + encodedSegments(path).toLatin1(),
                             QUrl::StrictMode);
}

QCoro::Task<void> HubClient::get(QUrl url, Transfer& transfer, CancellationToken cancellation) {
    cancellation.throwIfCancelled();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Murmurbridge"));
    QNetworkReply* reply = network_->get(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) {
        QObject::disconnect(r, nullptr, nullptr, nullptr);
        r->deleteLater();
    });

    bool stalled = false;
    std::optional<HubError> failure;
    QTimer stallTimer;
    stallTimer.setSingleShot(true);
    stallTimer.setInterval(stallTimeout_);
    QObject::connect(&stallTimer, &QTimer::timeout, reply, [&] {
        stalled = true;
        reply->abort();
    });
    const auto status = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    qint64 bodyBytes = 0;
    const auto consume = [&] {
        stallTimer.start();
        const QByteArray data = reply->readAll();
        const int code = status();
        if (failure || data.isEmpty() || code < 200 || code > 299) return;
        bodyBytes += data.size();
        if (auto error = transfer.onData(data)) {
            failure = std::move(error);
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] { stallTimer.start(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, consume);
    stallTimer.start();
    {
        // The cancelling thread may be any thread: it only posts the abort to the reply's
        // thread, and never once the reply is being let go.
        struct Abort {
            std::mutex mutex;
            QNetworkReply* reply;
        };
        auto abort = std::make_shared<Abort>();
        abort->reply = reply;
        const int callback = cancellation.onCancel([abort] {
            std::lock_guard lock(abort->mutex);
            if (QNetworkReply* r = abort->reply)
                QMetaObject::invokeMethod(r, [r] { r->abort(); }, Qt::QueuedConnection);
        });
        if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
        cancellation.removeCallback(callback);
        std::lock_guard lock(abort->mutex);
        abort->reply = nullptr;
    }
    stallTimer.stop();
    if (!failure && !cancellation.isCancelled() && !stalled && reply->error() == QNetworkReply::NoError) consume();

    cancellation.throwIfCancelled();
    if (failure) throw *failure;
    if (stalled)
        throw HubError(HubError::Kind::stalled, QStringLiteral("no data for %1 ms from %2")
                                                    .arg(stallTimeout_.count())
                                                    .arg(url.toDisplayString(QUrl::RemoveQuery)));
    const int code = status();
    if (code == 404) throw HubError(HubError::Kind::notFound, url.toDisplayString(QUrl::RemoveQuery), code);
    if (code >= 300) throw HubError(HubError::Kind::httpStatus, url.toDisplayString(QUrl::RemoveQuery), code);
    if (reply->error() != QNetworkReply::NoError)
        throw HubError(HubError::Kind::network, reply->errorString());
    if (code < 200) throw HubError(HubError::Kind::httpStatus, url.toDisplayString(QUrl::RemoveQuery), code);
    // A connection that closes early is not always reported as an error: count the bytes.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (length.isValid() && (encoding.isEmpty() || encoding == "identity") && bodyBytes < length.toLongLong())
        throw HubError(HubError::Kind::network, QStringLiteral("the connection closed after %1 of %2 bytes")
                                                    .arg(bodyBytes)
                                                    .arg(length.toLongLong()));
    transfer.linkHeader = reply->rawHeader("Link");
}

QCoro::Task<void> HubClient::getDocument(QUrl url, Transfer& transfer, QByteArray& body,
                                         CancellationToken cancellation) {
    transfer.onData = [&body](const QByteArray& data) -> std::optional<HubError> {
        body += data;
        if (body.size() > maxListingBytes)
            return HubError(HubError::Kind::invalidListing, QStringLiteral("the answer is too large"));
        return std::nullopt;
    };
    co_await get(std::move(url), transfer, std::move(cancellation));
}

QCoro::Task<QList<HubFile>> HubClient::listFiles(QString repositoryId, QString revision,
                                                 CancellationToken cancellation) {
    if (!isRepositoryId(repositoryId)) throw HubError(HubError::Kind::unsafePath, repositoryId);
    QList<HubFile> files;
    QSet<QString> seenPaths;
    QSet<QUrl> visited;
    std::optional<QUrl> page = apiUrl(repositoryId, revision);
    while (page) {
        if (visited.contains(*page) || visited.size() >= maxListingPages)
            throw HubError(HubError::Kind::invalidListing, QStringLiteral("the listing pages do not end"));
        visited.insert(*page);
        QByteArray body;
        Transfer transfer;
        co_await getDocument(*page, transfer, body, cancellation);
        for (HubFile& f : HubListing::readPage(body)) {
            if (seenPaths.contains(f.path)) continue;
            seenPaths.insert(f.path);
            files << std::move(f);
        }
        page = nextPage(transfer.linkHeader, *page);
    }
    co_return files;
}

QCoro::Task<QString> HubClient::resolveRevision(QString repositoryId, QString revision, CancellationToken cancellation) {
    if (!isRepositoryId(repositoryId)) throw HubError(HubError::Kind::unsafePath, repositoryId);
    QByteArray body;
    Transfer transfer;
    co_await getDocument(revisionUrl(repositoryId, revision), transfer, body, cancellation);
    co_return HubListing::readCommit(body);
}

QCoro::Task<void> HubClient::downloadFile(QString repositoryId, QString revision, HubFile file, QString folder,
                                          std::function<void(qint64)> received, CancellationToken cancellation) {
    if (!isRepositoryId(repositoryId)) throw HubError(HubError::Kind::unsafePath, repositoryId);
    if (!Paths::isSafeRelativePath(file.path)) throw HubError(HubError::Kind::unsafePath, file.path);
    const QString target = QDir::cleanPath(folder) + QLatin1Char('/') + file.path;
    const QFileInfo targetInfo(target);
    if (const auto error = Files::createDirectories(targetInfo.path())) throw HubError(HubError::Kind::fileSystem, *error);

    // Take turns with any other run on the same target.
    const QString hiddenStem = targetInfo.path() + QStringLiteral("/.") + targetInfo.fileName();
    TargetLock lock(hiddenStem + QStringLiteral(".lock"));
    while (!lock.tryLock()) {
        if (lock.error() != QLockFile::LockFailedError)
            throw HubError(HubError::Kind::fileSystem, QStringLiteral("cannot create the lock file beside ") + target);
        cancellation.throwIfCancelled();
        co_await QCoro::sleepFor(lockPollInterval);
    }
    cancellation.throwIfCancelled();

    if (file.size >= 0 && Files::regularFileSize(target) == file.size) {
        if (received) received(file.size);
        co_return;
    }

    PartialFile partial(hiddenStem + QStringLiteral(".partial"));
    if (!partial.file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw HubError(HubError::Kind::fileSystem, partial.file.errorString());
    partial.file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 count = 0;
    Transfer transfer;
    transfer.onData = [&](const QByteArray& data) -> std::optional<HubError> {
        count += data.size();
        if (file.size >= 0 && count > file.size)
            return HubError(HubError::Kind::sizeMismatch,
                            QStringLiteral("%1: more than the listed %2 bytes").arg(file.path).arg(file.size));
        if (partial.file.write(data) != data.size())
            return HubError(HubError::Kind::fileSystem, partial.file.errorString());
        if (!file.sha256.isEmpty()) hash.addData(data);
        if (received) received(count);
        return std::nullopt;
    };
    co_await get(fileUrl(repositoryId, revision, file.path), transfer, cancellation);

    if (file.size >= 0 && count != file.size)
        throw HubError(HubError::Kind::sizeMismatch,
                       QStringLiteral("%1: %2 bytes instead of %3").arg(file.path).arg(count).arg(file.size));
    if (!file.sha256.isEmpty() && QString::fromLatin1(hash.result().toHex()) != file.sha256)
        throw HubError(HubError::Kind::digestMismatch, file.path);
    if (!partial.file.flush() || ::fsync(partial.file.handle()) != 0)
        throw HubError(HubError::Kind::fileSystem, partial.file.errorString());
    partial.file.close();
    if (::rename(QFile::encodeName(partial.path).constData(), QFile::encodeName(target).constData()) != 0)
        throw HubError(HubError::Kind::fileSystem, errnoText());
    partial.keep = true;
}

QCoro::Task<void> HubClient::downloadFiles(QString repositoryId, QString revision, QList<HubFile> files,
                                           QString folder, std::function<void(const HubProgress&)> progress,
                                           CancellationToken cancellation) {
    HubProgress state;
    for (const HubFile& f : files) state.total += std::max<qint64>(f.size, 0);
    const auto report = [&](qint64 done) {
        if (!progress) return;
        HubProgress p = state;
        p.completed = state.completed + done;
        p.fraction = p.total > 0 ? std::min(1.0, double(p.completed) / double(p.total)) : 0.0;
        progress(p);
    };
    for (const HubFile& f : files) {
        co_await downloadFile(repositoryId, revision, f, folder, report, cancellation);
        state.completed += std::max<qint64>(f.size, 0);
    }
    if (progress) {
        state.fraction = 1.0;
        progress(state);
    }
}

}  // namespace mb
