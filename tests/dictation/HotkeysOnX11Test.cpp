// The hot keys against a real X display: XTest presses keys as a user would, the real key
// tap hears them, and a focused window shows what reached the application.
#include "dictation/HotkeyManager.h"
#include "platform/xsupport/X11TestSupport.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// A capture that only knows whether it runs, started and stopped by the hot key.
struct FakeCapture {
    bool running = false;
    int starts = 0;
    int stops = 0;
    void attach(HotkeyManager& m) {
        m.onKeyDown = [this] {
            running = true;
            ++starts;
        };
        m.onKeyUp = [this] {
            running = false;
            ++stops;
        };
        m.onKeyCancel = [this](ContinuousClock::time_point) {
            running = false;
            ++stops;
        };
        m.isTalkCaptureRunning = [this] { return running; };
    }
};

}  // namespace

TEST(HotkeysOnX11, AHeldRightAltStartsAndItsReleaseStops) {
    MB_REQUIRE_X11();
    HotkeyManager manager;
    FakeCapture capture;
    capture.attach(manager);
    manager.start();
    ASSERT_NE(manager.eventTap(), nullptr);

    press({KeyCodes::rightOption});
    ASSERT_TRUE(waitUntil([&] { return capture.running; }));
    settle(50);
    EXPECT_TRUE(capture.running) << "holding keeps it running";
    release({KeyCodes::rightOption});
    ASSERT_TRUE(waitUntil([&] { return !capture.running; }));
    EXPECT_EQ(capture.starts, 1);
    EXPECT_EQ(capture.stops, 1);
}

TEST(HotkeysOnX11, ReleasingRightAltWhileLeftAltIsHeldStillStops) {
    MB_REQUIRE_X11();
    HotkeyManager manager;
    FakeCapture capture;
    capture.attach(manager);
    manager.start();
    press({KeyCodes::leftOption, KeyCodes::rightOption});
    ASSERT_TRUE(waitUntil([&] { return capture.running; }));
    release({KeyCodes::rightOption});
    EXPECT_TRUE(waitUntil([&] { return !capture.running; })) << "the capture must not stay stuck";
    release({KeyCodes::leftOption});
}

TEST(HotkeysOnX11, F7InToggleModeIsSwallowedUnlessAModifierIsHeld) {
    MB_REQUIRE_X11();
    KeyRecordingWindow window;
    ASSERT_TRUE(showFocused(window));
    HotkeyManager manager;
    FakeCapture capture;
    capture.attach(manager);
    manager.hotkeyCode = KeyCodes::f7;
    manager.meetingHotkeyCode = KeyCodes::f5;
    manager.isToggleMode = true;
    manager.start();
    ASSERT_NE(manager.eventTap(), nullptr);

    strike(KeyCodes::f7);
    ASSERT_TRUE(waitUntil([&] { return capture.running; }));
    strike(KeyCodes::f7);
    ASSERT_TRUE(waitUntil([&] { return !capture.running; }));
    strike(KeyCodes::e);
    ASSERT_TRUE(waitUntil([&] { return !window.keys.empty(); }));
    EXPECT_EQ(window.keys, std::vector<int>{Qt::Key_E}) << "neither F7 press reached the window";

    press({KeyCodes::leftControl});
    strike(KeyCodes::f7);
    release({KeyCodes::leftControl});
    ASSERT_TRUE(waitUntil([&] { return window.keys.size() >= 3; }));
    EXPECT_EQ(window.keys.back(), Qt::Key_F7) << "Ctrl+F7 is the application's";
    EXPECT_TRUE(capture.running) << "and still toggles the capture";
}

TEST(HotkeysOnX11, AKeyTypedRightAfterPressingRightAltDiscardsWhatThePressStarted) {
    MB_REQUIRE_X11();
    KeyRecordingWindow window;
    ASSERT_TRUE(showFocused(window));
    HotkeyManager manager;
    FakeCapture capture;
    capture.attach(manager);
    std::optional<ContinuousClock::time_point> discardedPress;
    manager.onKeyCancel = [&](ContinuousClock::time_point pressTime) {
        discardedPress = pressTime;
        capture.running = false;
    };
    // The clock stands still: under load the key can reach the tap later than the combination
    // window, and this case is about the combination, not the window's length.
    const ContinuousClock::time_point frozen = ContinuousClock::now();
    manager.now = [frozen] { return frozen; };
    manager.start();

    press({KeyCodes::rightOption});
    ASSERT_TRUE(waitUntil([&] { return capture.running; }));
    strike(KeyCodes::e);
    release({KeyCodes::rightOption});
    ASSERT_TRUE(waitUntil([&] { return discardedPress.has_value(); }));
    EXPECT_EQ(capture.stops, 0) << "discarded, not stopped";
    EXPECT_EQ(discardedPress, manager.talkPressTime()) << "with the time of the press";
    ASSERT_TRUE(waitUntil([&] { return !window.keys.empty(); }));
    EXPECT_EQ(window.keys.back(), Qt::Key_E) << "the combination itself reaches the application";
}
