/*
 * Drives session recordings through a scripted speech engine up to their stop and checks what the
 * stop leaves behind: the stored meeting, the spill and its side file, the recovery list, the
 * status, the toasts and the log. A test sets up the harness, starts a session with some seconds
 * of audio and then stops it. The spill is deleted once its text is stored or nothing in it is
 * worth keeping; otherwise it stays on disk and is listed for a retry. Table tests build a new
 * harness per case, so no state passes from one case to the next.
 */
#include "SessionStopHarness.h"

#include "sessions/SpillRecoveryModel.h"

#include <gtest/gtest.h>

namespace mb::test {
namespace {

using namespace std::chrono_literals;
using Answer = ScriptedSpeechEngine::Answer;

// The same text is expected as the toast and as the recovery model's last failure message, so both
// have to change together.
const QString recoveryText = QString::fromUtf8("Transcription failed — your recording was kept. Retry it from the menu.");

TEST(SessionStop, StoresTheSessionDeletesTheSpillAndAppliesTheAnswer) {
    SessionStopHarness h;
    h.setDiarization(false);
    h.speech->defaultText = QStringLiteral("We ship on Friday.");
    // Stands in for the session window's reply. Its summary and attendees must end up in the
    // meeting that the stop has stored, as checked further down.
    h.answer = [] {
        SessionResultApply a;
        a.outcome = {MeetingResultAction::saveOnly, {QStringLiteral("Ann")}};
        a.summary.summary = QStringLiteral("Shipping Friday");
        a.format = Format::meeting;
        return a;
    };
    h.startSession(3.0);
    // Copied before the stop, because the stored metadata and the window's artifacts are both
    // compared with the start of this very session.
    const QDateTime startedAt = *h.status->recordingStartTime();
    const int stopSoundsBefore = h.stopSounds;
    // Opened after the start, so the lines matched below come from the stop and not from the start
    // of the session.
    LogCapture log;
    h.stop();

    ASSERT_EQ(h.meetingStore.meetings().size(), 1);
    const Meeting& m = h.meetingStore.meetings().first();
    EXPECT_FALSE(m.id.isNull());
    EXPECT_EQ(m.timestamp, h.wallNow());
    // The duration is not the length of the audio: 3.0 s were fed, as the timeline line below
    // says, yet the session counts 90 s.
    EXPECT_DOUBLE_EQ(m.durationSeconds, 90.0);
    EXPECT_EQ(m.language, QStringLiteral("en"));
    EXPECT_EQ(m.fullTranscript, QStringLiteral("We ship on Friday."));
    EXPECT_EQ(m.audioSegmentsDropped, 0);
    EXPECT_FALSE(m.speakerSegments.has_value());
    EXPECT_FALSE(m.transcriptIncomplete.has_value());
    ASSERT_TRUE(m.sessionMetadata.has_value());
    EXPECT_EQ(m.sessionMetadata->startedAt, startedAt);
    // The answer, folded in.
    EXPECT_EQ(m.summary, QStringLiteral("Shipping Friday"));
    EXPECT_EQ(m.attendees, QStringList{QStringLiteral("Ann")});
    // The skipped speaker step is recorded twice: as a code string in the stored metadata here,
    // and as a typed outcome in the window's artifacts below.
    EXPECT_EQ(m.sessionMetadata->diarizationOutcomeCode, QStringLiteral("skipped.disabledByUser"));
    h.meetingStore.waitForWrites();  // the file is written on the store's thread
    EXPECT_TRUE(h.savedFile.contains(m.id.toString(QUuid::WithoutBraces).toUpper().toUtf8()));

    // With the session stored, the spill is no longer needed. Audio and side file must both go,
    // and nothing may be offered for recovery, or the same session could be filed a second time.
    EXPECT_FALSE(h.spillOnDisk());
    EXPECT_FALSE(h.sideFileOnDisk());
    EXPECT_TRUE(h.controller->spillRecovery().spills().isEmpty());
    EXPECT_EQ(h.presented, 1);
    ASSERT_TRUE(h.presentedArtifacts.has_value());
    EXPECT_DOUBLE_EQ(h.presentedArtifacts->durationSeconds, 90.0);
    EXPECT_EQ(h.presentedArtifacts->diarizationOutcome,
              DiarizationOutcome::skipped(DiarizationSkipReason::disabledByUser));
    EXPECT_EQ(h.presentedArtifacts->startedAt, startedAt);
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
    EXPECT_FALSE(h.status->processingActivity().has_value());
    // The state that the stop holds while it works must be given back at its end: the spill it was
    // stopping, the scheduler and the open result. A leftover here would make the controller look
    // busy with a session that is over.
    EXPECT_FALSE(h.controller->sessionCapture().stoppingSessionSpillURL().has_value());
    EXPECT_FALSE(h.controller->sessionCapture().meetingScheduler());
    EXPECT_EQ(h.controller->openSessionResults(), 0);
    EXPECT_EQ(h.completed, 1);
    EXPECT_EQ(h.stopSounds, stopSoundsBefore + 1);
    EXPECT_EQ(h.recorder->vad().hasBoundaryCallback(), false);
    // pendingSTT equals the whole audio, so none of the 3 s had been transcribed when the stop
    // began and the final drain did all the work.
    EXPECT_TRUE(log.contains(QStringLiteral("⏱ session stop: audio=3.0s pendingSTT=3.0s")));
    EXPECT_TRUE(log.contains(QStringLiteral("⏱ session timeline audio=3.0s pendingSTT=3.0s ingestDrained=0ms "
                                            "transcript=0ms speakers=0ms persisted=0ms resultRequested=0ms")));
}

// Every way the final drain can end, over the real spill: what the user sees, what the log
// says, and where the audio is.
TEST(SessionStop, FinalDrainOutcomes) {
    // Engine errors may quote a path. The home folder has to be shortened to ~ before the message
    // reaches the log or the status, so this full path is listed among the lines that must not
    // appear.
    const QString secretPath = QStringLiteral("/home/alice/models/ggml.bin");
    struct Case {
        const char* name;
        // Answers are handed out in order, one per engine call, so the second entry is what the
        // retry gets.
        std::vector<Answer> script;
        bool stored;            // a session was stored
        bool kept;              // the spill stays, offered for a retry
        // Two calls are expected just where the first answer is an engine failure. A time-out, a
        // cancellation or an empty text ends the drain after one call.
        int engineCalls;
        QStringList logs;       // lines that must appear
        QStringList absentLogs; // lines that must not
        QString statusText;     // the error status while it shows
        QString toast;
    };
    // Three endings are told apart. Text is stored and the spill deleted; an empty text without
    // any error counts as silence, so nothing is stored and the spill goes too; an error or a
    // cancellation stores nothing and keeps the spill, since its audio may still hold speech.
    const Case cases[] = {
        {"succeeds", {ScriptedSpeechEngine::says("hello there")}, true, false, 1, {}, {"retrying once"}, {}, {}},
        {"engine fails once, the retry works",
         {ScriptedSpeechEngine::fails(TranscriptionError::engineFailed("decoder crashed at " + secretPath)),
          ScriptedSpeechEngine::says("hello there")},
         true, false, 2,
         {"■ stopMeetingRecording: final transcription failed — retrying once: decoder crashed at ~/models/ggml.bin",
          "■ stopMeetingRecording: retry SUCCEEDED after engine failure"},
         {secretPath}, {}, {}},
        {"engine fails twice",
         {ScriptedSpeechEngine::fails(TranscriptionError::engineFailed("decoder crashed at " + secretPath)),
          ScriptedSpeechEngine::fails(TranscriptionError::engineFailed("decoder crashed at " + secretPath))},
         false, true, 2,
         {"■ stopMeetingRecording: retry FAILED: Speech engine failed: decoder crashed at ~/models/ggml.bin",
          "■ stopMeetingRecording: transcription failed — recording KEPT: Speech engine failed: decoder crashed at "
          "~/models/ggml.bin"},
         {secretPath}, "Transcription failed: Speech engine failed: decoder crashed at ~/models/ggml.bin",
         recoveryText},
        {"time-out is not retried", {ScriptedSpeechEngine::fails(TranscriptionError::timeout())}, false, true, 1,
         {"■ stopMeetingRecording: transcription failed — recording KEPT: Transcription timed out"},
         {"retrying once"}, "Transcription failed: Transcription timed out", recoveryText},
        {"no speech", {ScriptedSpeechEngine::says("")}, false, false, 1,
         {"■ stopMeetingRecording: empty transcript — no speech detected"}, {}, {}, "No speech detected — try again"},
        {"first drain abandons audio on a cancellation", {ScriptedSpeechEngine::fails(CancellationError())}, false,
         true, 1, {"keeping spill for recovery"}, {}, "Transcription failed: Transcription cancelled", recoveryText},
        {"the retry abandons audio",
         {ScriptedSpeechEngine::fails(TranscriptionError::engineFailed("busy")),
          ScriptedSpeechEngine::fails(CancellationError())},
         false, true, 2, {"■ stopMeetingRecording: retry CANCELLED with pending audio — keeping spill for recovery"},
         {"retry SUCCEEDED"}, "Transcription failed: Transcription cancelled", recoveryText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionStopHarness h;
        h.setDiarization(false);
        for (const Answer& a : c.script) h.speech->script.push_back(a);
        h.startSession(2.0);
        LogCapture log;
        h.stop();

        EXPECT_EQ(h.speech->calls, c.engineCalls);
        EXPECT_EQ(h.meetingStore.meetings().size(), c.stored ? 1 : 0);
        EXPECT_EQ(h.presented, c.stored ? 1 : 0);
        for (const QString& line : c.logs) EXPECT_TRUE(log.contains(line)) << line.toStdString();
        for (const QString& line : c.absentLogs) EXPECT_FALSE(log.contains(line)) << line.toStdString();
        // An empty toast in the table means that toasts are not checked for the case, not that
        // none may show.
        if (!c.toast.isEmpty()) {
            EXPECT_TRUE(h.toasts.contains(c.toast)) << h.toasts.join(" | ").toStdString();
        }
        // The audio and its side file share one fate: a kept spill needs its side file to carry
        // the failure reason, and a deleted one must not leave it behind.
        EXPECT_EQ(h.spillOnDisk(), c.kept);
        EXPECT_EQ(h.sideFileOnDisk(), c.kept);
        const auto& listed = h.controller->spillRecovery().spills();
        if (c.kept) {
            ASSERT_EQ(listed.size(), 1);
            EXPECT_EQ(listed.first().audioURL, h.spillURL);
            // Two seconds at 16000 samples per second and 2 bytes per sample make 64000 bytes.
            EXPECT_EQ(listed.first().byteCount, 2 * 32000);
            const QJsonObject side = spillSideFile(h.spillURL);
            // The side file holds the bare reason, without the prefix of the status text.
            // "Transcription failed: " is 22 characters long, so for the time-out case mid(22)
            // leaves "Transcription timed out". A new prefix needs a new number here and below.
            EXPECT_EQ(side.value(QStringLiteral("failureReason")).toString(), c.statusText.mid(22));
            EXPECT_TRUE(side.contains(QStringLiteral("failedAt")));
            // The listed entry must carry the same reason as the file on disk, so the menu can
            // show it without a new scan.
            ASSERT_TRUE(listed.first().metadata.has_value());
            EXPECT_EQ(listed.first().metadata->failureReason, c.statusText.mid(22));
            EXPECT_EQ(h.controller->spillRecovery().lastFailureMessage(), recoveryText);
            // The error shows for 3 s, then the status is given back.
            EXPECT_EQ(statusLogText(h.status->status()), statusLogText(AppStatus::error(c.statusText)));
            // 2900 ms is just short of the 3 s and the next 200 ms bring the total to 3100 ms,
            // which pins the change between the two checks.
            h.advance(2900ms);
            EXPECT_EQ(h.status->status().kind(), AppStatus::Case::error);
            // Read while the error still shows, so the rise by one belongs to the moment the
            // status returns to ready.
            const int drainsBefore = h.drains;
            h.advance(200ms);
            EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
            EXPECT_EQ(h.drains, drainsBefore + 1);
        } else {
            // This branch covers the stored sessions and the silent one alike: neither leaves an
            // entry to retry, and neither shows an error status.
            EXPECT_TRUE(listed.isEmpty());
            EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
        }
        EXPECT_FALSE(h.status->processingActivity().has_value());
        // The timeline line is logged however the drain ended, and the marker for the spill being
        // stopped is cleared in failures too.
        EXPECT_TRUE(log.contains(QStringLiteral("⏱ session timeline")));
        EXPECT_FALSE(h.controller->sessionCapture().stoppingSessionSpillURL().has_value());
    }
}

TEST(SessionStop, TheErrorIsGivenBackOnlyWhileItStillShows) {
    SessionStopHarness h;
    h.setDiarization(false);
    // An engine without a model puts the status into the error state, which starts the wait that
    // the rest of this test is about.
    h.speech->script.push_back(ScriptedSpeechEngine::fails(TranscriptionError::notLoaded()));
    h.startSession(1.0);
    h.stop();
    ASSERT_EQ(h.status->status().kind(), AppStatus::Case::error);
    h.status->setStatus(AppStatus::recording());  // a new capture took over meanwhile
    // 3500 ms is past the 3 s of the error. The pending step must look at the current status
    // before it resets anything, or the new recording would be shown as ready while it runs.
    h.advance(3500ms);
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::recording);
}

// The spill's writes failed during the session: what is left of the transcript is stored,
// or, when the store refuses, the audio stays.
TEST(SessionStop, SpillWriteFailures) {
    struct Case {
        const char* name;
        QString transcript;
        // Makes the store refuse the meeting, so that a write failure on the spill and one in the
        // store happen in the same stop.
        bool failSaves;
        bool stored;
        bool kept;
        QString toast;
        QString log;
    };
    // What decides is whether any text exists and whether it could be stored. Stored text lets the
    // spill go, text that the store refuses keeps it, and with no text at all the recording is
    // reported as lost and the spill is deleted.
    const Case cases[] = {
        {"partial transcript stored", "first half", false, true, false,
         QString::fromUtf8("Part of the recording could not be written to disk — the transcript is incomplete."),
         QString::fromUtf8("■ stopMeetingRecording: write to disk failed — partial transcript saved, spill deleted")},
        {"store refuses", "first half", true, false, true, QStringLiteral("Session notes could not be saved"),
         QString::fromUtf8("■ stopMeetingRecording: write to disk failed — partial transcript not saved, spill kept")},
        {"nothing transcribed", "", false, false, false,
         QString::fromUtf8("Recording failed — could not write audio to disk. Please try again."),
         QString::fromUtf8("■ stopMeetingRecording: write to disk failed — recording lost")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionStopHarness h;
        h.setDiarization(false);
        h.failSaves = c.failSaves;
        h.speech->defaultText = c.transcript;
        // The fault hits the write that begins at byte 64000, which is 2 s × 16000 samples × 2
        // bytes. Of the 4 s fed, the first two lie before the gap.
        MeetingAudioBuffer::FaultInjectors faults;
        // The third second never reaches the disk.
        faults.write = [](qint64 offset, qint64) { return offset == 64000; };
        h.startSession(4.0, faults);
        LogCapture log;
        h.stop();

        EXPECT_TRUE(h.toasts.contains(c.toast)) << h.toasts.join(" | ").toStdString();
        EXPECT_TRUE(log.contains(c.log));
        EXPECT_EQ(h.presented, 0) << "no window after a write failure";
        EXPECT_EQ(h.spillOnDisk(), c.kept);
        EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
        EXPECT_EQ(h.meetingStore.meetings().size(), c.stored ? 1 : 0);
        if (c.stored) {
            const Meeting& m = h.meetingStore.meetings().first();
            EXPECT_EQ(m.fullTranscript, c.transcript);
            // No notes are written for a partial transcript: the raw text serves as the summary,
            // the meeting is marked as degraded and incomplete, and no format is set.
            EXPECT_EQ(m.summary, c.transcript);
            EXPECT_EQ(m.degradedToRaw, true);
            EXPECT_EQ(m.transcriptIncomplete, true);
            EXPECT_FALSE(m.format.has_value());
            // The lost second does not shorten the session; the duration is the same 90 s as after
            // an undisturbed stop.
            EXPECT_DOUBLE_EQ(m.durationSeconds, 90.0);
        }
        if (c.kept) {
            ASSERT_EQ(h.controller->spillRecovery().spills().size(), 1);
            // Two texts are in play here. The side file tells why the audio is incomplete and that
            // it was kept, while the toast and the last failure message name the refusal of the
            // store.
            EXPECT_EQ(spillSideFile(h.spillURL).value(QStringLiteral("failureReason")).toString(),
                      QString::fromUtf8("Part of the recording could not be written to disk — the transcript is "
                                        "incomplete. The audio was kept."));
            EXPECT_EQ(h.controller->spillRecovery().lastFailureMessage(), QStringLiteral("Session notes could not be saved"));
        }
    }
}

TEST(SessionStop, AStoreThatCannotWriteKeepsTheSpillAndOpensNoWindow) {
    SessionStopHarness h;
    h.setDiarization(false);
    h.failSaves = true;
    h.speech->defaultText = QStringLiteral("hello");
    // A spill of the same file already listed, and another one: the kept spill is listed once, last.
    h.startSession(1.0);
    const MeetingAudioBuffer::OrphanedSpill other{h.spills + QStringLiteral("/meeting-other.pcm"), std::nullopt, 10};
    // The entry for this session's own file is planted with a stale size of 2 bytes, so that a
    // replaced entry can be told from one that was left alone.
    h.controller->spillRecovery().setSpills({{h.spillURL, std::nullopt, 2}, other});
    h.stop();
    EXPECT_EQ(h.presented, 0);
    EXPECT_TRUE(h.meetingStore.meetings().isEmpty());
    EXPECT_TRUE(h.spillOnDisk());
    EXPECT_EQ(spillSideFile(h.spillURL).value(QStringLiteral("failureReason")).toString(),
              QStringLiteral("Session notes could not be saved"));
    const auto& listed = h.controller->spillRecovery().spills();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0], other);
    EXPECT_EQ(listed[1].audioURL, h.spillURL);
    // One second is 32000 bytes, so the entry was built anew from the file and the planted size of
    // 2 is gone.
    EXPECT_EQ(listed[1].byteCount, 32000);
    EXPECT_TRUE(h.toasts.contains(QStringLiteral("Session notes could not be saved")));
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
    // The stop still reports its completion once, although nothing was stored and no window
    // opened.
    EXPECT_EQ(h.completed, 1);
}

// Nothing came back although audio could not be transcribed: that audio may hold speech, so
// it is kept, not deleted as silence.
TEST(SessionStop, AnEmptyTranscriptWithLostSegmentsKeepsTheSpill) {
    SessionStopHarness h;
    h.setDiarization(false);
    h.startSession(2.0);
    // Fails every read of the buffer. It is set after the start and before the stop, so the audio
    // is captured normally and the fault meets the final drain.
    h.recorder->meetingBuffer()->setReadFaultInjector([](MeetingAudioBuffer::SampleRange) { return true; });
    h.stop();
    EXPECT_TRUE(h.spillOnDisk());
    EXPECT_EQ(h.controller->spillRecovery().spills().size(), 1);
    // The 2 s are still one segment, hence the count of 1. This count is what separates the case
    // from plain silence, where the transcript is empty too but the spill is deleted.
    EXPECT_EQ(statusLogText(h.status->status()),
              statusLogText(AppStatus::error(QStringLiteral("Transcription failed: 1 audio segments could not be transcribed"))));
    EXPECT_TRUE(h.toasts.contains(recoveryText));
}

TEST(SessionStop, SpeakerLabelsReachTheStoredSessionAndTheWindow) {
    SessionStopHarness h;
    h.diarizerAvailable = true;
    // The two turns meet at 1.0 s and together cover the 2 s of audio.
    h.diarizerTurns = {{QStringLiteral("S1"), 0.0f, 1.0f}, {QStringLiteral("S2"), 1.0f, 2.0f}};
    h.speech->defaultText = QStringLiteral("hello");
    h.startSession(2.0);
    h.stop();
    ASSERT_EQ(h.meetingStore.meetings().size(), 1);
    ASSERT_TRUE(h.presentedArtifacts.has_value());
    const Meeting& m = h.meetingStore.meetings().first();
    // The stored meeting is compared with what the window received and not with fixed labels, so
    // the two cannot drift apart, whatever segments come out of the turns.
    EXPECT_EQ(m.speakerSegments.has_value(), !h.presentedArtifacts->speakerSegments.isEmpty());
    EXPECT_EQ(m.speakerAttributedTranscript, h.presentedArtifacts->speakerAttributedTranscript);
    if (!h.presentedArtifacts->diarizationOutcome) {
        EXPECT_FALSE(m.sessionMetadata->diarizationOutcomeCode.has_value());
    } else {
        EXPECT_EQ(m.sessionMetadata->diarizationOutcomeCode, h.presentedArtifacts->diarizationOutcome->code());
    }
    EXPECT_EQ(m.fullTranscript, QStringLiteral("hello")) << "the stored transcript is never the attributed one";
}

TEST(SessionStop, AStopDuringTheStartLeavesTheSessionRecordingWithItsChunking) {
    SessionStopHarness h;
    // The gate holds the start halfway, which lets the stop below run at a moment when the session
    // is neither idle nor recording yet.
    h.prepareGate = std::make_shared<AsyncEvent>();
    auto starting = h.controller->startMeetingRecording();
    LogCapture log;
    runTask(h.controller->stopMeetingRecording());
    EXPECT_TRUE(log.contains(QStringLiteral("■ stopMeetingRecording: SKIPPED — not recording")));
    // The skipped stop must leave the boundary callback in place. Were it cleared here, the start
    // would go on to a recording that is no longer cut into chunks.
    EXPECT_TRUE(h.recorder->vad().hasBoundaryCallback());
    h.prepareGate->set();
    runTask(std::move(starting));
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::recording);
    EXPECT_TRUE(h.recorder->vad().hasBoundaryCallback());
}

TEST(SessionStop, ATalkCaptureIsRoutedToTheTalkStop) {
    SessionStopHarness h;
    h.start();
    LogCapture log;
    // The stop for sessions is called on purpose while a Talk capture runs. It has to hand over to
    // the other stop without storing a meeting or marking a spill as being stopped.
    runTask(h.controller->stopMeetingRecording());
    EXPECT_TRUE(log.contains(QStringLiteral("■ stopMeetingRecording: a Talk capture is running — routing to the Talk stop")));
    EXPECT_TRUE(h.meetingStore.meetings().isEmpty());
    EXPECT_FALSE(h.controller->sessionCapture().stoppingSessionSpillURL().has_value());
}

TEST(SessionStop, TheSpeakerStepIsExpectedToTakeLongOnlyFromTwentyMinutes) {
    // The estimate grows by 650 ms per minute of audio: 20 × 650 = 13000 ms and 60 × 650 = 39000
    // ms. One second below twenty minutes there is none. The function takes samples, hence the
    // factor of 16000 in the call.
    const std::pair<double, std::optional<std::chrono::milliseconds>> cases[] = {
        {19 * 60 + 59, std::nullopt}, {20 * 60, 13000ms}, {60 * 60, 39000ms}, {0, std::nullopt}};
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(RecordingController::identifyingSpeakersEstimate(qint64(seconds * 16000)), expected) << seconds;
}

}  // namespace
}  // namespace mb::test
