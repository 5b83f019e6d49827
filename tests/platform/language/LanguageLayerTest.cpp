#include "platform/language/LanguageNames.h"
#include "platform/language/LanguageRecognizer.h"
#include "platform/text/Graphemes.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

TEST(LanguageRecognizer, NamesTheLanguageOfOrdinaryText) {
    struct Case {
        const char* text;
        const char* language;
    };
    const Case cases[] = {
        {"This is a fairly ordinary English sentence that I am dictating to test the recogniser today.", "en"},
        {"Das ist ein ganz normaler deutscher Satz, den ich diktiere, um die Spracherkennung zu testen.", "de"},
        {"Ceci est une phrase française tout à fait ordinaire que je dicte pour tester la reconnaissance.", "fr"},
        {"Dette er en helt vanlig norsk setning som jeg dikterer for å teste språkgjenkjenningen i dag.", "no"},
        {"זהו משפט רגיל לגמרי בעברית שאני מכתיב כדי לבדוק את זיהוי השפה היום בבוקר.", "he"},
    };
    for (const Case& c : cases) {
        const LanguageHypotheses h = LanguageRecognizer::hypotheses(QString::fromUtf8(c.text), 5);
        ASSERT_FALSE(h.empty()) << c.text;
        EXPECT_EQ(h.front().language, QString::fromLatin1(c.language)) << c.text;
        EXPECT_GT(h.front().confidence, 0.9) << c.text;
        EXPECT_LE(h.front().confidence, 1.0) << c.text;
    }
}

TEST(LanguageRecognizer, TextItCannotJudgeGivesNoHypothesis) {
    for (const char* text : {"", "ok ok", "1234 5678 ---- .... 9999 0000 ++++ 1234 5678 ---- ....", "asdf qwer zxcv"})
        EXPECT_TRUE(LanguageRecognizer::hypotheses(QString::fromUtf8(text), 5).empty()) << text;
    EXPECT_TRUE(LanguageRecognizer::hypotheses(QStringLiteral("This is an ordinary English sentence for a test."), 0).empty());
}

TEST(LanguageNames, NamesLanguagesInTheGivenLocaleCapitalised) {
    EXPECT_EQ(LanguageNames::displayName(QStringLiteral("pt"), QStringLiteral("en")), QStringLiteral("Portuguese"));
    EXPECT_EQ(LanguageNames::displayName(QStringLiteral("de"), QStringLiteral("de_DE")), QStringLiteral("Deutsch"));
    // French writes language names in lower case; the name is capitalised all the same.
    EXPECT_EQ(LanguageNames::displayName(QStringLiteral("en"), QStringLiteral("fr")), QStringLiteral("Anglais"));
    EXPECT_EQ(LanguageNames::displayName(QStringLiteral("xx"), QStringLiteral("en")), std::nullopt);
    EXPECT_EQ(LanguageNames::displayName(QString(), QStringLiteral("en")), std::nullopt);
}

TEST(Graphemes, CountsUserPerceivedCharacters) {
    EXPECT_EQ(Graphemes::count(u"abc"), 3);
    EXPECT_EQ(Graphemes::count(u"e\u0301t\u00e9"), 3);           // é written with a combining accent
    EXPECT_EQ(Graphemes::count(QString::fromUtf8("🇩🇪🇫🇷")), 2);  // two flags
    EXPECT_EQ(Graphemes::count(u""), 0);
    EXPECT_EQ(Graphemes::prefix(u"e\u0301tude", 2), QString::fromUtf16(u"e\u0301t"));
    EXPECT_EQ(Graphemes::prefix(u"abc", 10), QStringLiteral("abc"));
    EXPECT_EQ(Graphemes::prefix(u"abc", 0), QString());
    EXPECT_EQ(Graphemes::split(QString::fromUtf8("e\u0301🇩🇪\r\nx")),
              QStringList({QString::fromUtf8("e\u0301"), QString::fromUtf8("🇩🇪"), QStringLiteral("\r\n"), QStringLiteral("x")}));
    EXPECT_TRUE(Graphemes::split(u"").isEmpty());
}

}  // namespace
}  // namespace mb
