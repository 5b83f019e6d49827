#include "app/ReviewPrompter.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"

#include <gtest/gtest.h>

using namespace mb;

TEST(ReviewPrompter, AsksAStoreBuildOncePerVersionAfterTenRecordingsAndThreeDays) {
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    struct Case { const char* name; bool store; bool busy; qint64 count; std::optional<QString> version; double days; bool asks; };
    const Case cases[] = {
        {"tenth recording after three days", true, false, 10, QStringLiteral("1.2"), 3.0, true},
        {"ninth recording", true, false, 9, QStringLiteral("1.2"), 3.0, false},
        {"too early", true, false, 10, QStringLiteral("1.2"), 2.9, false},
        {"busy", true, true, 10, QStringLiteral("1.2"), 5.0, false},
        {"no version", true, false, 10, std::nullopt, 5.0, false},
        {"empty version", true, false, 10, QString(), 5.0, false},
        {"self-updating build", false, false, 50, QStringLiteral("1.2"), 50.0, false},
    };
    for (const Case& c : cases) {
        InMemoryUserDefaults d;
        d.setDate(AppSettings::reviewPromptFirstLaunchDateKey, first);
        AppSettings settings(d);
        ReviewPrompter p(settings);
        int requests = 0;
        p.isAppStoreBuild = [&] { return c.store; };
        p.currentMarketingVersion = [&] { return c.version; };
        p.now = [&] { return first.addMSecs(qint64(c.days * 86400 * 1000)); };
        p.requestReview = [&] { ++requests; };
        d.setInteger(AppSettings::reviewPromptDictationCountKey, c.count);
        p.recordDictation(c.busy);
        p.recordDictation(c.busy);  // a second call with the same version never asks again
        EXPECT_EQ(requests, c.asks ? 1 : 0) << c.name;
        if (c.asks) EXPECT_EQ(d.stringValue(AppSettings::reviewPromptLastPromptedVersionKey), *c.version);
    }
}
