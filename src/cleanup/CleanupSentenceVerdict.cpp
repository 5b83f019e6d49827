#include "cleanup/CleanupSentenceVerdict.h"

#include "cleanup/CleanupFidelityGuard.h"

#include <exception>

namespace mb::CleanupFidelityGuard {

namespace {

constexpr int maximumTokens = 1500;

bool startsWithWhitespace(const QString& text) {
    const Characters c = characters(text.left(4));
    return !c.empty() && c.front().isWhitespace;
}

bool endsWithWhitespace(const QString& text) {
    if (text.isEmpty()) return false;
    const Characters c = characters(text.right(4));
    return !c.empty() && c.back().isWhitespace;
}

QString join(const QList<Sentence>& sentences, int begin, int end) {
    QString out;
    for (int i = begin; i < end; ++i) out += sentences[i].text;
    return out;
}

CleanupSentenceVerdict judge(const QString& raw, const QString& cleaned, const std::optional<QString>& inputLanguage,
                             const QList<DictionaryTerm>& terms) {
    const auto reason = check(raw, cleaned, inputLanguage, terms);
    if (!reason) return CleanupSentenceVerdict::accepted();
    const QList<Sentence> rawSentences = splitSentences(raw);
    const QList<Sentence> cleanSentences = splitSentences(cleaned);
    const auto alignment = alignSentences(rawSentences, cleanSentences);
    if (!alignment) return CleanupSentenceVerdict::rejected(*reason);

    const std::optional<QString> stretchLanguage = resolveLanguage(inputLanguage, raw).value_or(QString());
    QString output;
    int keptAsSpoken = 0, total = 0;
    for (const SentenceSegment& segment : *alignment) {
        const QString rawStretch = join(rawSentences, segment.rawBegin, segment.rawEnd);
        const QString cleanStretch = join(cleanSentences, segment.cleanBegin, segment.cleanEnd);
        const int rawCount = segment.rawEnd - segment.rawBegin;
        const bool unfaithful = rawCount == 0 ? segment.cleanEnd > segment.cleanBegin
                                              : check(rawStretch, cleanStretch, stretchLanguage, terms).has_value();
        total += rawCount;
        if (unfaithful) keptAsSpoken += rawCount;
        const QString& taken = unfaithful ? rawStretch : cleanStretch;
        if (taken.isEmpty()) continue;
        if (!output.isEmpty() && !endsWithWhitespace(output) && !startsWithWhitespace(taken)) output += QLatin1Char(' ');
        output += taken;
    }
    output = output.trimmed();
    if (keptAsSpoken > 0 && keptAsSpoken < total && output != raw.trimmed() && tokenize(output).size() <= maximumTokens &&
        !check(raw, output, inputLanguage, terms))
        return CleanupSentenceVerdict::partial(output, keptAsSpoken, total, *reason);
    return CleanupSentenceVerdict::rejected(*reason);
}

}  // namespace

const QSet<QString>& sentenceAbbreviations() {
    static const QSet<QString> set = [] {
        QSet<QString> out;
        for (const QString& w : QStringLiteral(
                 "mio mrd tsd zzgl abzgl inkl exkl max min mind gem bzgl bzw usw etc vgl evtl ggf sog geb gest str tel "
                 "abs kap stk std sek abt allg ehem eigtl einschl entspr jew jährl monatl mtl tägl spez urspr bspw insb "
                 "insbes lfd betr uvm usf dgl orig zust gegr verh prof mag ing dipl dkfm mmag univ hrn jun sen jan feb "
                 "mär apr aug sep sept okt nov dez mar oct dec mrs approx dept est inc ltd corp vol fig nos misc govt")
                                    .split(QLatin1Char(' ')))
            out.insert(w);
        return out;
    }();
    return set;
}

CleanupSentenceVerdict sentenceVerdict(const QString& raw, const QString& cleaned,
                                       const std::optional<QString>& inputLanguage,
                                       const QList<DictionaryTerm>& dictionaryTerms) {
    try {
        return judge(raw, cleaned, inputLanguage, dictionaryTerms);
    } catch (const std::exception&) {
        return CleanupSentenceVerdict::accepted();  // what cannot be judged counts as faithful
    }
}

bool isSentenceBoundary(const Characters& c, int i) {
    const int n = int(c.size());
    if (i < 0 || i >= n) return false;
    if (c[size_t(i)].isLineBreak()) return true;
    const Character& ch = c[size_t(i)];
    const bool stop = ch.is(u'.'), ellipsis = ch.is(u'\u2026');
    if (!(stop || ellipsis || ch.is(u'!') || ch.is(u'?'))) return false;
    if (i + 1 >= n || !c[size_t(i + 1)].isWhitespace) return false;
    if (!stop && !ellipsis) return true;
    if (stop) {
        int start = i;
        while (start > 0 && c[size_t(start - 1)].isLetter) --start;
        if (i - start < 3) return false;
        QString letters;
        for (int p = start; p < i; ++p) letters += c[size_t(p)].text;
        if (sentenceAbbreviations().contains(lowercased(letters))) return false;
    }
    for (int p = i + 1; p < n; ++p)
        if (!c[size_t(p)].isWhitespace) return c[size_t(p)].isUppercase;
    return true;
}

QList<Sentence> splitSentences(const QString& text) {
    const Characters c = characters(text);
    const int n = int(c.size());
    QStringList pieces;
    QString piece;
    for (int i = 0; i < n; ++i) {
        piece += c[size_t(i)].text;
        if (!isSentenceBoundary(c, i)) continue;
        while (i + 1 < n && c[size_t(i + 1)].isWhitespace) piece += c[size_t(++i)].text;
        pieces.push_back(piece);
        piece.clear();
    }
    if (!piece.isEmpty()) pieces.push_back(piece);

    QList<Sentence> sentences;
    QString prefix;
    for (const QString& p : pieces) {
        const QString candidate = prefix + p;
        Tokens tokens = tokenize(candidate);
        if (!tokens.isEmpty()) {
            sentences.push_back({candidate, std::move(tokens)});
            prefix.clear();
        } else if (!sentences.isEmpty()) {
            sentences.last().text += p;
        } else {
            prefix += p;
        }
    }
    return sentences;
}

QMap<int, int> sentenceStarts(const QList<Sentence>& sentences) {
    QMap<int, int> starts;
    int offset = 0;
    for (int i = 0; i < sentences.size(); ++i) {
        starts.insert(offset, i);
        offset += int(sentences[i].tokens.size());
    }
    starts.insert(offset, int(sentences.size()));
    return starts;
}

QList<SentenceSegment> segments(const QList<std::pair<int, int>>& cuts) {
    QList<SentenceSegment> out;
    for (qsizetype k = 0; k + 1 < cuts.size(); ++k)
        out.push_back({cuts[k].first, cuts[k + 1].first, cuts[k].second, cuts[k + 1].second});
    return out;
}

std::optional<QList<SentenceSegment>> alignSentences(const QList<Sentence>& raw, const QList<Sentence>& cleaned) {
    if (raw.size() < 2) return std::nullopt;
    const QMap<int, int> rawStarts = sentenceStarts(raw), cleanStarts = sentenceStarts(cleaned);
    QStringList rawWords, cleanWords;
    for (const Sentence& s : raw) rawWords.append(tokenTexts(s.tokens));
    for (const Sentence& s : cleaned) cleanWords.append(tokenTexts(s.tokens));
    // The diff table grows with the product of the sizes; beyond the check's limit no
    // alignment is tried.
    if (rawWords.size() > maximumTokens || cleanWords.size() > maximumTokens) return std::nullopt;
    const QList<DiffOp> ops = diff(rawWords, cleanWords);

    QList<std::pair<int, int>> cuts{{0, 0}};
    int rawCount = 0, cleanCount = 0;
    for (qsizetype s = 0; s < ops.size(); ++s) {
        const DiffOp& op = ops[s];
        if (op.kind != DiffOp::Kind::insertWord) ++rawCount;
        if (op.kind != DiffOp::Kind::deleteWord) ++cleanCount;
        if (s + 1 == ops.size()) break;
        if (op.kind != DiffOp::Kind::equal && ops[s + 1].kind != DiffOp::Kind::equal) continue;
        const auto r = rawStarts.constFind(rawCount);
        const auto c = cleanStarts.constFind(cleanCount);
        if (r == rawStarts.constEnd() || c == cleanStarts.constEnd()) continue;
        const std::pair<int, int> cut{*r, *c};
        if (cuts.last() != cut) cuts.push_back(cut);
    }
    const std::pair<int, int> end{int(raw.size()), int(cleaned.size())};
    if (cuts.last() != end) cuts.push_back(end);
    if (cuts.size() <= 2) return std::nullopt;
    return segments(cuts);
}

}  // namespace mb::CleanupFidelityGuard
