/*
 * Drives the session window through its runs and checks what it shows, announces and hands to its
 * owner. Loading the formats starts the first run; the tests then answer runs by index through
 * o.runs, so they decide when a result arrives and can deliver it late. A result either replaces
 * the applied notes or leaves them in place, with a notice if it gave a reason. Time comes from a
 * clock the test advances, so the polling and elapsed-time checks involve no waiting.
 */
#include "SessionWindowTestSupport.h"

#include "preview/ProcessingActivityRow.h"
#include "session_window/MeetingResultView.h"
#include "session_window/SessionResultBody.h"
#include "ui/UiKit.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using namespace std::chrono_literals;

namespace {

// These texts are compared word for word with what the window announces, so a change to its
// wording has to be made here too.
const QString creating = QStringLiteral("Creating session notes…");
const QString ready = QStringLiteral("Session notes ready.");
const QString canceled = QStringLiteral("Summary canceled. Transcript is still available.");

// A default-constructed summary is what the owner receives when the window is dismissed before
// there are notes.
MeetingSummary emptySummary() { return MeetingSummary{}; }

bool isEmpty(const MeetingSummary& s) { return s == emptySummary(); }

}  // namespace

TEST(SessionResultPreviewView, TheFormatPickAndTheAutomaticStart) {
    struct Case {
        const char* what;
        QString active;
        QStringList ids;  // session formats in library order; "clean" is always there first
        QString selected;
        bool runs;
    };
    // The active format is used only if it is a session format. Otherwise "meeting" is preferred,
    // even when it stands behind another one, and the first session format comes next. With none
    // at all the id still resolves to "meeting", but no run starts.
    const Case cases[] = {
        {"the active session format", "minutes", {"meeting", "minutes"}, "minutes", true},
        {"a quick format falls back to meeting", "clean", {"lecture", "meeting"}, "meeting", true},
        {"without meeting the first session format", "clean", {"lecture", "minutes"}, "lecture", true},
        {"no session format: no run, meeting", "clean", {}, "meeting", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the view and so destroyed after it, which matters because the view works
        // with the owner's formats, settings and runs.
        WindowOwner o;
        o.formats = {sessionFormat("clean", "Clean", std::nullopt, Format::clean)};
        for (const QString& id : c.ids) o.formats << sessionFormat(id, id);
        o.settings.setActiveFormatID(c.active);
        auto view = o.make();
        view->loadSessionFormats();
        EXPECT_EQ(view->selectedFormatID(), c.selected);
        // The library also holds clean, which must not be counted: with two ids it has three
        // entries and the window offers two.
        EXPECT_EQ(view->sessionFormats().size(), c.ids.size());
        EXPECT_EQ(view->isSummarizing(), c.runs);
        EXPECT_EQ(view->hasAutoStartedSummary(), c.runs);
        ASSERT_EQ(o.runs.runs.size(), c.runs ? 1u : 0u);
        if (c.runs) {
            EXPECT_EQ(o.runs.runs[0].format.id, c.selected);
            // The run must be given this window's own host, because that is where the window looks
            // for the activity of the run.
            EXPECT_EQ(o.runs.runs[0].host, &view->activityHost());
            EXPECT_EQ(o.announced(), QStringList{creating});
        } else {
            EXPECT_TRUE(o.announced().isEmpty());
            EXPECT_FALSE(view->summarizeButton()->isEnabled());
            EXPECT_TRUE(view->cancelButton()->isEnabled());
            // cancelOrDismiss() has two meanings: with a run in progress it stops the run and
            // keeps the window, with none it ends the session. Nothing runs here, so the first
            // call already gives the owner a cancel action, with an empty summary and the meeting
            // format.
            view->cancelOrDismiss();
            ASSERT_EQ(o.actions.size(), 1);
            EXPECT_EQ(o.actions[0].action, MeetingResultAction::cancel);
            EXPECT_TRUE(o.actions[0].attendees.isEmpty());
            EXPECT_TRUE(isEmpty(o.actions[0].summary));
            EXPECT_EQ(o.actions[0].format, Format::meeting);
        }
    }
}

TEST(SessionResultPreviewView, ResolveFormatIDRules) {
    const OutputFormat meeting = sessionFormat("meeting", "Session Notes");
    const OutputFormat lecture = sessionFormat("lecture-notes", "Lecture");
    // An empty library also resolves to "meeting", so a caller must not take the returned id as
    // proof that the format exists.
    const std::tuple<QString, QList<OutputFormat>, QString> cases[] = {
        {"lecture-notes", {meeting, lecture}, "lecture-notes"},
        {"clean", {lecture, meeting}, "meeting"},
        {"clean", {lecture}, "lecture-notes"},
        {"clean", {}, "meeting"},
        {"Lecture-Notes", {lecture}, "lecture-notes"},  // exact text only
    };
    for (const auto& [wanted, formats, picked] : cases)
        EXPECT_EQ(SessionResultPreviewView::resolveFormatID(wanted, formats), picked) << wanted.toStdString();
}

TEST(SessionResultPreviewView, ElapsedText) {
    // Seconds are cut, not rounded, so 59.9 reads 0:59. Minutes have no hour part: 3600 seconds
    // read 60:00. Values below zero are held at 0:00, including -0.4, which must not come out with
    // a minus sign.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"}, {59.9, "0:59"}, {75, "1:15"}, {600, "10:00"}, {3600, "60:00"}, {-5, "0:00"}, {-0.4, "0:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(SessionResultPreviewView::elapsedText(seconds), QStringLiteral("Summarizing… ") + text) << seconds;
}

// Each row: the notes on screen before the run, what the run returns, and what the window
// keeps and says.
TEST(SessionResultPreviewView, TheKeepRuleAndTheAnnouncements) {
    const QString transcript = QStringLiteral("We ship on Friday. Ann sends the plan.");
    struct Case {
        const char* what;
        std::optional<MeetingSummary> before;
        MeetingSummary result;
        bool applied;
        std::optional<QString> kept;
        QStringList announced;  // for the second run
    };
    // A fallback is held back when real notes are already applied; it is accepted as a first
    // result or over another fallback. When held back, its reason becomes both the notice and the
    // second announcement, in place of the ready message. Without a reason neither appears, and
    // the announcements end with the start of the run.
    const Case cases[] = {
        {"the first run's notes", std::nullopt, notesSummary("Plan"), true, std::nullopt, {creating, ready}},
        {"a first fallback is applied", std::nullopt, fallbackSummary(transcript, QStringLiteral("No model")), true,
         std::nullopt, {creating, ready}},
        {"a fallback never replaces real notes", notesSummary("Plan"),
         fallbackSummary(transcript, QStringLiteral("No model")), false, QStringLiteral("No model"),
         {creating, QStringLiteral("No model")}},
        {"a fallback without a reason is kept silently", notesSummary("Plan"), fallbackSummary(transcript, std::nullopt),
         false, std::nullopt, {creating}},
        {"a fallback replaces a fallback", fallbackSummary(transcript, QStringLiteral("Old")),
         fallbackSummary(transcript, QStringLiteral("New")), true, std::nullopt, {creating, ready}},
        {"new notes replace notes", notesSummary("Plan"), notesSummary("Better plan"), true, std::nullopt,
         {creating, ready}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowOwner o;
        auto view = o.make();
        view->loadSessionFormats();
        if (c.before) {
            o.runs.answer(0, *c.before);
            ASSERT_TRUE(view->appliedSummary());
            // Drops the first run's messages, so that the expected list covers just the run under
            // test.
            o.announcer.announcements.clear();
            view->setSelectedFormatID(QStringLiteral("lecture"));
            view->startSummary(false);
        }
        // The latest run: index 0, the automatic one, when there are no earlier notes, and index 1
        // once the block above has started another.
        const size_t run = o.runs.runs.size() - 1;
        o.runs.answer(run, c.result);
        EXPECT_FALSE(view->isSummarizing());
        ASSERT_TRUE(view->appliedSummary());
        EXPECT_EQ(*view->appliedSummary(), c.applied ? c.result : *c.before);
        // This is the engine and not the format id: notes made with the "lecture" format report
        // meeting as well.
        EXPECT_EQ(view->appliedFormat(), Format::meeting);
        EXPECT_EQ(view->keptVersionNotice(), c.kept);
        EXPECT_EQ(view->keptVersionLabel()->isVisibleTo(view.get()), c.kept.has_value());
        EXPECT_EQ(o.announced(), c.announced);
        EXPECT_EQ(view->notesStage()->isVisibleTo(view.get()), true);
        // The next run clears the kept-version line.
        view->startSummary(false);
        EXPECT_FALSE(view->keptVersionNotice());
    }
}

TEST(SessionResultPreviewView, CancellingAndLateResults) {
    // Cancel during the first run: the stage stays, the late answer is dropped, and the
    // Cancel button then dismisses.
    {
        WindowOwner o;
        auto view = o.make();
        view->loadSessionFormats();
        view->cancelOrDismiss();
        EXPECT_FALSE(view->isSummarizing());
        EXPECT_EQ(o.announced(), (QStringList{creating, canceled}));
        o.runs.answer(0, notesSummary("Late"));
        EXPECT_FALSE(view->appliedSummary());
        EXPECT_TRUE(view->transcriptStage()->isVisibleTo(view.get()));
        EXPECT_TRUE(o.actions.isEmpty());
        view->cancelOrDismiss();
        ASSERT_EQ(o.actions.size(), 1);
        EXPECT_EQ(o.actions[0].action, MeetingResultAction::cancel);
        EXPECT_EQ(o.announced().size(), 2);  // nothing more
        view->cancelSummary(true);
        EXPECT_EQ(o.announced().size(), 2);  // nothing to cancel: nothing said
    }
    // A new run replaces the running one: only its answer counts.
    {
        WindowOwner o;
        auto view = o.make();
        view->loadSessionFormats();
        // Picking a format starts nothing by itself. The count of two below is the automatic run
        // plus the one startSummary() adds.
        view->setSelectedFormatID(QStringLiteral("lecture"));
        view->startSummary(false);
        ASSERT_EQ(o.runs.runs.size(), 2u);
        EXPECT_EQ(o.runs.runs[1].format.id, QStringLiteral("lecture"));
        // The replaced run's answer must neither be applied nor end the busy state, which now
        // belongs to run 1.
        o.runs.answer(0, notesSummary("Old"));
        EXPECT_FALSE(view->appliedSummary());
        EXPECT_TRUE(view->isSummarizing());
        o.runs.answer(1, notesSummary("New"));
        ASSERT_TRUE(view->appliedSummary());
        EXPECT_EQ(view->appliedSummary()->summary, QStringLiteral("New"));
    }
    // The view going away cancels silently; a run that ends after that reaches nothing.
    {
        WindowOwner o;
        auto view = o.make();
        view->show();
        view->loadSessionFormats();
        view->hide();
        EXPECT_FALSE(view->isSummarizing());
        EXPECT_EQ(o.announced(), QStringList{creating});
        // Hiding has already cancelled the run. Destroying the view as well checks that the answer
        // still to come does not call back into a deleted object.
        view.reset();
        o.runs.answer(0, notesSummary("After close"));
        EXPECT_TRUE(o.actions.isEmpty());
        EXPECT_EQ(o.announced(), QStringList{creating});
    }
    // A selected format that has left the library: the run takes the first session format.
    {
        WindowOwner o;
        auto view = o.make();
        view->loadSessionFormats();
        o.runs.answer(0, notesSummary("Plan"));
        // This id is not in the library. startSummary() resolves a format for the run without
        // writing it back, so the selection still reads "gone" afterwards while the run has
        // "meeting".
        view->setSelectedFormatID(QStringLiteral("gone"));
        view->startSummary(false);
        EXPECT_EQ(o.runs.runs.back().format.id, QStringLiteral("meeting"));
        EXPECT_EQ(view->selectedFormatID(), QStringLiteral("gone"));
    }
}

TEST(SessionResultPreviewView, EveryWayOfCancellingStopsTheRunItself) {
    // Forgetting the run is not enough: its token ends the model call, so that the busy
    // status is given back and nothing of it is stored.
    struct Case {
        const char* name;
        // Takes the unique_ptr by reference because one case destroys the window through it.
        std::function<void(std::unique_ptr<SessionResultPreviewView>&, StatusManager&)> cancel;
        bool runningAfter;  // a replacing run is still in progress
    };
    const Case cases[] = {
        {"the Cancel button",
         [](auto& view, StatusManager&) { QTest::mouseClick(view->cancelButton(), Qt::LeftButton); }, false},
        {"Escape",
         [](auto& view, StatusManager&) {
             // Qt matches window shortcuts only in the active window, and a window that was merely
             // shown in a test need not be active.
             QApplication::setActiveWindow(view.get());
             QTest::keyClick(view.get(), Qt::Key_Escape);
         },
         false},
        {"the activity's cancel, as the menu offers it",
         [](auto&, StatusManager& status) {
             // A failed ASSERT returns from this lambda alone, so the loop body goes on to check
             // the token and reports that as well.
             ASSERT_TRUE(status.processingCancel());
             status.processingCancel()();
         },
         false},
        {"the window closing", [](auto& view, StatusManager&) { view->hide(); }, false},
        {"the window going away", [](auto& view, StatusManager&) { view.reset(); }, false},
        {"a new run replacing it", [](auto& view, StatusManager&) { view->startSummary(false); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowOwner o;
        StatusManager status(o.settings);
        // Connects the runs to the status manager before the first one starts. The menu's case
        // depends on it, since the cancel it calls is published there.
        o.runs.status = &status;
        auto view = o.make();
        view->show();
        view->loadSessionFormats();
        ASSERT_EQ(o.runs.runs.size(), 1u);
        // Rules out a token that was cancelled from the start, with which the check after the
        // cancel would pass for no reason.
        EXPECT_FALSE(o.runs.runs[0].token.isCancelled());
        c.cancel(view, status);
        EXPECT_TRUE(o.runs.runs[0].token.isCancelled());
        // view is null after the case that resets it. The token is read from the run record, which
        // belongs to the owner, so it can be checked even then.
        if (view) EXPECT_EQ(view->isSummarizing(), c.runningAfter);
        if (c.runningAfter) {
            ASSERT_EQ(o.runs.runs.size(), 2u);
            // The two runs must not share a token, or replacing the first would stop the second as
            // well.
            EXPECT_FALSE(o.runs.runs[1].token.isCancelled());
        }
    }
}

TEST(SessionResultPreviewView, ACancelOfTheRunsActivityStopsItAndKeepsTheNotes) {
    WindowOwner o;
    StatusManager status(o.settings);
    o.runs.status = &status;
    auto view = o.make();
    view->loadSessionFormats();
    o.runs.answer(0, notesSummary("Plan"));
    o.announcer.announcements.clear();
    view->requestResummarize();  // through the notes view: names first, then the run
    ASSERT_EQ(o.runs.runs.size(), 2u);
    ASSERT_TRUE(view->activityHost().activity());
    ASSERT_TRUE(status.processingCancel());
    // Cancels from outside, without a call on the view. The window still has to leave the busy
    // state and announce the cancel just as it does for its own button.
    status.processingCancel()();
    EXPECT_FALSE(view->isSummarizing());
    EXPECT_EQ(view->appliedSummary()->summary, QStringLiteral("Plan"));
    EXPECT_EQ(o.announced(), (QStringList{creating, canceled}));
    o.runs.answer(1, notesSummary("Late"));
    EXPECT_EQ(view->appliedSummary()->summary, QStringLiteral("Plan"));
    // Shown again: no second automatic run.
    view->loadSessionFormats();
    EXPECT_EQ(o.runs.runs.size(), 2u);
}

TEST(SessionResultPreviewView, ReadinessIsAskedEveryHalfSecondWhileARunIsInProgress) {
    WindowOwner o;
    // Served in this order, so the progress and detail after a step tell which answer the window
    // is holding.
    o.readiness.answers = {MeetingSummaryLLMReadiness::loading(0.4, QStringLiteral("Loading Qwen3 4B…")),
                           MeetingSummaryLLMReadiness::loading(0.6, std::nullopt),
                           MeetingSummaryLLMReadiness::ready()};
    auto view = o.make();
    view->show();
    view->loadSessionFormats();
    EXPECT_EQ(o.readiness.asked, 1);  // at once
    EXPECT_EQ(view->summaryReadinessProgress(), 0.4);
    EXPECT_EQ(view->summaryReadinessDetail(), QStringLiteral("Loading Qwen3 4B…"));
    EXPECT_EQ(view->progressCaptionText(), QStringLiteral("Loading Qwen3 4B…"));
    auto* bar = view->findChild<QProgressBar*>(QStringLiteral("readinessBar"));
    ASSERT_TRUE(bar);
    EXPECT_TRUE(view->progressGroup()->findChild<QProgressBar*>()->isVisibleTo(view.get()));
    // The bar counts in thousandths: a progress of 0.4 becomes 400.
    EXPECT_EQ(view->progressGroup()->findChild<QProgressBar*>()->value(), 400);
    // One millisecond short of the interval nothing is asked; the next step completes the 500 ms
    // and brings the second question.
    o.clock.advance(499ms);
    EXPECT_EQ(o.readiness.asked, 1);
    o.clock.advance(1ms);
    EXPECT_EQ(o.readiness.asked, 2);
    EXPECT_EQ(view->summaryReadinessProgress(), 0.6);
    EXPECT_FALSE(view->summaryReadinessDetail());
    // The second answer has no detail, so the first one's text must be cleared and the caption
    // falls back to the elapsed time, still 0:00 after half a second.
    EXPECT_EQ(view->progressCaptionText(), QStringLiteral("Summarizing… 0:00"));
    o.clock.advance(500ms);
    EXPECT_EQ(o.readiness.asked, 3);
    EXPECT_FALSE(view->summaryReadinessProgress());
    EXPECT_FALSE(view->progressGroup()->findChild<QProgressBar*>()->isVisibleTo(view.get()));
    o.clock.advance(60s);
    // 499 ms, 1 ms, 500 ms and 60 s add up to 61 s, hence 1:01.
    EXPECT_EQ(view->progressCaptionText(), QStringLiteral("Summarizing… 1:01"));
    // The run ends: the polling stops with it and leaves no sleeper behind.
    const int asked = o.readiness.asked;
    o.runs.answer(0, notesSummary("Plan"));
    // Long enough for ten more questions if the polling were still alive. The sleeper count then
    // shows that its pending wait is gone too, and not just ignored when it ends.
    o.clock.advance(5s);
    EXPECT_EQ(o.readiness.asked, asked);
    EXPECT_EQ(o.clock.sleeperCount(), 0);
    EXPECT_FALSE(view->summaryReadinessProgress());
}

// The bars over the four states and the window without session formats.
TEST(SessionResultPreviewView, TheBarsFollowTheState) {
    struct Case {
        const char* what;
        bool noFormats;
        bool applied;
        bool running;
    };
    const Case cases[] = {{"transcript, idle", false, false, false},
                          {"transcript, running", false, false, true},
                          {"notes, idle", false, true, false},
                          {"notes, running", false, true, true},
                          {"no session formats", true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowOwner o;
        if (c.noFormats) o.formats = {};
        auto view = o.make();
        view->resize(700, 500);
        view->show();
        view->loadSessionFormats();
        // Loading has already started a run, so the running transcript state needs no step.
        // Answering that run gives idle notes, a further start gives running notes, and cancelling
        // it gives the idle transcript.
        if (!c.noFormats) {
            if (c.applied) o.runs.answer(0, notesSummary("Plan"));
            if (c.applied && c.running) view->startSummary(false);
            if (!c.applied && !c.running) view->cancelSummary(false);
        }
        // Confirms that the steps above reached the state named in the row; without that the
        // checks below would compare against the wrong one, so these two are fatal.
        ASSERT_EQ(view->isSummarizing(), c.running);
        ASSERT_EQ(view->appliedSummary().has_value(), c.applied);
        const QWidget* root = view.get();
        EXPECT_EQ(view->transcriptStage()->isVisibleTo(root), !c.applied);
        EXPECT_EQ(view->notesStage()->isVisibleTo(root), c.applied);
        // The two stages have separate pickers and buttons, so the checks have to take the pair of
        // the visible stage.
        QComboBox* picker = c.applied ? view->resummarizePicker() : view->summarizePicker();
        QAbstractButton* apply = c.applied ? view->resummarizeButton() : view->summarizeButton();
        EXPECT_EQ(picker->isEnabled(), !c.running);
        EXPECT_EQ(picker->count(), c.noFormats ? 0 : 2);
        if (!c.noFormats) {
            EXPECT_EQ(picker->currentData().toString(), QStringLiteral("meeting"));
        }
        EXPECT_LE(picker->maximumWidth(), 210);
        EXPECT_EQ(apply->isEnabled(), !c.running && !c.noFormats);
        EXPECT_EQ(SessionResultPreviewView::showsSpinner(apply), c.running);
        // The button has no text while its spinner shows, so the accessible name has to carry the
        // meaning: it stays Summarize or Re-summarize during a run.
        EXPECT_EQ(apply->text(), c.running ? QString() : QStringLiteral("Apply"));
        EXPECT_EQ(apply->accessibleName(), c.applied ? QStringLiteral("Re-summarize") : QStringLiteral("Summarize"));
        EXPECT_EQ(apply->accessibleDescription(), c.applied
                                                      ? QStringLiteral("Re-run the selected summarizer without re-recording")
                                                      : QStringLiteral("Run the selected summarizer and show the structured result"));
        EXPECT_EQ(picker->accessibleName(),
                  c.applied ? QStringLiteral("Re-summarize format") : QStringLiteral("Session format"));
        // The accessor returns null when nothing runs, so code that uses the group has to check
        // for that first.
        EXPECT_EQ(view->progressGroup() != nullptr, c.running);
        if (c.running) {
            EXPECT_TRUE(view->progressGroup()->isVisibleTo(root));
        }
        // Name and description change with the run because the effect of a press does: it stops
        // the run or dismisses the window.
        if (!c.applied) {
            QAbstractButton* cancel = view->cancelButton();
            EXPECT_TRUE(cancel->isEnabled());
            EXPECT_EQ(cancel->text(), c.running ? QStringLiteral("Cancel summary") : QStringLiteral("Cancel"));
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(cancel);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->text(QAccessible::Name), cancel->text());
            EXPECT_EQ(a->text(QAccessible::Description),
                      c.running ? QStringLiteral("Stops summary generation and keeps the transcript open.")
                                : QStringLiteral("Dismiss without creating a summary"));
        }
    }
}

TEST(SessionResultPreviewView, TheProgressGroupShowsTheActivityOnlyWithoutADetail) {
    struct Case {
        const char* what;
        MeetingSummaryLLMReadiness readiness;
        bool bound;
        bool bar;
        bool activityRow;
        QString caption;
    };
    // Three parts are decided separately. The bar needs a known fraction, so loading without one
    // hides it. The activity row needs a bound activity and no detail. The caption fills in when
    // the row is hidden, with the detail if there is one and the elapsed time otherwise.
    const Case cases[] = {
        {"loading without detail, activity bound", MeetingSummaryLLMReadiness::loading(0.3), true, true, true, {}},
        {"a detail wins over the activity", MeetingSummaryLLMReadiness::loading(std::nullopt, QStringLiteral("Fetching")),
         true, false, false, QStringLiteral("Fetching")},
        {"ready, activity bound", MeetingSummaryLLMReadiness::ready(), true, false, true, {}},
        {"ready, nothing bound", MeetingSummaryLLMReadiness::ready(), false, false, false,
         QStringLiteral("Summarizing… 0:00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowOwner o;
        StatusManager status(o.settings);
        // Without a status manager the run binds no activity, which is how the last row gets its
        // state.
        if (c.bound) o.runs.status = &status;
        o.readiness.answers = {c.readiness};
        auto view = o.make();
        view->resize(700, 500);
        view->show();
        view->loadSessionFormats();
        QWidget* group = view->progressGroup();
        ASSERT_TRUE(group);
        const QWidget* root = view.get();
        EXPECT_EQ(group->findChild<QProgressBar*>()->isVisibleTo(root), c.bar);
        auto* row = group->findChild<ProcessingActivityRow*>();
        // The row may not exist when no activity is shown, so a null pointer counts as hidden.
        EXPECT_EQ(row && row->isVisibleTo(root), c.activityRow);
        if (row && c.activityRow) {
            EXPECT_TRUE(row->isCompact());
            EXPECT_FALSE(row->isCancelShown());
            EXPECT_LE(row->maximumWidth(), 220);
        }
        auto* caption = group->findChild<QLabel*>(QStringLiteral("progressCaption"));
        ASSERT_TRUE(caption);
        EXPECT_EQ(caption->isVisibleTo(root), !c.activityRow);
        if (!c.activityRow) {
            EXPECT_EQ(caption->text(), c.caption);
        }
    }
}

// What the notes view is handed: the window's facts with the applied notes.
TEST(SessionResultPreviewView, TheNotesViewGetsTheWindowsFactsAndWhoMadeTheNotes) {
    struct Case {
        const char* what;
        MeetingSummary summary;
        bool madeHere;
    };
    MeetingSummary served = notesSummary("Plan");
    served.servedBy = ServedBy::provider(QStringLiteral("Anthropic"));
    MeetingSummary unlabelled = notesSummary("Plan");
    // With no record of who served the notes the cloud label decides: absent means made here,
    // present means not. The labelled case is copied from this one so that it lacks the record
    // too.
    unlabelled.servedBy.reset();
    MeetingSummary labelled = unlabelled;
    labelled.cloudProcessingLabel = QStringLiteral("Text cleanup via Claude Code");
    MeetingSummary fallback = fallbackSummary(QStringLiteral("T"), std::nullopt);
    // Served on this machine and still expected as not made here: being a raw fallback outweighs
    // the record of who served it.
    fallback.servedBy = ServedBy::thisMac();
    const Case cases[] = {{"written here", notesSummary("Plan"), true},
                          {"served by a provider", served, false},
                          {"no trace and no cloud label", unlabelled, true},
                          {"a cloud label", labelled, false},
                          {"a raw fallback", fallback, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowOwner o;
        // Set before make(), so that the session already has these facts when the view is created.
        o.session.speakerAttributedTranscript = QStringLiteral("S1: We ship on Friday.");
        o.session.audioSegmentsDropped = 2;
        auto view = o.make();
        view->loadSessionFormats();
        o.runs.answer(0, c.summary);
        ASSERT_TRUE(view->notesView());
        const SessionResultContent& content = view->notesView()->body()->content();
        EXPECT_EQ(content.madeOnThisMac, c.madeHere);
        // The plain transcript is passed on next to the attributed one; having speakers does not
        // replace it in the content.
        EXPECT_EQ(content.transcript, o.session.rawTranscript);
        EXPECT_EQ(content.speakerAttributedTranscript, o.session.speakerAttributedTranscript);
        EXPECT_EQ(content.audioSegmentsDropped, 2);
        EXPECT_EQ(content.recordedAt, o.session.recordedAt);
        EXPECT_TRUE(content.attendees.isEmpty());
        EXPECT_FALSE(content.transcriptIncomplete);
    }
}

TEST(SessionResultPreviewView, TheNotesViewsActionsCarryTheShownNotesAndTheirFormat) {
    WindowOwner o;
    auto view = o.make();
    view->loadSessionFormats();
    o.runs.answer(0, notesSummary("Plan"));
    ASSERT_TRUE(o.windowInput->keep == nullptr);  // installed only while shown
    // Starts run 1, whose answer is a fallback and therefore cannot replace the applied Plan.
    view->requestResummarize();
    o.runs.answer(1, fallbackSummary(o.session.rawTranscript, QStringLiteral("No model")));
    // The kept notes are what an ending choice hands over.
    QAbstractButton* save = view->notesView()->findChild<QAbstractButton*>(QStringLiteral("saveButton"));
    ASSERT_TRUE(save);
    save->click();
    ASSERT_EQ(o.actions.size(), 1);
    EXPECT_EQ(o.actions[0].action, MeetingResultAction::saveOnly);
    // What is handed over is the applied summary, so the rejected fallback must not reach the
    // owner although it was the latest result.
    EXPECT_EQ(o.actions[0].summary.summary, QStringLiteral("Plan"));
    EXPECT_EQ(o.actions[0].format, Format::meeting);
}
