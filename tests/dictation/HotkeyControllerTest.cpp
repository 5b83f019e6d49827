#include "dictation/HotkeyController.h"

#include "DictationFakes.h"
#include "dictation/HotkeyRecorder.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/keys/KeyboardLayoutSource.h"
#include "settings/AppSettings.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

struct ControllerRig : ::testing::Test {
    InMemoryUserDefaults defaults;
    std::unique_ptr<AppSettings> settings;
    FakeTapFactory taps;
    FakeScheduler scheduler;
    HotkeyController controller;
    StaticKeyboardLayoutSource layouts{KeyboardLayoutData::fromNames(QStringLiteral("us"))};
    QStringList calls;

    void SetUp() override {
        KeyboardLayoutSource::setShared(&layouts);
        settings = std::make_unique<AppSettings>(defaults);
        settings->setHotkeyName(QStringLiteral("Right Alt"));
        controller.hotkeyManager().tapFactory = taps.factory();
        controller.hotkeyManager().after = scheduler.scheduler();
    }
    void TearDown() override {
        controller.tearDown();
        KeyboardLayoutSource::setShared(nullptr);
    }

    HotkeyController::Handlers handlers(const QString& tag = {}) {
        HotkeyController::Handlers h;
        auto record = [this, tag](const char* what) {
            return [this, tag, what]() -> QCoro::Task<> {
                calls << tag + QLatin1String(what);
                co_return;
            };
        };
        h.onTalkKeyDown = record("talkDown");
        h.onTalkKeyUp = record("talkUp");
        h.onSessionKeyDown = record("sessionDown");
        h.onSessionKeyUp = record("sessionUp");
        h.onError = [this, tag](const QString& m) { calls << tag + QStringLiteral("error:") + m; };
        h.onReady = [this, tag](const QString& name) { calls << tag + QStringLiteral("ready:") + name; };
        return h;
    }

    void key(KeyCode code, bool down) {
        KeyEvent e;
        e.keyCode = code;
        e.isPressed = down;
        e.flags = down ? modifierFamilyFlag(code) : 0;
        e.type = reportsAsFlagsChanged(code) ? KeyEventType::flagsChanged
                                             : (down ? KeyEventType::keyDown : KeyEventType::keyUp);
        taps.last->onEvent(e);
        QCoreApplication::sendPostedEvents();  // the manager's dispatch
    }
    void drain() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

}  // namespace

TEST_F(ControllerRig, RelaysRunAsTasksAfterTheManagerHasUpdatedItsState) {
    controller.setUp(*settings, handlers());
    ASSERT_TRUE(controller.hotkeySetUp());
    bool downWhenHandled = false;
    HotkeyController::Handlers second = handlers(QStringLiteral("second:"));
    controller.setUp(*settings, second);  // ignored: the first callbacks stay
    EXPECT_EQ(taps.created, 1);

    taps.last->onEvent({KeyEventType::flagsChanged, KeyCodes::rightOption, ModifierFlags::option, false, true});
    QCoreApplication::sendPostedEvents(&controller.hotkeyManager());
    EXPECT_TRUE(calls.isEmpty()) << "the handler runs later, in its own task";
    downWhenHandled = controller.hotkeyManager().isHotkeyDown;
    drain();
    EXPECT_TRUE(downWhenHandled);
    key(KeyCodes::rightOption, false);
    drain();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("talkDown"), QStringLiteral("talkUp")}));
}

TEST_F(ControllerRig, ACombinationPressIsDiscardedOrStoppedWhenNoDiscardIsSet) {
    controller.setUp(*settings, handlers());
    std::optional<ContinuousClock::time_point> discardedAt;
    controller.onDiscardRecording = [&](ContinuousClock::time_point at) -> QCoro::Task<> {
        discardedAt = at;
        co_return;
    };
    key(KeyCodes::rightOption, true);
    const ContinuousClock::time_point pressTime = *controller.hotkeyManager().talkPressTime();
    key(KeyCodes::e, true);
    key(KeyCodes::rightOption, false);
    drain();
    EXPECT_EQ(discardedAt, pressTime);
    EXPECT_EQ(calls, QStringList{QStringLiteral("talkDown")});

    controller.onDiscardRecording = nullptr;
    calls.clear();
    key(KeyCodes::rightOption, true);
    key(KeyCodes::e, true);
    key(KeyCodes::rightOption, false);
    drain();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("talkDown"), QStringLiteral("talkUp")}));
}

TEST_F(ControllerRig, RestartRefusesBeforeSetUpAndReportsWhetherATapIsThere) {
    EXPECT_FALSE(controller.restart(*settings));
    EXPECT_EQ(taps.created, 0);

    taps.available = false;
    controller.setUp(*settings, handlers());
    EXPECT_FALSE(controller.restart(*settings)) << "still waiting for access";
    taps.available = true;
    controller.hotkeyManager().retryTick();
    drain();
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.back(), QStringLiteral("ready:Right Alt")) << "the Talk key's current display name";
    EXPECT_TRUE(controller.restart(*settings));
}

TEST_F(ControllerRig, UpdateCopiesTheKeysAndRestartsTheManager) {
    controller.setUp(*settings, handlers());
    settings->setHotkeyCode(KeyCodes::f5);
    defaults.setInteger(QStringLiteral("meetingHotkeyKeyCode"), 70000);  // not a 16-bit code: F7
    settings->setHotkeyToggleMode(true);
    LogCapture capture;
    controller.updateTalkHotkey(*settings);
    EXPECT_TRUE(capture.contains(QStringLiteral("Updating Talk hotkey: keyCode=96 name=")));
    EXPECT_EQ(controller.hotkeyManager().eventTap(), nullptr);
    scheduler.runAll(HotkeyManager::restartDelay);
    EXPECT_EQ(taps.created, 2);
    EXPECT_EQ(taps.last->rule.keys, (std::vector<KeyCode>{KeyCodes::f5, KeyCodes::f7}));
    EXPECT_TRUE(controller.hotkeyManager().isToggleMode);
}

TEST_F(ControllerRig, KeyNamesFollowTheKeyboardLayout) {
    settings->setHotkeyCode(KeyCodes::q);
    settings->setHotkeyName(QStringLiteral("Q"));
    controller.setUp(*settings, handlers());
    controller.startObservingKeyboardLayout(*settings);
    controller.startObservingKeyboardLayout(*settings);  // one registration only

    LogCapture capture;
    layouts.setLayout(KeyboardLayoutData::fromNames(QStringLiteral("fr")));
    drain();
    EXPECT_EQ(settings->hotkeyName(), QStringLiteral("A"));
    EXPECT_EQ(capture.entries(QStringLiteral("settings")).size(), 1);
    EXPECT_TRUE(capture.contains(QStringLiteral("Keyboard layout changed — Talk hotkey name updated")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("meetingHotkeyName"))) << "F7 stays F7: nothing written";

    layouts.setLayout(KeyboardLayoutData::fromNames(QStringLiteral("us")));
    drain();
    EXPECT_EQ(settings->hotkeyName(), QStringLiteral("Q"));

    settings->setHotkeyCode(KeyCodes::rightOption);
    settings->setHotkeyName(QStringLiteral("Right Alt"));
    LogCapture quiet;
    layouts.setLayout(KeyboardLayoutData::fromNames(QStringLiteral("fr")));
    drain();
    EXPECT_EQ(settings->hotkeyName(), QStringLiteral("Right Alt"));
    EXPECT_TRUE(quiet.entries(QStringLiteral("settings")).isEmpty());
}

TEST_F(ControllerRig, AfterTearDownNoKeyOrLayoutChangeIsHandled) {
    settings->setHotkeyCode(KeyCodes::q);
    settings->setHotkeyName(QStringLiteral("Q"));
    controller.setUp(*settings, handlers());
    controller.startObservingKeyboardLayout(*settings);
    controller.tearDown();
    EXPECT_FALSE(controller.isObservingKeyboardLayout());
    EXPECT_EQ(controller.hotkeyManager().eventTap(), nullptr);
    layouts.setLayout(KeyboardLayoutData::fromNames(QStringLiteral("fr")));
    drain();
    EXPECT_EQ(settings->hotkeyName(), QStringLiteral("Q"));
    EXPECT_TRUE(calls.isEmpty());
}

TEST(HotkeyControllerSettings, ASessionKeyCodeOutside16BitsCountsAsF7) {
    InMemoryUserDefaults defaults;
    AppSettings settings(defaults);
    EXPECT_EQ(HotkeyController::meetingHotkeyCode(settings), KeyCodes::f7);
    defaults.setInteger(QStringLiteral("meetingHotkeyKeyCode"), 65536);
    EXPECT_EQ(HotkeyController::meetingHotkeyCode(settings), KeyCodes::f7);
    defaults.setInteger(QStringLiteral("meetingHotkeyKeyCode"), 97);
    EXPECT_EQ(HotkeyController::meetingHotkeyCode(settings), 97);
}
