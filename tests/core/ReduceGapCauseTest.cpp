/*
 * Pins the two stored forms of a gap cause and the sentences shown to users. Codes are parsed
 * strictly and must survive a round trip. Sentences are compared in full and then fed back through
 * the legacy reader, which recovers a cause from text alone. A change of wording in a user message
 * therefore also touches what that reader has to recognise.
 */
#include "core/ReduceGapCause.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

using Cause = ReduceGapCause;

// Shared by the wording test and the reading test; the latter also replaces its "12", which occurs
// once, to make counts that must be refused.
const QString plural12 = QStringLiteral(
    "12 entries stated figures the recording does not contain — they were removed. Check the transcript.");

// After the colon comes a count of at least 1, optionally with a plus sign, and nothing else. The
// largest signed 64-bit value, 9223372036854775807, is still accepted, while one more overflows
// and gives no cause. A sign without digits fails too, and so does an empty code, just like an
// absent one.
TEST(ReduceGapCause, ParsesStoredCodesStrictly) {
    const struct {
        std::optional<QString> code;
        std::optional<Cause> cause;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("recapOnly"), Cause::recapOnly()},
        {QStringLiteral("missingActionItems"), Cause::missingActionItems()},
        {QStringLiteral("uncheckedTaskList"), Cause::uncheckedTaskList()},
        {QStringLiteral("RecapOnly"), std::nullopt},
        {QStringLiteral("recapOnly "), std::nullopt},
        {QStringLiteral("unsupportedFigures:3"), Cause::unsupportedFigures(3)},
        {QStringLiteral("unsupportedFigures:+3"), Cause::unsupportedFigures(3)},
        {QStringLiteral("unsupportedFigures:0"), std::nullopt},
        {QStringLiteral("unsupportedFigures:-2"), std::nullopt},
        {QStringLiteral("unsupportedFigures:"), std::nullopt},
        {QStringLiteral("unsupportedFigures: 3"), std::nullopt},
        {QStringLiteral("unsupportedFigures:3x"), std::nullopt},
        {QStringLiteral("unsupportedFigures:+"), std::nullopt},
        {QStringLiteral("unsupportedFigures:9223372036854775807"), Cause::unsupportedFigures(9223372036854775807LL)},
        {QStringLiteral("unsupportedFigures:9223372036854775808"), std::nullopt},
        {QStringLiteral("somethingElse"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Cause::fromCode(c.code), c.cause) << c.code.value_or("<none>").toStdString();
}

// Reading back what code() wrote must give an equal cause, count included.
TEST(ReduceGapCause, CodesRoundTrip) {
    for (const Cause& cause : {Cause::unsupportedFigures(3), Cause::recapOnly(), Cause::missingActionItems(),
                               Cause::uncheckedTaskList()})
        EXPECT_EQ(Cause::fromCode(cause.code()), cause) << cause.code().toStdString();
    EXPECT_EQ(Cause::unsupportedFigures(3).code(), "unsupportedFigures:3");
}

TEST(ReduceGapCause, UserTextsUseSingularAndPlural) {
    EXPECT_EQ(Cause::unsupportedFigures(1).userMessage(),
              "One entry stated a figure the recording does not contain — it was removed. Check the transcript.");
    EXPECT_EQ(Cause::unsupportedFigures(12).userMessage(), plural12);
    // The plural starts at 2, and the number opens the sentence.
    EXPECT_EQ(Cause::unsupportedFigures(2).userMessage().left(10), "2 entries ");
    EXPECT_EQ(Cause::recapOnly().userMessage(),
              "The model returned only a recap — notes and action items are missing from this summary.");
    EXPECT_EQ(Cause::missingActionItems().userMessage(),
              "The recording states at least one task with an owner and a deadline, but the model listed no action "
              "items — check the transcript.");
    EXPECT_EQ(Cause::uncheckedTaskList().userMessage(),
              "The task list could not be checked against what was said later — it may still list cancelled or "
              "duplicate tasks. Check the transcript.");
}

// Whitespace around a sentence is ignored. Text may follow the recap sentence, but the figures
// sentence must match to its end, because its count is read out of it: "12 entries" gives 12 and
// the singular gives 1.
TEST(ReduceGapCause, ReadsCausesBackFromStoredSentences) {
    const QString recap = Cause::recapOnly().userMessage();
    // An absent message and one of whitespace only both give no cause. The count must be in ASCII
    // digits, so the Arabic-Indic one is refused. The sentence for an unchecked task list is not
    // recognised, though its code is.
    const struct {
        std::optional<QString> message;
        std::optional<Cause> cause;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral(" \n\t"), std::nullopt},
        {recap, Cause::recapOnly()},
        {recap + QStringLiteral(" And more text."), Cause::recapOnly()},
        {QStringLiteral("\n ") + Cause::missingActionItems().userMessage(), Cause::missingActionItems()},
        {Cause::unsupportedFigures(1).userMessage(), Cause::unsupportedFigures(1)},
        {plural12 + QStringLiteral("\n"), Cause::unsupportedFigures(12)},
        {plural12 + QStringLiteral(" Really."), std::nullopt},
        {QString(plural12).replace(QStringLiteral("12"), QStringLiteral("x")), std::nullopt},
        {QString(plural12).replace(QStringLiteral("12"), QStringLiteral("٣")), std::nullopt},  // non-ASCII digit
        {Cause::uncheckedTaskList().userMessage(), std::nullopt},
        {QStringLiteral("The summariser timed out."), std::nullopt},
    };
    // value_or only labels a failure; the reader itself receives the optional, absent or not.
    for (const auto& c : cases)
        EXPECT_EQ(Cause::fromLegacyMessage(c.message), c.cause) << c.message.value_or("<none>").toStdString();
}

}  // namespace
}  // namespace mb
