// The activity row over a manual clock: elapsed time, second line, Cancel and what it
// tells assistive technology; and renders of both forms in both schemes to look at, each
// picture checked.
#include "preview/ProcessingActivityRow.h"
#include "support/RenderChecks.h"
#include "support/TestSupport.h"

#include "../ui/UiTestSupport.h"
#include "ui/CompactButton.h"
#include "ui/StatusDot.h"
#include "ui/ThemeTokens.h"

#include <QAccessible>
#include <QDir>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using namespace std::chrono;

namespace {

// Each activity starts at this instant and the clock is set as an offset from it, so the seconds a
// test names are the elapsed seconds. UTC keeps the machine's time zone and daylight saving out of
// the sum.
const QDateTime t0 = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);

// Both start times are t0, so one offset serves whichever of them the row counts from. What the
// tests vary is the estimate, the notice and whether the activity may be cancelled.
ProcessingActivity activity(std::optional<milliseconds> expected, bool canCancel,
                            std::optional<QString> notice = std::nullopt) {
    ProcessingActivity a;
    a.id = QUuid::createUuid();
    a.phase = ProcessingActivity::Phase::writingNotes();
    a.provider = ProcessingActivity::Provider::claude();
    a.startedAt = a.phaseStartedAt = t0;
    a.expected = expected;
    a.notice = std::move(notice);
    a.canCancel = canCancel;
    return a;
}

// A row whose ticks show the time the test sets.
struct ClockedRow {
    // The row takes its clock as a member, not in its constructor, so the clock is set before the
    // first tick asks for the time. The lambda holds this: a ClockedRow has to stay where it was
    // built, since a copy's row would go on reading the old object's now.
    ClockedRow(ProcessingActivity a, std::function<void()> cancel, bool compact)
        : row(std::move(a), std::move(cancel), compact) {
        row.clock = [this] { return now; };
        row.tick();
        row.resize(300, row.sizeHint().height());
        row.show();
    }
    // The time is absolute, counted from t0 and not from the last call: at(10) and then at(11)
    // leaves the row at 11 seconds. Fractions survive to the millisecond, so 61.9 becomes 61900 ms
    // and the rounding is left to the row.
    void at(double seconds) {
        now = t0.addMSecs(qint64(seconds * 1000));
        row.tick();
    }
    QDateTime now = t0;
    ProcessingActivityRow row;
};

}  // namespace

TEST(ProcessingActivityRow, ElapsedTimeIsMinutesAndSecondsUncapped) {
    // There is no hour field, so minutes run past 59: 4500 s is 75 × 60 and reads 75:00. A clock
    // set back behind the start, here by 30 s, gives 0:00 and not a negative time.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0:00"}, {59, "0:59"}, {60, "1:00"}, {3600, "60:00"}, {4500, "75:00"}, {-30, "0:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(ProcessingActivityRow::elapsedText(t0, t0.addSecs(seconds)), text) << seconds;
    ClockedRow r(activity(20s, false), {}, false);
    r.at(61.9);  // fractions are dropped
    EXPECT_EQ(r.row.shownElapsedText(), "1:01");
}

TEST(ProcessingActivityRow, CancelAppearsAtTheFirstOverdueTickAndCallsTheAction) {
    int cancels = 0;
    ClockedRow r(activity(2s, true), [&] { ++cancels; }, false);
    EXPECT_FALSE(r.row.isCancelShown());
    EXPECT_EQ(r.row.statusText(), "usually about 2 sec");
    // Being past the estimate isn't enough to be overdue. With 2 s expected the row is still calm
    // at 10 s and has changed at 11 s, so the margin is much wider than the estimate itself.
    r.at(10);
    EXPECT_FALSE(r.row.isCancelShown());
    r.at(11);
    // An assertion that stops the test, because the click below needs the button to be there.
    ASSERT_TRUE(r.row.isCancelShown());
    EXPECT_EQ(r.row.statusText(), "Taking longer than usual");
    EXPECT_TRUE(r.row.isStatusStrong());
    // The click goes to the real button, so the path from the button to the action passed in is
    // covered too, and one click has to give one call.
    QTest::mouseClick(r.row.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
}

TEST(ProcessingActivityRow, NoCancelWithoutEveryCondition) {
    struct Case {
        const char* name;
        bool canCancel;
        bool withAction;
        bool compact;
        std::optional<milliseconds> expected;
    };
    // Each case breaks one of the four conditions and keeps the other three, so a failure names
    // the condition the row has stopped checking.
    const Case cases[] = {{"not cancellable", false, true, false, 2s},
                          {"no action", true, false, false, 2s},
                          {"compact", true, true, true, 2s},
                          {"no estimate", true, true, false, std::nullopt}};
    for (const Case& c : cases) {
        // The nullptr arm turns into an empty std::function, which is how a row is told that it
        // has no cancel action.
        ClockedRow r(activity(c.expected, c.canCancel), c.withAction ? std::function<void()>([] {}) : nullptr,
                     c.compact);
        // Far beyond the 11 s at which a 2 s estimate brings Cancel in the test above, so a
        // missing button can't be put down to the row not being overdue yet.
        r.at(100000);
        EXPECT_FALSE(r.row.isCancelShown()) << c.name;
    }
}

TEST(ProcessingActivityRow, CompactFormHasNoDotAndNoIndent) {
    ClockedRow compact(activity(2s, true), [] {}, true);
    ClockedRow full(activity(2s, true), [] {}, false);
    EXPECT_EQ(compact.row.statusDot(), nullptr);
    EXPECT_NE(full.row.statusDot(), nullptr);
    // The compact form leaves out the dot and Cancel but still follows the estimate: at 20 s its
    // second line has changed as the full form's does.
    compact.at(20);
    EXPECT_EQ(compact.row.statusText(), "Taking longer than usual");
    EXPECT_EQ(compact.row.headlineText(), QStringLiteral("Writing notes \u00B7 Claude"));
}

TEST(ProcessingActivityRow, SecondLineFollowsTheStatusLine) {
    // With neither an estimate nor a notice there is nothing to put on the second line, and 5000 s
    // of waiting doesn't bring it out.
    ClockedRow bare(activity(std::nullopt, false), {}, false);
    EXPECT_FALSE(bare.row.isStatusLineShown());
    bare.at(5000);
    EXPECT_FALSE(bare.row.isStatusLineShown());

    const QString note = QStringLiteral("Codex didn't answer — switched to Claude");
    // The notice takes the place of the usual estimate and gives way once the row is overdue. With
    // 5 s expected that happens between 14 and 16 s, and the strong style comes with the overdue
    // text, not with the notice.
    ClockedRow noticed(activity(5s, false, note), {}, false);
    noticed.at(14);
    EXPECT_EQ(noticed.row.statusText(), note);
    EXPECT_FALSE(noticed.row.isStatusStrong());
    noticed.at(16);
    EXPECT_EQ(noticed.row.statusText(), "Taking longer than usual");
    EXPECT_TRUE(noticed.row.isStatusStrong());
}

TEST(ProcessingActivityRow, FirstLineIsOneSpokenElement) {
    // The spoken name compared below is English wording, so the test sets the default locale and
    // doesn't take the machine's. The default belongs to the whole process, which is why the last
    // line puts the C locale back.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ClockedRow r(activity(2s, true), [] {}, false);
    r.at(11);
    // Qt keeps the interface it returns in its own cache, so the test must not delete it.
    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(r.row.firstLine());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(QAccessible::Name), "Writing notes, Claude, 11 seconds, Taking longer than usual");
    for (int i = 0; i < line->childCount(); ++i)
        EXPECT_TRUE(line->child(i)->state().invisible) << i;  // the parts are not read on their own
    QAccessibleInterface* cancel = QAccessible::queryAccessibleInterface(r.row.cancelButton());
    ASSERT_NE(cancel, nullptr);
    // Cancel stays outside the merged line: it has to remain an element of its own, or a screen
    // reader user could hear the activity but not stop it.
    EXPECT_FALSE(cancel->state().invisible);
    QLocale::setDefault(QLocale::c());
}

TEST(ProcessingActivityRow, RendersBothFormsInBothSchemes) {
    const QString dir = mb::test::buildPath(u"/preview-renders");
    QDir().mkpath(dir);
    const std::pair<const char*, QPalette> schemes[] = {{"light", lightPalette()}, {"dark", darkPalette()}};
    for (const auto& [scheme, palette] : schemes) {
        // In place before the widgets of this pass are built, and held until the pass ends, so all
        // five shots share one scheme.
        ScopedAppPalette applied(palette);
        struct Shot {
            const char* name;
            bool compact;
            double at;
            std::optional<QString> notice;
            const char* status;
            bool cancel;
        };
        const QString notice = QStringLiteral("Codex didn't answer — switched to Claude");
        // The estimate is 20 s throughout, so 4 s is usual and 75 s overdue. The activity can be
        // cancelled in all the shots; compact-overdue has no Cancel because of its form alone.
        const Shot shots[] = {{"full-usual", false, 4, {}, "usually about 20 sec", false},
                              {"full-overdue", false, 75, {}, "Taking longer than usual", true},
                              {"full-notice", false, 4, notice, "Codex didn't answer — switched to Claude", false},
                              {"compact-usual", true, 4, {}, "usually about 20 sec", false},
                              {"compact-overdue", true, 75, {}, "Taking longer than usual", false}};
        for (const Shot& s : shots) {
            SCOPED_TRACE(s.name);
            QWidget frame;
            frame.setAutoFillBackground(true);
            // The frame owns the row and deletes it at the end of the pass. That also ends the
            // clock lambda, which refers to s, before s moves on.
            auto* row = new ProcessingActivityRow(activity(20s, true, s.notice), [] {}, s.compact, &frame);
            row->clock = [&] { return t0.addMSecs(qint64(s.at * 1000)); };
            row->tick();
            frame.setContentsMargins(12, 10, 12, 10);
            // 12 + 276 + 12 fills the frame's width of 300. A widget without a height for its
            // width answers with a negative number, and then the size hint decides.
            row->setGeometry(12, 10, 276, row->heightForWidth(276) > 0 ? row->heightForWidth(276) : row->sizeHint().height());
            frame.resize(300, row->height() + 20);
            frame.show();
            const QImage img = renderAtTwiceOn(&frame, ThemeTokens::background().in(&frame));
            const QString file = dir + QStringLiteral("/activity-row-%1-%2.png").arg(s.name, scheme);
            const QStringList faults = saveAndCheck(&frame, img, file);
            EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(u'\n').toStdString();
            // The line it says, Cancel on its accent fill once overdue, and the full form's dot.
            EXPECT_EQ(row->statusText(), QString::fromUtf8(s.status));
            // Checked before the fill is measured, as that needs a button on show. The dot below
            // is handled the same way.
            ASSERT_EQ(row->isCancelShown(), s.cancel);
            if (s.cancel)
                EXPECT_TRUE(sameColor(paintedFill(&frame, img, row->cancelButton()), ThemeTokens::accent().in(&frame), 3));
            ASSERT_EQ(row->statusDot() != nullptr, !s.compact);
            if (row->statusDot())
                EXPECT_TRUE(sameColor(paintedFill(&frame, img, row->statusDot()),
                                      StatusDot::color(AppStatus::processing()).in(&frame), 3));
        }
    }
}
