#include "cleanup/CleanupFidelityGuard.h"

#include "cleanup/FidelityWordLists.h"

#include <algorithm>
#include <exception>
#include <numeric>

namespace mb::CleanupFidelityGuard {

namespace {

constexpr int maximumTokens = 1500;

QString withoutFirstCharacter(const QString& word) {
    const std::vector<QString> characters = characterTexts(word);
    QString out;
    for (size_t i = 1; i < characters.size(); ++i) out += characters[i];
    return out;
}

QString quoted(const QString& word) {
    return QLatin1Char('"') + word + QLatin1Char('"');
}

std::optional<QString> compare(const QString& raw, const QString& cleaned, const std::optional<QString>& inputLanguage,
                               const QList<DictionaryTerm>& terms) {
    if (containsUnspacedScript(raw)) return std::nullopt;
    const Tokens rawTokens = tokenize(raw);
    const Tokens cleanTokens = tokenize(cleaned);
    if (rawTokens.isEmpty() || rawTokens.size() > maximumTokens || cleanTokens.size() > maximumTokens)
        return std::nullopt;
    const Lexicon lex = lexicon(resolveLanguage(inputLanguage, raw));
    const QStringList rawWords = tokenTexts(rawTokens);
    const QStringList cleanWords = tokenTexts(cleanTokens);
    const int r = int(rawWords.size());

    WordRoles roles = wordRoles(rawTokens, lex);
    const QList<QList<int>> groups = repetitionGroups(rawWords, roles.removable);

    QSet<int> dictionaryRaw, dictionaryClean;
    for (const DictionaryTerm& term : dictionaryReplacements(terms, rawWords)) {
        for (int p : findTermOccurrences(tokenTexts(tokenize(term.original)), rawWords)) dictionaryRaw.insert(p);
        for (int p : findTermOccurrences(tokenTexts(tokenize(term.replacement)), cleanWords)) dictionaryClean.insert(p);
    }

    const QList<DiffOp> ops = diff(rawWords, cleanWords);
    Flags kept(r, false);
    int rawIndex = 0;
    for (const DiffOp& op : ops) {
        if (op.kind == DiffOp::Kind::equal) kept[rawIndex++] = true;
        else if (op.kind == DiffOp::Kind::deleteWord) ++rawIndex;
    }
    roles.removable = keepPhrasesWhole(rawWords, lex, kept, roles.removable);

    const QList<Hunk> hunks = groupHunks(ops);
    const MovedWords moved = movedWords(hunks, rawTokens, cleanWords, roles, kept, lex);

    int removed = 0;
    for (const Hunk& hunk : hunks) {
        QList<int> dropped;
        for (int d : hunk.deleted) {
            if (moved.allowedDeletions.contains(d) || roles.removable[d] || dictionaryRaw.contains(d)) continue;
            const QList<int>& group = groups[d];
            if (std::any_of(group.begin(), group.end(), [&](int g) { return g != d && kept[g]; })) continue;
            dropped.push_back(d);
        }
        QList<int> inserted;
        for (int x : hunk.inserted)
            if (!moved.allowedInsertions.contains(x) && !lex.single.contains(cleanWords[x]) && !dictionaryClean.contains(x))
                inserted.push_back(x);

        cancelCompounds(dropped, inserted, rawWords, cleanWords, lex);
        cancelCompounds(inserted, dropped, cleanWords, rawWords, lex);

        if (inserted.isEmpty()) {
            if (hunk.deleted.isEmpty() || dropped.isEmpty()) continue;
            if (allowsDeletion(hunk.deleted.first(), hunk.deleted.last(), rawTokens, roles, kept, lex,
                               moved.allowedDeletions)) {
                removed += int(dropped.size());
                continue;
            }
        }
        if (dropped.size() < inserted.size())
            return QStringLiteral("inserted ") + quoted(cleanWords[inserted[dropped.size()]]);
        if (inserted.size() < dropped.size()) return QStringLiteral("dropped ") + quoted(rawWords[dropped[inserted.size()]]);
        for (qsizetype k = 0; k < dropped.size(); ++k) {
            const QString& a = rawWords[dropped[k]];
            const QString& b = cleanWords[inserted[k]];
            if (!isEquivalentSpelling(a, b, lex))
                return QStringLiteral("replaced ") + quoted(a) + QStringLiteral(" with ") + quoted(b);
        }
    }

    if (const auto changed = spellingChange(ops, rawTokens, cleanTokens))
        return QStringLiteral("changed the spelling of ") + quoted(*changed);

    const int nonRemovable = int(std::count(roles.removable.begin(), roles.removable.end(), false));
    const int q = 40 * nonRemovable + 99;
    const int limit = q <= 299 ? 3 : q / 100;
    if (removed > limit) return QStringLiteral("removed too much");
    return std::nullopt;
}

}  // namespace

std::optional<QString> check(const QString& raw, const QString& cleaned, const std::optional<QString>& inputLanguage,
                             const QList<DictionaryTerm>& dictionaryTerms) {
    try {
        return compare(raw, cleaned, inputLanguage, dictionaryTerms);
    } catch (const std::exception&) {
        return std::nullopt;  // what cannot be judged counts as faithful
    }
}

WordRoles wordRoles(const Tokens& raw, const Lexicon& lex) {
    const QStringList words = tokenTexts(raw);
    WordRoles roles;
    roles.removable = removableMask(raw, lex);
    roles.marker = markPhrases(words, lex.markers, lex.markerPhrases);
    for (int i = 1; i < words.size(); ++i) {
        if (!lex.afterCommaMarkers.contains(words[i]) || !roles.removable[i - 1]) continue;
        bool reached = false;
        for (int p = i - 1; p >= 0 && roles.removable[p]; --p)
            if (raw[p].followsComma) {
                reached = true;
                break;
            }
        if (reached && !contrastFollows(i, raw, lex)) roles.marker[i] = true;
    }
    roles.connective = Flags(words.size(), false);
    for (int i = 0; i < words.size(); ++i) roles.connective[i] = lex.connectives.contains(words[i]);
    return roles;
}

bool contrastFollows(int i, const Tokens& raw, const Lexicon& lex) {
    for (int p = i + 1; p < raw.size(); ++p) {
        const Token& t = raw[p];
        if (t.opensSentence) return false;
        if (lex.contrasts.contains(t.text)) return true;
        if (t.precedesComma)
            return p + 1 < raw.size() && !raw[p + 1].opensSentence && lex.contrasts.contains(raw[p + 1].text);
    }
    return false;
}

Flags keepPhrasesWhole(const QStringList& words, const Lexicon& lex, const Flags& kept, Flags removable) {
    const int n = int(words.size());
    for (const QList<Phrase>* list : {&lex.phrases, &lex.slotPhrases})
        for (const Phrase& phrase : *list) {
            const int m = int(phrase.size());
            if (m == 0 || m > n) continue;
            for (int j = 0; j + m <= n; ++j) {
                bool match = true;
                for (int k = 0; k < m && match; ++k) match = words[j + k] == phrase[k];
                if (!match) continue;
                int keptCount = 0;
                for (int k = 0; k < m; ++k) keptCount += kept[j + k] ? 1 : 0;
                if (keptCount > 0 && keptCount < m)
                    for (int k = 0; k < m; ++k)
                        if (!kept[j + k]) removable[j + k] = false;
            }
        }
    return removable;
}

QList<QList<int>> repetitionGroups(const QStringList& words, const Flags& removable) {
    const int n = int(words.size());
    QList<int> q;
    for (int p = 0; p < n; ++p)
        if (!removable[p]) q.push_back(p);
    std::vector<int> parent(static_cast<size_t>(n));
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&](int p) {
        while (parent[size_t(p)] != p) p = parent[size_t(p)] = parent[size_t(parent[size_t(p)])];
        return p;
    };
    const int size = int(q.size());
    for (int b = 0; b < size; ++b)
        for (int u = 1; u <= 3 && b + 2 * u <= size; ++u) {
            bool same = true;
            for (int k = 0; k < u && same; ++k) same = words[q[b + k]] == words[q[b + u + k]];
            if (!same) continue;
            for (int k = 0; k < u; ++k) {
                const int first = root(q[b + k]), second = root(q[b + u + k]);
                if (first != second) parent[size_t(second)] = first;
            }
        }
    QHash<int, QList<int>> members;
    for (int p = 0; p < n; ++p) members[root(p)].push_back(p);
    QList<QList<int>> groups(n);
    for (int p = 0; p < n; ++p) {
        const QList<int>& m = members[root(p)];
        if (m.size() >= 2) groups[p] = m;
    }
    return groups;
}

QList<int> findTermOccurrences(const QStringList& term, const QStringList& words) {
    QList<int> out;
    const int m = int(term.size()), n = int(words.size());
    if (m == 0 || m > n) return out;
    std::vector<int> lengths(static_cast<size_t>(m));
    for (int k = 0; k < m; ++k) lengths[size_t(k)] = characterCount(term[k]);
    for (int i = 0; i + m <= n; ++i) {
        bool occurs = true;
        for (int k = 0; k < m && occurs; ++k) {
            const QString& w = words[i + k];
            const QString& t = term[k];
            occurs = w == t || (lengths[size_t(k)] >= 4 && w.startsWith(t) &&
                                characterCount(w) <= lengths[size_t(k)] + 3);
        }
        if (occurs)
            for (int k = 0; k < m; ++k) out.push_back(i + k);
    }
    return out;
}

QList<DictionaryTerm> dictionaryReplacements(const QList<DictionaryTerm>& terms, const QStringList& rawWords) {
    QList<DictionaryTerm> out;
    for (const DictionaryTerm& term : terms)
        if (!findTermOccurrences(tokenTexts(tokenize(term.original)), rawWords).isEmpty()) out.push_back(term);
    return out;
}

bool isEquivalentSpelling(const QString& a, const QString& b, const Lexicon& lex) {
    if (const auto partners = lex.homophones.constFind(a); partners != lex.homophones.constEnd() && partners->contains(b))
        return true;
    const std::vector<QString> ca = characterTexts(a), cb = characterTexts(b);
    if (ca.size() < 4 || cb.size() < 4 || isNumericLike(a, lex) || isNumericLike(b, lex) ||
        timeAndDegreeWords().contains(a) || timeAndDegreeWords().contains(b))
        return false;
    const size_t shorter = std::min(ca.size(), cb.size());
    size_t p = 0;
    while (p < shorter && ca[p] == cb[p]) ++p;
    if (p == 0 || p >= shorter - 1) return false;
    return editDistance(a, b) < 2;
}

int editDistance(const QString& a, const QString& b) {
    const std::vector<QString> x = characterTexts(a), y = characterTexts(b);
    std::vector<int> previous(y.size() + 1), current(y.size() + 1);
    std::iota(previous.begin(), previous.end(), 0);
    for (size_t i = 1; i <= x.size(); ++i) {
        current[0] = int(i);
        for (size_t j = 1; j <= y.size(); ++j)
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
        std::swap(previous, current);
    }
    return previous[y.size()];
}

std::optional<QString> spellingChange(const QList<DiffOp>& ops, const Tokens& raw, const Tokens& cleaned) {
    int i = 0, j = 0;
    for (const DiffOp& op : ops) {
        if (op.kind == DiffOp::Kind::deleteWord) {
            ++i;
            continue;
        }
        if (op.kind == DiffOp::Kind::insertWord) {
            ++j;
            continue;
        }
        if (i < raw.size() && j < cleaned.size() && raw[i].mixedCase) {
            const QString& m = *raw[i].mixedCase;
            const QString k = cleaned[j].mixedCase.value_or(QString());
            if (m != k) {
                const bool capitalisedAtOpening =
                    cleaned[j].opensSentence && withoutFirstCharacter(m) == withoutFirstCharacter(k);
                if (!capitalisedAtOpening) return m;
            }
        }
        ++i;
        ++j;
    }
    return std::nullopt;
}

QList<DictionaryTerm> relevantDictionaryTerms(const QList<DictionaryTerm>& terms, const QString& text) {
    const QString lower = lowercased(text);
    std::optional<QStringList> words;
    if (!containsUnspacedScript(text)) words = tokenTexts(tokenize(text));
    QList<DictionaryTerm> out;
    for (const DictionaryTerm& term : terms) {
        if (words) {
            const Characters original = characters(term.original);
            const auto letters = std::count_if(original.begin(), original.end(), [](const Character& c) { return c.isLetter; });
            if (letters < 4) {
                if (!findTermOccurrences(tokenTexts(tokenize(term.original)), *words).isEmpty()) out.push_back(term);
                continue;
            }
        }
        if (!term.original.isEmpty() && lower.contains(lowercased(term.original))) out.push_back(term);
    }
    return out;
}

}  // namespace mb::CleanupFidelityGuard
