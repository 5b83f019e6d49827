// check-coroutines: off — this file holds the shapes on purpose.
//
// The coroutine shapes that GCC 12 compiled wrongly (a value destroyed twice, or the wrong
// branch's value), kept as they are so that the compiler that builds us is held to them.
// runInBackground is not a coroutine and takes its closure by value, as the engines'
// workers do. Under the sanitizer build a double destruction is a report; without it the counts say so.
#include "platform/async/BackgroundPool.h"
#include "platform/async/BlockingWait.h"

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace mb {
namespace {

using namespace std::chrono_literals;

QCoro::Task<void> suspendOnce() { co_await QCoro::sleepFor(1ms); }


struct Options {
    std::string name;
    std::shared_ptr<int> value;
};

QCoro::Task<int> readOptions(const Options& o) {
    co_await suspendOnce();
    co_return *o.value + int(o.name.size());
}

QCoro::Task<std::pair<std::string, std::shared_ptr<int>>> pairLater(std::shared_ptr<int> p) {
    co_await suspendOnce();
    co_return std::make_pair(std::string(40, 'x'), p);
}

QCoro::Task<std::string> textLater(std::string s) {
    co_await suspendOnce();
    co_return s;
}

// Lets every finished frame go before the counts are read.
template <class T>
T settled(QCoro::Task<T> task) {
    T value = blockingWait(std::move(task));
    blockingWait(suspendOnce());
    return value;
}

TEST(CoroutineLifetimeTest, TemporariesOfACoAwaitAreDestroyedOnce) {
    const auto shared = std::make_shared<int>(7);
    const int fromClosure = settled([](std::shared_ptr<int> p) -> QCoro::Task<int> {
        const int r = co_await runInBackground([p] { return *p; });
        co_return r;
    }(shared));
    EXPECT_EQ(fromClosure, 7);
    EXPECT_EQ(shared.use_count(), 1) << "a closure temporary of a co_await";

    const int fromBraced = settled([](std::shared_ptr<int> p) -> QCoro::Task<int> {
        const int r = co_await readOptions(Options{"abc", p});
        co_return r;
    }(shared));
    EXPECT_EQ(fromBraced, 10);
    EXPECT_EQ(shared.use_count(), 1) << "a braced temporary of a co_await";
}

TEST(CoroutineLifetimeTest, StructuredBindingOfACoAwaitKeepsItsValues) {
    const auto shared = std::make_shared<int>(2);
    const int total = settled([](std::shared_ptr<int> p) -> QCoro::Task<int> {
        auto [text, value] = co_await pairLater(p);
        co_await suspendOnce();
        co_return int(text.size()) + *value;
    }(shared));
    EXPECT_EQ(total, 42);
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(CoroutineLifetimeTest, CoAwaitInEitherBranchOfAConditional) {
    for (const bool first : {true, false}) {
        const std::string got = settled([](bool c) -> QCoro::Task<std::string> {
            std::string r = c ? co_await textLater(std::string(40, 'a')) : co_await textLater(std::string(40, 'b'));
            co_return r;
        }(first));
        EXPECT_EQ(got, std::string(40, first ? 'a' : 'b'));
    }
}

}  // namespace
}  // namespace mb
