// The session result window as the host shows it, on a private X display, driven by XTest
// clicks and keys; the notes runs are scripted and answered by the test.
#include "PrivateDisplay.h"

#include "../session_window/SessionWindowTestSupport.h"

#include "platform/motion/ReduceMotion.h"
#include "session_window/MeetingResultView.h"
#include "session_window/SessionResultBody.h"
#include "session_window/SpeakerAssignmentView.h"
#include "ui/BorderedTextField.h"
#include "ui/CompactButton.h"
#include "ui/UiKit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QWindow>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// Clicks are aimed in screen coordinates, so the centre is mapped out of the widget. The widget
// must already be shown and laid out, or the point is not where it ends up.
QPoint centreOf(const QWidget* w) { return w->mapToGlobal(w->rect().center()); }

// The window opened by the host over a scripted session.
struct HostedWindow {
    // Tests set the owner's fields before open(), since the view is built from them there. It is
    // declared before the controller and so outlives it when the members are destroyed in reverse
    // order.
    WindowOwner owner;
    ResultPreviewController controller;
    std::vector<QCoro::Task<>> tasks;
    // Empty until showSessionResultPreview returns, so has_value() tells whether the host has its
    // answer. The coroutine holds its own reference to the slot it writes.
    std::shared_ptr<std::optional<SessionResultApply>> answer = std::make_shared<std::optional<SessionResultApply>>();

    HostedWindow() {
        controller.reduceMotion = [] { return true; };
        controller.frontWindow = [] { return std::optional<quint32>(); };
        controller.pointer = [] { return QPoint(400, 120); };
    }
    // Starts the host's coroutine and pumps events until the window can take real input. The
    // factory captures this, so a HostedWindow must stay where it was built.
    void open() {
        // The view's choices land in the owner's record; the host answers its own endings.
        ResultPreviewController::SessionContentFactory factory =
            [this](std::shared_ptr<SessionWindowInput> input, ResultPreviewController::SessionAction) -> QWidget* {
            owner.windowInput = input;
            return owner.make().release();
        };
        // The lambda takes its state as parameters, not captures: parameters are kept in the
        // coroutine's frame, while captures would die with the temporary lambda at the end of this
        // statement, before the co_await resumes.
        tasks.push_back([](ResultPreviewController& c, ResultPreviewController::SessionContentFactory f,
                           std::shared_ptr<std::optional<SessionResultApply>> s) -> QCoro::Task<> {
            *s = co_await c.showSessionResultPreview(std::move(f));
        }(controller, std::move(factory), answer));
        // The null check comes first because there is no panel until the controller has made one.
        // Exposure, then activation, are awaited because clicks and keys go through the display
        // and not straight to the widget.
        waitFor([&] { return view() && view()->isVisible() && view()->window()->windowHandle()->isExposed(); });
        view()->window()->activateWindow();
        waitFor([&] { return QApplication::activeWindow() == view()->window(); });
        settleFor(100);
    }
    SessionResultPreviewView* view() const {
        return controller.panel() ? controller.panel()->findChild<SessionResultPreviewView*>() : nullptr;
    }
};

class SessionWindowOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        MB_REQUIRE_PRIVATE_DISPLAY();
        UiKit::ensureInstalled();
        ReduceMotion::setQuery([] { return true; });
    }
    // The query is static and outlives a test, so an empty one is put back for whatever runs next
    // in the process.
    void TearDown() override { ReduceMotion::setQuery({}); }
};

}  // namespace

// Escape has two meanings, chosen by whether a run is in progress. The first press ends only the
// run: no answer, no action, window still there. The second, with nothing running, records the
// cancel action.
TEST_F(SessionWindowOnXvfb, EscapeCancelsTheRunThenDismissesTheWindow) {
    HostedWindow w;
    w.open();
    SessionResultPreviewView* view = w.view();
    ASSERT_TRUE(view);
    ASSERT_TRUE(waitFor([&] { return view->isSummarizing(); }));
    EXPECT_EQ(view->window()->windowTitle(), QStringLiteral("Session Notes"));
    EXPECT_GE(view->window()->width(), 640);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(waitFor([&] { return !view->isSummarizing(); }));
    EXPECT_EQ(w.owner.announced().last(), QStringLiteral("Summary canceled. Transcript is still available."));
    EXPECT_FALSE(w.answer->has_value());
    EXPECT_TRUE(w.owner.actions.isEmpty());
    xdotool({"key", "Escape"});
    ASSERT_TRUE(waitFor([&] { return !w.owner.actions.isEmpty(); }));
    EXPECT_EQ(w.owner.actions[0].action, MeetingResultAction::cancel);
    EXPECT_EQ(w.owner.actions[0].format, Format::meeting);
}

// The automatic run is number 0 and the run asked for by button is number 1, hence the size of 2
// and the index 1 below.
TEST_F(SessionWindowOnXvfb, AFormatPickedWithClicksIsTheOneApplyRuns) {
    HostedWindow w;
    w.open();
    SessionResultPreviewView* view = w.view();
    ASSERT_TRUE(waitFor([&] { return view->isSummarizing(); }));
    clickAt(centreOf(view->cancelButton()));  // stops the automatic run
    // The picker is disabled while a run is in progress, as the end of this test checks, so the
    // click on it has to wait for the stop.
    ASSERT_TRUE(waitFor([&] { return !view->isSummarizing(); }));
    QComboBox* picker = view->summarizePicker();
    clickAt(centreOf(picker));
    ASSERT_TRUE(waitFor([&] { return picker->view()->isVisible(); }));
    settleFor(150);
    const int lecture = picker->findData(QStringLiteral("lecture"));
    ASSERT_GE(lecture, 0);
    QAbstractItemView* list = picker->view();
    // The row is found by its format id, not by a fixed position. visualRect() is in viewport
    // coordinates, so the viewport does the mapping, not the list.
    clickAt(list->viewport()->mapToGlobal(list->visualRect(picker->model()->index(lecture, 0)).center()));
    ASSERT_TRUE(waitFor([&] { return view->selectedFormatID() == QStringLiteral("lecture"); }));
    clickAt(centreOf(view->summarizeButton()));
    ASSERT_TRUE(waitFor([&] { return w.owner.runs.runs.size() == 2; }));
    EXPECT_EQ(w.owner.runs.runs[1].format.id, QStringLiteral("lecture"));
    EXPECT_FALSE(picker->isEnabled());
    w.owner.runs.answer(1, notesSummary("S1: Lecture notes"));
    ASSERT_TRUE(waitFor([&] { return view->notesView() && view->notesView()->isVisible(); }));
}

TEST_F(SessionWindowOnXvfb, ReSummarizeCommitsTheTypedSpeakerNameBeforeTheRun) {
    HostedWindow w;
    // Two labelled speakers give the speaker view names to ask for. The first field belongs to S1,
    // as the expected map at the end shows.
    w.owner.session.speakerAttributedTranscript =
        QStringLiteral("S1: We ship on Friday and that is the plan for all of us.\nS2: Ann sends the plan today.");
    w.open();
    SessionResultPreviewView* view = w.view();
    ASSERT_TRUE(waitFor([&] { return w.owner.runs.runs.size() == 1; }));
    w.owner.runs.answer(0, notesSummary("S1: We ship on Friday."));
    ASSERT_TRUE(waitFor([&] { return view->notesView() && view->notesView()->isVisible(); }));
    settleFor(100);
    auto fields = view->notesView()->body()->speakerView()->findChildren<BorderedTextField*>();
    ASSERT_FALSE(fields.isEmpty());
    // A click lands on whatever is at that point of the screen, so the field is scrolled into view
    // first.
    view->notesView()->body()->scrollArea()->ensureWidgetVisible(fields[0]);
    settleFor(100);
    clickAt(centreOf(fields[0]));
    // Focus may sit on the field or on a child widget inside it; either will take the typing.
    ASSERT_TRUE(waitFor([&] { return fields[0]->hasFocus() || fields[0]->findChild<QWidget*>()->hasFocus(); }));
    xdotool({"type", "--delay", "20", "Ana"});
    ASSERT_TRUE(waitFor([&] { return fields[0]->text() == QStringLiteral("Ana"); }));
    // The run, when it is asked for, must find the names stored.
    qsizetype namesAtRun = -1;
    // The count is taken at the moment the run is requested. Looking only afterwards could not
    // tell names stored before the run from names stored after it; -1 would mean no run came.
    w.owner.runs.onRun = [&] { namesAtRun = w.owner.names.size(); };
    clickAt(centreOf(view->resummarizeButton()));
    ASSERT_TRUE(waitFor([&] { return w.owner.runs.runs.size() == 2; }));
    EXPECT_EQ(namesAtRun, 1);
    ASSERT_FALSE(w.owner.names.isEmpty());
    EXPECT_EQ(w.owner.names[0], (QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Ana")}}));
    EXPECT_TRUE(SessionResultPreviewView::showsSpinner(view->resummarizeButton()));
}

// Closing by the title bar reaches the host through the coroutine's answer, while the owner's
// actions stay empty, unlike Escape, which records an action there.
TEST_F(SessionWindowOnXvfb, TheTitleBarCloseAnswersCancelAndDropsTheRun) {
    HostedWindow w;
    w.open();
    SessionResultPreviewView* view = w.view();
    ASSERT_TRUE(waitFor([&] { return view->isSummarizing(); }));
    // What the window manager's close button sends.
    view->window()->close();
    ASSERT_TRUE(waitFor([&] { return w.answer->has_value(); }));
    EXPECT_EQ((*w.answer)->outcome.action, MeetingResultAction::cancel);
    EXPECT_EQ((*w.answer)->format, Format::meeting);
    // The run is answered after the window has closed. The short settle gives a stray announcement
    // time to appear; only the one from the start of the run may be there.
    w.owner.runs.answer(0, notesSummary("Too late"));
    settleFor(50);
    EXPECT_EQ(w.owner.announced(), QStringList{QStringLiteral("Creating session notes…")});
    EXPECT_TRUE(w.owner.actions.isEmpty());
}

TEST_F(SessionWindowOnXvfb, TheNoticesButtonOpensTheFormatsTab) {
    HostedWindow w;
    // The format is given "de" and the input language is "en". Both are set before open(), and the
    // notice bar is expected once the summary is in.
    w.owner.formats = {sessionFormat("meeting", "Session Notes", QStringLiteral("de"))};
    w.owner.settings.setInputLanguage(QStringLiteral("en"));
    w.open();
    SessionResultPreviewView* view = w.view();
    ASSERT_TRUE(waitFor([&] { return w.owner.runs.runs.size() == 1; }));
    w.owner.runs.answer(0, notesSummary("Plan"));
    ASSERT_TRUE(waitFor([&] { return view->noticeBar() && view->noticeBar()->isVisible(); }));
    settleFor(100);
    clickAt(centreOf(view->noticeBar()->openSettingsButton()));
    ASSERT_TRUE(waitFor([&] { return w.owner.settingsSteps.size() == 3; }));
    // The order counts: the tab is requested before the settings window is opened and activated.
    EXPECT_EQ(w.owner.settingsSteps, (QStringList{"requested:Formats", "open", "activate"}));
}
