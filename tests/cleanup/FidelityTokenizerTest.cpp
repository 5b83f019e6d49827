#include "cleanup/FidelityTokenizer.h"
#include "cleanup/FidelityWordLists.h"

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::CleanupFidelityGuard;

namespace {

// Token texts joined by "|", each followed by its flags in braces when it has any:
// S opens a sentence, f follows a comma, c/q/h precede a comma, "?" or "-", C capital,
// and =X for the word as written when it has an inner capital.
QString render(const Tokens& tokens) {
    QStringList out;
    for (const Token& t : tokens) {
        QString flags;
        if (t.opensSentence) flags += u'S';
        if (t.followsComma) flags += u'f';
        if (t.precedesComma) flags += u'c';
        if (t.precedesQuestionMark) flags += u'q';
        if (t.precedesHyphen) flags += u'h';
        if (t.isCapitalized) flags += u'C';
        if (t.mixedCase) flags += u'=' + *t.mixedCase;
        out.push_back(flags.isEmpty() ? t.text : t.text + u'{' + flags + u'}');
    }
    return out.join(u'|');
}

QString texts(const char* text) {
    return tokenTexts(tokenize(QString::fromUtf8(text))).join(u'|');
}

}  // namespace

TEST(FidelityTokenizer, NormalisesWordsAmountsAndSigns) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"don\u2019t", "do|not"},
        {"don't", "do|not"},
        {"'cause dogs'", "cause|dogs"},
        {"1,000 euros", "1000|¤eur"},
        {"1000€", "1000|¤eur"},
        {"€1000", "¤eur|1000"},
        {"1.000 und 1 000 und 1\u00A0000", "1000|und|1000|und|1000"},
        {"1,5", "1|5"},
        {"1,0000", "1|0000"},
        {"3.14159", "3|14159"},
        {"1,000a", "1|000a"},
        {"007", "7"},
        {"000", "0"},
        {"3.500", "3500"},
        {"3.05", "3|05"},
        {"10:05", "10|05"},
        {"3,05", "3|05"},
        {"12.05.2024", "12|5|2024"},
        {"01.05.", "1|5"},
        {"1.2.03", "1|2|3"},
        {"05", "5"},
        {"-5", "-|5"},
        {"minus 5", "-|5"},
        {"plus 5", "+|5"},
        {"\u22125", "-|5"},
        {"5 - 3", "5|3"},
        {"5 -3", "5|3"},
        {"x = -3", "x|-|3"},
        {"x-5", "x|5"},
        {"3-5", "3|5"},
        {"5\n-3", "5|-|3"},
        {"(-3)", "-|3"},
        {"5 euros", "5|¤eur"},
        {"€5", "¤eur|5"},
        {"$5 and 5 dollars", "¤usd|5|and|5|¤usd"},
        {"¥5", "¤jpy|5"},
        {"5 pounds", "5|¤gbp"},
        {"50%", "50|%"},
        {"they're i'm we've you'll", "they|are|i|am|we|have|you|will"},
        {"can't won't shan't ain't couldn't", "can|not|will|not|shall|not|aint|could|not"},
        {"n't", "|not"},
        {"l'homme qu'il c'est", "l|homme|qu|il|c|est"},
        {"o'clock rock'n'roll y'all", "o|clock|rocknroll|y|all"},
        {"it's let's", "its|lets"},
        {"...,!?", ""},
        {"   ", ""},
        {"¤", ""},
        {"", ""},
        {"STRASSE Straße", "strasse|straße"},
    };
    for (const Case& c : cases) EXPECT_EQ(texts(c.in), QString::fromUtf8(c.out)) << c.in;
}

TEST(FidelityTokenizer, KeepsPunctuationAndCaseAsFlags) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"Hello, World.", "hello{ScC}|world{fC}"},
        {"Hello, World. Next", "hello{ScC}|world{fC}|next{SC}"},
        {"3.5", "3{S}|5{S}"},
        {"iPhone IPHONE Iphone iphone", "iphone{S=iPhone}|iphone{C}|iphone{C}|iphone"},
        {"McDonald eBay", "mcdonald{SC=McDonald}|ebay{=eBay}"},
        {"well-known", "well{Sh}|known"},
        {"Are you sure?", "are{SC}|you|sure{q}"},
        {"one\ntwo", "one{S}|two{S}"},
        {"a, €5", "a{Sc}|¤eur{f}|5"},
        {"I'm", "i{SC}|am"},
        {"McDonald's", "mcdonalds{SC=McDonald's}"},
        {"we'RE", "we{S}|are"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(tokenize(QString::fromUtf8(c.in))), QString::fromUtf8(c.out)) << c.in;
}

TEST(FidelityTokenizer, NormalisationRules) {
    EXPECT_EQ(normalizeContractions(QStringLiteral("n't")), QStringList({QString(), QStringLiteral("not")}));
    EXPECT_EQ(normalizeContractions(QStringLiteral("'re")), QStringList({QStringLiteral("re")}));
    const Characters end = characters(u"is 1,000");
    EXPECT_TRUE(isThousandsSeparator(end, 4, QStringLiteral("1")));
    EXPECT_FALSE(isThousandsSeparator(end, 4, QStringLiteral("0")));
    EXPECT_FALSE(isThousandsSeparator(end, 4, QString()));
    EXPECT_TRUE(containsUnspacedScript(u"hello \uD55C world"));
    EXPECT_TRUE(containsUnspacedScript(u"我们明天见"));
    EXPECT_FALSE(containsUnspacedScript(u"hello wörld"));
    EXPECT_EQ(symbolTokens().value(QStringLiteral("¥")), QStringLiteral("¤jpy"));
    EXPECT_FALSE(currencyWords().contains(QStringLiteral("yen")));
    EXPECT_EQ(negationWords().size(), 22);
    EXPECT_EQ(numberWords().size(), 56);
    EXPECT_EQ(timeAndDegreeWords().size(), 59);
}

TEST(FidelityTokenizer, OddTextGivesDefinedTokens) {
    const QString loneSurrogate = QString(QChar(0xD800)) + QStringLiteral("abc") + QChar(0xDC00);
    EXPECT_EQ(tokenTexts(tokenize(loneSurrogate)), QStringList({QStringLiteral("abc")}));
    EXPECT_EQ(texts("e\u0301te\u0301 👍🏽👨‍👩‍👧 Добрый день"), QString::fromUtf8("e\u0301te\u0301|добрый|день"));
    EXPECT_EQ(texts("\r\nnew"), QStringLiteral("new"));
}
