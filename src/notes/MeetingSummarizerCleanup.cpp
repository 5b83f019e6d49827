// Speaker tags the model copied from the transcript, and list sections read into items.
#include "notes/MeetingSummarizer.h"

#include "core/SummaryHeadingAliases.h"
#include "notes/NotesText.h"

#include <algorithm>

namespace mb {

namespace {

// Cleans text the model wrote. rewriteSpeakerTags removes or spells out copied speaker tags,
// limited to the numbers found in the transcript. parseListSection turns a section into items:
// each line loses its list marker in cleanListLine, is cut at inner bullets by splitInlineBullets,
// loses looping sentences in dropRepeatedSentences, and is dropped when isNoneStatedLine finds
// that it says nothing. What is left is deduplicated by its lowercased words, in order of first
// appearance. A pattern that fails to compile leaves the text as it was.
constexpr auto u8 = &NotesText::u8;

const QSet<QString>& noneStatedWords() {
    static const QSet<QString> words = [] {
        // Compared with the whole line after lowercasing and stripping, so entries must be lower
        // case and carry no outer punctuation: k.A. arrives as k.a.
        const QStringList list = u8(
            "none|no|nothing|n/a|na|nil|not applicable|not available|none identified|none mentioned|none specified|"
            "none assigned|no action items|keine|kein|keines|nichts|k.a|keine angabe|nicht vorhanden|keine vorhanden|"
            "keine genannt|keine aufgaben|keine begriffe|aucun|aucune|aucuns|ninguno|ninguna|ningun|nessuno|nessuna|"
            "nenhum|nenhuma|geen|sin|senza").split(QLatin1Char('|'));
        return QSet<QString>(list.begin(), list.end());
    }();
    return words;
}

const QString& noneStatedPatternText() {
    // A negation at the start, then within 80 characters a word such as tasks or mentioned, then
    // no comma, semicolon, colon or full stop to the end. So "no tasks were set" matches, while
    // "no tasks, but Anna calls Bob" does not, as real content follows the comma.
    static const QString text = u8(
        R"re(^(keine\w*|kein|none|no|nothing|nicht|non|nessun\w*|ningun\w*|aucun\w*|nenhum\w*|geen)\b.{0,80}?\b()re"
        R"re(explizit\w*|definiert\w*|genannt\w*|erwähnt\w*|vorhanden|angegeben\w*|festgelegt\w*|zugewiesen\w*|)re"
        R"re(besprochen\w*|identifiziert\w*|getroffen|entscheidung\w*|aufgabe\w*|begriff\w*|punkte|explicit\w*|)re"
        R"re(defined|identified|mentioned|specified|stated|assigned|discussed|applicable|available|decision\w*|)re"
        R"re(task\w*|terms?|action item\w*|défini\w*|mentionné\w*|identifié\w*|definid\w*|mencionad\w*|)re"
        R"re(identificad\w*|asignad\w*|definit\w*|menzionat\w*|assegnat\w*)\b[^,;:.]*$)re");
    return text;
}

bool isBullet(QChar c) { return c == u'-' || c == QChar(0x2013) || c == QChar(0x2022); }
bool isSentenceEnd(QChar c) { return QStringView(u".!?:;\u2026").contains(c); }

// Trims white space other than line breaks.
QString trimBlanks(QStringView text) {
    const auto blank = [](QChar c) { return c.isSpace() && c != u'\n' && c != u'\r'; };
    qsizetype from = 0, to = text.size();
    while (from < to && blank(text[from])) ++from;
    while (to > from && blank(text[to - 1])) --to;
    return text.sliced(from, to - from).toString();
}

QString trimChars(QStringView text, QStringView chars) {
    qsizetype from = 0, to = text.size();
    while (from < to && chars.contains(text[from])) ++from;
    while (to > from && chars.contains(text[to - 1])) --to;
    return text.sliced(from, to - from).toString();
}

QString key(QStringView text) { return MeetingSummarizer::lowercasedWords(text).join(QLatin1Char(' ')); }

QString replaced(const QString& text, const QString& pattern, const QString& replacement, int options = IcuRegex::none) {
    const auto compiled = IcuRegex::compile(pattern, options);
    return compiled ? compiled->replaceAll(text, replacement, false) : text;
}

bool startsWithNoneWord(const QString& lower) {
    // Tries each prefix that ends before a space, so entries of several words are found too: "not
    // applicable here" fails on "not" and matches on "not applicable". A single word has no space
    // and gives false.
    for (qsizetype at = lower.indexOf(u' '); at > 0; at = lower.indexOf(u' ', at + 1))
        if (noneStatedWords().contains(lower.first(at))) return true;
    return false;
}

const QString stripChars = u8(" \t.,:;!?\u2026-\u2013\u2014");

}  // namespace

QString MeetingSummarizer::rewriteSpeakerTags(const QString& text, const QString& transcript) {
    const auto speakerLine = IcuRegex::compile(u"^S(\\d{1,3}):", IcuRegex::multiline);
    if (!speakerLine) return text;
    QStringList numbers;
    for (const IcuRegex::Match& m : speakerLine->matches(transcript)) {
        const QString number = QString::number(m.groups[0].in(transcript).toInt());
        if (!numbers.contains(number)) numbers << number;
    }
    if (numbers.isEmpty()) return text;
    // The lookahead keeps a known 1 from matching the start of S12.
    const QString num = QStringLiteral("(?:") + numbers.join(u'|') + QStringLiteral(")(?!\\d)");
    const QString tag = QStringLiteral("[\\(\\[][ \\t]*[Ss][ \\t]*") + num + QStringLiteral("[ \\t]*[\\)\\]]");
    // Line starts go first, because here the blanks after the tag go too: "(S1) Anna agrees"
    // becomes "Anna agrees". The next step removes the blanks before a tag instead, so "agreed
    // (S2)." becomes "agreed."
    QString out = replaced(text, u8("^([ \\t]*(?:[-*\u2022][ \\t]+)?)") + tag + QStringLiteral("[ \\t]*"),
                           QStringLiteral("$1"), IcuRegex::multiline);
    out = replaced(out, QStringLiteral("[ \\t]*") + tag, QString());
    // An unbracketed label at a line start is spelled out rather than removed: "1. S2: sends it"
    // becomes "1. Speaker 2: sends it". num has no capturing group, so the number stays group 2.
    out = replaced(out, u8("^([ \\t]*(?:(?:[-*\u2022]|\\d{1,3}[.)])[ \\t]+)?)[Ss](") + num + QStringLiteral(")[ \\t]*:"),
                   QStringLiteral("$1Speaker $2:"), IcuRegex::multiline);
    return out;
}

QStringList MeetingSummarizer::parseListSection(const QString& section) {
    QStringList items;
    for (const QString& line : section.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        items << splitInlineBullets(cleanListLine(line));
    QStringList out;
    QSet<QString> seen;
    for (const QString& item : items) {
        const QString kept = dropRepeatedSentences(item);
        if (kept.isEmpty() || isNoneStatedLine(kept)) continue;
        const QString k = key(kept);
        if (seen.contains(k)) continue;
        seen.insert(k);
        out << kept;
    }
    return out;
}

QString MeetingSummarizer::cleanListLine(const QString& line) {
    QString out = trimBlanks(line);
    // The steps run in this order so that stacked markers come off: "1. - [x] Send offer" loses
    // the number, the dash and the box in turn. The white space is required, so "3.5 million"
    // stays whole.
    out = replaced(out, QStringLiteral("^\\d{1,2}[.)]\\s+"), QString());
    for (const QString& prefix : {u8("- "), u8("* "), u8("\u2022 "), u8("-"), u8("*"), u8("\u2022")}) {
        if (out.startsWith(prefix)) {
            out = trimBlanks(QStringView(out).sliced(prefix.size()));
            break;
        }
    }
    out = replaced(out, QStringLiteral("^\\[[ xX]?\\]\\s*"), QString());
    return trimBlanks(out);
}

QStringList MeetingSummarizer::splitInlineBullets(const QString& line) {
    if (NotesText::characterCount(line) < 4) return {line};
    struct Point { qsizetype at; bool strong; };
    QList<Point> points;
    for (qsizetype i = 2; i + 1 < line.size(); ++i) {
        if (!isBullet(line[i]) || line[i - 1] != u' ' || line[i + 1] != u' ') continue;
        qsizetype before = i - 1;
        while (before >= 0 && line[before] == u' ') --before;
        if (before < 0) continue;
        points.append({i, isSentenceEnd(line[before])});
    }
    QList<qsizetype> used;
    // A lone bullet splits the line only after a sentence end, since otherwise it may be a dash in
    // prose: "Call Anna - send offer" stays whole, "Call Anna. - send offer" gives two pieces. Two
    // or more split wherever they stand.
    for (const Point& p : points)
        if (points.size() >= 2 || p.strong) used << p.at;
    if (used.isEmpty()) return {line};
    QStringList pieces;
    qsizetype from = 0;
    used << line.size();
    for (qsizetype at : used) {
        const QString piece = trimBlanks(QStringView(line).sliced(from, at - from));
        if (!piece.isEmpty()) pieces << piece;
        from = at + 1;
    }
    return pieces;
}

bool MeetingSummarizer::isRepetitiveLine(QStringView line) {
    const QStringList words = lowercasedWords(line);
    // Three separate runs of six words need 18. The inner loop also meets the run itself, so a
    // count of 3 means the run and two repeats.
    if (words.size() < 18) return false;
    for (qsizetype i = 0; i + 6 <= words.size(); ++i) {
        int count = 0;
        for (qsizetype j = 0; j + 6 <= words.size(); ++j) {
            if (std::equal(words.begin() + i, words.begin() + i + 6, words.begin() + j)) ++count;
        }
        if (count >= 3) return true;
    }
    return false;
}

QString MeetingSummarizer::dropRepeatedSentences(const QString& item) {
    QString terminators = QStringLiteral(".!?;");
    if (isRepetitiveLine(item)) terminators += u',';
    QStringList segments;
    qsizetype from = 0;
    for (qsizetype i = 0; i < item.size(); ++i) {
        if (!terminators.contains(item[i])) continue;
        if (i + 1 < item.size() && !item[i + 1].isSpace()) continue;
        // A full stop after a digit, as in "on 5. May", does not end a segment.
        if (item[i] == u'.' && i > 0 && item[i - 1].isDigit()) continue;
        qsizetype end = i + 1;
        while (end < item.size() && item[end].isSpace()) ++end;
        // Segments keep their trailing white space, so joining them with nothing between restores
        // the text.
        segments << item.sliced(from, end - from);
        from = end;
        i = end - 1;
    }
    if (from < item.size()) segments << item.sliced(from);
    if (segments.size() < 2) return item;

    QStringList keptKeys, kept;
    bool dropped = false;
    for (qsizetype s = 0; s < segments.size(); ++s) {
        const QStringList words = lowercasedWords(segments[s]);
        const QString k = words.join(u' ');
        // Segments of one or two words stay even when repeated, so "Yes. Yes." is left alone.
        if (words.size() <= 2) {
            kept << segments[s];
            keptKeys << k;
            continue;
        }
        const bool repeat = keptKeys.contains(k);
        // The last segment may be a repeat that was cut off: after "Anna sends the offer today." a
        // final "Anna sends the" is dropped. The added space makes the match end at a word, so
        // "the" does not match "them".
        const bool cutRepeat = s == segments.size() - 1 &&
                               std::any_of(keptKeys.cbegin(), keptKeys.cend(), [&](const QString& kk) { return kk.startsWith(k + u' '); });
        if (repeat || cutRepeat) {
            dropped = true;
            continue;
        }
        kept << segments[s];
        keptKeys << k;
    }
    if (!dropped) return item;
    QString out = trimBlanks(kept.join(QString()));
    while (out.endsWith(u',') || out.endsWith(u';')) out = trimBlanks(QStringView(out).chopped(1));
    return out;
}

bool MeetingSummarizer::isNoneStatedLine(const QString& line) {
    const QString t = line.trimmed();
    if (t.isEmpty()) return true;
    // A known section heading is no item: "## Action Items:" becomes "action items" and matches.
    // Other headings go on to the tests below.
    if (t.startsWith(u'#')) {
        qsizetype hashes = 0;
        while (hashes < t.size() && t[hashes] == u'#') ++hashes;
        const QString heading = NotesText::lowerCased(trimChars(QStringView(t).sliced(hashes), u" #*_:"));
        for (const char* marker : {"PROTOCOL", "NOTES", "ACTION ITEMS", "KEY TERMS"}) {
            const QString name = u8(marker);
            if (heading == name.toLower() || SummaryHeadingAliases::aliases(name).contains(heading)) return true;
        }
    }
    QString unstarred = t;
    unstarred.remove(u'*').remove(u'_');
    const QString s = trimChars(unstarred, stripChars);
    if (s.isEmpty()) return true;

    QString candidate = s;
    bool bracketed = false;
    if (s.startsWith(u'[') || s.startsWith(u'(')) {
        const QChar closing = s.startsWith(u'[') ? u']' : u')';
        const QStringView rest = QStringView(s).sliced(1);
        bracketed = true;
        // The brackets come off only if they enclose the whole text. "(a) and (b)" has a closing
        // one inside, so it is judged whole.
        if (s.size() >= 2 && s.endsWith(closing) && !QStringView(s).sliced(1, s.size() - 2).contains(closing)) {
            candidate = s.sliced(1, s.size() - 2);
        } else if (rest.contains(closing)) {
            candidate = s;
        } else {
            // A bracket cut off before it closed is judged by what it says, like any other
            // bracketed note: a cut-off task must not vanish for being short.
            candidate = trimBlanks(rest);
        }
    }
    QString c = candidate;
    c.remove(u'*').remove(u'_');
    c = NotesText::lowerCased(trimChars(c, stripChars));
    if (!NotesText::containsLetterOrNumber(c)) return true;
    if (noneStatedWords().contains(c)) return true;
    // Only bracketed notes are judged by their opening words: "(none so far)" is dropped, but a
    // bare "none so far" is kept, because real items may start with such a word too.
    if (bracketed && startsWithNoneWord(c)) return true;
    const auto pattern = IcuRegex::compile(noneStatedPatternText(), IcuRegex::caseInsensitive | IcuRegex::multiline);
    return pattern && pattern->find(c);
}

}  // namespace mb
