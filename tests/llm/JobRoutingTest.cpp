/*
 * Checks how a language-model job is routed along a chain of engines, remote command-line ones
 * first and the on-device one last, and what the user and the provider report are told. The
 * fixture connects a router to closures over its own fields, so a test changes a fake engine or an
 * option, asks the router for an engine and runs it. Later tests wrap a chain in a trace of
 * attempts and serving provider, and drive the summary route, where remote links and fallback are
 * separate calls.
 */
#include "llm/fakes/FakeLLMEngine.h"
#include "llm/LLMError.h"
#include "llm/LLMJobRouter.h"
#include "llm/ServedProviderTrace.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

using Step = FakeLLMEngine::Step;

// GoogleTest builds a new fixture for each test, so counters, notices and reports start empty. The
// router's closures capture this and read the fields when called, not when wired, which lets a
// test stand an engine down or clear the accelerator afterwards.
class JobRouting : public ::testing::Test {
protected:
    JobRouting() {
        router.base = [this] { return onDevice; };
        router.accelerator = [this] { return accelerator; };
        router.alternates = [this] { return std::vector<LLMJobRouter::EnginePtr>(alternates.begin(), alternates.end()); };
        // The set holds the exceptions: while it is empty, every job counts as opted in.
        router.optedIn = [this](LLMJob job) { return !optedOut.contains(job); };
        router.warmFallback = [this]() -> QCoro::Task<void> {
            ++warmed;
            co_return;
        };
        router.notify = [this](const QString& text) { notices.append(text); };
        router.report = [this](const std::optional<QString>& provider) { reports.push_back(provider); };
    }

    // Precondition: a remote link is usable for the job. The router otherwise returns the
    // on-device engine itself, and the cast to a chain then gives null.
    std::shared_ptr<JobFallbackEngine> chainFor(LLMJob job) {
        auto chain = std::dynamic_pointer_cast<JobFallbackEngine>(router.engine(job));
        EXPECT_TRUE(chain) << "expected a chain";
        return chain;
    }

    static QString dictate(const LLMJobRouter::EnginePtr& engine, CancellationToken token = {}) {
        return test::runTask(engine->process(QStringLiteral("raw words"), LLMMode::cleanup, QString(), std::nullopt, {}, {},
                                             token));
    }

    static QString notes(const LLMJobRouter::EnginePtr& engine) {
        return test::runTask(engine->summarize(QStringLiteral("transcript"), QStringLiteral("system"), 512, {}));
    }

    std::shared_ptr<FakeLLMEngine> onDevice = FakeLLMEngine::onDevice();
    std::shared_ptr<FakeLLMEngine> anthropic = FakeLLMEngine::commandLine(QStringLiteral("Anthropic"));
    std::shared_ptr<FakeLLMEngine> openAI = FakeLLMEngine::commandLine(QStringLiteral("OpenAI"));
    // Points to the same object as anthropic, so it must be declared after it. Setting it to null
    // removes the accelerator from routing and leaves the fake alive.
    std::shared_ptr<FakeLLMEngine> accelerator = anthropic;
    std::vector<std::shared_ptr<FakeLLMEngine>> alternates{openAI};
    QSet<LLMJob> optedOut;
    LLMJobRouter router;
    int warmed = 0;
    QStringList notices;
    std::vector<std::optional<QString>> reports;
};

TEST_F(JobRouting, WithoutOptInTheOnDeviceEngineServesAlone) {
    optedOut.insert(LLMJob::dictation);
    EXPECT_EQ(router.engine(LLMJob::dictation), onDevice);
    EXPECT_EQ(dictate(router.engine(LLMJob::dictation)), QStringLiteral("processed"));
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(JobRouting, ChainsAreBuiltFromTheAcceleratorAndTheJob) {
    // A dictation never waits for alternates.
    auto dictation = chainFor(LLMJob::dictation);
    EXPECT_EQ(dictation->links(), (std::vector<LLMJobRouter::EnginePtr>{anthropic, onDevice}));
    EXPECT_EQ(dictation->providerName(), QStringLiteral("Anthropic"));
    EXPECT_TRUE(dictation->isRemote());
    EXPECT_FALSE(dictation->isStoodDown());

    EXPECT_EQ(chainFor(LLMJob::sessionNotes)->links(),
              (std::vector<LLMJobRouter::EnginePtr>{anthropic, openAI, onDevice}));

    // A stood-down accelerator gives way to the alternate; this computer stays last.
    anthropic->stoodDown = true;
    EXPECT_EQ(chainFor(LLMJob::sessionNotes)->links(), (std::vector<LLMJobRouter::EnginePtr>{openAI, onDevice}));
    // A dictation has no alternate to fall to, so without the accelerator only one link would
    // remain and the router returns the on-device engine bare.
    EXPECT_EQ(router.engine(LLMJob::dictation), onDevice);

    anthropic->stoodDown = false;
    anthropic->unsupportedJobs.insert(LLMJob::formatAuthoring);
    EXPECT_EQ(router.engine(LLMJob::formatAuthoring), onDevice);
    accelerator = nullptr;
    // Session notes accept alternates, but with no accelerator at all they are not used either. A
    // null accelerator thus differs from one that is stood down, which OpenAI replaced above.
    EXPECT_EQ(router.engine(LLMJob::sessionNotes), onDevice);
}

// The caller gets the on-device answer and learns of the accelerator's failure through the notice.
// A failure with a message of its own shows that text, one without a usable answer says so under
// the provider's name, and a time-out or a plain exception shares the general "unavailable"
// wording.
TEST_F(JobRouting, FailingAcceleratorNoticesAndReports) {
    struct Case {
        const char* name;
        Step acceleratorStep;
        QString notice;
    };
    const Case cases[] = {
        {"no usable answer", Step::fail(FakeLinkFailure::noUsableAnswer()),
         QString::fromUtf8("Anthropic returned no usable answer — used on-device instead")},
        {"its own message", Step::fail(FakeLinkFailure::message(QStringLiteral("You are not signed in to Claude."))),
         QStringLiteral("You are not signed in to Claude.")},
        {"a time-out", Step::fail(FakeLinkFailure::timedOut()), QString::fromUtf8("Anthropic unavailable — used on-device instead")},
        {"an error without a notice", Step::fail(std::runtime_error("boom")),
         QString::fromUtf8("Anthropic unavailable — used on-device instead")},
    };
    for (const Case& c : cases) {
        // The four rounds share one fixture, so the lists compared below are emptied first. warmed
        // is left to add up, one per round, to the 4 after the loop.
        notices.clear();
        reports.clear();
        anthropic->script({c.acceleratorStep});
        test::LogCapture log;
        EXPECT_EQ(dictate(router.engine(LLMJob::dictation)), QStringLiteral("processed")) << c.name;
        EXPECT_EQ(notices, QStringList{c.notice}) << c.name;
        EXPECT_EQ(reports, (std::vector<std::optional<QString>>{std::nullopt})) << c.name;
        EXPECT_TRUE(log.contains(QString::fromUtf8("Dictation engine failed ("))) << c.name;
        // A tool's error text can echo the dictation: it stays out of the log.
        EXPECT_FALSE(log.contains(QStringLiteral("boom"))) << c.name;
    }
    EXPECT_EQ(warmed, 4);  // the on-device link is warmed before it runs
}

// With a second remote link present, a failure moves the job there before the on-device engine is
// considered. The notice names both providers, the report the one that answered.
TEST_F(JobRouting, SessionNotesMoveOnToTheSecondCommandLineLink) {
    anthropic->script({Step::fail(FakeLinkFailure::timedOut())});
    auto chain = chainFor(LLMJob::sessionNotes);
    std::vector<std::pair<std::optional<QString>, std::optional<QString>>> switches;
    chain->linkSwitched = [&](std::optional<QString> from, std::optional<QString> to) -> QCoro::Task<void> {
        switches.emplace_back(from, to);
        co_return;
    };
    EXPECT_EQ(notes(chain), QStringLiteral("processed"));
    EXPECT_EQ(notices, QStringList{QString::fromUtf8("Anthropic unavailable — used OpenAI instead")});
    EXPECT_EQ(reports, (std::vector<std::optional<QString>>{QStringLiteral("OpenAI")}));
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].first, QStringLiteral("Anthropic"));
    EXPECT_EQ(switches[0].second, QStringLiteral("OpenAI"));
    EXPECT_EQ(openAI->requests().back().operation, QStringLiteral("summarizeSessionNotes"));
    EXPECT_EQ(openAI->requests().back().job, LLMJob::sessionNotes);
    EXPECT_EQ(openAI->requests().back().maxTokens, 512);
    EXPECT_EQ(warmed, 0);  // no on-device link ran
    // A message of the engine is not shown when another remote link serves.
    notices.clear();
    anthropic->script({Step::fail(FakeLinkFailure::message(QStringLiteral("Rate limited.")))});
    EXPECT_EQ(notes(chainFor(LLMJob::sessionNotes)), QStringLiteral("processed"));
    EXPECT_EQ(notices, QStringList{QString::fromUtf8("Anthropic unavailable — used OpenAI instead")});
}

// Three different failures show which one goes where: the notice takes its reason from the first
// link, the exception is the one from the on-device link, and OpenAI's time-out appears in
// neither.
TEST_F(JobRouting, EveryLinkFailingNamesTheFirstAndFailsWithTheLast) {
    anthropic->script({Step::fail(FakeLinkFailure::noUsableAnswer())});
    openAI->script({Step::fail(FakeLinkFailure::timedOut())});
    onDevice->script({Step::fail(LLMError::emptyResult())});
    try {
        notes(chainFor(LLMJob::sessionNotes));
        ADD_FAILURE() << "expected the on-device error";
    } catch (const LLMError& e) {
        EXPECT_EQ(e.kind(), LLMError::Kind::emptyResult);
    }
    EXPECT_EQ(notices, QStringList{QString::fromUtf8("Anthropic returned no usable answer — and the on-device fallback failed too")});
    EXPECT_EQ(reports, (std::vector<std::optional<QString>>{std::nullopt}));
}

// A fidelity rejection means that the link did answer. It therefore counts as the result: the
// error goes to the caller, the on-device engine is not asked, and Anthropic is reported as having
// served.
TEST_F(JobRouting, AFidelityOutcomeEndsTheRun) {
    anthropic->script({Step::fail(LLMError::fidelityRejected(QStringLiteral("reworded")))});
    EXPECT_THROW(dictate(router.engine(LLMJob::dictation)), LLMError);
    EXPECT_TRUE(onDevice->requests().empty());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(reports, (std::vector<std::optional<QString>>{QStringLiteral("Anthropic")}));
}

// The chain looks at its links again when it runs, so an accelerator stood down in between
// receives no request. With no remote failure to quote, the notice says "Cloud accelerator"
// instead of a provider's name.
TEST_F(JobRouting, ALinkStoodDownAfterBuildingIsSkipped) {
    auto chain = router.engine(LLMJob::dictation);
    anthropic->stoodDown = true;
    onDevice->script({Step::fail(LLMError::timeout())});
    test::LogCapture log;
    EXPECT_THROW(dictate(chain), LLMError);
    EXPECT_TRUE(anthropic->requests().empty());
    EXPECT_EQ(notices, QStringList{QString::fromUtf8("Cloud accelerator unavailable — and the on-device fallback failed too")});
    EXPECT_EQ(log.entries(QStringLiteral("model")).size(), 1);
}

// Here the on-device engine is stood down as well, so no link qualifies and the fallback runs on
// its own. Unlike in the test above, its failure raises no notice; the error alone tells the
// caller.
TEST_F(JobRouting, NoUsableLinkRunsTheFallbackQuietly) {
    auto chain = chainFor(LLMJob::dictation);
    anthropic->stoodDown = true;
    onDevice->stoodDown = true;  // only as a link; the fallback path runs it regardless
    onDevice->script({Step::fail(LLMError::notLoaded())});
    test::LogCapture log;
    EXPECT_THROW(dictate(chain), LLMError);
    EXPECT_EQ(onDevice->requests().size(), 1u);
    EXPECT_EQ(warmed, 1);
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(log.contains(QStringLiteral("engine failed")));
}

TEST_F(JobRouting, CancellationStopsTheRunWithoutNoticeOrReport) {
    anthropic->script({Step::hangUntilCancelled()});
    auto chain = router.engine(LLMJob::dictation);
    CancellationToken token;
    // The task starts at the call and runs up to the hanging link, so the cancellation below hits
    // a run in progress. It reaches that run because copies of a token share their state.
    auto run = chain->process(QStringLiteral("raw"), LLMMode::cleanup, QString(), std::nullopt, {}, {}, token);
    token.cancel();
    EXPECT_THROW(test::runTask(run), CancellationError);
    EXPECT_TRUE(onDevice->requests().empty());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(reports.empty());

    // A link that fails after the run was cancelled does not hand over either.
    anthropic->script({Step::fail(FakeLinkFailure::timedOut())});
    CancellationToken cancelled;
    cancelled.cancel();
    // The scripted time-out is a FakeLinkFailure, so receiving CancellationError shows that the
    // token outranks the link's own error.
    EXPECT_THROW(dictate(router.engine(LLMJob::dictation), cancelled), CancellationError);
    EXPECT_TRUE(onDevice->requests().empty());
}

// A link that was offline did not run, so no first attempt is recorded, while one that timed out
// did run and counts just like one that answered.
TEST_F(JobRouting, AttemptsCountOnlyWhenTheLinkReallyRan) {
    struct Case {
        const char* name;
        Step step;
        std::optional<QString> firstAttempt;
    };
    const Case cases[] = {
        {"answered", Step::answer(QStringLiteral("fast")), QStringLiteral("Anthropic")},
        {"offline", Step::fail(FakeLinkFailure::offline()), std::nullopt},
        {"timed out", Step::fail(FakeLinkFailure::timedOut()), QStringLiteral("Anthropic")},
    };
    for (const Case& c : cases) {
        anthropic->script({c.step});
        ServedProviderTrace trace(router.engine(LLMJob::dictation));
        dictate(trace.engine());
        EXPECT_EQ(trace.firstAttempt(), c.firstAttempt) << c.name;
    }
}

TEST_F(JobRouting, TheTraceRecordsWhoServed) {
    anthropic->script({Step::fail(FakeLinkFailure::timedOut())});
    ServedProviderTrace chained(router.engine(LLMJob::dictation));
    EXPECT_EQ(dictate(chained.engine()), QStringLiteral("processed"));
    // The chain reports at run time who served, whereas itself() is what can be told without a
    // run. For a chain that is nothing, as the server depends on how its links fare.
    EXPECT_EQ(chained.reported(), ServedBy::thisMac());
    EXPECT_EQ(chained.itself(), std::nullopt);
    EXPECT_EQ(reports.size(), 1u);  // the router's report still runs

    ServedProviderTrace plain(onDevice);
    EXPECT_EQ(plain.engine(), onDevice);
    EXPECT_EQ(plain.itself(), ServedBy::thisMac());
    EXPECT_EQ(ServedProviderTrace(openAI).itself(), ServedBy::provider(QStringLiteral("OpenAI")));

    EXPECT_EQ(chained.firstAttempt(), QStringLiteral("Anthropic"));
    const auto notUsed = ServedProviderTrace::acceleratorName(chained.firstAttempt(), chained.reported());
    EXPECT_EQ(notUsed, QStringLiteral("Claude Code"));
    EXPECT_EQ(ServedProviderTrace::resultNotUsedNote(*notUsed), QStringLiteral("Sent to Claude Code — result not used"));

    // A chain that has not reported: served falls back to itself, none for a chain.
    ServedProviderTrace unreported(router.engine(LLMJob::sessionNotes));
    EXPECT_EQ(unreported.reported(), std::nullopt);
    EXPECT_EQ(unreported.itself(), std::nullopt);
}

// A name comes back when the attempted provider was not the one that served. With no attempt, or
// with OpenAI both attempted and serving, there is none. Known providers turn into their tool's
// name, such as OpenAI into Codex, while Mistral passes through unchanged. Where the server is
// unknown, as in the fourth row, nothing is excluded.
TEST(ServedProviderTraceNames, AcceleratorNameAndNote) {
    const auto openAI = ServedBy::provider(QStringLiteral("OpenAI"));
    struct Case {
        std::optional<QString> attempted;
        std::optional<ServedBy> excluding;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {std::nullopt, ServedBy::thisMac(), std::nullopt},
        {QStringLiteral("OpenAI"), openAI, std::nullopt},
        {QStringLiteral("OpenAI"), ServedBy::thisMac(), QStringLiteral("Codex")},
        {QStringLiteral("OpenAI"), std::nullopt, QStringLiteral("Codex")},
        {QStringLiteral("Anthropic"), openAI, QStringLiteral("Claude Code")},
        {QStringLiteral("Mistral"), ServedBy::thisMac(), QStringLiteral("Mistral")},
        {QString(), ServedBy::thisMac(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServedProviderTrace::acceleratorName(c.attempted, c.excluding), c.expected)
            << c.attempted.value_or(QStringLiteral("none")).toStdString();
    EXPECT_EQ(ServedProviderTrace::resultNotUsedNote(QString()), QStringLiteral("Sent to the cloud — result not used"));
    EXPECT_EQ(ServedProviderTrace::resultNotUsedNote(QStringLiteral("Codex")), QStringLiteral("Sent to Codex — result not used"));
}

// The two halves of a summary run can be driven separately: the remote links first, with no
// on-device step, then the fallback when the caller asks for it. The failure met in the first half
// is kept in the chain for the notice of the second.
TEST_F(JobRouting, TheSummarisersRemoteRouteAndItsFallback) {
    anthropic->script({Step::fail(FakeLinkFailure::noUsableAnswer())});
    openAI->script({Step::fail(FakeLinkFailure::timedOut())});
    auto chain = chainFor(LLMJob::sessionNotes);
    EXPECT_THROW(test::runTask(chain->summarizeOnRemoteLinks(QStringLiteral("t"), QStringLiteral("s"), 100, {})),
                 FakeLinkFailure);
    EXPECT_TRUE(onDevice->requests().empty());
    EXPECT_TRUE(notices.isEmpty());  // the remote route fails silently
    EXPECT_TRUE(reports.empty());

    std::vector<std::pair<std::optional<QString>, std::optional<QString>>> switches;
    // Attached after the remote route has run, so the move from Anthropic to OpenAI is not in the
    // list and the single entry is the switch to the fallback.
    chain->linkSwitched = [&](std::optional<QString> from, std::optional<QString> to) -> QCoro::Task<void> {
        switches.emplace_back(from, to);
        co_return;
    };
    // Hands over the engine without running it. The last remote link tried is the origin of the
    // switch, an empty destination means on-device, and the engine is warmed for the caller.
    EXPECT_EQ(test::runTask(chain->switchToFallback()), onDevice);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].first, QStringLiteral("OpenAI"));
    EXPECT_EQ(switches[0].second, std::nullopt);
    EXPECT_EQ(warmed, 1);

    // The kept failure is the first remote one.
    chain->noticeFallback(true);
    chain->noticeFallback(false);
    EXPECT_EQ(notices, (QStringList{QString::fromUtf8("Anthropic returned no usable answer — used on-device instead"),
                                    QString::fromUtf8("Anthropic returned no usable answer — and the on-device fallback failed too")}));
    EXPECT_EQ(reports, (std::vector<std::optional<QString>>{std::nullopt, std::nullopt}));

    // A copy made for observation starts with an empty cell: "unavailable" wording.
    notices.clear();
    chain->observingAttempts({}).noticeFallback(true);
    EXPECT_EQ(notices, QStringList{QString::fromUtf8("Anthropic unavailable — used on-device instead")});

    // No remote link at all.
    anthropic->stoodDown = true;
    openAI->stoodDown = true;
    try {
        // The chain was built with both remote links up and checks them again here. With neither
        // usable there is no link failure to throw, so the error is notLoaded.
        test::runTask(chain->summarizeOnRemoteLinks(QStringLiteral("t"), QStringLiteral("s"), 100, {}));
        ADD_FAILURE();
    } catch (const LLMError& e) {
        EXPECT_EQ(e.kind(), LLMError::Kind::notLoaded);
    }
}

// Loading concerns the on-device link: isLoaded, load and unload are passed to it. Availability is
// gone once all three engines are unavailable, while support for a job is still reported.
TEST_F(JobRouting, TheChainAnswersForItsLinks) {
    auto chain = chainFor(LLMJob::sessionNotes);
    onDevice->loaded = false;
    EXPECT_FALSE(test::runTask(chain->isLoaded()));
    test::runTask(chain->load(QStringLiteral("model"), {}, {}));
    EXPECT_EQ(onDevice->loadCount(), 1);
    test::runTask(chain->unload());
    EXPECT_EQ(onDevice->unloadCount(), 1);
    EXPECT_TRUE(chain->isAvailable());
    anthropic->available = openAI->available = onDevice->available = false;
    EXPECT_FALSE(chain->isAvailable());
    EXPECT_TRUE(chain->supports(LLMJob::formatAuthoring));
}

// An error without a failure notice, such as a time-out, is what the chain words as "unavailable".
// Having no notice does not stop it from counting as an attempt.
TEST(LLMError, NoticesAndAttempts) {
    EXPECT_EQ(LLMError::emptyResult().failureNotice(), LinkFailureNotice::noUsableAnswer());
    EXPECT_EQ(LLMError::timeout().failureNotice(), std::nullopt);
    EXPECT_TRUE(LLMError::emptyResult().countsAsAttempt());
    EXPECT_TRUE(LLMError::timeout().countsAsAttempt());
    EXPECT_EQ(LLMError::fidelityRejected(QStringLiteral("x")).fidelityNotice(),
              QString::fromUtf8("Clean Up changed the wording — raw text kept"));
    EXPECT_EQ(LLMError::fidelityPartial(QStringLiteral("t"), 2, 5).fidelityNotice(),
              QString::fromUtf8("Clean Up changed the wording — 2 of 5 sentences kept as spoken"));
    EXPECT_EQ(LLMError::notLoaded().fidelityNotice(), std::nullopt);
}

// Matching is exact: the lower-case spelling of sessionNotes is refused. The loop makes sure that
// a job added to the list can be read back from its own raw value.
TEST(LLMJob, RawValues) {
    EXPECT_EQ(llmJobFromRawValue(QStringLiteral("formatAuthoring")), LLMJob::formatAuthoring);
    EXPECT_EQ(llmJobFromRawValue(QStringLiteral("sessionnotes")), std::nullopt);
    EXPECT_EQ(llmJobFromRawValue(QString()), std::nullopt);
    for (LLMJob job : allLLMJobs()) EXPECT_EQ(llmJobFromRawValue(rawValue(job)), job);
}

}  // namespace
}  // namespace mb
