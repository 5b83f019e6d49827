// Who may stop a capture, and the caps that stop one by themselves: the dispatcher over
// both kinds of capture, the hold-tap hint, the quick cap, the session caps and the
// discard of a session a key combination started.
#include "SessionStopHarness.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace mb::test {
namespace {

using namespace std::chrono_literals;

// The %1 takes the name from captureStopTriggerName. The same text is looked for after accepted
// triggers too, where it must be absent, so it has to stay equal to the line the dispatcher logs.
const QString sessionIgnored = QStringLiteral("■ %1 ignored — a session is running, only the user stops it");

// Runs a task to its end while the manual clock's sleepers are let go one second at a time.
template <class T> void finish(SessionStopHarness& h, QCoro::Task<T> task) {
    // Measures real time, since the manual clock moves only when this loop moves it. A task that
    // hangs ends the loop after 20 seconds instead of blocking the test run.
    QElapsedTimer guard;
    guard.start();
    while (!task.isReady() && guard.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The clock moves only while something sleeps on it, so work that just needs event loop
        // turns does not use up manual time.
        if (h.manual.sleeperCount() > 0) h.manual.advance(1s);
    }
    // On failure this returns from finish alone, so an unfinished task is not handed to runTask;
    // the calling test goes on with its own expectations.
    ASSERT_TRUE(task.isReady());
    runTask(std::move(task));
}

TEST(StopTriggers, TheDispatcherStopsASessionOnlyForTheUserOrALostDevice) {
    struct Case {
        CaptureStopTrigger trigger;
        bool sessionStops;
    };
    const Case cases[] = {
        {CaptureStopTrigger::talkKeyRelease, true},
        {CaptureStopTrigger::vadSilence, false},
        {CaptureStopTrigger::quickCap, false},
        {CaptureStopTrigger::audioDeviceLost, true},
    };
    for (const Case& c : cases) {
        const QString name = captureStopTriggerName(c.trigger);
        SCOPED_TRACE(name.toStdString());
        // A new harness for each trigger, because an accepted stop ends the session that the next
        // case needs.
        SessionStopHarness h;
        h.setDiarization(false);
        h.speech->defaultText = QStringLiteral("hello there");
        h.startSession(2.0);
        LogCapture log;
        // Driven by finish rather than plain runTask, so that a sleep on the manual clock inside
        // the stop is let run out.
        finish(h, h.controller->stopCapture(c.trigger));
        EXPECT_EQ(h.recorder->meetingStops, c.sessionStops ? 1 : 0);
        EXPECT_EQ(h.meetingStore.meetings().size(), c.sessionStops ? 1 : 0);
        // The two sides are opposites: a refused trigger must leave the line in the log, an
        // accepted one must not.
        EXPECT_EQ(log.contains(sessionIgnored.arg(name)), !c.sessionStops);
        if (!c.sessionStops) {
            EXPECT_EQ(h.status->status().kind(), AppStatus::Case::recording) << "the session goes on";
            EXPECT_TRUE(h.spillOnDisk());
        }
    }
}

TEST(StopTriggers, TheDispatcherStopsATalkCaptureForEveryTriggerButAQuickCapUnderTheSessionProfile) {
    struct Case {
        const char* name;
        CaptureStopTrigger trigger;
        RecordingMode profile;
        bool recording;  // the capture still records when the trigger comes
        bool talkStops;
        QString logLine;
    };
    // An empty logLine means that no particular line is asked for. The two quick cap refusals
    // differ in their cause: one finds a session profile, the other finds no capture recording any
    // more.
    const Case cases[] = {
        {"key release", CaptureStopTrigger::talkKeyRelease, RecordingMode::talk, true, true, {}},
        {"silence", CaptureStopTrigger::vadSilence, RecordingMode::talk, true, true, {}},
        {"quick cap", CaptureStopTrigger::quickCap, RecordingMode::talk, true, true,
         QStringLiteral("■ Quick-recording cap reached — stopping and transcribing")},
        {"quick cap under the session profile", CaptureStopTrigger::quickCap, RecordingMode::meeting, true, false,
         QStringLiteral("■ quickCap ignored — the capture profile names a session")},
        {"quick cap after the capture ended", CaptureStopTrigger::quickCap, RecordingMode::talk, false, false, {}},
        {"lost device", CaptureStopTrigger::audioDeviceLost, RecordingMode::talk, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TalkHarness h;
        h.start();
        ASSERT_EQ(h.status->status().kind(), AppStatus::Case::recording);
        // Set after the start, so the running capture is still a dictation while the profile
        // already names the case's mode.
        h.status->setRecordingMode(c.profile);
        // Only the status changes here; the recorder is not told to stop. A count of zero stops
        // below therefore shows that the late trigger itself did nothing.
        if (!c.recording) h.status->setStatus(AppStatus::ready());
        LogCapture log;
        runTask(h.controller->stopCapture(c.trigger));
        EXPECT_EQ(h.recorder->stops, c.talkStops ? 1 : 0);
        if (!c.logLine.isEmpty()) EXPECT_TRUE(log.contains(c.logLine)) << c.logLine.toStdString();
        // The refusal under a session profile also contains "ignored", but goes on with "the
        // capture profile names a session", so this check holds for that case as well.
        EXPECT_FALSE(log.contains(QStringLiteral("ignored — a session is running")));
    }
}

TEST(StopTriggers, OnlyAHoldModeReleaseSoonerThanThreeTenthsOfASecondShowsTheHoldHint) {
    struct Case {
        std::chrono::milliseconds held;
        bool toggleMode;
        bool hint;
    };
    // The limit is exclusive: 290 ms gives the hint, exactly 300 ms does not. The 100 ms press is
    // short enough but is made in toggle mode, where a quick release is normal use.
    const Case cases[] = {{290ms, false, true}, {300ms, false, false}, {1200ms, false, false}, {100ms, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.held.count()) + (c.toggleMode ? " ms, toggle mode" : " ms, hold mode"));
        TalkHarness h;
        h.settings->setHotkeyToggleMode(c.toggleMode);
        h.start();
        // The manual clock gives the exact length of the press, which the 300 ms edge case depends
        // on.
        h.manual.advance(c.held);
        runTask(h.controller->stopCapture(CaptureStopTrigger::talkKeyRelease));
        // Comparing the whole list also catches a hint that is reported twice.
        EXPECT_EQ(h.holdTaps, c.hint ? QStringList{RecordingController::holdTapHint()} : QStringList());
        EXPECT_EQ(h.toasts.contains(RecordingController::holdTapHint()), c.hint);
    }
}

TEST(StopTriggers, AReleaseThatFindsNoRecordingLeavesTheHoldTapAsItWas) {
    TalkHarness h;
    h.start();
    h.manual.advance(100ms);
    h.status->setStatus(AppStatus::processing());  // the capture is already being stopped
    // The press is 100 ms old and would count as a tap by its length; only the processing status
    // keeps it from being noted.
    h.controller->noteHoldTap();
    EXPECT_FALSE(h.controller->talkCapture().talkStopWasHoldTap());
    // The clock has not moved since, so the status is the one thing that differs between the two
    // calls.
    h.status->setStatus(AppStatus::recording());
    h.controller->noteHoldTap();
    EXPECT_TRUE(h.controller->talkCapture().talkStopWasHoldTap());
}

// The quick cap's sleep, recorded and held until the test lets it end. A sleep still held when
// the case ends is ended then, as not elapsed, so that no cap task outlives its case.
struct HeldSleeps {
    // One entry for each sleep asked for, in order, added at the call itself, so a test can check
    // it without letting the sleep end.
    std::vector<double> requested;
    std::vector<std::shared_ptr<AsyncEvent>> gates;
    // Shared with each sleeping coroutine, so the flag can still be read if one resumes after this
    // struct is gone.
    std::shared_ptr<bool> over = std::make_shared<bool>(false);
    HeldSleeps() = default;
    // A copy would share the gates and the flag, and its destructor would end sleeps that the
    // original still holds.
    HeldSleeps(const HeldSleeps&) = delete;
    HeldSleeps& operator=(const HeldSleeps&) = delete;
    // The flag is set before the gates open, so that a sleep resumed by its gate already sees it
    // and returns false. In the other order it could report that its time had elapsed and set off
    // a stop during teardown.
    ~HeldSleeps() {
        *over = true;
        for (const auto& gate : gates) gate->set();
    }
    std::function<QCoro::Task<bool>(double, CancellationToken)> function() {
        // The returned function keeps a pointer to this object and must not be called after it is
        // destroyed.
        return [this](double seconds, CancellationToken token) -> QCoro::Task<bool> {
            requested.push_back(seconds);
            auto gate = std::make_shared<AsyncEvent>();
            gates.push_back(gate);
            // The coroutine takes what it needs as parameters, which are copied into its frame.
            // Captures would live in the temporary lambda, which is gone by the time the gate
            // opens.
            return [](std::shared_ptr<AsyncEvent> g, std::shared_ptr<bool> ended, CancellationToken t) -> QCoro::Task<bool> {
                co_await *g;
                // True means the time ran out. Cancelling the token does not wake the sleep by
                // itself; it only turns the result to false once the gate is set.
                co_return !t.isCancelled() && !*ended;
            }(gate, over, token);
        };
    }
};

TEST(StopTriggers, TheQuickCapWaitsTheSetSecondsOnlyWhenTheyArePositive) {
    for (double seconds : {0.0, -5.0, 45.0}) {
        SCOPED_TRACE(seconds);
        TalkHarness h;
        // Declared after the harness and so destroyed before it: held sleeps are released while
        // the controller still exists.
        HeldSleeps sleeps;
        h.controller->quickRecordingCapSleep = sleeps.function();
        h.settings->setMaxQuickRecordingSeconds(seconds);
        h.start();
        if (seconds > 0) {
            // Equality with a one-element list checks both the length of the sleep and that it was
            // asked for just once.
            EXPECT_EQ(sleeps.requested, std::vector<double>{seconds});
        } else {
            EXPECT_TRUE(sleeps.requested.empty());
        }
    }
}

TEST(StopTriggers, TheQuickCapStopsTheDictationInATaskOfItsOwn) {
    TalkHarness h;
    HeldSleeps sleeps;
    h.controller->quickRecordingCapSleep = sleeps.function();
    h.settings->setMaxQuickRecordingSeconds(120);
    h.recorder->samples = tone(2.0);
    // Holds back the engine's result, so the stop stays in progress long enough to look at the cap
    // task meanwhile.
    auto finalPass = std::make_shared<AsyncEvent>();
    h.engine->script.push_back({{segment(0, 2, QStringLiteral("capped words"))}, finalPass});
    h.start();
    ASSERT_EQ(sleeps.gates.size(), 1u);
    // A handle of the test's own, so the task can still be asked about after the stop has changed
    // what the controller keeps.
    const DetachedTask cap = *h.controller->talkCapture().quickRecordingCapTask();
    LogCapture log;
    // Ends the cap's sleep as elapsed, since neither the token nor the flag is set. No manual time
    // needs to pass for it.
    sleeps.gates.front()->set();
    for (int i = 0; i < 20 && !h.status->status().is(AppStatus::Case::processing); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(h.status->status().kind(), AppStatus::Case::processing) << "the Talk stop is under way";
    // The final pass is still gated here, so a cap task that awaited the stop could not have ended
    // yet.
    EXPECT_TRUE(cap.hasEnded()) << "the cap task does not wait for the stop it ordered";
    EXPECT_TRUE(h.controller->talkCapture().capTriggeredStop());
    EXPECT_TRUE(log.contains(QStringLiteral("■ Quick-recording cap reached — stopping and transcribing")));
    finalPass->set();
    // The rest of the stop may sleep on the manual clock, so each turn also moves it by 100 ms, 20
    // seconds at the most.
    for (int i = 0; i < 200 && !h.status->status().is(AppStatus::Case::ready); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        h.manual.advance(100ms);
    }
    EXPECT_EQ(h.recorder->stops, 1);
}

// The session caps over the manual clock, with the seconds each wait asked for.
struct CapHarness : SessionStopHarness {
    std::vector<double> waits;
    CapHarness() {
        // Notes the wait, then sleeps for real on the manual clock, so a cap runs out only when a
        // test moves that clock far enough.
        controller->sessionRecordingCapSleep = [this](double seconds, CancellationToken token) {
            waits.push_back(seconds);
            return RecordingController::sleepSeconds(manual.clock(), seconds, std::move(token));
        };
        setDiarization(false);
        speech->defaultText = QStringLiteral("we planned the week");
        status->setRecordingMode(RecordingMode::meeting);
    }
    // Several turns, because work queued on the main thread may queue more work as it runs.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // A session with a second of audio; the caps are armed once the main thread has run.
    void begin() {
        runTask(controller->startMeetingRecording());
        ASSERT_EQ(status->status().kind(), AppStatus::Case::recording);
        std::vector<qint16> pcm(16000, 1000);
        // The length is given in bytes: 16000 samples of two bytes make 32000.
        recorder->meetingBuffer()->append(pcm.data(), qint64(pcm.size()) * 2);
        spillURL = recorder->meetingBuffer()->fileURL();
        settle();
    }
    // Moves the clock on in large steps, letting the main thread run between them.
    void pass(std::chrono::seconds by) {
        // Small enough steps to let a follow-up sleep be armed soon after the one before it ends.
        // For 5399 s the loop makes 89 full steps and a last one of 59 s, so it does not
        // overshoot.
        const auto step = 60s;
        for (auto left = by; left.count() > 0; left -= step) {
            manual.advance(std::min(left, step));
            settle();
        }
    }
    QString warning(int warn, int stop) const {
        return QStringLiteral("Session running for %1 min — it stops automatically after %2 min.").arg(warn).arg(stop);
    }
    QString stopped(int stop) const { return QStringLiteral("Session stopped automatically after %1 min.").arg(stop); }
    void finishCapStop() {
        QElapsedTimer guard;
        guard.start();
        // The stop task is looked up anew on each turn, since it may not exist yet when the wait
        // begins; both its existence and its end are needed.
        while (!(controller->sessionCapture().sessionCapStopTask() &&
                 controller->sessionCapture().sessionCapStopTask()->hasEnded()) &&
               guard.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (manual.sleeperCount() > 0) manual.advance(1s);
        }
    }
};

TEST(SessionCaps, ATwoHourSessionIsWarnedAtNinetyMinutesAndStoppedAtOneHundredTwenty) {
    CapHarness h;
    h.begin();
    ASSERT_EQ(h.waits, std::vector<double>{5400});
    LogCapture log;
    // One second short of the 5400 s warning; the next single second must bring it, which pins the
    // moment exactly.
    h.pass(5399s);
    EXPECT_FALSE(h.toasts.contains(h.warning(90, 120)));
    h.pass(1s);
    EXPECT_TRUE(h.toasts.contains(h.warning(90, 120)));
    EXPECT_TRUE(h.controller->sessionCapture().sessionWarnFired());
    EXPECT_TRUE(log.contains(QStringLiteral("⏱ Session-recording warn threshold reached")));
    // The second sleep covers only what is left after the warning: 7200 - 5400 = 1800 s.
    EXPECT_EQ(h.waits, (std::vector<double>{5400, 1800}));
    h.pass(1800s);
    EXPECT_TRUE(h.toasts.contains(h.stopped(120)));
    EXPECT_TRUE(h.controller->sessionCapture().sessionCapTriggeredStop());
    EXPECT_TRUE(log.contains(QStringLiteral("■ Session-recording cap reached — stopping and summarizing")));
    // The toast appears before the stop has finished its work, so the stored meeting and the
    // removed spill can be checked only after this wait.
    h.finishCapStop();
    EXPECT_EQ(h.meetingStore.meetings().size(), 1) << "stored like a stop by the user";
    EXPECT_FALSE(h.spillOnDisk());
    EXPECT_FALSE(h.controller->sessionCapture().sessionRecordingCapTask()) << "the cap goes with the recording";
}

TEST(SessionCaps, AWarningTimeOfZeroOrNotBelowTheStopGivesNoWarning) {
    struct Case {
        double warn, stop;
        std::vector<double> waits;
    };
    // The last column lists the sleeps expected. Without a usable warning there is one sleep for
    // the whole time to the stop; a stop time of zero or less arms nothing, even with a warning
    // time of 60.
    const Case cases[] = {
        {0, 7200, {7200}}, {7200, 7200, {7200}}, {9000, 7200, {7200}}, {-1, 600, {600}}, {60, 0, {}}, {60, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.warn) + " / " + std::to_string(c.stop));
        CapHarness h;
        // Both times are set before the session begins, because the caps are armed from them at
        // its start.
        h.controller->sessionRecordingWarnSeconds = c.warn;
        h.controller->sessionRecordingStopSeconds = c.stop;
        h.begin();
        EXPECT_EQ(h.waits, c.waits);
        if (c.waits.empty()) continue;
        h.pass(std::chrono::seconds(qint64(c.stop)));
        EXPECT_FALSE(h.controller->sessionCapture().sessionWarnFired());
        EXPECT_TRUE(h.toasts.contains(h.stopped(int(c.stop / 60))));
        for (const QString& t : h.toasts) EXPECT_FALSE(t.startsWith(QStringLiteral("Session running for")));
        h.finishCapStop();
    }
}

TEST(SessionCaps, AUserStopAtEightyNineMinutesShowsNeitherTextAndTheNextSessionCountsAfresh) {
    CapHarness h;
    h.begin();
    // This is 5340 s, one minute before the warning is due.
    h.pass(89 * 60s);
    h.stop();
    h.settle();
    EXPECT_FALSE(h.controller->sessionCapture().sessionRecordingCapTask());
    // Brings the clock to 8940 s from the first start, past both the 5400 s and the 7200 s mark,
    // so a timer that survived the stop would show its text.
    h.pass(3600s);
    for (const QString& t : h.toasts) {
        EXPECT_FALSE(t.startsWith(QStringLiteral("Session running for"))) << t.toStdString();
        EXPECT_FALSE(t.startsWith(QStringLiteral("Session stopped automatically"))) << t.toStdString();
    }
    // Drops the first session's entry, so that what follows belongs to the second session alone.
    h.waits.clear();
    h.begin();
    EXPECT_EQ(h.waits, std::vector<double>{5400}) << "armed anew from its own start";
    // A change that keeps the session recording leaves the schedule as it is.
    h.status->setStatus(AppStatus::recording());
    h.status->setRecordingMode(RecordingMode::meeting);
    h.settle();
    // Arming again would have added a second entry.
    EXPECT_EQ(h.waits, std::vector<double>{5400});
}

TEST(SessionCaps, APromotedDictationIsArmedWhenItsModeBecomesASession) {
    CapHarness h;
    // Undoes the session mode that the harness constructor sets, so the capture begins as a plain
    // dictation.
    h.status->setRecordingMode(RecordingMode::talk);
    h.settle();
    h.start();
    h.settle();
    EXPECT_TRUE(h.waits.empty()) << "a dictation has no session caps";
    h.status->setRecordingMode(RecordingMode::meeting);  // what a promotion does, the status staying recording
    h.settle();
    EXPECT_EQ(h.waits, std::vector<double>{5400});
    EXPECT_TRUE(h.controller->sessionCapture().sessionRecordingCapTask());
    h.status->setRecordingMode(RecordingMode::talk);
    h.settle();
    EXPECT_FALSE(h.controller->sessionCapture().sessionRecordingCapTask()) << "the mode left the session";
}

TEST(SessionCaps, TheCapTimersEndWithTheirController) {
    // A cap timer left waiting when its controller goes is never woken again: it would hold
    // its frame for the rest of the program.
    CapHarness session;
    session.begin();
    // Copied before the reset, since the controller that holds the original is destroyed on the
    // next line.
    const DetachedTask sessionCap = *session.controller->sessionCapture().sessionRecordingCapTask();
    session.controller.reset();
    // The clock has not moved and no events were processed since the reset, so the task was ended
    // by the destruction and not by its sleep running out.
    EXPECT_TRUE(sessionCap.hasEnded());

    TalkHarness talk;
    talk.settings->setMaxQuickRecordingSeconds(120);
    talk.start();
    const DetachedTask quickCap = *talk.controller->talkCapture().quickRecordingCapTask();
    talk.controller.reset();
    EXPECT_TRUE(quickCap.hasEnded());
}

// The window of a key-combination discard: one second from the session's start, which must
// come after the key went down; measured on the monotonic clock, whatever the wall clock does.
TEST(CombinationDiscard, DropsOnlyASessionThisPressStartedWithinOneSecond) {
    struct Case {
        std::chrono::milliseconds startAfterKeyDown;
        std::chrono::milliseconds elapsed;
        bool discarded;
    };
    // Both edges count as inside: exactly 1000 ms is discarded, and so is a start at the very
    // moment of the key press. With -100 ms the session was already running when the key went
    // down, so it is kept.
    const Case cases[] = {
        {50ms, 800ms, true}, {50ms, 1000ms, true}, {50ms, 1200ms, false}, {-100ms, 500ms, false}, {0ms, 0ms, true},
    };
    for (bool inFlight : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(inFlight ? "start in flight, " : "recording, ") +
                         std::to_string(c.startAfterKeyDown.count()) + " ms after key-down, " +
                         std::to_string(c.elapsed.count()) + " ms ago");
            SessionStopHarness h;
            // The wall clock jumps an hour back once the session began: nothing of it counts.
            bool jumped = false;
            h.controller->wallClock = [&h, &jumped] { return h.wallNow().addSecs(jumped ? -3600 : 0); };
            // The session starts at the clock's present time, so the key press is placed around
            // it: 50 ms puts it before the start, -100 ms puts it after.
            const auto keyDown = h.manual.now() - c.startAfterKeyDown;
            if (inFlight) {
                // Holds the start partway, so the discard arrives before the session is recording.
                h.prepareGate = std::make_shared<AsyncEvent>();
                auto starting = h.controller->startMeetingRecording();
                h.manual.advance(c.elapsed);
                jumped = true;
                runTask(h.controller->discardSessionStartedByCombination(keyDown));
                // During a start the discard is only noted. It returns while the gate is still
                // closed, and the start acts on it once it goes on.
                EXPECT_EQ(h.controller->sessionCapture().discardRequestedDuringSessionStart(), c.discarded);
                h.prepareGate->set();
                runTask(std::move(starting));
            } else {
                runTask(h.controller->startMeetingRecording());
                ASSERT_EQ(h.status->status().kind(), AppStatus::Case::recording);
                h.manual.advance(c.elapsed);
                jumped = true;
                runTask(h.controller->discardSessionStartedByCombination(keyDown));
            }
            EXPECT_EQ(h.status->status().kind(), c.discarded ? AppStatus::Case::ready : AppStatus::Case::recording);
            // Checks both ways: a discarded session leaves the folder empty, a kept one must still
            // have its files there.
            EXPECT_EQ(QDir(h.spills).entryList(QDir::Files).isEmpty(), c.discarded) << "no spill, no side file";
            // Holds for each case: a discarded session is not stored, and a kept one is still
            // recording.
            EXPECT_TRUE(h.meetingStore.meetings().isEmpty());
        }
    }
}

}  // namespace
}  // namespace mb::test
