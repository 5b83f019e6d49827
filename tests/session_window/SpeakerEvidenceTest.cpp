/*
 * Checks how speaker-labelled speech is turned into short quotes for each speaker. Segments or a
 * plain transcript first become candidates with collapsed text, a word count and a place in the
 * order; cards() then groups them by speaker and picks which quotes to keep. The tests run these
 * two steps on small hand-made input and compare the results, so a change in either step can show
 * up in the cards. The time labels are checked separately, as they take a bare number of seconds.
 */
#include "session_window/SpeakerEvidence.h"

#include <gtest/gtest.h>

#include <limits>

using namespace mb;

namespace {

namespace SE = SpeakerEvidence;

SpeakerSegment segment(const char* id, float start, float end, const QString& text) {
    return {QString::fromLatin1(id), start, end, text};
}

SE::Snippet at(double start, const char* text) { return {QString::fromUtf8(text), start}; }

// S1 has quotes of 1, 10 and 1 words. The longest wins a place, and the tie between "Hi" at 0 and
// "ok" at 20 goes to the earlier one. The chosen two are then listed by time, not by length.
TEST(SpeakerEvidence, TwoQuotesPerSpeakerByWordsThenTimeInOrderOfFirstAppearance) {
    const QList<SpeakerSegment> segments{
        segment("S1", 0, 2, QStringLiteral("Hi")),
        segment("S2", 2, 9, QStringLiteral("Thanks for having me here today")),
        segment("S1", 9, 20, QStringLiteral("So let us start with the budget for next year")),
        segment("S1", 20, 21, QStringLiteral("ok")),
    };
    const QList<SE::Card> cards = SE::cards(SE::candidates(segments));
    EXPECT_EQ(cards, (QList<SE::Card>{
                         {QStringLiteral("S1"), {at(0, "Hi"), at(9, "So let us start with the budget for next year")}},
                         {QStringLiteral("S2"), {at(2, "Thanks for having me here today")}},
                     }));
}

// Only generic ids pass: "S?" and the real name "Ana" give no candidate, while S12 does although
// its text is blank.
TEST(SpeakerEvidence, CandidatesOfSegments) {
    const float inf = std::numeric_limits<float>::infinity();
    const QList<SE::Candidate> c = SE::candidates({
        segment("S?", 0, 1, QStringLiteral("nobody")),
        segment("Ana", 1, 2, QStringLiteral("already named")),
        segment("S3", inf, 5, QStringLiteral("  spaced \t out\n words ")),
        segment("S12", 7, 8, QStringLiteral("   ")),
    });
    ASSERT_EQ(c.size(), 2);
    EXPECT_EQ(c[0].speakerID, QStringLiteral("S3"));
    EXPECT_EQ(c[0].text, QStringLiteral("spaced out words"));
    EXPECT_EQ(c[0].start, std::nullopt) << "a start that is not finite is no start";
    // The key falls back to 0, so a segment without a usable start still has a defined place when
    // sorting.
    EXPECT_EQ(c[0].sortKey, 0);
    EXPECT_EQ(c[0].order, 2) << "every segment counts for the order";
    EXPECT_EQ(c[0].words, 3);
    EXPECT_EQ(c[1].text, QString());
    EXPECT_EQ(c[1].words, 0);
}

// Both S1 segments become candidates, but neither has any words, so no card is made for S1.
TEST(SpeakerEvidence, NoCardForSpeakersWithoutText) {
    const QList<SE::Card> cards = SE::cards(SE::candidates({
        segment("S?", 0, 1, QStringLiteral("unattributed")),
        segment("Bo", 1, 2, QStringLiteral("named already")),
        segment("S1", 2, 3, QStringLiteral(" ")),
        segment("S2", 5, 6, QStringLiteral("late but talking")),
        segment("S1", 8, 9, QString()),
    }));
    EXPECT_EQ(cards, (QList<SE::Card>{{QStringLiteral("S2"), {at(5, "late but talking")}}}));
    EXPECT_TRUE(SE::cards({}).isEmpty());
}

// A speaker's first appearance counts even when that quote is empty.
TEST(SpeakerEvidence, FirstAppearanceIncludesEmptyQuotes) {
    // S1 is listed after S2 but starts at 1 rather than 3, so the order goes by time and not by
    // list position.
    const QList<SE::Card> cards = SE::cards(SE::candidates({
        segment("S2", 3, 4, QStringLiteral("second speaker first words")),
        segment("S1", 1, 2, QString()),
        segment("S1", 9, 10, QStringLiteral("talks later")),
    }));
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0].speakerID, QStringLiteral("S1"));
    EXPECT_EQ(cards[1].speakerID, QStringLiteral("S2"));
}

// The limit is 140 characters including the ellipsis: 140 stay whole, while 141 become 139 plus
// the ellipsis.
TEST(SpeakerEvidence, LongQuotesAreCutAfter139Characters) {
    const QString exactly140 = QString(140, u'a');
    const QString cutInSpaces = QString(138, u'b') + QStringLiteral("   ") + QStringLiteral("tail");
    const QString accented = QString(141, u'x').replace(0, 1, QStringLiteral("e\u0301"));  // 141 characters, 142 units
    const QList<SE::Card> cards = SE::cards(SE::candidates({
        segment("S1", 0, 1, exactly140),
        segment("S2", 1, 2, QString(141, u'c')),
        segment("S3", 2, 3, cutInSpaces),
        segment("S4", 3, 4, accented),
    }));
    ASSERT_EQ(cards.size(), 4);
    EXPECT_EQ(cards[0].snippets[0].text, exactly140);
    EXPECT_EQ(cards[1].snippets[0].text, QString(139, u'c') + QStringLiteral("…"));
    // The text is collapsed first ("b…b tail"); the cut ends in its one space, which goes.
    EXPECT_EQ(cards[2].snippets[0].text, QString(138, u'b') + QStringLiteral("…"));
    // The letter with its combining accent counts as one character, so 139 characters are that
    // letter plus 138 x. Counting UTF-16 units would keep one x fewer and could split such a pair.
    EXPECT_EQ(cards[3].snippets[0].text, QStringLiteral("e\u0301") + QString(138, u'x') + QStringLiteral("…"));
}

TEST(SpeakerEvidence, CandidatesOfATranscript) {
    // Leading white space is allowed, but "Note" is no speaker label and a space before the colon
    // spoils "S1 :". That leaves four candidates from six lines.
    const QString transcript = QStringLiteral("S2: hello there\n  S1: hi\nNote: x\nS1 : y\n\tS3:\nS10:  many   spaces  ");
    const QList<SE::Candidate> c = SE::candidatesFromTranscript(transcript);
    ASSERT_EQ(c.size(), 4);
    EXPECT_EQ(c[0].speakerID, QStringLiteral("S2"));
    EXPECT_EQ(c[0].text, QStringLiteral("hello there"));
    EXPECT_EQ(c[0].start, std::nullopt);
    EXPECT_EQ(c[1].speakerID, QStringLiteral("S1"));
    // A transcript has no times, so the position in the text serves as the sort key.
    EXPECT_EQ(c[1].sortKey, 1);
    EXPECT_EQ(c[1].order, 1);
    EXPECT_EQ(c[2].speakerID, QStringLiteral("S3"));
    EXPECT_EQ(c[2].text, QString());
    EXPECT_EQ(c[3].text, QStringLiteral("many spaces"));
    EXPECT_EQ(c[3].words, 2);
    const QList<SE::Card> cards = SE::cards(c);
    // S3 has a candidate without words and therefore gets no card.
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0], (SE::Card{QStringLiteral("S2"), {{QStringLiteral("hello there"), std::nullopt}}}));
    EXPECT_EQ(cards[1].speakerID, QStringLiteral("S1"));
    EXPECT_EQ(cards[2].speakerID, QStringLiteral("S10"));
}

TEST(SpeakerEvidence, TimeLabels) {
    const double inf = std::numeric_limits<double>::infinity();
    // Negative and non-finite values read as zero. Fractions are cut off, not rounded, so 3599.99
    // stays below the hour form. 3729 is 3600 + 2 * 60 + 9, hence 1:02:09.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},         {-3, "0:00"},        {inf, "0:00"},      {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {59.9, "0:59"},      {247, "4:07"},       {3599.99, "59:59"}, {3600, "1:00:00"},
        {3729, "1:02:09"},   {36000, "10:00:00"}, {1e15, "277777777:46:40"},
    };
    for (const auto& [seconds, label] : cases) EXPECT_EQ(SE::timeLabel(seconds), QString::fromLatin1(label)) << seconds;
}

}  // namespace
