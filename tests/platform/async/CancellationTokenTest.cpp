#include "platform/async/CancellationToken.h"

#include <QCoroThread>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace mb;

namespace {

bool runSleep(std::chrono::nanoseconds d, CancellationToken token, std::function<void()> meanwhile = {}) {
    QEventLoop loop;
    bool result = false, done = false;
    QThread* here = QThread::currentThread();
    auto run = [&]() -> QCoro::Task<void> {
        result = co_await cancellableSleep(d, token);
        co_await QCoro::moveToThread(here);  // a cancellation may have resumed us elsewhere
        done = true;
        loop.quit();
    };
    auto task = run();
    if (meanwhile) QTimer::singleShot(0, &loop, meanwhile);
    if (!done) loop.exec();
    return result;
}

}  // namespace

TEST(CancellationToken, CallbacksRunOnceAndCopiesShareTheState) {
    CancellationToken token;
    const CancellationToken copy = token;
    int calls = 0, removed = 0;
    token.onCancel([&] { ++calls; });
    const int id = token.onCancel([&] { ++removed; });
    token.removeCallback(id);
    EXPECT_FALSE(copy.isCancelled());
    copy.cancel();
    copy.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(removed, 0);
    token.onCancel([&] { ++calls; });  // registered late: runs at once
    EXPECT_EQ(calls, 2);
    EXPECT_THROW(token.throwIfCancelled(), CancellationError);
    EXPECT_TRUE(token.cancelled().isSet());
}

TEST(CancellableSleep, EndsWhenTheTimeHasPassedOrTheTokenIsCancelled) {
    EXPECT_TRUE(runSleep(std::chrono::milliseconds(5), CancellationToken()));

    CancellationToken early;
    early.cancel();
    EXPECT_FALSE(runSleep(std::chrono::hours(1), early));

    CancellationToken fromAnotherThread;
    std::thread canceller;
    EXPECT_FALSE(runSleep(std::chrono::hours(1), fromAnotherThread, [&] {
        canceller = std::thread([&] { fromAnotherThread.cancel(); });
    }));
    canceller.join();
}
