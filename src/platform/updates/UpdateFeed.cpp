#include "platform/updates/UpdateFeed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace mb {

UpdateFeed::UpdateFeed(QUrl feed, QObject* parent) : QObject(parent), feed_(std::move(feed)) {
    timer_.setInterval(24 * 60 * 60 * 1000);
    connect(&timer_, &QTimer::timeout, this, &UpdateFeed::check);
}

QUrl UpdateFeed::defaultFeed() {
    const QString env = qEnvironmentVariable("MURMURBRIDGE_UPDATE_FEED");
    return QUrl(env.isEmpty() ? QStringLiteral("https://murmurbridge.app/updates/linux.json") : env);
}

void UpdateFeed::startUpdater() {
    timer_.start();
    check();
}

void UpdateFeed::checkForUpdates() { check(); }

void UpdateFeed::check() {
    if (!feed_.isValid() || feed_.isEmpty()) {
        didNotFindUpdate(QStringLiteral("no update feed"));
        return;
    }
    QNetworkRequest request(feed_);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = network_.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            didNotFindUpdate(reply->errorString());
            return;
        }
        const QJsonObject o = QJsonDocument::fromJson(reply->read(64 * 1024)).object();
        const QString version = o.value(QStringLiteral("version")).toString();
        const QString build = o.value(QStringLiteral("build")).toString();
        if (build.isEmpty() || !isNewer(build)) {
            didNotFindUpdate(build.isEmpty() ? QStringLiteral("malformed update feed") : QString());
            return;
        }
        didFindValidUpdate(version.isEmpty() ? build : version, build);
    });
}

}  // namespace mb
