#include "dictation/HotkeyManager.h"

#include "DictationFakes.h"
#include "platform/keys/PlatformKeyTexts.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <set>

using namespace mb;
using namespace mb::test;
using namespace std::chrono_literals;

namespace {

enum class Op { press, release, repeat, wait, captureEnds };
struct Step {
    Op op;
    KeyCode code = 0;
    qint64 ms = 0;
};
Step press(KeyCode c) { return {Op::press, c}; }
Step release(KeyCode c) { return {Op::release, c}; }
Step repeat(KeyCode c) { return {Op::repeat, c}; }
Step wait(qint64 ms) { return {Op::wait, 0, ms}; }
Step captureEnds() { return {Op::captureEnds}; }

// A manager on a fake tap, with a fake capture that the callbacks start and stop.
struct Rig {
    FakeTapFactory taps;
    FakeScheduler scheduler;
    FakeClock clock;
    HotkeyManager manager;
    std::vector<std::string> calls;
    bool captureRunning = false;
    std::set<KeyCode> held;
    QDateTime startedAt;

    Rig(bool toggle, KeyCode talk, KeyCode meeting = KeyCodes::f7, bool predicates = true) {
        manager.tapFactory = taps.factory();
        manager.after = scheduler.scheduler();
        // The monotonic clock counts the fake clock's milliseconds.
        manager.now = [this] {
            return ContinuousClock::time_point(std::chrono::milliseconds(clock.time.toMSecsSinceEpoch()));
        };
        manager.isTestHost = [] { return true; };
        manager.isToggleMode = toggle;
        manager.hotkeyCode = talk;
        manager.meetingHotkeyCode = meeting;
        startedAt = clock.time;
        manager.onKeyDown = [this] {
            calls.push_back("down");
            captureRunning = true;
        };
        manager.onKeyUp = [this] {
            calls.push_back("up");
            captureRunning = false;
        };
        manager.onKeyCancel = [this](ContinuousClock::time_point t) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
            calls.push_back("cancel@" + std::to_string(ms - startedAt.toMSecsSinceEpoch()));
            captureRunning = false;
        };
        manager.onMeetingKeyDown = [this] { calls.push_back("meetingDown"); };
        manager.onMeetingKeyUp = [this] { calls.push_back("meetingUp"); };
        if (predicates) {
            manager.isTalkCaptureRunning = [this] { return captureRunning; };
            manager.isSessionCaptureRunning = [] { return false; };
        }
        manager.start();
    }

    std::uint64_t flags() const {
        std::uint64_t f = 0;
        for (KeyCode k : held) f |= modifierFamilyFlag(k);
        return f;
    }

    void send(KeyEvent e) {
        ASSERT_TRUE(taps.last);
        taps.last->onEvent(e);
        QCoreApplication::sendPostedEvents();
    }

    void run(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            KeyEvent e;
            e.keyCode = s.code;
            switch (s.op) {
            case Op::wait: clock.advance(s.ms); continue;
            case Op::captureEnds: captureRunning = false; continue;
            case Op::press:
            case Op::repeat:
                e.isAutorepeat = s.op == Op::repeat;
                e.isPressed = true;
                held.insert(s.code);
                break;
            case Op::release:
                held.erase(s.code);
                break;
            }
            e.flags = flags();
            if (reportsAsFlagsChanged(s.code))
                e.type = KeyEventType::flagsChanged;
            else
                e.type = s.op == Op::release ? KeyEventType::keyUp : KeyEventType::keyDown;
            send(e);
        }
    }
};

using Calls = std::vector<std::string>;

}  // namespace

TEST(HotkeyManager, DecisionTableForHoldAndToggle) {
    struct Case { bool toggle; bool keyUp; bool downBefore; HotkeyAction action; bool downAfter; };
    const Case cases[] = {
        {false, false, false, HotkeyAction::start, true}, {false, false, true, HotkeyAction::ignore, true},
        {false, true, true, HotkeyAction::stop, false},   {false, true, false, HotkeyAction::ignore, false},
        {true, false, false, HotkeyAction::start, true},  {true, false, true, HotkeyAction::stop, false},
        {true, true, false, HotkeyAction::ignore, false}, {true, true, true, HotkeyAction::ignore, true},
    };
    for (const Case& c : cases) {
        HotkeyManager m;
        m.isToggleMode = c.toggle;
        m.isHotkeyDown = c.downBefore;
        m.isMeetingHotkeyDown = c.downBefore;
        EXPECT_EQ(m.decideTalkKeyAction(c.keyUp), c.action);
        EXPECT_EQ(m.isHotkeyDown, c.downAfter);
        EXPECT_EQ(m.decideSessionKeyAction(c.keyUp), c.action);
        EXPECT_EQ(m.isMeetingHotkeyDown, c.downAfter);
    }
}

TEST(HotkeyManager, KeySequencesInHoldAndToggleMode) {
    const KeyCode ropt = KeyCodes::rightOption, e = KeyCodes::e, f5 = KeyCodes::f5, f7 = KeyCodes::f7;
    struct Case {
        const char* name;
        bool toggle;
        KeyCode talk;
        KeyCode meeting;
        bool predicates;
        std::vector<Step> steps;
        Calls expected;
    };
    const Case cases[] = {
        {"hold: a plain press and release", false, ropt, f7, true, {press(ropt), wait(800), release(ropt)}, {"down", "up"}},
        {"hold: E 0.4 s into the press makes it a combination", false, ropt, f7, true,
         {press(ropt), wait(400), press(e), release(e), release(ropt)}, {"down", "cancel@0"}},
        {"hold: the window is inclusive at 1.0 s", false, ropt, f7, true,
         {press(ropt), wait(1000), press(e), release(e), release(ropt)}, {"down", "cancel@0"}},
        {"hold: E after 1.2 s is typing during a dictation", false, ropt, f7, true,
         {press(ropt), wait(1200), press(e), release(e), release(ropt)}, {"down", "up"}},
        {"hold: releasing the key while its twin is held still stops", false, ropt, f7, true,
         {press(KeyCodes::leftOption), press(ropt), wait(500), release(ropt), release(KeyCodes::leftOption)},
         {"down", "up"}},
        {"hold: an ordinary key starts at its press and stops at its release", false, f5, f7, true,
         {press(f5), repeat(f5), repeat(f5), release(f5)}, {"down", "up"}},
        {"hold: Caps Lock never reads as pressed", false, KeyCodes::capsLock, f7, true,
         {press(KeyCodes::capsLock), release(KeyCodes::capsLock)}, {}},
        {"toggle: E within 1.0 s discards at once and the release raises nothing", true, ropt, f7, true,
         {press(ropt), wait(300), press(e), release(e), release(ropt)}, {"down", "cancel@0"}},
        {"toggle: a second press and release stops", true, ropt, f7, true,
         {press(ropt), release(ropt), wait(3000), press(ropt), release(ropt)}, {"down", "up"}},
        {"toggle: a combination on the stopping press keeps the capture", true, ropt, f7, true,
         {press(ropt), release(ropt), wait(3000), press(ropt), press(e), release(e), release(ropt)}, {"down"}},
        {"toggle: an ordinary key stops at its second press, releases do nothing", true, f5, f7, true,
         {press(f5), release(f5), press(f5), repeat(f5), release(f5)}, {"down", "up"}},
        {"toggle: a capture that ended by itself is started again by the next press", true, f5, f7, true,
         {press(f5), release(f5), captureEnds(), press(f5), release(f5)}, {"down", "down"}},
        {"toggle: a Session stop also clears the Talk key", true, f5, f7, false,
         {press(f5), release(f5), press(f7), release(f7), press(f7), release(f7), press(f5), release(f5)},
         {"down", "meetingDown", "meetingUp", "down"}},
        {"one code for both keys runs the Talk key only", false, f7, f7, true, {press(f7), release(f7)}, {"down", "up"}},
        {"hold: a modifier Session key", false, f5, KeyCodes::rightControl, true,
         {press(KeyCodes::rightControl), release(KeyCodes::rightControl)}, {"meetingDown", "meetingUp"}},
    };
    for (const Case& c : cases) {
        Rig rig(c.toggle, c.talk, c.meeting, c.predicates);
        rig.run(c.steps);
        EXPECT_EQ(rig.calls, c.expected) << c.name;
    }
}

TEST(HotkeyManager, ACombinationOnTheStoppingToggleLeavesTheKeyOn) {
    Rig rig(true, KeyCodes::rightOption);
    rig.run({press(KeyCodes::rightOption), release(KeyCodes::rightOption), press(KeyCodes::rightOption)});
    EXPECT_TRUE(rig.manager.pendingToggleStop());
    EXPECT_FALSE(rig.manager.isHotkeyDown);
    rig.run({press(KeyCodes::e), release(KeyCodes::rightOption)});
    EXPECT_FALSE(rig.manager.pendingToggleStop());
    EXPECT_TRUE(rig.manager.isHotkeyDown);
}

TEST(HotkeyManager, HoldModeCombinationWithoutACancelCallbackStopsTheOrdinaryWay) {
    Rig rig(false, KeyCodes::rightOption);
    rig.manager.onKeyCancel = nullptr;
    rig.run({press(KeyCodes::rightOption), press(KeyCodes::e), release(KeyCodes::rightOption)});
    EXPECT_EQ(rig.calls, (Calls{"down", "up"}));
}

TEST(HotkeyManager, ACombinationThatStartedNothingRaisesNothingAtTheRelease) {
    Rig rig(false, KeyCodes::rightOption);
    rig.captureRunning = true;  // a capture the key did not start
    rig.run({press(KeyCodes::rightOption)});
    EXPECT_FALSE(rig.manager.talkPressStartedCapture());
    rig.run({press(KeyCodes::e), release(KeyCodes::rightOption)});
    EXPECT_EQ(rig.calls, (Calls{"down"}));
}

TEST(HotkeyManager, SwallowsOnlyTheConfiguredKeysWithoutModifiers) {
    Rig rig(false, KeyCodes::f5, KeyCodes::f7);
    const KeySwallowRule& rule = rig.taps.last->rule;
    struct Case { KeyEventType type; KeyCode code; std::uint64_t flags; bool swallowed; };
    const Case cases[] = {
        {KeyEventType::keyDown, KeyCodes::f5, 0, true},
        {KeyEventType::keyUp, KeyCodes::f5, 0, true},
        {KeyEventType::keyDown, KeyCodes::f7, 0, true},
        {KeyEventType::keyDown, KeyCodes::f5, ModifierFlags::command, false},
        {KeyEventType::keyDown, KeyCodes::f5, ModifierFlags::shift, false},
        {KeyEventType::keyDown, KeyCodes::f5, ModifierFlags::secondaryFn, true},
        {KeyEventType::keyDown, KeyCodes::e, 0, false},
        {KeyEventType::flagsChanged, KeyCodes::f5, 0, false},
    };
    for (const Case& c : cases) {
        KeyEvent e;
        e.type = c.type;
        e.keyCode = c.code;
        e.flags = c.flags;
        EXPECT_EQ(rule.swallows(e), c.swallowed) << c.code << " flags " << c.flags;
    }
}

TEST(HotkeyManager, LogsOnlyEventsOfTheConfiguredKeys) {
    Rig rig(false, KeyCodes::f5, KeyCodes::f7);
    LogCapture capture;
    rig.run({press(KeyCodes::e), release(KeyCodes::e), press(KeyCodes::q), release(KeyCodes::q)});
    EXPECT_FALSE(capture.contains(QStringLiteral("keycode="))) << "typed text must not reach the log";
    rig.run({press(KeyCodes::f5), release(KeyCodes::f5)});
    EXPECT_TRUE(capture.contains(QStringLiteral("⌨ callback: type=10 keycode=96")));
}

TEST(HotkeyManager, StartWithAccessInstallsTheTapAndChecksItWithoutReady) {
    ManagerOnFakes f;
    auto& [taps, scheduler, m] = f;
    int ready = 0, errors = 0;
    m.onReady = [&] { ++ready; };
    m.onError = [&](const QString&) { ++errors; };
    m.start();
    ASSERT_NE(m.eventTap(), nullptr);
    EXPECT_TRUE(taps.last->enabled);
    EXPECT_TRUE(m.isHealthCheckActive());
    EXPECT_FALSE(m.isRetryTimerActive());
    EXPECT_EQ(scheduler.count(HotkeyManager::verifyDelay), 1);
    EXPECT_EQ(ready + errors, 0);

    LogCapture capture;
    taps.last->enabled = false;
    scheduler.runAll(HotkeyManager::verifyDelay);
    EXPECT_EQ(errors, 1) << "a tap dead right after creation is reported";
    EXPECT_TRUE(taps.last->enabled) << "and enabled again";
    EXPECT_TRUE(capture.contains(QStringLiteral("⚠ Event tap disabled immediately after creation")));
}

TEST(HotkeyManager, WaitsForAccessPromptingOnceAndBecomesReadyWhenATickSucceeds) {
    ManagerOnFakes f(false);
    auto& [taps, scheduler, m] = f;
    m.isTestHost = [] { return false; };
    int prompts = 0, opened = 0, ready = 0;
    QStringList errors;
    m.requestAccessibilityPrompt = [&] { return ++prompts, false; };
    m.isAccessibilityTrusted = [] { return false; };
    m.openAccessibilitySettings = [&] { return ++opened, false; };
    m.onReady = [&] { ++ready; };
    m.onError = [&](const QString& t) { errors << t; };

    m.start();
    EXPECT_EQ(m.eventTap(), nullptr);
    EXPECT_TRUE(m.isRetryTimerActive());
    EXPECT_EQ(errors, QStringList{PlatformKeyTexts::waitingForKeyAccess()});
    EXPECT_EQ(prompts, 1);
    scheduler.runAll(HotkeyManager::promptCheckDelay);
    EXPECT_EQ(opened, 1) << "still untrusted a second after the prompt";

    m.retryTick();
    EXPECT_EQ(ready, 0) << "a failing tick changes nothing";
    taps.available = true;
    m.retryTick();
    EXPECT_EQ(ready, 1);
    EXPECT_NE(m.eventTap(), nullptr);
    EXPECT_FALSE(m.isRetryTimerActive());
    EXPECT_TRUE(m.isHealthCheckActive());

    // A second wait in the same manager shows no prompt.
    LogCapture capture;
    taps.available = false;
    m.restart();
    scheduler.runAll(HotkeyManager::restartDelay);
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(capture.contains(QStringLiteral("Key access prompt suppressed (alreadyPrompted=true, testHost=false)")));
}

TEST(HotkeyManager, NeverPromptsUnderATestHost) {
    ManagerOnFakes f(false);
    auto& [taps, scheduler, m] = f;
    m.isTestHost = [] { return true; };
    int prompts = 0;
    m.requestAccessibilityPrompt = [&] { return ++prompts, false; };
    m.start();
    EXPECT_EQ(prompts, 0);
    EXPECT_FALSE(m.hasPromptedForPermission());
}

TEST(HotkeyManager, HealthChecksReenableThreeTimesAndRebuildAtTheFourth) {
    ManagerOnFakes f;
    auto& [taps, scheduler, m] = f;
    QStringList errors;
    m.onError = [&](const QString& t) { errors << t; };
    m.start();

    std::vector<qint64> counts;
    for (bool on : {false, false, false, true, false}) {
        taps.last->enabled = on;
        m.runHealthCheck();
        counts.push_back(m.consecutiveDisableCount());
    }
    EXPECT_EQ(counts, (std::vector<qint64>{1, 2, 3, 0, 1}));
    EXPECT_EQ(taps.created, 1);
    EXPECT_TRUE(errors.isEmpty());

    for (int i = 0; i < 3; ++i) {
        taps.last->enabled = false;
        m.runHealthCheck();
    }
    EXPECT_EQ(errors, QStringList{PlatformKeyTexts::keyAccessLost()});
    EXPECT_EQ(m.eventTap(), nullptr) << "stopped at once";
    EXPECT_TRUE(m.isRestarting());
    scheduler.runAll(HotkeyManager::restartDelay);
    EXPECT_EQ(taps.created, 2) << "rebuilt 0.3 s later";
    EXPECT_FALSE(m.isRestarting());
    EXPECT_EQ(m.consecutiveDisableCount(), 0);
}

TEST(HotkeyManager, ASecondRestartWhileOneIsPendingIsSkipped) {
    ManagerOnFakes f;
    auto& [taps, scheduler, m] = f;
    m.start();
    LogCapture capture;
    m.restart();
    m.restart();
    EXPECT_EQ(scheduler.count(HotkeyManager::restartDelay), 1);
    EXPECT_TRUE(capture.contains(QStringLiteral("restart() skipped — already restarting")));
}

TEST(HotkeyManager, ATapSwitchedOffFromOutsideIsEnabledAgainShortlyAfter) {
    Rig rig(false, KeyCodes::f5);
    rig.taps.last->enabled = false;
    rig.taps.last->onDisabled(KeyTapDisabled::byTimeout);
    EXPECT_FALSE(rig.taps.last->enabled);
    rig.scheduler.runAll(HotkeyManager::reenableDelay);
    EXPECT_TRUE(rig.taps.last->enabled);
}

TEST(HotkeyManager, AStopForgetsEveryPress) {
    Rig rig(false, KeyCodes::rightOption);
    rig.run({press(KeyCodes::rightOption)});
    EXPECT_TRUE(rig.manager.isHotkeyDown);
    rig.manager.restart();
    rig.scheduler.runAll(HotkeyManager::restartDelay);
    EXPECT_FALSE(rig.manager.isHotkeyDown);
    EXPECT_FALSE(rig.manager.isTalkModifierHeld());
    rig.run({release(KeyCodes::rightOption)});
    EXPECT_EQ(rig.calls, (Calls{"down"})) << "the release of a key held through a restart raises nothing";
}
