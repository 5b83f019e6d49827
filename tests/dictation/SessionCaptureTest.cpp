/*
 * Drives SessionCapture, the state a session keeps while it starts, records and stops, directly
 * and without a controller. Separate tests follow a start with its discard request, the busy
 * token, the chain of ingest tasks, the cap timer with the stop it orders, and the spill path of a
 * stop. Busy tokens and tasks are told apart by identity, so a late call from an older run can be
 * recognised.
 */
#include "dictation/SessionCapture.h"

#include "platform/async/AsyncEvent.h"

#include <gtest/gtest.h>

namespace mb::test {
namespace {

// The tests never set the event inside, so the task stays unfinished; its own token and event tell
// it apart from the next one made here.
DetachedTask idleTask() { return DetachedTask{CancellationToken(), std::make_shared<AsyncEvent>()}; }

const QDateTime t0 = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

TEST(SessionCapture, ADiscardIsRememberedOnlyWhileAStartIsInFlight) {
    SessionCapture session;
    EXPECT_FALSE(session.requestDiscardDuringStart());
    EXPECT_FALSE(session.discardRequestedDuringSessionStart());

    session.beginStart(t0);
    EXPECT_EQ(session.sessionStartInFlightSince(), t0);
    EXPECT_TRUE(session.requestDiscardDuringStart());
    EXPECT_TRUE(session.discardRequestedDuringSessionStart());
    session.endStart();
    EXPECT_FALSE(session.sessionStartInFlightSince());

    session.beginStart(t0.addSecs(5));  // the next start begins without the old request
    EXPECT_FALSE(session.discardRequestedDuringSessionStart());
}

TEST(SessionCapture, OnlyTheNewestNotesRunGivesTheBusyStatusUp) {
    SessionCapture session;
    const QUuid older = session.holdBusy();
    const QUuid newer = session.holdBusy();
    EXPECT_FALSE(session.releaseBusy(older));  // an older run finishing changes nothing
    EXPECT_EQ(session.summarizeBusyToken(), newer);
    EXPECT_TRUE(session.releaseBusy(newer));
    EXPECT_FALSE(session.summarizeBusyToken());
    // The token was given up two lines above, so a repeated release finds nothing to match and
    // reports false.
    EXPECT_FALSE(session.releaseBusy(newer));

    session.holdBusy();
    session.yieldToTalkStart();  // a Talk start owns the status now
    EXPECT_FALSE(session.summarizeBusyToken());
}

TEST(SessionCapture, IngestTasksChainAndANewSchedulerStartsWithoutOne) {
    SessionCapture session;
    const DetachedTask first = idleTask();
    const DetachedTask second = idleTask();
    EXPECT_FALSE(session.chainIngest(first));
    const auto previous = session.chainIngest(second);
    ASSERT_TRUE(previous);
    // chainIngest() hands back the task it replaces, so that the new one can wait for it. Sharing
    // one ended event shows it is that very task.
    EXPECT_EQ(previous->ended, first.ended);
    const auto newest = session.takeIngest();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->ended, second.ended);
    EXPECT_FALSE(session.meetingIngestTask());

    session.chainIngest(idleTask());
    // Even a null scheduler drops the task: a leftover would make the next session's first ingest
    // wait on a session that is over.
    session.setScheduler(nullptr);
    EXPECT_FALSE(session.meetingIngestTask());
}

TEST(SessionCapture, TheCapTimerGoesWithTheRecordingButItsStopRunsOn) {
    SessionCapture session;
    const DetachedTask timer = idleTask();
    session.startCaps(timer);
    session.noteWarning();
    const DetachedTask stop = idleTask();
    session.noteCapStop(stop);
    EXPECT_TRUE(session.sessionWarnFired());
    EXPECT_TRUE(session.sessionCapTriggeredStop());

    session.cancelCapTimer();  // the session stop set the status to processing
    EXPECT_TRUE(timer.token.isCancelled());
    EXPECT_FALSE(session.sessionRecordingCapTask());
    EXPECT_FALSE(stop.token.isCancelled());
    ASSERT_TRUE(session.sessionCapStopTask());

    // The next recording: the flags are forgotten, and arming ends a stop still ordered.
    session.resetCaps();
    EXPECT_FALSE(session.sessionWarnFired());
    EXPECT_FALSE(session.sessionCapTriggeredStop());
    const DetachedTask next = idleTask();
    session.startCaps(next);
    // Arming cancels the old stop's token as well as forgetting the task; a stop merely forgotten
    // could still end the new recording.
    EXPECT_TRUE(stop.token.isCancelled());
    EXPECT_FALSE(session.sessionCapStopTask());
    EXPECT_FALSE(next.token.isCancelled());
}

TEST(SessionCapture, TheSpillOfAStopInProgressIsNamed) {
    SessionCapture session;
    session.setStoppingSpillURL(QStringLiteral("/spills/meeting-A.pcm"));
    EXPECT_EQ(session.stoppingSessionSpillURL(), QStringLiteral("/spills/meeting-A.pcm"));
    session.setStoppingSpillURL(std::nullopt);
    EXPECT_FALSE(session.stoppingSessionSpillURL());
}

}  // namespace
}  // namespace mb::test
