#include "platform/keys/X11GlobalKeyTap.h"
#include "platform/keys/SyntheticKeyboard.h"
#include "platform/xsupport/X11TestSupport.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

struct Recorded {
    std::vector<KeyEvent> events;
    std::vector<KeyEvent> of(KeyCode code) const {
        std::vector<KeyEvent> out;
        for (const KeyEvent& e : events)
            if (e.keyCode == code) out.push_back(e);
        return out;
    }
};

std::unique_ptr<X11GlobalKeyTap> makeTap(Recorded& r, std::vector<KeyCode> swallow = {}) {
    KeySwallowRule rule;
    rule.keys = std::move(swallow);
    return X11GlobalKeyTap::create(rule, [&r](const KeyEvent& e) { r.events.push_back(e); }, nullptr);
}

}  // namespace

TEST(X11GlobalKeyTap, HearsEveryKeyAndReportsModifiersAsFlagChanges) {
    MB_REQUIRE_X11();
    Recorded r;
    auto tap = makeTap(r);
    ASSERT_TRUE(tap);
    EXPECT_TRUE(tap->isEnabled());

    strike(KeyCodes::f7);
    press({KeyCodes::rightOption});
    strike(KeyCodes::e);
    release({KeyCodes::rightOption});
    ASSERT_TRUE(waitUntil([&] { return r.of(KeyCodes::rightOption).size() == 2; }));

    const auto f7 = r.of(KeyCodes::f7);
    ASSERT_EQ(f7.size(), 2u);
    EXPECT_EQ(f7[0].type, KeyEventType::keyDown);
    EXPECT_EQ(f7[1].type, KeyEventType::keyUp);
    EXPECT_EQ(f7[0].flags, 0u);

    const auto alt = r.of(KeyCodes::rightOption);
    EXPECT_EQ(alt[0].type, KeyEventType::flagsChanged);
    EXPECT_TRUE(alt[0].isPressed);
    EXPECT_EQ(alt[0].flags & ModifierFlags::option, ModifierFlags::option);
    EXPECT_FALSE(alt[1].isPressed);
    EXPECT_EQ(alt[1].flags & ModifierFlags::option, 0u);

    const auto e = r.of(KeyCodes::e);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].flags & ModifierFlags::option, ModifierFlags::option) << "E was typed with Alt held";
}

TEST(X11GlobalKeyTap, TellsAKeysOwnReleaseWhileItsTwinIsStillHeld) {
    MB_REQUIRE_X11();
    Recorded r;
    auto tap = makeTap(r);
    ASSERT_TRUE(tap);
    press({KeyCodes::leftOption, KeyCodes::rightOption});
    release({KeyCodes::rightOption});
    ASSERT_TRUE(waitUntil([&] { return r.of(KeyCodes::rightOption).size() == 2; }));
    release({KeyCodes::leftOption});
    const KeyEvent up = r.of(KeyCodes::rightOption)[1];
    EXPECT_FALSE(up.isPressed);
    EXPECT_EQ(up.flags & ModifierFlags::option, ModifierFlags::option) << "Left Alt still holds the family bit";
}

TEST(X11GlobalKeyTap, APressOfAHeldKeyIsAnAutorepeat) {
    MB_REQUIRE_X11();
    Recorded r;
    auto tap = makeTap(r);
    ASSERT_TRUE(tap);
    press({KeyCodes::f5, KeyCodes::f5});
    release({KeyCodes::f5});
    ASSERT_TRUE(waitUntil([&] { return r.of(KeyCodes::f5).size() == 3; }));
    const auto f5 = r.of(KeyCodes::f5);
    EXPECT_FALSE(f5[0].isAutorepeat);
    EXPECT_TRUE(f5[1].isAutorepeat);
    EXPECT_EQ(f5[2].type, KeyEventType::keyUp);
}

TEST(X11GlobalKeyTap, KeepsASwallowedKeyFromTheFocusedWindowUnlessAModifierIsHeld) {
    MB_REQUIRE_X11();
    KeyRecordingWindow window;
    ASSERT_TRUE(showFocused(window));

    Recorded r;
    auto tap = makeTap(r, {KeyCodes::f7});
    ASSERT_TRUE(tap);
    ASSERT_FALSE(tap->grabbedKeycodes().empty());
    const std::uint32_t f7 = tap->grabbedKeycodes().front();

    strike(KeyCodes::f7);
    ASSERT_TRUE(waitUntil([&] { return r.of(KeyCodes::f7).size() == 2; }));
    press({KeyCodes::leftShift});
    strike(KeyCodes::f7);
    release({KeyCodes::leftShift});
    strike(KeyCodes::f5);
    ASSERT_TRUE(waitUntil([&] {
        return std::count(window.scanCodes.begin(), window.scanCodes.end(), 71u) == 1;
    }));
    EXPECT_EQ(std::count(window.scanCodes.begin(), window.scanCodes.end(), f7), 1)
        << "only the Shift+F7 press reached the window";
    EXPECT_EQ(r.of(KeyCodes::f7).size(), 4u) << "the tap heard both presses";

    tap->setEnabled(false);
    EXPECT_TRUE(tap->grabbedKeycodes().empty());
    strike(KeyCodes::f7);
    ASSERT_TRUE(waitUntil([&] {
        return std::count(window.scanCodes.begin(), window.scanCodes.end(), f7) == 2;
    }));
    EXPECT_EQ(r.of(KeyCodes::f7).size(), 4u) << "a disabled tap reports nothing";
}

// A press that reaches the server after the key stream is selected but before the tap
// reads the keyboard's state is new: it must come through as a press, not be taken for a
// key already held (for a modifier that drops the press; for F5 it reads as a repeat).
TEST(X11GlobalKeyTap, AKeyPressedWhileTheTapStartsIsHeardAsAPress) {
    MB_REQUIRE_X11();
    Recorded r;
    KeySwallowRule rule;
    auto tap = X11GlobalKeyTap::create(
        rule, [&r](const KeyEvent& e) { r.events.push_back(e); }, nullptr,
        [] { press({KeyCodes::rightOption, KeyCodes::f5}); });
    ASSERT_TRUE(tap);
    release({KeyCodes::f5, KeyCodes::rightOption});
    ASSERT_TRUE(waitUntil([&] { return r.of(KeyCodes::rightOption).size() == 2 && r.of(KeyCodes::f5).size() == 2; }));
    const auto alt = r.of(KeyCodes::rightOption);
    EXPECT_TRUE(alt[0].isPressed);
    EXPECT_FALSE(alt[1].isPressed);
    const auto f5 = r.of(KeyCodes::f5);
    EXPECT_EQ(f5[0].type, KeyEventType::keyDown);
    EXPECT_FALSE(f5[0].isAutorepeat);
    EXPECT_EQ(f5[1].type, KeyEventType::keyUp);
}

// Re-reading the layout waits for the server's replies; a key pressed meanwhile must still be
// heard at once, not when the next event happens to wake the tap.
TEST(X11GlobalKeyTap, AKeyPressedWhileTheLayoutIsReReadIsHeardAtOnce) {
    MB_REQUIRE_X11();
    if (!hasProgram(QStringLiteral("setxkbmap"))) GTEST_SKIP() << "needs setxkbmap (scripts/install-deps)";
    Recorded r;
    auto tap = makeTap(r);
    ASSERT_TRUE(tap);
    bool pressed = false;
    tap->beforeLayoutReload = [&] {
        if (pressed) return;
        pressed = true;
        press({KeyCodes::f5});
    };
    ASSERT_TRUE(runProgram(QStringLiteral("setxkbmap"), {QStringLiteral("us")}));
    EXPECT_TRUE(waitUntil([&] { return r.of(KeyCodes::f5).size() == 1; }, 3000)) << "the press waited for a later event";
    release({KeyCodes::f5});
    ASSERT_TRUE(waitUntil([&] { return r.of(KeyCodes::f5).size() == 2; }));
}

TEST(X11GlobalKeyTap, ProbeFindsTheKeyStream) {
    MB_REQUIRE_X11();
    EXPECT_TRUE(canCreateGlobalKeyTap());
}
