/*
 * Holds the fixed vocabulary and the spelling rules that let differently written words, amounts
 * and numbers compare equal. Each word set and map is a function-local static, filled on the first
 * call and then handed out by reference. Lookups are exact, so entries are lower case and list
 * each inflected or accented form separately. The rules for contractions, digit groups and leading
 * zeros keep no state: they judge a word or a position from its neighbouring characters, and the
 * tokenizer applies them while it gathers and flushes words.
 */
#include "cleanup/FidelityWordLists.h"

namespace mb::CleanupFidelityGuard {

namespace {

// Splits at spaces, so an entry is one word and duplicates merge. The lists are written as
// adjacent string literals that the language joins directly: without the space at the end of a
// literal, its last word would fuse with the first word of the next.
QSet<QString> words(const char* text) {
    QSet<QString> out;
    for (const QString& w : QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts)) out.insert(w);
    return out;
}

const char* const articles = "the a an der die das dem den des ein eine einen einem einer eines le la les un une du "
                             "el los las una il lo gli uno de het een";

}  // namespace

const QSet<QString>& articleWords() {
    static const QSet<QString> set = words(articles);
    return set;
}

const QSet<QString>& prepositionWords() {
    static const QSet<QString> set = [] {
        QSet<QString> s = words("am im an auf in um bis für mit von vom zu zum zur bei beim nach aus über unter vor on "
                                "at by to for of from with into onto à au en pour sur avec al del para con por di da "
                                "per su op om aan bij van voor met tot naar");
        // isArticleOrPreposition looks only in this set; without the union it would answer false
        // for "the".
        s.unite(articleWords());
        return s;
    }();
    return set;
}

const QSet<QString>& particleWords() {
    static const QSet<QString> set =
        words("ab dar durch ein empor entgegen fest fort frei gegen gleich heim her hin hinter hoch los nieder offen "
              "statt teil voll vorbei weg weiter wieder zurück zusammen so wie gut schwer kennen up out off over under "
              "down back away");
    return set;
}

// Entries have the form that words take after normalisation, hence "lets": normalizeContractions
// turns "let's" into that.
const QSet<QString>& clauseStartWords() {
    static const QSet<QString> set = words(
        "i you he she it we they there can could will would shall should may might must do does did have has had am "
        "is are was were what when where why how who which lets let maybe perhaps just ich du er sie es wir ihr man "
        "kann kannst können könnt könnte könntest könnten muss musst müssen müsst müsste müssten soll sollst sollen "
        "sollt sollte solltest sollten darf darfst dürfen dürfte will willst wollen wollt wollte wollten möchte "
        "möchtest möchten würde würdest würden wird wirst werden hab habe hast hat haben hatte bin bist ist sind war "
        "waren wer wie wo wann warum wieso weshalb welche welcher welches vielleicht eigentlich doch mal dann");
    return set;
}

const QSet<QString>& additiveWords() {
    static const QSet<QString> set =
        words("auch ebenfalls außerdem zusätzlich too additionally aussi también anche ook");
    return set;
}

// protectedWords spells its pronouns out itself and does not take this set in, so a pronoun added
// here is not protected by that.
const QSet<QString>& personalPronounWords() {
    static const QSet<QString> set = words(
        "i you he she it we they me him her us them ich du er sie es wir ihr mich dich uns euch ihn ihm ihnen mir dir");
    return set;
}

// Covers English, German, French, Spanish, Italian and Dutch. Accents must match: "sábado" is
// found, "sabado" is not.
const QSet<QString>& weekdayWords() {
    static const QSet<QString> set = words(
        "monday tuesday wednesday thursday friday saturday sunday montag dienstag mittwoch donnerstag freitag samstag "
        "sonnabend sonntag lundi mardi mercredi jeudi vendredi samedi dimanche lunes martes miércoles jueves viernes "
        "sábado domingo lunedì martedì mercoledì giovedì venerdì sabato domenica maandag dinsdag woensdag donderdag "
        "vrijdag zaterdag zondag");
    return set;
}

// Names shared between languages appear once. Dutch, for example, relies on "april", "juni",
// "juli" and "oktober" from the earlier entries, so removing one of these affects more than one
// language.
const QSet<QString>& monthWords() {
    static const QSet<QString> set = words(
        "january february march april may june july august september october november december januar jänner "
        "februar märz mai juni juli oktober dezember janvier février mars avril juin juillet août septembre octobre "
        "novembre décembre enero febrero marzo abril mayo junio julio agosto septiembre octubre noviembre diciembre "
        "gennaio febbraio aprile maggio giugno luglio settembre ottobre dicembre januari februari maart mei augustus");
    return set;
}

// Contracted negations need no entry of their own, since "don't" reaches a lookup as "do" and
// "not".
const QSet<QString>& negationWords() {
    static const QSet<QString> set = words("not no never none nothing nobody neither nor without nicht nichts nie "
                                           "niemals kein keine keinen keinem keiner keines ohne weder noch");
    return set;
}

// Besides number words it holds ordinals, fractions and quantifiers such as "both" and "every".
// Numbers written in digits are not listed.
const QSet<QString>& numberWords() {
    static const QSet<QString> set = words(
        "zero one two three four five six seven eight nine ten eleven twelve twenty thirty forty fifty hundred "
        "thousand million first second third half both all every each some any null eins ein eine zwei drei vier "
        "fünf sechs sieben acht neun zehn elf zwölf zwanzig dreißig vierzig fünfzig hundert tausend erste zweite "
        "dritte halb hälfte");
    return set;
}

// Not merged into protectedWords, so a word added here gains no protection there.
const QSet<QString>& timeAndDegreeWords() {
    static const QSet<QString> set = words(
        "today tomorrow yesterday tonight now soon later earlier early late always often rarely seldom sometimes more "
        "less most least much many few fewer little very fast slow almost nearly only enough heute morgen gestern "
        "übermorgen vorgestern jetzt sofort gleich bald später früher immer oft selten manchmal mehr weniger meist "
        "meistens viel viele wenig wenige sehr kaum nur genug ganz");
    return set;
}

const QSet<QString>& protectedWords() {
    static const QSet<QString> set = [] {
        QSet<QString> s = words(
            "i me my mine you your yours he him his she her hers it its we us our ours they them their theirs this "
            "that these those who whom whose myself yourself ourselves themselves can could will would shall should "
            "may might must ich mich mir mein meine meinen meinem meiner du dich dir dein deine er ihn ihm sein seine "
            "seinen seinem sie ihr ihre ihren ihrem ihnen es wir uns unser unsere unseren unserem euch euer eure man "
            "jemand niemand dies das diese dieser dieses jeder jede jedes alle beide selbst kann können könnte "
            "könnten muss müssen müsste soll sollen sollte sollten darf dürfen dürfte mag möchte möchten wird werden "
            "würde würden wollen wollte");
        // Additions to these four sets become protected too. The union also brings in words with a
        // second role: "eine" is an article but is protected through the number words.
        s.unite(negationWords()).unite(numberWords()).unite(weekdayWords()).unite(monthWords());
        return s;
    }();
    return set;
}

// The leading ¤ is neither a letter nor a digit, so the tokenizer never gathers it into a word and
// a currency token stays distinct from ordinary words. "%" maps to itself so that it yields a
// token instead of being dropped like other punctuation.
const QHash<QString, QString>& symbolTokens() {
    static const QHash<QString, QString> map = {
        {QStringLiteral("€"), QStringLiteral("¤eur")}, {QStringLiteral("$"), QStringLiteral("¤usd")},
        {QStringLiteral("£"), QStringLiteral("¤gbp")}, {QStringLiteral("¥"), QStringLiteral("¤jpy")},
        {QStringLiteral("%"), QStringLiteral("%")},
    };
    return map;
}

// Gives words the same tokens as the symbols: "5 €" and "5 euros" both become "5", "¤eur".
// Inflected forms are listed one by one because the lookup does no stemming.
const QHash<QString, QString>& currencyWords() {
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        const auto add = [&](const char* list, const char* token) {
            for (const QString& w : words(list)) m.insert(w, QString::fromUtf8(token));
        };
        add("euro euros eur eura eurot euroa eurų eurů eiro evra evro evrov ευρώ евро євро евра", "¤eur");
        add("dollar dollars usd dólar dólares dollaro dollari dolar dolara dolary dolarów dolarů dolarjev долар "
            "долари доларів доллар доллара долларов δολάριο δολάρια",
            "¤usd");
        add("gbp pound pounds", "¤gbp");
        return m;
    }();
    return map;
}

// Makes "minus 5" and "-5" the same two tokens, "-" and "5".
const QHash<QString, QString>& signWords() {
    static const QHash<QString, QString> map = {{QStringLiteral("minus"), QStringLiteral("-")},
                                                {QStringLiteral("plus"), QStringLiteral("+")}};
    return map;
}

bool isArticleOrPreposition(const QString& word) {
    return prepositionWords().contains(word);  // the prepositions include the articles
}

// Tries the rules from the most specific to the most general: "n't", then the four verb endings,
// then any other apostrophe. The order matters, because the last rule accepts whatever still
// contains an apostrophe and would turn "don't" into "dont".
QStringList normalizeContractions(const QString& word) {
    const QChar apostrophe = QLatin1Char('\'');
    if (word.endsWith(QLatin1String("n't"))) {
        // These need their own cases because cutting three characters off would leave "ca", "wo"
        // and "sha".
        if (word == QLatin1String("can't")) return {QStringLiteral("can"), QStringLiteral("not")};
        if (word == QLatin1String("won't")) return {QStringLiteral("will"), QStringLiteral("not")};
        if (word == QLatin1String("shan't")) return {QStringLiteral("shall"), QStringLiteral("not")};
        if (word == QLatin1String("ain't")) return {QStringLiteral("aint")};
        return {word.left(word.size() - 3), QStringLiteral("not")};
    }
    static const std::pair<const char*, const char*> suffixes[] = {
        {"'re", "are"}, {"'m", "am"}, {"'ve", "have"}, {"'ll", "will"}};
    for (const auto& [suffix, replacement] : suffixes) {
        const QLatin1String s(suffix);
        // The length test makes sure that something is left in front of the ending: "we're" gives
        // "we" and "are".
        if (word.endsWith(s) && word.size() > s.size())
            return {word.left(word.size() - s.size()), QString::fromLatin1(replacement)};
    }
    const qsizetype at = word.indexOf(apostrophe);
    if (at >= 0) {
        const QString head = word.left(at);
        QString rest = word.mid(at + 1);
        const Characters headCharacters = characters(head);
        const bool letters = std::all_of(headCharacters.begin(), headCharacters.end(),
                                         [](const Character& c) { return c.isLetter; });
        // A head of one to three letters before a longer rest is split off as an elided word:
        // "qu'il" gives "qu" and "il". "it's" has a one-character rest and becomes "its";
        // "aujourd'hui" has too long a head and becomes "aujourdhui".
        if (!headCharacters.empty() && headCharacters.size() <= 3 && letters && characterCount(rest) > 1)
            return {head, rest.remove(apostrophe)};
        QString joined = word;
        return {joined.remove(apostrophe)};
    }
    return {word};
}

// Accepts a separator only between a gathered all-digit word and exactly three more digits. In
// "1,000,000" the first comma passes with "1" gathered and the second with "1000". In "3.1415" a
// fourth digit follows, so the dot is not a separator.
bool isThousandsSeparator(const Characters& characters, int i, const QString& word) {
    const int n = int(characters.size());
    if (i < 0 || i >= n) return false;
    const Character& c = characters[size_t(i)];
    const char32_t s = c.scalar;
    const bool separator = c.text.size() == 1 && (s == '.' || s == ',' || s == '\'' || s == ' ' || s == 0x00A0 ||
                                                  s == 0x202F || s == 0x2019);
    if (!separator) return false;
    // No grouped number starts with a lone 0, so "0.125" stays a decimal and is split at the dot.
    if (word.isEmpty() || word == QLatin1String("0")) return false;
    // Qualified because the parameter of the same name hides the function.
    for (const Character& w : CleanupFidelityGuard::characters(word))
        if (!w.isNumber) return false;
    if (i + 3 >= n) return false;
    for (int k = 1; k <= 3; ++k)
        if (!characters[size_t(i + k)].isNumber) return false;
    if (i + 4 == n) return true;
    const Character& after = characters[size_t(i + 4)];
    // A letter straight after the three digits also rules the separator out, as in "10 000km".
    return !after.isNumber && !after.isLetter;
}

// Looks at the separator before the word and the digits before that. After a comma or a colon the
// zeros stay. After a dot they stay unless the surroundings look like a date: in "12.05.2024" a
// dot and a digit follow "05", so it may become "5", while "3.05" keeps its zero.
bool keepsLeadingZeros(const Characters& characters, int start, int end) {
    const int n = int(characters.size());
    if (start < 2 || start > n) return false;
    const Character& c = characters[size_t(start - 1)];
    if (!(c.is(u'.') || c.is(u',') || c.is(u':')) || !characters[size_t(start - 2)].isNumber) return false;
    if (c.is(u',') || c.is(u':')) return true;
    // Moves r back to the first digit of the run before the dot.
    int r = start - 2;
    while (r > 0 && characters[size_t(r - 1)].isNumber) --r;
    const bool d = r > 0 && characters[size_t(r - 1)].is(u'.');
    const bool f = end < n && characters[size_t(end)].is(u'.');
    const bool e = f && end + 1 < n && characters[size_t(end + 1)].isNumber;
    const int runLength = start - 1 - r;
    // A two-digit run starting with 0, as in "01.05.", already suggests a date, so a bare dot
    // after the word is enough to give up the zeros. For "3.05." that dot may just end the
    // sentence, and the zeros stay.
    if (runLength == 2 && characters[size_t(r)].is(u'0')) return !(d || e || f);
    return !(d || e);
}

bool containsUnspacedScript(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t s = text[i].unicode();
        // Reads a surrogate pair as one code point and steps over its second half. The ranges
        // below all lie under U+10000, so a pair never matches them.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            s = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if ((s >= 0x4E00 && s <= 0x9FFF) || (s >= 0x0E00 && s <= 0x0E7F) || (s >= 0x3040 && s <= 0x30FF) ||
            (s >= 0xAC00 && s <= 0xD7AF))
            return true;
    }
    return false;
}

}  // namespace mb::CleanupFidelityGuard
