#include "platform/text/SearchFolding.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace mb {
namespace {

TEST(SearchFolding, FoldsCaseAndMarksWithoutLocaleRules) {
    const struct {
        QString text, folded;
    } cases[] = {
        {"Müller", "muller"},
        {"CAFÉ", "cafe"},
        {QString::fromUtf8("Cafe\xCC\x81"), "cafe"},  // decomposed é
        {"Straße", "strasse"},
        {"İstanbul", "istanbul"},  // no Turkish rule: dotted capital I is i plus a removed mark
        {"ΣΟΦΊΑ", "σοφια"},
        {"ﬁle", "file"},
        {"😀 Ok", "😀 ok"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SearchFolding::fold(c.text), c.folded) << c.text.toStdString();
}

TEST(SearchFolding, FindsMatchesAcrossThePiecesItFoldsAtATime) {
    // Matches that straddle the internal piece boundary, and a pair of surrogates there.
    for (qsizetype at : {qsizetype(0), qsizetype(16380), qsizetype(16383), qsizetype(16384), qsizetype(40000)}) {
        QString text(50000, u'a');
        text.replace(at, 6, QStringLiteral("MÜLLER"));
        EXPECT_TRUE(SearchFolding::containsFolded(text, u"muller")) << at;
        EXPECT_FALSE(SearchFolding::containsFolded(text, u"mullex")) << at;
    }
    QString text(16383, u'a');
    text += QStringLiteral("😀b");
    EXPECT_TRUE(SearchFolding::containsFolded(text, QStringLiteral("a😀b")));
    EXPECT_TRUE(SearchFolding::containsFolded(text, u""));
    EXPECT_FALSE(SearchFolding::containsFolded(u"", u"a"));
}

// The folding by its definition, one code point at a time through ICU: decomposed,
// case-folded, decomposed again, non-spacing marks dropped.
QString referenceFold(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    QString out;
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                               ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                               : text.at(i).unicode();
        i += c > 0xFFFF ? 2 : 1;
        icu::UnicodeString s = nfd->normalize(icu::UnicodeString(UChar32(c)), status);
        s.foldCase(U_FOLD_CASE_DEFAULT);
        s = nfd->normalize(s, status);
        for (int32_t k = 0; k < s.length();) {
            const UChar32 d = s.char32At(k);
            k += U16_LENGTH(d);
            if (u_charType(d) == U_NON_SPACING_MARK) continue;
            if (d > 0xFFFF) {
                out += QChar(QChar::highSurrogate(char32_t(d)));
                out += QChar(QChar::lowSurrogate(char32_t(d)));
            } else {
                out += QChar(char16_t(d));
            }
        }
    }
    EXPECT_TRUE(U_SUCCESS(status));
    return out;
}

TEST(SearchFolding, FoldsEveryCharacterOfTheBasicPlaneByItsDefinition) {
    for (char16_t c = 0; c < 0xFFFF; ++c) {
        if (QChar::isSurrogate(c)) continue;
        const QString one(QChar{c});
        ASSERT_EQ(SearchFolding::fold(one), referenceFold(one)) << "U+" << std::hex << int(c);
    }
}

TEST(SearchFolding, FindsWhatItsDefinitionFindsWhereverTheTextFalls) {
    // Each piece lands at every place of a block of 16 units and at the edge of the pieces
    // the search folds at a time, in ASCII and in accented surroundings.
    const QStringList pieces{QStringLiteral("MÜLLER"), QStringLiteral("Café"), QString::fromUtf8("Cafe\xCC\x81 x"),
                             QStringLiteral("STRASSE Straße"), QStringLiteral("İI"), QStringLiteral("ﬁle"),
                             QStringLiteral("ΣΟΦΊΑ"), QStringLiteral("a😀B"), QString(QChar(0xD800)) + QStringLiteral("Lone"),
                             QStringLiteral("nul\0Nul"), QStringLiteral("ǅ ǈ")};
    const QStringList queries{"muller", "MÜLLER", "ller", "café", "cafe x", "e x", "strasse", "sse s", "ss",
                              "İ", "i", "ii", "file", "fi", "σοφια", "😀b", "a😀", "lone", QString(QChar(0xD800)),
                              QStringLiteral("l\0n"), "ǆ", "dž lj", "zz", "x", "aaaaaaaaaaaaaaaaaam"};
    QStringList texts;
    for (const QString& piece : pieces) {
        for (qsizetype at = 0; at < 17; ++at) {
            texts << QString(at, u'a') + piece + QString(20, u'b');
            texts << QString(at, u'a') + piece + QStringLiteral("ünd ") + piece.toUpper();
            texts << QStringLiteral("é") + QString(at, u'a') + piece;
        }
        for (qsizetype at : {16378, 16381, 16383, 16384})
            texts << QString(at, u'a') + piece + QStringLiteral(" Ü ") + piece;
    }
    for (const QString& text : texts) {
        const QString folded = referenceFold(text);
        ASSERT_EQ(SearchFolding::fold(text), folded) << text.left(40).toStdString();
        for (const QString& query : queries) {
            const QString q = referenceFold(query);
            EXPECT_EQ(SearchFolding::containsFolded(text, q), folded.contains(q))
                << "'" << query.toStdString() << "' in " << text.size() << " units: " << text.right(40).toStdString();
        }
    }
}

}  // namespace
}  // namespace mb
