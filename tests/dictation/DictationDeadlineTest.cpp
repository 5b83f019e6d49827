#include "dictation/DictationDeadline.h"
#include "dictation/DictationRoute.h"
#include "dictation/RecordingController.h"
#include "support/AsyncTestSupport.h"

#include <gtest/gtest.h>


#include <thread>

using namespace std::chrono_literals;

namespace mb {
namespace {

TEST(DictationDeadline, StartsSoftAndMovesOnlyLaterUpToTheLimit) {
    ManualAsyncClock manual;
    EXPECT_EQ(DictationDeadline::hardLimit, 120s);

    DictationDeadline capped(200s, 120s, manual.clock());
    EXPECT_EQ(capped.current(), capped.start() + 120s);

    DictationDeadline deadline(30s, 120s, manual.clock());
    EXPECT_EQ(deadline.current(), deadline.start() + 30s);
    manual.advance(10s);
    deadline.extend(10s);  // 20 s is earlier than 30 s: no change
    EXPECT_EQ(deadline.current(), deadline.start() + 30s);
    deadline.extend(40s);
    EXPECT_EQ(deadline.current(), deadline.start() + 50s);
    deadline.extend(500s);
    EXPECT_EQ(deadline.current(), deadline.limit());
    EXPECT_EQ(deadline.elapsed(), 10s);
}

TEST(DictationDeadline, AWaiterHonoursAnExtensionMadeWhileItWaits) {
    ManualAsyncClock manual;
    auto deadline = std::make_shared<DictationDeadline>(30s, 120s, manual.clock());
    bool due = false;
    auto waiter = [&]() -> QCoro::Task<void> {
        co_await deadline->waitUntilDue(CancellationToken());
        due = true;
    };
    auto running = waiter();
    manual.advance(20s);
    deadline->extend(25s);  // now 45 s
    manual.advance(15s);    // 35 s: the first instant has passed
    EXPECT_FALSE(due);
    manual.advance(10s);
    EXPECT_TRUE(due);
}

TEST(DictationDeadline, ACancelledWaiterEndsWithACancellation) {
    ManualAsyncClock manual;
    DictationDeadline deadline(30s, 120s, manual.clock());
    CancellationToken token;
    auto wait = deadline.waitUntilDue(token);
    token.cancel();
    EXPECT_THROW(test::runTask(wait), CancellationError);
}

TEST(DictationRouteLog, KeepsNoticesInOrderAndTheFirstFailedProvider) {
    DictationRouteLog log;
    // The chain's callbacks may come from another thread.
    std::thread other([&] {
        log.appendNotice(QStringLiteral("first"));
        log.noteFailedRemote(QStringLiteral("OpenAI"));
    });
    other.join();
    log.appendNotice(QStringLiteral("second"));
    log.noteFailedRemote(QStringLiteral("Anthropic"));
    const DictationRouteLog::State state = log.state();
    EXPECT_EQ(state.notices, (QStringList{"first", "second"}));
    EXPECT_EQ(state.failedRemote, QStringLiteral("OpenAI"));
}

TEST(DictationTextPassBudget, SoftDeadlines) {
    struct Case {
        const char* name;
        int words;
        bool translating;
        const char* model;
        bool startsRemote;
        double seconds;
    };
    const Case cases[] = {
        {"100 words on this computer with the 9B model", 100, false, "mlx-community/Qwen3.5-9B-MLX-4bit", false, 26.8},
        {"the same with a command-line assistant first", 100, false, "mlx-community/Qwen3.5-9B-MLX-4bit", true, 54.8},
        {"10 words with the 2B model reach the floor", 10, false, "mlx-community/Qwen3.5-2B-4bit", false, 10},
        {"1000 words translated are cut to 60 s", 1000, true, "another/model", false, 60},
        {"and to the hard limit with an assistant first", 1000, true, "another/model", true, 120},
        {"no words", 0, false, "another/model", true, 20 + 10},
    };
    for (const Case& c : cases) {
        const auto soft = RecordingController::softDictationDeadline(c.words, c.translating,
                                                                     QString::fromLatin1(c.model), c.startsRemote);
        // The figures are given to one decimal (274 ÷ 12 + 4 = 26.83…).
        EXPECT_NEAR(std::chrono::duration<double>(soft).count(), c.seconds, 0.05) << c.name;
    }
    EXPECT_EQ(RecordingController::onDeviceTokensPerSecond(QStringLiteral("mlx-community/Qwen3.5-2B-4bit")), 40);
    EXPECT_NEAR(std::chrono::duration<double>(RecordingController::commandLineAllowance(100, true)).count(), 29.6, 1e-6);
}

TEST(DictationTextPassBudget, WordsAreSplitAtSpacesOnly) {
    EXPECT_EQ(RecordingController::dictationWordCount(QStringLiteral("one  two\tthree\nfour ")), 2);
    EXPECT_EQ(RecordingController::dictationWordCount(QString()), 0);
    EXPECT_EQ(RecordingController::dictationWordCount(QStringLiteral("a b c")), 3);
}

}  // namespace
}  // namespace mb
