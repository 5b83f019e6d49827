/*
 * Checks how a stored recording becomes the content shown for it, through the constructor that
 * takes the row and an optional degradation signal. One row is altered step by step, so later
 * checks depend on the edits before them. Values on the row, the signal and the metadata mostly
 * differ, which lets an assertion tell where a result came from.
 */
#include "history/DegradationSignal.h"
#include "history/Recording.h"
#include "session_window/content/SessionResultContent.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace mb;

namespace {

Recording session() {
    Recording r;
    r.source = Recording::Source::meeting;
    r.timestamp = QDateTime(QDate(2025, 3, 7), QTime(10, 0), QTimeZone::utc());
    r.rawTranscript = QStringLiteral("raw");
    r.formattedOutput = QStringLiteral("summary");
    // Degradation on the row itself: not read without a signal.
    r.degradedToRaw = true;
    r.droppedChunks = 3;
    r.degradedReduce = true;
    r.audioSegmentsDropped = 2;
    r.failureReason = QStringLiteral("row reason");
    return r;
}

TEST(SessionResultContentRecordingTest, LibraryRowMapping) {
    Recording r = session();
    const SessionResultContent plain(r, std::nullopt);
    EXPECT_EQ(plain.summary, QStringLiteral("summary"));
    EXPECT_EQ(plain.transcript, QStringLiteral("raw"));
    EXPECT_TRUE(plain.notes.isEmpty());
    EXPECT_TRUE(plain.attendees.isEmpty());
    EXPECT_FALSE(plain.degradedToRaw);
    EXPECT_FALSE(plain.degradedReduce);
    EXPECT_EQ(plain.droppedChunks, 0);
    EXPECT_EQ(plain.audioSegmentsDropped, 0);
    EXPECT_EQ(plain.failureReason, std::nullopt);
    EXPECT_EQ(plain.recordedAt, r.timestamp);
    EXPECT_FALSE(plain.madeOnThisMac);  // no metadata

    DegradationSignal signal;
    // Differs from the 3 on the row, so the 5 expected below shows the signal as the source. The
    // signal leaves degradedToRaw unset, and the row's true must not leak in.
    signal.droppedChunks = 5;
    signal.degradedReduce = true;
    signal.reduceGapCause = ReduceGapCause::recapOnly();
    signal.failureReason = QStringLiteral("signal reason");
    const SessionResultContent degraded(r, signal);
    EXPECT_EQ(degraded.droppedChunks, 5);
    EXPECT_TRUE(degraded.degradedReduce);
    EXPECT_FALSE(degraded.degradedToRaw);
    EXPECT_EQ(degraded.reduceGapCause, ReduceGapCause::recapOnly());
    EXPECT_EQ(degraded.failureReason, QStringLiteral("signal reason"));

    // Provider labels: the row's provider first, else the metadata's; attempts from the row only.
    SessionMetadata meta;
    meta.formatID = QStringLiteral("meeting");
    meta.cloudTextProvider = QStringLiteral("Anthropic");
    meta.cloudTextAttemptedProvider = QStringLiteral("OpenAI");
    meta.diarizationOutcomeCode = QStringLiteral("noDistinctSpeakers");
    // Ten minutes before the row's timestamp, 09:50 against 10:00 UTC. When the metadata has a
    // start, that becomes recordedAt; the plain case above used the timestamp.
    meta.startedAt = r.timestamp.addSecs(-600);
    r.sessionMetadata = meta;
    SessionResultContent c(r, std::nullopt);
    EXPECT_EQ(c.cloudProcessingLabel, QStringLiteral("Text cleanup via Anthropic"));
    EXPECT_EQ(c.cloudAttemptLabel, std::nullopt);
    EXPECT_EQ(c.diarizationOutcome, DiarizationOutcome::noDistinctSpeakers());
    EXPECT_EQ(c.recordedAt, *meta.startedAt);
    EXPECT_FALSE(c.madeOnThisMac);  // the metadata names a cloud provider
    r.cloudTextProvider = QStringLiteral("OpenAI");
    // An attempt without a provider name still counts as an attempt and gets the general wording
    // about the cloud.
    r.cloudTextAttemptedProvider = QString();
    c = SessionResultContent(r, std::nullopt);
    EXPECT_EQ(c.cloudProcessingLabel, QStringLiteral("Text cleanup via OpenAI"));
    EXPECT_EQ(c.cloudAttemptLabel, QStringLiteral("Sent to the cloud — result not used"));

    // Rule A with the signal's raw flag.
    r.sessionMetadata->cloudTextProvider.reset();
    // The row still names a provider at this point, and the metadata still names an attempted one.
    // Neither prevents the flag: what held it back above was the provider in the metadata.
    EXPECT_TRUE(SessionResultContent(r, std::nullopt).madeOnThisMac);
    DegradationSignal raw;
    raw.degradedToRaw = true;
    EXPECT_FALSE(SessionResultContent(r, raw).madeOnThisMac);
}

}  // namespace
