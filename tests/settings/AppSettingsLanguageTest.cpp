/*
 * Tests the table of speech languages, the lookups of names and flags in it, and the choice of a
 * first language from the desktop's preferences. The lookups need an exact two-letter code, while
 * the choice accepts longer locale names and reduces them to such a code. The last check relies on
 * the name lookup returning an unknown code unchanged.
 */
#include "settings/AppSettings.h"

#include "SettingsFixture.h"

#include <gtest/gtest.h>

using namespace mb;
using mb::test::makeSettings;

TEST(SpeechLanguages, TableHoldsThirtyEightLanguagesAndTheParakeetSetIsPartOfIt) {
    const auto& table = AppSettings::supportedLanguages();
    ASSERT_EQ(table.size(), 38);
    EXPECT_EQ(table.first().code, QStringLiteral("ar"));
    EXPECT_EQ(table.last().code, QStringLiteral("ur"));
    QSet<QString> codes;
    for (const SpeechLanguage& row : table) {
        EXPECT_EQ(row.code.size(), 2);
        EXPECT_FALSE(row.name.isEmpty());
        EXPECT_FALSE(row.flag.isEmpty());
        codes.insert(row.code);
    }
    // A set drops duplicates, so 38 entries prove that no code occurs twice.
    EXPECT_EQ(codes.size(), 38);
    EXPECT_EQ(parakeetLanguageCodes().size(), 25);
    for (const QString& code : parakeetLanguageCodes()) EXPECT_TRUE(codes.contains(code)) << code.toStdString();
    const QSet<QString> whisperOnly = codes - parakeetLanguageCodes();
    // The 25 Parakeet codes and these 13 make up the 38. Moving a language from one group to the
    // other means changing this list.
    EXPECT_EQ(whisperOnly, (QSet<QString>{"ar", "zh", "hi", "id", "ja", "ko", "th", "tr", "vi", "fa", "he", "ms", "ur"}));
}

TEST(SpeechLanguages, NamesAndFlagsAreLookedUpByExactCode) {
    EXPECT_EQ(AppSettings::languageDisplayName("pt"), QString::fromUtf8("Português"));
    EXPECT_EQ(AppSettings::languageDisplayName("sl"), QString::fromUtf8("Slovenščina"));
    EXPECT_EQ(AppSettings::languageDisplayName("ar"), QString::fromUtf8("العربية"));
    // Unknown codes come back as they are: "pt-BR" is not shortened to "pt", nor is "EN" lowered
    // to "en".
    for (const char* unknown : {"pt-BR", "EN", "xx", ""})
        EXPECT_EQ(AppSettings::languageDisplayName(unknown), QString::fromLatin1(unknown));
    EXPECT_EQ(AppSettings::languageFlag("en"), QString::fromUtf8("🇬🇧"));
    EXPECT_EQ(AppSettings::languageFlag("ur"), QString::fromUtf8("🇵🇰"));
    EXPECT_EQ(AppSettings::languageFlag("auto"), QString::fromUcs4(U"\U0001F30D", 1));
}

TEST(SpeechLanguages, FirstSpeechLanguageComesFromTheDesktopsPreferences) {
    struct Case {
        QStringList preferred;
        std::optional<QString> region;
        const char* expected;
    };
    // Without a region match the order of the list decides: for region CH neither en-GB nor de-AT
    // fits, so the first, "en", is taken. An entry whose language is not in the table is passed
    // over, and "en" remains when none is left.
    const Case cases[] = {
        {{"en-GB", "de-AT"}, "AT", "de"},  // the language for the user's own region wins
        {{"en-GB", "de-AT"}, "CH", "en"},
        {{"en-GB", "de-AT"}, std::nullopt, "en"},
        {{"nb-NO", "fr-FR"}, "NO", "fr"},  // "nb" is not in the table and "no" is not derived from it
        {{"zh-Hans-CN"}, "CN", "zh"},
        {{"zh-Hant-TW", "ja-JP"}, "JP", "ja"},
        {{"pt_BR.UTF-8"}, "BR", "pt"},  // the desktop's POSIX form
        {{"es-419", "en-US"}, "419", "es"},
        {{"tlh", "x-klingon", "C"}, std::nullopt, "en"},
        {{}, "DE", "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferred.join(',').toStdString());
        EXPECT_EQ(AppSettings::preferredSpeechLanguage(c.preferred, c.region), QString::fromLatin1(c.expected));
    }
    // The result depends on the machine running the test, so it is only required to be a code from
    // the table: an unknown one would equal its own display name.
    const QString fromDesktop = AppSettings::defaultSpeechLanguage();
    EXPECT_TRUE(fromDesktop == "en" || AppSettings::languageDisplayName(fromDesktop) != fromDesktop);
}
