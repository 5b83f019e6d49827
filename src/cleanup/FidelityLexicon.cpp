/*
 * Builds, for one language, the word sets and phrase lists that the fidelity rules consult, and
 * caches the result. resolveLanguage() picks a code, lexicon() answers from the shared cache or
 * calls buildLexicon(), and that combines the language's table with the smaller per-language lists
 * and with number, weekday and month names from ICU. The steps in buildLexicon() depend on their
 * order, because later sets are derived from earlier ones.
 */
#include "cleanup/FidelityLexicon.h"

#include "cleanup/FidelityTokenizer.h"
#include "cleanup/FidelityWordLists.h"
#include "cleanup/FillerWordsByLanguage.h"
#include "cleanup/GuessTextLanguage.h"
#include "platform/text/Graphemes.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace mb::CleanupFidelityGuard {

namespace {

QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

void appendUnique(QList<Phrase>& list, const Phrase& phrase) {
    if (!list.contains(phrase)) list.push_back(phrase);
}

// Symbols whose last token names the day or month, at their platform index.
void addSymbols(const icu::UnicodeString* symbols, int32_t count, int32_t first, QHash<QString, int>& into) {
    // The stored value is i - first: Sunday at index 1 with first 1 becomes 0, December at index
    // 11 with first 0 stays 11. When two names end in the same token, the later one wins.
    if (!symbols) return;
    for (int32_t i = first; i < count; ++i) {
        const Tokens tokens = tokenize(fromIcu(symbols[i]));
        if (!tokens.isEmpty()) into.insert(tokens.last().text, int(i - first));
    }
}

struct LexiconCache {
    std::mutex mutex;
    QHash<QString, Lexicon> entries;
};

LexiconCache& cache() {
    // Initialised once even when several threads arrive together. The mutex inside guards entries
    // from then on.
    static LexiconCache c;
    return c;
}

}  // namespace

const QSet<QString>& universalHesitations() {
    static const QSet<QString> set = wordSet({QStringLiteral("ähm äh ähh öhm öh øh øhm ehm uhm umm erm hm hmm mhm mm mmm euh")});
    return set;
}

const QList<Phrase>& builtInSlotPhrases() {
    static const QList<Phrase> phrases = {{QStringLiteral("you"), QStringLiteral("know")},
                                          {QStringLiteral("i"), QStringLiteral("mean")}};
    return phrases;
}

// Only the first two characters count, so "de-DE" resolves to "de".
std::optional<QString> resolveLanguage(const std::optional<QString>& inputLanguage, const QString& text) {
    const QString code = lowercased(Graphemes::prefix(inputLanguage.value_or(QString()), 2));
    if (languageTables().contains(code)) return code;
    // A language that was given but has no table ends here: guessing from the text is only for
    // callers that gave none.
    if (inputLanguage) return std::nullopt;
    const auto guess = guessTextLanguage(text);
    if (guess && languageTables().contains(*guess)) return guess;
    return std::nullopt;
}

Lexicon lexicon(const std::optional<QString>& code) {
    const QString key = code.value_or(QString());
    LexiconCache& c = cache();
    {
        std::lock_guard lock(c.mutex);
        // The hit is copied into the return value while the lock is still held; an insert from
        // another thread could otherwise move the storage under it.
        const auto hit = c.entries.constFind(key);
        if (hit != c.entries.constEnd()) return *hit;
    }
    Lexicon built = buildLexicon(code);  // outside the lock: another thread may build the same
    std::lock_guard lock(c.mutex);
    // If two threads built the same key, the second insert replaces the first with an equal
    // lexicon.
    c.entries.insert(key, built);
    return built;
}

Lexicon buildLexicon(const std::optional<QString>& code) {
    Lexicon lex;
    lex.code = code;
    lex.single = universalHesitations();
    lex.slotPhrases = builtInSlotPhrases();

    const auto table = code ? languageTables().constFind(*code) : languageTables().constEnd();
    if (table == languageTables().constEnd()) {
        // Without a table the language is unknown, so the ordinary words of all the tables
        // together are kept out of the hesitations. Numbers, weekdays, homophones and the other
        // language sets stay empty.
        for (const LanguageTable& t : languageTables()) lex.notHesitations.unite(notHesitationWords(t));
        lex.protected_ = protectedWords();
        return lex;
    }
    const LanguageTable& t = *table;
    const QString& c = *code;

    lex.notHesitations = notHesitationWords(t);
    lex.negations = wordSet({t.negations});
    lex.pronouns = wordSet({t.pron});
    lex.determiners = wordSet({t.det});
    lex.modals = wordSet({t.verb});
    lex.hedges = wordSet({t.adv});
    lex.closedClass = wordSet({t.det, t.pron, t.adp, t.verb, t.conj});

    // Has to run before protected_ is filled, which takes in the keys of numbers, weekdays and
    // months.
    addLocaleWords(c, lex);

    // Each word of a group points to the others but not to itself: "a b c" gives a → {b, c}, b →
    // {a, c}, c → {a, b}. A word in two groups collects the partners of both.
    for (const QString& group : t.homophones.split(QLatin1Char(','))) {
        const QStringList words = group.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& w : words)
            for (const QString& other : words)
                if (other != w) lex.homophones[w].insert(other);
    }

    lex.protected_ = lex.negations;
    lex.protected_.unite(lex.pronouns).unite(lex.modals);
    for (const auto* map : {&lex.numbers, &lex.weekdays, &lex.months})
        for (auto it = map->cbegin(); it != map->cend(); ++it) lex.protected_.insert(it.key());
    if (c == QLatin1String("en") || c == QLatin1String("de")) lex.protected_.unite(protectedWords());

    const QList<Phrase> promptFillers = parsePhraseList(fillerWordsByLanguage().value(c));
    QSet<QString> promptSingles;
    for (const QList<Phrase>& list : {promptFillers, parsePhraseList(t.fillers)})
        for (const Phrase& p : list) {
            if (p.size() == 1) lex.single.insert(p.first());
            else appendUnique(lex.phrases, p);
        }
    // Kept apart from the table's own fillers because only these can hold a slot word in single
    // further down.
    for (const Phrase& p : promptFillers)
        if (p.size() == 1) promptSingles.insert(p.first());

    for (const Phrase& p : parsePhraseList(t.slots)) {
        if (p.size() == 1) lex.slotWords.insert(p.first());
        else lex.slotPhrases.push_back(p);
    }
    for (const Phrase& p : parsePhraseList(t.markers)) {
        if (p.size() == 1) lex.markers.insert(p.first());
        else lex.markerPhrases.push_back(p);
    }

    lex.sentenceOpening = sentenceOpeningWords().value(c);
    lex.connectives = connectiveWords().value(c);
    lex.fused = fusedPrepositions().value(c);
    lex.afterComma = afterCommaWords().value(c);
    lex.afterCommaMarkers = afterCommaMarkerWords().value(c);
    lex.contrasts = contrastWords().value(c);

    // A slot word leaves single unless the prompt fillers list it; a sentence-opening word leaves
    // in any case, which is why unite comes after subtract. With slot words {a, b}, prompt singles
    // {a} and opening words {c}, b and c are removed and a stays.
    QSet<QString> notSingle = lex.slotWords;
    notSingle.subtract(promptSingles).unite(lex.sentenceOpening);
    lex.single.subtract(notSingle);
    // These two are already in slotPhrases, so a filler list that names them must not make them
    // plain filler phrases as well.
    for (const Phrase& builtIn : builtInSlotPhrases()) lex.phrases.removeAll(builtIn);
    return lex;
}

QList<Phrase> parsePhraseList(const QString& text) {
    QList<Phrase> out;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        // The same tokenizer that handles dictated text cuts the phrases, so both have the same
        // token form. A piece without tokens adds nothing.
        const QStringList words = tokenTexts(tokenize(piece));
        if (!words.isEmpty()) out.push_back(words);
    }
    return out;
}

QSet<QString> wordSet(const QStringList& texts) {
    QSet<QString> out;
    // Joining with a space keeps the last word of one list apart from the first of the next. Words
    // are taken exactly as written, without tokenizing or lower-casing.
    for (const QString& w : texts.join(QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts)) out.insert(w);
    return out;
}

QSet<QString> notHesitationWords(const LanguageTable& t) {
    QSet<QString> out = wordSet({t.det, t.pron, t.adp, t.verb, t.conj, t.negations, t.notHesitations});
    // The comma keeps the last slot and the first marker separate. Phrases are then broken up, so
    // every word inside one counts by itself.
    for (const Phrase& p : parsePhraseList(t.slots + QLatin1Char(',') + t.markers))
        for (const QString& w : p) out.insert(w);
    return out;
}

void addLocaleWords(const QString& code, Lexicon& lex) {
    const icu::Locale locale(code.toLatin1().constData());
    UErrorCode status = U_ZERO_ERROR;
    const auto spellOut = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, locale, status);
    // A failure here costs the number words only; the weekdays and months below are still tried.
    if (U_SUCCESS(status)) {
        static const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,  11,  12,  13,  14,
                                     15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,  26,  27,  28,  29,
                                     30, 31, 40, 50, 60, 70, 80, 90, 100, 200, 300, 400, 500, 1000};
        for (int n : values) {
            icu::UnicodeString spelled;
            // A fresh status for each number, because ICU calls do nothing when handed one that
            // already failed.
            UErrorCode formatStatus = U_ZERO_ERROR;
            icu::FieldPosition position;
            spellOut->format(int32_t(n), spelled, position, formatStatus);
            if (U_FAILURE(formatStatus) || spelled.isEmpty()) continue;
            // ICU marks the joints of compounds with soft hyphens ("ein\u00ADund\u00ADzwanzig");
            // the word is written without them.
            QString word = fromIcu(spelled);
            word.remove(QChar(0x00AD));
            const Tokens tokens = tokenize(word);
            // Only spellings of a single token can be looked up by word: German "einhundert"
            // enters with 100, English "one hundred" does not.
            if (tokens.size() == 1) lex.numbers.insert(tokens.first().text, n);
        }
    }
    status = U_ZERO_ERROR;
    const icu::DateFormatSymbols symbols(locale, status);
    if (U_FAILURE(status)) return;
    int32_t count = 0;
    using S = icu::DateFormatSymbols;
    // ICU's weekday lists start with an empty entry; index 1 is Sunday.
    for (S::DtContextType context : {S::FORMAT, S::STANDALONE}) {
        // Both contexts are read because some languages inflect the name within a date: Russian
        // "января" and "январь" both lead to month 0. The arrays belong to symbols and must not be
        // freed.
        const icu::UnicodeString* days = symbols.getWeekdays(count, context, S::WIDE);
        addSymbols(days, count, 1, lex.weekdays);
    }
    for (S::DtContextType context : {S::FORMAT, S::STANDALONE}) {
        const icu::UnicodeString* months = symbols.getMonths(count, context, S::WIDE);
        addSymbols(months, count, 0, lex.months);
    }
}

// Reaches beyond digits and signs: through protected_ it is also true for the language's
// negations, pronouns and modals, and for spelled-out numbers, weekdays and months.
bool isNumericLike(const QString& word, const Lexicon& lex) {
    if (word.startsWith(QChar(0x00A4)) || word == QLatin1String("%") || word == QLatin1String("-") ||
        word == QLatin1String("+"))
        return true;
    if (containsNumber(word)) return true;
    return lex.protected_.contains(word);
}

}  // namespace mb::CleanupFidelityGuard
