#include "cleanup/CleanupFidelityGuard.h"

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::CleanupFidelityGuard;

namespace {

struct Case {
    const char* language;  // nullptr: none given
    const char* raw;
    const char* cleaned;
    const char* reason;  // "" when faithful
};

QString reasonOf(const Case& c, const QList<DictionaryTerm>& terms = {}) {
    const std::optional<QString> language =
        c.language ? std::optional<QString>(QString::fromLatin1(c.language)) : std::nullopt;
    return check(QString::fromUtf8(c.raw), QString::fromUtf8(c.cleaned), language, terms).value_or(QString());
}

void expectReasons(std::initializer_list<Case> cases) {
    for (const Case& c : cases)
        EXPECT_EQ(reasonOf(c), QString::fromUtf8(c.reason)) << (c.language ? c.language : "none") << ": " << c.raw
                                                            << " → " << c.cleaned;
}

QString repeated(const char* word, int times) {
    QStringList words;
    for (int i = 0; i < times; ++i) words.push_back(QString::fromLatin1(word));
    return words.join(u' ');
}

}  // namespace

TEST(CleanupFidelityCheck, AcceptsFaithfulEditsAndNamesTheFirstOtherChange) {
    expectReasons({
        {"en", "um so I think we should go", "I think we should go.", ""},
        {"en", "we should go", "we should not go", "inserted \"not\""},
        {"en", "call me tomorrow", "call me", "dropped \"tomorrow\""},
        {"en", "meet at the cafe", "meet at the restaurant", "replaced \"cafe\" with \"restaurant\""},
        {"en", "I I want to go", "I want to go", ""},
        {"en", "um I I think, you know, we go", "I think we go.", ""},
        {"en", "the colour is grey", "the colour is gray", ""},
        {"en", "the colour is grey", "the color is grey", "replaced \"colour\" with \"color\""},
        {"en", "there house is big", "their house is big", ""},
        {"en", "I bought an iPhone", "I bought an Iphone", "changed the spelling of \"iPhone\""},
        {"en", "I bought an iPhone", "I bought an IPhone", "changed the spelling of \"iPhone\""},
        {"en", "I bought an iPhone", "I bought an iPhone.", ""},
        {"en", "it costs 1,000 euros", "It costs €1000.", "dropped \"1000\""},
        {"en", "it costs 1,000 euros", "It costs 1000 €.", ""},
        {"en", "minus 5 degrees", "-5 degrees", ""},
        {"en", "I don't know", "I do not know.", ""},
        {"en", "hello there", "", "dropped \"hello\""},
        {"en", "...", "anything at all", ""},
        {nullptr, "我们明天见", "完全不同的文字", ""},
        {nullptr, "Latin text with 한 syllable", "something else entirely", ""},
        {"de", "Wir treffen uns am Dienstag", "Wir treffen uns am Mittwoch.", "replaced \"dienstag\" with \"mittwoch\""},
        {"de", "Ich komme nicht", "Ich komme.", "dropped \"nicht\""},
        {"de", "Wir kaufen ein Auto", "Wir kaufen kein Auto.", "replaced \"ein\" with \"kein\""},
        {"de", "Ähm, wir gehen halt heim", "Wir gehen heim.", ""},
        {"de", "Ich glaube das ist gut", "Ich glaube, dass ist gut.", ""},
        {"de", "Also, ähm, ja wir gehen", "Wir gehen.", ""},
        {"de", "Wir gehen, ähm, eigentlich heim", "Wir gehen heim.", "dropped \"eigentlich\""},
        {"de", "Wir treffen uns Dienstag, ähm, eigentlich Mittwoch", "Wir treffen uns Mittwoch.", ""},
        {"de", "Wir treffen uns Dienstag, ähm, eigentlich aber Mittwoch", "Wir treffen uns Mittwoch.",
         "dropped \"dienstag\""},
        {"de-AT", "Wir gehen heute heim", "Wir gehen morgen heim.", "replaced \"heute\" with \"morgen\""},
    });
}

TEST(CleanupFidelityCheck, HunkAllowanceRules) {
    expectReasons({
        {"en", "we meet on Tuesday, no, Wednesday", "we meet on Wednesday", ""},
        {"en", "we meet on Tuesday, no, on Wednesday", "we meet on Wednesday", ""},
        {"en", "we meet on Tuesday, no, Wednesday", "we meet Wednesday", ""},
        {"en", "it is not ready, sorry, it is ready", "it is ready", "dropped \"it\""},
        {"en", "send it to Anna, no, Maria", "send it to Maria", ""},
        {"en", "paint it red, no, blue", "paint it blue", ""},
        {"en", "paint it red no, blue", "paint it blue", "dropped \"red\""},
        {"en", "note book", "notebook", ""},
        {"en", "a notebook", "a note book", ""},
        {"en", "twenty five", "twentyfive", "dropped \"five\""},
        {"en", "up date", "update", "dropped \"date\""},
        {"de", "Wir zurück kommen", "Wir zurückkommen", "dropped \"kommen\""},
        {"en", "Also, I think we saw it today", "I think we saw it also today", ""},
        {"en", "Also, I think we all saw it today", "I think we all saw it also today", "dropped \"also\""},
        {"en", "Tuesday at five, no, Wednesday", "Wednesday at five", ""},
        {"en", "Tuesday at five in the room on floor two, no, Wednesday", "Wednesday at five in the room on floor two", ""},
        {"en", "Tuesday at five in the big room on floor two, no, Wednesday",
         "Wednesday at five in the big room on floor two", "replaced \"tuesday\" with \"wednesday\""},
        {"en", "we go, sorry, home", "we go home", "dropped \"sorry\""},
        {"en", "5 euros, sorry, 6", "6 €", ""},
        {"en", "we should, we must go", "we must go", ""},
        {"en", "i would like to i would like to go", "I would like to go.", ""},
        {"en", "we meet Tuesday, no, Wednesday too", "we meet Wednesday too", "dropped \"tuesday\""},
        {"de", "Wir treffen uns am Dienstag, nein, am Mittwoch", "Wir treffen uns am Mittwoch.", ""},
    });
}

TEST(CleanupFidelityCheck, RemovalLimitAndSizeLimit) {
    expectReasons({
        {"en", "the red house, sorry, the blue house", "the blue house", "removed too much"},
        {"en", "at the red house, no, at the blue house", "at the blue house", "removed too much"},
        {"en", "we stayed in the old town for a while, we liked the red house, sorry, the blue house a lot",
         "we stayed in the old town for a while, we liked the blue house a lot", ""},
        // Two corrections drop 8 words: the limit is 8 for 18 to 20 kept words, 7 for 17.
        {"en", "we all meet at the red house, no, at the blue house on Tuesday, no, on Wednesday at noon again",
         "we all meet at the blue house on Wednesday at noon again", ""},
        {"en", "we meet at the red house, no, at the blue house on Tuesday, no, on Wednesday at noon",
         "we meet at the blue house on Wednesday at noon", ""},
        {"en", "meet at the red house, no, at the blue house on Tuesday, no, on Wednesday at noon",
         "meet at the blue house on Wednesday at noon", "removed too much"},
    });
    const QString big = repeated("word", 1501);
    EXPECT_EQ(check(big, QStringLiteral("other"), QStringLiteral("en"), {}), std::nullopt);
    EXPECT_EQ(check(QStringLiteral("word"), big, QStringLiteral("en"), {}), std::nullopt);
    QStringList distinct;
    for (int i = 0; i < 1500; ++i) distinct.push_back(QStringLiteral("w%1").arg(i));
    EXPECT_EQ(check(distinct.join(u' '), QStringLiteral("w0"), QStringLiteral("en"), {}), QStringLiteral("dropped \"w1\""));
    EXPECT_EQ(check(repeated("word", 1500), QStringLiteral("word"), QStringLiteral("en"), {}), std::nullopt)
        << "every dropped word repeats a kept one";
}

TEST(CleanupFidelityCheck, DictionaryReplacements) {
    const QList<DictionaryTerm> terms = {{QStringLiteral("doctor smith"), QStringLiteral("Dr. Smith")}};
    const Case c{"en", "call doctor smith", "call Dr. Smith", ""};
    EXPECT_EQ(reasonOf(c, terms), QString());
    EXPECT_EQ(reasonOf(c), QStringLiteral("replaced \"doctor\" with \"dr\""));
    const Case inflected{"de", "wir bestellen Schnitzels", "wir bestellen Wiener Schnitzel", ""};
    EXPECT_EQ(reasonOf(inflected, {{QStringLiteral("Schnitzel"), QStringLiteral("Wiener Schnitzel")}}), QString());
    EXPECT_EQ(reasonOf(c, {{QStringLiteral("..."), QStringLiteral("")}, {QString(), QString()}}),
              QStringLiteral("replaced \"doctor\" with \"dr\""));

    EXPECT_EQ(findTermOccurrences({"ab", "cd"}, {"ab", "cd", "ab", "cd"}), QList<int>({0, 1, 2, 3}));
    EXPECT_EQ(findTermOccurrences({"test"}, {"testing", "tests", "testings"}), QList<int>({0, 1}));
    EXPECT_TRUE(findTermOccurrences({}, {"a"}).isEmpty());

    const QList<DictionaryTerm> catalogue = {{QStringLiteral("SQL"), QStringLiteral("SQL")},
                                             {QStringLiteral("Schnitzel"), QStringLiteral("Schnitzel")},
                                             {QStringLiteral(""), QStringLiteral("x")},
                                             {QStringLiteral("..."), QStringLiteral("x")}};
    const auto originals = [&](const char* text) {
        QStringList out;
        for (const DictionaryTerm& t : relevantDictionaryTerms(catalogue, QString::fromUtf8(text))) out.push_back(t.original);
        return out.join(u'|');
    };
    EXPECT_EQ(originals("we use mysql in the schnitzelhaus"), QStringLiteral("Schnitzel"));
    EXPECT_EQ(originals("an sql query"), QStringLiteral("SQL"));
    EXPECT_EQ(originals("SQL und SCHNITZEL..."), QStringLiteral("SQL|Schnitzel"));
    EXPECT_EQ(originals("我们用SQL"), QStringLiteral("SQL"));
}

TEST(CleanupFidelityCheck, DiffAndHunks) {
    using K = DiffOp::Kind;
    const QList<DiffOp> ops = diff({"i", "i", "want"}, {"i", "want"});
    EXPECT_EQ(ops, QList<DiffOp>({DiffOp::remove(0), DiffOp::same(), DiffOp::same()}));
    EXPECT_EQ(diff({"a"}, {"b"}), QList<DiffOp>({DiffOp::remove(0), DiffOp::insert(0)}));
    EXPECT_EQ(diff({}, {"b"}), QList<DiffOp>({DiffOp::insert(0)}));
    EXPECT_EQ(ops.first().kind, K::deleteWord);

    // x a b y c → a b z c: hunk {x} before two equal steps, then {y}/{z} after the
    // equal step that closed the first one and one more.
    const QList<Hunk> hunks = groupHunks(diff({"x", "a", "b", "y", "c"}, {"a", "b", "z", "c"}));
    ASSERT_EQ(hunks.size(), 2);
    EXPECT_EQ(hunks[0], (Hunk{{0}, {}, 0, 0}));
    EXPECT_EQ(hunks[1], (Hunk{{3}, {2}, 2, 3}));
    const QList<Hunk> insertOnly = groupHunks(diff({"a", "b"}, {"a", "n", "b"}));
    ASSERT_EQ(insertOnly.size(), 1);
    EXPECT_EQ(insertOnly[0], (Hunk{{}, {1}, 1, 1}));
}

TEST(CleanupFidelityCheck, SpellingAndRepetitionHelpers) {
    const Lexicon en = lexicon(QStringLiteral("en"));
    struct Spelling { const char* a; const char* b; bool equivalent; };
    const Spelling spellings[] = {
        {"grey", "gray", true},      {"colour", "color", false}, {"cat", "cut", false},
        {"walked", "walker", false}, {"seldom", "seldim", false}, {"to", "too", true},
        {"house", "mouse", false},   {"receive", "recieve", false}, {"organise", "organize", true},
    };
    for (const Spelling& s : spellings)
        EXPECT_EQ(isEquivalentSpelling(QString::fromUtf8(s.a), QString::fromUtf8(s.b), en), s.equivalent) << s.a;
    EXPECT_EQ(editDistance(QStringLiteral("kitten"), QStringLiteral("sitting")), 3);
    EXPECT_EQ(editDistance(QString::fromUtf8("e\u0301t"), QStringLiteral("et")), 1);

    const QList<QList<int>> groups =
        repetitionGroups({"we", "could", "um", "we", "could", "go"}, {false, false, true, false, false, false});
    EXPECT_EQ(groups[0], QList<int>({0, 3}));
    EXPECT_EQ(groups[4], QList<int>({1, 4}));
    EXPECT_TRUE(groups[2].isEmpty());
    EXPECT_TRUE(groups[5].isEmpty());
}

TEST(CleanupFidelityCheck, WordCategoriesAndSmallRules) {
    const Lexicon en = lexicon(QStringLiteral("en"));
    const Tokens tokens = tokenize(u"Anna saw 5 euros on Tuesday in March with the Boss and him");
    QStringList categories;
    for (const Token& t : tokens) categories.push_back(QString::number(int(wordCategory(t, en))));
    // anna opens the sentence (other), boss is a capital inside it (name).
    EXPECT_EQ(categories.join(u' '), QStringLiteral("7 7 0 1 7 2 7 3 7 5 4 7 6"));

    const QHash<QString, int> days = {{QStringLiteral("montag"), 1}, {QStringLiteral("mai"), 4}};
    EXPECT_EQ(inflectedLookup(QStringLiteral("montags"), days), 1);
    EXPECT_EQ(inflectedLookup(QStringLiteral("montagabends"), days), std::nullopt) << "more than 5 characters longer";
    EXPECT_EQ(inflectedLookup(QStringLiteral("mais"), days), std::nullopt) << "short keys match only exactly";
    EXPECT_EQ(inflectedLookup(QStringLiteral("mai"), days), 4);

    EXPECT_TRUE(isFunctionWordPair({"i", "can"}, true));
    EXPECT_FALSE(isFunctionWordPair({"i", "can"}, false));
    EXPECT_FALSE(isFunctionWordPair({"i", "think"}, true));
    EXPECT_FALSE(isFunctionWordPair({"i"}, true));

    QList<int> a = {0, 1, 3}, b = {0};
    cancelCompounds(a, b, {"note", "book", "x", "pad"}, {"notebook"}, en);
    EXPECT_EQ(a, QList<int>({3}));
    EXPECT_TRUE(b.isEmpty());
    QList<int> c = {0, 1}, d = {0};
    cancelCompounds(c, d, {"up", "date"}, {"update"}, en);
    EXPECT_EQ(c.size(), 2) << "a particle is never joined";
}
