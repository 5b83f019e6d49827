/*
 * Checks how the answer given in the session result window is merged into a meeting already in the
 * store, and how the stop then ends. The table test and the deletion test call
 * applySessionResultAnswer directly, so they need neither audio nor an engine. The last test takes
 * the whole path: a recorded session, its stop, a window that runs the notes, and the files left
 * on disk. The store writes on a thread of its own, so waitForWrites has to come before a test
 * reads the save counter or a written file.
 */
#include "SessionStopHarness.h"

#include "llm/fakes/FakeLLMEngine.h"
#include "platform/files/Files.h"
#include "speech/LanguageMismatchDetector.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace mb::test {
namespace {

// How the window's answer folds into the stored session, field by field.
TEST(SessionResultAnswer, MergeRules) {
    // One row of the table. stored prepares the meeting before it is added, answer fills what the
    // window returns, and check looks at the merged result. stored and answer may be left empty,
    // and the loop then skips them.
    struct Case {
        const char* name;
        MeetingResultAction action;
        std::function<void(Meeting&)> stored;         // what a notes run (or an older run) left
        std::function<void(SessionResultApply&)> answer;
        // Travels in the stop's artifacts, not in the window's answer, so it can be merged even
        // when the user cancels. With nullopt the stored code has to stay.
        std::optional<DiarizationOutcome> outcome;
        std::function<void(const Meeting&)> check;
        // Expected number of Markdown copy requests over the whole row, not the number of saves:
        // the store is written once in every row.
        int autoSaves;
    };
    // The old metadata carries both an outcome code and a start date, so a row can tell an update
    // of the one field from a replacement of the whole metadata.
    const auto notesStored = [](Meeting& m) {
        m.summary = QStringLiteral("stored notes");
        m.attendees = {QStringLiteral("Old")};
        m.format = Format::meeting;
        SessionMetadata md;
        md.diarizationOutcomeCode = QStringLiteral("failed");
        md.startedAt = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
        m.sessionMetadata = md;
    };
    // Summary and attendees differ from those in notesStored, so a check can tell which side won.
    // The language is set only here, which shows whether the window's notes were taken.
    const auto windowNotes = [](SessionResultApply& a) {
        a.outcome.attendees = {QStringLiteral("Ann"), QStringLiteral("Bo")};
        a.summary.summary = QStringLiteral("window notes");
        a.summary.notes = {QStringLiteral("n1")};
        a.summary.notesLanguage = QStringLiteral("de");
        a.format = Format::meeting;
    };
    const Case cases[] = {
        {"cancel keeps notes and attendees but merges the outcome code", MeetingResultAction::cancel, notesStored,
         windowNotes, DiarizationOutcome::noDistinctSpeakers(),
         [](const Meeting& m) {
             // The window did bring a summary and two attendees; cancel drops both, while the
             // outcome code from the artifacts still replaces "failed".
             EXPECT_EQ(m.summary, QStringLiteral("stored notes"));
             EXPECT_EQ(m.attendees, QStringList{QStringLiteral("Old")});
             EXPECT_EQ(m.sessionMetadata->diarizationOutcomeCode, QStringLiteral("noDistinctSpeakers"));
             // The date came with the stored metadata, so it survives only if the merge edits that
             // metadata instead of building a new one.
             EXPECT_TRUE(m.sessionMetadata->startedAt.has_value());
         },
         1},
        {"save only after a notes run keeps the notes, takes the attendees", MeetingResultAction::saveOnly, notesStored,
         windowNotes, std::nullopt,
         [](const Meeting& m) {
             EXPECT_EQ(m.summary, QStringLiteral("stored notes"));
             EXPECT_EQ(m.attendees, (QStringList{QStringLiteral("Ann"), QStringLiteral("Bo")}));
             EXPECT_EQ(m.sessionMetadata->diarizationOutcomeCode, QStringLiteral("failed")) << "no outcome: code stays";
             // The language describes the window's notes. As those were not taken, storing "de"
             // would label the kept notes with a language from another run.
             EXPECT_FALSE(m.sessionMetadata->notesLanguage.has_value());
         },
         1},
        {"save only without a notes run takes the window's notes", MeetingResultAction::copyAll, {}, windowNotes,
         std::nullopt,
         [](const Meeting& m) {
             EXPECT_EQ(m.summary, QStringLiteral("window notes"));
             EXPECT_EQ(m.notes, QStringList{QStringLiteral("n1")});
             // windowNotes sets no key terms, so the list has to come out empty.
             EXPECT_EQ(m.keyTerms, QStringList());
             EXPECT_EQ(m.format, Format::meeting);
             EXPECT_EQ(m.sessionMetadata->notesLanguage, QStringLiteral("de"));
         },
         1},
        {"an empty summary means no Markdown copy", MeetingResultAction::saveOnly, {},
         [](SessionResultApply& a) { a.outcome.attendees = {QStringLiteral("Ann")}; }, std::nullopt,
         [](const Meeting& m) {
             // Neither side has a summary here, hence the expected 0 copies. The attendees are
             // merged and saved all the same.
             EXPECT_EQ(m.summary, QString());
             EXPECT_EQ(m.attendees, QStringList{QStringLiteral("Ann")});
         },
         0},
        {"no degradedReduce, no cause code", MeetingResultAction::saveOnly,
         [](Meeting& m) { m.reduceGapCauseCode = QStringLiteral("recapOnly"); },
         [](SessionResultApply& a) {
             // The answer names a cause but leaves degradedReduce unset. The cause is then not
             // stored, and the code from the earlier run is cleared as well.
             a.summary.summary = QStringLiteral("notes");
             a.summary.reduceGapCause = ReduceGapCause::recapOnly();
         },
         std::nullopt, [](const Meeting& m) { EXPECT_FALSE(m.reduceGapCauseCode.has_value()); }, 1},
        {"degradedReduce keeps the stored cause when the answer brings no reason", MeetingResultAction::saveOnly,
         [](Meeting& m) { m.reduceGapCauseCode = QStringLiteral("unsupportedFigures:3"); },
         [](SessionResultApply& a) {
             // The reverse of the row before: the flag is set but no cause comes with it, so
             // "unsupportedFigures:3" from the store remains the best known reason.
             a.summary.summary = QStringLiteral("notes");
             a.summary.degradedReduce = true;
         },
         std::nullopt,
         [](const Meeting& m) { EXPECT_EQ(m.reduceGapCauseCode, QStringLiteral("unsupportedFigures:3")); }, 1},
        {"a reason without both languages or degradation goes", MeetingResultAction::saveOnly,
         [](Meeting& m) {
             // Only the detected language is stored, without an expected one, so the pair that
             // would justify a failure reason is incomplete. The reason goes, but the language
             // itself is kept.
             m.failureReason = QStringLiteral("old reason");
             m.detectedLanguage = QStringLiteral("fr");
         },
         [](SessionResultApply& a) { a.summary.summary = QStringLiteral("notes"); }, std::nullopt,
         [](const Meeting& m) {
             EXPECT_FALSE(m.failureReason.has_value());
             EXPECT_EQ(m.detectedLanguage, QStringLiteral("fr"));
         },
         1},
        {"a reason with both languages stays", MeetingResultAction::cancel,
         [](Meeting& m) {
             // This row has an empty answer, so the stored summary is what makes the one expected
             // Markdown copy possible.
             m.summary = QStringLiteral("stored notes");
             m.failureReason = QStringLiteral("mismatch");
             m.detectedLanguage = QStringLiteral("fr");
             m.expectedLanguage = QStringLiteral("en");
         },
         {}, std::nullopt, [](const Meeting& m) { EXPECT_EQ(m.failureReason, QStringLiteral("mismatch")); }, 1},
    };
    // A new harness for each row keeps the store, the counters and the status of one case out of
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionStopHarness h;
        int autoSaves = 0;
        // Hooked in before the meeting is added, so a request made by addMeeting would be counted
        // too and break the expected number.
        h.meetingStore.onAutoSaveMarkdownRequested = [&](const Meeting&) { ++autoSaves; };
        Meeting m;
        m.id = QUuid::createUuid();
        m.timestamp = h.wallNow();
        m.fullTranscript = QStringLiteral("transcript");
        // Starts at 0 while the artifacts below say 4, so the check after the merge proves that
        // the count was written, also on cancel.
        m.audioSegmentsDropped = 0;
        // Calling an empty std::function throws std::bad_function_call, hence the test before the
        // call here and for the answer.
        if (c.stored) c.stored(m);
        const QFuture<bool> adding = h.meetingStore.addMeeting(m, false);
        // The harness counts saves on the store's writing thread. Waiting here puts the first save
        // behind us before savesBefore is read.
        h.meetingStore.waitForWrites();
        ASSERT_TRUE(adding.result());
        SessionResultApply answer;
        answer.outcome.action = c.action;
        if (c.answer) c.answer(answer);
        SessionStopArtifacts artifacts;
        artifacts.droppedCount = 4;
        artifacts.diarizationOutcome = c.outcome;
        int closed = 0;
        h.controller->onSessionResultClosed = [&] { ++closed; };
        // Adding the meeting has already saved once, so only the difference counts.
        const int savesBefore = h.saves;
        runTask(h.controller->applySessionResultAnswer(answer, m.id, artifacts));
        h.meetingStore.waitForWrites();
        const Meeting& after = h.meetingStore.meetings().first();
        c.check(after);
        EXPECT_EQ(after.audioSegmentsDropped, 4);
        EXPECT_EQ(after.fullTranscript, QStringLiteral("transcript"));
        // All merged fields have to land in a single write, not in one write per field.
        EXPECT_EQ(h.saves, savesBefore + 1);
        EXPECT_EQ(autoSaves, c.autoSaves);
        // Closing the window and completing the session happen once for every action, cancel
        // included.
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(h.completed, 1);
    }
}

TEST(SessionResultAnswer, ASessionDeletedMeanwhileIsNotSavedAndTheStopStillEnds) {
    SessionStopHarness h;
    // Starts from an error so that the later ready status is a visible change and not just the
    // initial value.
    h.status->setStatus(AppStatus::error(QStringLiteral("x")));
    SessionResultApply answer;
    answer.outcome.action = MeetingResultAction::saveOnly;
    answer.summary.summary = QStringLiteral("notes");
    int closed = 0;
    h.controller->onSessionResultClosed = [&] { ++closed; };
    // No meeting was added, so this fresh id matches nothing in the store, just as the id of a
    // deleted session would.
    runTask(h.controller->applySessionResultAnswer(answer, QUuid::createUuid(), {}));
    h.meetingStore.waitForWrites();
    EXPECT_EQ(h.saves, 0);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
    // A capture that runs keeps its status.
    h.status->setStatus(AppStatus::recording());
    // The same answer again, now under a running capture: the return to ready must not overwrite
    // the recording status.
    runTask(h.controller->applySessionResultAnswer(answer, QUuid::createUuid(), {}));
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::recording);
}

// A window that runs the notes once in a session format and is then saved: the notes land
// in the sessions file and in the Markdown copy.
TEST(SessionResultAnswer, TheNotesOfTheWindowsRunAreSaved) {
    SessionStopHarness h;
    h.setDiarization(false);
    h.speech->defaultText = QStringLiteral("We ship on Friday.");
    // Takes the place of the harness's write function, which only keeps the bytes in memory. From
    // here on h.saves and h.savedFile no longer change, and the test reads the real file.
    h.meetingStore.writeFile = [](const QString& path, const Files::Content& content) {
        return Files::writePrivateFile(path, content);
    };
    const QString notesFolder = h.dir.filePath(QStringLiteral("notes"));
    ASSERT_TRUE(QDir().mkpath(notesFolder));
    h.settings->setAutoSaveSessionsEnabled(true);
    ASSERT_TRUE(h.settings->setAutoSaveFolder(notesFolder));
    OutputFormat minutes;
    minutes.id = QStringLiteral("minutes");
    minutes.name = QStringLiteral("Minutes");
    minutes.engine = Format::meeting;
    minutes.prompt = QStringLiteral("Write the minutes.\n## PROTOCOL\n## NOTES\n## ACTION ITEMS");
    h.formats->addUserFormat(minutes);
    // The formats are persisted in the background too, so the success flag speaks for this format
    // only after the wait.
    h.formats->waitForWrites();
    ASSERT_TRUE(h.formats->lastPersistSucceeded());
    h.settings->setActiveFormatID(minutes.id);
    // Unlike the harness's own presenter, which just keeps the notes function, this one runs it
    // and puts the result into the answer. The parameters are taken by value because a coroutine
    // may outlive the caller's arguments.
    h.controller->sessionResultPreviewPresenter =
        [minutes](QString, SessionStopArtifacts, std::function<QCoro::Task<MeetingSummaryLLMReadiness>()>,
                  RecordingController::SessionSummarize notes,
                  RecordingController::SpeakerNames) -> QCoro::Task<SessionResultApply> {
        SessionResultApply saved;
        saved.outcome.action = MeetingResultAction::saveOnly;
        saved.summary = co_await notes(minutes);
        co_return saved;
    };
    // The on-device engine behind the router answers every call with the three sections.
    auto writer = FakeLLMEngine::onDevice();
    // The headings are those the format's prompt asks for. PROTOCOL becomes the summary, and the
    // bullets of NOTES and ACTION ITEMS become list entries without their leading "- ".
    writer->script({FakeLLMEngine::Step::answer(QStringLiteral(
        "## PROTOCOL\nThe team agreed on the shipping day.\n\n## NOTES\n- Shipping is planned for Friday.\n\n"
        "## ACTION ITEMS\n- Ann: send the release notes by Friday"))});
    // The harness reads notesEngine at the time of each call, so it can be set after construction,
    // but it must be there before the stop.
    h.notesEngine = writer;

    // One second gives 16000 samples in the spill; the manual clock then moves on by 90 seconds.
    h.startSession(1.0);
    h.stop();
    ASSERT_EQ(h.meetingStore.meetings().size(), 1);
    EXPECT_FALSE(writer->requests().empty());
    // The speech engine's default text has to reach the notes engine unchanged as the request
    // text.
    EXPECT_EQ(writer->requests().front().text, QStringLiteral("We ship on Friday."));

    h.meetingStore.waitForWrites();
    QFile file(h.meetingStore.fileURL());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray stored = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(stored.size(), 1);
    const QJsonObject m = stored.first().toObject();
    EXPECT_EQ(m.value(QStringLiteral("summary")).toString(), QStringLiteral("The team agreed on the shipping day."));
    EXPECT_EQ(m.value(QStringLiteral("notes")).toArray(), QJsonArray{QStringLiteral("Shipping is planned for Friday.")});
    EXPECT_EQ(m.value(QStringLiteral("actionItems")).toArray(),
              QJsonArray{QStringLiteral("Ann: send the release notes by Friday")});
    EXPECT_FALSE(m.value(QStringLiteral("degradedToRaw")).toBool());
    // The id of the user's format is stored, not the built-in Format::meeting it runs on.
    EXPECT_EQ(m.value(QStringLiteral("sessionMetadata")).toObject().value(QStringLiteral("formatID")).toString(),
              minutes.id);

    // The test does not know the file name, so it lists the folder; one entry also proves that no
    // second copy was written.
    const QStringList saved = QDir(notesFolder).entryList({QStringLiteral("*.md")}, QDir::Files);
    ASSERT_EQ(saved.size(), 1);
    QFile markdown(QDir(notesFolder).filePath(saved.first()));
    ASSERT_TRUE(markdown.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(markdown.readAll());
    // The Markdown copy has headings of its own: the PROTOCOL text appears under Summary, and an
    // action item becomes an unchecked task.
    for (const char* part : {"## Summary\n\nThe team agreed on the shipping day.", "## Notes\n\n- Shipping is planned for Friday.",
                             "## Action Items\n\n- [ ] Ann: send the release notes by Friday", "## Transcript"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << "\n" << text.toStdString();
    EXPECT_EQ(h.controller->openSessionResults(), 0);
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
}

}  // namespace
}  // namespace mb::test
