// The Dictate/Record switch: when it locks, which status it writes, and which format it
// makes active.
#include "FormatMenuTestSupport.h"

#include "menubar/CaptureModeToggle.h"
#include "ui/UiTestSupport.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

TEST(CaptureModeToggle, LocksWhileStartingRecordingOrProcessing) {
    struct Case {
        const char* name;
        AppStatus status;
        bool locked;
    };
    // Launching appears with and without text because the lock goes by the kind of status and not
    // by its message. An error does not lock, so the user can still change the mode after a
    // failure.
    const Case cases[] = {{"launching", AppStatus::launching(), true},
                          {"launching with text", AppStatus::launching(QStringLiteral("Downloading...")), true},
                          {"recording", AppStatus::recording(), true},
                          {"processing", AppStatus::processing(), true},
                          {"ready", AppStatus::ready(), false},
                          {"error", AppStatus::error(QStringLiteral("failed")), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case starts in talk mode. The check after the press relies on that:
        // in a locked case the mode must still be talk.
        FormatMenuWorld w;
        w.status.setStatus(c.status);
        CaptureModeToggle toggle(w.settings, w.status, nullptr, *w.library);
        // The static rule and the built switch are checked against the same expected value, so the
        // caption and the segments can't follow a rule of their own.
        EXPECT_EQ(CaptureModeToggle::isLocked(c.status), c.locked);
        EXPECT_EQ(toggle.showsLockCaption(), c.locked);
        for (RecordingMode mode : {RecordingMode::talk, RecordingMode::meeting})
            EXPECT_EQ(toggle.segment(mode)->isEnabled(), !c.locked);
        // A press that reaches a locked switch changes nothing.
        toggle.selectMode(RecordingMode::meeting);
        EXPECT_EQ(w.status.recordingMode(), c.locked ? RecordingMode::talk : RecordingMode::meeting);
        // The lock lifts as soon as the status does.
        w.status.setStatus(AppStatus::ready());
        // The same switch object is asked again, so it has to follow the status while it lives and
        // not just read it when built.
        EXPECT_FALSE(toggle.showsLockCaption());
        EXPECT_TRUE(toggle.segment(RecordingMode::talk)->isEnabled());
    }
}

TEST(CaptureModeToggle, ModeGoesToTheControllersStatusAndBringsBackTheModesLastFormat) {
    // With motion reduced the highlight jumps straight to its end, so its position can be compared
    // exactly without waiting.
    ScopedReduceMotion motion(true);
    FormatMenuWorld w;
    w.status.setStatus(AppStatus::ready());
    // Each mode remembers its own last format: the session one comes back with meeting, the quick
    // one with talk. Each is set to a different format so that a mix-up shows.
    w.settings.setLastSessionFormatID(QStringLiteral("meeting"));
    w.settings.setLastQuickFormatID(QStringLiteral("translate"));
    CaptureModeToggle toggle(w.settings, w.status, nullptr, *w.library);
    EXPECT_TRUE(toggle.segment(RecordingMode::talk)->isChecked());

    toggle.segment(RecordingMode::meeting)->click();
    EXPECT_EQ(w.status.recordingMode(), RecordingMode::meeting);
    EXPECT_EQ(w.settings.activeFormatID(), "meeting");
    EXPECT_TRUE(toggle.segment(RecordingMode::meeting)->isChecked());
    EXPECT_FALSE(toggle.segment(RecordingMode::talk)->isChecked());
    // 1.0 is the meeting end of the slide.
    EXPECT_EQ(toggle.highlightPosition(), 1.0);
    toggle.segment(RecordingMode::talk)->click();
    EXPECT_EQ(w.settings.activeFormatID(), "translate");

    // The selected segment pressed again writes the mode again.
    w.defaults.remove(QStringLiteral("lastRecordingMode"));
    toggle.segment(RecordingMode::talk)->click();
    // The stored value was removed before the click, so finding it again proves that the write is
    // not skipped when the mode is already talk.
    EXPECT_EQ(w.defaults.value(QStringLiteral("lastRecordingMode")), QJsonValue(QStringLiteral("talk")));
    EXPECT_EQ(w.settings.activeFormatID(), "translate");

    // With a controller, its status is the one written.
    InMemoryUserDefaults otherDefaults;
    // The second status gets settings and defaults of its own. If the two shared a store, a write
    // to the wrong one could go unnoticed.
    AppSettings otherSettings{otherDefaults};
    StatusManager controllerStatus{otherSettings};
    CaptureModeToggle withController(w.settings, w.status, &controllerStatus, *w.library);
    withController.selectMode(RecordingMode::meeting);
    EXPECT_EQ(controllerStatus.recordingMode(), RecordingMode::meeting);
    EXPECT_EQ(w.status.recordingMode(), RecordingMode::talk);
    // Only the mode goes to the controller's status. The active format is still written to the
    // settings the switch was given.
    EXPECT_EQ(w.settings.activeFormatID(), "meeting");
}

TEST(CaptureModeToggle, HighlightSlidesUnlessMotionIsReduced) {
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "animated");
        ScopedReduceMotion motion(reduce);
        FormatMenuWorld w;
        w.status.setStatus(AppStatus::ready());
        CaptureModeToggle toggle(w.settings, w.status, nullptr, *w.library);
        toggle.selectMode(RecordingMode::meeting);
        if (reduce) {
            EXPECT_EQ(toggle.highlightPosition(), 1.0);
        } else {
            // No event loop has run since selectMode, so the slide can't have reached its end yet.
            EXPECT_LT(toggle.highlightPosition(), 1.0);
            // The dropdown builds the switch anew; the new one carries on the slide.
            CaptureModeToggle rebuilt(w.settings, w.status, nullptr, *w.library);
            // The mode is already meeting, so a switch that looked at nothing else would start at
            // 1.0. The progress therefore has to outlive the widget that began the slide.
            EXPECT_LT(rebuilt.highlightPosition(), 1.0);
            // 400 ms has to be longer than the rest of the slide; a slower animation would need a
            // longer wait here.
            spin(400);
            EXPECT_EQ(rebuilt.highlightPosition(), 1.0);
        }
    }
}
