#include "platform/async/AsyncClock.h"
#include "platform/async/AsyncEvent.h"
#include "platform/async/TaskRace.h"

#include "support/AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;

namespace mb {
namespace {

// A child that finishes with its value when the test releases it, ignoring its token.
struct Gate {
    AsyncEvent open;
    bool sawCancellation = false;
};

QCoro::Task<int> waitForGate(std::shared_ptr<Gate> gate, int value, CancellationToken token) {
    co_await gate->open;
    gate->sawCancellation = token.isCancelled();
    co_return value;
}

QCoro::Task<int> sleepThenAnswer(AsyncClock clock, std::chrono::nanoseconds after, int value, CancellationToken token) {
    const bool elapsed = co_await clock.sleepUntil(clock.now() + after, token);
    if (!elapsed) throw CancellationError();
    co_return value;
}

TEST(TaskRace, TheFirstToFinishDecidesAndTheOtherIsCancelledAndAwaited) {
    ManualAsyncClock manual;
    auto gate = std::make_shared<Gate>();
    bool ended = false;
    int result = 0;
    auto race = [&]() -> QCoro::Task<void> {
        // GCC 12 destroys a lambda written inside a co_await expression twice: name it first.
        auto gated = [gate](CancellationToken t) { return waitForGate(gate, 1, t); };
        auto timer = [c = manual.clock()](CancellationToken t) { return sleepThenAnswer(c, 5s, 2, t); };
        result = co_await raceFirst<int>(gated, timer);
        ended = true;
    };
    auto task = race();
    manual.advance(5s);
    // The timer won, but the race waits for the gated child, which ignores its token.
    EXPECT_FALSE(ended);
    gate->open.set();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(gate->sawCancellation);
    EXPECT_EQ(result, 2);
}

TEST(TaskRace, AnErrorOfTheFirstFinisherIsTheOutcome) {
    ManualAsyncClock manual;
    auto failing = [](CancellationToken) -> QCoro::Task<int> {
        throw std::runtime_error("engine failed");
        co_return 0;
    };
    auto task = raceFirst<int>(failing, [c = manual.clock()](CancellationToken t) { return sleepThenAnswer(c, 5s, 2, t); });
    // The sleeper was cancelled at once, so the race is over without advancing the clock.
    EXPECT_TRUE(task.isReady());
    EXPECT_EQ(manual.sleeperCount(), 0);
    EXPECT_THROW(test::runTask(task), std::runtime_error);
}

TEST(TaskRace, CancellingTheParentCancelsBothChildren) {
    ManualAsyncClock manual;
    CancellationToken parent;
    const AsyncClock c = manual.clock();
    auto task = raceFirst<int>([c](CancellationToken t) { return sleepThenAnswer(c, 5s, 1, t); },
                               [c](CancellationToken t) { return sleepThenAnswer(c, 9s, 2, t); }, parent);
    EXPECT_EQ(manual.sleeperCount(), 2);
    parent.cancel();
    EXPECT_TRUE(task.isReady());
    EXPECT_THROW(test::runTask(task), CancellationError);
}

TEST(ManualAsyncClock, SleepersWakeInOrderOfTheirInstants) {
    ManualAsyncClock manual;
    const AsyncClock c = manual.clock();
    std::vector<int> order;
    auto sleeper = [&](std::chrono::nanoseconds after, int id) -> QCoro::Task<void> {
        co_await c.sleepUntil(c.now() + after, CancellationToken());
        order.push_back(id);
    };
    auto a = sleeper(3s, 3);
    auto b = sleeper(1s, 1);
    auto d = sleeper(2s, 2);
    manual.advance(2500ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    manual.advance(1s);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(AsyncClock, TheContinuousClockSleepsOnARealTimer) {
    const AsyncClock c = AsyncClock::continuous();
    const auto start = c.now();
    EXPECT_TRUE(test::runTask(c.sleepUntil(start + 20ms, CancellationToken())));
    EXPECT_GE(c.now() - start, 20ms);
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_FALSE(test::runTask(c.sleepUntil(c.now() + 10s, cancelled)));
}

}  // namespace
}  // namespace mb
