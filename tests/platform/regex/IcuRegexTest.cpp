#include "platform/regex/IcuRegex.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

TEST(IcuRegexTest, MatchesReportWholeAndGroupRangesInUtf16Units) {
    const auto re = IcuRegex::compile(u"(\\p{L}+)(-(\\d+))?");
    ASSERT_TRUE(re);
    // The emoji is two UTF-16 units, so "über" starts at 3, not 2.
    const QString text = QStringLiteral("😀 über-12 x");
    const QList<IcuRegex::Match> all = re->matches(text);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].range, (IcuRegex::Range{3, 10}));
    EXPECT_EQ(all[0].groups[0].in(text), u"über");
    EXPECT_EQ(all[0].groups[2].in(text), u"12");
    EXPECT_EQ(all[1].range, (IcuRegex::Range{11, 12}));
    EXPECT_FALSE(all[1].groups[1].matched());  // the optional group took no part
    EXPECT_TRUE(all[1].groups[1].in(text).isEmpty());
    EXPECT_EQ(re->firstMatch(text), all[0]);
    EXPECT_EQ(re->firstMatch(u"123"), std::nullopt);
}

TEST(IcuRegexTest, EmptyMatchesStepOnInsteadOfLooping) {
    const auto re = IcuRegex::compile(u"x*");
    ASSERT_TRUE(re);
    const QList<IcuRegex::Match> all = re->matches(u"axb");
    ASSERT_EQ(all.size(), 4);  // before a, "x", before b, at the end
    EXPECT_EQ(all[1].range, (IcuRegex::Range{1, 2}));
    EXPECT_EQ(all[3].range, (IcuRegex::Range{3, 3}));
}

}  // namespace
}  // namespace mb

namespace mb {
namespace {

TEST(IcuRegex, QuotedLiteralsAndLineAnchors) {
    for (const char* literal : {"a.b*c", "compte-rendu", "(x)[y]{2}", "\\E$^|?+#", "ações a tomar"}) {
        const QString text = QString::fromUtf8(literal);
        const auto re = IcuRegex::compile(QStringLiteral("^") + IcuRegex::quoted(text) + QStringLiteral("$"));
        ASSERT_TRUE(re) << literal;
        EXPECT_TRUE(re->find(text)) << literal;
        EXPECT_FALSE(re->find(text + QStringLiteral("x"))) << literal;
    }
    const QString lines = QStringLiteral("one\nNOTES\nthree");
    EXPECT_FALSE(IcuRegex::compile(u"^notes$", IcuRegex::caseInsensitive)->find(lines));
    const auto m = IcuRegex::compile(u"^notes$", IcuRegex::caseInsensitive | IcuRegex::multiline)->firstMatch(lines);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->range, (IcuRegex::Range{4, 9}));
}

}  // namespace
}  // namespace mb
