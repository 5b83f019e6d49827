#include "platform/updates/UpdateFeed.h"
#include "platform/log/Logger.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;

namespace {

// A feed server on this machine: answers a request with `head` and then `body`, repeated
// until `total` bytes of body have gone out (as fast as the client takes them), and closes.
struct FeedServer {
    QTcpServer server;
    QByteArray head, body;
    qint64 total = 0;
    qint64 sent = 0;
    int connections = 0;

    FeedServer(QByteArray head_, QByteArray body_, qint64 total_) : head(std::move(head_)), body(std::move(body_)), total(total_) {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray request = s->property("request").toByteArray() + s->readAll();
                    s->setProperty("request", request);
                    if (!request.contains("\r\n\r\n") || s->property("answered").toBool()) return;
                    s->setProperty("answered", true);
                    s->write(head);
                    pump(s);
                });
                QObject::connect(s, &QTcpSocket::bytesWritten, s, [this, s] { pump(s); });
            }
        });
    }
    void pump(QTcpSocket* s) {
        while (sent < total && s->bytesToWrite() < 256 * 1024 && s->state() == QAbstractSocket::ConnectedState) {
            const QByteArray chunk = body.left(qsizetype(std::min<qint64>(body.size(), total - sent)));
            sent += s->write(chunk);
        }
        if (sent >= total && s->state() == QAbstractSocket::ConnectedState) s->disconnectFromHost();
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/linux.json").arg(server.serverPort())); }
};

// What one check ended with, as the user and the log saw it.
struct CheckEnd {
    QStringList shown;
    QStringList warnings;
};

CheckEnd runCheck(UpdateFeed& feed, bool userStarted) {
    test::LogCapture logs;
    CheckEnd end;
    bool ended = false;
    feed.isNewer = [](const QString& offered) { return isNewerBuild(offered, QStringLiteral("7")); };
    feed.showUserCheckOutcome = [&](const QString& text) { end.shown << text; };
    feed.didNotFindUpdate = [&](const QString&) { ended = true; };
    feed.didFindValidUpdate = [&](const QString&, const QString&) { ended = true; };
    if (userStarted) feed.checkForUpdates();
    else feed.startUpdater();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 30000));
    for (const LogEntry& e : logs.entries())
        if (e.level >= LogLevel::warning) end.warnings << e.message;
    return end;
}

}  // namespace

TEST(UpdateBuilds, NewerBuildComparison) {
    struct Case {
        std::optional<QString> offered;
        std::optional<QString> running;
        bool newer;
    };
    const Case cases[] = {
        {"12", "9", true},      {"9", "12", false},      {"1.10", "1.9", true},  {"1.9", "1.10", false},
        {"42", "42", false},    {"1.2.3", "1.2.3", false}, {"5", "", false},     {"", "5", false},
        {std::nullopt, "5", false}, {"5", std::nullopt, false}, {"+5", "4", true}, {"-1", "0", false},
        {"2a", "10", false},    {"10", "2a", true},       {"1.0.1", "1.0", true},
        // Too large for a 64-bit integer: compared as text with numbers by value.
        {"99999999999999999999", "9", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNewerBuild(c.offered, c.running), c.newer)
            << c.offered.value_or("<none>").toStdString() << " vs " << c.running.value_or("<none>").toStdString();
}

TEST(UpdateBuilds, RunningBuildIsTheApplicationVersion) {
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_FALSE(currentAppBuild());
    QCoreApplication::setApplicationVersion(QStringLiteral("314"));
    EXPECT_EQ(currentAppBuild(), QStringLiteral("314"));
    QCoreApplication::setApplicationVersion(saved);
}

// How a check ends, as the user and the log see it: a check the user started always says
// something on screen; a background one only logs. Offline is no error of the program.
TEST(UpdateFeedChecks, AUserStartedCheckTellsItsOutcomeAndAFailedOneLogsAWarning) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto feedFile = [&](const char* name, const QByteArray& json) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(json) == json.size());
        return QUrl::fromLocalFile(f.fileName());
    };
    struct Case {
        const char* name;
        QUrl feed;
        bool userStarted;
        const char* shown;  // the start of the text on screen; empty: nothing shown
        bool warned;
    };
    const QUrl offline(QStringLiteral("http://127.0.0.1:1/linux.json"));  // nothing listens on port 1
    const Case cases[] = {
        {"offline, asked", offline, true, "Could not check for updates: ", true},
        {"offline, in the background", offline, false, "", true},
        {"up to date, asked", feedFile("same.json", R"({"build": "7"})"), true, "Murmurbridge is up to date.", false},
        {"up to date, in the background", feedFile("same2.json", R"({"build": "7"})"), false, "", false},
        {"newer, asked", feedFile("newer.json", R"({"version": "2.0", "build": "8"})"), true, "Murmurbridge 2.0 is available.",
         false},
        {"malformed, asked", feedFile("bad.json", "not json"), true, "Could not check for updates: malformed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture logs;
        UpdateFeed feed(c.feed);
        feed.isNewer = [](const QString& offered) { return isNewerBuild(offered, QStringLiteral("7")); };
        bool ended = false;
        QStringList shown;
        feed.showUserCheckOutcome = [&](const QString& text) { shown << text; };
        feed.didNotFindUpdate = [&](const QString&) { ended = true; };
        feed.didFindValidUpdate = [&](const QString&, const QString&) { ended = true; };
        if (c.userStarted) feed.checkForUpdates();
        else feed.startUpdater();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 30000));
        if (*c.shown) {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_TRUE(shown.front().startsWith(QString::fromUtf8(c.shown))) << shown.front().toStdString();
        } else {
            EXPECT_TRUE(shown.isEmpty());
        }
        bool warned = false;
        for (const LogEntry& e : logs.entries()) {
            EXPECT_LT(int(e.level), int(LogLevel::error)) << e.message.toStdString();
            warned = warned || (e.level == LogLevel::warning && e.message.startsWith(QStringLiteral("Updater: update check failed")));
        }
        EXPECT_EQ(warned, c.warned);
    }
}

// A server (or a captive portal, or a proxy) that sends far more than a feed is cut off at the
// feed's bound, whether it says so in its Content-Length or just keeps sending: the check fails
// with one warning, and no more than the bound was ever held.
TEST(UpdateFeedChecks, AFeedLargerThanItsBoundIsCutOffAsItArrives) {
    // A feed that offers build 8 and then goes on in blanks: read whole, it would be an offer.
    const QByteArray padded = R"({"build": "8"})" + QByteArray(64 * 1024, ' ');
    struct Case {
        const char* name;
        QByteArray head;
        QByteArray body;
        qint64 total;
        const char* shown;
    };
    const Case cases[] = {
        {"a small feed over HTTP", "HTTP/1.1 200 OK\r\nContent-Length: 33\r\nConnection: close\r\n\r\n",
         R"({"version": "2.0", "build": "8"})" "\n", 33, "Murmurbridge 2.0 is available."},
        {"a Content-Length over the bound", "HTTP/1.1 200 OK\r\nContent-Length: 1500000000\r\n\r\n", padded,
         8 * 1024 * 1024, "Could not check for updates: the update feed is larger than 64 KiB"},
        {"no Content-Length, streaming past the bound", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", padded,
         8 * 1024 * 1024, "Could not check for updates: the update feed is larger than 64 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedServer server(c.head, c.body, c.total);
        UpdateFeed feed(server.url());
        const CheckEnd end = runCheck(feed, true);
        EXPECT_EQ(end.shown.join(u'|').toStdString(), c.shown);
        const bool failed = QString::fromUtf8(c.shown).startsWith(QStringLiteral("Could not"));
        EXPECT_EQ(end.warnings.size(), failed ? 1 : 0) << end.warnings.join('\n').toStdString();
        EXPECT_LE(feed.lastFeedBytesRead(), UpdateFeed::maxFeedBytes + 1);
    }
}

// A build without a feed address asks nobody: not at start, not later, not when the user asks;
// the user is told that this build has no update feed. Every request would reach the proxy.
TEST(UpdateFeedChecks, ABuildWithoutAFeedAddressAsksNobody) {
    if (!QStringLiteral(MB_UPDATE_FEED_URL).isEmpty()) GTEST_SKIP() << "this build has an update feed address";
    const QByteArray savedFeed = qgetenv("MURMURBRIDGE_UPDATE_FEED");
    qunsetenv("MURMURBRIDGE_UPDATE_FEED");
    FeedServer proxy("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", {}, 0);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.server.serverPort()));
    {
        UpdateFeed feed;
        feed.startUpdater();
        const CheckEnd end = runCheck(feed, true);
        EXPECT_EQ(end.shown.join(u'|').toStdString(), "This build of Murmurbridge has no update feed.");
        EXPECT_TRUE(end.warnings.isEmpty()) << end.warnings.join('\n').toStdString();
    }
    EXPECT_EQ(proxy.connections, 0);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    qputenv("MURMURBRIDGE_UPDATE_FEED", savedFeed);
}
