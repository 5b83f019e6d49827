#include "cleanup/RemovableWordMarking.h"

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::CleanupFidelityGuard;

namespace {

// The removable words of the text in order, joined by "|".
QString removable(const char* language, const char* text) {
    const Tokens tokens = tokenize(QString::fromUtf8(text));
    const Flags mask = removableMask(tokens, lexicon(language ? std::optional<QString>(QString::fromLatin1(language))
                                                              : std::nullopt));
    EXPECT_EQ(mask.size(), tokens.size());
    QStringList out;
    for (qsizetype i = 0; i < tokens.size(); ++i)
        if (mask[i]) out.push_back(tokens[i].text);
    return out.join(u'|');
}

}  // namespace

TEST(RemovableWordMarking, HesitationShapes) {
    struct Case { const char* word; bool hesitation; };
    const Case cases[] = {
        {"hm", true},   {"mm", true},   {"hmm", true},  {"mhm", true},  {"hh", false},  {"h", false},
        {"öö", true},   {"ääh", true},  {"eeem", true}, {"aan", true},  {"oom", true},  {"äh", true},
        {"ähm", true},  {"eh", true},   {"oh", true},   {"uhm", true},  {"um", false},  {"em", false},
        {"an", false},  {"in", false},  {"a", false},   {"aeh", false}, {"ehmmmm", false}, {"ъъ", true},
        {"ее", true},   {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isHesitationSound(QString::fromUtf8(c.word)), c.hesitation) << c.word;
}

TEST(RemovableWordMarking, MarksHesitationsFillersAndSlotWords) {
    struct Case { const char* language; const char* text; const char* removable; };
    const Case cases[] = {
        {"en", "", ""},
        {nullptr, "mm I hmm see", "mm|hmm"},
        {"de", "mm ich hmm sehe", "mm|hmm"},
        {"en", "um I think", "um"},
        {nullptr, "um I think", ""},
        {nullptr, "ähm we go, you know, now", "ähm|you|know"},
        {nullptr, "in an hour", ""},
        {"nl", "oom aan eh", "eh"},
        {nullptr, "oom aan", ""},
        {"en", "you know it works", ""},
        {"en", "We went, you know, home", "you|know"},
        {"en", "It works, you know. Next", "you|know"},
        {"en", "It works, you know?", ""},
        {"en", "It works, you know", "you|know"},
        {"en", "Well, we go", "well"},
        {"en", "We went, so, home", "so"},
        {"en", "I like it", ""},
        {"en", "So we go", "so"},
        {"en", "Okay uh so we go", "okay|uh|so"},
        {"de", "Also, ähm, ja wir gehen", "also|ähm|ja"},
        {"de", "Wir gehen, also morgen", "also"},
        {"de", "Halt! Stop", ""},
        {"de", "Dann halt nicht", ""},
        {"de", "Das ist halt so", "halt"},
        {"de", "Ähm halt so", "ähm"},
        {"de", "Im das ist gut", "im"},
        {"de", "Im ich weiß nicht", "im"},
        {"de", "Im Grunde stimmt das", ""},
        {"de", "Im großen Haus wohnen wir", ""},
        {"de", "Im schöner Garten sitzen", "im"},
        {"de", "Wir sind im", ""},
        {"de", "Im das großen Haus", ""},
        {"de", "Im das Haus, gut", "im"},
        {"de", "Im super Garten", ""},
        {"de", "Das ist quasi fertig, sozusagen", "quasi|sozusagen"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(removable(c.language, c.text), QString::fromUtf8(c.removable))
            << (c.language ? c.language : "none") << ": " << c.text;
}

TEST(RemovableWordMarking, MarkPhrasesAndSingleWordPhrases) {
    const QStringList words = {"a", "b", "c", "a", "b"};
    EXPECT_EQ(markPhrases(words, {QStringLiteral("c")}, {{"a", "b"}}), Flags({true, true, true, true, true}));
    EXPECT_EQ(markPhrases(words, {}, {{"b", "c", "a", "b", "c", "d"}}), Flags(5, false));
    EXPECT_EQ(singleWordPhrases({QStringLiteral("b"), QStringLiteral("a")}), QList<Phrase>({{"a"}, {"b"}}));
}
