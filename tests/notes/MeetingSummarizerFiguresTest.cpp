/*
 * Checks how MeetingSummarizer compares numbers in the notes with those said in the transcript.
 * Figures are reduced to plain digit forms, German and English number words are turned into the
 * same forms, and dates and times are set aside. stripUnsupportedFigures brings these together and
 * removes the clause, sentence or line whose figure has no matching form. The first tests pin the
 * single steps, the later ones the combined result and the transcripts for which it does nothing.
 */
#include "notes/MeetingSummarizer.h"

#include "NotesTestText.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

using MS = MeetingSummarizer;

using notestest::u8;

using notestest::set;

TEST(MeetingSummarizerFigures, FormsReadSeparatorsBothWays) {
    struct Case { const char* figure; QSet<QString> forms; };
    // Each figure yields two readings: separators as grouping, and the last one as a decimal point
    // with closing zeros removed. So "1.234,50" gives 123450 and 1234.5, and "5.000" gives 5000
    // and 5. The literals around the special spaces are split because a hex escape in C++ takes in
    // all hex digits that follow, here those of "250".
    const Case cases[] = {
        {"5.000", set({"5000", "5"})},        {"2,5", set({"25", "2.5"})},     {"1.234,50", set({"123450", "1234.5"})},
        {"3,000", set({"3000", "3"})},        {"42", set({"42"})},             {"1\xE2\x80\xAF" "250", set({"1250", "1.25"})},
        {"7\xC2\xA0" "000", set({"7000", "7"})}, {"x", set({})},
    };
    for (const Case& c : cases) EXPECT_EQ(MS::figureForms(u8(c.figure)), c.forms) << c.figure;
}

TEST(MeetingSummarizerFigures, GermanNumberWords) {
    struct Case { const char* word; std::optional<qint64> value; };
    // Before "und" only a unit fits and after it only a ten, so "einundzwanzig" is 21 while
    // "zehnundzwanzig" and "einundzwei" have no value. Seven times "tausend" would be 10^21, past
    // the 64-bit limit of about 9.2 × 10^18, and must give nothing rather than a wrapped number.
    const Case cases[] = {
        {"zweihundertdreiundzwanzig", 223}, {"eintausendzweihundert", 1200}, {"hunderttausend", 100000},
        {"zwölfhundert", 1200},             {"einundzwanzig", 21},           {"fünf", 5},
        {"zehnundzwanzig", std::nullopt},   {"einundzwei", std::nullopt},    {"haus", std::nullopt},
        {"hausehundert", std::nullopt},     {"tausend", 1000},
        {"tausendtausendtausendtausendtausendtausendtausend", std::nullopt},  // beyond 64 bits
    };
    for (const Case& c : cases) EXPECT_EQ(MS::germanNumberValue(u8(c.word)), c.value) << c.word;
    // "drei komma fünf" gives the same two forms that "3,5" would, so either spelling supports the
    // other. The last "komma" has no number after it and adds nothing.
    EXPECT_EQ(MS::germanDecimalFigures(u8("es sind drei komma fünf prozent, komma")), set({"35", "3.5"}));
}

TEST(MeetingSummarizerFigures, EnglishPhrases) {
    struct Case { const char* transcript; QSet<QString> figures; };
    const Case cases[] = {
        {"three hundred", set({"3", "300"})},
        {"two thousand five hundred", set({"2", "5", "2500"})},
        {"one point five", set({"1", "1.5"})},
        {"a hundred", set({"100"})},
        {"twenty-five people, then six", set({"25", "6"})},
        {"one million million million million", set({"1"})},  // beyond 64 bits: nothing from the phrase but its group
        {"no numbers here", set({})},
    };
    for (const Case& c : cases) {
        const QSet<QString> found = MS::englishNumberFigures(u8(c.transcript));
        // Only the listed figures have to be present; extra ones are allowed. The exact check is
        // reserved for the text without numbers.
        for (const QString& f : c.figures) EXPECT_TRUE(found.contains(f)) << c.transcript << " lacks " << f.toStdString();
        if (c.figures.isEmpty()) EXPECT_TRUE(found.isEmpty()) << c.transcript;
    }
    // The product would be 10^24, so the phrase must not leave a partial result such as a single
    // million behind.
    EXPECT_FALSE(MS::englishNumberFigures(u8("one million million million million")).contains(u8("1000000")));
}

TEST(MeetingSummarizerFigures, DatesAndTimesAreNeverJudged) {
    struct Case { const char* text; bool dayMonth; };
    // Day and month must both be in range: "14.30" fails on month 30 and "45.3" on day 45. Signs
    // are refused, so "+1.-2" does not pass as numbers 1 and 2.
    for (const Case& c : {Case{"12.03.2024", true}, Case{"3.4.", true}, Case{"14.30", false}, Case{"45.3", false},
                          Case{"12", false}, Case{"+1.-2", false}, Case{"31.12", true}})
        EXPECT_EQ(MS::isDayMonth(u8(c.text)), c.dayMonth) << c.text;

    using R = MS::TextRange;
    // Ranges are start and length in UTF-16 units: "14:30" begins at 11 and is 5 long. A time with
    // a dot is not protected, and "4." counts as a date only when a month name follows.
    EXPECT_EQ(MS::protectedFigureRanges(u8("Treffen um 14:30")), (QList<R>{R{11, 5}}));
    EXPECT_EQ(MS::protectedFigureRanges(u8("am 12.03.2024 und 14.30 Uhr")), (QList<R>{R{3, 10}}));
    EXPECT_EQ(MS::protectedFigureRanges(u8("bis 3. März, 4. Reihe")), (QList<R>{R{4, 7}}));
}

struct FigureCase {
    const char* notes;
    const char* transcript;
    const char* expected;
    int dropped;
};

TEST(MeetingSummarizerFigures, RemovesClausesSentencesAndLines) {
    // Many transcripts say "es sind 7 Leute" because a transcript without any figure switches the
    // check off, as the last two cases show. The count rises only when a whole line disappears:
    // losing the clause "Budget 8000 Euro" after the laptops, or one of two sentences, leaves it
    // at 0. If the figure is in the opening clause, the whole sentence goes.
    const FigureCase cases[] = {
        {"Budget 5.000 Euro", "fünftausend Euro", "Budget 5.000 Euro", 0},
        {"Budget 5.500 Euro", "fünftausend Euro", "", 1},
        {"Das sind 2,5 Millionen.", "zwei komma fünf Millionen", "Das sind 2,5 Millionen.", 0},
        {"Das sind 2,5 Millionen.", "etwa 2.5 Millionen", "Das sind 2,5 Millionen.", 0},
        {"Wir kaufen 3,000 Stück.", "wir kaufen 3 Stück", "Wir kaufen 3,000 Stück.", 0},
        {"Treffen um 14:30, am 12.03.2024 und bis 3. März.", "es sind 7 Leute", "Treffen um 14:30, am 12.03.2024 und bis 3. März.", 0},
        {"Wir kommen um 14.30 Uhr", "es sind 7 Leute", "", 1},
        {"Wir kommen um 14.30 Uhr", "um 14 Uhr 30, also 14.3", "Wir kommen um 14.30 Uhr", 0},
        {"- 500 Stück bestellen\nok", "es sind 7 Leute", "ok", 1},
        {"Wir bestellen neue Laptops, Budget 8000 Euro.", "es sind 7 Leute", "Wir bestellen neue Laptops.", 0},
        {"Budget 8000 Euro, Lieferung im Mai.", "es sind 7 Leute", "", 1},
        {"Wir sind 7 Leute. Es kostet 900 Euro.", "es sind 7 Leute", "Wir sind 7 Leute.", 0},
        {"3. Angebot senden", "es sind 7 Leute", "3. Angebot senden", 0},
        {"We need 25 chairs and 2500 cups.", "twenty five chairs, two thousand five hundred cups", "We need 25 chairs and 2500 cups.", 0},
        {"Growth of 1.5 percent", "one point five percent", "Growth of 1.5 percent", 0},
        // UTF-16 ranges: an emoji and a combining accent before the figure.
        {"🎉 Anna hat Cafe\xCC\x81 bestellt, Preis 90 Euro.", "es sind 7 Leute", "🎉 Anna hat Cafe\xCC\x81 bestellt.", 0},
        {"Budget 8000 Euro", "", "Budget 8000 Euro", 0},
        {"Budget 8000 Euro", "keine Zahlen hier", "Budget 8000 Euro", 0},
    };
    for (const FigureCase& c : cases) {
        int dropped = 0;
        EXPECT_EQ(MS::stripUnsupportedFigures(u8(c.notes), u8(c.transcript), dropped), u8(c.expected)) << c.notes;
        EXPECT_EQ(dropped, c.dropped) << c.notes;
    }
    // Starts at 2 to show that a call without a transcript neither resets nor raises the caller's
    // counter.
    int dropped = 2;
    EXPECT_EQ(MS::stripUnsupportedFigures(u8("Budget 8000 Euro"), std::nullopt, dropped), u8("Budget 8000 Euro"));
    EXPECT_EQ(dropped, 2);
}

TEST(MeetingSummarizerFigures, JudgesOnlyGermanAndEnglishTranscripts) {
    const QString french = u8("Nous avons parlé du budget pendant la réunion et nous avons décidé d'acheter 7 "
                              "ordinateurs pour l'équipe la semaine prochaine.");
    int dropped = 0;
    // The French text contains a 7, so the missing figure is not the reason for leaving the notes
    // alone; the detected language is. In the next call the given "fr-FR" decides, although the
    // words are German.
    EXPECT_EQ(MS::stripUnsupportedFigures(u8("Budget 8000 Euro"), french, dropped), u8("Budget 8000 Euro"));
    EXPECT_EQ(MS::stripUnsupportedFigures(u8("Budget 8000 Euro"), u8("es sind 7"), dropped, u8("fr-FR")),
              u8("Budget 8000 Euro"));
    EXPECT_EQ(dropped, 0);
    // Under the detector's minimum no language is found, and the text is judged.
    EXPECT_EQ(MS::stripUnsupportedFigures(u8("Budget 8000 Euro"), u8("sept 7"), dropped), QString());
    // The given language outranks detection here too: "de_AT" has the French text judged. The
    // counter now holds 2, one from each of the last two calls, since it adds up over calls.
    EXPECT_EQ(MS::stripUnsupportedFigures(u8("Budget 8000 Euro"), french, dropped, u8("de_AT")), QString());
    EXPECT_EQ(dropped, 2);
}

}  // namespace
}  // namespace mb
