// The Talk preview panel: each way it ends answers its caller once, with what; a second
// preview answers the first; a late close leaves a newer panel alone; where it opens.
#include "preview/ResultPreviewController.h"

#include "PreviewTestSupport.h"
#include "platform/windows/fakes/RecordingPanelStacking.h"
#include "preview/ResultPreviewView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using Outcome = ResultPreviewController::Outcome;

namespace {

// Opens preview panels with the window system replaced by recorders, so a test can end a panel and
// read what its caller was told. The window in front is 77, activations and waits are written
// down, and untilActive answers at once with targetComesBack. open() starts a caller that waits
// for the answer and puts it in a slot, empty until the panel has ended. Motion is reduced by
// default, so an ending is complete after settle(); with the fade on, a test must wait for the old
// panel to be destroyed.
struct ControllerHarness {
    explicit ControllerHarness(bool reduceMotion = true) {
        controller.services = world.services();
        controller.reduceMotion = [reduceMotion] { return reduceMotion; };
        controller.frontWindow = [] { return std::optional<quint32>(77); };
        controller.activateWindow = [this](quint32 w) { activated.push_back(w); };
        controller.pointer = [] { return QPoint(500, 300); };
        controller.availableGeometry = [](QPoint) { return QRect(0, 0, 1920, 1080); };
        // The coroutine reads this through the lambda object, so that object must outlive the
        // call; the controller's member keeps it. targetComesBack is read when the controller
        // asks, so a test may set it after building the harness.
        controller.untilActive = [this](quint32 w) -> QCoro::Task<bool> {
            waitedFor.push_back(w);
            co_return targetComesBack;
        };
        auto recording = std::make_unique<RecordingPanelStacking>();
        // The plain pointer is taken before ownership moves to the controller, and is valid for as
        // long as the controller keeps its stacking.
        stacking = recording.get();
        controller.stacking = std::move(recording);
    }
    // Opens a preview; its answer lands in the returned slot.
    std::shared_ptr<std::optional<Outcome>> open(QString text) {
        // Shared between the test and the waiting coroutine, so the answer has somewhere to land
        // whichever of them lets go first.
        auto slot = std::make_shared<std::optional<Outcome>>();
        // The lambda captures nothing and takes all it needs as parameters. Parameters are moved
        // into the coroutine's own frame, while captures would be gone with the temporary lambda
        // at the end of this statement, with the coroutine still waiting. A QCoro task runs at
        // once up to its first wait, so the panel is open when open() returns.
        tasks.push_back([](ResultPreviewController& c, QString t, std::shared_ptr<std::optional<Outcome>> s) -> QCoro::Task<> {
            const ResultPreviewController::Reprocess none;
            *s = co_await c.showPreview(t, QStringLiteral("Whisper"), t, none);
        }(controller, std::move(text), slot));
        return slot;
    }
    // Looked up afresh on each call: after a second open() this is the newer panel's view, and
    // with no panel it is null. A test that needs the older panel has to keep its own pointer.
    ResultPreviewView* view() const { return controller.panel() ? controller.panel()->findChild<ResultPreviewView*>() : nullptr; }
    // Several rounds, because handling one event can post another, such as a close that leads to
    // an answer. It doesn't sleep, so it can't be relied on to see a fade through.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Declared before the controller, which is given its services, so it is still there while the
    // controller is destroyed.
    PreviewWorld world;
    // The waiting callers outlive the controller, which answers them as it goes.
    std::vector<QCoro::Task<>> tasks;
    std::vector<quint32> activated;
    std::vector<quint32> waitedFor;
    bool targetComesBack = true;
    RecordingPanelStacking* stacking = nullptr;
    // Last, so it is destroyed first. Its callbacks write into the vectors above and its parting
    // answer resumes the waiting tasks, so both have to be alive at that moment.
    ResultPreviewController controller;
};

}  // namespace

TEST(ResultPreviewController, EveryEndingAnswersOnceWithItsAction) {
    struct Case {
        const char* name;
        std::function<void(ControllerHarness&)> end;
        ResultAction action;
        const char* text;
    };
    // All the endings report the edited text, cancel included, so a caller can still use what was
    // typed. Closing the window and dismiss() both count as cancel.
    const Case cases[] = {
        {"Return", [](ControllerHarness& h) { QTest::keyClick(h.view(), Qt::Key_Return); }, ResultAction::paste, "dictated words!"},
        {"Escape", [](ControllerHarness& h) { QTest::keyClick(h.view(), Qt::Key_Escape); }, ResultAction::cancel, "dictated words!"},
        {"Ctrl+W", [](ControllerHarness& h) { QTest::keyClick(h.view(), Qt::Key_W, Qt::ControlModifier); }, ResultAction::cancel,
         "dictated words!"},
        {"Copy", [](ControllerHarness& h) { QTest::mouseClick(h.view()->copyButton(), Qt::LeftButton); }, ResultAction::copy,
         "dictated words!"},
        {"title-bar close", [](ControllerHarness& h) { h.controller.panel()->close(); }, ResultAction::cancel, "dictated words!"},
        {"dismiss", [](ControllerHarness& h) { h.controller.dismiss(); }, ResultAction::cancel, "dictated words!"},
    };
    for (const Case& c : cases) {
        ControllerHarness h;
        auto answer = h.open(QStringLiteral("dictated words"));
        ASSERT_NE(h.view(), nullptr) << c.name;
        // Qt lets a shortcut fire in the active window, and the test can't count on the window
        // system having made the panel active.
        QApplication::setActiveWindow(h.controller.panel());
        // Text is inserted at the cursor, so without this the draft could read "!dictated words".
        h.view()->editor()->moveCursor(QTextCursor::End);
        h.view()->editor()->insertPlainText(QStringLiteral("!"));  // the draft follows the edit
        c.end(h);
        h.settle();
        // Stops here if there is no answer, since the checks below look inside the optional.
        ASSERT_TRUE(answer->has_value()) << c.name;
        EXPECT_EQ((*answer)->action, c.action) << c.name;
        EXPECT_EQ((*answer)->text, c.text) << c.name;
        EXPECT_EQ(h.controller.panel(), nullptr) << c.name;
        EXPECT_EQ(h.activated, std::vector<quint32>{77}) << c.name;  // the dictated-into window again
        h.controller.dismiss();  // nothing open: nothing more to answer
        EXPECT_EQ(h.activated.size(), 1u) << c.name;
    }
    // Copy does more than answer: it fills the clipboard and announces it once. Both are checked
    // in a harness of their own, with text that hasn't been edited.
    ControllerHarness copied;
    auto answer = copied.open(QStringLiteral("to the clipboard"));
    QTest::mouseClick(copied.view()->copyButton(), Qt::LeftButton);
    copied.settle();
    EXPECT_EQ(copied.world.pasteboard.string(), QStringLiteral("to the clipboard"));
    EXPECT_EQ(copied.world.announcer.announcements.size(), 1);
}

TEST(ResultPreviewController, PasteWaitsForTheWindowDictatedIntoOthersDoNot) {
    struct Case {
        const char* name;
        Qt::Key key;
        bool comesBack;
        ResultAction action;
        bool ready;
        std::vector<quint32> waited;
    };
    // pasteTargetReady is false when a paste has waited in vain. The cancel case has a window that
    // won't come back and still reports true with nothing waited for, which shows that the wait
    // was never started.
    const Case cases[] = {
        {"paste, the window has the keyboard again", Qt::Key_Return, true, ResultAction::paste, true, {77}},
        {"paste, it never gets it", Qt::Key_Return, false, ResultAction::paste, false, {77}},
        {"cancel waits for nothing", Qt::Key_Escape, false, ResultAction::cancel, true, {}},
    };
    for (const Case& c : cases) {
        ControllerHarness h;
        // Set before the key is pressed, because the answer to the wait is read at the moment the
        // controller asks.
        h.targetComesBack = c.comesBack;
        auto answer = h.open(QStringLiteral("words"));
        QApplication::setActiveWindow(h.controller.panel());
        QTest::keyClick(h.view(), c.key);
        h.settle();
        ASSERT_TRUE(answer->has_value()) << c.name;
        EXPECT_EQ((*answer)->action, c.action) << c.name;
        EXPECT_EQ((*answer)->pasteTargetReady, c.ready) << c.name;
        EXPECT_EQ(h.waitedFor, c.waited) << c.name;
    }
}

// The keyboard passing from one of our windows to Settings: X11 has a moment between the two
// where no window has it, and Qt says the application is inactive if that moment outlasts its
// grace (a loaded machine). The application only resigned when none of its windows takes the
// keyboard within ours.
TEST(ResultPreviewController, AMomentWithoutTheKeyboardOnTheWayToSettingsIsNoResigning) {
    using Phase = ResultPanelSettingsOrder::Phase;
    struct Case {
        const char* name;
        bool settingsTakesIt;
        Phase phase;
    };
    const Case cases[] = {{"Settings takes the keyboard", true, Phase::behindSettings},
                          {"no window of ours takes it", false, Phase::floating}};
    for (const Case& c : cases) {
        ControllerHarness h;
        // With no grace the controller's decision falls due as soon as events are handled, so
        // settle() reaches it and the test needs no real delay.
        h.controller.resignGrace = std::chrono::milliseconds(0);
        QWindow settings;
        // Makes the native window without showing it, so the desktop has no reason to move the
        // keyboard to it on its own.
        settings.create();
        auto answer = h.open(QStringLiteral("words"));
        h.settle();  // the panel's own showing told
        h.controller.settingsRequested();
        // Both signals are sent by hand, with no event handled between them. So Settings takes the
        // keyboard after the application was called inactive but before the grace can run out; in
        // the second case nothing follows, and the panel floats again.
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
        if (c.settingsTakesIt) Q_EMIT qApp->focusWindowChanged(&settings);
        h.settle();
        // The order exists while a panel is open, and its phase can't be read without it.
        ASSERT_TRUE(h.controller.settingsOrder().has_value()) << c.name;
        EXPECT_EQ(h.controller.settingsOrder()->phase, c.phase) << c.name;
    }
}

TEST(ResultPreviewController, StepsBehindSettingsAndFloatsAgain) {
    enum Event { requested, panelKey, settingsKey, otherKey, settingsCloses, otherCloses, resigned };
    using Phase = ResultPanelSettingsOrder::Phase;
    struct Case {
        const char* name;
        std::vector<Event> events;
        Phase phase;
        // n: normal level, b: below Settings, f: floats
        const char* requests;
    };
    // The letters are the stacking requests in order. In "n n b f" the request for Settings gives
    // the first n, Settings becoming key gives n and b, and the click on the panel gives f. A
    // second request while still waiting adds nothing, but one made from behind Settings sends the
    // panel back to normal, hence "n n b n".
    const Case cases[] = {
        {"Settings requested and key", {requested, settingsKey}, Phase::behindSettings, "n n b"},
        {"then the panel is clicked", {requested, settingsKey, panelKey}, Phase::floating, "n n b f"},
        {"then Settings closes", {requested, settingsKey, settingsCloses}, Phase::floating, "n n b f"},
        {"then another window closes", {requested, settingsKey, otherCloses}, Phase::behindSettings, "n n b"},
        {"then the application loses the keyboard", {requested, settingsKey, resigned}, Phase::floating, "n n b f"},
        {"then another window is key", {requested, settingsKey, otherKey}, Phase::behindSettings, "n n b"},
        {"requested again while behind", {requested, settingsKey, requested}, Phase::awaitingSettings, "n n b n"},
        {"requested twice", {requested, requested}, Phase::awaitingSettings, "n"},
        {"requested, only the panel is key", {requested, panelKey}, Phase::awaitingSettings, "n"},
        {"requested, then resigned", {requested, resigned}, Phase::floating, "n f"},
        {"floating hears no key change", {otherKey, panelKey, settingsCloses}, Phase::floating, ""},
        {"floating, resigned", {resigned}, Phase::floating, ""},
    };
    for (const Case& c : cases) {
        ControllerHarness h;
        QWindow settings, other;
        // The native windows give the controller two distinct windows to tell apart, and
        // settings.winId() below names the one the panel must go under.
        settings.create();
        other.create();
        auto answer = h.open(QStringLiteral("words"));
        // A widget has a window handle once its native window exists, so this also proves that the
        // panel was really opened.
        QWindow* panel = h.controller.panel()->windowHandle();
        ASSERT_NE(panel, nullptr);
        h.stacking->requests.clear();  // whatever the window system made of the showing
        for (Event e : c.events) {
            // The handlers are called directly and not through Qt's signals, so the controller
            // gets these events in this order, with no event loop run between them.
            switch (e) {
            case requested: h.controller.settingsRequested(); break;
            case panelKey: h.controller.windowBecameKey(panel); break;
            case settingsKey: h.controller.windowBecameKey(&settings); break;
            case otherKey: h.controller.windowBecameKey(&other); break;
            case settingsCloses: h.controller.windowWillClose(&settings); break;
            case otherCloses: h.controller.windowWillClose(&other); break;
            case resigned: h.controller.applicationResignedActive(); break;
            }
        }
        ASSERT_TRUE(h.controller.settingsOrder().has_value()) << c.name;
        EXPECT_EQ(h.controller.settingsOrder()->phase, c.phase) << c.name;
        // The window remembered matters in this phase, where its closing or a click on the panel
        // has to bring the panel back up.
        if (c.phase == Phase::behindSettings) EXPECT_EQ(h.controller.settingsOrder()->settings, &settings) << c.name;
        const QString p = QString::number(panel->winId());
        QStringList expected;
        // Spells the letters out as the recorder writes them. For a panel 5 and Settings 9, "n n
        // b" becomes "normal 5", "normal 5", "below 5 9".
        for (const QString& r : QString::fromLatin1(c.requests).split(' ', Qt::SkipEmptyParts))
            expected << (r == "n"   ? "normal " + p
                         : r == "f" ? "float " + p
                                    : "below " + p + " " + QString::number(settings.winId()));
        EXPECT_EQ(h.stacking->requests, expected) << c.name;

        // Once the panel has ended, nothing reaches its stacking.
        h.controller.dismiss();
        // Emptied after the dismissal, so requests made while the panel was ending don't count
        // against the check below.
        h.stacking->requests.clear();
        h.controller.settingsRequested();
        h.controller.windowBecameKey(&settings);
        h.controller.applicationResignedActive();
        EXPECT_TRUE(h.stacking->requests.isEmpty()) << c.name;
    }
}

TEST(ResultPreviewController, ASecondPreviewAnswersTheFirst) {
    ControllerHarness h;
    auto first = h.open(QStringLiteral("first"));
    QWidget* firstPanel = h.controller.panel();
    auto second = h.open(QStringLiteral("second"));
    // No events are handled in between: the first caller has its answer by the time the second
    // open() returns. Two previews therefore never wait side by side when there is no fade.
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->action, ResultAction::cancel);
    EXPECT_EQ((*first)->text, "first");
    EXPECT_FALSE(second->has_value());
    // The old pointer is compared and not followed, since its panel may already be gone.
    EXPECT_NE(h.controller.panel(), firstPanel);
    EXPECT_EQ(h.view()->text(), "second");
}

TEST(ResultPreviewController, ALateCloseLeavesANewerPanelOpen) {
    ControllerHarness h(false);  // with the fade: the first panel is still closing
    auto first = h.open(QStringLiteral("first"));
    // A QPointer turns null when the widget is destroyed, so it can be held across the fade.
    QPointer<QWidget> fading = h.controller.panel();
    QTest::mouseClick(h.view()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(first->has_value());  // answered only once the panel has gone
    auto second = h.open(QStringLiteral("second"));
    // Set up before any events run, so the signal can't be missed. The wait runs the event loop
    // and returns when the panel goes; 2000 ms is just the limit.
    QSignalSpy gone(fading.data(), &QObject::destroyed);
    ASSERT_TRUE(gone.wait(2000));
    h.settle();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->action, ResultAction::cancel);
    EXPECT_FALSE(second->has_value());
    // The first panel's closing was completed after the second had opened. If that late step
    // cleared whatever panel is current, there would be none here and the second caller would lose
    // its window.
    ASSERT_NE(h.controller.panel(), nullptr);
    EXPECT_EQ(h.view()->text(), "second");
}

TEST(ResultPreviewController, APasteFadingOutWhileANewerPanelOpensLeavesItTheKeyboard) {
    ControllerHarness h(false);  // with the fade: the first panel is still closing
    auto first = h.open(QStringLiteral("first"));
    QPointer<QWidget> fading = h.controller.panel();
    QApplication::setActiveWindow(fading);
    // The choice of paste is made here, but its answer waits for the fade, and the newer panel
    // opens in that gap.
    QTest::keyClick(h.view(), Qt::Key_Return);
    auto second = h.open(QStringLiteral("second"));
    QSignalSpy gone(fading.data(), &QObject::destroyed);
    ASSERT_TRUE(gone.wait(2000));
    h.settle();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->action, ResultAction::paste);
    EXPECT_FALSE((*first)->pasteTargetReady);  // the keys would have gone into the newer panel
    // Window 77 isn't brought forward and isn't waited for, since either would take the keyboard
    // from the panel the user has just opened.
    EXPECT_TRUE(h.activated.empty());
    EXPECT_TRUE(h.waitedFor.empty());
    // The newer panel still gives the keyboard back to the window dictated into.
    h.controller.dismiss();
    // Checked without waiting although fades are on: dismiss() has handed the keyboard back by the
    // time it returns. The list holds one entry, so the earlier paste didn't add its own.
    EXPECT_EQ(h.activated, std::vector<quint32>{77});
}

TEST(ResultPreviewController, OpensUnderTheTrayIconOrThePointer) {
    struct Case {
        const char* name;
        std::optional<QRect> icon;
        QPoint pointer;
        QPoint origin;
    };
    // 360 × 220 panels; 4 below the icon or 20 below the pointer, centred, 8 inside the screen.
    const Case cases[] = {{"icon", QRect(1000, 0, 24, 24), {}, {1011 - 180, 28}},
                          {"pointer", std::nullopt, QPoint(500, 300), {320, 320}},
                          {"pointer at the edge", std::nullopt, QPoint(1915, 2), {1920 - 360 - 8, 22}},
                          // Kept inside the screen over the pointer, never flipped above it.
                          {"pointer at the bottom", std::nullopt, QPoint(4, 1075), {8, 1080 - 220 - 8}},
                          {"icon at the bottom", QRect(1000, 1056, 24, 24), {}, {831, 1080 - 220 - 8}}};
    for (const Case& c : cases) {
        ControllerHarness h;
        // The icon cases leave the pointer at 0, 0, which would put the panel at 8, 20. Their
        // different results show that a known icon comes before the pointer.
        h.controller.trayIconGeometry = [&] { return c.icon; };
        h.controller.pointer = [&] { return c.pointer; };
        EXPECT_EQ(h.controller.panelOrigin(QSize(360, 220)), c.origin) << c.name;
    }
}

TEST(ResultPreviewController, PanelOpensWithoutAFocusedWidget) {
    ControllerHarness h;
    auto answer = h.open(QStringLiteral("words"));
    QApplication::setActiveWindow(h.controller.panel());
    h.settle();
    // With the focus in the editor, Return would be a line break. Leaving it out is what lets
    // Return paste straight after the panel opens.
    EXPECT_FALSE(h.view()->editor()->hasFocus());
    EXPECT_EQ(h.controller.panel()->windowTitle(), "Preview");
    h.controller.dismiss();
}

TEST(ResultPreviewController, DestroyedWhileWaitingAnswersCancel) {
    PreviewWorld world;
    auto controller = std::make_unique<ResultPreviewController>();
    controller->services = world.services();
    controller->reduceMotion = [] { return true; };
    // No window was in front, so there is none to give the keyboard back to.
    controller->frontWindow = [] { return std::nullopt; };
    // Declared before the task, because the coroutine writes through a reference to it and must
    // not outlive it.
    std::optional<Outcome> answer;
    auto task = [](ResultPreviewController& c, std::optional<Outcome>& a) -> QCoro::Task<> {
        const ResultPreviewController::Reprocess none;
        a = co_await c.showPreview(QStringLiteral("words"), QString(), QStringLiteral("words"), none);
    }(*controller, answer);
    // The controller goes while the caller is still waiting. Its destructor has to answer and so
    // resume the coroutine, otherwise the caller would wait for good; the answer is there when
    // reset() returns, with no events handled.
    controller.reset();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->action, ResultAction::cancel);
}

TEST(ResultPreviewController, ParsesAttendees) {
    // Commas, semicolons and line breaks all separate. Each name is trimmed and empty ones are
    // dropped, so the two closing commas add nobody. The order is kept, and so are repeated names,
    // as the last line shows.
    EXPECT_EQ(ResultPreviewController::parseAttendees(QStringLiteral(" Ana , Ben;\n  Chloé ,,")),
              (QStringList{"Ana", "Ben", "Chloé"}));
    EXPECT_EQ(ResultPreviewController::parseAttendees(QStringLiteral(" , ;\n ")), QStringList());
    EXPECT_EQ(ResultPreviewController::parseAttendees(QStringLiteral("Ana,Ana")), (QStringList{"Ana", "Ana"}));
}

namespace {

// A stand-in for the session result view: an attendees field, its link and one button per choice.
struct SessionStandIn {
    std::shared_ptr<SessionWindowInput> input;
    ResultPreviewController::SessionAction onAction;
    QString attendees = QStringLiteral("Ana; Ben");
    bool notesShown = true;
    ResultPreviewController::SessionContentFactory factory() {
        return [this](std::shared_ptr<SessionWindowInput> in, ResultPreviewController::SessionAction act) {
            input = in;
            onAction = std::move(act);
            // keep is how the controller can still ask for the attendees when it ends the window
            // itself. Left unset, it says that no notes were on show, so there is nothing to save.
            // The text is read when asked, not when the window opens.
            if (notesShown) input->keep = [this] { return attendees; };
            return new QWidget;
        };
    }
};

std::shared_ptr<std::optional<SessionResultApply>> openSession(ResultPreviewController& c, SessionStandIn& view,
                                                                std::vector<QCoro::Task<>>& tasks) {
    auto slot = std::make_shared<std::optional<SessionResultApply>>();
    // As in open() above, everything is passed as a parameter so that it lives in the coroutine's
    // frame while the window is open.
    tasks.push_back([](ResultPreviewController& c, ResultPreviewController::SessionContentFactory f,
                       std::shared_ptr<std::optional<SessionResultApply>> s) -> QCoro::Task<> {
        *s = co_await c.showSessionResultPreview(std::move(f));
    }(c, view.factory(), slot));
    return slot;
}

}  // namespace

TEST(ResultPreviewController, SessionWindowAnswersEachEnding) {
    struct Case {
        const char* name;
        bool notesShown;
        std::function<void(ControllerHarness&, SessionStandIn&)> end;
        MeetingResultAction action;
        QStringList attendees;
        Format format;
    };
    // Outlives the cases, whose lambda refers to it. Its text marks a summary that was handed over
    // by a choice.
    MeetingSummary written;
    written.summary = QStringLiteral("We agreed.");
    const Case cases[] = {
        {"Create Email", true,
         [&](ControllerHarness&, SessionStandIn& v) { v.onAction(MeetingResultAction::createEmail, "Ana, Ben", written, Format::meeting); },
         MeetingResultAction::createEmail, {"Ana", "Ben"}, Format::meeting},
        {"dismissed with notes shown", true, [](ControllerHarness& h, SessionStandIn&) { h.controller.dismiss(); },
         MeetingResultAction::saveOnly, {"Ana", "Ben"}, Format::meeting},
        {"dismissed without notes", false, [](ControllerHarness& h, SessionStandIn&) { h.controller.dismiss(); },
         MeetingResultAction::cancel, {}, Format::meeting},
        {"title-bar close", true, [](ControllerHarness& h, SessionStandIn&) { h.controller.panel()->close(); },
         MeetingResultAction::cancel, {}, Format::meeting},
        {"a Talk preview opens", true, [](ControllerHarness& h, SessionStandIn&) { h.open(QStringLiteral("talk")); },
         MeetingResultAction::saveOnly, {"Ana", "Ben"}, Format::meeting},
    };
    for (const Case& c : cases) {
        ControllerHarness h;
        SessionStandIn view;
        view.notesShown = c.notesShown;
        auto answer = openSession(h.controller, view, h.tasks);
        ASSERT_NE(h.controller.panel(), nullptr) << c.name;
        EXPECT_EQ(h.controller.panel()->windowTitle(), "Session Notes");
        c.end(h, view);
        h.settle();
        ASSERT_TRUE(answer->has_value()) << c.name;
        EXPECT_EQ((*answer)->outcome, (MeetingResultOutcome{c.action, c.attendees})) << c.name;
        EXPECT_EQ((*answer)->format, c.format) << c.name;
        const bool chosen = c.action == MeetingResultAction::createEmail;
        // The summary travels with a choice made in the view. The endings the controller makes up
        // itself carry an empty one.
        EXPECT_EQ((*answer)->summary.summary, chosen ? "We agreed." : "") << c.name;
        // A late action of the ended window changes nothing.
        view.onAction(MeetingResultAction::copyAll, "X", written, Format::meeting);
        // In the Talk case this ends the preview that replaced the session window; in the others
        // no panel is left.
        h.controller.dismiss();
    }
}
