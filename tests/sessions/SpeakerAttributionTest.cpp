/*
 * Pins down how a transcript is matched with diarized turns to give spans of one speaker each.
 * attribute takes two paths: segments whose words match their text are settled word by word,
 * others as a whole or cut in pieces. Neighbouring spans of one speaker are then merged and a log
 * line is written.
 */
#include "sessions/SpeakerAttribution.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

namespace A = SpeakerAttribution;

DiarizedTurn turn(const char* id, float start, float end) { return {QString::fromUtf8(id), start, end}; }
SpeakerSegment span(const char* id, float start, float end, const char* text) {
    return {QString::fromUtf8(id), start, end, QString::fromUtf8(text)};
}
TranscribedSegment segment(float start, float end, const char* text) { return {start, end, QString::fromUtf8(text), {}, {}}; }
TranscribedSegment timed(float start, float end, const char* text, std::vector<TimedWord> words) {
    return {start, end, QString::fromUtf8(text), {}, std::move(words)};
}
TimedWord word(const char* text, float start, float end) { return {QString::fromUtf8(text), start, end}; }

TEST(SpeakerAttributionTest, EmptyTranscriptGivesNothingAndLogsNothing) {
    test::LogCapture log;
    EXPECT_TRUE(A::attribute({}, {turn("S1", 0, 1)}).isEmpty());
    EXPECT_FALSE(log.contains(QStringLiteral("Attribution")));
}

TEST(SpeakerAttributionTest, WithoutTurnsTheWholeTranscriptIsOneUnattributedSpan) {
    const QList<SpeakerSegment> out =
        A::attribute({segment(0, 2, "one"), segment(3, 4, ""), segment(5, 7, "two")}, {});
    // The span runs from the first start, 0, to the last end, 7. The empty middle text adds no
    // second space, and S? does not count as a speaker.
    EXPECT_EQ(out, (QList<SpeakerSegment>{span("S?", 0, 7, "one two")}));
    EXPECT_EQ(A::distinctSpeakerCount(out), 0);
}

TEST(SpeakerAttributionTest, WordPathAttributesEachWordAndTilesTheSegment) {
    const QList<DiarizedTurn> turns{turn("S1", 0, 1.5f), turn("S2", 1.5f, 3)};
    const auto seg = timed(0, 3.2f, "a b c", {word("a", 0, 1), word("b", 1, 2), word("c", 2, 3)});
    // b spends 0.5 s in each turn and the tie goes to S1. The cut falls at the start of c, 2, and
    // the last span is stretched from 3 to the segment's end, 3.2, so no time is left uncovered.
    EXPECT_EQ(A::attribute({seg}, turns), (QList<SpeakerSegment>{span("S1", 0, 2, "a b"), span("S2", 2, 3.2f, "c")}));
}

TEST(SpeakerAttributionTest, WordTextsThatDifferFromTheSegmentTakeTheSegmentPath) {
    const QList<DiarizedTurn> turns{turn("S1", 0, 1.5f), turn("S2", 1.5f, 3)};
    // Each text differs from the words joined by single spaces: an extra space, a leading one, a
    // full stop, a capital. The match is exact, and on a mismatch the segment's own text is kept.
    for (const char* text : {"a  b c", " a b c", "a b c.", "A b c"}) {
        const auto seg = timed(0, 3, text, {word("a", 0, 1), word("b", 1, 2), word("c", 2, 3)});
        const auto out = A::attribute({seg}, turns);
        // A 3 s segment is never split.
        ASSERT_EQ(out.size(), 1) << text;
        EXPECT_EQ(out[0].text, QString::fromUtf8(text));
    }
}

TEST(SpeakerAttributionTest, WordFallbacksNearestTurnThenPreviousSpeaker) {
    const QList<DiarizedTurn> turns{turn("S1", 0, 1), turn("S2", 20, 21)};
    // Second word overlaps nothing and lies more than 2 s from every candidate: previous speaker.
    const auto seg = timed(0, 10, "a b", {word("a", 0.2f, 0.8f), word("b", 9, 9.5f)});
    // b starts 8 s after S1 ends and stops 10.5 s before S2 begins, so it stays with S1.
    EXPECT_EQ(A::attribute({seg}, turns), (QList<SpeakerSegment>{span("S1", 0, 10, "a b")}));
    // With no previous speaker at all, such a word takes the nearest turn at any distance.
    const auto lone = timed(15, 16, "z", {word("z", 15, 16)});
    EXPECT_EQ(A::attribute({lone}, turns), (QList<SpeakerSegment>{span("S2", 15, 16, "z")}));
    // Within 2 s, the nearest candidate wins over the previous speaker.
    const auto near = timed(0, 20, "a b", {word("a", 0.2f, 0.8f), word("b", 18.5f, 19)});
    // b ends 1 s before S2 begins, and the cut falls at its start, 18.5.
    EXPECT_EQ(A::attribute({near}, turns), (QList<SpeakerSegment>{span("S1", 0, 18.5f, "a"), span("S2", 18.5f, 20, "b")}));
}

TEST(SpeakerAttributionTest, PointLikeWordsTakeTheTurnHoldingThem) {
    const QList<DiarizedTurn> turns{turn("S1", 0, 1), turn("S2", 1, 2)};
    // A turn holds its start but not its end: 1 belongs to S2, and 2 to nobody.
    EXPECT_EQ(A::speakerForSpan(turns, 1, 1), QStringLiteral("S2"));
    EXPECT_EQ(A::speakerForSpan(turns, 2, 2), std::nullopt);
    const auto seg = timed(0, 3, "a", {word("a", 2.5f, 2.5f)});
    // 2.5 lies in no turn, but S2 ended 0.5 s earlier, within the 2 s limit.
    EXPECT_EQ(A::attribute({seg}, turns), (QList<SpeakerSegment>{span("S2", 0, 3, "a")}));
}

TEST(SpeakerAttributionTest, NearestTurnBreaksTiesByStartThenOrder) {
    const QList<DiarizedTurn> turns{turn("S2", 5, 6), turn("S1", 0, 2), turn("S3", 5, 7)};
    // S1 ends 1 s before the span, and S2 and S3 start 1 s after it. From 3.5 S1 is 1.5 s away and
    // drops out; at 10 the closest end is 7, which is 3 s off and over the limit.
    EXPECT_EQ(A::nearestTurn(turns, 3, 4, 2)->speakerId, QStringLiteral("S1"));    // equal gaps: earlier start
    EXPECT_EQ(A::nearestTurn(turns, 3.5f, 4, 2)->speakerId, QStringLiteral("S2"));  // equal starts: first listed
    EXPECT_EQ(A::nearestTurn(turns, 10, 11, 2), std::nullopt);
}

struct SegmentCase {
    const char* name;
    TranscribedSegment segment;
    QList<DiarizedTurn> turns;
    QList<SpeakerSegment> expected;
};

TEST(SpeakerAttributionTest, SegmentPathSplitsOnlyLongClearlySharedSegments) {
    // A split needs at least 5 s and a second speaker with a big enough share: 0.9 s is 4.5% of 20
    // s but 15% of 6 s. Words are dealt out by time, so a cut at 5.1 of 6 s gives five of six
    // words to S1. S2 has 2.2 s in the middle-piece row, yet its 0.2 s piece is too short to stand
    // alone. Unlike a word, a segment has no nearest-turn fallback, so even 0.1 s away gives S?.
    const SegmentCase cases[] = {
        {"4.9 s shared 50/50 stays whole, first turn's speaker",
         segment(0, 4.9f, "a b"), {turn("S2", 0, 2.45f), turn("S1", 2.45f, 4.9f)}, {span("S2", 0, 4.9f, "a b")}},
        {"5.0 s shared 50/50 is split",
         segment(0, 5, "a b"), {turn("S2", 0, 2.5f), turn("S1", 2.5f, 5)}, {span("S2", 0, 2.5f, "a"), span("S1", 2.5f, 5, "b")}},
        {"10 s cut at 6 s",
         segment(0, 10, "a b c d e f g h i j"), {turn("S1", 0, 6), turn("S2", 6, 10)},
         {span("S1", 0, 6, "a b c d e f"), span("S2", 6, 10, "g h i j")}},
        {"0.9 s in 20 s is not significant",
         segment(0, 20, "x"), {turn("S1", 0, 19.1f), turn("S2", 19.1f, 20)}, {span("S1", 0, 20, "x")}},
        {"0.9 s in 6 s is significant",
         segment(0, 6, "a b c d e f"), {turn("S1", 0, 5.1f), turn("S2", 5.1f, 6)},
         {span("S1", 0, 5.1f, "a b c d e"), span("S2", 5.1f, 6, "f")}},
        {"a middle piece of 0.2 s joins the one before",
         segment(0, 10, "a b c d e f g h i j"),
         {turn("S1", 0, 5), turn("S2", 5, 5.2f), turn("S3", 5.2f, 8), turn("S2", 8, 10)},
         {span("S1", 0, 5.2f, "a b c d e"), span("S3", 5.2f, 8, "f g h"), span("S2", 8, 10, "i j")}},
        {"a first piece of 0.2 s joins the one after",
         segment(0, 10, "a b c d e f g h i j"), {turn("S2", 0, 0.2f), turn("S1", 0.2f, 7), turn("S2", 7, 10)},
         {span("S1", 0, 7, "a b c d e f g"), span("S2", 7, 10, "h i j")}},
        {"no overlap is unattributed even with a turn just before",
         segment(5, 8, "late"), {turn("S1", 0, 4.9f)}, {span("S?", 5, 8, "late")}},
    };
    for (const SegmentCase& c : cases) EXPECT_EQ(A::attributeSegment(c.segment, c.turns), c.expected) << c.name;
}

TEST(SpeakerAttributionTest, NeighboursOfOneSpeakerMergeAcrossPausesButNotAcrossOthers) {
    const QList<DiarizedTurn> turns{turn("S1", 0, 2), turn("S2", 3, 10), turn("S1", 11, 20)};
    const auto out = A::attribute({segment(0, 1, "one"), segment(1.5f, 2, "two"), segment(4, 9, "three"),
                                   segment(12, 13, "four")},
                                  turns);
    // one and two join across the pause from 1 to 1.5, but four stays apart because an S2 span
    // lies between.
    EXPECT_EQ(out, (QList<SpeakerSegment>{span("S1", 0, 2, "one two"), span("S2", 4, 9, "three"),
                                          span("S1", 12, 13, "four")}));
    EXPECT_EQ(A::distinctSpeakerCount(out), 2);
}

TEST(SpeakerAttributionTest, TheLogLineSumsEachSpeakerInPlainTextOrder) {
    const QList<DiarizedTurn> turns{turn("S1", 0, 41.5f), turn("S2", 41.5f, 54), turn("S10", 54, 56.4f)};
    test::LogCapture log;
    A::attribute({timed(0, 1, "d", {word("d", 0, 1)}), segment(1, 41.5f, "a"), segment(41.5f, 54, "b"),
                  segment(54, 56.4f, "c")},
                 turns);
    const auto lines = log.entries(QStringLiteral("transcription"));
    ASSERT_EQ(lines.size(), 1);
    // S1 has 1 + 40.5 = 41.5 s, shown as 42, S2 12.5 as 13 and S10 2.4 as 2. Text order puts S10
    // before S2. Four segments give three spans since the first two merge.
    EXPECT_EQ(lines[0].message,
              QStringLiteral("🎙 Attribution: 4 transcript segments, 1/4 segments word-timed, 3 turns → 3 spans, 3 "
                             "distinct speakers, per-speaker S1=42s S10=2s S2=13s"));
}

}  // namespace
}  // namespace mb
