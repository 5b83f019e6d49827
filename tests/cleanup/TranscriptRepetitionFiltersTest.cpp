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
    };
    for (const Case& c : cases)
        EXPECT_EQ(removeRepeatedPhrases(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
