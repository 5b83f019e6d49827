// Figures nobody said: clauses, sentences or lines with a number the transcript does not
// hold are removed. Times of day and calendar dates are never judged.
#include "notes/MeetingSummarizer.h"

#include "notes/NotesText.h"
#include "speech/LanguageMismatchDetector.h"

#include <QHash>

#include <algorithm>

namespace mb {

namespace {

// Followed by a parenthesis instead of a quote, u8 is an ordinary identifier and not the literal
// prefix, so the tables below can call it like a function.
constexpr auto u8 = &NotesText::u8;

const QString& figurePatternText() {
    // The grouped alternative comes first: with the plain one in front, "1.234.567" would split
    // into "1.234" and "567". Groups may be parted by dot, comma, blank, U+202F or U+00A0, and up
    // to three decimals may follow, as in "1.234,56".
    static const QString text = u8("\\d{1,3}(?:[.,\xE2\x80\xAF\xC2\xA0 ]\\d{3})+(?:[.,]\\d{1,3})?|\\d+(?:[.,]\\d+)?");
    return text;
}

bool isFigureSeparator(QChar c) { return c == u'.' || c == u',' || c == QChar(0x202F) || c == QChar(0x00A0) || c == u' '; }

// Whole words only. "hundert", "tausend" and compounds such as "fünfundzwanzig" are put together
// by germanNumberValue. Umlaut words are listed in both spellings because the lookup is exact.
const QHash<QString, qint64>& germanNumberWords() {
    static const QHash<QString, qint64> words = {
        {u8("null"), 0},      {u8("ein"), 1},       {u8("eine"), 1},       {u8("eins"), 1},       {u8("zwei"), 2},
        {u8("drei"), 3},      {u8("vier"), 4},      {u8("fünf"), 5},       {u8("fuenf"), 5},      {u8("sechs"), 6},
        {u8("sieben"), 7},    {u8("acht"), 8},      {u8("neun"), 9},       {u8("zehn"), 10},      {u8("elf"), 11},
        {u8("zwölf"), 12},    {u8("zwoelf"), 12},   {u8("dreizehn"), 13},  {u8("vierzehn"), 14},  {u8("fünfzehn"), 15},
        {u8("fuenfzehn"), 15}, {u8("sechzehn"), 16}, {u8("siebzehn"), 17}, {u8("achtzehn"), 18},  {u8("neunzehn"), 19},
        {u8("zwanzig"), 20},  {u8("dreißig"), 30},  {u8("dreissig"), 30},  {u8("vierzig"), 40},   {u8("fünfzig"), 50},
        {u8("fuenfzig"), 50}, {u8("sechzig"), 60},  {u8("siebzig"), 70},   {u8("achtzig"), 80},   {u8("neunzig"), 90},
    };
    return words;
}

const QHash<QString, qint64>& englishNumberWords() {
    static const QHash<QString, qint64> words = {
        {u8("zero"), 0},      {u8("one"), 1},        {u8("two"), 2},       {u8("three"), 3},    {u8("four"), 4},
        {u8("five"), 5},      {u8("six"), 6},        {u8("seven"), 7},     {u8("eight"), 8},    {u8("nine"), 9},
        {u8("ten"), 10},      {u8("eleven"), 11},    {u8("twelve"), 12},   {u8("thirteen"), 13}, {u8("fourteen"), 14},
        {u8("fifteen"), 15},  {u8("sixteen"), 16},   {u8("seventeen"), 17}, {u8("eighteen"), 18}, {u8("nineteen"), 19},
        {u8("twenty"), 20},   {u8("thirty"), 30},    {u8("forty"), 40},    {u8("fourty"), 40},  {u8("fifty"), 50},
        {u8("sixty"), 60},    {u8("seventy"), 70},   {u8("eighty"), 80},   {u8("ninety"), 90},
    };
    return words;
}

// Kept apart from the number words because a scale multiplies what came before it, while a number
// word is added.
const QHash<QString, qint64>& englishScaleWords() {
    static const QHash<QString, qint64> words = {{u8("hundred"), 100}, {u8("thousand"), 1000}, {u8("million"), 1000000}};
    return words;
}

// Characters that may stand inside one spoken number, so "twenty-five" stays a single phrase.
// Anything else that is not a letter, such as a comma, digit or line break, ends the phrase.
bool isPhraseSeparator(QChar c) {
    return c == u' ' || c == u'\t' || c == u'-' || c == QChar(0x2010) || c == QChar(0x2011) || c == QChar(0x00A0) ||
           c == QChar(0x202F);
}

// Collects the letters of the lower-cased text into words; atBreak(word, c) runs at every
// other character c and once at the end with a null character.
template <typename F>
void walkLetterWords(const QString& lowered, F&& atBreak) {
    // The walker never empties this buffer. atBreak gets it by reference and must clear it,
    // otherwise the next word is appended to the old one. Breaks in a row pass an empty word.
    QString word;
    for (qsizetype i = 0; i < lowered.size(); ++i) {
        char32_t c = lowered[i].unicode();
        qsizetype n = 1;
        // A letter outside the basic plane takes two code units. They are tested as one code point
        // and appended together; an unpaired high surrogate is tested alone.
        if (lowered[i].isHighSurrogate() && i + 1 < lowered.size()) {
            c = QChar::surrogateToUcs4(lowered[i], lowered[i + 1]);
            n = 2;
        }
        if (NotesText::isLetter(c)) word += lowered.sliced(i, n);
        else atBreak(word, lowered[i]);
        i += n - 1;
    }
    // Hands over a word that runs up to the end of the text, which no break character would
    // deliver.
    atBreak(word, QChar());
}

// Letter-only words of the lower-cased text.
QStringList letterWords(const QString& lowered) {
    QStringList out;
    walkLetterWords(lowered, [&out](QString& word, QChar) {
        if (!word.isEmpty()) out << word;
        word.clear();
    });
    return out;
}

// The comparisons are strict, so ranges that only touch do not overlap.
bool overlaps(const MeetingSummarizer::TextRange& a, const MeetingSummarizer::TextRange& b) {
    return a.start < b.end() && b.start < a.end();
}

MeetingSummarizer::TextRange rangeOf(const IcuRegex::Range& r) { return {r.start, r.end - r.start}; }

// A pattern that did not compile leaves the text as it is, so a failed cleanup step costs only
// tidiness.
QString cleaned(QString text, const std::optional<IcuRegex>& pattern, const QString& replacement) {
    return pattern ? pattern->replaceAll(text, replacement, false) : text;
}

// Adds, checks overflow; false when the value does not fit.
bool addChecked(qint64& into, qint64 value) { return !__builtin_add_overflow(into, value, &into); }
// Like addChecked, this stores the wrapped result even on failure, so a caller must discard the
// value when it gets false.
bool mulChecked(qint64 a, qint64 b, qint64& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

// Lower-case words that turn a preceding "12." into a date for protectedFigureRanges. Lookups must
// be lower-cased first.
const QSet<QString>& MeetingSummarizer::dateWords() {
    static const QSet<QString> words = NotesText::wordSet(
            "montag dienstag mittwoch donnerstag freitag samstag sonnabend sonntag monday tuesday wednesday thursday "
            "friday saturday sunday januar februar märz maerz april mai juni juli august september oktober november "
            "dezember january february march may june july october december heute morgen übermorgen uebermorgen "
            "today tomorrow nächste nächsten nächster naechste naechsten next kommende kommenden ende anfang mitte "
            "wochenende weekend monatsende quartalsende eod cob");
    return words;
}

// Normalizes a figure so that different notations can meet. A separator may group thousands or
// start decimals, so both readings are returned: "1.200" gives "1200" and "1.2", and "1.234,50"
// gives "123450" and "1234.5". Two figures count as equal when they share one form. Without digits
// the set is empty.
QSet<QString> MeetingSummarizer::figureForms(QStringView figure) {
    QString digits;
    qsizetype lastSeparator = -1;
    for (qsizetype i = 0; i < figure.size(); ++i) {
        if (figure[i].isDigit()) digits += figure[i];
        if (isFigureSeparator(figure[i])) lastSeparator = i;
    }
    if (digits.isEmpty()) return {};
    QSet<QString> forms{digits};
    // Only the last separator can be the decimal one; those before it are dropped from the whole
    // part.
    if (lastSeparator >= 0) {
        QString whole, fraction;
        for (QChar c : figure.first(lastSeparator))
            if (c.isDigit()) whole += c;
        for (QChar c : figure.sliced(lastSeparator + 1))
            if (c.isDigit()) fraction += c;
        if (whole.isEmpty()) whole = QStringLiteral("0");
        while (fraction.endsWith(u'0')) fraction.chop(1);
        // Trailing zeros are already gone, so "2,50" and "2.5" both yield "2.5", and "3,0" yields
        // "3". The point is the fixed decimal sign, which englishNumberFigures uses too.
        forms.insert(fraction.isEmpty() ? whole : whole + u'.' + fraction);
    }
    return forms;
}

// Reads one lower-case compound word by splitting it at a scale word and recursing into both
// sides, which are always shorter. "zweitausenddreihundert" becomes 1000 * 2 + 300 = 2300. If
// either side is not a number, the whole word is rejected, as with "hundertprozentig".
std::optional<qint64> MeetingSummarizer::germanNumberValue(QStringView word) {
    const auto& words = germanNumberWords();
    if (const auto it = words.constFind(word.toString()); it != words.cend()) return *it;
    // "tausend" must be tried before "hundert": "dreihunderttausend" is 300 * 1000, but split at
    // "hundert" first it would give 3 * 100 + 1000 = 1300.
    for (const auto& [scaleWord, scale] : {std::pair{u"tausend", qint64(1000)}, std::pair{u"hundert", qint64(100)}}) {
        const QStringView scaleView(scaleWord);
        const qsizetype at = word.lastIndexOf(scaleView);
        if (at < 0) continue;
        const QStringView left = word.first(at);
        const QStringView right = word.sliced(at + scaleView.size());
        // An empty left side counts as one and an empty right side as zero, so a bare "hundert" is
        // 100.
        qint64 factor = 1, addend = 0;
        if (!left.isEmpty()) {
            const auto v = germanNumberValue(left);
            if (!v) return std::nullopt;
            factor = *v;
        }
        if (!right.isEmpty()) {
            const auto v = germanNumberValue(right);
            if (!v) return std::nullopt;
            addend = *v;
        }
        qint64 value = 0;
        if (!mulChecked(scale, factor, value) || !addChecked(value, addend)) return std::nullopt;
        return value;
    }
    // This has to follow the scale loop because "hundert" itself contains "und". Here
    // "fünfundzwanzig" splits into 5 and 20; the limits on unit and tens reject pairs such as
    // "zwölfundzwanzig".
    const qsizetype und = word.indexOf(u"und");
    if (und < 0) return std::nullopt;
    const auto unit = words.constFind(word.first(und).toString());
    const auto tens = words.constFind(word.sliced(und + 3).toString());
    if (unit == words.cend() || tens == words.cend() || *unit > 9 || *tens < 20) return std::nullopt;
    return *unit + *tens;
}

QSet<QString> MeetingSummarizer::germanDecimalFigures(const QString& transcript) {
    QSet<QString> out;
    const QStringList words = letterWords(NotesText::lowerCased(transcript));
    // The bounds guarantee a neighbour on both sides of "komma". One word is read on each side:
    // "drei komma fünf" becomes "3,5" and so the forms "35" and "3.5".
    for (qsizetype i = 1; i + 1 < words.size(); ++i) {
        if (words[i] != u"komma") continue;
        const auto a = germanNumberValue(words[i - 1]);
        const auto b = germanNumberValue(words[i + 1]);
        if (a && b) out.unite(figureForms(QString::number(*a) + u',' + QString::number(*b)));
    }
    return out;
}

QSet<QString> MeetingSummarizer::englishNumberFigures(const QString& transcript) {
    QSet<QString> out;
    QStringList phrase;
    // Evaluates and empties the collected phrase. current holds the value below the next thousand
    // or million, total the finished thousands and millions, and group the number words since the
    // last scale. Besides the full value, the groups are reported as well: "two hundred and fifty"
    // yields 2, 50 and 250.
    const auto evaluate = [&] {
        qint64 total = 0, current = 0, group = 0;
        bool pending = false, seen = false, decimalMode = false, overflow = false;
        QString decimals;
        QStringList found;
        for (const QString& w : phrase) {
            if (w == u"and" || w == u"a") continue;
            if (w == u"point" || w == u"dot") {
                decimalMode = true;
                continue;
            }
            const auto number = englishNumberWords().constFind(w);
            // After "point" number words are strung together as digits, not added: "three point
            // two five" gives "3.25". Scale words are passed over here, so "two point five
            // million" gives 2 and 2.5, which matches a written "2.5 million".
            if (decimalMode) {
                if (number != englishNumberWords().cend()) decimals += QString::number(*number);
                continue;
            }
            if (const auto scale = englishScaleWords().constFind(w); scale != englishScaleWords().cend()) {
                if (pending) found << QString::number(group);
                // A scale with nothing before it counts once, so "a hundred" and "one hundred" are
                // both 100.
                const qint64 f = current >= 2 ? current : 1;
                qint64 product = 0;
                if (!mulChecked(*scale, f, product)) overflow = true;
                // "hundred" stays in current because a larger scale may still multiply it: in
                // "three hundred thousand" current becomes 300, then 300 * 1000 goes to total.
                // Larger scales are closed off at once and current restarts at zero.
                if (*scale == 100) {
                    current = product;
                } else {
                    if (!addChecked(total, product)) overflow = true;
                    current = 0;
                }
                group = 0;
                pending = false;
                seen = true;
            } else if (number != englishNumberWords().cend()) {
                if (!addChecked(current, *number) || !addChecked(group, *number)) overflow = true;
                pending = true;
                seen = true;
            }
        }
        phrase.clear();
        qint64 sum = total;
        // An overflow anywhere discards the whole phrase, partial groups included. Otherwise the
        // check itself adds current to sum.
        if (overflow || !addChecked(sum, current)) return;
        if (seen) {
            if (pending) found << QString::number(group);
            found << QString::number(sum);
        }
        while (decimals.endsWith(u'0')) decimals.chop(1);
        // Does not depend on seen, so "point five" alone still gives "0.5" without adding a "0".
        if (!decimals.isEmpty()) found << QString::number(sum) + u'.' + decimals;
        for (const QString& f : found) out.insert(f);
    };
    // An empty word comes from two breaks in a row and must not end the phrase. A word with no
    // role in a number does end it.
    const auto offer = [&](QString& word) {
        if (word.isEmpty()) return;
        if (englishNumberWords().contains(word) || englishScaleWords().contains(word) || word == u"and" ||
            word == u"a" || word == u"point" || word == u"dot") {
            phrase << word;
        } else {
            evaluate();
        }
        word.clear();
    };
    walkLetterWords(NotesText::lowerCased(transcript), [&](QString& word, QChar c) {
        // The word goes in before the break is judged, so in "twenty five, then" the "five" still
        // belongs to the phrase the comma closes. The null character at the end of the text closes
        // the last phrase.
        offer(word);
        if (!isPhraseSeparator(c)) evaluate();
    });
    return out;
}

// Builds the set that figures in the notes are checked against. German and English number words
// are both read whatever the language, and digits go through the same figureForms as the notes, so
// both sides use the same notation.
QSet<QString> MeetingSummarizer::transcriptFigures(const QString& transcript, const IcuRegex& pattern) {
    QSet<QString> out;
    for (const IcuRegex::Match& m : pattern.matches(transcript)) out.unite(figureForms(m.range.in(transcript)));
    for (const QString& w : letterWords(NotesText::lowerCased(transcript))) {
        if (const auto v = germanNumberValue(w)) out.insert(QString::number(*v));
    }
    out.unite(germanDecimalFigures(transcript));
    out.unite(englishNumberFigures(transcript));
    return out;
}

// Checks the first two dot-separated pieces for 1 to 31 and 1 to 12; a year behind them is ignored
// and month lengths are not checked. "31.12.2024" passes, "45.3" does not.
bool MeetingSummarizer::isDayMonth(QStringView text) {
    const QList<QStringView> pieces = text.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() < 2) return false;
    const auto read = [](QStringView piece) -> std::optional<int> {
        QStringView digits = piece;
        if (digits.startsWith(u'+') || digits.startsWith(u'-')) digits = digits.sliced(1);
        // Nine digits always fit an int, so toInt cannot overflow below.
        if (digits.isEmpty() || digits.size() > 9) return std::nullopt;
        for (QChar c : digits)
            if (c < u'0' || c > u'9') return std::nullopt;
        const int v = digits.toInt();
        return piece.startsWith(u'-') ? -v : v;
    };
    const auto day = read(pieces[0]);
    const auto month = read(pieces[1]);
    return day && month && *day >= 1 && *day <= 31 && *month >= 1 && *month <= 12;
}

QList<MeetingSummarizer::TextRange> MeetingSummarizer::protectedFigureRanges(QStringView text) {
    QList<TextRange> out;
    static const auto time = IcuRegex::compile(u"\\b\\d{1,2}:\\d{2}\\b");
    // The lookarounds keep the match from starting or stopping inside a longer number: "1.500" is
    // no date, because a digit would follow "1.50". isDayMonth then checks the values.
    static const auto date = IcuRegex::compile(u"(?<![\\d.])\\d{1,2}\\.\\d{1,2}(?:\\.\\d{2,4})?\\.?(?!\\d)");
    static const auto day = IcuRegex::compile(u"(?<![\\d.])\\d{1,2}\\.[ \\t]*(\\p{L}+)");
    if (time)
        for (const IcuRegex::Match& m : time->matches(text)) out << rangeOf(m.range);
    if (date)
        for (const IcuRegex::Match& m : date->matches(text))
            if (isDayMonth(m.range.in(text))) out << rangeOf(m.range);
    // A number with a dot is protected only if the word after it is in dateWords, so "12. März" is
    // skipped while "12. Punkt" is still judged.
    if (day)
        for (const IcuRegex::Match& m : day->matches(text))
            if (dateWords().contains(NotesText::lowerCased(m.groups[0].in(text)))) out << rangeOf(m.range);
    return out;
}

QList<MeetingSummarizer::TextRange> MeetingSummarizer::unsupportedFigureRanges(QStringView text, const IcuRegex& pattern,
                                                                               const QSet<QString>& supported) {
    const QList<TextRange> protectedRanges = protectedFigureRanges(text);
    QList<TextRange> out;
    for (const IcuRegex::Match& m : pattern.matches(text)) {
        const TextRange r = rangeOf(m.range);
        // Any overlap with a time or date exempts the figure, since the figure pattern may match
        // just a piece of one, such as the "14" in "14:30".
        if (std::any_of(protectedRanges.cbegin(), protectedRanges.cend(), [&](const TextRange& p) { return overlaps(r, p); }))
            continue;
        if (!figureForms(m.range.in(text)).intersects(supported)) out << r;
    }
    return out;
}

QList<MeetingSummarizer::TextRange> MeetingSummarizer::sentenceRanges(QStringView text) {
    if (text.isEmpty()) return {};
    // Punctuation right after a digit does not end a sentence, which keeps "3.5" and "12. März"
    // whole. Trailing blanks belong to the sentence before them, so the ranges join without gaps
    // and can be put together again.
    static const auto pattern = IcuRegex::compile(u"(?<![0-9])[.!?]+[ \\t]*");
    if (!pattern) return {TextRange{0, text.size()}};
    QList<TextRange> out;
    qsizetype from = 0;
    for (const IcuRegex::Match& m : pattern->matches(text)) {
        out << TextRange{from, m.range.end - from};
        from = m.range.end;
    }
    if (from < text.size()) out << TextRange{from, text.size() - from};
    return out;
}

// Finds the part to cut around a figure, with exactly one of its separators. The search starts
// outside the figure, so the comma in "3,5" is no border for that figure itself.
MeetingSummarizer::TextRange MeetingSummarizer::clauseRange(qsizetype start, qsizetype length, QStringView sentence) {
    const auto isSeparator = [](QChar c) { return c == u',' || c == u':' || c == u';'; };
    qsizetype clauseStart = 0;
    bool separatorBefore = false;
    for (qsizetype i = start - 1; i >= 0; --i) {
        if (isSeparator(sentence[i])) {
            clauseStart = i;
            separatorBefore = true;
            break;
        }
    }
    qsizetype end = -1;
    for (qsizetype i = start + length; i < sentence.size(); ++i) {
        if (!isSeparator(sentence[i])) continue;
        // With a separator in front, that one goes and the next stays: "We met, spent 500 euros,
        // and left." becomes "We met, and left." A first clause takes its following separator and
        // blanks along instead, so the rest does not start with a comma.
        if (separatorBefore) {
            end = i;
        } else {
            end = i + 1;
            while (end < sentence.size() && sentence[end] == u' ') ++end;
        }
        break;
    }
    if (end < 0) {
        // The sentence keeps its end punctuation.
        end = sentence.size();
        while (end > clauseStart && QStringView(u" \t!.?").contains(sentence[end - 1])) --end;
    }
    return closingBracketOffset(sentence, clauseStart, std::max<qsizetype>(0, end - clauseStart));
}

// Cuts the clauses that hold the given figures. An empty result tells stripUnsupportedFigures to
// leave out the whole sentence, for example when the figure sits in its only clause.
std::optional<QString> MeetingSummarizer::rewriteSentence(const QString& sentence, const QList<TextRange>& figures,
                                                          const IcuRegex& pattern, const QSet<QString>& supported) {
    QList<TextRange> clauses;
    for (const TextRange& figure : figures) {
        const TextRange c = clauseRange(figure.start, figure.length, sentence);
        if (c.length == 0 || isIncompleteClause(QStringView(sentence).first(c.start))) return std::nullopt;
        clauses << c;
    }
    QString out = sentence;
    // Two figures in one clause give the same range, which must be cut only once. Cutting from the
    // back keeps the offsets of the earlier ranges valid.
    const QList<TextRange> kept = nonOverlappingRanges(clauses);
    for (auto it = kept.crbegin(); it != kept.crend(); ++it) out.remove(it->start, it->length);
    static const auto blankBeforePunctuation = IcuRegex::compile(u"[ \\t]+([.,;:!?])");
    out = cleaned(out, blankBeforePunctuation, QStringLiteral("$1"));
    // The result is judged again because a cut joins the text on both sides and changes what
    // stands next to the remaining figures.
    if (!NotesText::containsLetter(out) || !unsupportedFigureRanges(out, pattern, supported).isEmpty())
        return std::nullopt;
    return out;
}

// Works line by line, then sentence by sentence, and cuts as little as it can: first the clause,
// then the sentence, then the line. Without a usable transcript or figure pattern the text comes
// back unchanged. droppedLines is only counted up, never reset, so the caller sets its start
// value.
QString MeetingSummarizer::stripUnsupportedFigures(const QString& text, const std::optional<QString>& transcript,
                                                   int& droppedLines, const std::optional<QString>& language) {
    if (!transcript || transcript->trimmed().isEmpty()) return text;
    const auto figure = IcuRegex::compile(figurePatternText());
    if (!figure) return text;
    std::optional<QString> code;
    if (language) {
        code = LanguageMismatchDetector::normalizedCode(*language);
    } else if (const auto detected = LanguageMismatchDetector::detectTextLanguage(*transcript)) {
        code = detected->first;
    }
    // The number words cover German and English only; in another language spoken numbers would
    // look unsupported. If the language stays unknown, the check still runs.
    if (code && *code != u"de" && *code != u"en") return text;
    const QSet<QString> supported = transcriptFigures(*transcript, *figure);
    // With no figure found in the transcript there is nothing to compare with, and every judged
    // figure would be removed.
    if (supported.isEmpty()) return text;

    const auto prefixPattern = IcuRegex::compile(QString::fromUtf8("^[ \\t]*(?:[-*\xE2\x80\xA2][ \\t]+)?(?:\\d{1,3}[.)][ \\t]+)?"));
    const auto doubleBlanks = IcuRegex::compile(u"[ \\t]{2,}");
    const auto blankBeforePunctuation = IcuRegex::compile(u"[ \\t]+([.,;:!?])");
    const auto trailingBlanks = IcuRegex::compile(u"[ \\t]+$");
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Lines without an unsupported figure, blank ones included, are kept exactly and skip the
        // whitespace cleanup.
        if (unsupportedFigureRanges(line, *figure, supported).isEmpty()) {
            out << line;
            continue;
        }
        qsizetype prefixLength = 0;
        // Indentation, bullet and list number are set aside, so the "3." of a numbered item may
        // get the line this far but is not judged as a figure below.
        if (prefixPattern)
            if (const auto m = prefixPattern->firstMatch(line)) prefixLength = m->range.end;
        const QString rest = line.sliced(prefixLength);
        QString rebuilt = line.first(prefixLength);
        for (const TextRange& r : sentenceRanges(rest)) {
            const QString sentence = rest.sliced(r.start, r.length);
            // Computed anew because rewriteSentence needs offsets relative to this sentence, not
            // to the line.
            const QList<TextRange> figures = unsupportedFigureRanges(sentence, *figure, supported);
            if (figures.isEmpty()) {
                rebuilt += sentence;
            } else if (const auto repaired = rewriteSentence(sentence, figures, *figure, supported)) {
                rebuilt += *repaired;
            }
        }
        rebuilt = cleaned(rebuilt, doubleBlanks, QStringLiteral(" "));
        rebuilt = cleaned(rebuilt, blankBeforePunctuation, QStringLiteral("$1"));
        rebuilt = cleaned(rebuilt, trailingBlanks, QString());
        // A line left with just its bullet or number has no letters and is dropped with its line
        // break.
        if (NotesText::containsLetter(rebuilt)) {
            out << rebuilt;
        } else {
            ++droppedLines;
        }
    }
    return out.join(QLatin1Char('\n'));
}

}  // namespace mb
