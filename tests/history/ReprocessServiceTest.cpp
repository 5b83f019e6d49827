/*
 * Drives ReprocessService from a single format run up to the stored result. The first tests hand a
 * FormatRun to runFormat with a scripted engine or summariser and check which outcomes become an
 * output and which are thrown. The later ones use Bench, where reprocess takes a stored Recording,
 * picks an engine for the job, counts model use up, runs the format, writes the result back
 * through RecordingLibrary and counts model use down again. Scripts have to be in place before a
 * run starts, because the fake engine takes one step per request in order.
 */
#include "history/RecordingLibrary.h"
#include "history/ReprocessService.h"
#include "llm/JobFallbackEngine.h"
#include "llm/LLMError.h"
#include "llm/fakes/FakeLLMEngine.h"
#include "notes/MeetingStore.h"
#include "platform/async/CancellationToken.h"
#include "HistoryFixtures.h"
#include "support/AsyncTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mb {
namespace {

using test::at;
using test::fixedID;
using Output = ReprocessService::FormattedOutput;
using Step = FakeLLMEngine::Step;

// Decodes as UTF-8, which the long dash in the expected messages needs.
QString u(const char* s) { return QString::fromUtf8(s); }

// Without an id the format takes the built-in id of its engine, so most tests name just the
// engine. The name merely repeats the id.
OutputFormat formatOf(Format engine, QString id = {}, QString prompt = {}) {
    OutputFormat f;
    f.engine = engine;
    f.id = id.isEmpty() ? builtInFormatID(engine) : id;
    f.name = f.id;
    f.prompt = std::move(prompt);
    return f;
}

// ---- The format run -------------------------------------------------------------------------

struct RunCase {
    const char* name;
    Format kind;
    Step step;
    // When this is unset, a fallback returns the input text of the run instead.
    std::optional<QString> rawFallback;
    Output expected;
};

TEST(ReprocessFormatRun, AbsorbsOnlyTheOutcomesWithAFallback) {
    const auto output = [](QString text, bool raw, std::optional<QString> reason = {}, bool partial = false) {
        Output o;
        o.text = std::move(text);
        o.didFallBackToRaw = raw;
        o.degradationReason = std::move(reason);
        o.isPartial = partial;
        return o;
    };
    // An answer is tested for being blank but returned as it came: "\n\nTidy." keeps its line
    // breaks, while " \n\t " falls back to raw without a reason. A partial result with 2 of 7
    // sentences kept as spoken is still a result, so its text stays and the partial flag is set,
    // not the raw one.
    const std::vector<RunCase> cases{
        {"verbatim gives the text", Format::verbatim, Step::answer("unused"), u("raw"), output(u("input"), false)},
        {"an answer is kept untrimmed", Format::clean, Step::answer(u("\n\nTidy.")), u("raw"), output(u("\n\nTidy."), false)},
        {"white space falls back", Format::translate, Step::answer(u(" \n\t ")), u("raw"), output(u("raw"), true)},
        {"no raw fallback gives the input", Format::clean, Step::answer(u("  ")), std::nullopt, output(u("input"), true)},
        {"partial fidelity keeps the text", Format::clean,
         Step::fail(LLMError::fidelityPartial(u("half tidy"), 2, 7)), u("raw"),
         output(u("half tidy"), false, u("Clean Up changed the wording — 2 of 7 sentences kept as spoken"), true)},
        {"rejected fidelity falls back", Format::clean, Step::fail(LLMError::fidelityRejected(u("too far"))), u("raw"),
         output(u("raw"), true, u("Clean Up changed the wording — raw text kept"))},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = FakeLLMEngine::onDevice();
        // Verbatim gets a scripted answer too. If the run wrongly asked the engine, the request
        // count below would be 1 instead of 0.
        engine->script({c.step});
        ReprocessService::FormatRun run;
        run.text = u("input");
        run.kind = c.kind;
        run.engine = engine;
        run.rawFallback = c.rawFallback;
        EXPECT_EQ(test::runTask(ReprocessService::runFormat(run)), c.expected);
        EXPECT_EQ(engine->requests().size(), c.kind == Format::verbatim ? 0u : 1u);
    }
}

// A rejected fidelity check has a fallback under the clean format but is passed on under
// translate. Timeouts and cancellation are passed on even for clean, so a caller never mistakes
// them for a finished run.
TEST(ReprocessFormatRun, RethrowsEverythingElse) {
    const std::vector<std::pair<Format, Step>> cases{
        {Format::translate, Step::fail(LLMError::fidelityRejected(u("x")))},
        {Format::clean, Step::fail(LLMError::timeout())},
        {Format::clean, Step::fail(CancellationError())},
    };
    for (const auto& [kind, step] : cases) {
        auto engine = FakeLLMEngine::onDevice();
        engine->script({step});
        ReprocessService::FormatRun run;
        run.text = u("input");
        run.kind = kind;
        run.engine = engine;
        EXPECT_ANY_THROW(test::runTask(ReprocessService::runFormat(run)));
    }
}

TEST(ReprocessFormatRun, PassesTheRequestAsGiven) {
    auto engine = FakeLLMEngine::onDevice();
    engine->script({Step::answer(u("Hola"))});
    ReprocessService::FormatRun run;
    run.text = u("Hello");
    run.kind = Format::translate;
    run.prompt = u("Be brief");
    run.engine = engine;
    run.targetLanguage = u("es");
    run.spokenLanguage = u("en");
    run.dictionaryTerms = {DictionaryTerm{u("mb"), u("Murmurbridge")}};
    test::runTask(ReprocessService::runFormat(run));
    // Must be fatal, since taking the front of an empty list is undefined.
    ASSERT_EQ(engine->requests().size(), 1u);
    const auto& r = engine->requests().front();
    EXPECT_EQ(r.operation, "process");
    // The engine mode is cleanup even though the run translates. What makes it a translation is
    // the output language, filled from the run's target language.
    EXPECT_EQ(r.mode, LLMMode::cleanup);
    EXPECT_EQ(r.prompt, "Be brief");
    EXPECT_EQ(r.outputLanguage, u("es"));
    EXPECT_EQ(r.inputLanguage, u("en"));
    EXPECT_TRUE(r.styleExamples.isEmpty());
    EXPECT_EQ(r.dictionaryTerms, run.dictionaryTerms);
}

// One recorded call of the summariser, with its arguments in the order in which they are passed.
struct SummaryCall {
    ReprocessService::SummarizerSettings settings;
    QString transcript;
    std::optional<QString> notesLanguage, prompt, spoken;
};

// The list of calls is shared through a pointer, so the test can read what the copies of this
// function recorded. The captures live in the lambda and not in the coroutine, so the lambda has
// to outlive the task it returns.
ReprocessService::Summarize scriptedSummary(MeetingSummary answer, std::shared_ptr<std::vector<SummaryCall>> calls) {
    return [answer, calls](ReprocessService::SummarizerSettings s, QString t, std::optional<QString> n,
                           std::optional<QString> p, std::optional<QString> sp) -> QCoro::Task<MeetingSummary> {
        calls->push_back({s, t, n, p, sp});
        // The captured answer is const inside the lambda. Returning a local copy leaves it intact
        // for a further call.
        MeetingSummary copy = answer;
        co_return copy;
    };
}

TEST(ReprocessFormatRun, SessionNotesComeFromTheSummariser) {
    auto calls = std::make_shared<std::vector<SummaryCall>>();
    MeetingSummary onlyAnItem;
    onlyAnItem.actionItems = {u("Send the slides")};
    onlyAnItem.droppedChunks = 1;
    onlyAnItem.failureReason = u("one part lost");
    auto engine = FakeLLMEngine::onDevice();
    ReprocessService::FormatRun run;
    run.text = u("S1: hello");
    run.kind = Format::meeting;
    run.engine = engine;
    run.notesLanguage = u("de");
    run.spokenLanguage = u("en");
    run.singleCallTokenLimit = 32768;
    // A raw fallback is available from the start, so the first result below is a choice and not
    // the lack of an alternative.
    run.rawFallback = u("hello");
    run.summarize = scriptedSummary(onlyAnItem, calls);
    const Output out = test::runTask(ReprocessService::runFormat(run));
    EXPECT_FALSE(out.didFallBackToRaw);  // one action item is a result, though the text is empty
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(out.degradationReason, u("one part lost"));
    EXPECT_EQ(out.session.actionItems, onlyAnItem.actionItems);
    EXPECT_EQ(out.session.droppedChunks, 1);
    ASSERT_EQ(calls->size(), 1u);
    const SummaryCall& c = calls->front();
    EXPECT_EQ(c.settings.llmEngine, engine);
    EXPECT_EQ(c.settings.singleCallTokenLimit, 32768);
    // The run sets no timeouts, so these are the values runFormat supplies itself: 60 seconds for
    // a call, 240 for a single call on the device and 180 for an extract call.
    EXPECT_EQ(c.settings.callTimeout, std::chrono::seconds(60));
    EXPECT_EQ(c.settings.onDeviceSingleCallTimeout, std::chrono::seconds(240));
    EXPECT_EQ(c.settings.extractCallTimeout, std::chrono::seconds(180));
    EXPECT_EQ(c.transcript, "S1: hello");
    EXPECT_EQ(c.notesLanguage, u("de"));
    EXPECT_EQ(c.prompt, std::nullopt);  // no prompt, not an empty one
    EXPECT_EQ(c.spoken, u("en"));

    MeetingSummary empty;
    // This summary has no text, notes or action items and so counts as no result. The raw text
    // replaces it, and the reason and gap cause, which describe a summary that is not shown, are
    // dropped. The 2 dropped parts and the reduce flag are kept.
    empty.droppedChunks = 2;
    empty.degradedReduce = true;
    empty.reduceGapCause = ReduceGapCause::recapOnly();
    empty.failureReason = u("ignored");
    // Just the summariser is exchanged. The rest of the run is reused, including the raw fallback
    // "hello".
    run.summarize = scriptedSummary(empty, calls);
    const Output fallback = test::runTask(ReprocessService::runFormat(run));
    EXPECT_TRUE(fallback.didFallBackToRaw);
    EXPECT_EQ(fallback.text, "hello");
    EXPECT_EQ(fallback.degradationReason, std::nullopt);
    EXPECT_EQ(fallback.session.droppedChunks, 2);
    EXPECT_TRUE(fallback.session.degradedReduce);
    EXPECT_EQ(fallback.session.reduceGapCause, std::nullopt);
}

// Loading and a timed-out wait share one text that asks for a retry, whatever progress or detail
// loading carries. Unavailable and failed pass on their own text. Ready and cancelled give no
// message, because neither is an error to show.
TEST(ReprocessReadiness, NotReadyMessages) {
    using R = MeetingSummaryLLMReadiness;
    const QString loading = ReprocessService::notReadyText();
    EXPECT_EQ(loading, u("The language model is still loading — try again in a moment."));
    EXPECT_EQ(ReprocessService::notReadyMessage(R::loading(0.5, u("x"))), loading);
    EXPECT_EQ(ReprocessService::notReadyMessage(R::timedOut()), loading);
    EXPECT_EQ(ReprocessService::notReadyMessage(R::unavailable(u("No model"))), u("No model"));
    EXPECT_EQ(ReprocessService::notReadyMessage(R::failed(u("Broken"))), u("Broken"));
    EXPECT_EQ(ReprocessService::notReadyMessage(R::ready()), std::nullopt);
    EXPECT_EQ(ReprocessService::notReadyMessage(R::cancelled()), std::nullopt);
    // The description is a fixed sentence and leaves out the reason "why", which stays part of the
    // error for comparison.
    EXPECT_EQ(ReprocessError::keptPreviousVersion(u("why")).errorDescription(),
              u("The requested format could not be applied"));
    EXPECT_EQ(ReprocessError::keptPreviousVersion(std::nullopt), ReprocessError::keptPreviousVersion(std::nullopt));
    // Equality covers the kind of error as well as its text.
    EXPECT_FALSE(ReprocessError::keptPreviousVersion(u("a")) == ReprocessError::modelNotReady(u("a")));
}

// ---- The re-run over real stores ----------------------------------------------------------

// Real stores in a temporary folder, a scripted engine and a counting provider.
struct Bench {
    // The order of the members matters here: the folder outlives the stores, the stores outlive
    // the library, and served starts as a copy of the engine pointer declared above it.
    QTemporaryDir dir;
    TranscriptionHistory history{dir.filePath(u("history.json"))};
    MeetingStore meetings{dir.filePath(u("meetings.json"))};
    RecordingLibrary library{history, meetings};
    std::shared_ptr<FakeLLMEngine> engine = FakeLLMEngine::onDevice();
    std::shared_ptr<LLMEngineProtocol> served = engine;  // what the provider hands out
    int modelUse = 0;
    // The count after each begin and end, in order. One properly closed run leaves 1, 0.
    std::vector<int> modelUseTrail;
    std::vector<LLMJob> jobs;
    int waits = 0;
    MeetingSummaryLLMReadiness readiness = MeetingSummaryLLMReadiness::ready();
    std::shared_ptr<std::vector<SummaryCall>> summaryCalls = std::make_shared<std::vector<SummaryCall>>();
    MeetingSummary summary;

    // The closures capture this Bench, so it must outlive the service and any run started from it.
    // They read served, readiness and summary when called, so a test may change those after
    // construction.
    ReprocessService service() {
        ReprocessService s;
        s.provider.getLLMEngine = [this] { return served; };
        s.provider.getEngineForJob = [this](LLMJob job) {
            jobs.push_back(job);
            return served;
        };
        s.provider.getSingleCallTokenLimit = [] { return std::optional<int>(32768); };
        s.provider.ensureLocalModelReady = [this](std::chrono::milliseconds wait) -> QCoro::Task<MeetingSummaryLLMReadiness> {
            // The check sits inside the closure, so it applies to each wait a run asks for: 180
            // seconds.
            EXPECT_EQ(wait, std::chrono::seconds(180));
            ++waits;
            co_return readiness;
        };
        // Counting happens before the value is stored, so the trail shows the count that results
        // from the call.
        s.provider.beginModelUse = [this] { modelUseTrail.push_back(++modelUse); };
        s.provider.endModelUse = [this] { modelUseTrail.push_back(--modelUse); };
        s.provider.getDictionaryTerms = [] { return QList<std::pair<QString, QString>>{{u("mb"), u("Murmurbridge")}}; };
        s.library = &library;
        s.summarize = [this](ReprocessService::SummarizerSettings st, QString t, std::optional<QString> n,
                             std::optional<QString> p, std::optional<QString> sp) -> QCoro::Task<MeetingSummary> {
            summaryCalls->push_back({st, t, n, p, sp});
            MeetingSummary answer = summary;
            co_return answer;
        };
        return s;
    }
    // The optional is dereferenced without a check, so this is for recordings known to be stored.
    Recording stored(int n) const { return *library.storedRecording(fixedID(n)); }
    // What the stores wrote, once their writes have landed.
    QJsonObject fileRecord(const char* file) {
        history.waitForWrites();
        meetings.waitForWrites();
        QFile f(dir.filePath(u(file)));
        if (!f.open(QIODevice::ReadOnly)) return {};
        // Returns the first record of the file. For an empty array Qt gives an undefined value,
        // which converts to an empty object, and the deletion test relies on that.
        return QJsonDocument::fromJson(f.readAll()).array().first().toObject();
    }
};

// A dictation whose text differs from its raw text and which carries a provider and key terms, so
// a re-run has something to lose or to clear.
TranscriptionHistory::Entry cleanedDictation() {
    auto e = test::dictation(1, at(9), u("Hello there."));
    e.rawText = u("hello there");
    e.formatID = u("clean");
    e.cloudTextProvider = u("Codex (ChatGPT)");
    e.keyTerms = QStringList{u("hello")};
    return e;
}

TEST(ReprocessService, RawReplacesACleanedDictationWithoutTheModel) {
    Bench b;
    b.history.add(cleanedDictation());
    // The Raw format takes the stored raw text as its result, so neither the local model wait nor
    // the engine is needed.
    const Recording r = test::runTask(b.service().reprocess(b.stored(1), formatOf(Format::verbatim)));
    EXPECT_EQ(r.formattedOutput, "hello there");
    EXPECT_EQ(r.appliedFormat, Format::verbatim);
    EXPECT_EQ(r.cloudTextProvider, std::nullopt);
    EXPECT_EQ(r.keyTerms, std::nullopt);
    EXPECT_EQ(b.waits, 0);
    EXPECT_TRUE(b.engine->requests().empty());
    EXPECT_EQ(b.jobs, std::vector<LLMJob>{LLMJob::dictation});  // chosen even for Raw
    // The model-use bracket is opened and closed even though no model is called.
    EXPECT_EQ(b.modelUseTrail, (std::vector<int>{1, 0}));
    const QJsonObject stored = b.fileRecord("history.json");
    EXPECT_EQ(stored.value(u("text")).toString(), "hello there");
    // The stored mode and the applied format are separate fields with their own words for the same
    // thing, "raw" and "verbatim".
    EXPECT_EQ(stored.value(u("mode")).toString(), "raw");
    EXPECT_EQ(stored.value(u("appliedFormat")).toString(), "verbatim");
    EXPECT_FALSE(stored.contains(u("keyTerms")));
    EXPECT_FALSE(stored.contains(u("cloudTextProvider")));
}

TEST(ReprocessService, ARawFallbackNeverReplacesDerivedContent) {
    // (stored dictation, expect kept)
    auto derived = cleanedDictation();
    // This text differs from the raw text just by a trailing space, which is not enough to count
    // as derived content. A fallback to raw may therefore replace it.
    auto rawOnly = test::dictation(1, at(9), u("hello there "));
    rawOnly.rawText = u("hello there");
    for (const auto& [entry, kept] : {std::pair{derived, true}, std::pair{rawOnly, false}}) {
        Bench b;
        b.history.add(entry);
        b.history.waitForWrites();  // the file as stored, not as it was before the write landed
        b.engine->script({Step::fail(LLMError::fidelityRejected(u("drift")))});
        // The lambda runs at once and keeps the bytes of the file, so the comparison after the run
        // covers the whole file and not selected fields.
        const QByteArray before = [&] {
            QFile f(b.history.fileURL());
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        if (kept) {
            try {
                test::runTask(b.service().reprocess(b.stored(1), formatOf(Format::clean)));
                // Reached when nothing was thrown, which the catch below could not notice.
                ADD_FAILURE() << "a worse result was stored";
            } catch (const ReprocessError& e) {
                // The error carries the reason for the fallback, so the caller can explain why the
                // older version was kept.
                EXPECT_EQ(e, ReprocessError::keptPreviousVersion(u("Clean Up changed the wording — raw text kept")));
            }
            QFile f(b.history.fileURL());
            f.open(QIODevice::ReadOnly);
            EXPECT_EQ(f.readAll(), before);
        } else {
            const Recording r = test::runTask(b.service().reprocess(b.stored(1), formatOf(Format::clean)));
            EXPECT_TRUE(r.degradedToRaw);
            EXPECT_EQ(r.formattedOutput, "hello there");
            const QJsonObject stored = b.fileRecord("history.json");
            EXPECT_TRUE(stored.value(u("degradedToRaw")).toBool());
            EXPECT_EQ(stored.value(u("failureReason")).toString(), u("Clean Up changed the wording — raw text kept"));
            EXPECT_FALSE(stored.contains(u("cloudTextProvider")));
        }
        // Placed after both branches, because a rejected result has to close the bracket just as a
        // stored one does.
        EXPECT_EQ(b.modelUseTrail, (std::vector<int>{1, 0}));
    }
}

// A session with nothing dropped and a full set of speakers, names and metadata. Tests lower its
// quality field by field, or check which of its facts survive a re-run.
Meeting completeSession(int n) {
    Meeting m = test::session(n, at(10));
    m.format = Format::meeting;
    m.notes = {u("Budget agreed")};
    m.actionItems = {u("Ana: send the plan")};
    m.droppedChunks = 0;
    m.attendees = {u("Ana")};
    // The words "Hi all" stand in this segment, and the mapping below turns S1 into Ana. Together
    // they give the summariser the line "Ana: Hi all".
    m.speakerSegments = QList<SpeakerSegment>{SpeakerSegment{u("S1"), 0, 2, u("Hi all")}};
    m.speakerNameMapping = QMap<QString, QString>{{u("S1"), u("Ana")}};
    SessionMetadata md;
    md.diarizationOutcomeCode = u("failed");
    md.startedAt = at(9, 30);
    md.formatID = u("meeting");
    m.sessionMetadata = md;
    return m;
}

// The new summary has 2 dropped parts. It is refused when the stored one has none and is no raw
// fallback. A stored summary that already lost 1 part is replaced although the new one lost more,
// because the rule asks whether the stored one is complete and does not compare counts.
TEST(ReprocessService, ACompleteSummaryIsKeptOverOneWithDroppedParts) {
    // (stored dropped parts, stored raw fallback, expect kept)
    const std::vector<std::tuple<int, bool, bool>> cases{{0, false, true}, {1, false, false}, {0, true, false}};
    for (const auto& [dropped, raw, kept] : cases) {
        SCOPED_TRACE(testing::Message() << dropped << raw);
        Bench b;
        Meeting m = completeSession(2);
        m.droppedChunks = dropped;
        m.degradedToRaw = raw;
        // The session is read back below without a wait for its file, so the store has to show it
        // right after the call.
        b.meetings.addMeeting(m, false);
        b.summary.summary = u("New summary");
        b.summary.notes = {u("n")};
        b.summary.droppedChunks = 2;
        if (kept) {
            EXPECT_THROW(test::runTask(b.service().reprocess(b.stored(2), formatOf(Format::meeting))), ReprocessError);
            // Compares the whole session, so a refused result may not leave even a small change
            // behind.
            EXPECT_EQ(b.meetings.meetings().first(), m);
        } else {
            const Recording r = test::runTask(b.service().reprocess(b.stored(2), formatOf(Format::meeting)));
            EXPECT_EQ(r.formattedOutput, "New summary");
            EXPECT_EQ(b.fileRecord("meetings.json").value(u("droppedChunks")).toInt(), 2);
        }
        EXPECT_EQ(b.modelUseTrail, (std::vector<int>{1, 0}));
        EXPECT_EQ(b.jobs, std::vector<LLMJob>{LLMJob::sessionNotes});
        ASSERT_EQ(b.summaryCalls->size(), 1u);
        EXPECT_EQ(b.summaryCalls->front().transcript, "Ana: Hi all");  // the names applied
    }
}

// A recording language of "auto" gives the engine no hint about the spoken language. The target is
// the format's own language if it has one, otherwise "en". Where spoken and target are both "de",
// no target is passed on.
TEST(ReprocessService, LanguagesTargetsAndTerms) {
    // (recording language, format target, expected spoken hint, expected target)
    const std::vector<std::tuple<QString, std::optional<QString>, std::optional<QString>, std::optional<QString>>> cases{
        {u("auto"), std::nullopt, std::nullopt, u("en")},
        {u(""), u("de"), std::nullopt, u("de")},
        {u("de"), u("de"), u("de"), std::nullopt},
        {u("fr"), std::nullopt, u("fr"), u("en")},
    };
    // The word override is special just in certain places of a declaration, so it is a legal
    // variable name here.
    for (const auto& [language, override, spoken, target] : cases) {
        SCOPED_TRACE(language.toStdString());
        Bench b;
        auto e = test::dictation(1, at(9), u("text"));
        e.language = language;
        b.history.add(e);
        b.engine->script({Step::answer(u("Text"))});
        OutputFormat f = formatOf(Format::translate);
        f.outputLanguageOverride = override;
        test::runTask(b.service().reprocess(b.stored(1), f));
        ASSERT_EQ(b.engine->requests().size(), 1u);
        EXPECT_EQ(b.engine->requests().front().inputLanguage, spoken);
        EXPECT_EQ(b.engine->requests().front().outputLanguage, target);
        EXPECT_EQ(b.engine->requests().front().dictionaryTerms,
                  (QList<DictionaryTerm>{DictionaryTerm{u("mb"), u("Murmurbridge")}}));
        // The engine runs on the device, so the local model is waited for once.
        EXPECT_EQ(b.waits, 1);
    }
}

// The labels depend on which engine of the chain answered. An accelerator that served is named as
// the provider; one that failed is named as attempted, and the provider stays empty because the
// text was made on this computer.
TEST(ReprocessService, ProviderLabelsFollowTheTrace) {
    struct Case {
        const char* name;
        bool accelServes;
        std::optional<QString> provided;
        std::optional<QString> attempted;
    };
    for (const Case& c : {Case{"accelerator served", true, u("Claude (Anthropic)"), std::nullopt},
                          Case{"this computer took over", false, std::nullopt, u("Claude Code")}}) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.history.add(test::dictation(1, at(9), u("text")));
        auto claude = FakeLLMEngine::commandLine(u("Anthropic"));
        // The link failure is what sends the chain on to its fallback.
        claude->script({c.accelServes ? Step::answer(u("From Claude")) : Step::fail(FakeLinkFailure::timedOut())});
        // Scripted in both cases, but used just when the accelerator fails.
        b.engine->script({Step::answer(u("From here"))});
        auto chain = std::make_shared<JobFallbackEngine>();
        chain->primary = claude;
        chain->fallback = b.engine;
        b.served = chain;
        const Recording r = test::runTask(b.service().reprocess(b.stored(1), formatOf(Format::clean)));
        EXPECT_EQ(r.cloudTextProvider, c.provided);
        EXPECT_EQ(r.cloudTextAttemptedProvider, c.attempted);
        // The labels are read from the store as well as from the returned recording, so a label
        // that is returned but not saved would fail.
        EXPECT_EQ(b.stored(1).cloudTextProvider, c.provided);
        EXPECT_EQ(b.stored(1).cloudTextAttemptedProvider, c.attempted);
        EXPECT_EQ(b.waits, 0);  // an accelerator chain is remote: no local-model wait
    }
}

// A model that is not ready ends the run before the engine is asked. Loading and unavailable
// become a ReprocessError with a text for the user, while a cancelled wait becomes a
// CancellationError, which has none.
TEST(ReprocessService, EveryExitClosesTheModelUseOnce) {
    using R = MeetingSummaryLLMReadiness;
    struct Case {
        const char* name;
        R readiness;
        std::optional<QString> notReady;  // none: cancelled
    };
    for (const Case& c : {Case{"loading", R::loading(), ReprocessService::notReadyText()},
                          Case{"unavailable", R::unavailable(u("No model on disk")), u("No model on disk")},
                          Case{"cancelled", R::cancelled(), std::nullopt}}) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.history.add(cleanedDictation());
        b.readiness = c.readiness;
        try {
            test::runTask(b.service().reprocess(b.stored(1), formatOf(Format::clean)));
            ADD_FAILURE() << "ran without a ready model";
        } catch (const ReprocessError& e) {
            // Guards the dereference below, and fails the cancelled case if it arrives as a
            // ReprocessError.
            ASSERT_TRUE(c.notReady);
            EXPECT_EQ(e, ReprocessError::modelNotReady(*c.notReady));
            EXPECT_EQ(e.errorDescription(), *c.notReady);
        } catch (const CancellationError&) {
            EXPECT_FALSE(c.notReady);
        }
        EXPECT_TRUE(b.engine->requests().empty());
        EXPECT_EQ(b.modelUseTrail, (std::vector<int>{1, 0}));
        // The stored dictation must equal a freshly built one, so a run that never started has
        // changed nothing.
        EXPECT_EQ(b.stored(1), Recording::fromEntry(cleanedDictation()));
    }
    // An engine error is rethrown unchanged, and the bracket still closes.
    Bench b;
    b.history.add(cleanedDictation());
    // A lone engine has nothing to fall back on, so its timeout reaches the caller with its type
    // intact.
    b.engine->script({Step::fail(LLMError::timeout())});
    EXPECT_THROW(test::runTask(b.service().reprocess(b.stored(1), formatOf(Format::clean))), LLMError);
    EXPECT_EQ(b.modelUseTrail, (std::vector<int>{1, 0}));
}

// The first run counts to 1 and waits, the second counts to 2 and finishes at 1, and the released
// first run ends at 0. The model thus counts as in use for as long as either run needs it.
TEST(ReprocessService, OverlappingRunsCountModelUseUpAndDown) {
    Bench b;
    b.history.add(test::dictation(1, at(9), u("one")));
    b.history.add(test::dictation(2, at(10), u("two")));
    auto release = std::make_shared<AsyncEvent>();
    // Steps go to requests in order of arrival, so the run started first has to reach the engine
    // first to receive the waiting step.
    b.engine->script({Step::waitForRelease(release, u("One.")), Step::answer(u("Two."))});
    const ReprocessService s = b.service();
    // The task starts when it is called and goes on until it has to wait. It is held in a variable
    // so that it can be finished later.
    auto first = s.reprocess(b.stored(1), formatOf(Format::clean));
    const Recording second = test::runTask(s.reprocess(b.stored(2), formatOf(Format::clean)));
    release->set();
    const Recording firstDone = test::runTask(first);
    EXPECT_EQ(second.formattedOutput, "Two.");
    EXPECT_EQ(firstDone.formattedOutput, "One.");
    EXPECT_EQ(b.modelUseTrail, (std::vector<int>{1, 2, 1, 0}));
}

TEST(ReprocessService, AProviderWithOnlyAnEngineRunsPlainly) {
    Bench b;
    b.history.add(test::dictation(1, at(9), u("text")));
    b.engine->script({Step::answer(u("Text."))});
    // Just the engine closure is set. Choice of job, token limit, model wait, use counting and
    // dictionary are all left out, and the run has to manage without them: it takes the plain
    // engine and passes no terms.
    ReprocessService s;
    s.provider.getLLMEngine = [&b] { return b.served; };
    s.library = &b.library;
    const Recording r = test::runTask(s.reprocess(b.stored(1), formatOf(Format::clean)));
    EXPECT_EQ(r.formattedOutput, "Text.");
    EXPECT_TRUE(b.engine->requests().front().dictionaryTerms.isEmpty());
}

// ---- Write-back ---------------------------------------------------------------------------

TEST(ReprocessWriteBack, ADictationRerunAsSessionNotesGainsNotes) {
    Bench b;
    auto e = cleanedDictation();
    // Set beforehand so the test can show that the re-run clears it.
    e.partialCleanup = true;
    b.history.add(e);
    b.summary.summary = u("Notes summary");
    b.summary.actionItems = {u("Do it")};
    const Recording r = test::runTask(b.service().reprocess(b.stored(1), formatOf(Format::meeting)));
    EXPECT_EQ(r.appliedFormat, Format::meeting);
    // The result keeps the shape of a dictation: session notes add lists to it but no session
    // metadata.
    EXPECT_EQ(r.sessionMetadata, std::nullopt);
    const QJsonObject stored = b.fileRecord("history.json");
    // The stored mode stays "raw" for session notes, so the applied format is the field that tells
    // what was made.
    EXPECT_EQ(stored.value(u("mode")).toString(), "raw");
    EXPECT_EQ(stored.value(u("appliedFormat")).toString(), "meeting");
    EXPECT_FALSE(stored.value(u("partialCleanup")).toBool());
    EXPECT_EQ(stored.value(u("actionItems")).toArray().size(), 1);
    EXPECT_FALSE(stored.contains(u("notes")));  // none were made
    EXPECT_FALSE(stored.contains(u("keyTerms")));
    // A re-run as session notes puts a signal in the library's cache even though this summary
    // reports no damage.
    EXPECT_TRUE(b.library.degradation(fixedID(1)).has_value());
}

// The new text goes into the summary field, and whatever belonged to the old notes is emptied or
// removed. Facts about the session itself, such as speakers, attendees and start time, stay. The
// engine's partial result is no raw fallback, so it may replace the old summary.
TEST(ReprocessWriteBack, ASessionRerunAsTextKeepsSpeakersAndEmptiesTheNotes) {
    Bench b;
    Meeting m = completeSession(2);
    // Key terms, gap cause, reduce flag and the cached signal all describe the old summary. They
    // are filled in first so that clearing them can be seen.
    m.keyTerms = QStringList{u("budget")};
    m.reduceGapCauseCode = u("recapOnly");
    m.degradedReduce = true;
    b.meetings.addMeeting(m, false);
    b.library.setMeetingDegradationCache({{fixedID(2), DegradationSignal{1, true, 0, false, {}, {}}}});
    b.engine->script({Step::fail(LLMError::fidelityPartial(u("Hi, all."), 1, 3))});
    test::runTask(b.service().reprocess(b.stored(2), formatOf(Format::clean)));
    const QJsonObject s = b.fileRecord("meetings.json");
    EXPECT_EQ(s.value(u("summary")).toString(), "Hi, all.");
    EXPECT_EQ(s.value(u("notes")).toArray().size(), 0);
    EXPECT_EQ(s.value(u("actionItems")).toArray().size(), 0);
    ASSERT_TRUE(s.contains(u("keyTerms")));  // present and empty
    EXPECT_EQ(s.value(u("keyTerms")).toArray().size(), 0);
    EXPECT_EQ(s.value(u("droppedChunks")).toInt(), 0);
    EXPECT_FALSE(s.value(u("degradedReduce")).toBool());
    EXPECT_FALSE(s.contains(u("reduceGapCauseCode")));
    EXPECT_FALSE(s.contains(u("failureReason")));  // a partial notice alone is not stored on a session
    EXPECT_EQ(s.value(u("format")).toString(), "clean");
    EXPECT_EQ(s.value(u("attendees")).toArray().size(), 1);
    EXPECT_EQ(s.value(u("speakerSegments")).toArray().size(), 1);
    const Meeting now = b.meetings.meetings().first();
    // The transcript is the source for later re-runs, so the cleaned text must not overwrite it.
    EXPECT_EQ(now.fullTranscript, m.fullTranscript);
    EXPECT_EQ(now.speakerNameMapping, m.speakerNameMapping);
    ASSERT_TRUE(now.sessionMetadata);
    EXPECT_EQ(now.sessionMetadata->formatID, u("clean"));
    // The metadata is updated, not replaced: the format ID changes and the notes language goes,
    // since there are no notes now, but the outcome code and start time remain.
    EXPECT_EQ(now.sessionMetadata->notesLanguage, std::nullopt);
    EXPECT_EQ(now.sessionMetadata->diarizationOutcomeCode, u("failed"));
    EXPECT_EQ(now.sessionMetadata->startedAt, at(9, 30));
    // Running a session as plain text removes its cached signal, whereas a re-run as session notes
    // sets one.
    EXPECT_FALSE(b.library.degradation(fixedID(2)).has_value());
    // The partial notice is not carried by a session, in contrast to a dictation, which has a
    // field for it.
    EXPECT_FALSE(b.stored(2).partialCleanup);
}

// A gap cause is stored just when the reduce step was degraded, in the form name and figure, here
// "unsupportedFigures:3". The same cause without that flag is dropped. A mismatch between detected
// and expected language gives a failure reason of its own, even when the summary had none.
TEST(ReprocessWriteBack, GapCauseAndLanguageWarningOnSessions) {
    struct Case {
        const char* name;
        bool degradedReduce;
        bool mismatch;
        std::optional<QString> code;
        bool reasonStored;
    };
    for (const Case& c : {Case{"reduced with a cause", true, false, u("unsupportedFigures:3"), true},
                          Case{"a cause without reduce", false, false, std::nullopt, false},
                          Case{"language mismatch", false, true, std::nullopt, true}}) {
        SCOPED_TRACE(c.name);
        Bench b;
        Meeting m = completeSession(2);
        m.droppedChunks = 1;  // not complete: a new result is taken
        if (c.mismatch) {
            m.detectedLanguage = u("de");
            m.expectedLanguage = u("en");
        }
        b.meetings.addMeeting(m, false);
        b.summary.summary = u("S");
        b.summary.notes = {u("n")};
        b.summary.degradedReduce = c.degradedReduce;
        // Set in all three cases, so the middle one proves that the flag decides and not the
        // presence of a cause.
        b.summary.reduceGapCause = ReduceGapCause::unsupportedFigures(3);
        if (c.degradedReduce) b.summary.failureReason = ReduceGapCause::unsupportedFigures(3).userMessage();
        test::runTask(b.service().reprocess(b.stored(2), formatOf(Format::meeting)));
        const Meeting now = b.meetings.meetings().first();
        EXPECT_EQ(now.reduceGapCauseCode, c.code);
        EXPECT_EQ(now.failureReason.has_value(), c.reasonStored);
        if (c.mismatch) {
            // Built with the same helper and no earlier reason, because this summary came without
            // one.
            EXPECT_EQ(now.failureReason, Meeting::failureReasonAddingLanguageWarning(std::nullopt, u("de"), u("en")));
            EXPECT_EQ(now.sessionMetadata->notesLanguage, u("de"));  // the detected language
        }
        ASSERT_TRUE(b.library.degradation(fixedID(2)));
        // The cache keeps the summary's own reason. In the mismatch case that is empty, while the
        // stored session holds the language warning, so the two must not be assumed equal.
        EXPECT_EQ(b.library.degradation(fixedID(2))->failureReason, b.summary.failureReason);
    }
}

TEST(ReprocessWriteBack, ADeletedRecordingIsWrittenNowhere) {
    Bench b;
    b.history.add(test::dictation(1, at(9), u("text")));
    auto release = std::make_shared<AsyncEvent>();
    b.engine->script({Step::waitForRelease(release, u("Text."))});
    // The service is a temporary that is gone after this statement, while the run still waits for
    // its answer. The run therefore cannot lean on the service object from here on.
    auto run = b.service().reprocess(b.stored(1), formatOf(Format::clean));
    // Deleting during the wait means the write-back finds no recording with this id and throws
    // instead of adding it again.
    b.history.deleteEntry(fixedID(1));
    release->set();
    EXPECT_THROW(test::runTask(run), RecordingNoLongerStoredError);
    EXPECT_TRUE(b.history.entries().isEmpty());
    // An empty object here means the file has no first record. The call also waits for both
    // stores, so the check on the meetings file below comes after any late write.
    EXPECT_EQ(b.fileRecord("history.json"), QJsonObject());
    EXPECT_FALSE(QFile::exists(b.meetings.fileURL()));
    EXPECT_EQ(b.modelUseTrail, (std::vector<int>{1, 0}));
    // The library's own write-back of an unknown id writes no store.
    RecordingLibrary::FormattedOutputUpdate update;
    // No recording has this number. The library answers with false, and it is the service that
    // turns a missing recording into an error.
    update.id = fixedID(9);
    EXPECT_FALSE(b.library.updateFormattedOutput(update));
}

// The choice between old and new has to look at what is stored when the run ends. Judged by the
// copy it was given, the late run would be accepted, since a raw fallback may replace a text that
// is itself just raw.
TEST(ReprocessWriteBack, ALateWorseRunDoesNotOverwriteABetterOne) {
    // Both runs start from the same raw-only copy; the first stores a clean text, the late
    // second falls back to raw and must not replace it.
    Bench b;
    auto e = test::dictation(1, at(9), u("hello there"));
    b.history.add(e);
    const Recording staleCopy = b.stored(1);
    auto release = std::make_shared<AsyncEvent>();
    // The blank answer goes to the late run and makes it fall back to raw. The good answer goes to
    // the run that overtakes it.
    b.engine->script({Step::waitForRelease(release, u("  ")), Step::answer(u("Hello there."))});
    const ReprocessService s = b.service();
    // Has to start before the other run, so that it takes the waiting step and is still open when
    // the better text is stored.
    auto late = s.reprocess(staleCopy, formatOf(Format::clean));
    test::runTask(s.reprocess(staleCopy, formatOf(Format::clean)));
    release->set();
    EXPECT_THROW(test::runTask(late), ReprocessError);
    EXPECT_EQ(b.stored(1).formattedOutput, "Hello there.");
    // Memory and file are both checked, because a late write could spoil one and not the other.
    EXPECT_EQ(b.fileRecord("history.json").value(u("text")).toString(), "Hello there.");
}

}  // namespace
}  // namespace mb
