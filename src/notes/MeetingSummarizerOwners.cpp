// Speaker names of the extracted parts, tasks moved to the participant a speaker addressed,
// and the check that a task's quote and owner occur in the part the model was shown.
#include "notes/MeetingSummarizer.h"

#include "notes/NotesText.h"
#include "platform/text/Graphemes.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace mb {

namespace {

// Corrects and checks the owners of extracted tasks against what was said. postProcessPart matches
// each task's quote to the speaker lines of its part and, if the speaker addressed someone by
// name, moves the task from the speaker to that person. checkEvidence drops tasks whose quote and
// wording are both missing from the part, and clears owners whose name is not found there. Both
// compare lowercased word lists through significantWords and commonSubsequenceLength, so small
// wording changes are tolerated. Nothing is kept between calls except constant word sets and
// patterns, and callers get changed copies.
constexpr auto u8 = &NotesText::u8;
constexpr auto wordSet = &NotesText::wordSet;

const QSet<QString>& addresseeLanguages() {
    static const QSet<QString> s = wordSet("de en fr nl");
    return s;
}
const QSet<QString>& firstPersonWords() {
    static const QSet<QString> s = wordSet("ich ichs wir i we je j nous ik wij");
    return s;
}
const QList<std::pair<QString, QString>>& firstPersonPairs() {
    static const QList<std::pair<QString, QString>> pairs = [] {
        QList<std::pair<QString, QString>> out;
        for (const char* p : {"let s", "let us", "lass uns", "lasst uns", "let me", "want me", "lass mich",
                              "lasst mich", "laisse moi", "laissez moi", "laat me", "laat mij"}) {
            // Each entry must be two words with one space between them, because both halves are
            // read without a check.
            const QStringList w = u8(p).split(QLatin1Char(' '));
            out.append({w[0], w[1]});
        }
        return out;
    }();
    return pairs;
}
const QSet<QString>& sentenceAbbreviations() {
    // Written without the period and in lowercase, as endsSentence looks them up.
    static const QSet<QString> s = wordSet("dr prof hr fr nr mr mrs ms st ca bzw vgl");
    return s;
}
const QSet<QString>& placeholderNames() {
    static const QSet<QString> s = wordSet("none null unknown");
    return s;
}
const QSet<QString>& ownerTitles() {
    // Titles say nothing about who is meant, so they are left out when names are compared: "Herr
    // Müller" is looked for as "müller" only.
    static const QSet<QString> s = wordSet(
        "herr herrn frau fräulein dr prof doktor professor mag ing dipl mr mrs ms miss mister sir madam monsieur "
        "madame mme mlle señor señora sr sra srta don doña signor signore signora sig dott dottor dottore "
        "dottoressa meneer mevrouw mevr dhr senhor senhora pan pani");
    return s;
}

struct CodePoint {
    char32_t value;
    qsizetype length;
};

// Needs i below the size. An unpaired surrogate comes back as itself with length 1, so loops that
// step by the length still advance.
CodePoint codePointAt(QStringView s, qsizetype i) {
    if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(s[i], s[i + 1]), 2};
    return {s[i].unicode(), 1};
}

// The mirror of codePointAt for walking backwards; end must be at least 1.
CodePoint codePointBefore(QStringView s, qsizetype end) {
    if (end >= 2 && s[end - 1].isLowSurrogate() && s[end - 2].isHighSurrogate())
        return {QChar::surrogateToUcs4(s[end - 2], s[end - 1]), 2};
    return {s[end - 1].unicode(), 1};
}

// Unlike isLetterOrNumber, this also accepts combining marks, so nameKey does not cut an accent
// off the end of a decomposed name.
bool isAlphanumeric(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; }
bool isLetterOrNumber(char32_t c) { return NotesText::isLetter(c) || NotesText::isNumber(c); }



QString collapsed(const QString& text) { return MeetingSummarizer::whitespaceWords(text).join(QLatin1Char(' ')); }


// Upper-cased name key: how owners are tested for a speaker label.
QString labelKey(const QString& owner) { return MeetingSummarizer::nameKey(owner).toUpper(); }

// Accepts a name only if it tells more than the label does. For label "S1", the names "unknown",
// "s1" and "S2" are all refused, as is blank text.
bool passesSpeakerFilter(const QString& label, const QString& name) {
    if (!MeetingSummarizer::isSpeakerLabel(label)) return false;
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return false;
    if (placeholderNames().contains(NotesText::lowerCased(trimmed))) return false;
    const QString upper = trimmed.toUpper();
    return upper != label.toUpper() && !MeetingSummarizer::isSpeakerLabel(upper);
}

const std::optional<IcuRegex>& speakerLinePattern() {
    static const std::optional<IcuRegex> p = IcuRegex::compile(u"^\\s*(S\\d+)\\s*:\\s*(.*)$");
    return p;
}

// Takes a single word, with at most one hyphenated part, that opens the sentence and is followed
// by a comma, as in "Anna-Lena, ...". It also takes "Okay, ...", which is why postProcessPart
// checks the word against known names.
const std::optional<IcuRegex>& addresseePattern() {
    static const std::optional<IcuRegex> p = IcuRegex::compile(
        u"^[\"'\u201E\u201C\u00BB\u00AB(]*([^\\W\\d_][^\\W_]*(?:-[^\\W\\d_]+)?)\\s*,");
    return p;
}

// Counts user-visible characters rather than code units, in line with Graphemes::count in
// checkEvidence.
int commonPrefixCharacters(const QString& a, const QString& b) {
    const QStringList ca = Graphemes::split(a);
    const QStringList cb = Graphemes::split(b);
    int n = 0;
    while (n < ca.size() && n < cb.size() && ca[n] == cb[n]) ++n;
    return n;
}

}  // namespace

// ---- Word and name tools ----

QString MeetingSummarizer::nameKey(QStringView text) {
    const QString joined = whitespaceWords(NotesText::lowerCased(text)).join(QLatin1Char(' '));
    QStringView v(joined);
    while (!v.isEmpty()) {
        const CodePoint c = codePointAt(v, 0);
        if (isAlphanumeric(c.value)) break;
        v = v.sliced(c.length);
    }
    while (!v.isEmpty()) {
        const CodePoint c = codePointBefore(v, v.size());
        if (isAlphanumeric(c.value)) break;
        v.chop(c.length);
    }
    return v.toString();
}

// Needs a capital S and at least one ASCII digit; callers with free text must upper-case it first,
// as labelKey does.
bool MeetingSummarizer::isSpeakerLabel(QStringView text) {
    if (text.size() < 2 || text[0] != u'S') return false;
    return std::all_of(text.begin() + 1, text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool MeetingSummarizer::endsSentence(QStringView text) {
    if (text.isEmpty()) return false;
    const QChar last = text.back();
    if (last == u'!' || last == u'?' || last == QChar(0x2026) || last == u';') return true;
    if (last != u'.') return false;
    qsizetype start = text.size() - 1;
    while (start > 0) {
        const CodePoint c = codePointBefore(text, start);
        if (!isLetterOrNumber(c.value)) break;
        start -= c.length;
    }
    const QStringView run = text.sliced(start, text.size() - 1 - start);
    // Nothing word-like stands right before the period, as in "..." or ").", so there is no
    // abbreviation to consider.
    if (run.isEmpty()) return true;
    bool allNumeric = true;
    for (qsizetype i = 0; i < run.size();) {
        const CodePoint c = codePointAt(run, i);
        if (!NotesText::isNumber(c.value)) allNumeric = false;
        i += c.length;
    }
    // "3." may be an ordinal and a single letter as in "B." an initial or part of an abbreviation,
    // so neither closes a sentence.
    if (allNumeric) return false;
    if (NotesText::characterCount(run) == 1) return false;
    return !sentenceAbbreviations().contains(NotesText::lowerCased(run));
}

// Cuts only at white space after an ended sentence, so "15.30" stays whole. The result has at
// least one entry, even for empty text, and addressedParticipant relies on that when it indexes
// the list.
QStringList MeetingSummarizer::splitSentences(const QString& text) {
    QStringList out;
    QString current;
    for (qsizetype i = 0; i < text.size();) {
        if (text[i].isSpace() && endsSentence(current)) {
            while (i < text.size() && text[i].isSpace()) ++i;
            out << current;
            current.clear();
            continue;
        }
        current += text[i];
        ++i;
    }
    out << current;
    return out;
}

// Lets inflected forms match: "send" fits "sending", while "the" and "then" do not match because
// the shorter word has under four characters.
bool MeetingSummarizer::wordsMatch(QStringView a, QStringView b) {
    if (a == b) return true;
    // A prefix is the shorter word in code units and in characters alike.
    const QStringView shorter = a.size() <= b.size() ? a : b;
    const QStringView longer = a.size() <= b.size() ? b : a;
    return shorter.size() >= 4 && longer.startsWith(shorter) && NotesText::characterCount(shorter) >= 4;
}

// Counts the words of a that occur in b in the same order, with gaps allowed. "send report"
// against "sending the report" gives 2. One row is enough because diagonal keeps the value that
// the current step overwrites.
int MeetingSummarizer::commonSubsequenceLength(const QStringList& a, const QStringList& b) {
    std::vector<int> row(size_t(b.size()) + 1, 0);
    for (const QString& x : a) {
        int diagonal = 0;  // the previous row's value one column to the left
        for (qsizetype j = 0; j < b.size(); ++j) {
            const int above = row[size_t(j) + 1];
            row[size_t(j) + 1] = wordsMatch(x, b[j]) ? diagonal + 1 : std::max(above, row[size_t(j)]);
            diagonal = above;
        }
    }
    return row.back();
}

QStringList MeetingSummarizer::significantWords(const QStringList& words) {
    QStringList out;
    for (const QString& w : words)
        if (NotesText::characterCount(w) > 3 || NotesText::containsNumber(w)) out << w;
    // If every word is short, all are kept; an empty list would make any later share-of-words test
    // pass.
    return out.isEmpty() ? words : out;
}

// Joins the words from sentence start to the end, so a quote that runs over a sentence border is
// still counted in full.
int MeetingSummarizer::sentenceMatchCount(int start, const QStringList& words, const QStringList& sentences) {
    QStringList all;
    for (qsizetype i = start; i < sentences.size(); ++i) all += lowercasedWords(sentences[i]);
    return commonSubsequenceLength(words, all);
}

bool MeetingSummarizer::speaksInFirstPerson(const QStringList& words) {
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (firstPersonWords().contains(words[i])) return true;
        if (i + 1 < words.size())
            for (const auto& [first, second] : firstPersonPairs())
                if (words[i] == first && words[i + 1] == second) return true;
    }
    return false;
}

// ---- Speaker names ----

QList<MeetingSummarizer::SpeakerLine> MeetingSummarizer::parseSpeakerLines(const QString& transcript) {
    QList<SpeakerLine> out;
    const auto& pattern = speakerLinePattern();
    // Without the pattern no line is recognised, and postProcessPart then leaves the owners as
    // they are.
    if (!pattern) return out;
    for (const QString& line : NotesText::splitLines(transcript)) {
        const auto m = pattern->firstMatch(line);
        // A line with no label of its own is skipped, not added to the speaker before it.
        if (!m) continue;
        SpeakerLine s;
        s.label = m->groups[0].in(line).toString();
        s.text = m->groups[1].in(line).toString();
        s.words = lowercasedWords(s.text);
        out << s;
    }
    return out;
}

// Gathers accepted speaker names first and then owners that are not labels. Duplicates stay in;
// expandToFullName sorts them out by key.
QStringList MeetingSummarizer::collectKnownNames(const QList<Extraction>& extractions) {
    QStringList names;
    for (const Extraction& e : extractions)
        for (auto it = e.speakers.constBegin(); it != e.speakers.constEnd(); ++it)
            if (passesSpeakerFilter(it.key(), it.value())) names << it.value().trimmed();
    for (const Extraction& e : extractions)
        for (const ExtractedItem& item : e.actionItems)
            if (!item.owner.isEmpty() && !isSpeakerLabel(labelKey(item.owner))) names << item.owner;
    return names;
}

// Each extraction votes for its label's name by exact trimmed spelling. Two votes for "Anna" and
// one for "Anne" give "Anna"; with one each there is no winner and the label is left out.
QMap<QString, QString> MeetingSummarizer::resolveSpeakerNames(const QList<Extraction>& extractions) {
    QMap<QString, QMap<QString, int>> votes;
    for (const Extraction& e : extractions)
        for (auto it = e.speakers.constBegin(); it != e.speakers.constEnd(); ++it)
            if (passesSpeakerFilter(it.key(), it.value())) ++votes[it.key()][it.value().trimmed()];
    QMap<QString, QString> out;
    for (auto it = votes.constBegin(); it != votes.constEnd(); ++it) {
        int best = 0;
        QStringList leaders;
        for (auto v = it->constBegin(); v != it->constEnd(); ++v) {
            if (v.value() > best) {
                best = v.value();
                leaders = {v.key()};
            } else if (v.value() == best) {
                leaders << v.key();
            }
        }
        if (leaders.size() == 1) out.insert(it.key(), leaders.front());
    }
    return out;
}

std::optional<QString> MeetingSummarizer::addressedParticipant(const QStringList& evidenceWords,
                                                               const QString& lineText) {
    const QStringList sentences = splitSentences(lineText.trimmed());
    const int full = sentenceMatchCount(0, evidenceWords, sentences);
    int match = 0;
    // Searches from the end for the latest sentence from which the full count is still reached,
    // which is where the quote begins. With "Guten Morgen. Anna, schick den Bericht." and the
    // quote "schick den Bericht", the count is 3 from sentence 1 on, so match is 1. Sentence 0
    // gives the full count by definition, so the search succeeds.
    for (int i = int(sentences.size()) - 1; i >= 0; --i) {
        if (sentenceMatchCount(i, evidenceWords, sentences) == full) {
            match = i;
            break;
        }
    }
    // If an earlier sentence holds the whole quote too, it is unclear which one was meant, so no
    // addressee is given.
    for (int j = 0; j < match; ++j)
        if (commonSubsequenceLength(evidenceWords, lowercasedWords(sentences[j])) == evidenceWords.size())
            return std::nullopt;
    const auto& pattern = addresseePattern();
    if (!pattern) return std::nullopt;
    const QString& sentence = sentences[match];
    const auto m = pattern->firstMatch(sentence);
    if (!m) return std::nullopt;
    const QString name = m->groups[0].in(sentence).toString();
    const QStringList rest = lowercasedWords(sentence).mid(lowercasedWords(name).size());
    // In "Anna, ich schicke dir das" the speaker keeps the work, although Anna is addressed.
    if (speaksInFirstPerson(rest) || speaksInFirstPerson(evidenceWords)) return std::nullopt;
    return name;
}

// Finds the one longer known name that contains all the given words. "Anna" becomes "Anna Müller"
// if that is the only candidate; with "Anna Schmidt" known as well the result is empty and the
// caller keeps the short form. Spellings with the same nameKey count once, and the first is
// returned.
std::optional<QString> MeetingSummarizer::expandToFullName(const QStringList& nameWords,
                                                           const QStringList& knownNames) {
    QStringList keys;
    QString first;
    for (const QString& known : knownNames) {
        const QStringList words = lowercasedWords(known);
        if (words.size() <= nameWords.size()) continue;
        if (!std::all_of(nameWords.begin(), nameWords.end(), [&](const QString& w) { return words.contains(w); }))
            continue;
        const QString key = nameKey(known);
        if (keys.contains(key)) continue;
        if (keys.isEmpty()) first = known;
        keys << key;
    }
    if (keys.size() == 1) return first;
    return std::nullopt;
}

QList<MeetingSummarizer::Extraction> MeetingSummarizer::postProcessPart(const QList<Extraction>& extractions,
                                                                        const QString& transcript,
                                                                        const QStringList& parts,
                                                                        const std::optional<QString>& languageCode) {
    if (!languageCode) return extractions;
    // The first-person lists and the comma pattern serve these languages only, so others pass
    // through untouched.
    if (!addresseeLanguages().contains(LanguageMismatchDetector::normalizedCode(languageCode->trimmed())))
        return extractions;
    if (extractions.isEmpty()) return extractions;

    const QList<SpeakerLine> lines = parseSpeakerLines(transcript);
    const QStringList knownNames = collectKnownNames(extractions);
    QSet<QString> knownNameWords;
    // Single characters and titles are left out, or an initial or a "Herr," could pass for a known
    // participant.
    for (const QString& name : knownNames)
        for (const QString& w : lowercasedWords(name))
            if (NotesText::characterCount(w) > 1 && !ownerTitles().contains(w)) knownNameWords.insert(w);
    const QMap<QString, QString> speakerNames = resolveSpeakerNames(extractions);

    QStringList lineKeys;
    // The first 40 characters identify a line, so one cut off at the end of a part is still found
    // there.
    for (const SpeakerLine& line : lines) lineKeys << Graphemes::prefix(collapsed(line.text), 40);
    // Holds pointers into lines, which therefore must stay unchanged and alive until the loop
    // below ends.
    QList<QList<const SpeakerLine*>> partLines(parts.size());
    for (qsizetype k = 0; k < parts.size(); ++k) {
        // The last 80 words of the previous part are put in front, so a line that began shortly
        // before the cut is assigned to this part as well.
        const QString search =
            collapsed((k > 0 ? MeetingSummarizer::lastWords(parts[k - 1], 80) : QString()) + u8(" ") + parts[k]);
        for (qsizetype l = 0; l < lines.size(); ++l)
            if (search.contains(lineKeys[l])) partLines[k] << &lines[l];
    }

    QList<Extraction> out = extractions;
    for (Extraction& e : out) {
        for (ExtractedItem& item : e.actionItems) {
            const QStringList evidence = lowercasedWords(item.evidenceQuote);
            // Part numbers start at 1. A task without a quote or with a number outside the list
            // keeps its owner.
            if (evidence.isEmpty() || item.part - 1 < 0 || item.part - 1 >= parts.size()) continue;
            const QStringList significant = significantWords(evidence);
            QList<const SpeakerLine*> matching;
            // Four of five significant words are enough, but with four words 0.8 gives 3.2, so all
            // of them must match.
            for (const SpeakerLine* line : partLines[item.part - 1])
                if (commonSubsequenceLength(significant, line->words) >= 0.8 * double(significant.size()))
                    matching << line;
            if (matching.isEmpty()) continue;
            const QString label = matching.front()->label;
            // If the quote fits lines of different speakers, it is open who handed out the task.
            if (!std::all_of(matching.begin(), matching.end(), [&](const SpeakerLine* l) { return l->label == label; }))
                continue;
            std::optional<QString> name;
            bool agreed = true;
            for (const SpeakerLine* line : matching) {
                const auto n = addressedParticipant(evidence, line->text);
                // Each matching line has to name the same addressee in the same spelling; one line
                // without an addressee stops the change.
                if (!n || (name && *name != *n)) {
                    agreed = false;
                    break;
                }
                name = n;
            }
            if (!agreed || !name) continue;
            const QStringList nameWords = lowercasedWords(*name);
            if (nameWords.isEmpty() || knownNameWords.isEmpty()) continue;
            if (!std::all_of(nameWords.begin(), nameWords.end(), [&](const QString& w) { return knownNameWords.contains(w); }))
                continue;
            const QString newOwner = expandToFullName(nameWords, knownNames).value_or(*name);
            const QString ownerKey = nameKey(item.owner);
            if (nameKey(newOwner) == ownerKey) continue;
            const bool recordedLabel = ownerKey.toUpper() == label;
            const bool recordedSpeaker = speakerNames.contains(label) && nameKey(speakerNames.value(label)) == ownerKey;
            // Only an owner that is the speaker, by label or by resolved name, is replaced. When
            // S1 says "Anna, schick den Bericht" and the owner is "S1", it becomes Anna; a task
            // recorded for a third person stays there.
            if (recordedLabel || recordedSpeaker) item.owner = newOwner;
        }
    }
    return out;
}

// ---- Evidence check ----

bool MeetingSummarizer::isMostlyUnspacedScript(QStringView text) {
    static const std::pair<char32_t, char32_t> ranges[] = {
        {0x0E00, 0x0EFF}, {0x1000, 0x109F}, {0x1100, 0x11FF}, {0x1780, 0x17FF}, {0x3040, 0x30FF},
        {0x3130, 0x318F}, {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF},
        {0x20000, 0x2FFFF}, {0xAC00, 0xD7AF}, {0xFF66, 0xFF9F},
    };
    qsizetype letters = 0, unspaced = 0;
    for (qsizetype i = 0; i < text.size();) {
        const CodePoint c = codePointAt(text, i);
        i += c.length;
        if (!NotesText::isLetter(c.value)) continue;
        ++letters;
        for (const auto& [from, to] : ranges)
            if (c.value >= from && c.value <= to) {
                ++unspaced;
                // Each letter is counted once.
                break;
            }
    }
    // A fifth is already enough: 2 such letters among 10 return true. Text without letters returns
    // false.
    return letters > 0 && 0.2 * double(letters) <= double(unspaced);
}

// Ignores word order, unlike commonSubsequenceLength. No words count as fully covered, so
// checkEvidence does not drop a task for having an empty text.
double MeetingSummarizer::taskWordCoverage(const QStringList& words, const QStringList& in) {
    if (words.isEmpty()) return 1.0;
    qsizetype hits = 0;
    for (const QString& w : words)
        if (std::any_of(in.begin(), in.end(), [&](const QString& t) { return wordsMatch(w, t); })) ++hits;
    return double(hits) / double(words.size());
}

// Returns lowercased words that begin with a capital: first all of them, then those not at a
// sentence start, where a capital says little. "Morgen kommt Anna." gives "morgen" and "anna" in
// the first set and only "anna" in the second.
std::pair<QSet<QString>, QSet<QString>> MeetingSummarizer::capitalizedWords(QStringView text) {
    QSet<QString> all, inside;
    bool sentenceStart = true;
    qsizetype start = -1;
    auto finish = [&](qsizetype end) {
        const QStringView word = text.sliced(start, end - start);
        if (u_isupper(UChar32(codePointAt(word, 0).value))) {
            const QString lower = NotesText::lowerCased(word);
            all.insert(lower);
            if (!sentenceStart) inside.insert(lower);
        }
        sentenceStart = false;
        start = -1;
    };
    for (qsizetype i = 0; i < text.size();) {
        const CodePoint c = codePointAt(text, i);
        // A combining mark continues a word but cannot begin one.
        const bool inWord = isLetterOrNumber(c.value) || (start >= 0 && (U_GET_GC_MASK(UChar32(c.value)) & U_GC_M_MASK));
        if (inWord && start < 0) start = i;
        if (!inWord) {
            // The word has to be closed before the mark is looked at, because finish resets
            // sentenceStart.
            if (start >= 0) finish(i);
            if (c.value == u'.' || c.value == u'!' || c.value == u'?' || c.value == u':' || c.value == u';' ||
                c.value == u'\n')
                sentenceStart = true;
        }
        i += c.length;
    }
    if (start >= 0) finish(text.size());
    return {all, inside};
}

QList<MeetingSummarizer::ExtractedItem> MeetingSummarizer::checkEvidence(const QList<ExtractedItem>& items,
                                                                        const QString& part,
                                                                        const QString& previousContext) {
    // The checks below need words separated by spaces, so items from such text are returned as
    // they are.
    if (isMostlyUnspacedScript(part)) return items;
    // The context comes first, in spoken order, so a quote that spans the border can still be
    // found as a sequence.
    const QStringList transcriptWords = lowercasedWords(previousContext) + lowercasedWords(part);
    // The line break keeps the last word of the context from merging with the first of the part.
    const QString combined = previousContext + u8("\n") + part;
    std::optional<std::pair<QSet<QString>, QSet<QString>>> capitals;
    QList<ExtractedItem> out;
    for (const ExtractedItem& item : items) {
        const QStringList quote = lowercasedWords(item.evidenceQuote);
        if (!quote.isEmpty()) {
            const QStringList s = significantWords(quote);
            const bool quoteFound = commonSubsequenceLength(s, transcriptWords) >= 0.8 * double(s.size());
            // A task is dropped only if both fail: under 80 percent of the quote in order, and
            // under half of the task's words anywhere. A paraphrased quote alone does not cost the
            // task.
            if (!quoteFound &&
                taskWordCoverage(significantWords(lowercasedWords(item.task)), transcriptWords) < 0.5)
                continue;
        }
        ExtractedItem kept = item;
        // Labels are not checked as names; a task without a quote still gets the owner check.
        if (!isSpeakerLabel(labelKey(item.owner))) {
            QStringList nameWords;
            for (const QString& w : lowercasedWords(item.owner))
                if (NotesText::characterCount(w) >= 2 && !ownerTitles().contains(w)) nameWords << w;
            // An owner made up only of titles or initials leaves nothing to look for and is kept.
            if (!nameWords.isEmpty()) {
                if (!capitals) capitals = capitalizedWords(combined);
                const auto& [anywhere, insideSentences] = *capitals;
                bool found = false;
                // One word found is enough, so "Anna Müller" stands when only "Anna" was said.
                for (const QString& w : nameWords) {
                    if (anywhere.contains(w)) {
                        found = true;
                        break;
                    }
                    const int wn = Graphemes::count(w);
                    for (const QString& m : insideSentences) {
                        const int n = std::min(wn, Graphemes::count(m));
                        const int p = commonPrefixCharacters(w, m);
                        // Allows for spelling variants by the length of the shorter word. "marta"
                        // and "martha" share 4 characters where 5 - 2 = 3 are needed; "tim" and
                        // "tom" share 1 where 3 are needed. Only words inside sentences are tried,
                        // as any word may be capitalized at a start.
                        if ((n <= 4 && p >= 3) || (n >= 5 && p >= n - 2)) {
                            found = true;
                            break;
                        }
                    }
                    if (found) break;
                }
                // The task itself stays in the list, now without an owner.
                if (!found) kept.owner.clear();
            }
        }
        out << kept;
    }
    return out;
}

}  // namespace mb
