#include "speech/parakeet/ParakeetWordAligner.h"

#include <gtest/gtest.h>

using namespace mb;
using Token = ParakeetWordAligner::Token;
using namespace Qt::Literals::StringLiterals;

namespace {

std::vector<TimedWord> words(std::initializer_list<TimedWord> list) { return list; }

}  // namespace

TEST(ParakeetWordAligner, SubWordTokensBecomeTimedWordsOfTheText) {
    const auto aligned = ParakeetWordAligner::align(
        {{u"\u2581Hel"_s, 0.00f, 0.20f}, {QStringLiteral("lo"), 0.20f, 0.35f}, {u"\u2581world"_s, 0.40f, 0.80f}},
        QStringLiteral("Hello world"));
    ASSERT_TRUE(aligned);
    EXPECT_EQ(*aligned, words({{QStringLiteral("Hello"), 0.00f, 0.35f}, {QStringLiteral("world"), 0.40f, 0.80f}}));
}

TEST(ParakeetWordAligner, WordsKeepTheirPunctuationAndCaseAsWritten) {
    const auto aligned = ParakeetWordAligner::align(
        {{u"\u2581hi,"_s, 0.1f, 0.3f}, {u"\u2581THERE"_s, 0.4f, 0.6f}, {QStringLiteral("!"), 0.6f, 0.7f}},
        QStringLiteral("Hi, there!"));
    ASSERT_TRUE(aligned);
    EXPECT_EQ(*aligned, words({{QStringLiteral("Hi,"), 0.1f, 0.3f}, {QStringLiteral("there!"), 0.4f, 0.7f}}));
}

TEST(ParakeetWordAligner, CapitalsAndDecomposedAccentsMatchTheComposedLowerCaseText) {
    // "É" written as E + combining acute in the token, "é" precomposed in the text.
    const auto aligned = ParakeetWordAligner::align({{u"\u2581CAF\u0045\u0301"_s, 0.0f, 0.5f}}, u"caf\u00e9"_s);
    ASSERT_TRUE(aligned);
    EXPECT_EQ(*aligned, words({{u"caf\u00e9"_s, 0.0f, 0.5f}}));
}

TEST(ParakeetWordAligner, AnAccentInATokenOfItsOwnDoesNotComposeAcrossTokens) {
    EXPECT_FALSE(ParakeetWordAligner::align({{u"\u2581cafe"_s, 0.0f, 0.4f}, {u"\u0301"_s, 0.4f, 0.5f}}, u"caf\u00e9"_s));
}

TEST(ParakeetWordAligner, TextsThatCannotBeSplitCleanlyGiveNothing) {
    const std::vector<Token> tokens{{u"\u2581a"_s, 0, 0.1f}, {u"\u2581b"_s, 0.2f, 0.3f}};
    for (const QString& text : {QStringLiteral("a  b"), QStringLiteral(" a b"), QStringLiteral("a b "),
                                QStringLiteral("a\nb"), QStringLiteral("a\tb"), QStringLiteral("a\r\nb"),
                                u"a\u2028b"_s, QString()})
        EXPECT_FALSE(ParakeetWordAligner::align(tokens, text)) << text.toStdString();
}

TEST(ParakeetWordAligner, AnyWordTheTokensDoNotSpellVoidsTheWholeResult) {
    const std::vector<Token> tokens{{u"\u2581good"_s, 0, 0.3f}, {u"\u2581morning"_s, 0.4f, 0.9f}};
    EXPECT_TRUE(ParakeetWordAligner::align(tokens, QStringLiteral("good morning")));
    EXPECT_FALSE(ParakeetWordAligner::align(tokens, QStringLiteral("good evening")));
    EXPECT_FALSE(ParakeetWordAligner::align(tokens, QStringLiteral("good morning everyone")));
    EXPECT_FALSE(ParakeetWordAligner::align(tokens, QStringLiteral("good")));
}

TEST(ParakeetWordAligner, AnEndBeforeItsStartIsRaisedToTheStart) {
    const auto aligned = ParakeetWordAligner::align({{u"\u2581go"_s, 0.5f, 0.2f}}, QStringLiteral("go"));
    ASSERT_TRUE(aligned);
    EXPECT_EQ(*aligned, words({{QStringLiteral("go"), 0.5f, 0.5f}}));
}

TEST(ParakeetWordAligner, AWordStartingBeforeThePreviousOneGivesNothing) {
    EXPECT_FALSE(ParakeetWordAligner::align({{u"\u2581one"_s, 0.5f, 0.7f}, {u"\u2581two"_s, 0.4f, 0.9f}},
                                            QStringLiteral("one two")));
}

TEST(ParakeetWordAligner, MarkerOnlyTokensAttachToNoWord) {
    const auto aligned = ParakeetWordAligner::align(
        {{u"\u2581"_s, 0.0f, 0.1f}, {QStringLiteral("yes"), 0.1f, 0.3f}, {u" \u2581"_s, 0.3f, 0.9f}},
        QStringLiteral("yes"));
    ASSERT_TRUE(aligned);
    EXPECT_EQ(*aligned, words({{QStringLiteral("yes"), 0.1f, 0.3f}}));
}

TEST(ParakeetWordAligner, AWordOfOnlyWhiteSpaceScalarsGivesNothing) {
    // A no-break space is no split point but strips to nothing.
    EXPECT_FALSE(ParakeetWordAligner::align({{u"\u2581a"_s, 0, 0.1f}}, u"a \u00a0"_s));
}

TEST(ParakeetWordAligner, AnEmptyTokenListGivesNothing) {
    EXPECT_FALSE(ParakeetWordAligner::align({}, QStringLiteral("hello")));
}

TEST(ParakeetWordAligner, ScalarStreamsAreStrippedComposedAndFullyLowerCased) {
    EXPECT_EQ(ParakeetWordAligner::stripMarkers(u"\u2581a b\u00a0c\u2581"_s), QStringLiteral("abc"));
    // "İ" has a two-scalar full lower-case mapping; "A" + ring composes to "å"; each pair names its text.
    const auto stream = ParakeetWordAligner::scalarStream({u"\u2581\u0130"_s, u"A\u030a"_s});
    const ParakeetWordAligner::ScalarStream expected{{U'i', 0}, {U'\u0307', 0}, {U'\u00e5', 1}};
    EXPECT_EQ(stream, expected);
}
