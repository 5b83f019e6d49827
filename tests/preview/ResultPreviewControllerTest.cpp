// The Talk preview panel: each way it ends answers its caller once, with what; a second
// preview answers the first; a late close leaves a newer panel alone; where it opens.
#include "preview/ResultPreviewController.h"

#include "PreviewTestSupport.h"
#include "preview/ResultPreviewView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using Outcome = ResultPreviewController::Outcome;

namespace {

struct ControllerHarness {
    explicit ControllerHarness(bool reduceMotion = true) {
        controller.services = world.services();
        controller.reduceMotion = [reduceMotion] { return reduceMotion; };
        controller.frontWindow = [] { return std::optional<quint32>(77); };
        controller.activateWindow = [this](quint32 w) { activated.push_back(w); };
        controller.pointer = [] { return QPoint(500, 300); };
        controller.availableGeometry = [](QPoint) { return QRect(0, 0, 1920, 1080); };
    }
    // Opens a preview; its answer lands in the returned slot.
    std::shared_ptr<std::optional<Outcome>> open(QString text) {
        auto slot = std::make_shared<std::optional<Outcome>>();
        tasks.push_back([](ResultPreviewController& c, QString t, std::shared_ptr<std::optional<Outcome>> s) -> QCoro::Task<> {
            *s = co_await c.showPreview(t, QStringLiteral("Whisper"), t, {});
        }(controller, std::move(text), slot));
        return slot;
    }
    ResultPreviewView* view() const { return controller.panel() ? controller.panel()->findChild<ResultPreviewView*>() : nullptr; }
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    PreviewWorld world;
    // The waiting callers outlive the controller, which answers them as it goes.
    std::vector<QCoro::Task<>> tasks;
    std::vector<quint32> activated;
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
        QApplication::setActiveWindow(h.controller.panel());
        h.view()->editor()->moveCursor(QTextCursor::End);
        h.view()->editor()->insertPlainText(QStringLiteral("!"));  // the draft follows the edit
        c.end(h);
        h.settle();
        ASSERT_TRUE(answer->has_value()) << c.name;
        EXPECT_EQ((*answer)->action, c.action) << c.name;
        EXPECT_EQ((*answer)->text, c.text) << c.name;
        EXPECT_EQ(h.controller.panel(), nullptr) << c.name;
        EXPECT_EQ(h.activated, std::vector<quint32>{77}) << c.name;  // the dictated-into window again
        h.controller.dismiss();  // nothing open: nothing more to answer
        EXPECT_EQ(h.activated.size(), 1u) << c.name;
    }
    ControllerHarness copied;
    auto answer = copied.open(QStringLiteral("to the clipboard"));
    QTest::mouseClick(copied.view()->copyButton(), Qt::LeftButton);
    copied.settle();
    EXPECT_EQ(copied.world.pasteboard.string(), QStringLiteral("to the clipboard"));
    EXPECT_EQ(copied.world.announcer.announcements.size(), 1);
}

TEST(ResultPreviewController, ASecondPreviewAnswersTheFirst) {
    ControllerHarness h;
    auto first = h.open(QStringLiteral("first"));
    QWidget* firstPanel = h.controller.panel();
    auto second = h.open(QStringLiteral("second"));
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->action, ResultAction::cancel);
    EXPECT_EQ((*first)->text, "first");
    EXPECT_FALSE(second->has_value());
    EXPECT_NE(h.controller.panel(), firstPanel);
    EXPECT_EQ(h.view()->text(), "second");
}

TEST(ResultPreviewController, ALateCloseLeavesANewerPanelOpen) {
    ControllerHarness h(false);  // with the fade: the first panel is still closing
    auto first = h.open(QStringLiteral("first"));
    QPointer<QWidget> fading = h.controller.panel();
    QTest::mouseClick(h.view()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(first->has_value());  // answered only once the panel has gone
    auto second = h.open(QStringLiteral("second"));
    QSignalSpy gone(fading.data(), &QObject::destroyed);
    ASSERT_TRUE(gone.wait(2000));
    h.settle();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->action, ResultAction::cancel);
    EXPECT_FALSE(second->has_value());
    ASSERT_NE(h.controller.panel(), nullptr);
    EXPECT_EQ(h.view()->text(), "second");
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
                          {"pointer at the edge", std::nullopt, QPoint(1915, 2), {1920 - 360 - 8, 22}}};
    for (const Case& c : cases) {
        ControllerHarness h;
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
    EXPECT_FALSE(h.view()->editor()->hasFocus());
    EXPECT_EQ(h.controller.panel()->windowTitle(), "Preview");
    h.controller.dismiss();
}

TEST(ResultPreviewController, DestroyedWhileWaitingAnswersCancel) {
    PreviewWorld world;
    auto controller = std::make_unique<ResultPreviewController>();
    controller->services = world.services();
    controller->reduceMotion = [] { return true; };
    controller->frontWindow = [] { return std::nullopt; };
    std::optional<Outcome> answer;
    auto task = [](ResultPreviewController& c, std::optional<Outcome>& a) -> QCoro::Task<> {
        a = co_await c.showPreview(QStringLiteral("words"), QString(), QStringLiteral("words"), {});
    }(*controller, answer);
    controller.reset();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->action, ResultAction::cancel);
}

TEST(ResultPreviewController, ParsesAttendees) {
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
            if (notesShown) input->keep = [this] { return attendees; };
            return new QWidget;
        };
    }
};

std::shared_ptr<std::optional<SessionResultApply>> openSession(ResultPreviewController& c, SessionStandIn& view,
                                                                std::vector<QCoro::Task<>>& tasks) {
    auto slot = std::make_shared<std::optional<SessionResultApply>>();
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
        EXPECT_EQ((*answer)->summary.summary, chosen ? "We agreed." : "") << c.name;
        // A late action of the ended window changes nothing.
        view.onAction(MeetingResultAction::copyAll, "X", written, Format::meeting);
        h.controller.dismiss();
    }
}
