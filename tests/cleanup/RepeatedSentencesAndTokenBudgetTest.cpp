#include "cleanup/TokenBudgetKind.h"
#include "cleanup/TranscriptRepetitionFilters.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace mb {
namespace {

TEST(TokenBudget, BudgetsOfTheDocumentedExamples) {
    struct Case {
        TokenBudgetKind kind;
        int words;
        bool longForm;
        int tokens;
    };
    const Case cases[] = {
        {TokenBudgetKind::cleanup, 20, false, 106},     {TokenBudgetKind::translation, 20, false, 101},
        {TokenBudgetKind::cleanup, 100, false, 274},    {TokenBudgetKind::translation, 100, false, 246},
        {TokenBudgetKind::cleanup, 150, false, 379},    {TokenBudgetKind::cleanup, 457, false, 1024},
        {TokenBudgetKind::translation, 1000, false, 1884}, {TokenBudgetKind::translation, 1100, false, 2048},
        {TokenBudgetKind::summary, 200, false, 600},    {TokenBudgetKind::summary, 400, false, 1024},
        {TokenBudgetKind::summary, 400, true, 1200},    {TokenBudgetKind::summary, 10, false, 256},
        {TokenBudgetKind::cleanup, 0, false, 96},       {TokenBudgetKind::cleanup, -5, false, 96},
    };
    for (const Case& c : cases) EXPECT_EQ(llmMaxTokens(c.kind, c.words, c.longForm), c.tokens) << c.words;
}

TEST(RemoveRepeatedSentences, RebuildsOnlyTextsThatAreMostlyRepetition) {
    const QString repeated = QStringLiteral("We will meet on Monday at the office near the station");
    QStringList mostly(6, repeated);
    mostly << QStringLiteral("Bring the slides");
    const QString mostlyText = mostly.join(QStringLiteral("! ")) + u'?';
    EXPECT_EQ(removeRepeatedSentences(mostlyText), repeated + QStringLiteral(". Bring the slides."));

    // Half repeats is not more than half.
    QStringList half{repeated, repeated, QStringLiteral("Bring the slides and the printed agenda for everyone"),
                     QStringLiteral("Ask Maria about the budget figures before we meet again")};
    const QString halfText = half.join(QStringLiteral(". ")) + u'.';
    ASSERT_GE(halfText.size(), 201);
    EXPECT_EQ(removeRepeatedSentences(halfText), halfText);

    // Short texts and texts of fewer than three sentences stay as they are.
    EXPECT_EQ(removeRepeatedSentences(QStringLiteral("Yes. Yes. Yes. Yes.")), QStringLiteral("Yes. Yes. Yes. Yes."));
    const QString two = repeated + QStringLiteral(" and then some more words to make it long enough for the rule, ") +
                        repeated + QStringLiteral(" and again the same long words so that it passes two hundred.");
    ASSERT_GE(two.size(), 201);
    EXPECT_EQ(removeRepeatedSentences(two), two);
    // Sentences compare in lower case.
    QStringList cased{repeated, repeated.toUpper(), repeated.toLower(), repeated};
    EXPECT_EQ(removeRepeatedSentences(cased.join(QStringLiteral(".\n"))), repeated + u'.');
}

}  // namespace
}  // namespace mb
