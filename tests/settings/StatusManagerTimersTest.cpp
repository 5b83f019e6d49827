#include "settings/TaskScheduler.h"

#include <gtest/gtest.h>

#include <QTest>

using namespace std::chrono_literals;

namespace mb::test {
namespace {

TEST(QtTimerScheduler, RunsOnceRepeatsAndStopsWhenCancelledOrDropped) {
    TaskScheduler s = TaskScheduler::qtTimers();
    int once = 0, every = 0, cancelled = 0, dropped = 0;
    ScheduledTaskHandle a = s.runAfter(10ms, [&] { ++once; });
    ScheduledTaskHandle b = s.runEvery(10ms, [&] { ++every; });
    ScheduledTaskHandle c = s.runAfter(10ms, [&] { ++cancelled; });
    s.runAfter(10ms, [&] { ++dropped; });  // handle dropped at once
    c->cancel();
    EXPECT_TRUE(c->isCancelled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return every >= 3; }, 2000));
    b->cancel();
    const int ticks = every;
    QTest::qWait(50);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(every, ticks);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(dropped, 0);
}

TEST(QtTimerScheduler, WorkMayDropItsOwnHandle) {
    TaskScheduler s = TaskScheduler::qtTimers();
    ScheduledTaskHandle self;
    int runs = 0;
    self = s.runEvery(5ms, [&] {
        ++runs;
        self.reset();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 2000));
    QTest::qWait(30);
    EXPECT_EQ(runs, 1);
}

TEST(ManualScheduler, RunsDueTasksInOrderOfTheirTime) {
    ManualTaskScheduler manual;
    TaskScheduler s = manual.scheduler();
    QStringList order;
    ScheduledTaskHandle late = s.runAfter(300ms, [&] { order << "late"; });
    ScheduledTaskHandle tick = s.runEvery(100ms, [&] { order << "tick"; });
    ScheduledTaskHandle early = s.runAfter(150ms, [&] { order << "early"; });
    manual.advance(350ms);
    EXPECT_EQ(order, (QStringList{"tick", "early", "tick", "late", "tick"}));
    EXPECT_EQ(manual.pendingCount(), 1);
    tick.reset();
    EXPECT_EQ(manual.pendingCount(), 0);
}

}  // namespace
}  // namespace mb::test
