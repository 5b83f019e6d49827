/*
 * Checks how generic speaker ids at the start of transcript lines are swapped for people's names.
 * relabelLine handles one line with a compiled pattern, applyNames works through the lines of a
 * text, and applyNamesToEach does so for a list of texts. Text that is not a label with a mapped
 * id has to come through unchanged.
 */
#include "core/SpeakerSegment.h"
#include "platform/regex/IcuRegex.h"
#include "sessions/SpeakerLabels.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

namespace L = SpeakerLabels;

QString relabel(const char* line, const L::NameMapping& mapping) {
    return L::relabelLine(QString::fromUtf8(line), mapping, *L::speakerLabelPattern());
}

TEST(SpeakerLabelsTest, OnlyTheFirstLabelAtTheLineStartIsReplaced) {
    ASSERT_NE(L::speakerLabelPattern(), nullptr);
    const L::NameMapping names{{QStringLiteral("S1"), QStringLiteral("Ana")}, {QStringLiteral("S2"), QStringLiteral("Ben")}};
    // Spaces before the colon go, those after it stay. A list number of two digits is skipped as a
    // prefix but one of four is not. Only the first label on a line changes, and S12 is left alone
    // because it has no name; it is not read as S1 plus a 2.
    const std::pair<const char*, const char*> cases[] = {
        {"S1: hello", "Ana: hello"},
        {"Speaker 1 : hello", "Ana: hello"},
        {"  - S2: ok", "  - Ben: ok"},
        {"12) S2: ok", "12) Ben: ok"},
        {"• S2:ok", "• Ben:ok"},
        {"\t* S1\t: x", "\t* Ana: x"},
        {"1234. S2: ok", "1234. S2: ok"},
        {"S12: x", "S12: x"},
        {"S1 said yes", "S1 said yes"},
        {"Note: S1: x", "Note: S1: x"},
        {"s1: x", "s1: x"},
        {"S?: noise", "S?: noise"},
        {"S1: told S2: hi", "Ana: told S2: hi"},
        {"S1: a\r", "Ana: a\r"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(relabel(in, names), QString::fromUtf8(out)) << in;
    // The key is the digits as written.
    EXPECT_EQ(relabel("S1: x", {{QStringLiteral("S01"), QStringLiteral("Ana")}}), QStringLiteral("S1: x"));
    EXPECT_EQ(relabel("Speaker 03: x", {{QStringLiteral("S03"), QStringLiteral("Ana")}}), QStringLiteral("Ana: x"));
}

TEST(SpeakerLabelsTest, TheCutAtTheColonCountsUtf16UnitsAfterNonAsciiPrefixes) {
    // U+2022 is one unit, an emoji name two: the rest of the line must start at the colon.
    const L::NameMapping names{{QStringLiteral("S3"), QStringLiteral("😀 Zoë")}};
    // The prefix is 4 units but 6 bytes in UTF-8, which puts the colon at unit 15 and byte 17.
    // Cutting at 17 would lose the colon and the space after it.
    EXPECT_EQ(relabel("  • Speaker 3  : ünïcode 😀", names), QStringLiteral("  • 😀 Zoë: ünïcode 😀"));
}

TEST(SpeakerLabelsTest, SanitisingKeepsGenericIdsWithFoldedNames) {
    const L::NameMapping raw{{QStringLiteral("S1"), QStringLiteral("  Ana \n Maria  ")},
                             {QStringLiteral("S2"), QStringLiteral("   ")},
                             {QStringLiteral("Alice"), QStringLiteral("Bob")},
                             {QStringLiteral("S?"), QStringLiteral("X")},
                             {QStringLiteral("S"), QStringLiteral("Y")}};
    // Line breaks and runs of spaces fold to one space, since a name with a line break would split
    // its line in two. A blank name is dropped, as are the keys Alice, S? and S, which are not S
    // plus digits.
    EXPECT_EQ(L::sanitizedNameMapping(raw), (L::NameMapping{{QStringLiteral("S1"), QStringLiteral("Ana Maria")}}));
    EXPECT_TRUE(L::sanitizedNameMapping(std::nullopt).isEmpty());

    for (const char* id : {"S0", "S12", "S007"}) EXPECT_TRUE(L::isGenericSpeakerID(QString::fromUtf8(id))) << id;
    // Matching is by case and by whole text, and the last id holds a digit outside ASCII, which
    // does not count.
    for (const char* id : {"S", "s1", "S1a", "S?", "Speaker 1", "S١"})
        EXPECT_FALSE(L::isGenericSpeakerID(QString::fromUtf8(id))) << id;
}

TEST(SpeakerLabelsTest, ApplyingNamesKeepsLinesAndReturnsTheVeryListWithoutNames) {
    const L::NameMapping names{{QStringLiteral("S1"), QStringLiteral("Ana")}};
    EXPECT_EQ(L::applyNames(QStringLiteral("S1: a\n\nS1: b"), names, *L::speakerLabelPattern()),
              QStringLiteral("Ana: a\n\nAna: b"));

    const QStringList texts{QStringLiteral("S1: one\nS1: two"), QStringLiteral("- S1: three")};
    // No mapping, an empty one, and one that sanitising empties because x is not a generic id.
    for (const std::optional<L::NameMapping>& none : {std::optional<L::NameMapping>{}, std::optional(L::NameMapping{}),
                                                     std::optional(L::NameMapping{{QStringLiteral("x"), QStringLiteral("y")}})}) {
        const QStringList same = L::applyNamesToEach(texts, none);
        // Stronger than equality: the list must still share the caller's data, so no copy was
        // made.
        EXPECT_TRUE(same.isSharedWith(texts));
    }
    EXPECT_EQ(L::applyNamesToEach(texts, names), (QStringList{QStringLiteral("Ana: one\nAna: two"), QStringLiteral("- Ana: three")}));
    EXPECT_TRUE(L::applyNamesToEach({}, names).isEmpty());
}

TEST(SpeakerLabelsTest, AttributedLinesNameEachSegment) {
    const QList<SpeakerSegment> segments{{QStringLiteral("S1"), 0, 1, QStringLiteral("Hi")},
                                         {QStringLiteral("S?"), 1, 2, QStringLiteral("noise")}};
    EXPECT_EQ(SpeakerSegment::attributedLines(segments, L::NameMapping{{QStringLiteral("S1"), QStringLiteral("Ana")}}),
              QStringLiteral("Ana: Hi\nS?: noise"));
    EXPECT_EQ(SpeakerSegment::attributedLines(segments, std::nullopt), QStringLiteral("S1: Hi\nS?: noise"));
    EXPECT_EQ(SpeakerSegment::attributedLines({}, std::nullopt), QString());
}

}  // namespace
}  // namespace mb
