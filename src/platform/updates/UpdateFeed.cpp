/*
 * Fetches a small JSON feed, compares the build it offers with the running one and reports the
 * result through callbacks. The daily timer and the user's request both end in check(), whose flag
 * decides whether the outcome also goes to the screen. The reply's signal handlers share one body
 * buffer and one size flag, and the finished handler alone judges the result. Build texts compare
 * as integers when both are whole numbers, otherwise piece by piece.
 */
#include "platform/updates/UpdateFeed.h"

#include "platform/log/Logger.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <memory>

#ifndef MB_UPDATE_FEED_URL
#define MB_UPDATE_FEED_URL ""
#endif

namespace mb {

namespace {

// QChar::isDigit() would also accept the digits of other scripts.
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// An optional sign and then only the digits 0-9, within a signed 64-bit integer.
std::optional<qint64> parseWholeNumber(const QString& text) {
    qsizetype start = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    // An empty text or a lone sign is not a number.
    if (start == text.size()) return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i)
        if (!isAsciiDigit(text[i])) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // Too many digits for 64 bits give no number, so isNewerBuild() falls back to the text order.
    if (!ok) return std::nullopt;
    return value;
}

// Text order in which runs of digits compare by their value; no locale.
int compareNumericText(const QString& a, const QString& b) {
    // "1.10" against "1.9": "1." matches on both sides, then the run "10" is longer than "9", so
    // the first text is the greater.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && isAsciiDigit(a[ie])) ++ie;
            while (je < b.size() && isAsciiDigit(b[je])) ++je;
            // Leading zeros are skipped but the last digit stays: "007" becomes "7" and "000"
            // becomes "0".
            qsizetype is = i, js = j;
            while (is < ie - 1 && a[is] == u'0') ++is;
            while (js < je - 1 && b[js] == u'0') ++js;
            const QStringView ra = QStringView(a).sliced(is, ie - is);
            const QStringView rb = QStringView(b).sliced(js, je - js);
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare digit by digit; nothing is converted, so no run can overflow.
            if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
            if (const int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return a[i].unicode() < b[j].unicode() ? -1 : 1;
        ++i;
        ++j;
    }
    // When one text is the start of the other, the longer one is greater: "1.2.1" comes after
    // "1.2".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace

std::optional<QString> currentAppBuild() {
    const QString build = QCoreApplication::applicationVersion();
    if (build.isEmpty()) return std::nullopt;
    return build;
}

bool isNewerBuild(const std::optional<QString>& offered, const std::optional<QString>& running) {
    if (!offered || !running || offered->isEmpty() || running->isEmpty()) return false;
    const auto o = parseWholeNumber(*offered);
    const auto r = parseWholeNumber(*running);
    // Both must be whole numbers: "100" against "1.2.3" goes to the text order, where the run 100
    // beats 1.
    if (o && r) return *o > *r;
    return compareNumericText(*offered, *running) > 0;
}

UpdateFeed::UpdateFeed(QUrl feed, QObject* parent) : QObject(parent), feed_(std::move(feed)) {
    timer_.setInterval(24 * 60 * 60 * 1000);
    connect(&timer_, &QTimer::timeout, this, [this] { check(false); });
}

QUrl UpdateFeed::defaultFeed() {
    const QString env = qEnvironmentVariable("MURMURBRIDGE_UPDATE_FEED");
    return QUrl(env.isEmpty() ? QStringLiteral(MB_UPDATE_FEED_URL) : env);
}

std::optional<UpdateFeed::Offer> UpdateFeed::readFeed(const QByteArray& json) {
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    const QString version = o.value(QStringLiteral("version")).toString();
    const QString build = o.value(QStringLiteral("build")).toString();
    // toString() gives an empty text for a value that is not a JSON string, so a build written as
    // the number 42 counts as missing. Malformed JSON ends here too, as an empty object.
    if (build.isEmpty()) return std::nullopt;
    return Offer{version.isEmpty() ? build : version, build};
}

void UpdateFeed::startUpdater() {
    // Whoever answered an address the project does not hold would learn of every start and
    // decide what the tray offers: a build without one asks nobody, now or later.
    if (feed_.isEmpty()) {
        Logger::general().info("Updater: this build has no update feed — no update checks");
        return;
    }
    timer_.start();
    check(false);
}

void UpdateFeed::checkForUpdates() { check(true); }

void UpdateFeed::check(bool userStarted) {
    if (feed_.isEmpty()) {
        Logger::general().info("Updater: this build has no update feed");
        if (userStarted) showUserCheckOutcome(tr("This build of Murmurbridge has no update feed."));
        didNotFindUpdate(QStringLiteral("no update feed"));
        return;
    }
    // A failed check is no fault of the program (the machine may be offline): a warning, and
    // the reason on screen only when the user asked.
    const auto failed = [this, userStarted](const QString& reason) {
        Logger::general().warning("Updater: update check failed: {}", pub(reason));
        if (userStarted) showUserCheckOutcome(tr("Could not check for updates: %1").arg(reason));
        didNotFindUpdate(reason);
    };
    if (!feed_.isValid()) {
        failed(QStringLiteral("the update feed's address is not valid"));
        return;
    }
    QNetworkRequest request(feed_);
    // A transfer that stalls for 30 seconds is aborted and reaches the finished handler as an
    // error.
    request.setTransferTimeout(30000);
    QNetworkReply* reply = network_.get(request);
    // The body is taken as it arrives and Qt holds no more of it than a feed may be: a server
    // that sends more is cut off at the bound, not held whole.
    reply->setReadBufferSize(maxFeedBytes + 1);
    lastFeedBytesRead_ = 0;
    // Shared ownership, because the handlers below run after this function has returned.
    const auto body = std::make_shared<QByteArray>();
    const auto tooLarge = std::make_shared<bool>(false);
    // Reads at most one byte past the limit: 65536 bytes still pass, and the 65537th proves the
    // feed too large.
    const auto take = [this, reply, body, tooLarge] {
        *body += reply->read(maxFeedBytes + 1 - body->size());
        lastFeedBytesRead_ = body->size();
        if (body->size() > maxFeedBytes) *tooLarge = true;
    };
    // abort() can emit finished before it returns, so the flag must be set first; the handler then
    // reports the size rather than a cancelled request.
    const auto cutOffWhenTooLarge = [reply, tooLarge] {
        if (*tooLarge && reply->isRunning()) reply->abort();
    };
    // A declared length over the limit ends the transfer before the body is read; a missing or too
    // small one is left to the count in take().
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, tooLarge, cutOffWhenTooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxFeedBytes) *tooLarge = true;
        cutOffWhenTooLarge();
    });
    connect(reply, &QNetworkReply::readyRead, this, [take, cutOffWhenTooLarge] {
        take();
        cutOffWhenTooLarge();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, userStarted, failed, body, tooLarge, take] {
        reply->deleteLater();
        // Collects what is still buffered. This may itself cross the limit, so the flag is tested
        // afterwards, and before the network error that an abort leaves behind.
        if (!*tooLarge && reply->error() == QNetworkReply::NoError) take();
        if (*tooLarge) {
            failed(QStringLiteral("the update feed is larger than %1 KiB").arg(maxFeedBytes / 1024));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            failed(reply->errorString());
            return;
        }
        const std::optional<Offer> offer = readFeed(*body);
        if (!offer) {
            failed(QStringLiteral("malformed update feed"));
            return;
        }
        if (!isNewer(offer->build)) {
            if (userStarted) {
                Logger::general().info("Updater: no newer build than {}", pub(currentAppBuild().value_or(QString())));
                showUserCheckOutcome(tr("Murmurbridge is up to date."));
            }
            // An empty reason means that the check worked and found nothing newer.
            didNotFindUpdate(QString());
            return;
        }
        if (userStarted) showUserCheckOutcome(tr("Murmurbridge %1 is available.").arg(offer->displayVersion));
        didFindValidUpdate(offer->displayVersion, offer->build);
    });
}

}  // namespace mb
