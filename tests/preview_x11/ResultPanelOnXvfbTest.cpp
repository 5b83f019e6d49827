// The Talk preview panel on a real X display with real keys and clicks: every way of ending it
// gives its answer and the keyboard back to the window dictated into; where it opens; a
// second preview answers the first.
#include "PanelDisplaySupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// The 30 ms between keystrokes spaces the key events out; they reach the panel through the X
// server, so callers wait for the text to show up in the editor.
void typeText(const QString& text) { xdotool({"type", "--delay", "30", text}); }
void pressKeys(const QString& keys) { xdotool({"key", keys}); }

}  // namespace

// Runs one table of endings through the same checks. The expected text is the draft at the moment
// of ending, so cancelling after an edit still returns the edited words.
TEST(ResultPanelOnDisplay, EachWayOfEndingAnswersAndGivesTheKeyboardBack) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    struct Case {
        const char* name;
        std::function<void(PanelOnDisplay&)> act;
        ResultAction action;
        const char* text;
    };
    // The click has to move the focus into the editor before ctrl+End is sent, or the key would go
    // to the panel instead. With the caret at the end, what is typed next is appended.
    const auto editEnd = [](PanelOnDisplay& p) {
        QPlainTextEdit* editor = p.view()->editor();
        clickAt(PanelOnDisplay::centreOf(editor));
        waitFor([&] { return editor->hasFocus(); });
        pressKeys("ctrl+End");
    };
    const Case cases[] = {
        {"Return", [](PanelOnDisplay&) { pressKeys("Return"); }, ResultAction::paste, "dictated words"},
        {"Escape", [](PanelOnDisplay&) { pressKeys("Escape"); }, ResultAction::cancel, "dictated words"},
        {"Ctrl+W", [](PanelOnDisplay&) { pressKeys("ctrl+w"); }, ResultAction::cancel, "dictated words"},
        {"Copy", [](PanelOnDisplay& p) { clickAt(PanelOnDisplay::centreOf(p.view()->copyButton())); },
         ResultAction::copy, "dictated words"},
        {"Cancel", [](PanelOnDisplay& p) { clickAt(PanelOnDisplay::centreOf(p.view()->cancelButton())); },
         ResultAction::cancel, "dictated words"},
        // In the editor Return is a line break; the Paste button sends the edited text.
        {"edited, then Paste",
         [&](PanelOnDisplay& p) {
             editEnd(p);
             typeText(" more");
             pressKeys("Return");
             typeText("x");
             // The trailing x shows that all the earlier keys have arrived, since they are handled
             // in order. Clicking Paste sooner could send a partial draft: "dictated words" grows
             // to "dictated words more", then a line break, then "x".
             waitFor([&] { return p.view()->editor()->toPlainText().endsWith('x'); });
             clickAt(PanelOnDisplay::centreOf(p.view()->pasteButton()));
         },
         ResultAction::paste, "dictated words more\nx"},
        // The title-bar close answers with the draft as the user left it.
        {"edited, then the title-bar close",
         [&](PanelOnDisplay& p) {
             editEnd(p);
             typeText("!");
             // Closing before the exclamation mark arrives would answer with the unedited text.
             waitFor([&] { return p.view()->editor()->toPlainText().endsWith('!'); });
             PanelOnDisplay::askToClose(p.controller.panel());
         },
         ResultAction::cancel, "dictated words!"},
    };
    // Each case gets a new fixture, so the announcements start from none and the field has the
    // keyboard again before the preview opens.
    for (const Case& c : cases) {
        PanelOnDisplay p;
        ASSERT_TRUE(p.fieldIsInFront()) << c.name;
        // A known value on the clipboard lets the check below tell an ending that copies from one
        // that leaves the clipboard alone.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        auto answer = p.open(QStringLiteral("dictated words"));
        ASSERT_TRUE(p.panelReady()) << c.name;
        // Nothing in the panel has the focus: Return pastes at once.
        EXPECT_FALSE(p.view()->editor()->hasFocus()) << c.name;
        c.act(p);
        // This has to be an assertion that stops the test, because the lines after it dereference
        // the optional.
        ASSERT_TRUE(waitFor([&] { return answer->has_value(); })) << c.name;
        EXPECT_EQ((*answer)->action, c.action) << c.name;
        EXPECT_EQ((*answer)->text.toStdString(), c.text) << c.name;
        EXPECT_TRUE((*answer)->pasteTargetReady) << c.name;
        EXPECT_EQ(p.controller.panel(), nullptr) << c.name;
        // The answer comes once the keyboard is back where the user dictated.
        EXPECT_TRUE(p.fieldIsInFront()) << c.name;
        // Copy is the one ending that may touch the clipboard, and the one that makes an
        // announcement.
        const bool copied = c.action == ResultAction::copy;
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), copied ? c.text : "before") << c.name;
        EXPECT_EQ(p.world.announcer.announcements.size(), copied ? 1 : 0) << c.name;
        if (copied) {
            EXPECT_EQ(p.world.announcer.announcements.front().text, "Copied to clipboard") << c.name;
        }
    }
}

// Closing the field while the panel is up leaves the paste nowhere to go. The action is still
// paste, and pasteTargetReady alone carries the difference.
TEST(ResultPanelOnDisplay, PasteWithTheWindowDictatedIntoGoneSaysItIsNotReady) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    PanelOnDisplay p;
    auto answer = p.open(QStringLiteral("words"));
    ASSERT_TRUE(p.panelReady());
    p.field.close();
    settleFor(100);
    pressKeys("Return");
    ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
    EXPECT_EQ((*answer)->action, ResultAction::paste);
    EXPECT_FALSE((*answer)->pasteTargetReady);
}

// The first preview is answered with cancel while the second one is being opened, so its slot is
// checked straight after open() without waiting.
TEST(ResultPanelOnDisplay, ASecondPreviewAnswersTheFirstAndTakesTheKeys) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    PanelOnDisplay p;
    auto first = p.open(QStringLiteral("first"));
    ASSERT_TRUE(p.panelReady());
    auto second = p.open(QStringLiteral("second"));
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->action, ResultAction::cancel);
    // The same wait serves for the second preview: it looks at the controller's current panel, so
    // Return is not sent until that one has the keyboard.
    ASSERT_TRUE(p.panelReady());
    pressKeys("Return");
    ASSERT_TRUE(waitFor([&] { return second->has_value(); }));
    EXPECT_EQ((*second)->action, ResultAction::paste);
    EXPECT_EQ((*second)->text, "second");
    // The keyboard goes back to the field, not to the first panel.
    EXPECT_TRUE((*second)->pasteTargetReady);
    EXPECT_TRUE(p.fieldIsInFront());
}

// Recomputes the expected position from the icon or pointer and compares it with the panel's real
// geometry.
TEST(ResultPanelOnDisplay, OpensUnderTheTrayIconOrThePointer) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    struct Case {
        const char* name;
        std::optional<QRect> icon;
        QPoint pointer;
    };
    const Case cases[] = {{"under the tray icon", QRect(1000, 0, 24, 24), QPoint(100, 700)},
                          {"under the pointer", std::nullopt, QPoint(500, 300)},
                          {"kept inside the screen", std::nullopt, QPoint(1275, 790)}};
    for (const Case& c : cases) {
        PanelOnDisplay p;
        // Capturing c by reference is sound because it refers to an element of cases, which
        // outlives the fixture. An empty optional stands for having no tray icon.
        p.controller.trayIconGeometry = [&] { return c.icon; };
        xdotool({"mousemove", QString::number(c.pointer.x()), QString::number(c.pointer.y())});
        // The pointer has to have arrived before the preview opens, since the panel is placed from
        // its position.
        ASSERT_TRUE(waitFor([&] { return QCursor::pos() == c.pointer; })) << c.name;
        auto answer = p.open(QStringLiteral("words"));
        ASSERT_TRUE(p.panelReady()) << c.name;
        QWidget* panel = p.controller.panel();
        const QRect frame = panel->geometry();
        const QRect screen(0, 0, 1280, 800);
        // Centred on the icon 4 below it, or on the pointer 20 below it, 8 inside the screen.
        const QPoint anchor = c.icon ? QPoint(c.icon->center().x(), c.icon->bottom() + 1 + 4)
                                     : QPoint(c.pointer.x(), c.pointer.y() + 20);
        // QRect's right() and bottom() are the last pixel inside, 1279 and 799, hence the + 1. For
        // the pointer at (1275, 790) the anchor is (1275, 810); a panel 300 wide and 200 high
        // would be pulled back to x = 1280 - 300 - 8 = 972 and y = 800 - 200 - 8 = 592. The outer
        // max keeps the left and top margins at 8 if the panel is too large to fit.
        const int x = std::max(std::min(anchor.x() - frame.width() / 2, screen.right() + 1 - frame.width() - 8), 8);
        const int y = std::max(std::min(anchor.y(), screen.bottom() + 1 - frame.height() - 8), 8);
        // Halving the width can round by a pixel, so x has a tolerance of 1; y involves no halving
        // and must match exactly.
        EXPECT_NEAR(frame.x(), x, 1) << c.name;
        EXPECT_EQ(frame.y(), y) << c.name;
        p.controller.dismiss();
    }
}

// Passing false asks for the stricter order, with the panel directly below Settings, and leaves
// out the keep-above checks and the step that raises Settings without a request.
TEST(ResultPanelOnDisplay, StepsBehindSettingsAndFloatsAgainWithoutAWindowManager) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    checkSettingsOrdering(false);
}
