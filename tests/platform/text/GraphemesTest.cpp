#include "platform/text/Graphemes.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

TEST(Graphemes, SuffixKeepsWholeCharacters) {
    const QString accented = QStringLiteral("e\u0301");     // e + combining acute: one character
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");  // two regional indicators: one
    struct Case {
        QString text;
        int n;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("abc"), 2, QStringLiteral("bc")},
        {QStringLiteral("abc"), 5, QStringLiteral("abc")},
        {QStringLiteral("abc"), 0, QString()},
        {QStringLiteral("x") + accented + flag, 2, accented + flag},
        {QStringLiteral("x") + accented + flag, 1, flag},
    };
    for (const Case& c : cases) EXPECT_EQ(Graphemes::suffix(c.text, c.n), c.expected) << c.n;
}

}  // namespace
}  // namespace mb
