/*
 * Drives a RecordingController through dictations on a manual clock and checks what comes out:
 * status, sounds, toasts, pasted text and history entries. A typical test builds a TalkHarness,
 * puts audio in the fake recorder, queues engine answers in the order the passes will take them,
 * and then starts, advances or stops. AsyncEvent gates hold a start or an engine call open, so
 * that a release, a discard or a second start can land in the middle; the test then sets the gate
 * and lets the pending work finish. Each answer has to be queued before the pass that takes it.
 */
#include "TalkTestSupport.h"

#include "dictation/TextInjector.h"
#include "llm/fakes/FakeLLMEngine.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace mb::test {
namespace {

using namespace std::chrono_literals;

AppStatus::Case statusOf(const TalkHarness& h) { return h.status->status().kind(); }

// ---- Start ---------------------------------------------------------------------------------

TEST(TalkStart, IsRefusedUnlessReadyAndChangesNothing) {
    TalkHarness h;
    h.status->setStatus(AppStatus::processing());
    LogCapture log;
    h.start();
    // The first accepted start makes this 1, so 0 shows that the refusal came before a generation
    // was taken.
    EXPECT_EQ(h.controller->talkDictationGeneration(), 0u);
    EXPECT_FALSE(h.controller->isTalkDictationInFlight());
    EXPECT_EQ(h.recorder->starts, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("▶ startRecording() SKIPPED — not ready (status=processing)")));
}

TEST(TalkStart, RunsTheCaptureWithStreamingAndTheStartSound) {
    TalkHarness h;
    h.status->setActionBanner(ActionBanner{ActionBanner::Kind::microphoneAccess(), QStringLiteral("denied")});
    h.start();
    EXPECT_EQ(statusOf(h), AppStatus::Case::recording);
    EXPECT_TRUE(h.controller->isTalkDictationInFlight());
    EXPECT_EQ(h.controller->talkDictationGeneration(), 1u);
    EXPECT_EQ(h.recorder->starts, 1);
    EXPECT_EQ(h.startSounds, 1);
    ASSERT_TRUE(h.controller->streamingTask().has_value());
    EXPECT_TRUE(h.status->recordingStartTime().has_value());
    EXPECT_FALSE(h.status->actionBanner().has_value());  // a microphone banner goes at a good start
}

TEST(TalkStart, AReleaseWhileTheEnginesAreReadiedBacksOutWithTheHoldTapHint) {
    TalkHarness h;
    // Holds the start while the engines are readied, before the recorder is touched.
    h.prepareGate = std::make_shared<AsyncEvent>();
    auto starting = h.controller->startRecording();
    // The release comes 100 ms after the press, short enough to count as a tap. The next test
    // waits a full second and gets a different toast.
    h.manual.advance(100ms);
    // This task finishes while the start is still parked, so a stop must not wait for the start it
    // interrupts.
    runTask(h.controller->stopCapture(CaptureStopTrigger::talkKeyRelease));  // only leaves a request
    EXPECT_TRUE(h.controller->talkCapture().stopRequestedDuringTalkStart());
    h.prepareGate->set();
    runTask(std::move(starting));

    EXPECT_EQ(statusOf(h), AppStatus::Case::ready);
    // The start sees the request as soon as it resumes and leaves before opening the microphone,
    // so there is nothing to stop and no sound to play. It still has to settle the dictation once.
    EXPECT_EQ(h.recorder->starts, 0);
    EXPECT_EQ(h.startSounds, 0);
    EXPECT_EQ(h.settled, 1);
    EXPECT_FALSE(h.controller->isTalkDictationInFlight());
    EXPECT_EQ(h.holdTaps, QStringList{RecordingController::holdTapHint()});
    EXPECT_EQ(h.toasts.value(0), RecordingController::holdTapHint());
}

TEST(TalkStart, AReleaseDuringTheMicrophoneStartStopsTheCaptureAtOnce) {
    TalkHarness h;
    // This gate sits in the recorder, so the start is already past the readying of the engines.
    // Backing out is no longer enough: the capture has to come up and then be stopped.
    h.recorder->startGate = std::make_shared<AsyncEvent>();
    h.manual.advance(1s);  // hold-tap clock: the release comes 1 s after the press
    auto starting = h.controller->startRecording();
    h.manual.advance(1s);
    runTask(h.controller->stopCapture(CaptureStopTrigger::talkKeyRelease));
    // Set before the gate opens, because the resumed start goes straight on to the stop, which
    // reads these samples. They hold only 0.2 s of silence, hence the toast about missing speech.
    h.recorder->samples = silence(0.2);
    h.recorder->startGate->set();
    runTask(std::move(starting));

    EXPECT_EQ(h.recorder->stops, 1);
    EXPECT_EQ(h.startSounds, 0);
    EXPECT_FALSE(h.controller->streamingTask().has_value());
    EXPECT_EQ(statusOf(h), AppStatus::Case::ready);
    EXPECT_EQ(h.settled, 1);
    EXPECT_EQ(h.toasts.value(0), QStringLiteral("No speech detected — try again"));
}

TEST(TalkStart, ADiscardDuringTheMicrophoneStartLeavesNoTrace) {
    TalkHarness h;
    h.recorder->startGate = std::make_shared<AsyncEvent>();
    auto starting = h.controller->startRecording();
    // The discard returns while the microphone start is still held, so the capture can only be
    // dropped for good when that start resumes.
    runTask(h.controller->discardTalkCapture(h.manual.now()));
    h.recorder->startGate->set();
    runTask(std::move(starting));

    EXPECT_EQ(h.recorder->stops, 1);
    EXPECT_EQ(h.startSounds, 0);
    EXPECT_EQ(h.stopSounds, 0);
    EXPECT_FALSE(h.controller->streamingTask().has_value());
    EXPECT_TRUE(h.history->entries().isEmpty());
    // One settle in total, although both the discard and the resumed start have run to their end
    // by now.
    EXPECT_EQ(h.settled, 1);
    EXPECT_EQ(statusOf(h), AppStatus::Case::ready);
}

TEST(TalkStart, AMicrophoneFailureSettlesTheDictationAndShowsItsText) {
    TalkHarness h;
    h.recorder->startError = AudioError::microphoneDenied;
    auto starting = h.controller->startRecording();
    // The returned task is already complete while the error is still showing, so a caller that
    // awaits the start is not held up for the three seconds.
    EXPECT_TRUE(starting.isReady()) << "the back-off runs on its own";
    const QString text = audioErrorUserText(AudioError::microphoneDenied);
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::error);
    EXPECT_EQ(h.status->status().text(), text);
    // The dictation settles while the clock has not moved yet, so it does not wait for the error
    // to leave the screen.
    EXPECT_EQ(h.settled, 1);
    EXPECT_FALSE(h.controller->streamingTask().has_value());
    ASSERT_TRUE(h.status->actionBanner().has_value());
    EXPECT_TRUE(h.status->actionBanner()->kind.is(ActionBanner::Kind::Case::microphoneAccess));
    h.manual.advance(3s);  // the error shows for the back-off, then the status is ready again
    runTask(std::move(starting));
    EXPECT_EQ(statusOf(h), AppStatus::Case::ready);
    EXPECT_EQ(h.drains, 1);
}

// One row of settings with the expected outcome. The multiplier is compared only when autoStop is
// true, so rows without an auto-stop put 0 there.
struct VadCase {
    bool toggle;
    bool vad;
    int sensitivity;
    bool autoStop;
    float multiplier;
};

class TalkStartVad : public ::testing::TestWithParam<VadCase> {};

TEST_P(TalkStartVad, InstallsTheAutoStopOnlyInToggleModeWithVoiceActivity) {
    const VadCase& c = GetParam();
    TalkHarness h;
    // The settings go in before the start, since that is when the silence callback is installed.
    h.settings->setHotkeyToggleMode(c.toggle);
    h.settings->setVadEnabled(c.vad);
    h.settings->setVadSensitivity(c.sensitivity);
    h.start();
    EXPECT_EQ(h.recorder->vad().hasSilenceCallback(), c.autoStop);
    if (c.autoStop) EXPECT_FLOAT_EQ(h.recorder->vad().sensitivityMultiplier(), c.multiplier);
}

// Levels 0, 1 and 2 give multipliers 2.5, 4 and 6. Level 7 is out of range and gets 4, the same as
// level 1. The last two rows each switch off one of the two conditions, which shows that both are
// needed.
INSTANTIATE_TEST_SUITE_P(Cases, TalkStartVad,
                         ::testing::Values(VadCase{true, true, 0, true, 2.5f}, VadCase{true, true, 1, true, 4.0f},
                                           VadCase{true, true, 2, true, 6.0f}, VadCase{true, true, 7, true, 4.0f},
                                           VadCase{false, true, 1, false, 0}, VadCase{true, false, 1, false, 0}));

// ---- Streaming -----------------------------------------------------------------------------

std::vector<TranscribedSegment> segments(int n, float each = 1.0f) {
    std::vector<TranscribedSegment> s;
    for (int i = 0; i < n; ++i) s.push_back(segment(float(i) * each, float(i + 1) * each, QStringLiteral("w%1").arg(i)));
    return s;
}

TEST(TalkStreaming, ConfirmsAllButTheLastTwoSegmentsAndShowsTheLiveText) {
    TalkHarness h;
    h.start();
    // Six seconds serve both passes: once 3.0 s are confirmed, three more are left, enough for
    // another pass although no audio is added in between.
    h.recorder->samples = silence(6);
    h.engine->script.push_back({segments(5)});
    h.engine->script.push_back({{}});  // a later pass that hears nothing
    h.advance(500ms);
    // Five segments less the last two leave w0 to w2, and w2 ends at 3.0 s. The live text still
    // shows all five, because the held-back ones are displayed before they are confirmed.
    EXPECT_EQ(h.controller->talkStream().confirmedSegments.size(), 3u);
    EXPECT_FLOAT_EQ(h.controller->talkStream().lastConfirmedEnd, 3.0f);
    EXPECT_EQ(h.status->liveTranscriptionText(), QStringLiteral("w0 w1 w2 w3 w4"));
    ASSERT_EQ(h.engine->calls.size(), 1u);
    // Nothing is confirmed yet, so the first pass names no start time and hears the audio from its
    // beginning.
    EXPECT_TRUE(h.engine->calls[0].startTimes.empty());

    h.advance(500ms);  // the next pass starts from the confirmed end and shows the confirmed text
    ASSERT_EQ(h.engine->calls.size(), 2u);
    EXPECT_EQ(h.engine->calls[1].startTimes, std::vector<float>{3.0f});
    // w3 and w4 were never confirmed, so they leave the display when a later pass does not hear
    // them again.
    EXPECT_EQ(h.status->liveTranscriptionText(), QStringLiteral("w0 w1 w2"));
}

TEST(TalkStreaming, NeedsOneSecondOfNewAudio) {
    TalkHarness h;
    h.start();
    h.recorder->samples = silence(0.99);
    // Time enough for several turns of the loop, since a pass in the other tests comes within 500
    // ms. The missing audio alone keeps the engine idle.
    h.advance(2s);
    EXPECT_TRUE(h.engine->calls.empty());
    EXPECT_TRUE(h.status->liveTranscriptionText().isEmpty());
}

TEST(TalkStreaming, ClampsAConfirmedEndBeyondTheAudioAndSkipsOverlaps) {
    TalkHarness h;
    h.start();
    h.recorder->samples = silence(3);
    h.engine->script.push_back({segments(4)});  // confirms w0 and w1, up to 2.0 s
    h.advance(500ms);
    ASSERT_FLOAT_EQ(h.controller->talkStream().lastConfirmedEnd, 2.0f);
    // The recorder holds the whole capture so far, so this replaces the 3 s buffer with a longer
    // one instead of adding to it.
    h.recorder->samples = silence(11);
    // The last two segments, t1 and t2, are held back as usual. Of the other two, "early" starts
    // at 1.8 s, before 2.0 − 0.1 = 1.9 s, and is dropped as a repeat of confirmed audio, while
    // "late" is confirmed as the third segment.
    h.engine->script.push_back({{segment(1.8f, 4.0f, QStringLiteral("early")), segment(4.0f, 12.4f, QStringLiteral("late")),
                                 segment(12.4f, 13.0f, QStringLiteral("t1")), segment(13.0f, 14.0f, QStringLiteral("t2"))}});
    LogCapture log;
    h.advance(500ms);
    ASSERT_EQ(h.controller->talkStream().confirmedSegments.size(), 3u);  // 1.8 starts before 2.0 − 0.1
    EXPECT_EQ(h.controller->talkStream().confirmedSegments[2].text, QStringLiteral("late"));
    // "late" claims to end at 12.4 s, but there are only 11 s of audio, so the confirmed end is
    // cut to 11.0. Left at 12.4, the next pass would start beyond the end of the buffer.
    EXPECT_FLOAT_EQ(h.controller->talkStream().lastConfirmedEnd, 11.0f);
    EXPECT_TRUE(log.contains(QStringLiteral("Clamped hallucinated timestamp")));
}

TEST(TalkStreaming, APassLongerThanThirtySecondsIsDroppedWithABackendLine) {
    TalkHarness h;
    h.start();
    h.recorder->samples = silence(3);
    auto gate = std::make_shared<AsyncEvent>();
    // Queued with a gate: the engine takes the answer but does not return it until the test sets
    // the event.
    h.engine->script.push_back({segments(4), gate});
    LogCapture log;
    h.advance(500ms);
    EXPECT_TRUE(h.controller->talkStream().isTranscribing);
    h.manual.advance(30s);                     // the sleeper decides…
    EXPECT_TRUE(h.controller->talkStream().isTranscribing);  // …but the pass ends only with the engine
    gate->set();
    // The pass belongs to the controller's own loop, so the test has no task to run and lets the
    // event loop finish it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(h.controller->talkStream().isTranscribing);
    // Four segments would normally confirm w0 and w1. An empty list shows that the answer was
    // thrown away because it came after the limit.
    EXPECT_TRUE(h.controller->talkStream().confirmedSegments.empty());
    EXPECT_TRUE(log.contains(QStringLiteral("🔄 streamingLoop: TIMED OUT after")));
    EXPECT_TRUE(h.status->backendLog().contains(QStringLiteral("[Streaming] Transcription timed out (30s) — skipping chunk.")));
}

TEST(TalkStreaming, AnEngineErrorIsNonFatal) {
    TalkHarness h;
    h.start();
    h.recorder->samples = silence(2);
    // An answer is made of its segments, an optional gate and a failure flag; here the flag makes
    // the engine call fail.
    h.engine->script.push_back({{}, nullptr, true});
    h.advance(500ms);
    EXPECT_TRUE(h.status->backendLog().contains(QStringLiteral("[Streaming] Non-fatal error: engine failed")));
    // One segment is too few to confirm anything, but it reaches the live text, which proves that
    // the loop went on after the error.
    h.engine->script.push_back({segments(1)});
    h.advance(500ms);
    EXPECT_EQ(h.status->liveTranscriptionText(), QStringLiteral("w0"));
}

// ---- Stop and final pass -------------------------------------------------------------------

TEST(TalkStop, DeliversTheTextAndFilesTheHistoryEntry) {
    TalkHarness h;
    h.start();
    h.recorder->samples = tone(2.0);
    // The stray spaces test the tidying: " Hello ," and "world !" become "Hello, world!". The
    // entry's raw text is tidy too, so this happens before the raw text is kept.
    h.engine->script.push_back({{segment(0, 1, QStringLiteral(" Hello ,")), segment(1, 2, QStringLiteral("world !"))}});
    h.stop();

    ASSERT_EQ(h.injected.size(), 1);
    EXPECT_EQ(h.injected[0].first, QStringLiteral("Hello, world!"));
    EXPECT_TRUE(h.injected[0].second);  // the paste checks its target
    EXPECT_EQ(TextInjector::targetProcessID, std::optional<qint64>(4242));
    ASSERT_EQ(h.history->entries().size(), 1);
    const auto& e = h.history->entries()[0];
    EXPECT_EQ(e.text, QStringLiteral("Hello, world!"));
    EXPECT_EQ(e.rawText, QStringLiteral("Hello, world!"));
    // With the raw format, the plain transcript is the wanted result and not a fallback, so the
    // entry names verbatim as its format and is not marked as degraded.
    EXPECT_EQ(e.appliedFormat, Format::verbatim);
    EXPECT_EQ(e.formatID, QStringLiteral("raw"));
    EXPECT_EQ(e.mode, QStringLiteral("raw"));
    EXPECT_FALSE(e.degradedToRaw);
    EXPECT_EQ(statusOf(h), AppStatus::Case::ready);
    EXPECT_EQ(h.settled, 1);
    EXPECT_EQ(h.completed, 1);
    EXPECT_EQ(h.stopSounds, 1);
    EXPECT_EQ(h.status->lastTranscription(), QStringLiteral("Hello, world!"));
    EXPECT_FALSE(h.status->processingActivity().has_value());
    // The history writes its file in the background, so the check for the file has to wait for
    // that.
    h.history->waitForWrites();
    EXPECT_TRUE(QFile::exists(h.history->fileURL()));
}

TEST(TalkStop, ASecondStopIsSkipped) {
    TalkHarness h;
    h.start();
    // The first stop has no samples and still brings the status back from recording, which is why
    // the second finds nothing to stop.
    h.stop();
    LogCapture log;
    h.stop();
    EXPECT_TRUE(log.contains(QStringLiteral("■ stopRecording: SKIPPED — not recording")));
}

// Both rows end without an engine call and with the same toast. belowMinimum tells by the log line
// which of the two ways was taken.
struct ShortCase {
    const char* name;
    double seconds;
    bool belowMinimum;  // ended before the final pass
};

class TalkStopShort : public ::testing::TestWithParam<ShortCase> {};

TEST_P(TalkStopShort, BelowTheEngineMinimumNoEngineIsAsked) {
    TalkHarness h;
    h.start();
    h.recorder->samples = tone(GetParam().seconds);
    LogCapture log;
    h.stop();
    EXPECT_TRUE(h.engine->calls.empty());
    EXPECT_EQ(log.contains(QStringLiteral("below the engine minimum, no speech")), GetParam().belowMinimum);
    EXPECT_EQ(h.toasts.value(0), QStringLiteral("No speech detected — try again"));
    EXPECT_TRUE(h.injected.isEmpty());
    EXPECT_TRUE(h.history->entries().isEmpty());
    // A dictation without text still has to close in full: it settles, completes and drains once
    // each, just as if something had been delivered.
    EXPECT_EQ(h.settled, 1);
    EXPECT_EQ(h.completed, 1);
    EXPECT_EQ(h.drains, 1);
}

// The last argument names the cases, so a failure reads quarter_second instead of an index.
// GoogleTest accepts only letters, digits and underscores here, so new names must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, TalkStopShort,
                         ::testing::Values(ShortCase{"quarter_second", 0.25, true},
                                           // an empty buffer goes on to the final pass, which has no tail to hear
                                           ShortCase{"empty_buffer", 0.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TalkStop, WaitsForARunningPassAndSaysWhenItTookLongerThanTwoSeconds) {
    TalkHarness h;
    h.start();
    h.recorder->samples = tone(3);
    auto gate = std::make_shared<AsyncEvent>();
    h.engine->script.push_back({segments(1), gate});
    h.advance(500ms);  // a pass is running in the engine
    // The running pass has already taken the first answer, so this second one is left for the
    // final pass.
    h.engine->script.push_back({{segment(0, 3, QStringLiteral("final words"))}});

    auto stopping = h.controller->stopRecording();
    // The two-second limit only leads to a line in the log. The stop goes on waiting for the
    // streaming pass and delivers nothing until the gate opens.
    h.manual.advance(2s);
    EXPECT_TRUE(h.injected.isEmpty());  // never abandoned: still waiting for the loop
    gate->set();
    runTask(std::move(stopping));
    EXPECT_TRUE(h.status->backendLog().contains(
        QStringLiteral("Streaming transcription timed out — proceeding with available data.")));
    ASSERT_EQ(h.injected.size(), 1);
    // The streaming pass returned a single segment, which confirms nothing, so the final pass
    // covers the whole recording and its answer alone is the text. w0 does not appear.
    EXPECT_EQ(h.injected[0].first, QStringLiteral("final words"));
}

// The audio length less lastConfirmedEnd is the tail under test; startTimes is compared only where
// the engine should be called.
struct TailCase {
    const char* name;
    double seconds;
    float lastConfirmedEnd;
    bool engineCalled;
    std::vector<float> startTimes;
};

class TalkFinalPassTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(TalkFinalPassTail, TranscribesOnlyAnUnconfirmedTailLongerThanATenthOfASecond) {
    const TailCase& c = GetParam();
    TalkHarness h;
    std::vector<TranscribedSegment> confirmed;
    // A confirmed end of 0 means that nothing streamed, so the list stays empty and agrees with
    // the end passed along with it.
    if (c.lastConfirmedEnd > 0) confirmed.push_back(segment(0, c.lastConfirmedEnd, QStringLiteral("said before")));
    h.engine->script.push_back({{segment(c.lastConfirmedEnd, float(c.seconds), QStringLiteral("tail"))}});
    // Called directly, without a start or a stop, so all that streaming would have left behind
    // comes in as arguments.
    const auto result = runTask(h.controller->runTalkFinalPass(h.engine, tone(c.seconds), confirmed,
                                                               QStringLiteral("en"), true, c.lastConfirmedEnd,
                                                               QDateTime::currentDateTimeUtc()));
    ASSERT_EQ(!h.engine->calls.empty(), c.engineCalled);
    if (c.engineCalled) EXPECT_EQ(h.engine->calls[0].startTimes, c.startTimes);
    EXPECT_FALSE(result.finalPassTimedOut);
}

// The tails are 6.0 − 5.95 = 0.05 s, too short to ask the engine; 0.5 s with nothing confirmed,
// heard from the beginning without a start time; and 6.0 − 5.0 = 1 s, heard from 5.0 s on.
INSTANTIATE_TEST_SUITE_P(Cases, TalkFinalPassTail,
                         ::testing::Values(TailCase{"all_but_the_last_twentieth", 6.0, 5.95f, false, {}},
                                           TailCase{"nothing_confirmed", 0.5, 0.0f, true, {}},
                                           TailCase{"a_second_left", 6.0, 5.0f, true, {5.0f}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TalkFinalPass, AFromStartEngineThatHearsNothingFallsBackToTheStreamingText) {
    TalkHarness h;
    h.engine->fromStart = true;
    // This engine hears the full audio again instead of only the tail. When that yields nothing,
    // the three confirmed segments passed in are joined, so the words already recognised are not
    // lost.
    h.engine->script.push_back({{}});
    LogCapture log;
    const auto result = runTask(h.controller->runTalkFinalPass(
        h.engine, tone(4), segments(3), QStringLiteral("en"), true, 3.0f, QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(result.rawText, QStringLiteral("w0 w1 w2"));
    EXPECT_TRUE(log.contains(QStringLiteral("■ stopRecording: clean full pass empty — falling back to streaming text")));
}

TEST(TalkFinalPass, AnEngineSlowerThanFifteenSecondsIsTimedOutAndTheStreamingTextUsed) {
    TalkHarness h;
    auto gate = std::make_shared<AsyncEvent>();
    h.engine->script.push_back({{segment(2, 4, QStringLiteral("late tail"))}, gate});
    auto pass = h.controller->runTalkFinalPass(h.engine, tone(4), segments(2), QStringLiteral("en"), true, 2.0f,
                                               QDateTime::currentDateTimeUtc());
    // The limit has to pass before the gate opens. The other way round, the engine would have
    // answered in time.
    h.manual.advance(15s);
    gate->set();
    const auto result = runTask(std::move(pass));
    EXPECT_TRUE(result.finalPassTimedOut);
    // "late tail" does arrive once the gate is set, but it is dropped and only the confirmed w0
    // and w1 make up the text.
    EXPECT_EQ(result.rawText, QStringLiteral("w0 w1"));
    EXPECT_TRUE(h.status->backendLog().contains(QStringLiteral("Final transcription timed out — using streaming data only.")));
}

TEST(TalkFinalPass, AnEngineErrorFailsThePassAndTheStopDeliversWhatStreamed) {
    TalkHarness h;
    h.start();
    h.recorder->samples = tone(6);
    h.engine->script.push_back({segments(4)});
    h.advance(500ms);  // w0, w1 confirmed
    h.engine->script.push_back({{}, nullptr, true});
    h.stop();
    // The error status and the delivery go together: the user sees the failure, yet what streamed
    // is still filed, marked as degraded.
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::error);
    ASSERT_EQ(h.history->entries().size(), 1);
    const auto& e = h.history->entries()[0];
    EXPECT_EQ(e.text, QStringLiteral("w0 w1"));
    EXPECT_TRUE(e.degradedToRaw);
    EXPECT_EQ(e.failureReason, QStringLiteral("Transcription failed — raw text used"));
    EXPECT_EQ(h.settled, 1);
    // The back-off is over after three seconds, and the status returns to ready without any
    // further call.
    h.manual.advance(3s);
    QCoreApplication::processEvents();
    EXPECT_EQ(statusOf(h), AppStatus::Case::ready);
}

TEST(TalkStop, AQuickCapStopNamesTheLimitInMinutes) {
    // The notice gives whole minutes: 60 s is 1, 90 s is named as 2, and 20 s as 1, so a short
    // limit does not read as 0 minutes. Each round has a fresh harness, since the checks expect a
    // single history entry.
    for (const auto& [seconds, minutes] : std::vector<std::pair<double, int>>{{60, 1}, {90, 2}, {20, 1}}) {
        TalkHarness h;
        h.settings->setMaxQuickRecordingSeconds(seconds);
        h.start();
        h.recorder->samples = tone(2);
        // A default answer instead of a queued one: streaming passes may run while the clock moves
        // through the whole limit, so the number of engine calls is not fixed.
        h.engine->defaultSegments = {segment(0, 2, QStringLiteral("capped"))};
        h.manual.advance(std::chrono::milliseconds(qint64(seconds * 1000)));
        // The clock starts this stop, so there is no task to run; its remaining steps are carried
        // out by the event loop.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ASSERT_EQ(h.history->entries().size(), 1) << seconds;
        EXPECT_EQ(h.history->entries()[0].failureReason,
                  QStringLiteral("Recording stopped at the time limit (%1 min)").arg(minutes));
    }
}

TEST(TalkStop, ANewerDictationKeepsItsInFlightFlag) {
    TalkHarness h;
    h.start();
    h.recorder->samples = tone(2);
    auto gate = std::make_shared<AsyncEvent>();
    h.engine->script.push_back({{segment(0, 2, QStringLiteral("first"))}, gate});
    auto stopping = h.controller->stopRecording();
    // While the first stop waits on its engine, the status is back to ready by other means
    // and a second dictation starts.
    h.status->setStatus(AppStatus::ready());
    h.start();
    EXPECT_TRUE(h.controller->isTalkDictationInFlight());
    gate->set();
    runTask(std::move(stopping));
    EXPECT_TRUE(h.controller->isTalkDictationInFlight());
    // The older stop has finished but settles nothing. The flag and the settling now belong to the
    // second dictation, which is still recording; clearing them here would report it as over.
    EXPECT_EQ(h.settled, 0);
}

// ---- Notices ---------------------------------------------------------------------------------

TEST(TalkNotices, StopNoticeAndCombinedNotices) {
    // Takes the limit in minutes, if one was hit, and whether the final pass timed out. With
    // neither there is no notice at all; with both, the limit comes first and a middle dot joins
    // them.
    EXPECT_EQ(RecordingController::stopNotice(std::nullopt, false), std::nullopt);
    EXPECT_EQ(RecordingController::stopNotice(2, true),
              QStringLiteral("Recording stopped at the time limit (2 min) · Final transcription timed out — the end may be missing"));
    // Missing parts leave no separator behind: nothing combined with nothing is an empty text.
    EXPECT_EQ(RecordingController::combinedNotices(QString(), std::nullopt), QString());
    EXPECT_EQ(RecordingController::combinedNotices(QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("a · b"));
    EXPECT_EQ(RecordingController::emptyTranscriptionNotice(true),
              QStringLiteral("Final transcription timed out — no text was recognized"));
}

TEST(TalkNotices, ALateMicrophoneIsReportedAboveThreeTenthsOfASecond) {
    TalkHarness h;
    h.recorder->startupSeconds = 0.3;
    // The threshold itself is still quiet. At 0.31 s the notice appears, and the log gives the
    // delay as 310 ms.
    EXPECT_EQ(h.controller->microphoneStartNotice(), std::nullopt);
    h.recorder->startupSeconds = 0.31;
    LogCapture log;
    EXPECT_EQ(h.controller->microphoneStartNotice(),
              QStringLiteral("The microphone needed a moment to start — the first words may be missing."));
    EXPECT_TRUE(log.contains(QStringLiteral("not live for the first 310ms")));
}

// ---- Routing --------------------------------------------------------------------------------

TEST(TalkRouting, APreviewPastesWithoutTargetCheckAndCountsThePanel) {
    TalkHarness h;
    h.settings->setShowResultPreview(true);
    int closed = 0;
    h.controller->onTalkPreviewClosed = [&] { ++closed; };
    h.controller->resultPreview().presenter = [&](QString text, QString, QString, ResultPreviewController::Reprocess) {
        // The count is already raised while the presenter runs, so the panel is counted from the
        // moment it opens.
        EXPECT_EQ(h.controller->openTalkPreviews(), 1);
        // The text goes in as a parameter because a coroutine keeps copies of its parameters,
        // whereas captures would live in the temporary lambda, which is gone after this statement.
        return [](QString t) -> QCoro::Task<ResultPreviewController::Outcome> {
            co_return ResultPreviewController::Outcome{ResultAction::paste, t + QStringLiteral(" (edited)"), Format::clean};
        }(text);
    };
    h.start();  // a dictation in flight, which the opening panel settles
    runTask(h.controller->routeTalkResult(QStringLiteral("text"), QStringLiteral("raw"), false, std::nullopt,
                                          std::nullopt, std::nullopt));
    ASSERT_EQ(h.injected.size(), 1);
    // The panel was offered the raw text, not the first argument, and what comes back from it is
    // pasted, edits included.
    EXPECT_EQ(h.injected[0], std::make_pair(QStringLiteral("raw (edited)"), false));
    EXPECT_EQ(h.controller->openTalkPreviews(), 0);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(h.settled, 1);  // settled when the panel opened
    ASSERT_EQ(h.history->entries().size(), 1);
    // The format comes from the outcome the panel returned, which need not be the active one.
    EXPECT_EQ(h.history->entries()[0].appliedFormat, Format::clean);
    EXPECT_EQ(h.history->entries()[0].formatID, QStringLiteral("clean"));
}

TEST(TalkRouting, ThePreviewConvertsThroughTheFormatRun) {
    auto llm = FakeLLMEngine::onDevice();
    int waits = 0;
    TalkHarness h({}, nullptr, [&](EngineProvider& p) {
        p.getLLMEngine = [llm] { return std::shared_ptr<LLMEngineProtocol>(llm); };
        p.ensureOnDeviceReady = [&](std::chrono::milliseconds wait) -> QCoro::Task<MeetingSummaryLLMReadiness> {
            EXPECT_EQ(wait, std::chrono::seconds(180));
            ++waits;
            co_return MeetingSummaryLLMReadiness::ready();
        };
    });
    h.settings->setShowResultPreview(true);
    // (format id, engine answer, converted text): an empty answer brings the shown text back.
    const std::vector<std::tuple<QString, QString, QString>> cases{
        {QStringLiteral("clean"), QStringLiteral("Spoken words."), QStringLiteral("Spoken words.")},
        {QStringLiteral("clean"), QStringLiteral("  \n"), QStringLiteral("spoken words")},
        {QStringLiteral("raw"), QStringLiteral("unused"), QStringLiteral("spoken words")},
    };
    QStringList converted;
    h.controller->resultPreview().presenter = [&](QString text, QString, QString,
                                                  ResultPreviewController::Reprocess reprocess) {
        // This coroutine waits for each conversion, so it takes everything it needs as parameters.
        // The pointers refer to locals of the test, which stay alive until runTask below returns.
        return [](QString text, ResultPreviewController::Reprocess reprocess, QStringList* converted,
                  const std::vector<std::tuple<QString, QString, QString>>* cases, std::shared_ptr<FakeLLMEngine> llm,
                  FormatLibrary* formats) -> QCoro::Task<ResultPreviewController::Outcome> {
            for (const auto& [id, answer, expected] : *cases) {
                // Scripted anew for each round, including the raw one, whose answer is never asked
                // for; the request count at the end confirms that.
                llm->script({FakeLLMEngine::Step::answer(answer)});
                OutputFormat format;
                for (const OutputFormat& f : formats->formats())
                    if (f.id == id) format = f;
                converted->append(co_await reprocess(format, std::nullopt, std::nullopt));
            }
            co_return ResultPreviewController::Outcome{ResultAction::copy, text, Format::verbatim};
        }(text, std::move(reprocess), &converted, &cases, llm, h.formats.get());
    };
    runTask(h.controller->routeTalkResult(QStringLiteral("spoken words"), QStringLiteral("spoken words"), false,
                                          std::nullopt, std::nullopt, std::nullopt));
    ASSERT_EQ(converted.size(), 3);
    // In the second case the engine answers with white space only, which counts as empty, so the
    // text shown before comes back unchanged.
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(converted[int(i)], std::get<2>(cases[i]));
    EXPECT_EQ(waits, 2);  // the local model is awaited for the two Clean Up runs, not for Raw
    ASSERT_EQ(llm->requests().size(), 2u);
    EXPECT_EQ(llm->requests()[0].text, QStringLiteral("spoken words"));
}

TEST(TalkRouting, APasteWhoseWindowNeverCameBackIsOnlyCopied) {
    TalkHarness h;
    h.settings->setShowResultPreview(true);
    QStringList copied;
    h.controller->copyForManualPaste = [&](const QString& text) { copied << text; };
    h.controller->resultPreview().presenter = [](QString text, QString, QString, ResultPreviewController::Reprocess) {
        return [](QString t) -> QCoro::Task<ResultPreviewController::Outcome> {
            // The last field, false, says that the window to paste into did not come back. The
            // other previews here leave it at its default.
            co_return ResultPreviewController::Outcome{ResultAction::paste, t, Format::verbatim, false};
        }(text);
    };
    runTask(h.controller->routeTalkResult(QStringLiteral("text"), QStringLiteral("raw"), false, std::nullopt,
                                          std::nullopt, std::nullopt));
    EXPECT_TRUE(h.injected.isEmpty());  // no keys into whatever window has the keyboard
    EXPECT_EQ(copied, QStringList{QStringLiteral("raw")});
    // The entry is filed all the same, so the text can still be found after the copy.
    EXPECT_EQ(h.history->entries().size(), 1);
}

TEST(TalkRouting, ACancelledPreviewRecordsTheRawTranscriptOrNothing) {
    // "spoken" leaves one entry. The two spaces trim to nothing, and a cancelled preview without
    // any words is not worth an entry.
    for (const QString raw : {QStringLiteral("spoken"), QStringLiteral("  ")}) {
        TalkHarness h;
        h.settings->setShowResultPreview(true);
        h.controller->resultPreview().presenter = [](QString, QString, QString, ResultPreviewController::Reprocess) {
            return []() -> QCoro::Task<ResultPreviewController::Outcome> {
                // On a cancel the panel's own text and format are ignored: the entry is verbatim
                // although clean is returned here.
                co_return ResultPreviewController::Outcome{ResultAction::cancel, QStringLiteral(" "), Format::clean};
            }();
        };
        runTask(h.controller->routeTalkResult(QStringLiteral("x"), raw, false, std::nullopt, std::nullopt, std::nullopt));
        EXPECT_TRUE(h.injected.isEmpty());
        EXPECT_EQ(h.history->entries().size(), raw.trimmed().isEmpty() ? 0 : 1);
        if (!h.history->entries().isEmpty()) EXPECT_EQ(h.history->entries()[0].appliedFormat, Format::verbatim);
        // Counted in both rounds, so a cancelled dictation completes even when nothing is
        // recorded.
        EXPECT_EQ(h.completed, 1);
    }
}

TEST(TalkRouting, TranslateWithoutADistinctTargetPastesTheRawText) {
    TalkHarness h;
    h.settings->setInputLanguage(QStringLiteral("en"));  // the translate format's target is "en" too
    // Picked by position, so this depends on the order of the built-in formats; the check for the
    // "translate" id below would catch a shift.
    OutputFormat translate = OutputFormat::builtIns()[2];
    runTask(h.controller->routeTalkResult(QStringLiteral("processed"), QStringLiteral("raw words"), true, std::nullopt,
                                          translate, std::nullopt));
    ASSERT_EQ(h.injected.size(), 1);
    // The processed text is passed over because nothing could be translated from English to
    // English. Pasting it would make it look like a translation.
    EXPECT_EQ(h.injected[0].first, QStringLiteral("raw words"));
    const auto& e = h.history->entries()[0];
    // The entry keeps apart what was asked for and what was done: the id stays "translate", while
    // the applied format is verbatim and the degraded mark is set.
    EXPECT_EQ(e.appliedFormat, Format::verbatim);
    EXPECT_EQ(e.formatID, QStringLiteral("translate"));
    EXPECT_TRUE(e.degradedToRaw);
    EXPECT_EQ(e.failureReason, QStringLiteral("Translation failed — raw text used, not translated"));
}

TEST(TalkRouting, WithoutALanguageModelACleanFormatKeepsTheSpokenText) {
    TalkHarness h;
    h.settings->setActiveFormatID(QStringLiteral("clean"));
    h.formats->syncActiveFormatToSettings();
    h.start();
    h.recorder->samples = tone(2);
    h.engine->script.push_back({{segment(0, 2, QStringLiteral("um so yes"))}});
    h.stop();
    ASSERT_EQ(h.injected.size(), 1);
    EXPECT_EQ(h.injected[0].first, QStringLiteral("um so yes"));
    const auto& e = h.history->entries()[0];
    // The mode still names the clean-up that was chosen; only the degraded mark and the reason
    // tell that it did not happen.
    EXPECT_EQ(e.mode, QStringLiteral("cleanup"));
    EXPECT_TRUE(e.degradedToRaw);
    EXPECT_EQ(e.failureReason, QStringLiteral("Language model not loaded — output stays unprocessed"));
    // The controller keeps what the text pass itself found, before the delivery's own verdict.
    EXPECT_EQ(h.controller->talkCapture().lastPassFacts().degradationReason,
              QStringLiteral("No local language model loaded — download a model in Settings."));
    ASSERT_TRUE(h.status->actionBanner().has_value());
    EXPECT_TRUE(h.status->actionBanner()->kind.is(ActionBanner::Kind::Case::llmUnavailable));
}

TEST(TalkRouting, AnArtefactOnlyTranscriptIsNotDelivered) {
    TalkHarness h;
    h.start();
    h.recorder->samples = tone(2);
    // Unlike in the short recordings, the engine does return text here. The whole of it is
    // filtered out as an artefact, so the dictation ends as silence would, without a paste or an
    // entry.
    h.engine->script.push_back({{segment(0, 2, QStringLiteral("Thanks for watching!"))}});
    h.stop();
    EXPECT_TRUE(h.injected.isEmpty());
    EXPECT_TRUE(h.history->entries().isEmpty());
    EXPECT_EQ(h.toasts.value(0), QStringLiteral("No speech detected — try again"));
}

// ---- Discard ---------------------------------------------------------------------------------

TEST(TalkDiscard, ARunningCaptureVanishesWithoutTranscription) {
    TalkHarness h;
    h.start();
    // Two seconds are plenty for a final pass, so it is the discard and not the length that keeps
    // the engine from being asked.
    h.recorder->samples = tone(2);
    runTask(h.controller->discardTalkCapture(h.manual.now()));
    EXPECT_TRUE(h.engine->calls.empty());
    EXPECT_TRUE(h.history->entries().isEmpty());
    EXPECT_EQ(h.settled, 1);
    EXPECT_EQ(h.stopSounds, 0);
    EXPECT_EQ(statusOf(h), AppStatus::Case::ready);
    EXPECT_FALSE(h.recorder->vad().hasSilenceCallback());
    // One start and one discard have brought the stream generation to 2.
    EXPECT_EQ(h.controller->talkStream().generation, 2u);

    // After the key was released the discard changes nothing.
    h.status->setStatus(AppStatus::processing());
    // The status is processing now, so this second discard finds no capture to drop, and the count
    // of settled dictations stays at 1.
    runTask(h.controller->discardTalkCapture(h.manual.now()));
    EXPECT_EQ(h.settled, 1);
}

// ---- Unfinished session recordings ---------------------------------------------------------

TEST(ControllerSpills, TheLaunchScanAnnouncesTheUnfinishedRecordings) {
    // Declared before the harness, so the folder is removed only after the controller is gone. The
    // files have to be complete before the harness is built, as the scan sees only what is there
    // at that time.
    QTemporaryDir spills;
    for (const auto& [name, bytes] : {std::pair{"meeting-A.pcm", 960000}, std::pair{"meeting-B.pcm", 1920000}}) {
        QFile f(spills.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is closed when f goes out of scope at the end of the round, which writes out
        // its bytes before the scan.
        f.write(QByteArray(bytes, '\0'));
    }
    TalkHarness h(spills.path());
    // The scan ran in the constructor, before the harness listened for toasts.
    EXPECT_EQ(h.controller->spillRecovery().spills().size(), 2);
    EXPECT_EQ(h.status->toastMessage(),
              QStringLiteral("Unfinished recordings found: 2 (~2 min) — open the menu to transcribe or discard."));
}

TEST(ControllerSpills, ClearingKeepsTheSpillOfARecordingSession) {
    QTemporaryDir spills;
    for (const char* name : {"meeting-A.pcm", "meeting-B.pcm"}) {
        QFile f(spills.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(32000, '\0'));
    }
    TalkHarness h(spills.path());
    // Set after construction, so the scan has listed both files; from here on the recorder claims
    // the second as the one it is writing.
    h.recorder->spillURL = spills.filePath(QStringLiteral("meeting-B.pcm"));
    h.controller->discardRecoverableSpills();
    EXPECT_FALSE(QFile::exists(spills.filePath(QStringLiteral("meeting-A.pcm"))));
    EXPECT_TRUE(QFile::exists(spills.filePath(QStringLiteral("meeting-B.pcm"))));
    // The list is empty although meeting-B.pcm is still on disk: the file of a running session is
    // kept, but no longer offered for recovery.
    EXPECT_TRUE(h.controller->spillRecovery().spills().isEmpty());
}

TEST(ControllerSpills, NoSpillsNoToast) {
    TalkHarness h;
    EXPECT_TRUE(h.controller->spillRecovery().spills().isEmpty());
    // Asked of the status itself, since the harness begins to collect toasts only after the scan
    // has run.
    EXPECT_FALSE(h.status->toastMessage().has_value());
}

}  // namespace
}  // namespace mb::test
