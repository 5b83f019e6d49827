#include "platform/updates/UpdateFeed.h"

#include <QCoreApplication>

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
