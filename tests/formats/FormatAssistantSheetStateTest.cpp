/*
 * Exercises the logic behind the assistant sheet without any widget: answers, steps, refinement,
 * prompt editing, trial runs, saving and cancelling. A change of answers updates the template and
 * the suggested name at once and restarts a 400 ms pause, after which the refiner is asked. The
 * trial run is a second, separate task with its own engine. The tests move a manual clock and
 * process events between steps, so they can stop at an exact moment, such as during the pause or
 * inside a hanging request.
 */
#include "FormatLibraryHarness.h"

#include "formats/FormatAssistantSheetState.h"
#include "formats/FormatPromptComposer.h"
#include "llm/fakes/FakeLLMEngine.h"
#include "platform/async/AsyncClock.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace mb {
namespace {

using namespace std::chrono_literals;
using Step = FakeLLMEngine::Step;
using State = FormatAssistantSheetState;

const QString refinedText = QStringLiteral("Turn the dictation into a tidy note for yourself.");

// Tasks continue through the event loop, so a result can be missing until this has run. It makes a
// fixed number of passes and does not wait for a condition.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// A sheet's state over a migrated library, a manual clock and scripted engines.
struct SheetFixture {
    test::LibraryHarness harness;
    ManualAsyncClock manual;
    std::shared_ptr<FakeLLMEngine> refiner = FakeLLMEngine::onDevice();
    std::shared_ptr<FakeLLMEngine> tryEngine = FakeLLMEngine::onDevice();
    // This flag and the next are read when an engine is asked for, not in open(), so a test can
    // take an engine away later.
    bool withRefiner = true;
    bool withTryEngine = true;
    QList<OutputFormat> saved;
    int cancels = 0;
    // Declared last so that it goes first on destruction, while the library and the members its
    // callbacks use still exist.
    std::unique_ptr<State> state;

    SheetFixture() { harness.startMigrated(); }

    State& open() {
        FormatAssistantGenerator generator{[this] { return withRefiner ? refiner : nullptr; }};
        state = std::make_unique<State>(
            *harness.library, generator,
            [this]() -> State::EnginePtr { return withTryEngine ? tryEngine : nullptr; },
            [this](const OutputFormat& f) { saved << f; }, [this] { ++cancels; });
        state->clock = manual.clock();
        state->now = [] { return test::libraryNow(); };
        // With no widget to show, the fixture itself makes the call that starts the first
        // refinement. The clock must be replaced before it, or the pause would not follow
        // advance().
        state->refreshPrompt();
        return *state;
    }
    void advance(std::chrono::milliseconds by) {
        manual.advance(by);
        settle();
    }
    // Changes the purpose alone and keeps the other answers. Needs open() first, since it reads
    // the state.
    FormatAssistantAnswers withPurpose(FormatPurpose purpose) const {
        FormatAssistantAnswers a = state->answers();
        a.purpose = purpose;
        return a;
    }
};

// Even with no engine to ask, refining lasts for the whole pause: still true at 399 ms, false at
// 400.
TEST(FormatAssistantSheetState, FirstShowThenTemplateAfterThePause) {
    SheetFixture f;
    f.withRefiner = false;
    State& s = f.open();
    EXPECT_EQ(s.step(), 1);
    EXPECT_EQ(s.stepTitle(), QStringLiteral("What is it for?"));
    EXPECT_TRUE(s.isRefining());
    EXPECT_EQ(s.result(), FormatAssistantPromptResult::makeTemplate(FormatPromptComposer::composeRewritePrompt({})));
    EXPECT_EQ(s.nameDraft(), QStringLiteral("My note"));
    EXPECT_EQ(s.symbolDraft(), QStringLiteral("doc.text"));
    f.advance(399ms);
    EXPECT_TRUE(s.isRefining());
    f.advance(1ms);
    EXPECT_FALSE(s.isRefining());
    EXPECT_FALSE(s.result().isRefined());
}

// The first pause would end at 400 ms, but the change at 200 ms moves the end to 600. So there is
// no request at 400 ms and exactly one at 600, made from the newer answers.
TEST(FormatAssistantSheetState, BurstOfChangesCausesOneGenerationForTheLast) {
    SheetFixture f;
    f.refiner->script({Step::answer(refinedText)});
    State& s = f.open();
    f.advance(200ms);
    s.setAnswers(f.withPurpose(FormatPurpose::tasks));
    EXPECT_EQ(s.nameDraft(), QStringLiteral("Tasks"));
    EXPECT_EQ(s.symbolDraft(), QStringLiteral("checklist"));
    f.advance(200ms);
    EXPECT_TRUE(f.refiner->requests().empty());
    f.advance(200ms);
    ASSERT_EQ(f.refiner->requests().size(), 1u);
    EXPECT_EQ(f.refiner->requests().front().text, FormatPromptComposer::composeRewritePrompt(s.answers()));
    EXPECT_EQ(s.result(), FormatAssistantPromptResult::refined(refinedText, QStringLiteral("on-device model")));
    EXPECT_FALSE(s.isRefining());
}

TEST(FormatAssistantSheetState, SupersededOrCancelledRefinementNeverChangesTheResult) {
    SheetFixture f;
    auto release = std::make_shared<AsyncEvent>();
    // The second reply has two words, below the minimum of eight, so that refinement ends in the
    // template.
    f.refiner->script({Step::waitForRelease(release, refinedText), Step::answer(QStringLiteral("too short"))});
    State& s = f.open();
    f.advance(400ms);
    // Makes sure the slow request is already running, so that the change below replaces a
    // generation and not just a pause.
    ASSERT_EQ(f.refiner->requests().size(), 1u);
    s.setAnswers(f.withPurpose(FormatPurpose::email));  // newer answers while the slow one runs
    release->set();
    settle();
    EXPECT_FALSE(s.result().isRefined());
    EXPECT_TRUE(s.isRefining());  // the newer refinement still waits
    f.advance(400ms);
    EXPECT_FALSE(s.isRefining());
    EXPECT_EQ(s.result().prompt, FormatPromptComposer::composeRewritePrompt(s.answers()));

    // "Cancel" beside "Refining…" during the generation: the badge leaves Refining….
    f.refiner->script({Step::hangUntilCancelled()});
    s.setAnswers(f.withPurpose(FormatPurpose::summary));
    // Past the pause, so that the cancel meets a request in progress.
    f.advance(400ms);
    s.cancelRefinement();
    settle();
    EXPECT_FALSE(s.isRefining());
    EXPECT_FALSE(s.result().isRefined());
}

TEST(FormatAssistantSheetState, StepsAndNameFollowTheAnswersUntilStepSix) {
    SheetFixture f;
    State& s = f.open();
    s.goBack();
    EXPECT_EQ(s.step(), 1);
    // Five moves lead from step 1 to 6. Arriving there marks the name as touched, although nobody
    // has typed one yet, and later changes of the answers then leave name and symbol alone.
    for (int i = 0; i < 5; ++i) s.goNext();
    EXPECT_EQ(s.step(), 6);
    EXPECT_TRUE(s.nameTouched());
    s.setNameDraft(QStringLiteral("Mine"));
    s.setSymbolDraft(QStringLiteral("star"));
    s.setAnswers(f.withPurpose(FormatPurpose::email));
    EXPECT_EQ(s.nameDraft(), QStringLiteral("Mine"));
    s.goBack();
    // This replaces both "Mine" and "star" with the suggestions for the e-mail purpose chosen
    // meanwhile.
    s.goNext();  // Next on step 5 suggests again
    EXPECT_EQ(s.nameDraft(), QStringLiteral("E-mail"));
    EXPECT_EQ(s.symbolDraft(), QStringLiteral("envelope"));
    // Spaces and tabs count as blank here, but a line feed does not.
    for (const auto& [name, saveable] : {std::pair{QStringLiteral("  \t "), false}, std::pair{QStringLiteral(" x "), true},
                                         std::pair{QString(), false}, std::pair{QStringLiteral("\n"), true}}) {
        s.setNameDraft(name);
        EXPECT_EQ(s.canSave(), saveable) << name.toStdString();
    }
}

TEST(FormatAssistantSheetState, CustomizeCopiesTheGeneratedPrompt) {
    SheetFixture f;
    State& s = f.open();
    s.setEditingPrompt(true);
    EXPECT_EQ(s.editedPrompt(), s.result().prompt);
    // An empty edited prompt blocks the trial run but not saving.
    s.setEditedPrompt(QString());
    EXPECT_FALSE(s.canTry());
    EXPECT_TRUE(s.canSave());
    s.setEditedPrompt(QStringLiteral("hand edit"));
    EXPECT_EQ(s.currentPrompt(), QStringLiteral("hand edit"));
    s.setAnswers(f.withPurpose(FormatPurpose::tasks));  // refreshes leave the editor alone
    EXPECT_EQ(s.currentPrompt(), QStringLiteral("hand edit"));
    s.setEditingPrompt(false);
    EXPECT_EQ(s.currentPrompt(), s.result().prompt);
    // Each switch to editing starts from a fresh copy of the generated prompt, so the earlier hand
    // edit does not return.
    s.setEditingPrompt(true);
    EXPECT_EQ(s.editedPrompt(), s.result().prompt);
}

TEST(FormatAssistantSheetState, TryItOutcomes) {
    SheetFixture f;
    State& s = f.open();
    f.tryEngine->script({Step::answer(QStringLiteral("\n Tidy text. \n"))});
    s.runTryOut();
    settle();
    EXPECT_EQ(s.tryOutput(), QStringLiteral("Tidy text."));
    EXPECT_FALSE(s.isTrying());
    ASSERT_EQ(f.tryEngine->requests().size(), 1u);
    const auto& r = f.tryEngine->requests().front();
    EXPECT_EQ(r.operation, QStringLiteral("process"));
    EXPECT_EQ(r.text, State::tryOutSample());
    EXPECT_EQ(r.prompt, s.currentPrompt());
    EXPECT_EQ(r.mode, LLMMode::cleanup);
    EXPECT_FALSE(r.outputLanguage);

    f.tryEngine->script({Step::fail(FakeLinkFailure::timedOut())});
    s.runTryOut();
    settle();
    EXPECT_EQ(s.tryOutput(), QStringLiteral("The test run did not work \u2014 the format is saved anyway."));

    f.tryEngine->script({Step::hangUntilCancelled()});
    s.runTryOut();
    EXPECT_TRUE(s.isTrying());
    // Starting a run clears the output at once; until here it held the failure message of the run
    // before.
    EXPECT_TRUE(s.tryOutput().isEmpty());
    s.cancelTryOut();
    settle();
    EXPECT_FALSE(s.isTrying());
    EXPECT_TRUE(s.tryOutput().isEmpty());

    auto release = std::make_shared<AsyncEvent>();
    f.tryEngine->script({Step::waitForRelease(release, QStringLiteral("late"))});
    s.runTryOut();
    s.cancelTryOut();
    // The answer becomes available only after the cancel, and must not appear as output.
    release->set();
    settle();
    EXPECT_FALSE(s.isTrying());
    EXPECT_TRUE(s.tryOutput().isEmpty());

    f.withTryEngine = false;
    s.runTryOut();
    // Needs no settle(): without an engine the message is set during the call itself.
    EXPECT_FALSE(s.isTrying());
    EXPECT_EQ(s.tryOutput(), QStringLiteral("No local model available right now \u2014 the format is saved anyway."));
}

TEST(FormatAssistantSheetState, SaveCancelsTasksAndAddsTheFormat) {
    for (const FormatPurpose purpose : {FormatPurpose::minutes, FormatPurpose::custom, FormatPurpose::note}) {
        SheetFixture f;
        f.refiner->script({Step::hangUntilCancelled()});
        f.tryEngine->script({Step::hangUntilCancelled()});
        State& s = f.open();
        s.setAnswers(f.withPurpose(purpose));
        // Takes the refiner past its pause, so that saving has two running requests to cancel, one
        // on each engine.
        f.advance(400ms);
        s.runTryOut();
        for (int i = 0; i < 5; ++i) s.goNext();
        s.setNameDraft(QStringLiteral("  Weekly sync \n"));
        // Read before saving, for comparison with the prompt in the saved format.
        const QString prompt = s.currentPrompt();
        s.saveFormat();
        settle();
        EXPECT_EQ(f.refiner->cancelledCount(), 1);
        EXPECT_EQ(f.tryEngine->cancelledCount(), 1);
        ASSERT_EQ(f.saved.size(), 1);
        const OutputFormat& saved = f.saved.front();
        // The id is a UUID in upper case without braces.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                        .match(saved.id)
                        .hasMatch());
        EXPECT_EQ(saved.name, QStringLiteral("Weekly sync"));
        EXPECT_EQ(saved.prompt, prompt);
        // Minutes get the meeting engine; the other two purposes tried here get the clean one.
        EXPECT_EQ(saved.engine, purpose == FormatPurpose::minutes ? Format::meeting : Format::clean);
        EXPECT_FALSE(saved.isBuiltIn);
        EXPECT_EQ(saved.createdAt, test::libraryNow());
        // It lands in formats.json and survives the next launch.
        f.harness.restart();
        EXPECT_EQ(f.harness.format(saved.id), saved);
    }
}

// The clock never moves here, so the refinement is still in its pause when the cancel comes. A
// sleeper count of 0 shows that the pause was given up and not left behind, while the trial run is
// cancelled inside its request.
TEST(FormatAssistantSheetState, CancelEndsBothTasksThenCallsBack) {
    SheetFixture f;
    f.tryEngine->script({Step::hangUntilCancelled()});
    State& s = f.open();
    s.runTryOut();
    s.cancelAssistant();
    settle();
    EXPECT_EQ(f.cancels, 1);
    EXPECT_EQ(f.tryEngine->cancelledCount(), 1);
    EXPECT_EQ(f.manual.sleeperCount(), 0);
    EXPECT_TRUE(f.saved.isEmpty());
}

}  // namespace
}  // namespace mb
