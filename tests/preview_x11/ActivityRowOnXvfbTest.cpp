// The activity row's Cancel on a real display: it appears at the first overdue tick of a
// manual clock and a real click on it cancels the job once.
#include "PrivateDisplay.h"
#include "preview/ProcessingActivityRow.h"
#include "ui/CompactButton.h"

#include <QWindow>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using namespace std::chrono;

TEST(ActivityRowOnDisplay, CancelAppearsAtTheFirstOverdueTickAndAClickCancels) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    const QDateTime t0 = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    ProcessingActivity a;
    a.id = QUuid::createUuid();
    a.phase = ProcessingActivity::Phase::writingNotes();
    a.provider = ProcessingActivity::Provider::claude();
    a.startedAt = a.phaseStartedAt = t0;
    a.expected = 2s;
    a.canCancel = true;
    int cancels = 0;
    QDateTime now = t0;
    ProcessingActivityRow row(a, [&] { ++cancels; }, false);
    row.clock = [&] { return now; };
    row.move(100, 100);
    row.resize(320, row.sizeHint().height());
    row.show();
    ASSERT_TRUE(waitFor([&] { return row.isVisible() && row.windowHandle() && row.windowHandle()->isExposed(); }));

    // Overdue once past max(3 × 2 s, 10 s): not at 10 s, at the tick after.
    now = t0.addSecs(10);
    row.tick();
    EXPECT_FALSE(row.isCancelShown());
    now = t0.addSecs(11);
    row.tick();
    ASSERT_TRUE(row.isCancelShown());
    row.resize(320, row.sizeHint().height());
    settleFor(200);
    CompactButton* cancel = row.cancelButton();
    ASSERT_TRUE(clickAt(cancel->mapToGlobal(cancel->rect().center())));
    EXPECT_TRUE(waitFor([&] { return cancels == 1; }));
    settleFor(200);
    EXPECT_EQ(cancels, 1);
}
