// The translate-language table and its two exact lookups.
#include "core/TranslateLanguage.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace mb;

TEST(TranslateLanguage, TableHasUniqueCodesStartingWithEnglish) {
    QSet<QString> codes;
    for (const auto& l : TranslateLanguage::all) codes.insert(QString::fromUtf8(l.code));
    EXPECT_EQ(codes.size(), 38);
    EXPECT_STREQ(TranslateLanguage::all.front().code, "en");
    EXPECT_STREQ(TranslateLanguage::all.back().code, "ur");
}

TEST(TranslateLanguage, LookupsAreExactWithFallbacks) {
    const struct {
        const char* code;
        const char* name;
        const char* flag;
    } cases[] = {{"en", "English", "🇬🇧"}, {"zh", "中文", "🇨🇳"}, {"uk", "Українська", "🇺🇦"},
                 {"xx", "xx", "🌐"},     {"", "", "🌐"},       {"EN", "EN", "🌐"},
                 {"pt-BR", "pt-BR", "🌐"}, {"zh-Hans", "zh-Hans", "🌐"}};
    for (const auto& c : cases) {
        EXPECT_EQ(TranslateLanguage::name(QString::fromUtf8(c.code)), QString::fromUtf8(c.name)) << c.code;
        EXPECT_EQ(TranslateLanguage::flag(QString::fromUtf8(c.code)), QString::fromUtf8(c.flag)) << c.code;
    }
}
