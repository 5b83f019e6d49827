#include "core/SizeAndLanguageFormatting.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <limits>

using namespace mb;
using namespace Qt::Literals::StringLiterals;

TEST(FormatGigabytes, SizesInTheirUnitAndLocale) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        double gigabytes;
        QLocale locale;
        QString text;
    };
    const std::vector<Case> cases{
        {0.45, english, u"460 MB"_s},  // 460.8, the fraction dropped
        {0.5, english, u"512 MB"_s},
        {0.9, english, u"921 MB"_s},   // 921.6 is not rounded up
        {461.0 / 1024.0, english, u"461 MB"_s},
        {0, english, u"0 MB"_s},
        {0.9999, german, u"1023 MB"_s},  // megabytes never take a locale's grouping
        {1.0, english, u"1.0 GB"_s},
        {1.5, english, u"1.5 GB"_s},
        {1.5, german, u"1,5 GB"_s},
        {5.57, english, u"5.6 GB"_s},
        {1234.5, english, u"1,234.5 GB"_s},
        {1234.5, german, u"1.234,5 GB"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatGigabytes(c.gigabytes, c.locale), c.text) << c.gigabytes << " " << c.locale.name().toStdString();
}

TEST(FormatGigabytes, OddSizesAreWrittenWithoutLeavingTheIntegerRange) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double gigabytes;
        const char* pattern;  // the whole text
    };
    const Case cases[] = {
        {-1, "-1024 MB"},
        {-0.0001, "0 MB"},  // the fraction dropped towards zero
        {-8.9e15, "-9113600000000000000 MB"},
        {-1e16, "-10240000000000000000 MB"},  // beyond a 64-bit count of megabytes
        {-1e300, "-1[0-9]{303} MB"},
        {-infinity, "-inf MB"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN GB"},
        {infinity, "∞ GB"},
        {1e300, "1(,[0-9]{3}){100}\\.0 GB"},
    };
    for (const Case& c : cases) {
        const QString text = formatGigabytes(c.gigabytes, english);
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(c.pattern))).match(text).hasMatch())
            << c.gigabytes << ": " << text.toStdString();
    }
}

TEST(LocalizedLanguageName, NamesInTheLocaleOrTheCodeItself) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(localizedLanguageName(u"de"_s, english), u"German"_s);
    EXPECT_EQ(localizedLanguageName(u"pt"_s, english), u"Portuguese"_s);
    EXPECT_EQ(localizedLanguageName(u"xx"_s, english), u"xx"_s);
    EXPECT_EQ(localizedLanguageName(QString(), english), QString());
    // Capitalised under the locale's rules, where the locale writes names in lower case.
    EXPECT_EQ(localizedLanguageName(u"de"_s, QLocale(QLocale::French, QLocale::France)), u"Allemand"_s);
    EXPECT_EQ(localizedLanguageName(u"en"_s, QLocale(QLocale::German, QLocale::Germany)), u"Englisch"_s);
}
