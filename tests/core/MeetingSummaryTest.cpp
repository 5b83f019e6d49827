/*
 * Pins how a summary's text pieces are taken apart and how a gap cause is stored and read back.
 * The summary tests call static helpers directly: a key-term line is folded and split, one pair of
 * emphasis marks is stripped, and a raw fallback is built and then copied to probe equality. The
 * cause tests go both ways, from code to value and from value to user sentence to value, with
 * strings that must be rejected. They are table-driven where inputs are many, and share no state.
 */
#include "core/MeetingSummary.h"
#include "core/ReduceGapCause.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

// One input line with its expected parts; an absent definition differs from an empty one, so it is
// optional.
struct KeyTermCase {
    const char* line;
    const char* term;
    std::optional<const char*> definition;
};

// Line breaks fold to one space before the cut, so a definition may start on the next line. Only
// the first colon cuts: "a: b: c" gives "a" and "b: c". Nothing after the colon, as in "KPI:",
// means no definition.
TEST(MeetingSummaryTest, SplitKeyTermCutsAtTheFirstColonOfTheFoldedLine) {
    const KeyTermCase cases[] = {
        {"**Runway**: the cash left", "Runway", "the cash left"},
        {"KPI:", "KPI", std::nullopt},
        {"Budget", "Budget", std::nullopt},
        {"Term:\n  explained here", "Term", "explained here"},
        {"a: b: c", "a", "b: c"},
        {"  _API_ :  **bold** stays  ", "API", "**bold** stays"},
        {"Line one\r\n\r\n  line two", "Line one line two", std::nullopt},
    };
    for (const KeyTermCase& c : cases) {
        const auto [term, definition] = MeetingSummary::splitKeyTerm(QString::fromUtf8(c.line));
        EXPECT_EQ(term, QString::fromUtf8(c.term)) << c.line;
        const std::optional<QString> expected =
            c.definition ? std::optional(QString::fromUtf8(*c.definition)) : std::nullopt;
        EXPECT_EQ(definition, expected) << c.line;
    }
}

// Two-character markers are tried before single ones, and a pair counts only if something remains
// between its halves. "****" leaves nothing inside "**", so "*" wraps instead and "**" is left.
// "***z***" loses one "**" pair and keeps "*z*".
TEST(MeetingSummaryTest, StripEmphasisTakesOffOnePairOfTheFirstMarkerThatWraps) {
    const std::pair<const char*, const char*> cases[] = {
        {"**", "**"},       {"****", "**"}, {"_x_", "x"},     {"**x*", "*x"},
        {"**bold**", "bold"}, {"__u__", "u"}, {" * y * ", "y"}, {"***z***", "*z*"},
        {"*", "*"},         {"plain", "plain"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MeetingSummary::stripEmphasis(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(MeetingSummaryTest, RawFallbackKeepsTheTranscriptAsItIsAndEqualityCoversEveryField) {
    const QString transcript = QStringLiteral("  spoken words \n");
    const MeetingSummary raw = MeetingSummary::rawTranscriptFallback(transcript, QStringLiteral("Model failed"));
    // The surrounding spaces and the newline must survive; the fallback does not trim.
    EXPECT_EQ(raw.summary, transcript);
    EXPECT_TRUE(raw.degradedToRaw);
    EXPECT_EQ(raw.failureReason, QStringLiteral("Model failed"));
    EXPECT_TRUE(raw.notes.isEmpty());
    EXPECT_EQ(raw.keyTerms, std::nullopt);

    MeetingSummary other = raw;
    EXPECT_EQ(other, raw);
    other.degradedToRaw = false;
    EXPECT_NE(other, raw);
    // Start again from the raw copy so that the next inequality can come from one field only.
    other = raw;
    other.reduceGapCause = ReduceGapCause::unsupportedFigures(2);
    EXPECT_NE(other, raw);
    // Two causes built separately with the same count must compare equal, so equality goes by
    // value.
    other.reduceGapCause = ReduceGapCause::unsupportedFigures(3);
    MeetingSummary third = raw;
    third.reduceGapCause = ReduceGapCause::unsupportedFigures(3);
    EXPECT_EQ(other, third);
    other = raw;
    other.speakerSegments = QList<SpeakerSegment>{};
    EXPECT_NE(other, raw);  // an empty list is not an absent one

    EXPECT_EQ(MeetingSummary::summaryTitle(false), QStringLiteral("Summary"));
    EXPECT_EQ(MeetingSummary::summaryTitle(true), QStringLiteral("Transcript (not summarized)"));
}

// Case and stray spaces matter, and a count must be a positive whole number that fits the integer
// type. A leading plus is accepted on reading, but code() writes the count without it.
TEST(ReduceGapCauseTest, CodesParseStrictlyAndRoundTrip) {
    using C = ReduceGapCause;
    const std::pair<std::optional<QString>, std::optional<C>> cases[] = {
        {QStringLiteral("recapOnly"), C::recapOnly()},
        {QStringLiteral("missingActionItems"), C::missingActionItems()},
        {QStringLiteral("uncheckedTaskList"), C::uncheckedTaskList()},
        {QStringLiteral("RecapOnly"), std::nullopt},
        {QStringLiteral("recapOnly "), std::nullopt},
        {QStringLiteral("unsupportedFigures:3"), C::unsupportedFigures(3)},
        {QStringLiteral("unsupportedFigures:+3"), C::unsupportedFigures(3)},
        {QStringLiteral("unsupportedFigures:0"), std::nullopt},
        {QStringLiteral("unsupportedFigures:-2"), std::nullopt},
        {QStringLiteral("unsupportedFigures:"), std::nullopt},
        {QStringLiteral("unsupportedFigures: 3"), std::nullopt},
        {QStringLiteral("unsupportedFigures:3x"), std::nullopt},
        {QStringLiteral("unsupportedFigures:99999999999999999999"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [code, cause] : cases) EXPECT_EQ(C::fromCode(code), cause) << code.value_or("<none>").toStdString();
    EXPECT_EQ(C::unsupportedFigures(3).code(), QStringLiteral("unsupportedFigures:3"));
    EXPECT_EQ(C::fromCode(C::unsupportedFigures(3).code()), C::unsupportedFigures(3));
}

TEST(ReduceGapCauseTest, UserSentencesAndTheirReadingBack) {
    using C = ReduceGapCause;
    EXPECT_EQ(C::unsupportedFigures(1).userMessage(),
              QStringLiteral("One entry stated a figure the recording does not contain — it was removed. Check the "
                             "transcript."));
    const QString twelve = C::unsupportedFigures(12).userMessage();
    EXPECT_EQ(twelve, QStringLiteral("12 entries stated figures the recording does not contain — they were removed. "
                                     "Check the transcript."));
    EXPECT_EQ(C::fromLegacyMessage(twelve + u'\n'), C::unsupportedFigures(12));
    // The figures sentence tolerates trailing whitespace but no further text, while the recap
    // sentence below is still recognised with text after it.
    EXPECT_EQ(C::fromLegacyMessage(twelve + QStringLiteral(" More")), std::nullopt);
    EXPECT_EQ(C::fromLegacyMessage(C::recapOnly().userMessage() + QStringLiteral(" And more.")), C::recapOnly());
    EXPECT_EQ(C::fromLegacyMessage(C::missingActionItems().userMessage()), C::missingActionItems());
    EXPECT_EQ(C::fromLegacyMessage(C::unsupportedFigures(1).userMessage()), C::unsupportedFigures(1));
    // This cause can be stored as a code, yet its sentence is not read back.
    EXPECT_EQ(C::fromLegacyMessage(C::uncheckedTaskList().userMessage()), std::nullopt);
    EXPECT_EQ(C::fromLegacyMessage(QStringLiteral("  ")), std::nullopt);
    EXPECT_EQ(C::fromLegacyMessage(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace mb
