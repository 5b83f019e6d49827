#include "platform/text/SearchFolding.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mb
