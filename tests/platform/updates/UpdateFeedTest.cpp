#include "platform/updates/UpdateFeed.h"
#include "platform/log/Logger.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;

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
