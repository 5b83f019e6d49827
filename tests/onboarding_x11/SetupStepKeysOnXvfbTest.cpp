// The Setup step records the Talk key from real key presses through the X server.
#include "dictation/HotkeyRecorder.h"
#include "onboarding/OnboardingSetupStep.h"
#include "onboarding/OnboardingTestSupport.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/fakes/FakePermissionDesktop.h"
#include "platform/xsupport/X11TestSupport.h"
#include "ui/ThemeLabel.h"

#include <QScrollArea>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

const QString sessionClash = QStringLiteral("This key is already your Session hotkey. Choose another one.");

constexpr KeyCode kF6 = 97;

// The step scrolls when its cards are taller than the window: a user scrolls a button into
// view before clicking it.
QWidget* revealed(QWidget& step, QWidget* button) {
    if (auto* area = step.findChild<QScrollArea*>()) area->ensureWidgetVisible(button);
    settle(50);
    return button;
}

}  // namespace

TEST(SetupStepKeys, RecordsTheTalkKeyFromRealPresses) {
    MB_REQUIRE_X11();
    enum class Step { clickRecord, key, clickNext };
    struct Case {
        const char* name;
        std::optional<qint64> storedSession;
        std::optional<qint64> storedTalk;
        std::vector<std::pair<Step, KeyCode>> steps;
        std::optional<qint64> talkStored;  // "hotkeyKeyCode" afterwards
        QString note;
        bool stillRecording;
        bool continued = false;
    };
    using S = Step;
    const Case cases[] = {
        {"F7 is the default Session key", {}, {}, {{S::clickRecord, 0}, {S::key, KeyCodes::f7}}, {}, sessionClash, false},
        {"a stored Session key is refused", 96, {}, {{S::clickRecord, 0}, {S::key, KeyCodes::f5}}, {}, sessionClash, false},
        {"with another Session key F7 is free", 96, {}, {{S::clickRecord, 0}, {S::key, KeyCodes::f7}}, 98, {}, false},
        {"a stored Session value outside 0-65535 counts as F7", 70000, {},
         {{S::clickRecord, 0}, {S::key, KeyCodes::f7}}, {}, sessionClash, false},
        {"a free key is stored", {}, {}, {{S::clickRecord, 0}, {S::key, kF6}}, 97, {}, false},
        {"Right Alt is recorded as a modifier", {}, 96, {{S::clickRecord, 0}, {S::key, KeyCodes::rightOption}}, 61, {}, false},
        {"Escape stores nothing", {}, {}, {{S::clickRecord, 0}, {S::key, KeyCodes::escape}}, {}, {}, false},
        {"Caps Lock keeps recording", {}, {}, {{S::clickRecord, 0}, {S::key, KeyCodes::capsLock}}, {}, {}, true},
        {"a new recording clears the clash note", {}, {},
         {{S::clickRecord, 0}, {S::key, KeyCodes::f7}, {S::clickRecord, 0}}, {}, {}, true},
        {"Next during recording stops it; a later key is not applied", {}, {},
         {{S::clickRecord, 0}, {S::clickNext, 0}, {S::key, kF6}}, {}, {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingWorld w;
        if (c.storedSession) w.defaults.setInteger(QStringLiteral("meetingHotkeyKeyCode"), *c.storedSession);
        if (c.storedTalk) w.defaults.setInteger(QStringLiteral("hotkeyKeyCode"), *c.storedTalk);
        FakePermissionDesktop desktop;
        bool continued = false;
        OnboardingSetupStep step(w.settings, [&] { continued = true; }, nullptr, desktop.source());
        step.resize(520, 580);
        step.move(40, 40);
        ASSERT_TRUE(showFocused(step));
        for (const auto& [what, key] : c.steps) {
            switch (what) {
            case S::clickRecord: realClick(revealed(step, step.recordButton())); break;
            case S::clickNext: realClick(revealed(step, step.nextButton())); break;
            case S::key:
                strike(key);
                settle(150);
                break;
            }
        }
        EXPECT_EQ(w.defaults.integerValue(QStringLiteral("hotkeyKeyCode")), c.talkStored.has_value() ? c.talkStored : c.storedTalk);
        EXPECT_EQ(step.clashNote()->isVisible() ? step.clashNote()->text() : QString(), c.note);
        EXPECT_EQ(step.keyRecorder().isRecording(), c.stillRecording);
        EXPECT_EQ(continued, c.continued);
        if (step.keyRecorder().isRecording()) step.keyRecorder().stop();
        if (c.steps.size() == 2 && c.steps[1].second == KeyCodes::capsLock) strike(KeyCodes::capsLock);  // lock off again
    }
}
