#include "StatusManagerFixture.h"

#include "settings/ToastRateLimiter.h"

#include <QCoreApplication>

using namespace std::chrono_literals;

namespace mb::test {
namespace {

using StatusManagerBanners = StatusManagerFixture;

TEST_F(StatusManagerBanners, DismissingFollowsTheKindOfBanner) {
    const QString noticeKey = QStringLiteral("byokRetirementNoticePending");

    defaults.setBool(noticeKey, true);
    manager->setActionBanner(ActionBanner{ActionBanner::Kind::cloudBackendRetired(), QStringLiteral("Retired")});
    manager->dismissActionBanner();
    EXPECT_FALSE(manager->actionBanner());
    EXPECT_FALSE(defaults.contains(noticeKey));

    QSignalSpy hintsChanged(manager.get(), &StatusManager::dismissedStandDownHintsChanged);
    manager->setActionBanner(ActionBanner{ActionBanner::Kind::acceleratorStoodDown(QStringLiteral("Codex")), "Stood down"});
    manager->dismissActionBanner();
    EXPECT_FALSE(manager->actionBanner());
    EXPECT_EQ(manager->dismissedStandDownHints(), QSet<QString>{QStringLiteral("Codex")});
    EXPECT_EQ(hintsChanged.count(), 1);

    defaults.setBool(noticeKey, true);
    manager->setActionBanner(ActionBanner{ActionBanner::Kind::languageMismatch(QStringLiteral("de")), "Heard German"});
    manager->dismissActionBanner();
    EXPECT_FALSE(manager->actionBanner());
    EXPECT_TRUE(defaults.contains(noticeKey));
    EXPECT_EQ(manager->dismissedStandDownHints().size(), 1);
}

TEST_F(StatusManagerBanners, DismissingWithNoBannerChangesNothing) {
    QSignalSpy bannerChanged(manager.get(), &StatusManager::actionBannerChanged);
    manager->dismissActionBanner();
    EXPECT_EQ(bannerChanged.count(), 0);
}

TEST_F(StatusManagerBanners, AnEqualBannerIsStoredWithoutNotification) {
    QSignalSpy bannerChanged(manager.get(), &StatusManager::actionBannerChanged);
    const ActionBanner a{ActionBanner::Kind::languageMismatch(QStringLiteral("de")), QStringLiteral("m")};
    manager->setActionBanner(a);
    manager->setActionBanner(a);
    EXPECT_EQ(bannerChanged.count(), 1);
    // The kind's data is part of the banner.
    manager->setActionBanner(ActionBanner{ActionBanner::Kind::languageMismatch(QStringLiteral("fr")), QStringLiteral("m")});
    EXPECT_EQ(bannerChanged.count(), 2);
}

TEST_F(StatusManagerBanners, HotkeyInactiveBannerOnlyWhileReady) {
    manager->setHotkeyInactive(true);
    manager->setStatus(AppStatus::recording());
    EXPECT_FALSE(manager->hotkeyInactiveBanner());
    manager->setStatus(AppStatus::ready());
    ASSERT_TRUE(manager->hotkeyInactiveBanner());
    EXPECT_TRUE(manager->hotkeyInactiveBanner()->kind.is(ActionBanner::Kind::Case::hotkeyInactive));
    EXPECT_FALSE(manager->actionBanner());
    manager->setHotkeyInactive(false);
    EXPECT_FALSE(manager->hotkeyInactiveBanner());
}

using StatusManagerToasts = StatusManagerFixture;

TEST_F(StatusManagerToasts, ANewerToastReplacesTheOlderAndStaysThreeSecondsAfterIt) {
    manager->setStatus(AppStatus::ready());
    manager->showToast(QStringLiteral("First"));
    advance(1000ms);
    manager->showToast(QStringLiteral("Second"));
    EXPECT_EQ(manager->toastMessage(), QStringLiteral("Second"));
    advance(2500ms);  // past the first toast's three seconds
    EXPECT_EQ(manager->toastMessage(), QStringLiteral("Second"));
    advance(500ms);
    EXPECT_FALSE(manager->toastMessage());
}

TEST_F(StatusManagerToasts, AnEqualToastIsNotStoredAgainButSpokenAgainAndRestartsTheTime) {
    manager->setStatus(AppStatus::ready());
    spoken.announcements.clear();
    QSignalSpy messageChanged(manager.get(), &StatusManager::toastMessageChanged);
    QSignalSpy taskChanged(manager.get(), &StatusManager::toastDismissTaskChanged);
    manager->showToast(QStringLiteral("Saved"));
    advance(2000ms);
    manager->showToast(QStringLiteral("Saved"));
    EXPECT_EQ(messageChanged.count(), 1);
    EXPECT_EQ(taskChanged.count(), 2);
    const QList<Announcement> expected{{"Saved", 50}, {"Saved", 50}};
    EXPECT_EQ(announcements(), expected);
    advance(2000ms);
    EXPECT_EQ(manager->toastMessage(), QStringLiteral("Saved"));
    advance(1000ms);
    EXPECT_FALSE(manager->toastMessage());
    EXPECT_EQ(messageChanged.count(), 2);
}

TEST_F(StatusManagerToasts, WhatIsSpoken) {
    struct Case {
        AppStatus status;
        QString toast;
        QString spokenText;  // empty: nothing spoken
    };
    const Case cases[] = {
        {AppStatus::error(QStringLiteral("Microphone lost")), "  Microphone lost — check the cable\n", ""},
        {AppStatus::error(QStringLiteral("Microphone lost")), "Copied to clipboard", "Copied to clipboard"},
        {AppStatus::error(QString()), "Copied", "Copied"},
        {AppStatus::ready(), "\n  Copied  \t", "Copied"},
        {AppStatus::ready(), " \n\t ", ""},
    };
    for (const Case& c : cases) {
        manager->setStatus(c.status);
        spoken.announcements.clear();
        manager->showToast(c.toast);
        // The toast itself is shown as given.
        EXPECT_EQ(manager->toastMessage(), c.toast);
        if (c.spokenText.isEmpty()) {
            EXPECT_TRUE(announcements().isEmpty()) << c.toast.toStdString();
        } else {
            ASSERT_EQ(announcements().size(), 1) << c.toast.toStdString();
            EXPECT_EQ(announcements().first(), (Announcement{c.spokenText, 50}));
        }
    }
}

TEST(ToastRateLimiterTest, AcceptsOneToastPerInterval) {
    ToastRateLimiter limiter{5s, std::nullopt};
    const ToastRateLimiter::Instant t0 = ContinuousClock::now();
    struct Step {
        std::chrono::milliseconds at;
        bool shown;
    };
    const Step steps[] = {{0ms, true}, {4900ms, false}, {5000ms, true}, {9900ms, false}, {10000ms, true}};
    for (const Step& s : steps) EXPECT_EQ(limiter.shouldShow(t0 + s.at), s.shown) << s.at.count();
    EXPECT_EQ(limiter.lastShownAt, t0 + 10000ms);
}

using StatusManagerUpdates = StatusManagerFixture;

TEST_F(StatusManagerUpdates, AnOfferThatIsNotNewerClearsTheEarlierOne) {
    manager->offerUpdateBuild(QStringLiteral("120"), QStringLiteral("100"));
    EXPECT_EQ(manager->availableUpdateBuild(), QStringLiteral("120"));
    manager->offerUpdateBuild(QStringLiteral("90"), QStringLiteral("100"));
    EXPECT_FALSE(manager->availableUpdateBuild());
    manager->offerUpdateBuild(std::nullopt, QStringLiteral("100"));
    EXPECT_FALSE(manager->availableUpdateBuild());
}

}  // namespace
}  // namespace mb::test
