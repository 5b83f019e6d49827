/*
 * Reduces a model's answer to the text itself through a fixed chain of removals, each working on
 * what the previous one left. The speaker's original text takes part in three places: it can
 * protect an opener such as "Sure", it can protect a lone quotation mark, and it is the result
 * when the answer holds nothing but spaces and quotes. The word tables and patterns are built on
 * first use and only read afterwards.
 */
#include "cleanup/PostProcessLLMOutput.h"

#include "platform/log/Logger.h"
#include "platform/regex/IcuRegex.h"
#include "platform/text/Graphemes.h"

#include <QStringList>

namespace mb {

namespace {

const QString& quoteMarks() {
    static const QString marks = QStringLiteral("\"„“”«»");
    return marks;
}

// The apostrophe is not among these marks, so callers that care about single quotes test for it
// themselves.
bool isQuoteMark(QChar c) { return quoteMarks().contains(c); }

// Entries must be lower case, because the input is lowered before the comparison.
const QStringList& inputOpenerWords() {
    static const QStringList words = {"klar",   "natürlich", "sicher",      "sicherlich", "gern",      "gerne",
                                      "selbstverständlich",  "ergebnis",    "ausgabe",    "übersetzung", "sure",
                                      "certainly", "of course", "result",   "output",     "translation"};
    return words;
}

// Each entry ends in a colon, so a sentence that merely begins with the same words is left alone.
// Apostrophes are written straight, as the folded text has them.
const QStringList& preamblePhrases() {
    static const QStringList phrases = {
        "Sure, here's the corrected text:", "Sure, here is the corrected text:", "Here's the corrected text:",
        "Here is the corrected text:",      "Here is the corrected version:",    "Here's the corrected version:",
        "Here is the processed text:",      "Here's the processed text:",        "Here is the cleaned-up text:",
        "Here's the cleaned-up text:",      "Here is the cleaned up text:",      "Here is the cleaned text:",
        "Here's the cleaned text:",         "Here's the cleaned up text:",       "Here is the cleaned-up version:",
        "Here's the cleaned-up version:",   "Here is the translation:",          "Here's the translation:",
        "Here is the translated text:",     "Here's the translated text:",       "Translated text:",
        "Here is the fixed text:",          "Here's the fixed text:",            "Corrected text:",
        "Corrected version:",               "Processed text:",                   "Cleaned text:",
        "Cleaned-up text:",                 "Fixed text:",                       "The corrected text is:",
        "The corrected text:",              "The cleaned text:",                 "The processed text:",
        "Here you go:",                     "Here it is:"};
    return phrases;
}

// The punctuation belongs to the entry: "Sure," is an opener, while "Surely" is not.
const QStringList& shortPreambleOpeners() {
    static const QStringList openers = {"Sure!",      "Sure,",      "Sure.",      "Certainly!", "Certainly,", "Certainly.",
                                        "Of course!", "Of course,", "Of course.", "Output:",    "Result:",    "Translation:"};
    return openers;
}

// Callers use the position in this array, and the order counts: closed think blocks go before the
// unclosed one, which would otherwise swallow the answer behind a closed block. The fourth pattern
// ends at a blank line followed by something other than a list item or indentation; the fifth
// detects a heading for which no such end was found.
const IcuRegex& regex(int which) {
    static const IcuRegex patterns[] = {
        *IcuRegex::compile(uR"(<think>[\s\S]*?</think>)"),
        *IcuRegex::compile(uR"(<think>[\s\S]*$)"),
        *IcuRegex::compile(uR"(<\|channel>[\s\S]*?(<channel\|>|$))"),
        *IcuRegex::compile(uR"(^thinking process:[\s\S]*?(?=\n\n[^*\d\s-]))", IcuRegex::caseInsensitive),
        *IcuRegex::compile(uR"(^thinking process:)", IcuRegex::caseInsensitive),
    };
    return patterns[which];
}

// Apostrophes folded so "Here’s" matches the stored "Here's"; the length stays the same.
QString foldApostrophes(QString s) { return s.replace(QChar(0x2019), QLatin1Char('\'')); }

// The first entry the text begins with, compared in lower case.
const QString* leadingEntry(const QString& folded, const QStringList& table) {
    for (const QString& entry : table)
        if (folded.startsWith(entry, Qt::CaseInsensitive)) return &entry;
    return nullptr;
}

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool startsWithInputOpener(const QString& original) {
    const QString k = original.trimmed().toLower();
    for (const QString& word : inputOpenerWords()) {
        if (!k.startsWith(word)) continue;
        if (k.size() == word.size()) return true;
        const QChar next = k.at(word.size());
        // The word must end here, so "Sicherheit" does not count as "sicher". The search goes on
        // after a miss, which lets "gerne" match its own entry after failing on "gern".
        if (next.isSpace() || QStringLiteral(",.!:?").contains(next)) return true;
    }
    return false;
}

// One round of preamble removal; false when nothing was removed.
bool stripPreamble(QString& s, bool inputOpener) {
    const QString t = s.trimmed();
    const QString k = foldApostrophes(t);
    if (const QString* phrase = leadingEntry(k, preamblePhrases())) {
        // Cuts the unfolded text, so curly apostrophes in the remainder survive; equal lengths
        // make the phrase's size valid for both.
        s = t.mid(phrase->size());
        return true;
    }
    const QString* opener = leadingEntry(k, shortPreambleOpeners());
    if (!opener) return false;
    const QString r = t.mid(opener->size());
    const QString rk = foldApostrophes(r.trimmed());
    const bool phraseLed = leadingEntry(rk, preamblePhrases()) != nullptr;
    qsizetype lineEnd = 0;
    while (lineEnd < r.size() && !isLineBreak(r.at(lineEnd))) ++lineEnd;
    const bool lineHasText = !r.left(lineEnd).trimmed().isEmpty();
    // An opener that starts a real sentence stays, and so does one alone on its line when
    // nothing would remain or the speaker began the same way.
    if (!phraseLed && (lineHasText || rk.isEmpty() || inputOpener)) return false;
    s = r;
    return true;
}

QString trimSpacesAndTabs(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && (s.at(b) == ' ' || s.at(b) == '\t')) ++b;
    while (e > b && (s.at(e - 1) == ' ' || s.at(e - 1) == '\t')) --e;
    return s.mid(b, e - b);
}

// Compares the first two non-empty lines without their outer spaces and tabs. "A, A, B" becomes
// "A, B", "A, A, A" becomes a single "A", and "A, B, B" is unchanged because only the first line
// is tested for repetition.
QString dropRepeatedFirstLine(const QString& s) {
    QStringList pieces = s.split(QLatin1Char('\n'));
    QList<qsizetype> nonEmpty;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        if (!pieces[i].isEmpty()) nonEmpty.append(i);
    if (nonEmpty.size() < 2) return s;
    const QString first = trimSpacesAndTabs(pieces[nonEmpty[0]]);
    if (trimSpacesAndTabs(pieces[nonEmpty[1]]) != first) return s;
    bool allEqual = true;
    for (qsizetype i : nonEmpty) allEqual = allEqual && trimSpacesAndTabs(pieces[i]) == first;
    if (allEqual) return pieces[nonEmpty[0]];
    pieces.removeAt(nonEmpty[1]);
    return pieces.join(QLatin1Char('\n'));
}

bool hasSubstance(const QString& t) {
    for (QChar c : t)
        if (!c.isSpace() && c != '\'' && !isQuoteMark(c)) return true;
    return false;
}

}  // namespace

QString stripUnpairedQuote(const QString& s, const QString& original) {
    if (s.size() < 2) return s;
    for (QChar c : original)
        if (isQuoteMark(c)) return s;
    int marks = 0;
    for (QChar c : s) marks += isQuoteMark(c) ? 1 : 0;
    // Two or more marks may form a quotation, so only a single one is treated as stray.
    if (marks != 1) return s;
    const QChar first = s.front(), last = s.back();
    if (isQuoteMark(last) && !isQuoteMark(first) && first != '\'') {
        if (last == '"') {
            // Reads whole code points, since a digit outside the basic plane takes two QChars. The
            // range test covers the three adjacent number categories, so 27" keeps its mark while
            // Hello" loses it.
            const QList<uint> scalars = s.chopped(1).toUcs4();
            if (!scalars.isEmpty() && QChar::category(char32_t(scalars.back())) >= QChar::Number_DecimalDigit &&
                QChar::category(char32_t(scalars.back())) <= QChar::Number_Other)
                return s;
        }
        return s.chopped(1).trimmed();
    }
    if (isQuoteMark(first) && !isQuoteMark(last) && last != '\'') return s.mid(1).trimmed();
    return s;
}

QString stripControlCharacters(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Working on code points keeps surrogate pairs together. A carriage return is dropped, so a CR
    // LF pair becomes a plain line feed.
    for (char32_t c : text.toUcs4()) {
        if (c == 9 || c == 10 || (c >= 32 && (c < 127 || c > 159))) out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString postProcessLLMOutput(const QString& output, const QString& original) {
    QString s = output;
    for (int i = 0; i < 4; ++i) s = regex(i).replaceAll(s, u"");
    // The heading is still there, so no end of the reasoning was found and nothing after it can be
    // told apart as the answer; clearing leads to the fallback below.
    if (regex(4).find(s)) s.clear();
    for (const char* marker : {"<|end|>", "<|endoftext|>", "<|im_end|>", "<|eot_id|>", "</s>"})
        s.remove(QLatin1String(marker));
    const bool inputOpener = startsWithInputOpener(original);
    // Preambles can be stacked, so rounds repeat until one removes nothing. Each successful round
    // shortens the text, which ends the loop.
    while (stripPreamble(s, inputOpener)) {
    }
    s = s.trimmed();
    // A lone quote character both starts and ends the text, hence the size check before the inner
    // part is taken.
    if (!s.isEmpty() && ((s.startsWith('"') && s.endsWith('"')) || (s.startsWith('\'') && s.endsWith('\''))))
        s = s.size() < 2 ? QString() : s.mid(1, s.size() - 2);
    // Runs after the outer pair is gone, so that pair does not hide a stray mark by raising the
    // count.
    s = stripUnpairedQuote(s, original);
    while (s.startsWith(QLatin1Char('\n'))) s.remove(0, 1);
    s = dropRepeatedFirstLine(s);
    const QString t = s.trimmed();
    if (hasSubstance(t)) return t;
    // Only the length is logged, not the speaker's words.
    Logger::model().error(
        "postProcessLLMOutput stripped output to empty or quote-only — returning pre-clean original ({} chars)",
        Graphemes::count(original));
    return original;
}

}  // namespace mb
