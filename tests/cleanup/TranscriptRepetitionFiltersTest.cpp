#include "cleanup/TranscriptRepetitionFilters.h"

#include <gtest/gtest.h>

using namespace mb;

TEST(RemoveRepeatedPhrases, CollapsesLoopsButNotSpeech) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"the the the cat", "the cat"},
        {"the the cat", "the the cat"},
        {"I think I think we should", "I think we should"},
        {"go to the shop go to the shop now", "go to the shop now"},
        {"zwei zwei zwei", "zwei zwei zwei"},
        {"5 5 5", "5 5 5"},
        {"call two three two three now", "call two three two three now"},
        {"Hello, hello, hello world", "Hello, world"},
        {"a  b", "a  b"},
        {"one  plain   sentence here", "one plain sentence here"},
        {"-- -- -- end", "-- -- -- end"},
        {"", ""},
        // A phrase said three times loses only its second occurrence in one pass.
        {"I think I think I think we", "I think I think we"},
        // Number words in any letter case, and numbers in other scripts, are speech.
        {"Zwei zwei zwei", "Zwei zwei zwei"},
        {"٥ ٥ ٥", "٥ ٥ ٥"},
        {"½ ½ ½", "½ ½ ½"},
        {"we need 2 eggs 2 eggs", "we need 2 eggs 2 eggs"},
        // Letters beyond ASCII normalise like any other; the first written form stays.
        {"Ärger, ärger! ärger. vorbei", "Ärger, vorbei"},
        // Only the space separates words: a line break stays inside one.
        {"cat\nthe the the", "cat\nthe the the"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(removeRepeatedPhrases(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(RemoveRepeatedSentences, OneSentenceSaidSixTimesBecomesOneEndingInAFullStop) {
    const QString sentence = QStringLiteral("We will meet again on Monday at the main office, ok");
    QString text;
    for (int i = 0; i < 6; ++i) text += sentence + (i % 2 ? QStringLiteral("! ") : QStringLiteral("?\n"));
    ASSERT_GE(text.size(), 300);
    EXPECT_EQ(removeRepeatedSentences(text), sentence + u'.');
}
