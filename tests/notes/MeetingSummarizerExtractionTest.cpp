/*
 * Runs MeetingSummarizer against a scripted engine and checks the extraction path from transcript
 * to finished notes. Each transcript part is asked for JSON, the candidate tasks go through one
 * reconcile request, and a recap is written from the part summaries and decisions. The engine
 * hands out its steps in request order, so a script must list part answers, any retry, reconcile
 * and recap in that order and leave out the stages a run skips. Most tests go through extract(),
 * which returns the result with the recorded requests and progress; the later ones enter through
 * summarize() to check when extraction is chosen.
 */
#include "SummarizerTestSupport.h"

#include "core/OutputFormat.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace mb {
namespace {

using namespace notestest;
using Progress = MeetingSummarizer::ExtractProgress;

// Looks the prompt up by id so that the tests follow the built-in text. If no format has the id
// "meeting", the result is an empty string, and the tests that expect extraction would then fail.
QString meetingPrompt() {
    for (const OutputFormat& f : OutputFormat::builtIns())
        if (f.id == QStringLiteral("meeting")) return f.prompt;
    return {};
}

// The tasks go between the brackets as they are: an empty string gives an empty array, and several
// tasks must already be joined by commas. The summary is not escaped, so a quote or backslash in
// it would break the JSON. The three-argument arg() fills all places in one pass, so a "%1" inside
// a value is not replaced again.
QString partAnswer(const QString& tasksJSON, const QString& decisions = QStringLiteral("[\"We ship.\"]"),
                   const QString& summary = QStringLiteral("Part went well.")) {
    return QStringLiteral("{\"action_items\": [%1], \"decisions\": %2, \"key_facts\": [], \"summary\": \"%3\"}")
        .arg(tasksJSON, decisions, summary);
}

QString task(const QString& owner, const QString& what, const QString& quote = QString()) {
    return QStringLiteral("{\"owner\": \"%1\", \"task\": \"%2\", \"evidence_quote\": \"%3\"}").arg(owner, what, quote);
}

// The empty evidence quote matters: the evidence check has nothing to look up for this task and
// keeps it, as the test with checkEvidence set relies on.
const QString kAnnaTask = task(QStringLiteral("Anna"), QStringLiteral("send the offer"));
// A reconcile answer that keeps only the first candidate, since the indexes start at 0. It fits
// any script with at least one candidate, however many there are.
const QString kKeepFirst = QStringLiteral("{\"items\": [{\"index\": 0}]}");

// What one run leaves behind, copied out so that it can be read after the rig and the engine are
// gone. The position in requests matches the position of the step in the script, which is why the
// tests can address a stage by its index.
struct Extracted {
    MeetingSummary result;
    std::vector<FakeLLMEngine::Request> requests;
    std::vector<Progress> progress;
};

// Builds a fresh rig and engine for each call, so no script or progress leaks from one run to the
// next. The same engine is given to the rig and to extractStructured, and prepare runs after
// scripting but before the first request, in time to install hooks. An exception from the run
// passes through to the caller, and then no Extracted is returned.
Extracted extract(std::vector<Step> steps, int wordCount, bool checkEvidence = false, CancellationToken token = {},
                  std::function<void(FakeLLMEngine&)> prepare = {}) {
    SummarizerRig rig;
    auto engine = FakeLLMEngine::onDevice();
    engine->script(std::move(steps));
    if (prepare) prepare(*engine);
    auto s = rig.make(engine);
    Extracted out;
    out.result = test::runTask(
        s->extractStructured(words(wordCount), QStringLiteral("English"), engine, checkEvidence, token));
    out.requests = engine->requests();
    out.progress = rig.progress;
    return out;
}

TEST(MeetingSummarizerExtraction, OnePartIsExtractedTidiedAndRecapped) {
    // The capture has to exist before the run starts, otherwise the lines logged during extraction
    // would be missed. The same order holds in the other tests that look at the log.
    test::LogCapture logs;
    const Extracted e = extract({Step::answer(partAnswer(kAnnaTask)), Step::answer(kKeepFirst),
                                 Step::answer(QStringLiteral("They agreed to ship."))},
                                300);
    EXPECT_EQ(e.progress, (std::vector<Progress>{Progress::readingPart(1, 1), Progress::tidyingTasks(), Progress::writingRecap()}));
    // An assertion rather than an expectation, because the lines below index into the list and
    // would read past its end if a request were missing.
    ASSERT_EQ(e.requests.size(), 3u);
    EXPECT_TRUE(e.requests[0].text.contains(QStringLiteral("(none - this is the start of the meeting)")));
    EXPECT_TRUE(e.requests[0].text.contains(QStringLiteral("TRANSCRIPT PART 1 of 1:")));
    EXPECT_TRUE(e.requests[0].prompt.contains(QStringLiteral("Write every text value in English, the language")));
    // Each stage has its own budget: 1024 for a part, 512 for a reconcile with one candidate, 640
    // for a short recap. The last two are what small inputs get; later tests show both growing.
    EXPECT_EQ(e.requests[0].maxTokens, 1024);
    EXPECT_EQ(e.requests[1].maxTokens, 512);
    EXPECT_EQ(e.requests[2].maxTokens, 640);
    // The whole request text is compared, which also proves that the task list is not sent along:
    // the recap sees only the numbered part summaries and the decisions.
    EXPECT_EQ(e.requests[2].text,
              QStringLiteral("PART SUMMARIES, in order:\n1. Part went well.\n\nDECISIONS:\n- We ship."));
    EXPECT_TRUE(e.requests[2].prompt.contains(MeetingSummarizer::statementRules()));
    EXPECT_EQ(e.result.summary, QStringLiteral("They agreed to ship."));
    EXPECT_EQ(e.result.notes, QStringList{QStringLiteral("We ship.")});
    EXPECT_EQ(e.result.actionItems, QStringList{QStringLiteral("Anna: send the offer")});
    EXPECT_EQ(e.result.droppedChunks, 0);
    EXPECT_FALSE(e.result.degradedReduce);
    EXPECT_FALSE(e.result.failureReason);
    EXPECT_TRUE(logs.contains(QStringLiteral("extracting from 1 part(s)")));
    // checkEvidence is false in this run, and the skipped check must be stated in the log instead
    // of passing silently.
    EXPECT_TRUE(logs.contains(QStringLiteral("evidence check skipped — notes language not known to be the spoken one")));
    EXPECT_TRUE(logs.contains(QStringLiteral("reconcile kept 1 of 1 candidates")));
}

// 800 words make two parts. The first request times out and is not repeated, so the request at
// index 1 already belongs to part 2, and the loss shows up as one dropped chunk.
TEST(MeetingSummarizerExtraction, AFailedPartStillHandsItsEndToTheNext) {
    test::LogCapture logs;
    const Extracted e = extract({Step::fail(FakeLinkFailure::timedOut()), Step::answer(partAnswer(kAnnaTask)),
                                 Step::answer(kKeepFirst), Step::answer(QStringLiteral("Recap."))},
                                800);
    // The expected context is cut from the real first chunk: its words from index 320 to the end,
    // placed between the <<< and >>> marks. It comes from the transcript itself, so it is
    // available even though part 1 gave no answer.
    const QStringList firstPart = MeetingSummarizer::chunkWords(words(800))[0].split(QLatin1Char(' '));
    const QString context = firstPart.mid(320).join(QLatin1Char(' '));
    EXPECT_TRUE(e.requests[1].text.contains(QStringLiteral("<<<\n") + context + QStringLiteral("\n>>>")));
    EXPECT_TRUE(e.requests[1].text.contains(QStringLiteral("TRANSCRIPT PART 2 of 2:")));
    EXPECT_EQ(e.result.droppedChunks, 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("part 1/2 failed — skipping")));
}

TEST(MeetingSummarizerExtraction, ACutOffAnswerIsAskedAgainWithTwiceTheBudget) {
    // The answer breaks off inside the second task's key, so exactly one complete task can be
    // saved from it. That task is what the two cases with a useless retry must still deliver.
    const QString cut = QStringLiteral("{\"action_items\": [") + kAnnaTask + QStringLiteral(", {\"owner\": \"Bo\", \"ta");
    struct Case {
        const char* name;
        Step retry;
        int dropped;
        bool incompleteLine;
    };
    // A complete retry replaces the cut answer and nothing counts as dropped. If the retry times
    // out or holds no JSON, the one task from the cut answer is kept, yet the part still counts as
    // dropped, because what came after the cut is unknown.
    for (const Case& c : {Case{"retry complete", Step::answer(partAnswer(kAnnaTask)), 0, false},
                          Case{"retry fails", Step::fail(FakeLinkFailure::timedOut()), 1, true},
                          Case{"retry without JSON", Step::answer(QStringLiteral("sorry")), 1, true}}) {
        SCOPED_TRACE(c.name);
        test::LogCapture logs;
        const Extracted e = extract({Step::answer(cut), c.retry, Step::answer(kKeepFirst), Step::answer(QStringLiteral("Recap."))}, 100);
        ASSERT_GE(e.requests.size(), 2u);
        // Twice the 1024 of a first attempt. The text has to stay identical, so only the budget
        // differs between the two requests.
        EXPECT_EQ(e.requests[1].maxTokens, 2048);
        EXPECT_EQ(e.requests[1].text, e.requests[0].text);
        EXPECT_EQ(e.result.droppedChunks, c.dropped);
        EXPECT_EQ(e.result.actionItems, QStringList{QStringLiteral("Anna: send the offer")});
        EXPECT_TRUE(logs.contains(QStringLiteral("part 1 was cut off — asking again with 2× the budget")));
        EXPECT_EQ(logs.contains(QStringLiteral("part 1/1 incomplete (partial) — kept 1 task(s), counted")), c.incompleteLine);
    }
}

// 1000 words make three parts, while the script has one step: the engine goes on giving its last
// step, so all three get the same useless answer. An answer without JSON is not asked again, which
// keeps the count at three requests.
TEST(MeetingSummarizerExtraction, EveryPartFailingGivesTheEmptyResult) {
    test::LogCapture logs;
    const Extracted e = extract({Step::answer(QStringLiteral("no json at all"))}, 1000);
    EXPECT_EQ(e.requests.size(), 3u);
    EXPECT_EQ(e.result.droppedChunks, 3);
    EXPECT_TRUE(e.result.summary.isEmpty());
    EXPECT_TRUE(e.result.notes.isEmpty());
    EXPECT_TRUE(e.result.actionItems.isEmpty());
    EXPECT_FALSE(e.result.degradedReduce);
    // Three reading steps and nothing else: with no part extracted, the run ends before tidying
    // and recap. degradedReduce stays false as well, so droppedChunks is what tells the caller
    // about the failure.
    EXPECT_EQ(e.progress.size(), 3u);
    EXPECT_TRUE(logs.contains(QStringLiteral("part 2/3 answered without JSON — skipping")));
    EXPECT_TRUE(logs.contains(QStringLiteral("no part could be extracted — empty summary")));
}

// With an empty task array the reconcile request is left out, and the second step goes straight to
// the recap. Skipping it is no gap, so neither degradedReduce nor a cause may be set.
TEST(MeetingSummarizerExtraction, NoCandidatesNeedNoReconcile) {
    const Extracted e = extract({Step::answer(partAnswer(QString())), Step::answer(QStringLiteral("Recap."))}, 100);
    EXPECT_EQ(e.requests.size(), 2u);
    EXPECT_EQ(e.progress, (std::vector<Progress>{Progress::readingPart(1, 1), Progress::writingRecap()}));
    EXPECT_FALSE(e.result.degradedReduce);
    EXPECT_FALSE(e.result.reduceGapCause);
}

TEST(MeetingSummarizerExtraction, TheReconcileBudgetGrowsWithTheCandidates) {
    QStringList tasks;
    for (int i = 0; i < 10; ++i) tasks << task(QStringLiteral("Owner%1").arg(i), QStringLiteral("task number %1").arg(i));
    const Extracted e = extract({Step::answer(partAnswer(tasks.join(QLatin1Char(',')))), Step::answer(kKeepFirst),
                                 Step::answer(QStringLiteral("Recap."))},
                                100);
    ASSERT_EQ(e.requests.size(), 3u);
    // One candidate gets 512, ten get 608: the budget rises once the list is long enough, so that
    // the answer has room for an entry per candidate.
    EXPECT_EQ(e.requests[1].maxTokens, 608);
    // Candidates are numbered from 0 and carry their part number. The reconcile answer refers back
    // to these numbers, so they must match the order of the list.
    EXPECT_TRUE(e.requests[1].text.startsWith(QStringLiteral("CANDIDATE ACTION ITEMS, in meeting order:\n[0] (part 1) Owner0: task number 0")));
}

TEST(MeetingSummarizerExtraction, TheRecapBudgetFollowsItsWords) {
    const QString longSummary = words(300, QStringLiteral("s"));
    const Extracted e = extract({Step::answer(partAnswer(QString(), QStringLiteral("[]"), longSummary)),
                                 Step::answer(QStringLiteral("Recap."))},
                                100);
    ASSERT_EQ(e.requests.size(), 2u);
    EXPECT_EQ(e.requests[1].maxTokens, MeetingSummarizer::recapTokens(MeetingSummarizer::wordCount(e.requests[1].text)));
    // 4 × 307 = 1228, well above the 640 of a short recap. The line above ties the budget to the
    // request's own word count, and this one pins the number, so a change inside recapTokens
    // cannot go unnoticed.
    EXPECT_EQ(e.requests[1].maxTokens, 4 * (300 + 7));
}

// A recap needs a part summary or a decision to work from. Here there is only a task, so the recap
// request is skipped, the summary stays empty and the result is marked degraded although no
// request failed.
TEST(MeetingSummarizerExtraction, WithoutSummariesOrDecisionsThereIsNoRecap) {
    const Extracted e = extract({Step::answer(partAnswer(kAnnaTask, QStringLiteral("[]"), QString())), Step::answer(kKeepFirst)}, 100);
    EXPECT_EQ(e.requests.size(), 2u);
    EXPECT_EQ(e.progress, (std::vector<Progress>{Progress::readingPart(1, 1), Progress::tidyingTasks()}));
    EXPECT_TRUE(e.result.summary.isEmpty());
    EXPECT_TRUE(e.result.degradedReduce);
}

// A recap of two spaces is as useless as a timeout: both give the part summary as the result and
// mark it degraded. Only the failed request writes the log line, hence the comparison with fails.
TEST(MeetingSummarizerExtraction, ABlankOrFailedRecapFallsBackToThePartSummaries) {
    for (bool fails : {false, true}) {
        test::LogCapture logs;
        const Extracted e = extract({Step::answer(partAnswer(QString())),
                                     fails ? Step::fail(FakeLinkFailure::timedOut()) : Step::answer(QStringLiteral("  "))},
                                    100);
        EXPECT_EQ(e.result.summary, QStringLiteral("Part went well."));
        EXPECT_TRUE(e.result.degradedReduce);
        EXPECT_EQ(logs.contains(QStringLiteral("recap failed — falling back to the part summaries")), fails);
    }
}

// An empty item list is rejected like a missing JSON object, since accepting it would wipe out
// every task found. In all three cases the unreconciled candidates are kept, and both the cause
// and its user message tell that the list was not checked.
TEST(MeetingSummarizerExtraction, ARejectedOrFailedReconcileLeavesTheTaskListUnchecked) {
    struct Case {
        Step reconcile;
        const char* line;
    };
    for (const Case& c : {Case{Step::answer(QStringLiteral("no json")), "reconcile answer rejected (noJSON) — keeping all 1 candidates"},
                          Case{Step::answer(QStringLiteral("{\"items\": []}")), "reconcile answer rejected (emptiedList)"},
                          Case{Step::fail(FakeLinkFailure::timedOut()), "reconcile failed — keeping all 1 candidates"}}) {
        test::LogCapture logs;
        const Extracted e = extract({Step::answer(partAnswer(kAnnaTask)), c.reconcile, Step::answer(QStringLiteral("Recap."))}, 100);
        EXPECT_EQ(e.result.actionItems, QStringList{QStringLiteral("Anna: send the offer")});
        EXPECT_TRUE(e.result.degradedReduce);
        EXPECT_EQ(e.result.reduceGapCause, ReduceGapCause::uncheckedTaskList());
        EXPECT_EQ(e.result.failureReason, ReduceGapCause::uncheckedTaskList().userMessage());
        EXPECT_TRUE(logs.contains(QString::fromUtf8(c.line)));
    }
}

TEST(MeetingSummarizerExtraction, TheEvidenceCheckDropsTasksThePartDoesNotHold) {
    test::LogCapture logs;
    // This quote does not occur in the filler words of the part, so the task is dropped before
    // reconcile. Only Anna's task is left as candidate 0, the one kKeepFirst picks.
    const QString invented = task(QStringLiteral("S1"), QStringLiteral("renovate the castle"), QStringLiteral("we renovate the castle"));
    const Extracted e = extract({Step::answer(partAnswer(kAnnaTask + QStringLiteral(",") + invented)),
                                 Step::answer(kKeepFirst), Step::answer(QStringLiteral("Recap."))},
                                100, true);
    // Anna's task has no quote and stays, but her name is not in the part: the owner goes.
    EXPECT_EQ(e.result.actionItems, QStringList{QStringLiteral("send the offer")});
    EXPECT_TRUE(logs.contains(QStringLiteral("part 1 evidence check kept 1 of 2 task(s)")));
    EXPECT_FALSE(logs.contains(QStringLiteral("evidence check skipped")));
}

// A failed part is normally skipped and counted, but a cancellation must not be treated that way:
// it has to leave the run as a CancellationError.
TEST(MeetingSummarizerExtraction, CancellingDuringAPartEndsTheRun) {
    CancellationToken token;
    auto prepare = [&](FakeLLMEngine& engine) {
        engine.onRequest = [&](const FakeLLMEngine::Request&) {
            // The cancel is posted to the event loop rather than called inside the hook, so the
            // second request has begun waiting before it arrives. The run got its own copy of the
            // token, so this relies on copies sharing their state.
            if (engine.requests().size() == 2) QTimer::singleShot(0, [&] { token.cancel(); });
        };
    };
    EXPECT_THROW(extract({Step::answer(partAnswer(kAnnaTask)), Step::hangUntilCancelled()}, 1200, false, token, prepare),
                 CancellationError);
}

// ---- Taking the way from summarize ----

TEST(MeetingSummarizerExtraction, TheRouteTests) {
    struct Case {
        std::optional<QString> notes;
        std::optional<QString> spoken;
        bool differs;
        bool matches;  // with a transcript that reads as German
    };
    // The two questions are not opposites: for "fr" with "auto" nothing is known to differ, yet
    // nothing matches either, because the transcript reads as German. Region, case and outer
    // spaces are ignored, and blank notes count as not set. Norwegian is one-sided: "no" covers a
    // spoken "nb", but notes in "nb" differ from a spoken "no".
    const std::vector<Case> cases = {
        {QStringLiteral("de-CH"), QStringLiteral("de"), false, true},
        {QStringLiteral("no"), QStringLiteral("nb"), false, true},
        {QStringLiteral("nb"), QStringLiteral("no"), true, false},
        {QStringLiteral("de"), QStringLiteral("auto"), false, true},
        {QStringLiteral("fr"), QStringLiteral("auto"), false, false},
        {QStringLiteral(" FR "), QStringLiteral("de"), true, false},
        {std::nullopt, QStringLiteral("de"), false, true},
        {QStringLiteral("  "), QStringLiteral("fr"), false, true},
        {QStringLiteral("de"), std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notes.value_or(QStringLiteral("<none>")).toStdString() + " / " +
                     c.spoken.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(MeetingSummarizer::notesLanguageDiffers(c.notes, c.spoken), c.differs);
        EXPECT_EQ(MeetingSummarizer::notesLanguageMatchesSpoken(c.notes, c.spoken, words(40),
                                                                alwaysLanguage(QStringLiteral("de"))),
                  c.matches);
    }
    // With "auto" and no language detected there is no proof of a match, so the answer has to be
    // false.
    EXPECT_FALSE(MeetingSummarizer::notesLanguageMatchesSpoken(QStringLiteral("de"), QStringLiteral("auto"),
                                                               words(40), noLanguage()));
    // Surrounding line breaks do not matter, but any added wording makes it a custom prompt, whose
    // instructions the fixed extraction would not follow.
    EXPECT_TRUE(MeetingSummarizer::isBuiltInMeetingPrompt(QStringLiteral("\n\n") + meetingPrompt() + QStringLiteral("\n")));
    EXPECT_FALSE(MeetingSummarizer::isBuiltInMeetingPrompt(meetingPrompt() + QStringLiteral(" Be brief.")));
    EXPECT_FALSE(MeetingSummarizer::isBuiltInMeetingPrompt(std::nullopt));
}

TEST(MeetingSummarizerExtraction, LongOnDeviceSessionsInTheMeetingFormatAreExtracted) {
    struct Case {
        std::optional<QString> notes;
        std::optional<QString> spoken;
        bool extracted;
    };
    // French notes for a German session must not take the extraction path. The opening words of
    // the first request tell the paths apart, so the remaining answers do not matter here.
    for (const Case& c : {Case{QStringLiteral("de"), QStringLiteral("de"), true},
                          Case{QStringLiteral("fr"), QStringLiteral("de"), false}}) {
        SummarizerRig rig;
        auto engine = FakeLLMEngine::onDevice();
        engine->script({Step::answer(partAnswer(QString())), Step::answer(QStringLiteral("Recap."))});
        auto s = rig.make(engine);
        test::runTask(s->summarize(words(100), c.notes, meetingPrompt(), c.spoken));
        EXPECT_EQ(engine->requests()[0].text.startsWith(QStringLiteral("PREVIOUS CONTEXT")), c.extracted);
    }
}

TEST(MeetingSummarizerExtraction, AnEmptyExtractionAfterAbandonedLinksSaysTheFallbackFailedToo) {
    SummarizerRig rig;
    QStringList notices;
    auto cli = FakeLLMEngine::commandLine(QStringLiteral("Anthropic"));
    // An empty answer makes the chain give up the command-line engine and move on to the on-device
    // one, where the extraction takes place.
    cli->script({Step::answer(QString())});
    auto local = FakeLLMEngine::onDevice();
    local->script({Step::fail(FakeLinkFailure::timedOut())});
    auto s = rig.make(chainOf(cli, local, &notices));
    const MeetingSummary result = test::runTask(s->summarize(words(100), std::nullopt, meetingPrompt(), std::nullopt));
    // The failure of the last engine is reported through an empty result with one dropped part,
    // not an exception, and the single notice has to say that the fallback failed as well.
    EXPECT_EQ(result.droppedChunks, 1);
    EXPECT_TRUE(result.summary.isEmpty());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("failed too")));
}

TEST(MeetingSummarizerExtraction, ExtractedNotesAfterAbandonedLinksAreDegraded) {
    SummarizerRig rig;
    QStringList notices;
    auto cli = FakeLLMEngine::commandLine(QStringLiteral("Anthropic"));
    cli->script({Step::answer(QString())});
    auto local = FakeLLMEngine::onDevice();
    local->script({Step::answer(partAnswer(QString())), Step::answer(QStringLiteral("Recap."))});
    auto s = rig.make(chainOf(cli, local, &notices));
    const MeetingSummary result = test::runTask(s->summarize(words(100), std::nullopt, meetingPrompt(), std::nullopt));
    EXPECT_EQ(result.summary, QStringLiteral("Recap."));
    // The extraction itself went through completely; the mark comes from the engine that was given
    // up earlier. The notice names the replacement instead of a second failure.
    EXPECT_TRUE(result.degradedReduce);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("used on-device instead")));
}

}  // namespace
}  // namespace mb

namespace mb {
namespace {

TEST(MeetingSummarizerLog, EveryLineGoesToTheModelCategoryAtItsLevel) {
    // Beginnings of the lines that belong at info level. Lines outside this list and the two
    // phrases tested further down are expected at error level, so a new info line that these runs
    // reach has to be added here.
    const QStringList infoLines = {
        QString::fromUtf8("📝 MeetingSummarizer: single-call path"),
        QString::fromUtf8("📝 MeetingSummarizer: extracting from"),
        QString::fromUtf8("📝 MeetingSummarizer: evidence check skipped"),
        QString::fromUtf8("📝 MeetingSummarizer: part 1 was cut off"),
        QString::fromUtf8("📝 MeetingSummarizer: part 1 evidence check kept"),
        QString::fromUtf8("📝 MeetingSummarizer: reconcile kept"),
    };
    test::LogCapture logs;
    {
        // This run passes through the bad turns in order: part 1 is cut off, its retry has no
        // JSON, part 2 has none either, and the next request times out. The one task saved from
        // part 1 is what gives the evidence check and the reconcile something to work on.
        const QString cut = QStringLiteral("{\"action_items\": [") + kAnnaTask + QStringLiteral(", {\"ta");
        extract({Step::answer(cut), Step::answer(QStringLiteral("none")), Step::answer(QStringLiteral("no json")),
                 Step::fail(FakeLinkFailure::timedOut())},
                800, true);
        SummarizerRig rig;
        auto engine = FakeLLMEngine::onDevice();
        engine->script({Step::fail(FakeLinkFailure::timedOut()), Step::answer(QStringLiteral("- a")),
                        Step::answer(QString())});
        auto s = rig.make(engine, 1'000'000);
        // Without the meeting prompt this goes past extraction, so the log lines of the ordinary
        // summarize path are covered too.
        test::runTask(s->summarize(words(500), std::nullopt, std::nullopt, std::nullopt));
    }
    int seen = 0;
    for (const LogEntry& e : logs.entries()) {
        if (!e.message.startsWith(QString::fromUtf8("📝 MeetingSummarizer: "))) continue;
        ++seen;
        SCOPED_TRACE(e.message.toStdString());
        EXPECT_EQ(e.category, Logger::model().category());
        const bool info = std::any_of(infoLines.begin(), infoLines.end(),
                                      [&](const QString& p) { return e.message.startsWith(p); }) ||
                          e.message.contains(QStringLiteral("chunk(s) to map")) ||
                          e.message.contains(QStringLiteral("re-owned to the addressed participant"));
        EXPECT_EQ(e.level, info ? LogLevel::info : LogLevel::error);
    }
    // Guards against an empty pass: if the prefix changed, the loop would skip every entry and
    // check nothing.
    EXPECT_GE(seen, 8);
}

}  // namespace
}  // namespace mb

namespace mb {
namespace {

TEST(MeetingSummarizerExtraction, TasksAreReOwnedWhenTheNotesAreInTheSpokenLanguage) {
    const QString transcript =
        QStringLiteral("S1: Anna, kannst du das Angebot bis Freitag schicken?\nS2: Ja, das mache ich gern.");
    // The model names S1, who asked, as the owner, although the sentence addresses Anna and S2
    // accepts. The answer also leaves out decisions and key_facts, which must not make it invalid.
    const QString answer = QStringLiteral(
        "{\"action_items\": [{\"owner\": \"S1\", \"task\": \"Angebot bis Freitag schicken\", \"evidence_quote\": "
        "\"kannst du das Angebot bis Freitag schicken\"}], \"speakers\": {\"S2\": \"Anna\"}, \"summary\": \"Angebot.\"}");
    for (bool checkEvidence : {true, false}) {
        SummarizerRig rig;
        auto engine = FakeLLMEngine::onDevice();
        engine->script({Step::answer(answer), Step::answer(kKeepFirst), Step::answer(QStringLiteral("Rückblick."))});
        auto s = rig.make(engine);
        // Set after make() and before the run, so that the language is German no matter how a real
        // detector would judge two short lines.
        s->recognizer = alwaysLanguage(QStringLiteral("de"));
        test::LogCapture logs;
        const MeetingSummary result =
            test::runTask(s->extractStructured(transcript, QStringLiteral("German"), engine, checkEvidence, {}));
        // With the check on, the owner moves from S1 to the addressed Anna. With it off, the
        // model's owner stays and is only spelled out as "Speaker 1".
        EXPECT_EQ(result.actionItems,
                  QStringList{(checkEvidence ? QStringLiteral("Anna") : QStringLiteral("Speaker 1")) +
                              QStringLiteral(": Angebot bis Freitag schicken")});
        EXPECT_EQ(logs.contains(QStringLiteral("1 task(s) re-owned to the addressed participant")), checkEvidence);
        // The speakers map reaches the reconcile request in both runs, so passing the names on
        // does not depend on the evidence check.
        EXPECT_TRUE(engine->requests()[1].text.contains(QStringLiteral("SPEAKER NAMES:\nS2 = Anna")));
    }
}

}  // namespace
}  // namespace mb
