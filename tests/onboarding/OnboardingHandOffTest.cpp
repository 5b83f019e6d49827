// The hand-off from the first-run window to the program's start: when closing the window
// starts the program, when it waits for the speech model, and that the window's completion
// runs once however the window is closed.
#include "OnboardingTestSupport.h"

#include "onboarding/OnboardingControllerStart.h"
#include "onboarding/OnboardingView.h"
#include "onboarding/OnboardingWindowController.h"

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// Counted in the log to tell which way the decision went: this line for a start made by the
// closing, the next one for a wait.
const QString kStartingNow = QStringLiteral("Onboarding closed before the ready step started the app — starting now (#718)");
const QString kDeferred =
    QStringLiteral("Onboarding closed while the speech model is missing or downloading — start deferred (#718)");
const QString kSmall = QStringLiteral("openai_whisper-small");

// A first run that chose Japanese (a Whisper language) with the small model active.
struct HandOff {
    // Declared before start, whose functions read it, and so destroyed after it.
    OnboardingWorld world;
    int starts = 0;
    std::shared_ptr<OnboardingControllerStart> start;

    // The language and the model are stored before the start object exists, so setting up the
    // scene is no change that it could react to. Both functions capture this, so a HandOff must
    // stay in place.
    HandOff() {
        world.settings.setInputLanguage(QStringLiteral("ja"));
        world.settings.setActiveWhisperModel(kSmall);
        start = std::make_shared<OnboardingControllerStart>(
            [this]() -> QCoro::Task<void> {
                // Counts runs of the start action itself, which is how a second start would be
                // noticed.
                ++starts;
                co_return;
            },
            [this] { return OnboardingControllerStart::readLiveModelState(world.settings, *world.models); });
    }
};

struct Step {
    const char* what;
    std::function<void(HandOff&)> act;
    // Both numbers are totals since the case began, not what this step added.
    int startsAfter;
    int deferralLinesAfter;
};

struct Case {
    const char* name;
    std::function<void(HandOff&)> before;  // what happened while the window was open
    std::vector<Step> after;               // what happens once it is closed
    // The count just after the closing, including a start that came before it.
    int startsAtClose;
    int deferralLinesAtClose;
    int startingNowLines;  // by the end
    // Has a default, so rows that do not wait for a declined model can leave it out.
    bool waitsForDeclinedModel = false;  // said at the close: nothing starts until the user fetches the model
};

// The download stays under way until the test ends it: finishDownloads(1) lets it succeed,
// finishDownloads(2) lets it fail.
void downloadRunning(HandOff& h) { h.world.models->startDownload(catalogueModel(kSmall)); }
// Sets the flag alone. Whether the model is on disk or downloading is independent of it, which is
// what the rows combine.
void declined(HandOff& h) { h.start->setDownloadDeclined(true); }

}  // namespace

TEST(OnboardingHandOff, ClosingStartsAtOnceOrWaitsForTheSpeechModel) {
    // In the longest row the closing logs the first deferral; a new language makes it 2 and a new
    // model 3. Then the model arrives: the program starts and the count stays at 3. A failed
    // download starts the program unless the user had declined, in which case the wait goes on.
    const std::vector<Case> cases = {
        {"nothing running, nothing declined", [](HandOff&) {}, {}, 1, 0, 1},
        {"model on disk", [](HandOff& h) { h.world.placeWhisperModel(kSmall); }, {}, 1, 0, 1},
        {"declined but the model is on disk", [](HandOff& h) { h.world.placeWhisperModel(kSmall); declined(h); }, {}, 1, 0, 1},
        {"download running, then it ends well",
         downloadRunning,
         {{"the download ends", [](HandOff& h) { ASSERT_TRUE(h.world.finishDownloads(1)); }, 1, 1}},
         0, 1, 1},
        {"download running, then it fails: the program starts anyway",
         downloadRunning,
         {{"the download fails", [](HandOff& h) { ASSERT_TRUE(h.world.finishDownloads(2)); }, 1, 1}},
         0, 1, 1},
        {"declined and missing: every change decides again, until the model is there",
         declined,
         {{"another Whisper language", [](HandOff& h) { h.world.settings.setInputLanguage(QStringLiteral("ko")); }, 0, 2},
          {"another Whisper model", [](HandOff& h) { h.world.settings.setActiveWhisperModel(QStringLiteral("openai_whisper-large-v3_turbo")); }, 0, 3},
          {"the model it now names arrives",
           [](HandOff& h) { h.world.placeWhisperModel(QStringLiteral("openai_whisper-large-v3_turbo")); }, 1, 3}},
         0, 1, 1, true},
        {"a download started elsewhere while declined, then ending without the model",
         declined,
         {{"a download starts", downloadRunning, 0, 2},
          {"it fails: still declined and missing", [](HandOff& h) { ASSERT_TRUE(h.world.finishDownloads(2)); }, 0, 3}},
         0, 1, 0, true},
        {"declined while a download runs: that download is awaited", [](HandOff& h) { declined(h); downloadRunning(h); },
         {}, 0, 1, 0},
        {"the ready step already started the program",
         [](HandOff& h) { h.start->requestStart(); },
         {},
         1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        HandOff h;
        c.before(h);
        // Lets a start requested in the set-up run before it is counted.
        spinEvents();
        // Is 1 in the row where the ready step had already started the program and 0 in the
        // others.
        const int startsBefore = h.starts;
        int waiting = 0;
        // Connected before the closing, since the signal may come during it. The count is read
        // before the later steps, which may send it again.
        QObject::connect(h.start.get(), &OnboardingControllerStart::waitingForDeclinedModel, [&] { ++waiting; });
        h.start->onboardingClosed();
        // The start action runs on a later turn of the event loop, so the counts are read after
        // some turns.
        spinEvents(20);
        // With a start already made, max(1, 1) is 1, so a second start at the closing would fail.
        // A waiting row expects 0.
        EXPECT_EQ(h.starts, std::max(startsBefore, c.startsAtClose));
        EXPECT_EQ(logCount(log, kDeferred), c.deferralLinesAtClose);
        EXPECT_EQ(waiting > 0, c.waitsForDeclinedModel);
        for (const Step& s : c.after) {
            SCOPED_TRACE(s.what);
            s.act(h);
            spinEvents(20);
            EXPECT_EQ(h.starts, s.startsAfter);
            EXPECT_EQ(logCount(log, kDeferred), s.deferralLinesAfter);
        }
        // Read after the last step, so a start that ended a wait is included.
        EXPECT_EQ(logCount(log, kStartingNow), c.startingNowLines);
        // A second close, as from a second click, starts nothing more.
        const int starts = h.starts;
        h.start->onboardingClosed();
        spinEvents(20);
        // Checked just where the program has started. In rows that still wait, the second close is
        // made without an expectation on the count.
        if (starts > 0) EXPECT_EQ(h.starts, starts);
    }
}

// Traces the deferral lines with a declined Parakeet model: 1 at the closing, still 1 after a
// change of the Whisper model, 2 when a Whisper model arrives, and a start once the language makes
// Whisper the engine in effect.
TEST(OnboardingHandOff, TheDeferralWatchesTheWhisperModelOnlyWhileWhisperIsInEffect) {
    LogCapture log;
    HandOff h;
    h.world.settings.setInputLanguage(QStringLiteral("de"));  // Parakeet's, whose model is missing
    declined(h);
    h.start->onboardingClosed();
    spinEvents(20);
    ASSERT_EQ(logCount(log, kDeferred), 1);
    h.world.settings.setActiveWhisperModel(QStringLiteral("openai_whisper-large-v3_turbo"));
    spinEvents(20);
    EXPECT_EQ(logCount(log, kDeferred), 1) << "the Whisper model is not read while Parakeet is in effect";
    // The arrival of a model leads to a new decision even if it is not the one needed. Parakeet's
    // model is still missing, so the result is one more deferral line and no start.
    h.world.placeWhisperModel(QStringLiteral("openai_whisper-large-v3_turbo"));
    spinEvents(20);
    EXPECT_EQ(logCount(log, kDeferred), 2);
    EXPECT_EQ(h.starts, 0);
    // The switch finds the model that was both chosen and placed above, so this decision starts
    // the program and ends the wait.
    h.world.settings.setInputLanguage(QStringLiteral("ja"));  // Whisper now, and its model is there
    spinEvents(20);
    EXPECT_EQ(h.starts, 1);
    EXPECT_FALSE(h.start->isDeferred());
}

// The status that tells of the wait offers Reload Models, which runs the start sequence
// itself: the model that it fetches starts nothing a second time.
TEST(OnboardingHandOff, AStartBegunElsewhereEndsTheWaitForADeclinedModel) {
    HandOff h;
    declined(h);
    h.start->onboardingClosed();
    spinEvents(20);
    ASSERT_TRUE(h.start->isDeferred());
    // Ends the deferral without running the start action, since that start is under way elsewhere;
    // the count therefore stays at 0.
    h.start->noteStartBegan();
    EXPECT_FALSE(h.start->isDeferred());
    // During a wait this arrival would start the program, as in the table above. After the note it
    // must not.
    h.world.placeWhisperModel(kSmall);
    spinEvents(20);
    EXPECT_EQ(h.starts, 0);
}

// Stops between two moments: the deferral has ended, but no start has been requested yet. Both on
// the same turn would mean that the decision ran inside the signal.
TEST(OnboardingHandOff, TheReEvaluationNeverRunsInsideTheChangeSignal) {
    HandOff h;
    downloadRunning(h);
    h.start->onboardingClosed();
    ASSERT_TRUE(h.start->isDeferred());
    // Lets the download succeed without further waiting here, so that waitUntil() below can stop
    // as soon as the deferral is over.
    h.world.release->store(1);
    ASSERT_TRUE(waitUntil([&] { return !h.start->isDeferred(); }));
    // The connections are gone at the change; the decision comes on a later turn.
    EXPECT_FALSE(h.start->startRequested());
    spinEvents(20);
    EXPECT_TRUE(h.start->startRequested());
    EXPECT_EQ(h.starts, 1);
}

// ---- The window ----------------------------------------------------------------------------

namespace {

// Puts the real window controller over a HandOff. The controller comes second and is destroyed
// first, while the settings and models it was shown with still exist.
struct WindowWorld {
    HandOff h;
    OnboardingWindowController controller;
    int completions = 0;

    // Opens the window with a completion that counts itself and then does the hand-off; extra runs
    // last, when the closing has already been reported.
    void show(std::function<void()> extra = {}) {
        controller.show(h.world.settings, *h.world.models, h.world.status, h.start, [this, extra] {
            ++completions;
            // What the application does: the flag first, then the hand-off.
            h.world.settings.setOnboardingCompleted(true);
            h.start->onboardingClosed();
            // Calling an empty std::function throws, and the default argument is empty.
            if (extra) extra();
        });
    }
};

}  // namespace

// Closes the window at each of the three steps, with and without animation. Whichever step it is,
// there must be one completion, one start and a stored flag.
TEST(OnboardingWindow, TheCloseButtonEndsTheOnboardingOnceAtEveryStep) {
    for (int step = 0; step < 3; ++step)
        for (bool reduceMotion : {true, false}) {
            SCOPED_TRACE(testing::Message() << "step " << step << (reduceMotion ? ", reduce motion" : ", animated"));
            ScopedReduceMotion motion(reduceMotion);
            LogCapture log;
            WindowWorld w;
            if (step == 2)  // the Ready step finds its model, whichever this computer's memory picks
                for (const QString& m : {kSmall, QStringLiteral("openai_whisper-large-v3_turbo")}) w.h.world.placeWhisperModel(m);
            w.show();
            ASSERT_NE(w.controller.window(), nullptr);
            EXPECT_EQ(w.controller.window()->windowTitle(), QStringLiteral("Welcome to Murmurbridge"));
            EXPECT_EQ(w.controller.window()->size(), QSize(520, 580));
            auto* view = w.controller.window()->findChild<OnboardingView*>();
            ASSERT_NE(view, nullptr);
            // Step 0 stays on Welcome; two calls reach Ready.
            for (int i = 0; i < step; ++i) view->advance();
            // Gives the Ready step time to start the program, so that the closing finds it already
            // started.
            spinEvents(50);
            // Two clicks on the close button, the second during the fade.
            w.controller.window()->close();
            // With reduced motion the window is gone when close() returns; animated, it must still
            // exist, or the second click would test nothing.
            if (reduceMotion) EXPECT_EQ(w.controller.window(), nullptr) << "closed inside dismiss";
            else EXPECT_NE(w.controller.window(), nullptr) << "still fading";
            if (w.controller.window()) w.controller.window()->close();
            ASSERT_TRUE(waitUntil([&] { return w.controller.window() == nullptr && w.completions > 0; }));
            // Leaves time after the first completion for a second one to show itself.
            spinEvents(400);
            EXPECT_EQ(w.completions, 1);
            EXPECT_TRUE(w.h.world.settings.onboardingCompleted());
            // Reads the stored default too, since the setting in memory alone would not prove that
            // it was written.
            EXPECT_TRUE(w.h.world.defaults.boolValue(QStringLiteral("onboardingCompleted")).value_or(false));
            EXPECT_EQ(w.h.starts, 1) << "the Ready step or the close starts it, never both";
            // At Welcome and Setup the closing makes the start and logs it. At Ready the step has
            // made it, so the closing logs nothing.
            EXPECT_EQ(logCount(log, kStartingNow), step == 2 ? 0 : 1);
        }
}

// Replacing a window is not the end of the onboarding: the first completion must stay silent, also
// when the second window is dismissed.
TEST(OnboardingWindow, ASecondShowReplacesTheWindowWithoutCallingTheOldCompletion) {
    ScopedReduceMotion motion(true);
    WindowWorld w;
    int oldCompletions = 0;
    w.controller.show(w.h.world.settings, *w.h.world.models, w.h.world.status, w.h.start, [&] { ++oldCompletions; });
    // A QPointer turns null when the window is deleted, so it can be checked whether the old
    // window is gone or merely hidden.
    QPointer<OnboardingWindow> first = w.controller.window();
    w.show();
    spinEvents(20);
    EXPECT_TRUE(first.isNull() || !first->isVisible());
    ASSERT_NE(w.controller.window(), first.data());
    EXPECT_EQ(oldCompletions, 0);
    auto* view = w.controller.window()->findChild<OnboardingView*>();
    EXPECT_EQ(view->currentScreen().step, OnboardingStep::welcome) << "a new view starts on Welcome";
    w.controller.dismiss();
    // The second call finds the onboarding already ended and must not run the completion again.
    w.controller.dismiss();
    EXPECT_EQ(oldCompletions, 0);
    EXPECT_EQ(w.completions, 1);
}

// The completion must not depend on the controller: it still has to run when the controller is
// deleted during the fade.
TEST(OnboardingWindow, TheCompletionStillRunsWhenTheControllerIsGoneBeforeTheFadeEnds) {
    // Animation is needed here, because without a fade the completion would run before the
    // controller goes.
    ScopedReduceMotion motion(false);
    HandOff h;
    int completions = 0;
    QPointer<OnboardingWindow> window;
    {
        auto controller = std::make_unique<OnboardingWindowController>();
        controller->show(h.world.settings, *h.world.models, h.world.status, h.start, [&] { ++completions; });
        window = controller->window();
        controller->dismiss();
        // Gives up ownership and leaves the deletion to the event loop, which first turns in
        // waitUntil() below. The controller thus goes after dismiss() has begun the fade.
        controller.release()->deleteLater();
    }
    ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
    EXPECT_TRUE(window.isNull() || !window->isVisible());
}

// The whole path with a wait: no model is placed, so the Ready step begins a download, the closing
// defers, and the end of the download starts the program once.
TEST(OnboardingWindow, ClosedWhileTheReadyStepDownloadsTheProgramStartsWhenTheDownloadEnds) {
    ScopedReduceMotion motion(false);
    LogCapture log;
    WindowWorld w;
    w.show();
    auto* view = w.controller.window()->findChild<OnboardingView*>();
    view->advance();
    view->advance();
    // The download must be running before the window closes, otherwise the closing would start the
    // program at once.
    ASSERT_TRUE(waitUntil([&] { return !w.h.world.models->downloadingModels().isEmpty(); }));
    w.controller.window()->close();
    ASSERT_TRUE(waitUntil([&] { return w.completions == 1; }));
    spinEvents(50);
    EXPECT_EQ(logCount(log, kDeferred), 1);
    // The completion has run, yet nothing has started: the end of the onboarding and the start are
    // separate here.
    EXPECT_EQ(w.h.starts, 0);
    // Success brings the decision that the closing put off, which gives the single start and its
    // log line.
    ASSERT_TRUE(w.h.world.finishDownloads(1));
    spinEvents(50);
    EXPECT_EQ(w.h.starts, 1);
    EXPECT_EQ(logCount(log, kStartingNow), 1);
}
