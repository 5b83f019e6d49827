/*
 * Checks the start of a session, from the refusal by status to a running microphone, a failure or
 * a discard. A start puts the recorder into meeting mode and marks itself as in flight, readies
 * the engines, and only then opens the microphone. Tests that need to act in between hold it with
 * prepareGate, which has to be set before the start is called. The wait after a microphone failure
 * runs on the manual clock, so it ends only when a test advances it. A start that fails or is
 * discarded has to leave the harness idle() with no spill files.
 */
#include "TalkTestSupport.h"

#include "audio/ChunkedTranscriptionScheduler.h"
#include "audio/VADDetector.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QThread>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace mb::test {
namespace {

using namespace std::chrono_literals;

// The controller with a session-capable fake microphone whose spills go to a real folder.
struct SessionHarness : TalkHarness {
    // The folder has to exist and be known to the recorder before a start, because the spill is
    // created there.
    SessionHarness() {
        spills = dir.filePath(QStringLiteral("MeetingSpills"));
        QDir().mkpath(spills);
        recorder->spillFolder = spills;
    }
    // Lists spills and their side files alike, so one session counts as two entries.
    QStringList spillFiles() const { return QDir(spills).entryList(QDir::Files, QDir::Name); }
    // Idle means that all three traces of a start are gone: meeting mode, the scheduler and the
    // in-flight marker. One left behind would show an incomplete undo.
    bool idle() const {
        return recorder->mode() == RecordingMode::talk && !controller->sessionCapture().meetingScheduler() &&
               !controller->sessionCapture().sessionStartInFlightSince();
    }
    QString spills;
};

// Gives an empty object when the file cannot be opened, so the caller's comparison fails with a
// readable message instead of a crash.
QJsonObject sideFile(const QString& audioURL) {
    QFile f(MeetingAudioBuffer::sideFileURL(audioURL));
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

TEST(SessionStart, IsRefusedUnlessReadyWithOnlyTheTwoLogLines) {
    const AppStatus refused[] = {AppStatus::recording(), AppStatus::processing(),
                                 AppStatus::launching(QStringLiteral("Preparing speech model...")),
                                 AppStatus::error(QStringLiteral("broken"))};
    for (const AppStatus& s : refused) {
        SessionHarness h;
        h.status->setStatus(s);
        // Created after the status is set, right before the call, so that the captured lines
        // belong to the start.
        LogCapture log;
        runTask(h.controller->startMeetingRecording());
        const QString shown = statusLogText(s);
        EXPECT_TRUE(log.contains(QStringLiteral("▶ startMeetingRecording() ENTER — status=") + shown)) << shown.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("▶ startMeetingRecording() SKIPPED — not ready (status=") + shown + u')'));
        EXPECT_EQ(h.recorder->starts, 0);
        EXPECT_TRUE(h.idle());
        // A refusal must not touch the status: an error stays an error and a running capture keeps
        // running.
        EXPECT_EQ(h.status->status().kind(), s.kind());
        EXPECT_TRUE(h.spillFiles().isEmpty());
    }
}

TEST(SessionStart, RecordsIntoASpillWithTheSessionSettings) {
    SessionHarness h;
    h.settings->setInputLanguage(QStringLiteral("fr"));
    h.settings->setSoundFeedbackEnabled(true);
    h.controller->selectedDeviceIDProvider = [] { return std::optional<AudioDeviceID>(17); };
    // A banner about microphone access is out of date once the microphone starts, so the
    // successful start below has to remove it.
    h.status->setActionBanner(ActionBanner{ActionBanner::Kind::microphoneAccess(), QStringLiteral("denied")});
    // The start suspends at this gate, which gives the test a moment to look at the half-finished
    // state.
    h.prepareGate = std::make_shared<AsyncEvent>();
    auto starting = h.controller->startMeetingRecording();
    // While the engines are readied the start is in flight, and the session is already set up.
    ASSERT_TRUE(h.controller->sessionCapture().sessionStartInFlightSince().has_value());
    // Copied, because the marker is cleared when the start finishes and is still needed for the
    // comparison of dates.
    const QDateTime markedAt = *h.controller->sessionCapture().sessionStartInFlightSince();
    EXPECT_EQ(h.recorder->mode(), RecordingMode::meeting);
    EXPECT_EQ(h.recorder->starts, 0);
    // Real time has to pass here: QDateTime counts whole milliseconds, and the check for a
    // strictly later start time could fail if both dates fell into the same one.
    QThread::msleep(20);
    h.prepareGate->set();
    runTask(std::move(starting));

    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::recording);
    EXPECT_EQ(h.recorder->starts, 1);
    EXPECT_EQ(h.recorder->selectedDeviceID(), std::optional<AudioDeviceID>(17));
    // Tests only that a level callback is installed, not what it does.
    EXPECT_TRUE(bool(h.recorder->onAudioLevel()));
    ASSERT_TRUE(h.status->recordingStartTime().has_value());
    EXPECT_GT(*h.status->recordingStartTime(), markedAt) << "a fresh date, not the start marker's";
    EXPECT_EQ(h.status->liveTranscriptionText(), QString());
    EXPECT_FALSE(h.status->actionBanner().has_value());
    EXPECT_EQ(h.startSounds, 1);
    EXPECT_EQ(h.status->backendLog().value(h.status->backendLog().size() - 1),
              QString::fromUtf8("Session recording… transcript assembles when you stop."));
    // The marker covers the start alone. If it stayed set, the next start would be refused as
    // already in flight.
    EXPECT_FALSE(h.controller->sessionCapture().sessionStartInFlightSince().has_value());
    EXPECT_FALSE(h.controller->sessionCapture().meetingIngestTask().has_value());

    const auto& scheduler = h.controller->sessionCapture().meetingScheduler();
    ASSERT_TRUE(scheduler);
    EXPECT_EQ(scheduler->backpressureThreshold, 4194304);
    EXPECT_EQ(scheduler->segmentTimeout, std::chrono::nanoseconds(60s));
    EXPECT_EQ(scheduler->backpressureMaxWaits, 200);

    ASSERT_TRUE(h.recorder->meetingBuffer());
    // Read while the session is still recording, so the language and format must be on disk from
    // the start and not only after the stop.
    const QJsonObject side = sideFile(h.recorder->meetingBuffer()->fileURL());
    EXPECT_EQ(side.value(QStringLiteral("language")).toString(), QStringLiteral("fr"));
    EXPECT_EQ(side.value(QStringLiteral("formatID")).toString(), h.formats->activeFormat().id);
    EXPECT_EQ(side.value(QStringLiteral("version")).toInt(), 2);
}

TEST(SessionStart, ASecondStartWhileOneIsInFlightIsRefused) {
    SessionHarness h;
    h.prepareGate = std::make_shared<AsyncEvent>();
    auto first = h.controller->startMeetingRecording();
    // A copy, not a reference, so that a scheduler replaced by the second start would show up in
    // the comparison below.
    const auto scheduler = h.controller->sessionCapture().meetingScheduler();
    LogCapture log;
    auto second = h.controller->startMeetingRecording();
    // Ready although the gate is still closed: the refusal comes before the preparation and does
    // not wait for the first start.
    EXPECT_TRUE(second.isReady());
    EXPECT_TRUE(log.contains(QStringLiteral("▶ startMeetingRecording() SKIPPED — a session start is already in flight")));
    EXPECT_EQ(h.controller->sessionCapture().meetingScheduler(), scheduler);
    h.prepareGate->set();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(h.recorder->starts, 1);
    EXPECT_EQ(h.spillFiles().size(), 2) << "one spill and its side file";
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::recording);
}

TEST(SessionStart, ALanguageBannerStaysAndNoDeviceProviderMeansTheDefaultInput) {
    SessionHarness h;
    // A device left over from before. The nullopt expected below shows that the start resets the
    // choice when no provider is set, instead of keeping 5.
    h.recorder->setSelectedDeviceID(5);
    // Unlike the microphone access banner, this one is not settled by a working microphone, so the
    // start has to leave it alone.
    const ActionBanner mismatch{ActionBanner::Kind::languageMismatch(QStringLiteral("en")), QStringLiteral("Spoken English")};
    h.status->setActionBanner(mismatch);
    runTask(h.controller->startMeetingRecording());
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::recording);
    EXPECT_EQ(h.recorder->selectedDeviceID(), std::nullopt);
    ASSERT_TRUE(h.status->actionBanner().has_value());
    EXPECT_TRUE(h.status->actionBanner()->kind.is(ActionBanner::Kind::Case::languageMismatch));
}

TEST(SessionStart, TheChunkingSensitivityFollowsTheSetting) {
    // Pairs of setting and expected multiplier. 0, 1 and 2 give 2.5, 4.0 and 6.0; 7 is outside
    // that range and falls back to 4.0, the value for 1.
    const std::pair<int, float> cases[] = {{0, 2.5f}, {1, 4.0f}, {2, 6.0f}, {7, 4.0f}};
    for (const auto& [setting, expected] : cases) {
        SessionHarness h;
        h.settings->setVadSensitivity(setting);
        runTask(h.controller->startMeetingRecording());
        EXPECT_FLOAT_EQ(h.recorder->vad().sensitivityMultiplier(), expected) << setting;
        // The silence length stays at 2.5 seconds in every row; only the multiplier follows the
        // setting.
        EXPECT_DOUBLE_EQ(h.recorder->vad().silenceSeconds(), 2.5) << setting;
        EXPECT_FALSE(h.recorder->vad().hasSilenceCallback()) << setting;
    }
}

TEST(SessionStart, AFailedPreparationUndoesTheStartWithoutOpeningTheMicrophone) {
    SessionHarness h;
    // Runs as part of the preparation and turns the status into an error, so the start has to look
    // at the status again before it opens the microphone.
    h.onPrepared = [&h](RecordingMode) {
        h.status->setStatus(AppStatus::error(QStringLiteral("The speech model failed to load.")));
    };
    LogCapture log;
    runTask(h.controller->startMeetingRecording());
    EXPECT_EQ(h.recorder->starts, 0);
    EXPECT_TRUE(h.idle());
    // The undo keeps the text set during the preparation; a return to ready would hide the reason
    // from the user.
    EXPECT_EQ(h.status->status().text(), QStringLiteral("The speech model failed to load."));
    EXPECT_TRUE(h.spillFiles().isEmpty());
    // That log line belongs to microphone failures, and here the microphone was never tried.
    EXPECT_FALSE(log.contains(QStringLiteral("startMeetingRecording: FAILED")));
}

// Each failure of the microphone: its text as status and toast, the access banner only for a
// refused permission, a start that returns at once, and the status back to ready 3 s later.
TEST(SessionStart, AMicrophoneFailureReportsItsTextAndBacksOffOnItsOwn) {
    struct Case {
        // Without a value the row throws an AudioEngineStartException instead of an AudioError.
        std::optional<AudioError> error;
        bool banner;
    };
    const Case cases[] = {{AudioError::formatError, false},     {AudioError::converterError, false},
                          {AudioError::noMicrophone, false},    {AudioError::microphoneDenied, true},
                          {AudioError::microphoneRestricted, true}, {std::nullopt, false}};
    for (const Case& c : cases) {
        SessionHarness h;
        if (c.error)
            h.recorder->startError = *c.error;
        else
            h.recorder->startException = std::make_exception_ptr(AudioEngineStartException(
                AudioEngineError{-10877, QStringLiteral("pulse"), QStringLiteral("no connection")}));
        // For the engine exception the user sees a general sentence; its code and the words
        // "pulse" and "no connection" must not appear in it.
        const QString text =
            c.error ? audioErrorUserText(*c.error)
                    : QString::fromUtf8("The microphone could not start — try again, or choose another microphone in Settings.");
        LogCapture log;
        auto starting = h.controller->startMeetingRecording();
        // The three-second wait must not be part of this task: the manual clock stands still here,
        // so a start that awaited it would not be ready.
        ASSERT_TRUE(starting.isReady()) << text.toStdString();
        runTask(std::move(starting));
        // The message function is also called directly with the same kind of exception, so the
        // status and the toast are tied to one source of text.
        EXPECT_EQ(RecordingController::microphoneStartFailureMessage(
                      c.error ? std::make_exception_ptr(AudioErrorException(*c.error)) : h.recorder->startException),
                  text);
        EXPECT_TRUE(log.contains(QStringLiteral("▶ startMeetingRecording: FAILED — ")));
        EXPECT_EQ(h.status->status().kind(), AppStatus::Case::error);
        EXPECT_EQ(h.status->status().text(), text);
        // value(0) gives an empty string when there was no toast, so the check fails without
        // reading past the end.
        EXPECT_EQ(h.toasts.value(0), text);
        EXPECT_EQ(h.status->actionBanner().has_value(), c.banner) << text.toStdString();
        EXPECT_TRUE(h.idle());
        EXPECT_TRUE(h.spillFiles().isEmpty());

        // Stops one nanosecond short of three seconds, and the next step adds it. The pair fixes
        // the limit on both sides: still an error with no drain before, ready with one drain
        // after.
        h.manual.advance(3s - 1ns);
        EXPECT_EQ(h.status->status().kind(), AppStatus::Case::error);
        EXPECT_EQ(h.drains, 0);
        h.manual.advance(1ns);
        EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready) << text.toStdString();
        EXPECT_EQ(h.drains, 1);
        EXPECT_EQ(h.status->actionBanner().has_value(), c.banner) << "the banner outlives the back-off";
    }
}

TEST(SessionStart, TheBackOffLeavesACaptureStartedMeanwhileAlone) {
    SessionHarness h;
    h.recorder->startError = AudioError::noMicrophone;
    runTask(h.controller->startMeetingRecording());
    h.manual.advance(1s);
    // Clears the injected failure so that the second start succeeds.
    h.recorder->startError.reset();
    // Needed because a start is refused while the status is still an error.
    h.status->setStatus(AppStatus::ready());  // the user picked another microphone…
    runTask(h.controller->startMeetingRecording());  // …and started again
    ASSERT_EQ(h.status->status().kind(), AppStatus::Case::recording);
    // One second has already passed, so these two bring the first failure's wait to its end at 3
    // s, now in the middle of the new recording.
    h.manual.advance(2s);
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::recording);
    EXPECT_EQ(h.drains, 1) << "the deferred reloads are offered all the same";
}

TEST(SessionStart, ADiscardDuringThePreparationDropsTheCaptureOnceTheMicrophoneRuns) {
    SessionHarness h;
    int toggleResets = 0;
    h.controller->onResetToggleState = [&] { ++toggleResets; };
    // The key went down 50 ms before the start on the same manual clock that the controller uses.
    const auto keyDown = h.manual.now() - 50ms;
    h.prepareGate = std::make_shared<AsyncEvent>();
    auto starting = h.controller->startMeetingRecording();
    // There is no capture to stop yet, so the discard only leaves a request, which the start picks
    // up once the microphone runs.
    runTask(h.controller->discardSessionStartedByCombination(keyDown));
    EXPECT_TRUE(h.controller->sessionCapture().discardRequestedDuringSessionStart());
    LogCapture log;
    h.prepareGate->set();
    runTask(std::move(starting));

    EXPECT_EQ(h.recorder->starts, 1) << "the microphone still starts";
    // The microphone was opened and has to be closed again, so one start is matched by one stop.
    EXPECT_EQ(h.recorder->meetingStops, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("■ Session discarded — the Talk key was part of a key combination")));
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
    EXPECT_FALSE(h.status->recordingStartTime().has_value());
    // The request is honoured before the start sound, so the user hears nothing of a session that
    // is dropped.
    EXPECT_EQ(h.startSounds, 0);
    EXPECT_EQ(toggleResets, 1);
    EXPECT_EQ(h.drains, 1);
    EXPECT_TRUE(h.idle());
    // The discard has to delete the side file along with the spill, as either one would show up in
    // this list.
    EXPECT_TRUE(h.spillFiles().isEmpty()) << h.spillFiles().join(u' ').toStdString();
}

}  // namespace
}  // namespace mb::test
