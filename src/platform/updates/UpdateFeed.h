#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

namespace mb {

// The running program's build text; none when the program has none.
std::optional<QString> currentAppBuild();
// Whole numbers compare by value, other texts in numeric text order; missing or empty is never newer.
bool isNewerBuild(const std::optional<QString>& offered, const std::optional<QString>& running);

// The update framework on Linux: reads a small JSON feed over HTTPS,
// {"version": "<display version>", "build": "<build>"}, in the background every
// 24 hours and on request, and reports what it found. It installs nothing: Linux builds
// come from the user's package or source tree, so there is never a relaunch to run.
// Without a feed address it asks nobody. Main thread only.
class UpdateFeed : public QObject {
    Q_OBJECT
public:
    explicit UpdateFeed(QUrl feed = defaultFeed(), QObject* parent = nullptr);

    // MURMURBRIDGE_UPDATE_FEED when set, else the build's feed address (MB_UPDATE_FEED_URL);
    // empty when the build has none.
    static QUrl defaultFeed();

    // The most a feed may be: a feed is a few dozen bytes, and a server (or a captive portal
    // or proxy in between) that sends more is not sending one.
    static constexpr qint64 maxFeedBytes = 64 * 1024;

    // What a feed offers: its build, and the version to show (the build when it names none).
    struct Offer {
        QString displayVersion;
        QString build;
    };
    // The offer of a feed's bytes; none for a feed without a build.
    static std::optional<Offer> readFeed(const QByteArray& json);

    // Whether an offered build is newer than the running one.
    std::function<bool(const QString& offeredBuild)> isNewer = [](const QString& offered) {
        return isNewerBuild(offered, currentAppBuild());
    };
    std::function<void(const QString& displayVersion, const QString& build)> didFindValidUpdate = [](auto&&, auto&&) {};
    std::function<void(const QString& error)> didNotFindUpdate = [](auto&&) {};
    // Tells the user how a check they started ended (a newer build, none, or why it failed);
    // a background check tells only the log.
    std::function<void(const QString& text)> showUserCheckOutcome = [](auto&&) {};

    void startUpdater();   // checks at once, then every 24 hours; nothing without a feed address
    void checkForUpdates();  // a user-started check

    // How many bytes of the feed the last check held.
    qint64 lastFeedBytesRead() const { return lastFeedBytesRead_; }

private:
    void check(bool userStarted);
    QUrl feed_;
    qint64 lastFeedBytesRead_ = 0;
    QNetworkAccessManager network_;
    QTimer timer_;
};

}  // namespace mb
