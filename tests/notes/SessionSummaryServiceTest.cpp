/*
 * Runs SessionSummaryService against scripted fake engines and checks what it gives back and what
 * it tells others on the way. A SummaryRun owns the service, its callbacks and the lists and
 * counters they write to. A case puts an engine in place, summarize() drives the coroutine to its
 * result, and the test then compares that result with the hint count, the link events and the log.
 * The engine must be set before the run, and the log capture starts between the two. The later
 * tests skip the run and call single functions: the emptiness check, the naming of the attempted
 * provider and the preparation of a chain.
 */
#include "SummarizerTestSupport.h"

#include "llm/LLMError.h"
#include "llm/ServedProviderTrace.h"
#include "notes/SessionSummaryService.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace mb {
namespace {

using namespace notestest;

const QString kTranscript = QStringLiteral(
    "Good morning. We looked at the plan for the garden and talked about the colours of the new fence.");
// Differs from kTranscript, so a fallback that returned the text meant for the model instead of
// the raw argument would fail the comparison.
const QString kRaw = QStringLiteral("RAW TRANSCRIPT");
// The cases expect "They met." as the summary and one note, "A point was made.", from this answer,
// with no reason attached.
const QString kNotes =
    QStringLiteral("## PROTOCOL\nThey met.\n\n## NOTES\n- A point was made.\n\n## ACTION ITEMS\n- None");
// Here "- None" stands under the notes as well. The case that uses it expects an empty list, not a
// note reading "None", and the recap-only reason.
const QString kRecapOnly = QStringLiteral("## PROTOCOL\nThey met.\n\n## NOTES\n- None\n\n## ACTION ITEMS\n- None");

const QString kCancelledLine = QString::fromUtf8("Meeting summarize cancelled — raw fallback without hint");
// Ends with a colon because the text of the error follows. The test compares beginnings of
// messages, so that text may vary.
const QString kFailedLine = QString::fromUtf8("Meeting summarize failed: ");
const QString kEmptyLine = QString::fromUtf8("Meeting summary empty — falling back to raw transcript");

// What one run of the service saw and did.
struct SummaryRun {
    SessionSummaryService service;
    QStringList linkEvents;  // "chain A→B" from the chain's own callback, "told A→B" from the caller's
    // The notify that chainOf() installs appends here, so these chains bring a notify of their own
    // to the run.
    QStringList chainNotices;
    // Counts the calls and also numbers the text returned: a reason of "hint 2" shows both that
    // the hint was asked for twice and that the second answer was kept.
    int hints = 0;
    // Copies share one state: a case cancels through a copy held by its engine, and the run that
    // was given this token stops.
    CancellationToken token;
    // A field and not a constant use of kRaw, because one case empties it before the run.
    QString raw = kRaw;
    std::optional<QString> notesLanguage;
    std::optional<QString> prompt;

    // Writes "-" for a link without a provider name, as the on-device engine is. A switch from
    // Anthropic to it therefore reads "Anthropic→-".
    static QString name(const std::optional<QString>& n) { return n.value_or(QStringLiteral("-")); }

    // The callbacks capture this, so a run has to stay where it was built; the table hands it on
    // by reference.
    SummaryRun() {
        service.showFallbackHint = [this](const std::optional<MeetingSummaryLLMReadiness>& readiness) {
            EXPECT_FALSE(readiness.has_value()) << "the service never knows a readiness";
            return QStringLiteral("hint %1").arg(++hints);
        };
        // The names come by value, so the coroutine frame holds its own copies and does not depend
        // on the caller's.
        service.onLinkSwitch = [this](std::optional<QString> from, std::optional<QString> to) -> QCoro::Task<void> {
            linkEvents << QStringLiteral("told ") + name(from) + QStringLiteral("→") + name(to);
            co_return;
        };
    }

    // Builds on chainOf() and adds a link callback that writes to the same list as the caller's.
    // One shared list is what makes the order of the two visible; two lists would show just that
    // both ran.
    std::shared_ptr<JobFallbackEngine> chain(std::shared_ptr<FakeLLMEngine> primary,
                                             std::shared_ptr<FakeLLMEngine> fallback) {
        auto c = chainOf(std::move(primary), std::move(fallback), &chainNotices);
        c->linkSwitched = [this](std::optional<QString> from, std::optional<QString> to) -> QCoro::Task<void> {
            linkEvents << QStringLiteral("chain ") + name(from) + QStringLiteral("→") + name(to);
            co_return;
        };
        return c;
    }

    // Blocks until the coroutine has its result, so the lists and counters can be read straight
    // afterwards. Cases that cancel through a timer need the event loop to turn during this call.
    MeetingSummary summarize() {
        return test::runTask(service.summarize(kTranscript, raw, notesLanguage, QStringLiteral("en"), prompt, token));
    }
};

// Returns the engine it was given, so a scripted engine can be written in place as an argument.
// The steps answer successive requests in order.
std::shared_ptr<FakeLLMEngine> answering(std::shared_ptr<FakeLLMEngine> engine, std::vector<Step> steps) {
    engine->script(std::move(steps));
    return engine;
}

// Has no provider name, which is why the switches in its cases read "-→-" and no attempted
// provider is expected.
std::shared_ptr<FakeLLMEngine> localLink() { return std::make_shared<FakeLLMEngine>(std::nullopt, false); }

TEST(SessionSummaryService, OutcomesOfOneRun) {
    // Asked of the cause itself, so the expected reason follows its wording and the case checks
    // just that the notice is appended to it.
    const QString recapOnlyReason = ReduceGapCause::recapOnly().userMessage();
    struct Case {
        const char* name;
        // Gets a fresh run and has to set llmEngine; it may also change the callbacks or the raw
        // text.
        std::function<void(SummaryRun&)> setUp;
        // Expected: the notes (none: the raw transcript), the reason, the providers, the hint
        // calls, the link events and the log lines.
        std::optional<QString> summary;
        QStringList notes;
        std::optional<QString> reason;
        std::optional<ServedBy> servedBy;
        // The name of the command-line tool, not of the provider: "Claude Code" for Anthropic and
        // "Codex" for OpenAI, while servedBy keeps the provider's own name.
        std::optional<QString> attempted;
        int hints;
        // Compared in order, so "chain" before "told" is part of the expectation.
        QStringList linkEvents;
        QStringList logLines;
    };
    // Rows are filled by position in the order of the fields above. An std::nullopt for the
    // summary means that the raw transcript is expected.
    const Case cases[] = {
        {"a switch from the cloud to this computer tells the chain first, then the caller",
         [](SummaryRun& r) {
             // One timeout gives one switch, hence one line from each callback. The provider that
             // failed is named as attempted, and the reason tells of the switch although the notes
             // are complete.
             r.service.llmEngine =
                 r.chain(answering(FakeLLMEngine::commandLine(QStringLiteral("Anthropic")),
                                   {Step::fail(FakeLinkFailure::timedOut())}),
                         answering(FakeLLMEngine::onDevice(), {Step::answer(kNotes)}));
         },
         QStringLiteral("They met."), {QStringLiteral("A point was made.")}, QString::fromUtf8("Anthropic unavailable — used on-device instead"),
         ServedBy::thisMac(), QStringLiteral("Claude Code"), 0,
         {QStringLiteral("chain Anthropic→-"), QStringLiteral("told Anthropic→-")}, {}},
        {"of two notices only the second is appended to the reason",
         [](SummaryRun& r) {
             // Without the caller's callback there are no "told" lines, and the chain's own must
             // still come. The two failing steps give two switches and the notices "First" and
             // "Second"; the last one alone follows the recap-only reason, after a space.
             r.service.onLinkSwitch = {};
             r.service.llmEngine = r.chain(answering(localLink(), {Step::fail(FakeLinkFailure::message("First")),
                                                                   Step::fail(FakeLinkFailure::message("Second"))}),
                                           answering(FakeLLMEngine::onDevice(), {Step::answer(kRecapOnly)}));
         },
         QStringLiteral("They met."), {}, recapOnlyReason + QStringLiteral(" Second"), ServedBy::thisMac(), std::nullopt, 0,
         {QStringLiteral("chain -→-"), QStringLiteral("chain -→-")}, {}},
        {"a notice on notes without a reason is the reason",
         [](SummaryRun& r) {
             // The first request fails and gives one switch and one notice. As the notes have no
             // reason of their own, the notice stands alone, without a separating space before it.
             r.service.llmEngine =
                 r.chain(answering(localLink(), {Step::fail(FakeLinkFailure::message("Only")), Step::answer(kNotes)}),
                         answering(FakeLLMEngine::onDevice(), {Step::answer(kNotes)}));
         },
         QStringLiteral("They met."), {QStringLiteral("A point was made.")}, QStringLiteral("Only"), ServedBy::thisMac(), std::nullopt, 0,
         {QStringLiteral("chain -→-"), QStringLiteral("told -→-")}, {}},
        {"cancellation gives the transcript without a reason or a hint",
         [](SummaryRun& r) {
             // The request hangs until the token is cancelled, so the cancellation meets an engine
             // at work. No link event is expected: the chain must not take the cancellation for a
             // failure and move on to the fallback.
             auto cloud = answering(FakeLLMEngine::commandLine(QStringLiteral("OpenAI")), {Step::hangUntilCancelled()});
             // The zero timer puts the cancellation on a later turn of the event loop, after
             // onRequest has returned, instead of cancelling inside the callback.
             cloud->onRequest = [token = r.token](const FakeLLMEngine::Request&) {
                 QTimer::singleShot(0, [token] { token.cancel(); });
             };
             r.service.llmEngine = r.chain(cloud, FakeLLMEngine::onDevice());
         },
         std::nullopt, {}, std::nullopt, std::nullopt, QStringLiteral("Codex"), 0, {}, {kCancelledLine}},
        {"a cancellation while this computer writes is no failure either",
         [](SummaryRun& r) {
             // Without a chain and without a provider name nothing can be named as attempted;
             // otherwise the outcome is the same as for the cloud.
             auto local = answering(FakeLLMEngine::onDevice(), {Step::hangUntilCancelled()});
             local->onRequest = [token = r.token](const FakeLLMEngine::Request&) {
                 QTimer::singleShot(0, [token] { token.cancel(); });
             };
             r.service.llmEngine = local;
         },
         std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt, 0, {}, {kCancelledLine}},
        {"a cancellation during the merge still gives the notes of the chunks",
         [](SummaryRun& r) {
             // The first request yields notes and the second hangs. The notes already in hand are
             // kept, so there is no fallback, no hint and no cancelled line.
             auto local = answering(FakeLLMEngine::onDevice(), {Step::answer(kNotes), Step::hangUntilCancelled()});
             // Captures the bare pointer because the engine owns this callback: a shared_ptr here
             // would make the engine keep itself alive.
             local->onRequest = [token = r.token, local = local.get()](const FakeLLMEngine::Request&) {
                 // The request being made is already in the list: at the first call the size is 1
                 // and nothing happens, at the second it is 2 and the cancellation is scheduled.
                 if (local->requests().size() == 2) QTimer::singleShot(0, [token] { token.cancel(); });
             };
             r.service.llmEngine = local;
         },
         QStringLiteral("They met."), {QStringLiteral("A point was made.")}, std::nullopt, ServedBy::thisMac(),
         std::nullopt, 0, {}, {}},
        {"a failure over an empty transcript passes the emptiness check again",
         [](SummaryRun& r) {
             // With an empty raw text the failure path asks for "hint 1" and falls back to
             // nothing. The emptiness check then finds no notes, asks for "hint 2" and replaces
             // the reason, so both log lines appear in that order.
             r.raw.clear();
             auto chain = r.chain(answering(FakeLLMEngine::commandLine(QStringLiteral("OpenAI")),
                                            {Step::fail(FakeLinkFailure::timedOut())}),
                                  FakeLLMEngine::onDevice());
             // Readying the on-device model fails: the summariser has nothing left to ask.
             chain->warmFallback = []() -> QCoro::Task<void> { throw LLMError::notLoaded(); };
             r.service.llmEngine = chain;
         },
         std::nullopt, {}, QStringLiteral("hint 2"), std::nullopt, QStringLiteral("Codex"), 2,
         {QStringLiteral("chain OpenAI→-"), QStringLiteral("told OpenAI→-")}, {kFailedLine, kEmptyLine}},
        {"no notes at all give the transcript with the hint",
         [](SummaryRun& r) { r.service.llmEngine = answering(FakeLLMEngine::onDevice(), {Step::answer(QString())}); },
         std::nullopt, {}, QStringLiteral("hint 1"), std::nullopt, std::nullopt, 1, {}, {kEmptyLine}},
        {"no engine at all is a failure, not a crash",
         [](SummaryRun& r) { r.service.llmEngine = nullptr; },
         std::nullopt, {}, QStringLiteral("hint 1"), std::nullopt, std::nullopt, 1, {}, {kFailedLine}},
        {"an engine that is not a chain is recorded as its own provider",
         [](SummaryRun& r) {
             // A bare engine with a provider name is taken at its word: that provider served, and
             // so it is not listed as attempted.
             r.service.llmEngine =
                 answering(FakeLLMEngine::commandLine(QStringLiteral("Anthropic")), {Step::answer(kNotes)});
         },
         QStringLiteral("They met."), {QStringLiteral("A point was made.")}, std::nullopt, ServedBy::provider(QStringLiteral("Anthropic")), std::nullopt, 0, {},
         {}},
        {"this computer's engine alone",
         [](SummaryRun& r) { r.service.llmEngine = answering(FakeLLMEngine::onDevice(), {Step::answer(kNotes)}); },
         QStringLiteral("They met."), {QStringLiteral("A point was made.")}, std::nullopt, ServedBy::thisMac(), std::nullopt, 0, {}, {}},
        {"the accelerator that was tried and served is not named as attempted",
         [](SummaryRun& r) {
             // The primary answers at once, so the chain does not switch and no link event is
             // expected.
             r.service.llmEngine =
                 r.chain(answering(FakeLLMEngine::commandLine(QStringLiteral("OpenAI")), {Step::answer(kNotes)}),
                         FakeLLMEngine::onDevice());
         },
         QStringLiteral("They met."), {QStringLiteral("A point was made.")}, std::nullopt, ServedBy::provider(QStringLiteral("OpenAI")), std::nullopt, 0, {},
         {}},
    };
    // A new run for each row keeps the counters, the lists and the cancelled tokens of one case
    // out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SummaryRun r;
        c.setUp(r);
        // Starts after the set-up and before the run, so it holds what the run itself logs.
        test::LogCapture log;
        const MeetingSummary s = r.summarize();
        // Compares with r.raw and not with kRaw, since the set-up may have emptied it.
        EXPECT_EQ(s.summary, c.summary.value_or(r.raw));
        // The flag has to agree with the row as well: with an empty transcript the text alone
        // could not tell a fallback from an empty summary.
        EXPECT_EQ(s.degradedToRaw, !c.summary.has_value());
        EXPECT_EQ(s.notes, c.notes);
        EXPECT_EQ(s.failureReason, c.reason);
        EXPECT_EQ(s.servedBy, c.servedBy);
        EXPECT_EQ(s.cloudTextAttemptedProvider, c.attempted);
        EXPECT_EQ(r.hints, c.hints);
        EXPECT_EQ(r.linkEvents, c.linkEvents);
        QStringList lines;
        // Collects the matching prefix instead of the message, which leaves out the error text.
        // The order of the log is kept, so a line out of place or one too many fails the
        // comparison.
        for (const LogEntry& e : log.entries(QStringLiteral("model")))
            for (const QString& wanted : {kCancelledLine, kFailedLine, kEmptyLine})
                if (e.message.startsWith(wanted)) lines << wanted;
        EXPECT_EQ(lines, c.logLines);
    }
}

// The three fields are tested for emptiness as they stand. Nothing is trimmed: three spaces as the
// summary count as content and prevent the fallback.
TEST(SessionSummaryService, OnlyNotesThatAreEntirelyEmptyFallBack) {
    struct Case {
        const char* name;
        QString summary;
        QStringList notes, actionItems;
        bool empty;
    };
    const Case cases[] = {
        {"nothing", {}, {}, {}, true},
        {"a summary of spaces is something", QStringLiteral("   "), {}, {}, false},
        {"one action item alone is enough", {}, {}, {QStringLiteral("Ann: send the list")}, false},
        {"one note alone is enough", {}, {QStringLiteral("A point")}, {}, false},
    };
    for (const Case& c : cases) {
        // The other fields keep their defaults, so the answer depends on these three.
        MeetingSummary s;
        s.summary = c.summary;
        s.notes = c.notes;
        s.actionItems = c.actionItems;
        EXPECT_EQ(SessionSummaryService::holdsNoNotes(s), c.empty) << c.name;
    }
}

TEST(SessionSummaryService, TheAttemptedProviderIsNamedUnlessItServed) {
    const std::optional<ServedBy> none;
    // In order: the provider tried, who served, the name expected. OpenAI tried and Anthropic
    // serving gives "Codex"; OpenAI tried and serving gives none. "Mistral" has no separate tool
    // name and comes back unchanged.
    const std::tuple<std::optional<QString>, std::optional<ServedBy>, std::optional<QString>> cases[] = {
        {QStringLiteral("OpenAI"), none, QStringLiteral("Codex")},
        {QStringLiteral("Anthropic"), none, QStringLiteral("Claude Code")},
        {QStringLiteral("Mistral"), none, QStringLiteral("Mistral")},
        {std::nullopt, ServedBy::thisMac(), std::nullopt},
        {QStringLiteral("OpenAI"), ServedBy::provider(QStringLiteral("OpenAI")), std::nullopt},
        {QStringLiteral("OpenAI"), ServedBy::provider(QStringLiteral("Anthropic")), QStringLiteral("Codex")},
        {QStringLiteral("Anthropic"), ServedBy::thisMac(), QStringLiteral("Claude Code")},
        // This computer has no provider name: it excludes nothing, not even a nameless link.
        {QString(), ServedBy::thisMac(), QString()},
    };
    for (const auto& [attempted, excluded, name] : cases)
        EXPECT_EQ(ServedProviderTrace::acceleratorName(attempted, excluded), name)
            << attempted.value_or(QStringLiteral("none")).toStdString();
}

// prepareEngine() has to hand a run its own chain: the same job and links, the callbacks extended,
// and a failure record that starts empty.
TEST(SessionSummaryService, APreparedChainKeepsItsLinksAndStartsWithoutFailures) {
    auto chain = chainOf(FakeLLMEngine::commandLine(QStringLiteral("OpenAI")), FakeLLMEngine::onDevice(), nullptr);
    chain->alternates = {FakeLLMEngine::commandLine(QStringLiteral("Anthropic"))};
    // remoteFailure is held by pointer. If the prepared chain merely copied that pointer, this
    // error would show up in it as well.
    chain->remoteFailure->storeIfEmpty(std::make_exception_ptr(LLMError::notLoaded()));
    QStringList own;
    // chainOf() was given no list and so installed no notify; this one shows that the prepared
    // chain still calls what the chain had.
    chain->notify = [&own](const QString& n) { own << n; };
    int reports = 0;
    chain->report = [&reports](const std::optional<QString>&) { ++reports; };
    const auto notices = std::make_shared<SessionSummaryService::Notices>();

    // The cast checks that a chain came back, and the assertion below stops the test before a null
    // pointer is used.
    const auto prepared = std::dynamic_pointer_cast<JobFallbackEngine>(
        SessionSummaryService::prepareEngine(chain, notices, {}));
    ASSERT_TRUE(prepared);
    EXPECT_NE(prepared, chain) << "a copy";
    EXPECT_EQ(prepared->job, chain->job);
    EXPECT_EQ(prepared->links(), chain->links());
    EXPECT_FALSE(prepared->remoteFailure->error()) << "nothing of earlier runs";
    EXPECT_TRUE(chain->remoteFailure->error()) << "the chain itself keeps its record";
    EXPECT_FALSE(prepared->linkSwitched) << "no caller callback, no chain callback: none";
    // One call has to reach both receivers: the list gets "one" and "two" in order, and the
    // notices keep "two" as the last.
    prepared->notify(QStringLiteral("one"));
    prepared->notify(QStringLiteral("two"));
    prepared->report(std::nullopt);
    EXPECT_EQ(own, (QStringList{QStringLiteral("one"), QStringLiteral("two")})) << "the chain's own first";
    EXPECT_EQ(notices->last(), QStringLiteral("two"));
    EXPECT_EQ(reports, 1);

    const auto single = FakeLLMEngine::onDevice();
    EXPECT_EQ(SessionSummaryService::prepareEngine(single, notices, {}), single) << "not a chain: unchanged";
}

}  // namespace
}  // namespace mb
