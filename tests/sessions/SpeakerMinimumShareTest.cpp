/*
 * Checks how speakers with very little speaking time are folded into the others. apply finds the
 * minor speakers, gives each of their turns to a kept speaker by overlap or distance, and
 * renumbers the ids by first appearance. It returns the turns with a list of what was merged; the
 * merges name the ids of the input, the turns the new ones.
 */
#include "sessions/SpeakerMinimumShare.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

namespace M = SpeakerMinimumShare;

DiarizedTurn turn(const char* id, float start, float end) { return {QString::fromUtf8(id), start, end}; }

TEST(SpeakerMinimumShareTest, EmptyAndSilentInputsComeBackAsTheyWere) {
    EXPECT_EQ(M::apply({}), (std::pair<QList<DiarizedTurn>, QList<M::Merge>>{}));
    // The speaking time adds up to zero, so no share can be worked out and the list is returned in
    // its input order with its ids.
    const QList<DiarizedTurn> zero{turn("S3", 5, 5), turn("S1", 2, 2)};
    EXPECT_EQ(M::apply(zero).first, zero);  // not renumbered, not sorted
    EXPECT_TRUE(M::apply(zero).second.isEmpty());
}

TEST(SpeakerMinimumShareTest, MinorMeansUnderTwelveSecondsAndUnderTwoAndAHalfPerCent) {
    struct Case {
        float a, b;
        bool folded;
    };
    // Folding needs both limits to be undercut. 11 of 611 s is 1.8%, folded; 11 of 311 s is 3.5%,
    // kept; 12 of 10012 s is a tiny share, yet 12 is not under 12.
    const Case cases[] = {{600, 11, true}, {300, 11, false}, {10000, 12, false}, {10000, 11.9f, true}};
    for (const Case& c : cases) {
        const auto [turns, merges] = M::apply({turn("S1", 0, c.a), turn("S2", c.a, c.a + c.b)});
        EXPECT_EQ(merges.size(), c.folded ? 1 : 0) << c.a << " " << c.b;
        if (!c.folded) continue;
        EXPECT_EQ(merges[0].from, QStringLiteral("S2"));
        EXPECT_EQ(merges[0].into, QStringList{QStringLiteral("S1")});
        // Near 10000 a float steps by about 0.001, so 11.9 comes back as about 11.9004 and an
        // exact comparison with c.b would fail.
        const float b = (c.a + c.b) - c.a;  // the turn's length as 32-bit arithmetic gives it
        EXPECT_EQ(merges[0].seconds, b);
        EXPECT_EQ(merges[0].share, b / (c.a + b));
        EXPECT_EQ(turns, (QList<DiarizedTurn>{turn("S1", 0, c.a), turn("S1", c.a, c.a + c.b)}));
    }
}

TEST(SpeakerMinimumShareTest, WhenEverySpeakerIsMinorNothingIsFolded) {
    QList<DiarizedTurn> turns;
    // Each speaks 0.5 of 22.5 s, 2.2%, so all are minor and there is nobody to fold into.
    // Renumbering still happens.
    for (int i = 0; i < 45; ++i) turns << DiarizedTurn{QStringLiteral("S%1").arg(45 - i), float(i), float(i) + 0.5f};
    const auto [out, merges] = M::apply(turns);
    EXPECT_TRUE(merges.isEmpty());
    ASSERT_EQ(out.size(), 45);
    EXPECT_EQ(out.first().speakerId, QStringLiteral("S1"));  // input S45 spoke first
    EXPECT_EQ(out.last().speakerId, QStringLiteral("S45"));
}

TEST(SpeakerMinimumShareTest, ReassignmentPrefersOverlapThenDistanceThenFirstSpeaker) {
    const QStringList s1First{QStringLiteral("S1"), QStringLiteral("S3")};
    const QStringList s3First{QStringLiteral("S3"), QStringLiteral("S1")};
    const QList<DiarizedTurn> equalOverlap{turn("S1", 9, 11), turn("S3", 11, 13)};
    // S1 covers 10 to 11 and S3 11 to 12, 1 s each, so the order list decides.
    EXPECT_EQ(M::reassignmentTarget(equalOverlap, s1First, 10, 12), QStringLiteral("S1"));
    EXPECT_EQ(M::reassignmentTarget(equalOverlap, s3First, 10, 12), QStringLiteral("S3"));

    const QStringList order{QStringLiteral("S1"), QStringLiteral("S2")};
    // No overlap: S1 ends 3 s before the span and S2 starts 2 s after it. In the next check both
    // gaps are 2 s and the order decides again.
    EXPECT_EQ(M::reassignmentTarget({turn("S1", 10, 17), turn("S2", 23, 30)}, order, 20, 21), QStringLiteral("S2"));
    EXPECT_EQ(M::reassignmentTarget({turn("S1", 10, 18), turn("S2", 23, 30)}, order, 20, 21), QStringLiteral("S1"));
    const QStringList reversed{QStringLiteral("S2"), QStringLiteral("S1")};
    EXPECT_EQ(M::reassignmentTarget({turn("S1", 10, 18), turn("S2", 23, 30)}, reversed, 20, 21), QStringLiteral("S2"));
}

TEST(SpeakerMinimumShareTest, FoldedTargetsFollowTheKeptSpeakersOrderAndIdsAreRenumbered) {
    // S5 is minor; its first turn goes to S2 (which spoke second), its second to S3 (spoke first).
    const QList<DiarizedTurn> turns{turn("S2", 300, 600), turn("S5", 310, 315), turn("S3", 0, 300),
                                    turn("S5", 100, 104)};
    const auto [out, merges] = M::apply(turns);
    ASSERT_EQ(merges.size(), 1);
    // 9 s of 609 is 1.5%. S3 precedes S2 because it spoke first, though the input lists S2 first;
    // in the output S3 becomes S1.
    EXPECT_EQ(merges[0], (M::Merge{QStringLiteral("S5"), {QStringLiteral("S3"), QStringLiteral("S2")}, 9, 9.0f / 609}));
    EXPECT_EQ(out, (QList<DiarizedTurn>{turn("S1", 0, 300), turn("S1", 100, 104), turn("S2", 300, 600),
                                        turn("S2", 310, 315)}));
}

TEST(SpeakerMinimumShareTest, RenumberingSortsAndBreaksEqualStartsInNumericIdOrder) {
    // S2 and S10 both start at 0. By number S2 comes first and becomes S1; by text S10 would.
    const auto out = M::renumberByFirstAppearance({turn("S10", 0, 5), turn("S2", 0, 3), turn("S7", 9, 10), turn("S2", 4, 5)});
    EXPECT_EQ(out, (QList<DiarizedTurn>{turn("S1", 0, 3), turn("S2", 0, 5), turn("S1", 4, 5), turn("S3", 9, 10)}));
    EXPECT_TRUE(M::numericIdLess(QStringLiteral("S9"), QStringLiteral("S10")));
    EXPECT_FALSE(M::numericIdLess(QStringLiteral("S10"), QStringLiteral("S9")));
    EXPECT_TRUE(M::numericIdLess(QStringLiteral("S2"), QStringLiteral("S2a")));
}

}  // namespace
}  // namespace mb
