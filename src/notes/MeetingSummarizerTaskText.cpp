// Guesses in brackets, remarks about the transcript and reasons nobody gave, removed from
// notes text unless the transcript backs them.
#include "notes/MeetingSummarizer.h"

#include "notes/NotesText.h"

#include <QHash>

#include <algorithm>

namespace mb {

namespace {

// Cleans notes text line by line with patterns whose hits are checked against the transcript.
// stripBracketNotes takes out bracketed guesses and remarks about the source;
// stripUnsupportedReasons takes out reasons whose words don't occur near a causal word in the
// transcript. Both collect ranges on the untouched line, reduce them to ones that don't overlap,
// delete them and then tidy blanks and punctuation. Without a transcript the first treats guesses
// as unsupported, while the second returns the text unchanged. If a main pattern fails to compile,
// the text also comes back as it was.
constexpr auto u8 = &NotesText::u8;
constexpr auto wordSet = &NotesText::wordSet;

// Words too common to show that a reason was really given. supportWords drops words of three
// characters or fewer by length, so shorter entries would have no effect.
const QSet<QString>& reasonStopWords() {
    static const QSet<QString> words = wordSet(
        "aber alle allem allen aller alles also auch bereits bitte dabei dadurch dafür daher damit dann darauf "
        "darum dass davon dazu denn deren dessen deshalb diese diesem diesen dieser dieses doch dort durch eine "
        "einem einen einer eines etwa etwas ganz gegen haben hatte hatten hier immer jede jedem jeden jeder jedes "
        "jetzt kann keine keinen können mehr muss nach nicht noch oder ohne schon sehr sein seine seinen sich sind "
        "soll sollte sowie über unter viel weil wegen wenn werden wird wobei wurde wurden zwischen grund gründe "
        "gründen hinblick bezug about after also based because been before being could does done down each from "
        "given have having into just like made make more most much only order other over same should since some "
        "such than that their them then there these they this those through under very want were what when where "
        "which while will with would your reason reasons part");
    return words;
}

// A word from this set in the transcript marks the spot where a reason may have been given. "um"
// and "om" are absent because they have other uses; reasonContext accepts them only with an
// infinitive marker after them.
const QSet<QString>& causalWords() {
    static const QSet<QString> words = wordSet(
        "weil da denn aufgrund grund gründe ursache wegen deshalb daher darum damit zwecks begründung deswegen "
        "weshalb sodass somit folglich warum because since therefore thus reason cause due order hence "
        "consequently accordingly why so porque pues debido fin causa para pois entonces portanto consiguiente "
        "logo parce car raison afin pour donc ainsi pourquoi perché poiché affinché quindi perciò dunque omdat "
        "want vanwege wegens zodat daarom dus waardoor");
    return words;
}

// A clause ending in one of these is probably still waiting for its main verb; isIncompleteClause
// relies on that.
const QSet<QString>& auxiliaryVerbWords() {
    static const QSet<QString> words = wordSet(
        "wurde wurden wird werden ist sind war waren hat haben hatte hatten kann können muss müssen soll sollen "
        "will wollen bleibt bleiben wäre würde würden was were is are has have had will would can must should "
        "been being wordt werd zijn heeft hebben fue fueron son está están han había foi foram tem est sont était "
        "étaient sera serait è era hanno");
    return words;
}

// Three capture groups, which stripBracketNotes reads by position as 0, 1 and 2. In "(probably
// Tom)" group 0 is "probably" and group 1 the rest. The words of group 2, such as "guess", match
// only when they stand alone in the bracket. "wohl" is matched in lower case only, as the
// capitalised form is a noun.
const QString& hedgeBracketPatternText() {
    static const QString text = u8(
        R"re((?i)[ \t]*[\(\[][ \t]*(?:()re"
        R"re(vermutlich|vermutet|wahrscheinlich|mutma(?:ß|ss)lich(?:e[mnrs]?)?|möglicherweise|womöglich|)re"
        R"re(eventuell|vielleicht|anscheinend|offenbar|scheinbar|(?-i:wohl)|implizit|annahmegem(?:ä|a)(?:ß|ss)|)re"
        R"re(hypothetisch|probabl[ey]|presumably|presumed|likely|possibly|perhaps|maybe|implied|implicitly|)re"
        R"re(assumed|assuming|apparently|supposedly|seemingly|inferred|speculatively|guessed|guessing|)re"
        R"re(hypothetically|vraisemblablement|probablement|probable|sans doute|peut-être|présumément|)re"
        R"re(présumée?s?|supposément|supposée?s?|implicitement|apparemment|hypothétiquement|probablemente|)re"
        R"re(presumiblemente|posiblemente|quizás?|tal vez|supuestamente|se supone|implícitamente|asumid[oa]s?|)re"
        R"re(aparentemente|hipotéticamente|probabilmente|presumibilmente|forse|possibilmente|implicitamente|)re"
        R"re(presuntamente|suppostamente|apparentemente|si presume|ipoteticamente|provavelmente|)re"
        R"re(presumivelmente|possivelmente|talvez|supostamente|waarschijnlijk|vermoedelijk|mogelijk|)re"
        R"re(misschien|impliciet|verondersteld|kennelijk|blijkbaar)re"
        R"re()(?![\p{L}\p{N}])([^()\[\]\n]*)|()re"
        R"re(angenommen|aangenomen|speculative|guess)re"
        R"re()[ \t]*)[\)\]])re");
    return text;
}

// Joins two kinds of remark: r1 holds fixed phrases, r2 a mention of the source together with a
// claim about it. Both stay within one bracket without nesting, and take a colon after the bracket
// along.
const QString& metaRemarkPatternText() {
    static const QString text = [] {
        const QString notStated = u8(
            R"re(nicht (?:explizit|ausdrücklich) (?:im (?:transkript|gespräch|meeting) )?(?:genannt|erwähnt|angegeben)|)re"
            R"re(nicht im (?:transkript|gespräch|meeting) (?:genannt|erwähnt|angegeben)|)re"
            R"re(not (?:explicitly|specifically) (?:mentioned|stated|specified)(?: in the (?:transcript|meeting|recording))?|)re"
            R"re(not (?:mentioned|stated|specified) in the (?:transcript|meeting|recording)|)re"
            R"re((?:non|pas) explicitement (?:mentionn|précis|indiqu)ée?s?|)re"
            R"re((?:non|pas) (?:mentionn|précis|indiqu)ée?s? explicitement|)re"
            R"re(no (?:se )?(?:menciona|especifica|indica)(?:d[oa]s?)? explícitamente|)re"
            R"re(no explícitamente (?:mencionad|especificad|indicad)[oa]s?|)re"
            R"re(non esplicitamente (?:menzionat|specificat|indicat)[oaie]|)re"
            R"re(non (?:menzionat|specificat|indicat)[oaie] esplicitamente|)re"
            R"re(não explicitamente (?:mencionad|especificad|indicad)[oa]s?|)re"
            R"re(não (?:mencionad|especificad|indicad)[oa]s? explicitamente|)re"
            R"re(niet expliciet (?:genoemd|vermeld|aangegeven))re");
        // A "not stated" phrase must end the bracket, apart from blanks and dots: "(not mentioned
        // in the meeting)" matches, "(not mentioned in the meeting by Tom)" does not.
        const QString r1 =
            u8(R"re([ \t]*[\(\[][^()\[\]\n]*?(?:formatted in the transcript|transcript formatting|or prior context|)re"
               R"re((?:owner|year|date|deadline) (?:not specified|unspecified)|per (?:the )?instructions(?=[ \t]*[\)\]]))re") +
            u8("|(?:") + notStated + u8(R"re()(?=[ \t.]*[\)\]]))[^()\[\]\n]*[\)\]](?:[ \t]*:)?)re");
        const QString sources = u8(
            R"re(im (?:text|transkript|protokoll)\b|in the (?:text|transcript)\b|(?:aus dem|im) kontext\b|)re"
            R"re(from the context\b|hier wurden?\b|laut transkript\b)re");
        const QString claims = u8(
            R"re(\b(?:steht|stehen|stand)\b|\b(?:übernommen|uebernommen|übertragen|uebertragen)\b|)re"
            R"re(\bunvollst(?:ä|ae)ndig|\bkorrekte[rn]? wert|\blogische[nr]? summen|\banders genannt\b|)re"
            R"re(\bverstanden\b|\bformatted\b)re");
        // Two lookaheads from the opening bracket ask for a source and a claim in either order.
        // "(steht im Text)" has both, "(im Text)" only the source, so it stays.
        const QString r2 = u8(R"re([ \t]*[\(\[](?=[^()\[\]\n]*(?:)re") + sources +
                           u8(R"re())(?=[^()\[\]\n]*(?:)re") + claims +
                           u8(R"re())[^()\[\]\n]*[\)\]](?:[ \t]*:)?)re");
        return u8("(?i)(?:") + r1 + u8("|") + r2 + u8(")");
    }();
    return text;
}

// Matches a causal word and what follows it; the single capture group holds the reason without
// that word. In "Move the launch, because tests failed, and tell Anna." the match is ", because
// tests failed" and the group " tests failed".
const QString& reasonTailPatternText() {
    static const QString text = [] {
        // These count only after a comma, since they are ordinary words elsewhere, such as the
        // English "car".
        const QString clauseWords = u8("da|denn|deshalb|daher|darum|damit|car|pois");
        const QString causal = u8(
            R"re(weil|aufgrund(?: von)?|auf grund(?: von)?|wegen|zwecks|because(?: of)?|due to|in order to|so as to|)re"
            R"re(so that|owing to|porque|debido a|ya que|a causa de|con el fin de|a fin de|parce que|en raison de|)re"
            R"re(à cause de|afin de|pour que|perché|poiché|a causa di|al fine di|affinché|omdat|vanwege|wegens|)re"
            R"re(zodat|devido a|por causa de|a fim de|para que)re");
        // "um" needs a "zu" infinitive before the next punctuation mark and "om" a "te", so "um 10
        // Uhr" is not read as a purpose.
        const QString purpose =
            u8(R"re(um(?=[^;.,\n]*(?:\bzu \p{L}*en\b|\b\w+zu\w+en\b))|om(?=[^;.,\n]*\bte\b))re");
        const QString commaForm = u8("[ \\t]*,[ \\t]*(?:") + clauseWords + u8("|") + causal + u8("|") + purpose + u8(")");
        const QString blankForm = u8("[ \\t]+(?:") + causal + u8("|") + purpose + u8(")");
        // The reason ends before a sentence period, a semicolon, a comma with a conjunction, or
        // the line's end. A period after a digit doesn't end it, so "am 3. Mai" isn't cut in two.
        return u8(R"re((?i)(?<=[\p{L}\p{N}\)\]])(?:)re") + commaForm + u8("|") + blankForm +
               u8(R"re()(?![\p{L}\p{N}]))re") +
               u8(R"re(([^;\n]*?)(?=(?<![0-9])\.(?:[ \t]|$)|[;]|,[ \t]+(?:und|oder|aber|jedoch|doch|sowie|wobei|and|but|or|maar|en|mais|pero|ma|mas)\b|$))re");
    }();
    return text;
}

// Needs a label with a colon inside the bracket; the group is what follows the colon, such as "
// budget cut" in "(Reason: budget cut)".
const QString& reasonBracketPatternText() {
    static const QString text = u8(
        R"re((?i)[ \t]*[\(\[][ \t]*(?:ursache|grund|begründung|begruendung|reason|cause|raison|motivo|motivazione|)re"
        R"re(causa|razón|razao|razão|reden|oorzaak|motief)[ \t]*:([^()\[\]\n]*)[\)\]])re");
    return text;
}

// Keeps the words that can serve as proof: any with a number, and others longer than three
// characters that are not stop words. The result can be empty, and the two callers treat that
// differently.
QStringList supportWords(QStringView text) {
    QStringList out;
    for (const QString& w : MeetingSummarizer::lowercasedWords(text)) {
        if (NotesText::containsNumber(w) || (NotesText::characterCount(w) > 3 && !reasonStopWords().contains(w)))
            out << w;
    }
    return out;
}

QString deleteRanges(QString line, const QList<MeetingSummarizer::TextRange>& kept) {
    // Last range first, so the earlier offsets stay valid.
    for (auto it = kept.crbegin(); it != kept.crend(); ++it) line.remove(it->start, it->length);
    return line;
}

// The tidying patterns are optional: one that didn't compile leaves the line as it is and doesn't
// stop the removal.
QString applyCleanup(const std::optional<IcuRegex>& pattern, const QString& line, const QString& replacement) {
    return pattern ? pattern->replaceAll(line, replacement, false) : line;
}

MeetingSummarizer::TextRange rangeOf(const IcuRegex::Range& r) { return {r.start, r.end - r.start}; }

}  // namespace

QStringList MeetingSummarizer::lowercasedWords(QStringView text) {
    return NotesText::words(NotesText::lowerCased(text));
}

// Lets inflected forms match: the words must share at least four leading characters and differ by
// at most three on each side. "planning" and "planned" share "plann" and leave "ing" and "ed", so
// they match. "contract" and "contact" share only "cont" and leave "ract", four characters, so
// they don't.
bool MeetingSummarizer::looseWordMatch(QStringView a, QStringView b) {
    if (a == b) return true;
    // Figures must be identical, otherwise 10000 would match 10005 by their common start.
    if (NotesText::containsNumber(a) || NotesText::containsNumber(b)) return false;
    qsizetype prefixUnits = 0;
    const qsizetype limit = std::min(a.size(), b.size());
    while (prefixUnits < limit && a[prefixUnits] == b[prefixUnits]) ++prefixUnits;
    // Never end the common prefix between the halves of a surrogate pair.
    if (prefixUnits > 0 && a[prefixUnits - 1].isHighSurrogate()) --prefixUnits;
    const qsizetype prefix = NotesText::characterCount(a.first(prefixUnits));
    if (prefix < 4) return false;
    return NotesText::characterCount(a.sliced(prefixUnits)) <= 3 && NotesText::characterCount(b.sliced(prefixUnits)) <= 3;
}

// deleteRanges needs rising, disjoint ranges. One that starts inside the last kept range is
// dropped whole, not merged; one starting exactly at its end is kept. On equal starts the range
// that came first in the input wins.
QList<MeetingSummarizer::TextRange> MeetingSummarizer::nonOverlappingRanges(QList<TextRange> ranges) {
    std::stable_sort(ranges.begin(), ranges.end(), [](const TextRange& a, const TextRange& b) { return a.start < b.start; });
    QList<TextRange> kept;
    for (const TextRange& r : ranges) {
        if (kept.isEmpty() || r.start >= kept.last().end()) kept << r;
    }
    return kept;
}

// Shortens a range to stop before a closing bracket whose opener lies ahead of the range. In
// "(moved because of cost)" the reason starts inside the bracket, and the closing one must remain
// for its partner. Brackets opened and closed within the range don't count.
MeetingSummarizer::TextRange MeetingSummarizer::closingBracketOffset(QStringView line, qsizetype start, qsizetype length) {
    int depth = 0;
    const qsizetype end = std::min(start + length, line.size());
    for (qsizetype i = start; i < end; ++i) {
        const QChar c = line[i];
        if (c == u'(' || c == u'[') {
            ++depth;
        } else if (c == u')' || c == u']') {
            if (depth == 0) return {start, i - start};
            --depth;
        }
    }
    return {start, length};
}

// The hedge must occur in the transcript as consecutive words. If the bracket says more than the
// hedge, one of its support words must also match loosely within eight words on either side; for a
// one-word hedge at position 20 that is 12 to 28. A hedge with no support words beside it needs
// only to occur.
bool MeetingSummarizer::hedgeIsSupported(QStringView word, QStringView rest, const QStringList& transcriptWords) {
    const QStringList p = lowercasedWords(word);
    const QStringList c = supportWords(rest);
    const QStringList& t = transcriptWords;
    if (p.isEmpty() || p.size() > t.size()) return false;
    for (qsizetype i = 0; i + p.size() <= t.size(); ++i) {
        bool same = true;
        for (qsizetype k = 0; k < p.size() && same; ++k) same = t[i + k] == p[k];
        if (!same) continue;
        if (c.isEmpty()) return true;
        const qsizetype from = std::max<qsizetype>(0, i - 8);
        const qsizetype to = std::min(i + p.size() - 1 + 8, t.size() - 1);
        for (const QString& support : c) {
            for (qsizetype j = from; j <= to; ++j) {
                if (looseWordMatch(support, t[j])) return true;
            }
        }
    }
    return false;
}

QString MeetingSummarizer::stripBracketNotes(const QString& text, const std::optional<QString>& transcript) {
    const auto hedge = IcuRegex::compile(hedgeBracketPatternText());
    if (!hedge) return text;
    const auto remark = IcuRegex::compile(metaRemarkPatternText());
    const auto blankBeforePunctuation = IcuRegex::compile(u"[ \\t]+([.,;:!?])");
    const auto trailingBlanks = IcuRegex::compile(u"[ \\t]+$");

    std::optional<QStringList> transcriptWords;  // computed on the first test only
    QHash<QString, bool> supportCache;
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QList<TextRange> marks;
        for (const IcuRegex::Match& m : hedge->matches(line)) {
            const QStringView word = m.groups[0].matched() ? m.groups[0].in(line) : m.groups[2].in(line);
            const QStringView rest = m.groups[1].matched() ? m.groups[1].in(line) : QStringView();
            bool supported = false;
            if (transcript) {
                // The separator keeps word and rest from running together into the key of another
                // pair. The cache belongs to this call, because its answers hold for one
                // transcript.
                const QString key = NotesText::lowerCased(word.toString() + QChar(0x1F) + rest.toString());
                const auto cached = supportCache.constFind(key);
                if (cached != supportCache.cend()) {
                    supported = *cached;
                } else {
                    if (!transcriptWords) transcriptWords = lowercasedWords(*transcript);
                    supported = hedgeIsSupported(word, rest, *transcriptWords);
                    supportCache.insert(key, supported);
                }
            }
            if (!supported) marks << rangeOf(m.range);
        }
        // Remarks about the source are removed whether or not the transcript contains their words.
        if (remark) {
            for (const IcuRegex::Match& m : remark->matches(line)) marks << rangeOf(m.range);
        }
        // Lines without a hit skip the tidying, so their own spacing is preserved.
        if (marks.isEmpty()) {
            out << line;
            continue;
        }
        QString cleaned = deleteRanges(line, nonOverlappingRanges(marks));
        cleaned = applyCleanup(blankBeforePunctuation, cleaned, QStringLiteral("$1"));
        cleaned = applyCleanup(trailingBlanks, cleaned, QString());
        // A line with no letter or number left disappears, unlike in stripUnsupportedReasons,
        // which puts the original back.
        if (NotesText::containsLetterOrNumber(cleaned)) out << cleaned;
    }
    return out.join(QLatin1Char('\n'));
}

// Collects the words within eight positions on either side of each causal word, as one set for the
// whole transcript. A word found near any one cause can therefore support any reason in the notes.
QSet<QString> MeetingSummarizer::reasonContext(const QStringList& t) {
    static const auto separableVerb = IcuRegex::compile(u"^\\p{L}+zu\\p{L}*en$");
    QSet<QString> context;
    const qsizetype last = t.size() - 1;
    for (qsizetype i = 0; i < t.size(); ++i) {
        bool marks = false;
        // "um" counts when one of the next eight words is an infinitive, either right after "zu"
        // as in "um Kosten zu senken", or with "zu" inside as in "anzurufen".
        if (t[i] == u"um") {
            bool previousWasZu = false;
            for (qsizetype j = i + 1; j <= std::min(i + 8, last) && !marks; ++j) {
                const QString& w = t[j];
                if ((NotesText::characterCount(w) > 2 && w.endsWith(u"en") && previousWasZu) ||
                    (separableVerb && separableVerb->firstMatch(w)))
                    marks = true;
                previousWasZu = w == u"zu";
            }
        } else if (t[i] == u"om") {
            for (qsizetype j = i + 1; j <= std::min(i + 8, last) && !marks; ++j) marks = t[j] == u"te";
        } else {
            marks = causalWords().contains(t[i]);
        }
        if (!marks) continue;
        for (qsizetype j = std::max<qsizetype>(0, i - 8); j <= std::min(i + 8, last); ++j) context.insert(t[j]);
    }
    return context;
}

// One exact or loose match is enough. A reason made of short or common words alone has nothing to
// match and counts as unsupported.
bool MeetingSummarizer::reasonIsSupported(QStringView reason, const QSet<QString>& context) {
    const QStringList c = supportWords(reason);
    for (const QString& word : c) {
        if (context.contains(word)) return true;
        for (const QString& near : context) {
            if (looseWordMatch(word, near)) return true;
        }
    }
    return false;
}

// Each match is first cut at a foreign closing bracket, then tested against the context, and last
// checked for what its removal would leave. protectClause is set for reason tails; a labelled
// bracket can go without breaking the sentence around it.
QList<MeetingSummarizer::TextRange> MeetingSummarizer::reasonRanges(QStringView line, const IcuRegex& pattern,
                                                                    const QSet<QString>& context, bool protectClause) {
    QList<TextRange> out;
    for (const IcuRegex::Match& m : pattern.matches(line)) {
        TextRange r = closingBracketOffset(line, m.range.start, m.range.end - m.range.start);
        if (r.length == 0) continue;
        QStringView reason;
        if (!m.groups.isEmpty() && m.groups[0].matched()) {
            const IcuRegex::Range g = m.groups[0];
            // If the range was cut at a bracket, the reason is cut with it, so words behind the
            // bracket can't support it.
            const qsizetype gEnd = (g.start < r.end() && g.end > r.end()) ? r.end() : g.end;
            reason = line.sliced(g.start, std::max<qsizetype>(0, gEnd - g.start));
        }
        if (reasonIsSupported(reason, context)) continue;
        // When the text in front can't stand alone, only the part up to the last comma is removed.
        // Without such a part the reason stays, supported or not.
        if (protectClause && isIncompleteClause(line.first(r.start))) {
            const auto bounded = commaBoundedRange(r.start, r.length, line);
            if (!bounded) continue;
            r = *bounded;
        }
        out << r;
    }
    return out;
}

// Judges only the sentence the reason belongs to. Two words or fewer are incomplete. So is "Das
// Team wurde", which ends in an auxiliary with no participle before it, while a clause ending in
// "verschoben wurde" is complete.
bool MeetingSummarizer::isIncompleteClause(QStringView before) {
    QString rest = before.toString();
    // The greedy pattern removes everything up to the last sentence end; a period after a digit
    // doesn't count as one.
    if (const auto sentenceEnd = IcuRegex::compile(u"^[\\s\\S]*(?<![0-9])[.!?][ \\t]"))
        rest = sentenceEnd->replaceAll(rest, QString());
    const QStringList words = NotesText::words(rest);
    if (words.size() <= 2) return true;
    if (!auxiliaryVerbWords().contains(NotesText::lowerCased(words.last()))) return false;
    return !looksLikeParticiple(words[words.size() - 2]);
}

// A rough test by ending or by the prefix "ge". A capital first letter rules a word out, since
// German nouns such as "Arbeit" share these endings.
bool MeetingSummarizer::looksLikeParticiple(QStringView word) {
    if (word.isEmpty() || NotesText::characterCount(word) <= 2) return false;
    const char32_t first = QChar::isHighSurrogate(word[0].unicode()) && word.size() > 1
                               ? QChar::surrogateToUcs4(word[0], word[1])
                               : word[0].unicode();
    if (!QChar::isLower(first)) return false;
    const QString lower = NotesText::lowerCased(word);
    for (const char16_t* ending : {u"en", u"ed", u"ing", u"t", u"d", u"ado", u"ido"}) {
        if (lower.endsWith(QStringView(ending))) return true;
    }
    return lower.startsWith(u"ge");
}

// Finds a reason enclosed by commas in the middle of a sentence. For ", wegen Kosten, verkleinert"
// after "Das Team wurde", the last comma is at offset 14, so 15 units go and "Das Team wurde
// verkleinert" remains. The tail must contain a letter and have at most ten words.
std::optional<MeetingSummarizer::TextRange> MeetingSummarizer::commaBoundedRange(qsizetype start, qsizetype length,
                                                                                 QStringView line) {
    if (length < 2 || start >= line.size() || line[start] != u',') return std::nullopt;
    const QStringView range = line.sliced(start, std::min(length, line.size() - start));
    const qsizetype a = range.lastIndexOf(u',');
    if (a < 1) return std::nullopt;
    const QStringView tail = range.sliced(a + 1);
    if (!NotesText::containsLetter(tail) || NotesText::words(tail).size() > 10) return std::nullopt;
    return TextRange{start, a + 1};
}

QString MeetingSummarizer::stripUnsupportedReasons(const QString& text, const std::optional<QString>& transcript) {
    // With no spoken words there is no context, and every reason would look unsupported.
    if (!transcript || transcript->trimmed().isEmpty()) return text;
    const auto tail = IcuRegex::compile(reasonTailPatternText());
    const auto bracket = IcuRegex::compile(reasonBracketPatternText());
    if (!tail || !bracket) return text;
    // Removes a conjunction left hanging: "Ship it and, because of cost" first becomes "Ship it
    // and", then "Ship it".
    const auto danglingConjunction = IcuRegex::compile(u"[ \\t]+(?i:und|oder|sowie|and|or|nor|et|ou|en|y|e)(?=[.,;:!?]|$)");
    const auto blankBeforePunctuation = IcuRegex::compile(u"[ \\t]+([.,;:!?])");
    const auto trailingBlanks = IcuRegex::compile(u"[ \\t]+$");

    const QSet<QString> context = reasonContext(lowercasedWords(*transcript));
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Both searches run on the unchanged line, so their offsets fit together. Tail ranges come
        // first and win when both start at the same place.
        const QList<TextRange> ranges = reasonRanges(line, *tail, context, true) + reasonRanges(line, *bracket, context, false);
        if (ranges.isEmpty()) {
            out << line;
            continue;
        }
        QString cleaned = deleteRanges(line, nonOverlappingRanges(ranges));
        cleaned = applyCleanup(danglingConjunction, cleaned, QString());
        cleaned = applyCleanup(blankBeforePunctuation, cleaned, QStringLiteral("$1"));
        cleaned = applyCleanup(trailingBlanks, cleaned, QString());
        // If the line was nothing but a reason, the original is kept, so this step doesn't remove
        // a whole line.
        out << (NotesText::containsLetterOrNumber(cleaned) ? cleaned : line);
    }
    return out.join(QLatin1Char('\n'));
}

}  // namespace mb
