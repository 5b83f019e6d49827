// The translate-language table and its two exact lookups.
#include "core/TranslateLanguage.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace mb;

TEST(TranslateLanguage, TableHasUniqueCodesStartingWithEnglish) {
    QSet<QString> codes;
    for (const auto& l : TranslateLanguage::all) {
        codes.insert(QString::fromUtf8(l.code));
        const QString name = QString::fromUtf8(l.name);
        EXPECT_EQ(name, name.normalized(QString::NormalizationForm_C)) << l.code;
        // A flag is one pair of regional-indicator symbols.
        const QList<uint> flag = QString::fromUtf8(l.flag).toUcs4();
        ASSERT_EQ(flag.size(), 2) << l.code;
        for (uint c : flag) EXPECT_TRUE(c >= 0x1F1E6 && c <= 0x1F1FF) << l.code;
    }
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
