#include "dictation/HotkeyRecorder.h"

#include "platform/keys/KeyboardLayoutSource.h"
#include "platform/keys/LocalKeyMonitor.h"
#include "platform/xsupport/X11TestSupport.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// Monitors the test feeds by hand.
struct FakeMonitors {
    HotkeyRecorder::MonitorHandler handler;
    int added = 0;
    int removed = 0;
    HotkeyRecorder::Monitors monitors() {
        HotkeyRecorder::Monitors m;
        m.add = [this](HotkeyRecorder::MonitorHandler h) -> HotkeyRecorder::MonitorToken {
            handler = std::move(h);
            ++added;
            return std::make_shared<int>(added);
        };
        m.remove = [this](const HotkeyRecorder::MonitorToken&) {
            handler = nullptr;
            ++removed;
        };
        return m;
    }
    // Whether the event was swallowed.
    bool key(KeyCode code) {
        LocalKeyEvent e;
        e.keyCode = code;
        return handler && handler(e);
    }
};

struct LayoutOverride {
    StaticKeyboardLayoutSource source;
    explicit LayoutOverride(std::shared_ptr<const KeyboardLayoutData> layout) : source(std::move(layout)) {
        KeyboardLayoutSource::setShared(&source);
    }
    ~LayoutOverride() { KeyboardLayoutSource::setShared(nullptr); }
};

}  // namespace

TEST(HotkeyRecorder, CapturesOneKeyAndSwallowsWhatItSees) {
    struct Case { std::vector<KeyCode> keys; std::vector<std::pair<KeyCode, QString>> delivered; bool stillRecording; };
    const Case cases[] = {
        {{KeyCodes::leftShift}, {{56, QStringLiteral("Left Shift")}}, false},
        {{KeyCodes::f7}, {{98, QStringLiteral("F7")}}, false},
        {{KeyCodes::rightOption}, {{61, QStringLiteral("Right Alt")}}, false},
        {{KeyCodes::escape}, {}, false},
        {{KeyCodes::capsLock}, {}, true},
        {{KeyCodes::capsLock, KeyCodes::f5}, {{96, QStringLiteral("F5")}}, false},
    };
    for (const Case& c : cases) {
        FakeMonitors fake;
        HotkeyRecorder recorder;
        recorder.monitors = fake.monitors();
        std::vector<std::pair<KeyCode, QString>> delivered;
        recorder.start([&](KeyCode code, const QString& name) { delivered.emplace_back(code, name); });
        EXPECT_TRUE(recorder.isRecording());
        for (KeyCode k : c.keys) EXPECT_TRUE(fake.key(k)) << "every key is swallowed while capturing";
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(recorder.isRecording(), c.stillRecording);
        EXPECT_EQ(fake.removed, c.stillRecording ? 0 : 1);
    }
}

TEST(HotkeyRecorder, ASecondStartKeepsTheRunningCapture) {
    FakeMonitors fake;
    HotkeyRecorder recorder;
    recorder.monitors = fake.monitors();
    int isRecordingSignals = 0;
    QObject::connect(&recorder, &HotkeyRecorder::isRecordingChanged, [&] { ++isRecordingSignals; });
    QString first, second;
    recorder.start([&](KeyCode, const QString& n) { first = n; });
    recorder.start([&](KeyCode, const QString& n) { second = n; });
    EXPECT_EQ(fake.added, 1);
    fake.key(KeyCodes::f7);
    EXPECT_EQ(first, QStringLiteral("F7"));
    EXPECT_TRUE(second.isEmpty());
    EXPECT_EQ(isRecordingSignals, 2);

    recorder.stop();  // without a capture: only the state, no signal
    EXPECT_EQ(isRecordingSignals, 2);
    EXPECT_EQ(fake.removed, 1);
}

TEST(HotkeyRecorder, NamesKeysByTheTableThenByTheLayout) {
    EXPECT_EQ(HotkeyRecorder::keyNameTable().size(), 64u);
    {
        LayoutOverride us(KeyboardLayoutData::fromNames(QStringLiteral("us")));
        EXPECT_EQ(HotkeyRecorder::keyDisplayName(12), QStringLiteral("Q"));
        EXPECT_EQ(HotkeyRecorder::keyDisplayName(50), QStringLiteral("`"));
        EXPECT_EQ(HotkeyRecorder::keyDisplayName(55), QStringLiteral("Left Super"));
        EXPECT_EQ(HotkeyRecorder::keyDisplayName(51), QStringLiteral("Backspace"));
        EXPECT_EQ(HotkeyRecorder::keyDisplayName(36), QStringLiteral("Return")) << "the table wins over the layout";
        EXPECT_EQ(HotkeyRecorder::keyDisplayName(300), QStringLiteral("Key 300"));
    }
    {
        LayoutOverride fr(KeyboardLayoutData::fromNames(QStringLiteral("fr")));
        EXPECT_EQ(HotkeyRecorder::keyDisplayName(12), QStringLiteral("A"));
    }
    {
        LayoutOverride none(nullptr);
        EXPECT_EQ(HotkeyRecorder::keyDisplayName(12), QStringLiteral("Key 12"));
        EXPECT_FALSE(HotkeyRecorder::layoutCharacterName(12).has_value());
    }
}

TEST(HotkeyRecorder, CapturesAKeyPressedInTheProgramsWindow) {
    MB_REQUIRE_X11();
    KeyRecordingWindow window;
    ASSERT_TRUE(showFocused(window));

    HotkeyRecorder recorder;
    std::optional<std::pair<KeyCode, QString>> captured;
    recorder.start([&](KeyCode c, const QString& n) { captured.emplace(c, n); });
    strike(KeyCodes::f7);
    ASSERT_TRUE(waitUntil([&] { return captured.has_value(); }));
    EXPECT_EQ(captured->first, KeyCodes::f7);
    EXPECT_EQ(captured->second, QStringLiteral("F7"));
    EXPECT_FALSE(recorder.isRecording());

    captured.reset();
    recorder.start([&](KeyCode c, const QString& n) { captured.emplace(c, n); });
    press({KeyCodes::rightShift});
    ASSERT_TRUE(waitUntil([&] { return captured.has_value(); }));
    release({KeyCodes::rightShift});
    EXPECT_EQ(captured->first, KeyCodes::rightShift) << "a modifier is captured by itself";
}

TEST(HotkeyRecorder, ProbeTellsWhetherGlobalKeysCanBeHeard) {
    MB_REQUIRE_X11();
    EXPECT_TRUE(HotkeyRecorder::canCreateEventTap());
}
