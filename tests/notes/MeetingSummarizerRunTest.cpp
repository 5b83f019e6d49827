/*
 * Drives the summarizer against scripted fake engines and a manual clock, so failures, hangs and
 * timeouts need no network and no real waiting. A transcript that fits goes out in one call;
 * otherwise it is cut into 400-word chunks, each is summarized, and the results are merged, in
 * groups once there are more than ten. A failing remote link hands over to the on-device engine,
 * and a fallback marks the result as degraded. The fakes record their requests, and the tests read
 * the chosen path from these. Script steps are used up in order, the last one serving any further
 * requests.
 */
#include "SummarizerTestSupport.h"

#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace mb {
namespace {

using namespace notestest;

// A well-formed merge answer. Tests recognise that it was parsed by the summary "They met.".
const QString kNotes = QStringLiteral("## PROTOCOL\nThey met.\n\n## NOTES\n- A point was made.\n\n## ACTION ITEMS\n- None");

// The output language is asked for in the prompt's last line, so this is enough to check it.
QString lastLine(const QString& text) { return text.split(QLatin1Char('\n')).last(); }

MeetingSummary run(MeetingSummarizer& s, const QString& transcript, std::optional<QString> notesLanguage = std::nullopt,
                   std::optional<QString> prompt = std::nullopt, std::optional<QString> spoken = std::nullopt,
                   CancellationToken token = {}) {
    return test::runTask(s.summarize(transcript, notesLanguage, prompt, spoken, token));
}

// words(401) numbers its words from w0, so the one left over for the second chunk is w400. Chunks
// are joined again with single spaces, which is why line breaks and tabs vanish, and blank text
// gives no chunk.
TEST(MeetingSummarizerShared, ChunksAreFourHundredWordsCutAtAnyWhiteSpace) {
    EXPECT_EQ(MeetingSummarizer::chunkWords(words(400)).size(), 1);
    const QStringList two = MeetingSummarizer::chunkWords(words(401));
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(MeetingSummarizer::wordCount(two[0]), 400);
    EXPECT_EQ(two[1], QStringLiteral("w400"));
    EXPECT_TRUE(MeetingSummarizer::chunkWords(QStringLiteral("  \n\t \n")).isEmpty());
    EXPECT_EQ(MeetingSummarizer::chunkWords(QStringLiteral("a\nb\tc")), QStringList{QStringLiteral("a b c")});
}

// A chunk gets three tokens per word, held between 256 and 1024: 300 words give 900, 50 would give
// 150 and are raised, 400 would give 1200 and are capped. The recap uses four per word between 640
// and 1536, so 300 words give 1200. For the reduce step the second argument is the upper limit.
TEST(MeetingSummarizerShared, BudgetsFollowTheWordCounts) {
    EXPECT_EQ(MeetingSummarizer::chunkTokens(300), 900);
    EXPECT_EQ(MeetingSummarizer::chunkTokens(50), 256);
    EXPECT_EQ(MeetingSummarizer::chunkTokens(400), 1024);
    EXPECT_EQ(MeetingSummarizer::reduceTokens(100, 4096), 640);
    EXPECT_EQ(MeetingSummarizer::reduceTokens(2000, 4096), 4096);
    EXPECT_EQ(MeetingSummarizer::reduceTokens(1000, 1536), 1536);
    EXPECT_EQ(MeetingSummarizer::reconcileTokens(10), 608);
    EXPECT_EQ(MeetingSummarizer::reconcileTokens(7), 512);
    EXPECT_EQ(MeetingSummarizer::recapTokens(100), 640);
    EXPECT_EQ(MeetingSummarizer::recapTokens(300), 1200);
    EXPECT_EQ(MeetingSummarizer::recapTokens(500), 1536);
}

// `remote` is set just for a chain whose first link is a command-line engine. A chain of two local
// engines has nothing remote to try, and a bare command-line engine is used directly as `engine`,
// with no fallback behind it.
TEST(MeetingSummarizerShared, RouteTriesRemoteLinksOnlyForAChainWithARemotePrimary) {
    SummarizerRig rig;
    auto local = FakeLLMEngine::onDevice();
    auto cli = FakeLLMEngine::commandLine(QStringLiteral("Anthropic"));
    auto s = rig.make(local);
    EXPECT_FALSE(s->route(chainOf(local, local, nullptr)).remote);
    auto remoteChain = chainOf(cli, local, nullptr);
    EXPECT_EQ(s->route(remoteChain).remote, remoteChain);
    EXPECT_FALSE(s->route(cli).remote);
    EXPECT_EQ(s->route(cli).engine, cli);
}

TEST(MeetingSummarizerShared, ATimeOutEndsTheCallWithCancellationWhileTheCallerGoesOn) {
    SummarizerRig rig;
    auto engine = FakeLLMEngine::onDevice();
    // The answer needs 61 seconds on the manual clock and the call allows 60, so the limit is
    // reached first.
    engine->script({Step::slowAnswer(rig.manual.clock(), 61s, QStringLiteral("late"))});
    engine->onRequest = [&](const FakeLLMEngine::Request&) {
        // A zero timer fires once control is back in the event loop, not inside the request
        // callback, so the clock moves while the call is already waiting.
        QTimer::singleShot(0, [&] { rig.manual.advance(60s); });
    };
    auto s = rig.make(engine);
    CancellationToken caller;
    EXPECT_THROW(test::runTask(s->timedCall(engine, QStringLiteral("t"), QStringLiteral("s"), 10, 60s, caller)),
                 CancellationError);
    // The time limit must cancel the engine's call without touching the caller's token; otherwise
    // a slow answer would look like the user stopping the whole run and no fallback could follow.
    EXPECT_FALSE(caller.isCancelled());
    EXPECT_EQ(engine->cancelledCount(), 1);
    EXPECT_EQ(rig.manual.sleeperCount(), 0);
}

TEST(MeetingSummarizerShared, TheFasterAnswerWinsTheRace) {
    SummarizerRig rig;
    auto engine = FakeLLMEngine::onDevice();
    engine->script({Step::answer(QStringLiteral("on time"))});
    auto s = rig.make(engine);
    EXPECT_EQ(test::runTask(s->timedCall(engine, QStringLiteral("t"), QStringLiteral("s"), 10, 60s, {})),
              QStringLiteral("on time"));
    // The sleep behind the time limit must end with the answer. A sleeper left over here would
    // mean that the losing side of the race lives on.
    EXPECT_EQ(rig.manual.sleeperCount(), 0);
}

TEST(MeetingSummarizerPrompts, PromptsHaveTheirLines) {
    const QString merge = MeetingSummarizer::mergePrompt(QStringLiteral("German"));
    const QStringList lines = merge.split(QLatin1Char('\n'));
    // Counts and positions are fixed on purpose: an added or lost line in a prompt fails here.
    // Index 24 is the last of 25 lines and carries the language.
    ASSERT_EQ(lines.size(), 25);
    EXPECT_EQ(lines[3], QStringLiteral("## PROTOCOL"));
    // The markers named here are the ones the tests' merge answer uses, so a change to their
    // wording has to be made in the prompt and in the parser together.
    EXPECT_EQ(lines[15], QString::fromUtf8("Rules: Use the three markers EXACTLY as written (## PROTOCOL, ## NOTES, "
                                           "## ACTION ITEMS). Do not add other sections. Do not repeat the same "
                                           "point across sections."));
    EXPECT_EQ(lines[24], QStringLiteral("Write the entire output in German."));
    const QStringList chunk = MeetingSummarizer::chunkPrompt(QStringLiteral("French")).split(QLatin1Char('\n'));
    ASSERT_EQ(chunk.size(), 13);
    EXPECT_EQ(chunk[12], QStringLiteral("Write the bullets in French."));
    EXPECT_EQ(MeetingSummarizer::statementRules().split(QLatin1Char('\n')).size(), 3);
    EXPECT_EQ(MeetingSummarizer::actionItemRules().split(QLatin1Char('\n')).size(), 3);
    const QString instruction = MeetingSummarizer::outputLanguageInstruction(QStringLiteral("Dutch"));
    // The instruction brings its own blank line, as it is appended to an existing prompt. It also
    // keeps the markers untranslated.
    EXPECT_TRUE(instruction.startsWith(QStringLiteral("\n\nWrite the entire output in Dutch. Write the marker")));
    EXPECT_TRUE(instruction.contains(QStringLiteral("## ACTION ITEMS, ## KEY TERMS. Do NOT translate")));

    const QStringList part = MeetingSummarizer::partSystemPrompt().split(QLatin1Char('\n'));
    EXPECT_EQ(part.size(), 26);
    EXPECT_EQ(part.count(QString()), 6);
    EXPECT_EQ(MeetingSummarizer::reconcileSystemPrompt().split(QLatin1Char('\n')).size(), 14);
    EXPECT_EQ(MeetingSummarizer::recapSystemPrompt().split(QLatin1Char('\n')).size(), 7);
}

TEST(MeetingSummarizerRun, ABlankTranscriptGivesTheEmptyResultWithoutACall) {
    SummarizerRig rig;
    auto engine = FakeLLMEngine::onDevice();
    // The limit of one million would let any short transcript take the single call, so the missing
    // request shows that blank text is caught earlier.
    auto s = rig.make(engine, 1'000'000);
    EXPECT_EQ(run(*s, QStringLiteral("  \n\t\n ")), MeetingSummary{});
    EXPECT_TRUE(engine->requests().empty());
}

TEST(MeetingSummarizerRun, RemoteSingleCallUpToOneHundredThousandCharacters) {
    QString base = QStringLiteral("abcdefghi ").repeated(10000);
    // One or two characters are added to the last word below, giving 100,000 and 100,001
    // characters. The word count stays at 10,000, which makes exactly 25 chunks of 400.
    base.chop(1);  // 99,999 characters, 10,000 words
    struct Case {
        QString transcript;
        bool single;
    };
    for (const Case& c : {Case{base + QStringLiteral("x"), true}, Case{base + QStringLiteral("xy"), false}}) {
        SummarizerRig rig;
        auto engine = FakeLLMEngine::commandLine(QStringLiteral("OpenAI"));
        engine->script({Step::answer(kNotes)});
        auto s = rig.make(engine);
        // The blanks around the transcript would push the first case over the limit if they
        // counted. The request text equals the bare transcript, so trimming comes first.
        const MeetingSummary result = run(*s, QStringLiteral("  ") + c.transcript + QStringLiteral("\n"));
        EXPECT_EQ(result.summary, QStringLiteral("They met."));
        const auto& requests = engine->requests();
        if (c.single) {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].text, c.transcript);
            EXPECT_EQ(requests[0].maxTokens, 4096);
            EXPECT_FALSE(result.degradedReduce);
        } else {
            // 25 chunks, groups 8, 8, 8, 1 and the final merge.
            EXPECT_EQ(requests.size(), 25u + 5u);
            EXPECT_EQ(requests[0].maxTokens, 1024);
        }
    }
}

TEST(MeetingSummarizerRun, OnDeviceSingleCallWhenTheEstimateFitsTheTokenLimit) {
    const QString transcript = words(500);
    const QString system = MeetingSummarizer::mergePrompt(QStringLiteral("the same language as the transcript"));
    const int estimate = MeetingSummarizer::singleCallEstimate(system, 500);
    // The estimate adds a third of the prompt's characters, two tokens per word (1000 for 500
    // words) and 4096 for the answer.
    EXPECT_EQ(estimate, system.size() / 3 + 1000 + 4096);
    struct Case {
        std::optional<qint64> limit;
        bool single;
    };
    // The limit is inclusive: an estimate equal to it still goes out in one call, and one token
    // less leads to chunks. An engine with no known limit is never given the single call here.
    for (const Case& c : {Case{estimate, true}, Case{estimate - 1, false}, Case{std::nullopt, false}}) {
        SummarizerRig rig;
        auto engine = FakeLLMEngine::onDevice();
        engine->script({Step::answer(kNotes)});
        auto s = rig.make(engine, c.limit);
        test::LogCapture logs;
        run(*s, transcript);
        EXPECT_EQ(logs.contains(QStringLiteral("single-call path (")), c.single);
        if (c.single) {
            ASSERT_EQ(engine->requests().size(), 1u);
            // The request asks for four tokens per word, 2000 for 500 words, which is less than
            // the 4096 that the estimate reserves.
            EXPECT_EQ(engine->requests()[0].maxTokens, 2000);
            EXPECT_EQ(engine->requests()[0].prompt, system);
        } else {
            EXPECT_EQ(engine->requests().size(), 3u);  // two chunks and one merge
        }
    }
}

TEST(MeetingSummarizerRun, TheOutputLanguageIsNamedFromTheCodeTheTranscriptOrNeither) {
    struct Case {
        std::optional<QString> notes;
        LanguageMismatchDetector::Recognizer recognizer;
        QString transcript;
        QString last;
    };
    const QString longText = words(30, QStringLiteral("wort"));
    // A given code wins and is spelled out when known; xx has no name and is passed on as it is.
    // Without a code the recognizer is trusted for the 30-word text but not for a single word,
    // where the prompt falls back to the transcript's own language. An empty code counts as no
    // code, hence Dutch.
    const std::vector<Case> cases = {
        {QStringLiteral("de"), noLanguage(), QStringLiteral("kurz"), QStringLiteral("Write the entire output in German.")},
        {QStringLiteral("xx"), noLanguage(), QStringLiteral("kurz"), QStringLiteral("Write the entire output in xx.")},
        {std::nullopt, alwaysLanguage(QStringLiteral("fr")), QStringLiteral("short"),
         QStringLiteral("Write the entire output in the same language as the transcript.")},
        {std::nullopt, alwaysLanguage(QStringLiteral("fr")), longText, QStringLiteral("Write the entire output in French.")},
        {QString(), alwaysLanguage(QStringLiteral("nl")), longText, QStringLiteral("Write the entire output in Dutch.")},
    };
    for (const Case& c : cases) {
        SummarizerRig rig;
        auto engine = FakeLLMEngine::commandLine(QStringLiteral("OpenAI"));
        engine->script({Step::answer(kNotes)});
        auto s = rig.make(engine);
        s->recognizer = c.recognizer;
        run(*s, c.transcript, c.notes);
        ASSERT_EQ(engine->requests().size(), 1u);
        EXPECT_EQ(lastLine(engine->requests()[0].prompt), c.last);
    }
}

TEST(MeetingSummarizerRun, APromptOfSpacesIsACustomPrompt) {
    SummarizerRig rig;
    auto engine = FakeLLMEngine::commandLine(QStringLiteral("OpenAI"));
    engine->script({Step::answer(kNotes)});
    auto s = rig.make(engine);
    run(*s, QStringLiteral("we talked"), QStringLiteral("en"), QStringLiteral("   "));
    const QString prompt = engine->requests().at(0).prompt;
    // The spaces are kept as the start of the prompt instead of being trimmed into "no prompt".
    // After them come the statement rules, the action item rules and the language instruction, in
    // this order.
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("   \n\n") + MeetingSummarizer::statementRules() + QStringLiteral("\n") +
                                  MeetingSummarizer::actionItemRules() + QStringLiteral("\n\nWrite the entire output in English.")));
    EXPECT_FALSE(MeetingSummarizer::isBuiltInMeetingPrompt(QStringLiteral("   ")));
}

// A blank answer is not a link error, so the log must not claim that every remote link failed. It
// still counts as a failed single call, and the user gets one notice about the switch.
TEST(MeetingSummarizerRun, BlankRemoteSingleCallSwitchesQuietlyAndGoesOnDevice) {
    SummarizerRig rig;
    QStringList notices;
    auto cli = FakeLLMEngine::commandLine(QStringLiteral("Anthropic"));
    cli->script({Step::answer(QStringLiteral("  "))});
    auto local = FakeLLMEngine::onDevice();
    local->script({Step::answer(QStringLiteral("- chunk point")), Step::answer(kNotes)});
    auto s = rig.make(chainOf(cli, local, &notices));
    test::LogCapture logs;
    const MeetingSummary result = run(*s, words(100));
    EXPECT_FALSE(logs.contains(QStringLiteral("every remote link failed")));
    EXPECT_TRUE(logs.contains(QStringLiteral("single call failed — falling back to the on-device path")));
    EXPECT_EQ(cli->requests().size(), 1u);
    // 100 words make one chunk, and even a single chunk summary goes through a merge: two local
    // requests. The remote link is not asked again.
    EXPECT_EQ(local->requests().size(), 2u);
    EXPECT_TRUE(result.degradedReduce);
    EXPECT_EQ(result.summary, QStringLiteral("They met."));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("used on-device instead")));
}

// With no on-device engine behind the link there is nowhere to go on, so the result is empty after
// a single request. The raw transcript must not show up in its place.
TEST(MeetingSummarizerRun, AFailedRemoteSingleCallNeverStoresTheTranscriptAsNotes) {
    SummarizerRig rig;
    auto cli = FakeLLMEngine::commandLine(QStringLiteral("OpenAI"));
    cli->script({Step::fail(FakeLinkFailure::timedOut())});
    auto s = rig.make(cli);
    const MeetingSummary result = run(*s, QStringLiteral("S1: we decided to ship on Friday."));
    EXPECT_EQ(result, MeetingSummary{});
    EXPECT_EQ(cli->requests().size(), 1u);
}

TEST(MeetingSummarizerRun, ASlowOnDeviceSingleCallEndsInTheOnDevicePath) {
    SummarizerRig rig;
    auto engine = FakeLLMEngine::onDevice();
    engine->script({Step::slowAnswer(rig.manual.clock(), 300s, kNotes), Step::answer(QStringLiteral("- point")),
                    Step::answer(kNotes)});
    engine->onRequest = [&](const FakeLLMEngine::Request&) {
        // Only the first request, the single call, moves the clock. After 241 seconds it is given
        // up although its answer would come at 300, and the chunk and merge requests then get
        // their answers without delay.
        if (engine->requests().size() == 1) QTimer::singleShot(0, [&] { rig.manual.advance(241s); });
    };
    auto s = rig.make(engine, 1'000'000);
    const MeetingSummary result = run(*s, words(50));
    EXPECT_EQ(engine->cancelledCount(), 1);
    EXPECT_EQ(engine->requests().size(), 3u);
    EXPECT_TRUE(result.degradedReduce);
    EXPECT_EQ(result.summary, QStringLiteral("They met."));
}

// Unlike a timeout, the caller's own cancel must not start the chunk path: the error reaches the
// caller and the count stays at one request.
TEST(MeetingSummarizerRun, CancellingDuringTheSingleCallThrows) {
    SummarizerRig rig;
    auto engine = FakeLLMEngine::onDevice();
    engine->script({Step::hangUntilCancelled()});
    CancellationToken token;
    engine->onRequest = [&](const FakeLLMEngine::Request&) { QTimer::singleShot(0, [&] { token.cancel(); }); };
    auto s = rig.make(engine, 1'000'000);
    EXPECT_THROW(run(*s, words(50), std::nullopt, std::nullopt, std::nullopt, token), CancellationError);
    EXPECT_EQ(engine->requests().size(), 1u);
}

// ---- The map-reduce ----

MeetingSummary mapReduce(MeetingSummarizer& s, const std::shared_ptr<LLMEngineProtocol>& engine, int chunks,
                         bool singleCallTested = false, CancellationToken token = {}) {
    auto route = s.route(engine);
    return test::runTask(s.mapReduce(words(chunks * 400), MeetingSummarizer::chunkPrompt(QStringLiteral("English")),
                                     MeetingSummarizer::mergePrompt(QStringLiteral("English")), route,
                                     singleCallTested, token));
}

TEST(MeetingSummarizerMapReduce, FailedAndBlankChunksAreSkippedAndCounted) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int chunks;
        int dropped;
        int merges;
        bool empty;
    };
    const Step ok = Step::answer(QStringLiteral("- a point"));
    const Step bad = Step::fail(FakeLinkFailure::timedOut());
    const Step blank = Step::answer(QStringLiteral(" \n "));
    // A failed chunk counts as dropped, a blank one does not, yet both are left out of the merge.
    // With nothing left to merge no merge call is made. Six chunks with one failure make seven
    // requests: six for the chunks and one merge of five summaries.
    const std::vector<Case> cases = {
        {"all five fail", {bad}, 5, 5, 0, true},
        {"all blank", {blank}, 4, 0, 0, true},
        {"third of six fails", {ok, ok, bad, ok, ok, ok, Step::answer(kNotes)}, 6, 1, 1, false},
        {"blank chunk not counted", {ok, blank, Step::answer(kNotes)}, 2, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SummarizerRig rig;
        auto engine = FakeLLMEngine::onDevice();
        engine->script(c.steps);
        auto s = rig.make(engine);
        test::LogCapture logs;
        const MeetingSummary result = mapReduce(*s, engine, c.chunks);
        EXPECT_EQ(result.droppedChunks, c.dropped);
        EXPECT_EQ(int(engine->requests().size()), c.chunks + c.merges);
        EXPECT_EQ(result.summary.isEmpty(), c.empty);
        // The same log line is written when the chunks were blank rather than failed.
        EXPECT_EQ(logs.contains(QStringLiteral("all map chunks failed — empty summary")), c.empty);
        if (std::string(c.name) == "third of six fails") {
            EXPECT_TRUE(logs.contains(QStringLiteral("map chunk 3/6 failed — skipping")));
            // Summaries are joined with a blank line, so splitting there counts the merge inputs:
            // the third is missing, five remain.
            EXPECT_EQ(engine->requests().back().text.split(QStringLiteral("\n\n")).size(), 5);
        }
    }
}

TEST(MeetingSummarizerMapReduce, ChunkBudgetsFollowTheirWords) {
    SummarizerRig rig;
    auto engine = FakeLLMEngine::onDevice();
    engine->script({Step::answer(QStringLiteral("- a")), Step::answer(QStringLiteral("- b")), Step::answer(kNotes)});
    auto s = rig.make(engine);
    auto route = s->route(engine);
    // 450 words split into 400 and 50, whose budgets hit the upper bound of 1024 and the lower
    // bound of 256. The merge of two tiny summaries gets its minimum of 640.
    test::runTask(s->mapReduce(words(450), QStringLiteral("chunk"), MeetingSummarizer::mergePrompt(QStringLiteral("English")),
                               route, false, {}));
    ASSERT_EQ(engine->requests().size(), 3u);
    EXPECT_EQ(engine->requests()[0].maxTokens, 1024);
    EXPECT_EQ(engine->requests()[1].maxTokens, 256);
    EXPECT_EQ(engine->requests()[2].text, QStringLiteral("- a\n\n- b"));
    EXPECT_EQ(engine->requests()[2].maxTokens, 640);
}

TEST(MeetingSummarizerMapReduce, AfterAFailedSingleCallTheResultIsDegraded) {
    SummarizerRig rig;
    auto engine = FakeLLMEngine::onDevice();
    engine->script({Step::answer(QStringLiteral("- a point")), Step::answer(kNotes)});
    auto s = rig.make(engine);
    EXPECT_TRUE(mapReduce(*s, engine, 1, true).degradedReduce);
    // Same answers, same transcript: the flag passed in is the sole difference between the two
    // runs.
    engine->script({Step::answer(QStringLiteral("- a point")), Step::answer(kNotes)});
    EXPECT_FALSE(mapReduce(*s, engine, 1, false).degradedReduce);
}

TEST(MeetingSummarizerMapReduce, ARemoteLinkFailingOnTheFirstChunkMovesEverythingOnDevice) {
    SummarizerRig rig;
    QStringList notices;
    auto cli = FakeLLMEngine::commandLine(QStringLiteral("OpenAI"));
    cli->script({Step::fail(FakeLinkFailure::timedOut())});
    auto local = FakeLLMEngine::onDevice();
    local->script({Step::answer(QStringLiteral("- a")), Step::answer(QStringLiteral("- b")),
                   Step::answer(QStringLiteral("- c")), Step::answer(kNotes)});
    auto chain = chainOf(cli, local, &notices);
    auto s = rig.make(chain);
    test::LogCapture logs;
    const MeetingSummary result = mapReduce(*s, chain, 3);
    // The link is asked once and then abandoned for the rest of the run. The chunk it failed on is
    // sent again to the local engine with the same text, so nothing is dropped: three chunks and a
    // merge make four local requests. The result is degraded all the same, because it did not come
    // from the chosen link.
    EXPECT_EQ(cli->requests().size(), 1u);
    EXPECT_EQ(local->requests().size(), 4u);
    EXPECT_EQ(local->requests()[0].text, cli->requests()[0].text);
    EXPECT_TRUE(result.degradedReduce);
    EXPECT_EQ(result.droppedChunks, 0);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("used on-device instead")));
    // The reason for the failure is masked in the log.
    EXPECT_TRUE(logs.contains(QStringLiteral("every remote link failed (<private>) — continuing on-device")));
}

// Both chunks fail locally after the link was given up. The user still gets a single notice, and
// it must not say that the on-device engine was used instead.
TEST(MeetingSummarizerMapReduce, AbandonedLinksWithNothingMadeSayTheFallbackFailedToo) {
    SummarizerRig rig;
    QStringList notices;
    auto cli = FakeLLMEngine::commandLine(QStringLiteral("OpenAI"));
    cli->script({Step::fail(FakeLinkFailure::timedOut())});
    auto local = FakeLLMEngine::onDevice();
    local->script({Step::fail(FakeLinkFailure::timedOut())});
    auto chain = chainOf(cli, local, &notices);
    auto s = rig.make(chain);
    const MeetingSummary result = mapReduce(*s, chain, 2);
    EXPECT_EQ(result.droppedChunks, 2);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("failed too")));
}

// The cancel ends chunk 2 like any failed call, so it is logged as skipped first. The check before
// chunk 3 then throws, and the scripted "- c" is never asked for.
TEST(MeetingSummarizerMapReduce, CancellingDuringChunkTwoOfFourStopsBeforeChunkThree) {
    SummarizerRig rig;
    auto engine = FakeLLMEngine::onDevice();
    engine->script({Step::answer(QStringLiteral("- a")), Step::hangUntilCancelled(), Step::answer(QStringLiteral("- c"))});
    CancellationToken token;
    engine->onRequest = [&](const FakeLLMEngine::Request&) {
        if (engine->requests().size() == 2) QTimer::singleShot(0, [&] { token.cancel(); });
    };
    auto s = rig.make(engine);
    test::LogCapture logs;
    EXPECT_THROW(mapReduce(*s, engine, 4, false, token), CancellationError);
    EXPECT_EQ(engine->requests().size(), 2u);
    EXPECT_TRUE(logs.contains(QStringLiteral("map chunk 2/4 failed — skipping")));
}

TEST(MeetingSummarizerMapReduce, ACancelAfterTheMapStillEndsInAResult) {
    // The cancel arrives while the request numbered `cancelAt` runs (it waits for its token).
    struct Case {
        const char* name;
        int chunks;
        bool remoteFirst;  // a command-line link that fails first, so the route is abandoned
        std::vector<Step> steps;
        size_t cancelAt;
        size_t requests;
        bool empty;
        int dropped;
        QString notice;
    };
    const Step ok = Step::answer(QStringLiteral("- a point"));
    // Eleven chunk answers are followed by the first group merge as request 12, which hangs until
    // the cancel, and the final merge as request 13.
    std::vector<Step> elevenThenGroupHangs(11, ok);
    elevenThenGroupHangs.push_back(Step::hangUntilCancelled());
    elevenThenGroupHangs.push_back(Step::answer(kNotes));
    // Once the chunks are done, their work is worth keeping, so a cancel no longer throws. Eleven
    // summaries would need the groups 8 and 3; the cancel in the first skips the second, and the
    // final merge still runs. In the last row the one chunk is lost, which gives an empty result
    // with one dropped chunk.
    const Case cases[] = {
        {"during the only merge: its inputs stand in", 2, false, {ok, ok, Step::hangUntilCancelled()}, 3, 3, false, 0, {}},
        {"during the first group merge: no second group, the final merge runs", 11, false, elevenThenGroupHangs, 12, 13,
         false, 0, {}},
        {"during the only chunk after the links failed: the empty result and the failed-too notice", 1, true,
         {Step::hangUntilCancelled()}, 1, 1, true, 1, QStringLiteral("failed too")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SummarizerRig rig;
        QStringList notices;
        auto local = FakeLLMEngine::onDevice();
        local->script(c.steps);
        std::shared_ptr<LLMEngineProtocol> engine = local;
        if (c.remoteFirst) {
            auto cli = FakeLLMEngine::commandLine(QStringLiteral("OpenAI"));
            cli->script({Step::fail(FakeLinkFailure::timedOut())});
            engine = chainOf(cli, local, &notices);
        }
        CancellationToken token;
        local->onRequest = [&](const FakeLLMEngine::Request&) {
            // Requests are counted on the local engine alone, so the failed call of the remote
            // link does not shift `cancelAt`.
            if (local->requests().size() == c.cancelAt) QTimer::singleShot(0, [&] { token.cancel(); });
        };
        auto s = rig.make(engine);
        std::optional<MeetingSummary> result;
        EXPECT_NO_THROW(result = mapReduce(*s, engine, c.chunks, false, token));
        // Without a result the run has thrown, which the line above already reports; reading on
        // would access an empty optional.
        if (!result) continue;
        EXPECT_EQ(local->requests().size(), c.requests);
        EXPECT_EQ(result->summary.isEmpty() && result->notes.isEmpty(), c.empty);
        EXPECT_EQ(result->droppedChunks, c.dropped);
        if (!c.empty) EXPECT_TRUE(result->degradedReduce) << "a merge cut short stands in with its inputs";
        if (c.notice.isEmpty()) {
            EXPECT_TRUE(notices.isEmpty());
        } else {
            ASSERT_EQ(notices.size(), 1);
            EXPECT_TRUE(notices[0].contains(c.notice));
        }
    }
}

TEST(MeetingSummarizerMerge, GroupsOfEightFromElevenSummaries) {
    struct Case {
        int summaries;
        std::vector<int> inputs;  // inputs of each merge call, in order
    };
    // Up to ten summaries go into one merge. Eleven are cut into groups of 8 and 3, whose two
    // results are merged last; 17 give 8, 8 and 1, then 3. A group of one is sent to the engine
    // too.
    for (const Case& c : {Case{10, {10}}, Case{11, {8, 3, 2}}, Case{17, {8, 8, 1, 3}}, Case{1, {1}}}) {
        SummarizerRig rig;
        auto engine = FakeLLMEngine::onDevice();
        engine->script({Step::answer(QStringLiteral("merged"))});
        auto s = rig.make(engine);
        auto route = s->route(engine);
        QStringList summaries;
        for (int i = 0; i < c.summaries; ++i) summaries << QStringLiteral("- s%1").arg(i);
        auto [text, degraded] = test::runTask(s->reduceInGroups(summaries, QStringLiteral("system"), route, {}));
        EXPECT_EQ(text, QStringLiteral("merged"));
        EXPECT_FALSE(degraded);
        std::vector<int> seen;
        for (const auto& r : engine->requests()) {
            seen.push_back(int(r.text.split(QStringLiteral("\n\n")).size()));
            EXPECT_EQ(r.maxTokens, 640);
        }
        EXPECT_EQ(seen, c.inputs);
    }
}

// The first group's eight summaries take the place of its missing result, so the final merge sees
// them followed by "second", nine inputs in all. That final merge succeeds, but the result stays
// degraded because one step was skipped.
TEST(MeetingSummarizerMerge, AFailedGroupMergeHandsItsInputsOnAndDegrades) {
    SummarizerRig rig;
    auto engine = FakeLLMEngine::onDevice();
    engine->script({Step::fail(FakeLinkFailure::timedOut()), Step::answer(QStringLiteral("second")),
                    Step::answer(QStringLiteral("final"))});
    auto s = rig.make(engine);
    auto route = s->route(engine);
    QStringList summaries;
    for (int i = 0; i < 11; ++i) summaries << QStringLiteral("- s%1").arg(i);
    test::LogCapture logs;
    auto [text, degraded] = test::runTask(s->reduceInGroups(summaries, QStringLiteral("system"), route, {}));
    EXPECT_EQ(text, QStringLiteral("final"));
    EXPECT_TRUE(degraded);
    EXPECT_EQ(engine->requests().back().text, summaries.mid(0, 8).join(QStringLiteral("\n\n")) + QStringLiteral("\n\nsecond"));
    EXPECT_TRUE(logs.contains(QStringLiteral("reduce failed — falling back to concatenated summaries")));
}

TEST(MeetingSummarizerMerge, ABlankMergeStandsInWithItsInputs) {
    SummarizerRig rig;
    auto engine = FakeLLMEngine::onDevice();
    // White space alone counts as no answer. Here the merge is also the last one, so the joined
    // inputs become the text itself.
    engine->script({Step::answer(QStringLiteral("\n  "))});
    auto s = rig.make(engine);
    auto route = s->route(engine);
    test::LogCapture logs;
    auto [text, degraded] =
        test::runTask(s->reduceInGroups({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("system"), route, {}));
    EXPECT_EQ(text, QStringLiteral("a\n\nb"));
    EXPECT_TRUE(degraded);
    EXPECT_TRUE(logs.contains(QStringLiteral("reduce returned empty — falling back to concatenated summaries")));
}

// Twelve summaries would normally be grouped as 8 and 4. With the token cancelled beforehand no
// group merge starts, and the final merge gets the twelve inputs unmerged.
TEST(MeetingSummarizerMerge, CancelledBeforeGroupingOnlyTheFinalMergeRuns) {
    SummarizerRig rig;
    auto engine = FakeLLMEngine::onDevice();
    engine->script({Step::answer(QStringLiteral("final"))});
    auto s = rig.make(engine);
    auto route = s->route(engine);
    QStringList summaries;
    for (int i = 0; i < 12; ++i) summaries << QStringLiteral("s%1").arg(i);
    CancellationToken token;
    token.cancel();
    auto [text, degraded] = test::runTask(s->reduceInGroups(summaries, QStringLiteral("system"), route, token));
    ASSERT_EQ(engine->requests().size(), 1u);
    EXPECT_EQ(engine->requests()[0].text.split(QStringLiteral("\n\n")).size(), 12);
}

}  // namespace
}  // namespace mb
