/*
 * Runs the controller's notes operation for a stored session and checks what it returns, what it
 * stores and which status it shows meanwhile. A run takes the busy status, waits for the language
 * model, lets the real summariser question a scripted engine, checks the spoken language, and
 * merges the result into the stored meeting. Cancelled runs and runs for a deleted session store
 * nothing, and a run that no longer owns the status leaves it alone. Later tests call single steps
 * directly: the activity with its handlers, the merge, and the language check. Work hops between
 * engine threads and the main thread, so waiting tests keep the event loop turning.
 */
#include "SessionStopHarness.h"

#include "llm/fakes/FakeLLMEngine.h"
#include "platform/async/EngineWorker.h"
#include "preview/ProcessingActivityHost.h"
#include "speech/LanguageMismatchDetector.h"

#include <gtest/gtest.h>

#include <thread>

namespace mb::test {
namespace {

using namespace std::chrono_literals;
using Readiness = MeetingSummaryLLMReadiness;

// The pieces join into one line with single spaces, the form in which the summariser passes text
// on, so notesTexts() can be compared with it directly. Whole sentences give the real language
// identifier enough to work with.
const QString englishTranscript = QStringLiteral(
    "Good morning everyone. Today we are going to review the budget for the next quarter and decide who "
    "takes over the supplier negotiations. Maria will send the revised figures by Friday, and Tom will call "
    "the logistics partner before the end of the week.");
const QString frenchTranscript = QStringLiteral(
    "Bonjour à tous. Aujourd'hui nous allons examiner le budget du prochain trimestre et décider qui reprend "
    "les négociations avec les fournisseurs. Marie enverra les chiffres révisés vendredi, et Thomas appellera "
    "le partenaire logistique avant la fin de la semaine.");

// The notes the on-device engine writes in the harness's format.
const QString notesAnswer = QStringLiteral(
    "## PROTOCOL\nBudget review\n\n## NOTES\n- Budget for next quarter\n\n"
    "## ACTION ITEMS\n- Maria: send the revised figures by Friday");

// A stored session and the notes operation the stop would hand its window, written by the
// real summariser over a scripted on-device engine.
struct NotesHarness : SessionStopHarness {
    QUuid id = QUuid::createUuid();
    QString transcript = englishTranscript;
    SessionStopArtifacts artifacts;
    std::shared_ptr<MeetingSessionPhaseTimeline> timeline =
        std::make_shared<MeetingSessionPhaseTimeline>(QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC));
    std::shared_ptr<FakeLLMEngine> writer = FakeLLMEngine::onDevice();
    // A summary as the notes side hands it on, for the merge rules.
    MeetingSummary written;
    int autoSaves = 0;

    // The session is stored and its write awaited here, so a test that counts saves later starts
    // from a settled number. A test that changes transcript afterwards alters what the run is
    // given, not what is stored.
    NotesHarness() {
        settings->setInputLanguage(QStringLiteral("en"));
        artifacts.durationSeconds = 1800;
        artifacts.startedAt = QDateTime(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC);
        Meeting m;
        m.id = id;
        m.timestamp = wallNow();
        m.durationSeconds = 1800;
        m.language = QStringLiteral("en");
        m.fullTranscript = transcript;
        SessionMetadata metadata;
        // The start time is put into the stored metadata so that a later merge, which replaces
        // other metadata, can be shown to keep it.
        metadata.startedAt = artifacts.startedAt;
        m.sessionMetadata = metadata;
        meetingStore.addMeeting(m, false);
        meetingStore.waitForWrites();
        meetingStore.onAutoSaveMarkdownRequested = [this](const Meeting&) { ++autoSaves; };
        written.summary = QStringLiteral("Budget review");
        written.notes = {QStringLiteral("Budget for next quarter")};
        writer->script({FakeLLMEngine::Step::answer(notesAnswer)});
        notesEngine = writer;
    }

    // Needs at least one stored meeting, since first() on an empty list is not allowed; the test
    // that deletes the session therefore asks the store itself. The result is a copy and has to be
    // fetched again after a change.
    Meeting stored() const { return meetingStore.meetings().first(); }

    // The first text of every run the writer was asked: the transcript it was given, in the
    // summariser's parts (words joined by single spaces).
    QStringList notesTexts() const {
        QStringList texts;
        // Matching on the start of the prompt picks out the requests that carry a piece of the
        // transcript and leaves out the merge, whose text is made of notes.
        for (const FakeLLMEngine::Request& r : writer->requests())
            if (r.prompt.startsWith(QStringLiteral("You are a meeting-notes assistant. You are given ONE chunk")))
                texts << r.text;
        return texts;
    }

    // A session format of its own prompt with the three section markers.
    OutputFormat meetingFormat() const {
        OutputFormat f;
        f.id = QStringLiteral("minutes");
        f.name = QStringLiteral("Minutes");
        f.engine = Format::meeting;
        f.prompt = QStringLiteral("Write the minutes.\n## PROTOCOL\n## NOTES\n## ACTION ITEMS");
        return f;
    }

    // Starts the run and returns at once with its task, so a test can act while it is under way.
    // Fields such as transcript and artifacts are read at the call, so changes must come before
    // it. Without a host the activity offers no cancel, and the default token is one that nobody
    // cancels.
    QCoro::Task<MeetingSummary> notes(QPointer<ProcessingActivityHost> host = {}, CancellationToken token = {}) {
        return RecordingController::summarizeSession(QPointer<RecordingController>(controller.get()), timeline,
                                                     transcript, artifacts, id, transcript, meetingFormat(), host,
                                                     token);
    }
    MeetingSummary runNotes() { return runTask(notes()); }
};

TEST(SessionNotes, ARunHoldsTheBusyStatusAndStoresItsNotes) {
    NotesHarness h;
    std::optional<AppStatus> statusWhileWriting;
    std::optional<ProcessingActivity> activityWhileWriting;
    // The writer calls this from its own side during the run, while the status belongs to the main
    // thread, so the reading hops there. The values are checked after the run, when the status has
    // already gone back to ready.
    h.writer->onRequest = [&](const FakeLLMEngine::Request&) {
        runOnMainThread(
            [&] {
                statusWhileWriting = h.status->status();
                activityWhileWriting = h.status->processingActivity();
            },
            true);
    };
    const MeetingSummary result = h.runNotes();
    EXPECT_EQ(result.summary, QStringLiteral("Budget review"));
    ASSERT_TRUE(statusWhileWriting);
    EXPECT_EQ(statusWhileWriting->kind(), AppStatus::Case::processing);
    ASSERT_TRUE(activityWhileWriting);
    EXPECT_EQ(activityWhileWriting->phase, ProcessingActivity::Phase::writingNotes());
    EXPECT_FALSE(activityWhileWriting->canCancel) << "no window host";
    // The harness records the timeout the controller passes to the readiness wait: three minutes
    // for the model to load.
    EXPECT_EQ(h.readinessTimeout, std::optional<std::chrono::milliseconds>(180s));
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
    EXPECT_FALSE(h.status->processingActivity().has_value());
    EXPECT_FALSE(h.controller->sessionCapture().summarizeBusyToken().has_value());

    const Meeting m = h.stored();
    EXPECT_EQ(m.summary, QStringLiteral("Budget review"));
    EXPECT_EQ(m.format, Format::meeting);
    EXPECT_EQ(m.keyTerms, QStringList());
    ASSERT_TRUE(m.sessionMetadata.has_value());
    EXPECT_EQ(m.sessionMetadata->formatID, h.meetingFormat().id);
    EXPECT_EQ(m.sessionMetadata->startedAt, h.artifacts.startedAt) << "a replace keeps the start time";
    EXPECT_EQ(m.sessionMetadata->notesLanguage, QStringLiteral("en"));
    // Exactly two marks, in this order: a run that began twice or did not record its end would
    // show here.
    ASSERT_EQ(h.timeline->marks().size(), 2u);
    EXPECT_EQ(h.timeline->marks()[0].phase, MeetingSessionPhaseTimeline::Phase::notesStarted);
    EXPECT_EQ(h.timeline->marks()[1].phase, MeetingSessionPhaseTimeline::Phase::notesFinished);
}

TEST(SessionNotes, ARecordingCaptureKeepsItsStatusAndOnlyTheCurrentTokenGivesReadyBack) {
    {
        NotesHarness h;
        // The recording status is set before the run starts, so the run finds the status taken and
        // must neither show processing nor set ready at its end.
        h.status->setStatus(AppStatus::recording());
        LogCapture log;
        h.runNotes();
        EXPECT_EQ(h.status->status().kind(), AppStatus::Case::recording);
        EXPECT_TRUE(log.contains(QStringLiteral("Summarize keeps the status untouched — a newer capture owns it")));
    }
    {
        // Two runs overlap: the first to end leaves the second's busy status and activity.
        NotesHarness h;
        // One gate for each writer lets the test decide which run ends first. The step after the
        // gated one answers without waiting, so once its gate opens a run can go through to its
        // end.
        std::vector<std::shared_ptr<AsyncEvent>> gates{std::make_shared<AsyncEvent>(), std::make_shared<AsyncEvent>()};
        std::vector<std::shared_ptr<FakeLLMEngine>> writers;
        for (const auto& gate : gates) {
            writers.push_back(FakeLLMEngine::onDevice());
            writers.back()->script({FakeLLMEngine::Step::waitForRelease(gate, notesAnswer),
                                    FakeLLMEngine::Step::answer(notesAnswer)});
        }
        // The engine is swapped between the two calls. A QCoro task begins running when it is
        // called, so the first run goes ahead with the first writer; the wait below confirms that
        // both writers were asked.
        h.notesEngine = writers[0];
        auto first = h.notes();
        h.notesEngine = writers[1];
        auto second = h.notes();
        const auto asked = [&] { return !writers[0]->requests().empty() && !writers[1]->requests().empty(); };
        QElapsedTimer guard;
        guard.start();
        while (!asked() && guard.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_TRUE(asked());
        // The second run began last, so the activity on show is its own. Its id is kept to prove
        // that the end of the first run did not remove or replace it.
        const auto secondActivity = h.status->processingActivity();
        ASSERT_TRUE(secondActivity);
        gates[0]->set();
        // The first run still tries to give the status up when it ends, but the busy token now
        // belongs to the second, so nothing changes until that one ends too.
        runTask(std::move(first));
        EXPECT_EQ(h.status->status().kind(), AppStatus::Case::processing);
        ASSERT_TRUE(h.status->processingActivity());
        EXPECT_EQ(h.status->processingActivity()->id, secondActivity->id);
        gates[1]->set();
        runTask(std::move(second));
        EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
        EXPECT_FALSE(h.status->processingActivity().has_value());
    }
}

TEST(SessionNotes, ACancelledRunEndsFreesTheStatusAndStoresNothing) {
    struct Case {
        const char* name;
        bool modelLoading;     // the readiness wait never ends by itself
        size_t cancelAt;       // else the cancel comes while this request of the writer runs
        bool rawTranscript;    // what the run hands back
    };
    const Case cases[] = {
        {"while the model is still loading", true, 0, true},
        {"while the only chunk is written", false, 1, true},
        {"while the notes are merged", false, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotesHarness h;
        // In the first case the readiness wait itself has to be ended by the cancel; the writer is
        // not reached, so its script does not matter.
        h.readinessWaitsForCancel = c.modelLoading;
        // The chunk answers; the merge answers only once let go, whatever its token says.
        auto release = std::make_shared<AsyncEvent>();
        // Request 1 is the chunk and request 2 the merge. In the first of these the engine obeys
        // the cancel; in the second it ignores its token and ends by the release alone.
        if (c.cancelAt == 1) h.writer->script({FakeLLMEngine::Step::hangUntilCancelled()});
        if (c.cancelAt == 2)
            h.writer->script({FakeLLMEngine::Step::answer(QStringLiteral("- Budget for next quarter")),
                              FakeLLMEngine::Step::waitForRelease(release, notesAnswer)});
        // Taken before the run starts, so the comparison at the end covers whatever the run might
        // write.
        const int savesBefore = h.saves;
        ProcessingActivityHost host;
        CancellationToken token;
        LogCapture log;
        // The token is passed by value, yet cancelling the local one reaches the run, because
        // copies share their state. The host is what makes the activity cancellable.
        auto task = h.notes(&host, token);
        const auto underWay = [&] {
            // While the model loads no request exists, so the recorded timeout is the sign that
            // the wait has begun. Otherwise the number of requests tells which stage is running.
            return c.modelLoading ? h.readinessTimeout.has_value() : h.writer->requests().size() >= c.cancelAt;
        };
        QElapsedTimer guard;
        guard.start();
        while (!underWay() && guard.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_TRUE(underWay());
        EXPECT_EQ(h.status->status().kind(), AppStatus::Case::processing);
        ASSERT_TRUE(h.status->processingActivity());
        EXPECT_TRUE(h.status->processingActivity()->canCancel);

        token.cancel();
        // Comes after the cancel, so the merge delivers its full answer to a run that is already
        // cancelled. The other two cases do not wait on this event.
        release->set();
        while (!task.isReady() && guard.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_TRUE(task.isReady()) << "a cancelled run must end, not wait for the model";
        const MeetingSummary result = runTask(std::move(task));
        // Cancelled before any notes exist, the run hands back the transcript. In the merge case
        // the finished notes arrive, so the result is not marked raw, but it is still not stored.
        EXPECT_EQ(result.degradedToRaw, c.rawTranscript);
        if (c.rawTranscript) {
            EXPECT_EQ(result.summary, h.transcript);
            EXPECT_FALSE(result.failureReason.has_value()) << "a cancel is no failure";
        }
        EXPECT_TRUE(h.toasts.isEmpty());
        EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready) << "the Talk and Session keys work again";
        EXPECT_FALSE(h.status->processingActivity().has_value());
        EXPECT_FALSE(h.controller->sessionCapture().summarizeBusyToken().has_value());
        EXPECT_TRUE(h.stored().summary.isEmpty()) << "nothing of a cancelled run is stored";
        // Pending writes are let through before counting; otherwise a save still in the queue
        // would be missed and the check would pass wrongly.
        h.meetingStore.waitForWrites();
        EXPECT_EQ(h.saves, savesBefore);
        EXPECT_TRUE(log.contains(QStringLiteral("Session summary cancelled — the stored version stays")));
    }
}

// An engine that finishes its step before it looks at its token: the cancel frees the menu
// and the keys at once, and what the run still brings back is dropped.
TEST(SessionNotes, ACancelEndsTheActivityBeforeTheEngineStops) {
    NotesHarness h;
    auto release = std::make_shared<AsyncEvent>();
    h.writer->script({FakeLLMEngine::Step::waitForRelease(release, notesAnswer)});
    ProcessingActivityHost host;
    CancellationToken token;
    LogCapture log;
    auto task = h.notes(&host, token);
    QElapsedTimer guard;
    guard.start();
    while (h.writer->requests().empty() && guard.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_FALSE(h.writer->requests().empty());
    ASSERT_TRUE(h.status->processingActivity());
    token.cancel();
    // A single pass of the event loop has to be enough for the cancel to take effect. The gate is
    // still shut, so the changes checked next cannot come from the run ending.
    QCoreApplication::processEvents();
    EXPECT_FALSE(task.isReady()) << "the engine is still in its step";
    EXPECT_FALSE(h.status->processingActivity().has_value()) << "no notes being written, no dead Cancel";
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
    EXPECT_TRUE(log.contains(QStringLiteral("Session notes cancelled")));

    h.status->setStatus(AppStatus::recording());  // a capture started meanwhile keeps its status
    release->set();
    while (!task.isReady() && guard.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(task.isReady());
    runTask(std::move(task));
    // The cancel already gave up the busy token, so the run, ending late, has no claim left and
    // must not turn the new recording into ready.
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::recording);
    EXPECT_TRUE(h.stored().summary.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Session summary cancelled — the stored version stays")));
}

TEST(SessionNotes, ANotReadyModelGivesTheTranscriptWithTheReason) {
    // Both texts are compared word for word with the failure reason and the toast, so a changed
    // wording in the controller has to be changed here too.
    const QString loading = QString::fromUtf8("The language model is still loading — try summarizing again in a moment.");
    const QString noModel = QString::fromUtf8("No local language model loaded — download a model in Settings.");
    // Timed out and still loading share one reason, unavailable and failed the other. Cancelled
    // has neither reason nor toast, because the user asked for it. The toast flag also stands for
    // the log line and for whether the raw text is stored.
    struct Case {
        Readiness readiness;
        std::optional<QString> reason;
        bool toast;
    };
    const Case cases[] = {
        {Readiness::timedOut(), loading, true},
        {Readiness::loading(), loading, true},
        {Readiness::unavailable(QStringLiteral("none")), noModel, true},
        {Readiness::failed(QStringLiteral("oom")), noModel, true},
        {Readiness::cancelled(), std::nullopt, false},
    };
    for (const Case& c : cases) {
        NotesHarness h;
        h.summaryReadiness = c.readiness;
        LogCapture log;
        const MeetingSummary s = h.runNotes();
        EXPECT_TRUE(s.degradedToRaw);
        EXPECT_EQ(s.summary, h.transcript);
        EXPECT_EQ(s.failureReason, c.reason);
        EXPECT_EQ(h.toasts.contains(c.reason.value_or(QString())), c.toast);
        EXPECT_TRUE(h.writer->requests().empty()) << "the notes writer is not asked";
        EXPECT_EQ(log.contains(QStringLiteral("Meeting summary LLM not ready — falling back to raw transcript")), c.toast);
        // Cancelled: the stored version stays; otherwise the raw notes are stored (no notes yet).
        EXPECT_EQ(h.stored().degradedToRaw.value_or(false), c.toast);
        EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
    }
}

TEST(SessionNotes, ARawFallbackNeverReplacesStoredNotes) {
    NotesHarness h;
    // The first run stores real notes; the second, with the model timed out, has just the
    // transcript to offer. Storing that would overwrite finished notes with raw text.
    h.runNotes();
    ASSERT_EQ(h.stored().summary, QStringLiteral("Budget review"));
    h.summaryReadiness = Readiness::timedOut();
    LogCapture log;
    const MeetingSummary s = h.runNotes();
    EXPECT_TRUE(s.degradedToRaw) << "the window still gets the raw notes";
    EXPECT_TRUE(log.contains(QStringLiteral("Session re-run fell back to raw — kept the stored version (#643)")));
    EXPECT_EQ(h.stored().summary, QStringLiteral("Budget review"));
}

TEST(SessionNotes, ARunForADeletedSessionWritesFromTheKeptTextAndStoresNothing) {
    NotesHarness h;
    // The run is started after the record is gone, so its text can come only from the transcript
    // passed in with the call.
    h.meetingStore.deleteMeeting(h.id);
    LogCapture log;
    const MeetingSummary s = h.runNotes();
    EXPECT_EQ(s.summary, QStringLiteral("Budget review"));
    EXPECT_EQ(h.notesTexts(), QStringList{h.transcript});
    // The id is logged without braces and in capitals, and has to be brought into the same form
    // here to match.
    EXPECT_TRUE(log.contains(QStringLiteral("Session draft ") + h.id.toString(QUuid::WithoutBraces).toUpper() +
                             QString::fromUtf8(" is gone — the re-run is not stored")));
    EXPECT_TRUE(h.meetingStore.meetings().isEmpty());
}

TEST(SessionNotes, NamedSpeakersAreWhatTheNotesAreWrittenFrom) {
    NotesHarness h;
    h.meetingStore.updateMeeting(h.id, [](Meeting& m) {
        m.speakerSegments = QList<SpeakerSegment>{{QStringLiteral("S1"), 0, 1, QStringLiteral("Hello")},
                                                  {QStringLiteral("S2"), 1, 2, QStringLiteral("Hi")}};
    });
    // Only S1 is given a name, so S2 keeps its label in the text. That text is built from the
    // stored segments and takes the place of the transcript the harness passes in.
    h.meetingStore.updateSpeakerNames(h.id, QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Ann")}});
    h.runNotes();
    EXPECT_EQ(h.notesTexts(), QStringList{QStringLiteral("Ann: Hello S2: Hi")});
}

TEST(SessionNotes, ExpectedDurationsFollowTheServingEngine) {
    // The estimate depends on the engine and, on the device, on the model: for the same 1800
    // seconds of audio the first model is given 410 seconds and the other 205. A command-line
    // provider that is not recognised gets no estimate, but its name is still shown.
    struct Case {
        std::shared_ptr<LLMEngineProtocol> engine;
        QString model;
        std::optional<std::chrono::milliseconds> expected;
        ProcessingActivity::Provider provider;
    };
    const Case cases[] = {
        {FakeLLMEngine::onDevice(), QStringLiteral("mlx-community/Qwen3.5-9B-MLX-4bit"), 410000ms,
         ProcessingActivity::Provider::thisMac()},
        {FakeLLMEngine::onDevice(), QStringLiteral("other-model"), 205000ms, ProcessingActivity::Provider::thisMac()},
        {FakeLLMEngine::commandLine(QStringLiteral("Anthropic")), QStringLiteral("other-model"), 14000ms,
         ProcessingActivity::Provider::claude()},
        {FakeLLMEngine::commandLine(QStringLiteral("Elsewhere")), QStringLiteral("other-model"), std::nullopt,
         ProcessingActivity::Provider::other(QStringLiteral("Elsewhere"))},
    };
    for (const Case& c : cases) {
        NotesHarness h;
        // Engine and model must be set before the activity begins, as provider and estimate are
        // worked out at that point.
        h.notesEngine = c.engine;
        h.settings->setActiveLLMModel(c.model);
        ProcessingActivityHost host;
        const auto activity = h.controller->beginNotesActivity(1800, &host);
        ASSERT_TRUE(h.status->processingActivity());
        EXPECT_EQ(h.status->processingActivity()->expected, c.expected);
        EXPECT_EQ(h.status->processingActivity()->provider, c.provider);
        EXPECT_TRUE(h.status->processingActivity()->canCancel);
        // The host learns the id and the status object of the activity it belongs to, so the
        // window can follow this one and no later one.
        EXPECT_EQ(host.activityID(), std::optional<QUuid>(activity.id));
        EXPECT_EQ(host.status(), h.status.get());
        // The first pair of brackets fetches the cancel function and the second calls it. The
        // request must reach the host exactly once.
        h.status->processingCancel()();
        EXPECT_EQ(host.cancelRequests(), 1);
    }
}

TEST(SessionNotes, LinkSwitchesAndProgressChangeOnlyTheirOwnActivity) {
    NotesHarness h;
    h.notesEngine = FakeLLMEngine::commandLine(QStringLiteral("OpenAI"));
    h.settings->setActiveLLMModel(QStringLiteral("other-model"));
    const auto activity = h.controller->beginNotesActivity(1800);
    EXPECT_EQ(h.status->processingActivity()->provider, ProcessingActivity::Provider::codex());
    // Lets time pass on the harness's manual clock before the switch, so the new estimate has to
    // account for what is already spent.
    h.manual.advance(20s);
    // The arguments are the link that gave up and the one taking over; no value for the second
    // stands for the on-device engine, as the provider checked below shows.
    runTask(activity.linkSwitched(QStringLiteral("OpenAI"), std::nullopt));
    const ProcessingActivity& a = *h.status->processingActivity();
    EXPECT_EQ(a.provider, ProcessingActivity::Provider::thisMac());
    EXPECT_EQ(a.notice, ProcessingActivity::switchNotice(ProcessingActivity::Provider::codex(),
                                                         ProcessingActivity::Provider::thisMac()));
    // Twenty seconds are gone and the on-device engine needs 205 for this length, so the total
    // becomes 225 seconds. Without the first part, the estimate would run out 20 seconds too
    // early.
    EXPECT_EQ(a.expected, std::optional<std::chrono::milliseconds>(20000ms + 205000ms));
    EXPECT_EQ(a.phaseStartedAt, h.wallNow());

    const std::pair<MeetingSummarizer::ExtractProgress, ProcessingActivity::Phase> steps[] = {
        {MeetingSummarizer::ExtractProgress::readingPart(2, 5), ProcessingActivity::Phase::readingNotesPart(2, 5)},
        {MeetingSummarizer::ExtractProgress::tidyingTasks(), ProcessingActivity::Phase::tidyingTasks()},
        {MeetingSummarizer::ExtractProgress::writingRecap(), ProcessingActivity::Phase::writingRecap()},
    };
    for (const auto& [progress, phase] : steps) {
        // Progress reports change the phase; the part numbers, here 2 of 5, must come through
        // unchanged.
        runTask(activity.extractProgress(progress));
        EXPECT_EQ(h.status->processingActivity()->phase, phase);
    }
    // A newer activity: the older handlers change nothing.
    const auto newer = h.controller->beginNotesActivity(60);
    const ProcessingActivity before = *h.status->processingActivity();
    runTask(activity.linkSwitched(std::nullopt, QStringLiteral("Anthropic")));
    runTask(activity.extractProgress(MeetingSummarizer::ExtractProgress::tidyingTasks()));
    // The whole activity is compared, not just its id, so a changed phase, provider, notice or
    // estimate would also fail.
    EXPECT_EQ(*h.status->processingActivity(), before);
    EXPECT_EQ(h.status->processingActivity()->id, newer.id);
}

// The chain and the summariser call the handlers on their own threads: the status is
// changed on the main thread only.
TEST(SessionNotes, HandlersCalledOnAnotherThreadChangeTheStatusOnTheMainThread) {
    NotesHarness h;
    h.notesEngine = FakeLLMEngine::commandLine(QStringLiteral("OpenAI"));
    const auto activity = h.controller->beginNotesActivity(1800);
    std::thread engineThread([&] {
        // The returned tasks are dropped, not awaited; the change each call asks for is still
        // carried out later by the main thread's event loop.
        activity.linkSwitched(QStringLiteral("OpenAI"), std::nullopt);
        activity.extractProgress(MeetingSummarizer::ExtractProgress::tidyingTasks());
    });
    // During the join the main thread runs no events, so both changes are still queued afterwards
    // and the old values must show until processEvents() is called.
    engineThread.join();
    EXPECT_EQ(h.status->processingActivity()->provider, ProcessingActivity::Provider::codex()) << "not yet";
    EXPECT_EQ(h.status->processingActivity()->phase, ProcessingActivity::Phase::writingNotes());
    QCoreApplication::processEvents();
    EXPECT_EQ(h.status->processingActivity()->provider, ProcessingActivity::Provider::thisMac());
    EXPECT_EQ(h.status->processingActivity()->phase, ProcessingActivity::Phase::tidyingTasks());
}

TEST(SessionNotes, MergeRules) {
    // A case prepares the new summary, the stored meeting, or both, and checks the record after
    // the merge. An empty function means that side keeps the harness's default.
    struct Case {
        const char* name;
        std::function<void(MeetingSummary&)> summary;
        std::function<void(Meeting&)> stored;
        std::function<void(const Meeting&)> check;
    };
    const Case cases[] = {
        {"a cause code is stored only with degradedReduce",
         [](MeetingSummary& s) {
             // The cause is written as its name and its number, so three unsupported figures
             // become "unsupportedFigures:3". The next case leaves this flag out and must lose
             // even the code stored earlier.
             s.degradedReduce = true;
             s.reduceGapCause = ReduceGapCause::unsupportedFigures(3);
         },
         {}, [](const Meeting& m) { EXPECT_EQ(m.reduceGapCauseCode, QStringLiteral("unsupportedFigures:3")); }},
        {"no code without degradedReduce",
         [](MeetingSummary& s) { s.reduceGapCause = ReduceGapCause::unsupportedFigures(3); },
         [](Meeting& m) { m.reduceGapCauseCode = QStringLiteral("recapOnly"); },
         [](const Meeting& m) { EXPECT_FALSE(m.reduceGapCauseCode.has_value()); }},
        {"a reason without languages or degradation is cleared",
         [](MeetingSummary& s) { s.failureReason = QStringLiteral("odd"); },
         [](Meeting& m) { m.failureReason = QStringLiteral("old"); },
         [](const Meeting& m) { EXPECT_FALSE(m.failureReason.has_value()); }},
        {"stored languages stay and the warning is appended once",
         [](MeetingSummary& s) { s.failureReason = QStringLiteral("Cut short."); },
         [](Meeting& m) {
             // The new summary carries no languages of its own, so the stored pair survives, and
             // its warning is added after the new reason with one space between.
             m.detectedLanguage = QStringLiteral("fr");
             m.expectedLanguage = QStringLiteral("en");
         },
         [](const Meeting& m) {
             EXPECT_EQ(m.detectedLanguage, QStringLiteral("fr"));
             EXPECT_EQ(m.failureReason, QStringLiteral("Cut short. ") +
                                            LanguageMismatchDetector::warningText(QStringLiteral("fr"), QStringLiteral("en")));
         }},
        {"the stored attendees and lost audio stay",
         [](MeetingSummary& s) { s.audioSegmentsDropped = 9; },
         [](Meeting& m) {
             // The summary claims 9 lost segments, but the recording stored 2. The count belongs
             // to the capture, so a later notes run must not change it.
             m.attendees = {QStringLiteral("Ann")};
             m.audioSegmentsDropped = 2;
         },
         [](const Meeting& m) {
             EXPECT_EQ(m.attendees, QStringList{QStringLiteral("Ann")});
             EXPECT_EQ(m.audioSegmentsDropped, 2);
         }},
        {"cloud provider titles",
         [](MeetingSummary& s) { s.servedBy = ServedBy::provider(QStringLiteral("Anthropic")); },
         {}, [](const Meeting& m) {
             // The engine reports the provider's plain name, while the record keeps the title
             // shown for the matching accelerator.
             EXPECT_EQ(m.sessionMetadata->cloudTextProvider, cloudAcceleratorProviderTitle(CloudAccelerator::claudeCode));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotesHarness h;
        // The stored side is changed first, as the merge reads it. No notes run takes place here,
        // so the language check and the status play no part.
        if (c.stored) h.meetingStore.updateMeeting(h.id, c.stored);
        // A copy, so the case's change stays out of the harness's own summary.
        MeetingSummary s = h.written;
        if (c.summary) c.summary(s);
        h.controller->applySummaryToMeeting(h.id, s, h.meetingFormat(), std::nullopt);
        c.check(h.stored());
    }
}

// The language check reads the raw transcript with the real language identifier.
TEST(SessionNotes, LanguageMismatch) {
    // The detected language comes first and the configured one second: English was spoken where
    // German was set.
    const QString warningDeEn = LanguageMismatchDetector::warningText(QStringLiteral("en"), QStringLiteral("de"));
    {
        SCOPED_TRACE("auto checks nothing");
        NotesHarness h;
        h.settings->setInputLanguage(QStringLiteral("auto"));
        const MeetingSummary s = h.runNotes();
        EXPECT_FALSE(s.detectedLanguage.has_value());
        EXPECT_FALSE(h.stored().detectedLanguage.has_value());
        EXPECT_TRUE(h.toasts.isEmpty());
    }
    {
        SCOPED_TRACE("German with a region, spoken English");
        NotesHarness h;
        // The region is dropped for the comparison and in the result: "de-AT" is checked and
        // reported as "de".
        h.settings->setInputLanguage(QStringLiteral("de-AT"));
        LogCapture log;
        const MeetingSummary s = h.runNotes();
        EXPECT_EQ(s.detectedLanguage, QStringLiteral("en"));
        EXPECT_EQ(s.expectedLanguage, QStringLiteral("de"));
        EXPECT_EQ(s.failureReason, warningDeEn);
        EXPECT_TRUE(log.contains(QStringLiteral("■ session language mismatch — detected en vs configured de")));
        EXPECT_TRUE(h.toasts.contains(warningDeEn));
        const Meeting m = h.stored();
        EXPECT_EQ(m.detectedLanguage, QStringLiteral("en"));
        EXPECT_EQ(m.failureReason, warningDeEn);

        // A reason that already ends with the warning is not extended again.
        h.written.failureReason = QStringLiteral("Cut short. ") + warningDeEn;
        h.written.degradedReduce = true;
        // The check and the merge each could add the warning, so both are run on a reason that
        // already ends with it; the text must come out of either unchanged.
        const MeetingSummary again = h.controller->checkSessionLanguage(h.written, h.transcript);
        h.controller->applySummaryToMeeting(h.id, again, h.meetingFormat(), std::nullopt);
        EXPECT_EQ(again.failureReason, QStringLiteral("Cut short. ") + warningDeEn);
        EXPECT_EQ(h.stored().failureReason, QStringLiteral("Cut short. ") + warningDeEn);
        EXPECT_TRUE(h.toasts.contains(QStringLiteral("Cut short. ") + warningDeEn));

        // A re-run without a finding keeps the stored languages and the warning.
        h.settings->setInputLanguage(QStringLiteral("en"));
        h.written.failureReason = QStringLiteral("Merged late.");
        // English is now configured and English was spoken, so this check finds nothing and the
        // summary carries no languages. What is stored below therefore comes from the earlier run.
        h.controller->applySummaryToMeeting(h.id, h.controller->checkSessionLanguage(h.written, h.transcript),
                                            h.meetingFormat(), std::nullopt);
        EXPECT_EQ(h.stored().detectedLanguage, QStringLiteral("en"));
        EXPECT_EQ(h.stored().expectedLanguage, QStringLiteral("de"));
        // The new reason replaces "Cut short." while the warning is rebuilt from the stored
        // languages and put after it.
        EXPECT_EQ(h.stored().failureReason, QStringLiteral("Merged late. ") + warningDeEn);
    }
    // Pairs of the configured input language and the notes language expected in a raw fallback.
    const std::pair<const char*, const char*> fallbacks[] = {{"fr", "fr"}, {"auto", "auto"}};
    for (const auto& [configured, notesLanguage] : fallbacks) {
        SCOPED_TRACE(configured);
        NotesHarness h;
        h.transcript = frenchTranscript;
        h.settings->setInputLanguage(QString::fromLatin1(configured));
        // With no model the run falls back to the transcript before any notes are written, so the
        // notes language can come only from the setting; "auto" is handed on as it stands.
        h.summaryReadiness = Readiness::unavailable(QStringLiteral("none"));
        const MeetingSummary s = h.runNotes();
        EXPECT_EQ(s.notesLanguage, QString::fromLatin1(notesLanguage));
        EXPECT_FALSE(s.detectedLanguage.has_value());
        // The list must equal the one reason exactly, so a second toast from the language check
        // would fail. With "fr" the French text matches the setting, and with "auto" there is
        // nothing to compare it with.
        EXPECT_EQ(h.toasts, QStringList{*s.failureReason}) << "only the not-ready toast";
    }
}

}  // namespace
}  // namespace mb::test
