/*
 * Checks what notes and dictation calls hand to the engine's run step, without starting a process.
 * RecordingEngine overrides that step, stores the prompt, timeout and long-form flag of each call
 * in runs and returns a canned answer, so a test makes a call and then reads runs.back(). The
 * fixture gives each test a fresh engine and stand-down store, an on-device fake as fallback, and
 * a dictation setup that counts how often the input language is asked for.
 */
#include "llm/accelerators/CLIPromptHardening.h"
#include "llm/accelerators/ClaudeCodeCLILLMEngine.h"
#include "llm/fakes/FakeLLMEngine.h"
#include "support/AsyncTestSupport.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

using namespace std::chrono_literals;

// The passes around a run step that only records what it was handed.
class RecordingEngine : public ClaudeCodeCLILLMEngine {
public:
    struct Run {
        QString prompt;
        std::chrono::nanoseconds timeout{};
        std::optional<bool> longForm;
    };
    std::vector<Run> runs;
    QString answer = QStringLiteral("## Notes");

protected:
    QCoro::Task<QString> runStep(QString prompt, std::chrono::nanoseconds timeout, std::optional<bool> longForm,
                                 CancellationToken) override {
        Run run;
        run.prompt = prompt;
        run.timeout = timeout;
        run.longForm = longForm;
        runs.push_back(run);
        const QString reply = answer;
        co_return reply;
    }
};

class CLIPassesTest : public ::testing::Test {
protected:
    // Declared before the engine, which gets a plain pointer to it, so the fixture lets go of the
    // engine first on destruction.
    CLIStandDownStore store;
    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
    int languageReads = 0;
    void SetUp() override {
        engine->standDown = &store;
        engine->fallback = FakeLLMEngine::onDevice();
        engine->dictation.isEnabled = []() -> QCoro::Task<bool> { co_return true; };
        engine->dictation.inputLanguage = [this]() -> QCoro::Task<std::optional<QString>> {
            ++languageReads;
            co_return QStringLiteral("en");
        };
    }
};

TEST_F(CLIPassesTest, NotesTimeOutByTheLongFormFlagUnlessOverridden) {
    const std::pair<LLMJob, std::chrono::seconds> jobs[] = {
        {LLMJob::sessionNotes, 180s}, {LLMJob::dictation, 20s}, {LLMJob::formatAuthoring, 20s}};
    for (const auto& [job, expected] : jobs) {
        test::runTask(engine->summarizeSessionNotes(QStringLiteral("text"), QStringLiteral("sys"), 10, job));
        EXPECT_EQ(engine->runs.back().timeout, expected) << rawValue(job).toStdString();
    }
    // The flag has three states: formatAuthoring passes none and still gets the 20 s that
    // dictation gets with false.
    EXPECT_EQ(engine->runs[0].longForm, true);
    EXPECT_EQ(engine->runs[1].longForm, false);
    EXPECT_EQ(engine->runs[2].longForm, std::nullopt);
    test::runTask(engine->summarize(QStringLiteral("text"), QStringLiteral("sys"), 10));
    EXPECT_EQ(engine->runs.back().timeout, 180s);
    // The override replaces the 180 s that the same call got just before.
    engine->timeoutOverride = 5s;
    test::runTask(engine->summarize(QStringLiteral("text"), QStringLiteral("sys"), 10));
    EXPECT_EQ(engine->runs.back().timeout, 5s);
    EXPECT_TRUE(engine->runs.back().prompt.startsWith(QStringLiteral("sys\n\nDo not use any tools.")));
    EXPECT_EQ(CLIPromptHardening::fencedContent(engine->runs.back().prompt), QStringLiteral("text"));
}

TEST_F(CLIPassesTest, DictationTakesItsTimeoutAndTheBoundInputLanguage) {
    engine->answer = QStringLiteral("Hello there.");
    test::runTask(engine->process(QStringLiteral("hello there"), LLMMode::cleanup, QString(), std::nullopt, {}, {}));
    EXPECT_EQ(languageReads, 1);
    // Eleven characters of cleanup input get 20160 ms here, not the 20 s that the dictation job
    // gets for notes.
    EXPECT_EQ(engine->runs.back().timeout, 20160ms);
    EXPECT_EQ(engine->runs.back().longForm, false);
    EXPECT_EQ(CLIPromptHardening::fencedContent(engine->runs.back().prompt), QStringLiteral("hello there"));
    // The last argument binds the language to this call, so the provider is not asked again and
    // the count stays at 1.
    test::runTask(engine->process(QStringLiteral("hello there"), LLMMode::cleanup, QString(), std::nullopt, {}, {}, {},
                                  QStringLiteral("de")));
    EXPECT_EQ(languageReads, 1);
}

}  // namespace
}  // namespace mb
