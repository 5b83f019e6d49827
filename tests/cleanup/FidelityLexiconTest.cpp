#include "cleanup/FidelityLexicon.h"
#include "cleanup/FidelityTokenizer.h"
#include "cleanup/FidelityWordLists.h"
#include "cleanup/FillerWordsByLanguage.h"
#include "cleanup/GuessTextLanguage.h"

#include <gtest/gtest.h>

#include <thread>

using namespace mb;
using namespace mb::CleanupFidelityGuard;

namespace {

QSet<QString> set(std::initializer_list<const char*> words) {
    QSet<QString> out;
    for (const char* w : words) out.insert(QString::fromUtf8(w));
    return out;
}

QString code(const char* c) {
    return QString::fromLatin1(c);
}

}  // namespace

TEST(FidelityLexicon, LanguageIndependentLexicon) {
    const Lexicon lex = buildLexicon(std::nullopt);
    EXPECT_FALSE(lex.code);
    EXPECT_EQ(lex.single, universalHesitations());
    EXPECT_EQ(lex.single.size(), 17);
    EXPECT_EQ(lex.slotPhrases, builtInSlotPhrases());
    QSet<QString> all;
    for (const LanguageTable& t : languageTables()) all.unite(notHesitationWords(t));
    EXPECT_EQ(lex.notHesitations, all);
    EXPECT_EQ(lex.protected_, protectedWords());
    Lexicon rest = lex;
    rest.single.clear();
    rest.slotPhrases.clear();
    rest.notHesitations.clear();
    rest.protected_.clear();
    EXPECT_EQ(rest, Lexicon{});
    EXPECT_EQ(buildLexicon(code("xx")).single, lex.single) << "a code without a table";
}

TEST(FidelityLexicon, EnglishGermanAndNorwegian) {
    const Lexicon en = buildLexicon(code("en"));
    EXPECT_EQ(en.slotPhrases, QList<Phrase>({{"you", "know"}, {"i", "mean"}, {"you", "see"}}));
    EXPECT_TRUE(en.phrases.isEmpty());
    for (const char* w : {"okay", "ok", "yeah", "um", "uh"}) EXPECT_TRUE(en.single.contains(code(w))) << w;
    for (const char* w : {"so", "well", "like"}) EXPECT_FALSE(en.single.contains(code(w))) << w;
    EXPECT_EQ(en.homophones.value(code("to")), set({"too"}));
    EXPECT_EQ(en.homophones.value(code("too")), set({"to"}));
    EXPECT_EQ(en.weekdays.value(code("sunday"), -1), 0);
    EXPECT_EQ(en.weekdays.value(code("saturday"), -1), 6);
    EXPECT_EQ(en.months.value(code("january"), -1), 0);
    EXPECT_EQ(en.months.value(code("december"), -1), 11);
    EXPECT_EQ(en.numbers.value(code("twelve"), -1), 12);
    EXPECT_EQ(en.numbers.value(code("twenty"), -1), 20);
    EXPECT_FALSE(en.numbers.contains(code("one hundred"))) << "spellings of several tokens are skipped";
    EXPECT_FALSE(QList<int>(en.numbers.begin(), en.numbers.end()).contains(21));
    EXPECT_TRUE(en.protected_.contains(code("whose")));
    EXPECT_TRUE(en.protected_.contains(code("twelve")));
    EXPECT_EQ(en.markerPhrases.first(), Phrase({"i", "mean"}));

    const Lexicon de = buildLexicon(code("de"));
    EXPECT_EQ(de.slotWords, set({"im", "also", "ja", "nun", "gut", "okay", "ok", "sozusagen", "quasi"}));
    for (const char* w : {"quasi", "sozusagen", "halt", "ähm", "tja"})
        EXPECT_TRUE(de.single.contains(QString::fromUtf8(w))) << w;
    for (const char* w : {"also", "ja", "okay", "ok", "im", "gut"}) EXPECT_FALSE(de.single.contains(code(w))) << w;
    EXPECT_EQ(de.numbers.value(QString::fromUtf8("einundzwanzig"), -1), 21);
    EXPECT_EQ(de.numbers.value(QString::fromUtf8("dreißig"), -1), 30);
    EXPECT_EQ(de.weekdays.value(code("sonntag"), -1), 0);
    EXPECT_EQ(de.months.value(QString::fromUtf8("märz"), -1), 2);
    EXPECT_EQ(de.fused.value(code("im")).attributeEnding, code("en"));
    EXPECT_EQ(de.contrasts, set({"aber", "doch", "jedoch"}));
    EXPECT_EQ(de.homophones.value(code("das")), set({"dass"}));

    const Lexicon no = buildLexicon(code("no"));
    QSet<QString> single = universalHesitations();
    single.insert(code("eh"));
    EXPECT_EQ(no.single, single);
    EXPECT_EQ(no.notHesitations, set({"liksom", "altså", "nå", "du", "vet", "okei"}));
    EXPECT_TRUE(no.markers.isEmpty());
    EXPECT_TRUE(no.markerPhrases.isEmpty());
    EXPECT_TRUE(no.closedClass.isEmpty() && no.negations.isEmpty() && no.hedges.isEmpty());
    QSet<QString> localeWords;
    for (const auto* map : {&no.numbers, &no.weekdays, &no.months})
        for (auto it = map->cbegin(); it != map->cend(); ++it) localeWords.insert(it.key());
    EXPECT_EQ(no.protected_, localeWords);
    EXPECT_FALSE(localeWords.isEmpty());

    const Lexicon es = buildLexicon(code("es"));
    EXPECT_EQ(es.homophones.value(code("si")), set({"sí"}));
    EXPECT_EQ(es.homophones.value(QString::fromUtf8("sí")), set({"si"}));
}

TEST(FidelityLexicon, HandWrittenWordClassesHaveTheirSizes) {
    struct Sizes { const char* code; int negations, det, pron, adp, verb, conj, adv; };
    const Sizes sizes[] = {
        {"fr", 13, 41, 38, 22, 62, 15, 5}, {"es", 11, 46, 41, 17, 65, 14, 5}, {"it", 13, 74, 32, 18, 70, 15, 4},
        {"nl", 9, 27, 33, 25, 42, 14, 10}, {"pt", 10, 63, 34, 15, 56, 11, 3}, {"pl", 14, 41, 39, 22, 48, 20, 5},
        {"bg", 10, 29, 36, 19, 32, 13, 2}, {"cs", 12, 37, 38, 24, 53, 14, 4}, {"da", 7, 31, 26, 19, 17, 14, 6},
        {"el", 13, 33, 21, 18, 33, 12, 3}, {"et", 8, 20, 40, 23, 40, 13, 3}, {"fi", 12, 35, 32, 19, 37, 11, 4},
        {"hr", 20, 40, 42, 21, 50, 16, 3}, {"hu", 12, 15, 36, 17, 41, 15, 3}, {"lt", 9, 31, 28, 17, 29, 14, 3},
        {"lv", 9, 32, 24, 16, 27, 13, 2}, {"mt", 8, 10, 30, 16, 25, 10, 2}, {"ro", 9, 34, 43, 18, 39, 13, 4},
        {"ru", 9, 44, 27, 23, 33, 14, 3}, {"sk", 10, 38, 38, 24, 40, 14, 4}, {"sl", 15, 37, 39, 21, 37, 12, 4},
        {"sv", 10, 34, 25, 19, 18, 13, 5}, {"uk", 10, 41, 27, 21, 34, 16, 2},
    };
    ASSERT_EQ(languageCodes().size(), 26);
    EXPECT_EQ(languageCodes().first(), code("de"));
    EXPECT_EQ(languageCodes().last(), code("no"));
    for (const Sizes& s : sizes) {
        const LanguageTable t = languageTables().value(code(s.code));
        const std::pair<const QString*, int> fields[] = {{&t.negations, s.negations}, {&t.det, s.det},
                                                         {&t.pron, s.pron},           {&t.adp, s.adp},
                                                         {&t.verb, s.verb},           {&t.conj, s.conj},
                                                         {&t.adv, s.adv}};
        for (const auto& [field, size] : fields) {
            const QStringList words = field->split(u' ');
            EXPECT_EQ(words.size(), size) << s.code << ": " << field->toStdString();
            EXPECT_EQ(wordSet({*field}).size(), size) << s.code << " repeats a word";
            EXPECT_EQ(*field, field->toLower()) << s.code;
        }
        EXPECT_FALSE(t.fillers.isEmpty()) << s.code;
    }
}

TEST(FidelityLexicon, LocaleWordsOfEveryLanguage) {
    // What ICU gives each language: Sunday, January and three, and how many distinct
    // weekdays remain (Portuguese names Monday to Friday "...-feira", whose last token
    // is shared).
    struct Case { const char* code; const char* sunday; const char* january; const char* three; int days; };
    const Case cases[] = {
        {"de", "sonntag", "januar", "drei", 7},        {"en", "sunday", "january", "three", 7},
        {"fr", "dimanche", "janvier", "trois", 7},     {"es", "domingo", "enero", "tres", 7},
        {"it", "domenica", "gennaio", "tre", 7},       {"nl", "zondag", "januari", "drie", 7},
        {"pt", "domingo", "janeiro", "três", 3},       {"pl", "niedziela", "stycznia", "trzy", 7},
        {"bg", "неделя", "януари", "три", 7},          {"cs", "neděle", "ledna", "tři", 7},
        {"da", "søndag", "januar", "tre", 7},          {"el", "κυριακή", "ιανουαρίου", "τρία", 7},
        {"et", "pühapäev", "jaanuar", "kolm", 7},      {"fi", "sunnuntai", "tammikuuta", "kolme", 7},
        {"hr", "nedjelja", "siječnja", "tri", 7},      {"hu", "vasárnap", "január", "három", 7},
        {"lt", "sekmadienis", "sausio", "trys", 7},    {"lv", "svētdiena", "janvāris", "trīs", 7},
        {"mt", "ħadd", "jannar", "tlieta", 7},         {"ro", "duminică", "ianuarie", "trei", 7},
        {"ru", "воскресенье", "января", "три", 7},     {"sk", "nedeľa", "januára", "tri", 7},
        {"sl", "nedelja", "januar", "tri", 7},         {"sv", "söndag", "januari", "tre", 7},
        {"uk", "неділя", "січня", "три", 7},           {"no", "søndag", "januar", "tre", 7},
    };
    ASSERT_EQ(std::size(cases), size_t(languageCodes().size()));
    for (const Case& c : cases) {
        Lexicon lex;
        addLocaleWords(code(c.code), lex);
        EXPECT_EQ(lex.weekdays.value(QString::fromUtf8(c.sunday), -1), 0) << c.code;
        EXPECT_EQ(lex.months.value(QString::fromUtf8(c.january), -1), 0) << c.code;
        EXPECT_EQ(lex.numbers.value(QString::fromUtf8(c.three), -1), 3) << c.code;
        EXPECT_EQ(QSet<int>(lex.weekdays.begin(), lex.weekdays.end()).size(), c.days) << c.code;
        EXPECT_EQ(QSet<int>(lex.months.begin(), lex.months.end()).size(), 12) << c.code;
        for (auto it = lex.numbers.cbegin(); it != lex.numbers.cend(); ++it)
            EXPECT_EQ(tokenize(it.key()).size(), 1) << c.code << " " << it.key().toStdString();
    }
}

TEST(FidelityLexicon, ResolvesTheLanguage) {
    const QString german = QString::fromUtf8(
        "Wir treffen uns morgen früh im Büro und besprechen dann gemeinsam die neuen Pläne für das Projekt.");
    struct Case { std::optional<QString> input; QString text; std::optional<QString> expected; };
    const Case cases[] = {
        {code("de-AT"), {}, code("de")},
        {code("PT"), {}, code("pt")},
        {code("EN_us"), {}, code("en")},
        {code("nb"), german, std::nullopt},
        {QString(), german, std::nullopt},
        {std::nullopt, german, code("de")},
        {std::nullopt, code("Hallo du da"), std::nullopt},
        {std::nullopt, QString(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveLanguage(c.input, c.text), c.expected) << c.input.value_or(code("(none)")).toStdString();
}

TEST(FidelityLexicon, GuessesTheTextLanguageThroughTheRecognizer) {
    const auto fixed = [](QString language, double confidence) {
        return [=](const QString&, int maximum) {
            EXPECT_EQ(maximum, 1);
            return LanguageHypotheses{{language, confidence}};
        };
    };
    const QString text24 = QStringLiteral("abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(guessTextLanguage(text24, fixed(code("zh-Hant"), 0.9)), code("zh"));
    EXPECT_EQ(guessTextLanguage(text24, fixed(code("de"), 0.5)), code("de"));
    EXPECT_EQ(guessTextLanguage(text24, fixed(code("de"), 0.49)), std::nullopt);
    EXPECT_EQ(guessTextLanguage(QStringLiteral("  ") + text24.left(23) + QStringLiteral("\n"), fixed(code("de"), 1)),
              std::nullopt);
    EXPECT_EQ(fillerWordsByLanguage().size(), 12);
    EXPECT_EQ(fillerWordsByLanguage().value(code("de")), QString::fromUtf8("ähm, äh, öhm, halt, quasi, sozusagen"));
}

TEST(FidelityLexicon, CachedLexiconsAreSharedAcrossThreads) {
    std::vector<std::thread> threads;
    std::vector<Lexicon> results(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { results[size_t(i)] = lexicon(i % 2 ? std::optional<QString>(code("fr")) : std::nullopt); });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(results[size_t(i)], buildLexicon(i % 2 ? std::optional<QString>(code("fr")) : std::nullopt));
    EXPECT_EQ(lexicon(code("fr")).code, code("fr"));
}

TEST(FidelityLexicon, NumericLikeWords) {
    const Lexicon en = lexicon(code("en"));
    for (const char* w : {"5", "¤eur", "%", "-", "+", "never", "twelve", "mine", "٣"})
        EXPECT_TRUE(isNumericLike(QString::fromUtf8(w), en)) << w;
    for (const char* w : {"cafe", "go", "¤"}) EXPECT_EQ(isNumericLike(QString::fromUtf8(w), en), QString::fromUtf8(w) == u"¤") << w;
}
