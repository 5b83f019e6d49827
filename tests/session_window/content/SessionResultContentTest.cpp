#include "session_window/content/SessionResultContent.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace mb {
namespace {

Meeting stored() {
    Meeting m;
    m.id = QUuid::createUuid();
    m.timestamp = QDateTime(QDate(2026, 3, 3), QTime(0, 10), QTimeZone::utc());
    m.durationSeconds = 61;
    m.fullTranscript = QStringLiteral("hello there");
    m.summary = QStringLiteral("S1: opened\nS2: closed");
    m.notes = {QStringLiteral("- S2: agreed")};
    m.actionItems = {QStringLiteral("Speaker 1: send it")};
    m.speakerAttributedTranscript = QStringLiteral("S1: hello\nS2: there");
    m.droppedChunks = 2;
    m.degradedReduce = true;
    m.reduceGapCauseCode = QStringLiteral("unsupportedFigures:2");
    return m;
}

TEST(SessionResultContentTest, ReadsTheStoredRecordWithItsDefaults) {
    Meeting m = stored();
    SessionResultContent c(m);
    EXPECT_EQ(c.recordedAt, m.timestamp);
    EXPECT_EQ(c.transcript, m.fullTranscript);
    EXPECT_EQ(c.durationSeconds, 61);
    EXPECT_TRUE(c.keyTerms.isEmpty());
    EXPECT_FALSE(c.degradedToRaw);
    EXPECT_EQ(c.reduceGapCause, ReduceGapCause::unsupportedFigures(2));

    SessionMetadata meta;
    meta.startedAt = m.timestamp.addSecs(-1200);
    m.sessionMetadata = meta;
    EXPECT_EQ(SessionResultContent(m).recordedAt, *meta.startedAt);

    const MeetingSummary s = c.meetingSummary();
    EXPECT_EQ(s.summary, m.summary);
    EXPECT_EQ(s.keyTerms, std::nullopt);
    EXPECT_EQ(s.droppedChunks, 2);
    EXPECT_TRUE(s.degradedReduce);
    EXPECT_EQ(s.speakerSegments, std::nullopt);
    c.keyTerms = {QStringLiteral("k")};
    EXPECT_EQ(c.meetingSummary().keyTerms, QStringList{QStringLiteral("k")});
}

TEST(SessionResultContentTest, SpeakerNamesReachEveryLabelledText) {
    const SessionResultContent c(stored());
    const QMap<QString, QString> names{{QStringLiteral("S1"), QStringLiteral(" Ana ")}, {QStringLiteral("S2"), QStringLiteral("Ben")}};
    const SessionResultContent named = c.applyingSpeakerNames(names);
    EXPECT_EQ(named.summary, QStringLiteral("Ana: opened\nBen: closed"));
    EXPECT_EQ(named.notes, QStringList{QStringLiteral("- Ben: agreed")});
    EXPECT_EQ(named.actionItems, QStringList{QStringLiteral("Ana: send it")});
    EXPECT_EQ(named.speakerAttributedTranscript, QStringLiteral("Ana: hello\nBen: there"));
    EXPECT_EQ(named.transcript, c.transcript);

    EXPECT_EQ(c.applyingSpeakerNames(std::nullopt), c);
    EXPECT_EQ(c.applyingSpeakerNames(QMap<QString, QString>{{QStringLiteral("Bob"), QStringLiteral("B")}}), c);
}

}  // namespace
}  // namespace mb
