/*
 * Checks how a cleaned text is judged against its raw text sentence by sentence, with three
 * outcomes: accepted, rejected, or partial with some raw sentences put back. The first test pins
 * whole verdicts including the reason text. The next two pin the steps below it: splitting text
 * into sentences, and aligning the two sentence lists so that a changed stretch can be swapped on
 * its own. The last test feeds random text through the same calls and checks only properties that
 * must hold for arbitrary input.
 */
#include "cleanup/CleanupFidelityGuard.h"
#include "cleanup/CleanupSentenceVerdict.h"

#include <gtest/gtest.h>

#include <random>

using namespace mb;
using namespace mb::CleanupFidelityGuard;

namespace {

// A null language becomes an empty optional, which is how a caller says that the language is
// unknown.
CleanupSentenceVerdict verdict(const char* raw, const char* cleaned, const char* language = "en") {
    return sentenceVerdict(QString::fromUtf8(raw), QString::fromUtf8(cleaned),
                           language ? std::optional<QString>(QString::fromLatin1(language)) : std::nullopt, {});
}

// Keeps the text of each sentence and drops its tokens, so the expected lists also show which
// sentence owns the white space at a boundary.
QStringList sentenceTexts(const char* text) {
    QStringList out;
    for (const Sentence& s : splitSentences(QString::fromUtf8(text))) out.push_back(s.text);
    return out;
}

}  // namespace

TEST(CleanupSentenceVerdict, KeepsFaithfulSentencesAndPutsBackTheOthers) {
    EXPECT_EQ(verdict("um I will come", "I will come."), CleanupSentenceVerdict::accepted());
    const QString twoChairs = QStringLiteral("replaced \"two\" with \"three\"");
    // One of two sentences goes back to its raw form. The first keeps its cleaned form without
    // "um", so the mixed text differs from both inputs and counts as partial.
    EXPECT_EQ(verdict("um I will come on Monday. We need two chairs.", "I will come on Monday. We need three chairs."),
              CleanupSentenceVerdict::partial(QStringLiteral("I will come on Monday. We need two chairs."), 1, 2, twoChairs));
    EXPECT_EQ(verdict("I will come on Monday. We need two chairs.", "I will come on Monday. We need three chairs."),
              CleanupSentenceVerdict::rejected(twoChairs))
        << "the mixed text is the raw text";
    // Both sentences changed a word, so nothing cleaned is left to keep. The reason names the
    // first change, in lower case.
    EXPECT_EQ(verdict("um I will come on Monday. We need two chairs.", "I will come on Friday. We need three chairs."),
              CleanupSentenceVerdict::rejected(QStringLiteral("replaced \"monday\" with \"friday\"")));
    EXPECT_EQ(verdict("We need two chairs.", "We need three chairs."), CleanupSentenceVerdict::rejected(twoChairs));
    EXPECT_EQ(verdict("um I will come on Monday. We need two chairs.",
                      "I will come on Monday. We need three chairs. See you there."),
              CleanupSentenceVerdict::partial(QStringLiteral("I will come on Monday. We need two chairs."), 1, 2, twoChairs))
        << "an added sentence is dropped and not counted";
    // A line break separates sentences too, and the mixed text must keep it along with the missing
    // final full stop.
    EXPECT_EQ(verdict("um I will come on Monday.\nWe need two chairs", "I will come on Monday.\nWe need three chairs"),
              CleanupSentenceVerdict::partial(QStringLiteral("I will come on Monday.\nWe need two chairs"), 1, 2, twoChairs));
    // Each sentence drops three words of its own, the whole text six of ten: only the
    // total exceeds the limit, so no stretch is put back and the verdict is a refusal.
    EXPECT_EQ(verdict("The red car, sorry, the blue car. The big dog, sorry, the small dog.",
                      "The blue car. The small dog."),
              CleanupSentenceVerdict::rejected(QStringLiteral("removed too much")));
}

TEST(CleanupSentenceVerdict, SentenceBoundaries) {
    struct Case { const char* text; QStringList sentences; };
    // "Dr." and "inkl." stand before a capital, so only the abbreviation list prevents a cut
    // there. A full stop or an ellipsis needs a following capital, while "?" also cuts before
    // lower case but not without a space. White space stays with the sentence before it. Marks
    // without a word, such as "...", join a neighbour, and text with no word at all gives an empty
    // list.
    const Case cases[] = {
        {"Dr. Smith arrived.", {"Dr. Smith arrived."}},
        {"Ich komme ca. um fünf.", {"Ich komme ca. um fünf."}},
        {"Wir brauchen inkl. Versand zwei.", {"Wir brauchen inkl. Versand zwei."}},
        {"It was late. then we left.", {"It was late. then we left."}},
        {"It was late. Then we left.", {"It was late. ", "Then we left."}},
        {"Really?Yes.", {"Really?Yes."}},
        {"Really? yes.", {"Really? ", "yes."}},
        {"one\ntwo", {"one\n", "two"}},
        {"Wait\u2026 Then go", {"Wait\u2026 ", "Then go"}},
        {"Wait\u2026 then go", {"Wait\u2026 then go"}},
        {"We go.  ", {"We go.  "}},
        {"... Hello. !!! World", {"... Hello. !!! ", "World"}},
        {"!!!", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(sentenceTexts(c.text), c.sentences) << c.text;
}

TEST(CleanupSentenceVerdict, AlignsOnlyAtSentenceStartsNextToUnchangedWords) {
    const QList<Sentence> raw = splitSentences(QStringLiteral("Alpha beta. Gamma delta. Epsilon zeta."));
    const QList<Sentence> clean = splitSentences(QStringLiteral("Alpha beta. Gamma omega. Epsilon zeta."));
    const auto aligned = alignSentences(raw, clean);
    ASSERT_TRUE(aligned);
    // Each segment is a pair of half-open ranges, raw first and cleaned second: {1, 2, 1, 2} pairs
    // "Gamma delta." with "Gamma omega.".
    EXPECT_EQ(*aligned, QList<SentenceSegment>({{0, 1, 0, 1}, {1, 2, 1, 2}, {2, 3, 2, 3}}));
    EXPECT_FALSE(alignSentences(splitSentences(QStringLiteral("One sentence.")), clean));
    // The change spans the boundary: no cut inside a run of changes.
    EXPECT_FALSE(alignSentences(splitSentences(QStringLiteral("Alpha beta. Gamma delta.")),
                                 splitSentences(QStringLiteral("Alpha omega. Sigma delta."))));
    // Maps the index of a sentence's first token to the sentence index. The closing entry {6, 3}
    // is the end: six tokens, three sentences.
    EXPECT_EQ(sentenceStarts(raw), (QMap<int, int>{{0, 0}, {2, 1}, {4, 2}, {6, 3}}));
    // Neighbouring cuts become segments: from (0, 0) to (1, 2) gives {0, 1, 0, 2}, so one raw
    // sentence may face two cleaned ones.
    EXPECT_EQ(segments({{0, 0}, {1, 2}, {3, 3}}), QList<SentenceSegment>({{0, 1, 0, 2}, {1, 3, 2, 3}}));
    // Pins the size of the list, so adding or removing an abbreviation means changing this number
    // too.
    EXPECT_EQ(sentenceAbbreviations().size(), 88);
}

TEST(CleanupSentenceVerdict, RandomTextNeverBreaksTheGuard) {
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may draw differently in another one.
    std::mt19937 random(20261216);
    const char32_t pool[] = {U'a', U'B', U'z', U'ä', U'Ö', U'1', U'0', U' ', U' ', U'.', U',', U'?', U'!', U'\n', U'\r',
                             U'-', U'\'', U'\u2019', U'€', U'%', U'¤', U'\u2026', U'\u0301', U'\u200D', U'😀', U'🏽',
                             U'中', U'한', U'я', U'Ω', U'\u00A0', U'\u2212', U'٣', U'\uFFFF', 0xD800, 0xDC00};
    std::uniform_int_distribution<size_t> pick(0, std::size(pool) - 1);
    std::uniform_int_distribution<int> length(0, 60);
    const auto text = [&] {
        QString s;
        for (int n = length(random); n > 0; --n) {
            const char32_t c = pool[pick(random)];
            // A drawn 0xD800 followed directly by 0xDC00 forms a valid pair, so the text can hold
            // whole pairs as well as broken ones.
            if (c >= 0xD800 && c <= 0xDFFF) s += QChar(char16_t(c));  // a lone surrogate
            else s += QString::fromUcs4(&c, 1);
        }
        return s;
    };
    for (int round = 0; round < 400; ++round) {
        const QString raw = text(), cleaned = text();
        const QList<Sentence> sentences = splitSentences(raw);
        QString joined;
        // Splitting must lose nothing: joined together, the sentences give back the raw text,
        // unless it has no token and so no sentence.
        for (const Sentence& s : sentences) {
            joined += s.text;
            EXPECT_FALSE(s.tokens.isEmpty());
        }
        if (!tokenize(raw).isEmpty()) {
            EXPECT_EQ(joined, raw);
        } else {
            EXPECT_TRUE(sentences.isEmpty());
        }
        const CleanupSentenceVerdict v = sentenceVerdict(raw, cleaned, round % 2 ? std::nullopt : std::optional<QString>(QStringLiteral("de")), {});
        if (v.kind == CleanupSentenceVerdict::Kind::partial) {
            // With no raw sentence the verdict would be accepted, and with all of them raw it
            // would be rejected, so partial lies strictly between.
            EXPECT_GT(v.rawSentences, 0);
            EXPECT_LT(v.rawSentences, v.total);
        }
        // A text compared with itself must raise no objection, whatever it contains.
        EXPECT_EQ(check(raw, raw, std::nullopt, {}), std::nullopt);
    }
}
