// The two key sections with real clicks and key presses through the X server, and the real
// global key tap taking the new Talk key at once.
#include "GeneralTestSupport.h"

#include "dictation/HotkeyController.h"
#include "dictation/HotkeyRecorder.h"
#include "settings_window/HotkeyKeySection.h"
#include "settings_window/SectionHeading.h"
#include "settings_window/SettingsSidebar.h"
#include "settings_window/TextLinkButton.h"
#include "support/TestSupport.h"
#include "ui/ThemeLabel.h"

#include <QAccessible>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// The note belongs to the section where the key was pressed and names the other section as the one
// that holds it.
const QString talkClash = QStringLiteral("This key is already your Session hotkey. Choose another one.");
const QString sessionClash = QStringLiteral("This key is already your push-to-talk key. Choose another one.");

constexpr KeyCode kF6 = 97;

// A hidden note counts as no note, whatever text its label may still hold, so the table below can
// use an empty string for "nothing shown".
QString noteOf(const HotkeyKeySection* s) { return s->clashNote()->isVisible() ? s->clashNote()->text() : QString(); }

QString accessibleName(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

}  // namespace

// Joins three real parts: the window records a key into the settings, its callback tells the
// controller, and the controller's tap then reacts to the new key. The handlers write down what
// they were called for, so both silence and action can be checked.
TEST(GeneralKeys, RecordingF5MakesItTheTalkKeyOfTheRunningHotKeys) {
    MB_REQUIRE_X11();
    SettingsFile file;
    AppSettings& settings = *file.settings;
    HotkeyController controller;
    QStringList calls;
    HotkeyController::Handlers handlers;
    // Builds a handler that notes its name and finishes at once. The name pointer is copied
    // because the parameter is gone by the time the handler runs; the list is shared by reference.
    const auto record = [&](const char* what) {
        return [&calls, what]() -> QCoro::Task<> {
            calls << QLatin1String(what);
            co_return;
        };
    };
    handlers.onTalkKeyDown = record("talkDown");
    handlers.onTalkKeyUp = record("talkUp");
    handlers.onSessionKeyDown = record("sessionDown");
    handlers.onSessionKeyUp = record("sessionUp");
    // Errors go into the same list, so an empty list later also means that no error was reported.
    handlers.onError = [&](const QString& m) { calls << m; };
    handlers.onReady = [](const QString&) {};
    controller.setUp(settings, handlers);
    // Without a running tap the later check that nothing was started would prove nothing.
    ASSERT_NE(controller.hotkeyManager().eventTap(), nullptr);

    SettingsWindowInputs inputs;
    // The only link between window and controller. The new key is not passed along: the controller
    // reads it from the settings, which must therefore be changed before this is called.
    inputs.talkHotkeyChanged = [&] { controller.updateTalkHotkey(settings); };
    auto window = openGeneral(settings, std::move(inputs));
    auto* talk = window->findChild<PushToTalkKeySection*>();
    ASSERT_TRUE(talk);
    EXPECT_EQ(talk->chip()->text(), QStringLiteral("Right Alt"));
    EXPECT_EQ(accessibleName(talk->changeButton()), QStringLiteral("Change hotkey, currently Right Alt"));

    LogCapture logs;
    realClick(talk->changeButton());
    ASSERT_TRUE(talk->recorder().isRecording());
    EXPECT_EQ(talk->changeButton()->text(), QStringLiteral("Press any key..."));
    EXPECT_EQ(accessibleName(talk->changeButton()), QStringLiteral("Press any key to set hotkey"));
    EXPECT_TRUE(controller.hotkeyManager().eventTap()) << "recording leaves the global keys running";
    strike(KeyCodes::f5);
    // The recorded key arrives through the X server, so the change is waited for and not checked
    // right after the strike.
    ASSERT_TRUE(waitUntil([&] { return settings.hotkeyCode() == KeyCodes::f5; }));
    EXPECT_EQ(settings.hotkeyName(), QStringLiteral("F5"));
    // Read from what was stored, not from the settings object, to show that code and name were
    // both saved.
    EXPECT_EQ(file.stored().integerValue(QStringLiteral("hotkeyKeyCode")), 96);
    EXPECT_EQ(file.stored().stringValue(QStringLiteral("hotkeyName")), QStringLiteral("F5"));
    EXPECT_TRUE(logs.contains(QStringLiteral("Updating Talk hotkey: keyCode=96 name=F5")));
    EXPECT_EQ(talk->chip()->text(), QStringLiteral("F5"));
    EXPECT_FALSE(talk->recorder().isRecording());
    EXPECT_TRUE(calls.isEmpty()) << "the recorded press started nothing: " << calls.join(',').toStdString();

    // The keys re-arm after their restart pause.
    ASSERT_TRUE(waitUntil([&] { return controller.hotkeyManager().eventTap() != nullptr; }));
    // Pressed and released in two steps, so that the start and the end of the talk key are each
    // seen on their own.
    press({KeyCodes::f5});
    EXPECT_TRUE(waitUntil([&] { return calls.contains(QStringLiteral("talkDown")); })) << "the tap follows at once";
    release({KeyCodes::f5});
    EXPECT_TRUE(waitUntil([&] { return calls.contains(QStringLiteral("talkUp")); }));
    // The list of calls is declared after the controller and would be destroyed before it, so the
    // controller is shut down while the handlers can still write there.
    controller.tearDown();
}

TEST(GeneralKeys, EveryWayARecordingEnds) {
    MB_REQUIRE_X11();
    enum class Step { clickTalk, clickSession, key, leaveTab };
    // One recording from start to end. An empty optional means the key is absent from the stored
    // defaults, before or after the steps. The number in a step matters only for a key step; the
    // others carry 0.
    struct Case {
        const char* name;
        // Wider than the talk code so that a row can hold 70000, which does not fit into 16 bits.
        std::optional<qint64> storedMeetingCode;
        std::optional<quint16> storedTalkCode;
        std::vector<std::pair<Step, KeyCode>> steps;
        std::optional<quint16> talkStored;           // "hotkeyKeyCode" afterwards
        std::optional<qint64> meetingStored;          // "meetingHotkeyKeyCode" afterwards
        QString talkNote, sessionNote;
        // Counts talkHotkeyChanged, which is expected once for a stored key of either section,
        // also when the section's own key is chosen again. A clash or Escape gives 0.
        int callbacks;
        bool stillRecording;
    };
    using S = Step;
    // An example is the second row: 70000 is above 65535, so F7 stays the Session key in force.
    // Pressing F7 for Talk then clashes, no Talk code is stored and the 70000 is left as it was.
    const Case cases[] = {
        {"talk key equal to the default Session key", {}, {}, {{S::clickTalk, 0}, {S::key, KeyCodes::f7}}, {}, {}, talkClash, {}, 0, false},
        {"a Session code above 65535 counts as F7", 70000, {}, {{S::clickTalk, 0}, {S::key, KeyCodes::f7}}, {}, 70000, talkClash, {}, 0, false},
        {"Session key equal to the default Talk key", {}, {}, {{S::clickSession, 0}, {S::key, KeyCodes::rightOption}}, {}, {}, {}, sessionClash, 0, false},
        {"the section's own key again", {}, 96, {{S::clickTalk, 0}, {S::key, KeyCodes::f5}}, 96, {}, {}, {}, 1, false},
        {"the Session key stored", {}, {}, {{S::clickSession, 0}, {S::key, kF6}}, {}, 97, {}, {}, 1, false},
        {"Escape stores nothing", {}, {}, {{S::clickTalk, 0}, {S::key, KeyCodes::escape}}, {}, {}, {}, {}, 0, false},
        {"Caps Lock keeps recording", {}, {}, {{S::clickTalk, 0}, {S::key, KeyCodes::capsLock}}, {}, {}, {}, {}, 0, true},
        {"a second click clears the note and keeps recording", {}, {},
         {{S::clickTalk, 0}, {S::key, KeyCodes::f7}, {S::clickTalk, 0}, {S::clickTalk, 0}}, {}, {}, {}, {}, 0, true},
        {"a clash in one section leaves the other's note", {}, {},
         {{S::clickTalk, 0}, {S::key, KeyCodes::f7}, {S::clickSession, 0}, {S::key, KeyCodes::rightOption}}, {}, {},
         talkClash, sessionClash, 0, false},
        {"leaving the tab stops recording; a later key is not applied", {}, {},
         {{S::clickTalk, 0}, {S::leaveTab, 0}, {S::key, kF6}}, {}, {}, {}, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has settings of its own, so nothing stored by one row reaches the next.
        SettingsFile file;
        if (c.storedMeetingCode) file.defaults->setInteger(QStringLiteral("meetingHotkeyKeyCode"), *c.storedMeetingCode);
        if (c.storedTalkCode) {
            file.defaults->setInteger(QStringLiteral("hotkeyKeyCode"), *c.storedTalkCode);
            // A Talk code written behind the settings' back is followed by a launch. The Session
            // code is written without one, and the row with 70000 relies on that.
            file.launch();
        }
        int callbacks = 0;
        SettingsWindowInputs inputs;
        inputs.talkHotkeyChanged = [&] { ++callbacks; };
        auto window = openGeneral(*file.settings, std::move(inputs));
        auto* talk = window->findChild<PushToTalkKeySection*>();
        auto* session = window->findChild<MeetingHotkeyKeySection*>();
        ASSERT_TRUE(talk && session);
        // Leaving the tab may delete the sections. These pointers then become null, where the
        // plain ones would dangle.
        QPointer<HotkeyKeySection> talkPtr(talk), sessionPtr(session);
        // Taken from the window and not from a section, so it can still be asked after the
        // sections are gone.
        HotkeyRecorder& talkRecorder = window->hotkeyRecorder();
        for (const auto& [step, key] : c.steps) {
            switch (step) {
            case S::clickTalk: realClick(talk->changeButton()); break;
            case S::clickSession: realClick(session->changeButton()); break;
            case S::key:
                strike(key);
                // Several rows expect no change at all, which leaves nothing to wait for; a fixed
                // pause gives a wrong reaction time to show.
                settle(150);
                break;
            case S::leaveTab: realClick(window->sidebar()->row(SettingsTabType::about)); break;
            }
        }
        const JsonUserDefaults stored = file.stored();
        const auto storedTalk = stored.integerValue(QStringLiteral("hotkeyKeyCode"));
        // The expected 16-bit code is widened to the stored type, and an empty one means that
        // nothing may have been written.
        EXPECT_EQ(storedTalk, c.talkStored ? std::optional<qint64>(*c.talkStored) : std::nullopt);
        EXPECT_EQ(stored.integerValue(QStringLiteral("meetingHotkeyKeyCode")), c.meetingStored);
        EXPECT_EQ(callbacks, c.callbacks);
        if (talkPtr) {
            EXPECT_EQ(noteOf(talk), c.talkNote);
            EXPECT_EQ(noteOf(session), c.sessionNote);
            EXPECT_EQ(talk->recorder().isRecording() || session->recorder().isRecording(), c.stillRecording);
            EXPECT_EQ(talk->changeButton()->text(),
                      talk->recorder().isRecording() ? QStringLiteral("Press any key...") : QStringLiteral("Click to change"));
        } else {
            EXPECT_FALSE(talkRecorder.isRecording());
        }
        // Some rows end while still recording. The recorder is stopped first, so that the Caps
        // Lock strike below is not taken as input; that strike is needed because the lock state
        // belongs to the X server and would carry over into the next case.
        if (talkPtr && talk->recorder().isRecording()) talk->recorder().stop();
        if (c.steps.size() == 2 && c.steps[1].second == KeyCodes::capsLock) strike(KeyCodes::capsLock);  // lock off again
    }
}

TEST(GeneralKeys, TheSessionChipShowsF7WithoutANameAndTheDescriptionFollowsToggleMode) {
    MB_REQUIRE_X11();
    SettingsFile file;
    // Only a code is stored, without a name. The chip shows F7 all the same, so its text does not
    // come from the code.
    file.defaults->setInteger(QStringLiteral("meetingHotkeyKeyCode"), 97);
    auto window = openGeneral(*file.settings);
    auto* talk = window->findChild<PushToTalkKeySection*>();
    auto* session = window->findChild<MeetingHotkeyKeySection*>();
    ASSERT_TRUE(talk && session);
    EXPECT_EQ(session->chip()->text(), QStringLiteral("F7"));
    EXPECT_EQ(accessibleName(session->changeButton()), QStringLiteral("Change Session hotkey, currently F7"));
    EXPECT_EQ(talk->heading()->description()->text(), QStringLiteral("Hold this key to record, release to transcribe and type."));
    // Changed while the window is open: the same description label has to follow without being
    // drawn anew.
    file.settings->setHotkeyToggleMode(true);
    EXPECT_EQ(talk->heading()->description()->text(),
              QStringLiteral("Press once to start recording, press again to transcribe and type."));
    auto* consent = session->findChild<ThemeLabel*>(QStringLiteral("consentNote"));
    ASSERT_TRUE(consent);
    EXPECT_EQ(consent->text(), QStringLiteral("Please inform all participants that the conversation is being recorded."));
    EXPECT_TRUE(consent->wordWrap());
    // A name written elsewhere shows the next time the section is drawn.
    file.defaults->setString(QStringLiteral("meetingHotkeyName"), QStringLiteral("F6"));
    // Going to another tab and back makes the section show again. It is then looked up afresh,
    // because the earlier pointer may belong to a section that no longer exists.
    file.settings->setLastSettingsTab(SettingsTabType::about);
    file.settings->setLastSettingsTab(SettingsTabType::general);
    session = window->findChild<MeetingHotkeyKeySection*>();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->chip()->text(), QStringLiteral("F6"));
}
