// The host answers the published activity only while it is the one it follows.
#include "preview/ProcessingActivityHost.h"

#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace mb;

TEST(ProcessingActivityHost, FollowsOnlyItsOwnActivity) {
    InMemoryUserDefaults defaults;
    AppSettings settings(defaults);
    StatusManager status(settings);
    status.phaseTimingLog = [](const QString&) {};
    ProcessingActivityHost host;
    EXPECT_EQ(host.activity(), std::nullopt);

    const QUuid mine = status.beginProcessingActivity(ProcessingActivity::Phase::writingNotes(),
                                                      ProcessingActivity::Provider::thisMac());
    host.setStatus(&status);
    EXPECT_EQ(host.activity(), std::nullopt);  // no id yet
    QSignalSpy changed(&host, &ProcessingActivityHost::activityChanged);
    host.setActivityID(mine);
    ASSERT_TRUE(host.activity());
    EXPECT_EQ(host.activity()->id, mine);

    status.updateProcessingPhase(mine, ProcessingActivity::Phase::writingRecap(), QDateTime::currentDateTimeUtc());
    EXPECT_EQ(host.activity()->phase, ProcessingActivity::Phase::writingRecap());
    EXPECT_GE(changed.count(), 2);

    status.beginProcessingActivity(ProcessingActivity::Phase::transcribing(), ProcessingActivity::Provider::thisMac());
    EXPECT_EQ(host.activity(), std::nullopt);  // another job is published now
}

TEST(ProcessingActivityHost, AnnouncesOnlyRealChangesExceptForTheStatus) {
    InMemoryUserDefaults defaults;
    AppSettings settings(defaults);
    StatusManager status(settings);
    ProcessingActivityHost host;
    QSignalSpy ids(&host, &ProcessingActivityHost::activityIDChanged);
    QSignalSpy cancels(&host, &ProcessingActivityHost::cancelRequestsChanged);
    QSignalSpy statuses(&host, &ProcessingActivityHost::statusChanged);
    const QUuid id = QUuid::createUuid();
    host.setActivityID(id);
    host.setActivityID(id);
    host.setCancelRequests(1);
    host.setCancelRequests(1);
    host.setStatus(&status);
    host.setStatus(&status);
    EXPECT_EQ(ids.count(), 1);
    EXPECT_EQ(cancels.count(), 1);
    EXPECT_EQ(statuses.count(), 2);
}
