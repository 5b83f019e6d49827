/*
 * Decides which differences between the raw words and the cleaned words can be explained as a
 * speaker correcting or restarting himself. movedWords pairs insertions with earlier or later raw
 * words and returns both as sets; allowsDeletion takes such a set of deletions and judges one raw
 * range, splitting it into runs of content words that isRestatement or isFalseStart must explain.
 * Both rest on wordCategory, which sorts words into classes so that a weekday is only exchanged
 * for a weekday. The functions keep no state between calls, and cancelCompounds alone changes its
 * arguments.
 */
#include "cleanup/HunkAllowanceRules.h"

#include "cleanup/FidelityWordLists.h"

#include <algorithm>

namespace mb::CleanupFidelityGuard {

namespace {

bool isNegation(const QString& w, const Lexicon& lex) {
    return negationWords().contains(w) || lex.negations.contains(w);
}

// Words with a role count as filler around a correction, not as content. The position is not
// checked here, so callers test the bounds first.
bool anyRole(const WordRoles& roles, int p) {
    return roles.removable[p] || roles.marker[p] || roles.connective[p];
}

}  // namespace

// Depends on the numeric order of the enumerators: a new class placed among the first five becomes
// strong and shifts the others.
bool isStrong(WordCategory category) {
    return int(category) <= 4;
}

// The first matching class wins, so a word listed both as a number and as a determiner is a
// number. A name is what remains at the end: capitalised, not at a sentence start, where the
// capital proves nothing, and not a closed-class word.
WordCategory wordCategory(const Token& token, const Lexicon& lex) {
    const QString& w = token.text;
    if (numberWords().contains(w) || containsNumber(w) || lex.numbers.contains(w)) return WordCategory::number;
    if (w.startsWith(QChar(0x00A4)) || w == QLatin1String("%")) return WordCategory::currency;
    if (weekdayWords().contains(w) || inflectedLookup(w, lex.weekdays)) return WordCategory::weekday;
    if (monthWords().contains(w) || inflectedLookup(w, lex.months)) return WordCategory::month;
    if (articleWords().contains(w) || lex.determiners.contains(w)) return WordCategory::determiner;
    if (personalPronounWords().contains(w) || lex.pronouns.contains(w)) return WordCategory::pronoun;
    if (!token.isCapitalized || token.opensSentence || lex.closedClass.contains(w)) return WordCategory::other;
    return WordCategory::name;
}

// An exact entry wins. Otherwise a key matches by its stem, and the word may be at most five
// characters longer than the key: with the key "montag", "montags" matches because both begin with
// "mont".
std::optional<int> inflectedLookup(const QString& word, const QHash<QString, int>& map) {
    if (const auto hit = map.constFind(word); hit != map.constEnd()) return *hit;
    if (map.isEmpty()) return std::nullopt;
    const std::vector<QString> w = characterTexts(word);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const std::vector<QString> key = characterTexts(it.key());
        const size_t length = key.size();
        if (length < 5 || w.size() > length + 5) continue;
        // The last two characters of a key may differ, but at least four must agree: a key of 5
        // compares 4 characters, a key of 8 compares 6. The length check that follows keeps
        // std::equal from reading past the end of the word.
        const size_t stem = std::max(length - 2, size_t(4));
        if (w.size() < stem) continue;
        if (std::equal(key.begin(), key.begin() + ptrdiff_t(stem), w.begin())) return it.value();
    }
    return std::nullopt;
}

// A position outside the text gives false, so a neighbour's position can be passed in unchecked.
// The number test here uses digits and the lexicon, not the numberWords list that wordCategory
// also consults.
bool isNumberToken(int position, const Tokens& raw, const Lexicon& lex) {
    if (position < 0 || position >= raw.size()) return false;
    const QString& w = raw[position].text;
    return containsNumber(w) || lex.numbers.contains(w);
}

// Tries three explanations for each inserted word, in this order: a currency sign moved behind a
// corrected amount, a strong value replaced by its later correction, and a word moved forward from
// the previous hunk. Positions already in the deletion set are passed over as sources, so one raw
// word cannot explain two insertions.
MovedWords movedWords(const QList<Hunk>& hunks, const Tokens& raw, const QStringList& cleaned, const WordRoles& roles,
                      const Flags& kept, const Lexicon& lex) {
    MovedWords moved;
    auto& del = moved.allowedDeletions;
    auto& ins = moved.allowedInsertions;
    const int r = int(raw.size());
    for (int h = 0; h < hunks.size(); ++h) {
        const Hunk& hunk = hunks[h];
        for (int x : hunk.inserted) {
            if (ins.contains(x)) continue;
            const QString& word = cleaned[x];
            if (word.startsWith(QChar(0x00A4)) && x == hunk.inserted.first() && hunk.deleted.isEmpty() &&
                hunk.equalBefore > 0) {
                // The word just before the hunk is the candidate for the corrected amount. For raw
                // "5 ¤, no 6" and cleaned "6 ¤", with "no" as a marker, it is the 6 at position 3,
                // and the sign is found at position 1.
                const auto p = movedCurrencyWord(word, hunk.rawStart - 1, raw, roles, kept, lex);
                if (p && !del.contains(*p)) {
                    del.insert(*p);
                    ins.insert(x);
                    continue;
                }
            }
            bool allowed = false;
            for (int d : hunk.deleted) {
                if (del.contains(d)) continue;
                const WordCategory c = wordCategory(raw[d], lex);
                if (!isStrong(c)) continue;
                int k = -1;
                // Looks up to ten words ahead for the place the inserted value came from. For
                // "Monday at ten, no Tuesday" cleaned to "Tuesday at ten", d is 0 and k is 4; both
                // are weekdays and the marker "no" lies between, so the exchange is allowed.
                for (int q = d + 1; q <= d + 10 && q < r; ++q)
                    if (raw[q].text == word && !kept[q] && !del.contains(q)) {
                        k = q;
                        break;
                    }
                if (k < 0) continue;
                bool markerBetween = false;
                for (int q = d + 1; q < k; ++q) markerBetween = markerBetween || roles.marker[q];
                if (k > d + 1 && wordCategory(raw[k], lex) == c && markerBetween) {
                    del.insert(d);
                    del.insert(k);
                    ins.insert(x);
                    // Takes along the filler directly before the correction and stops at the first
                    // kept or content word. In the example above "no" is added, and the kept "ten"
                    // ends the walk.
                    for (int q = k - 1; q > d; --q) {
                        if (kept[q] || !anyRole(roles, q)) break;
                        del.insert(q);
                    }
                    allowed = true;
                    break;
                }
            }
            if (allowed) continue;
            // A word may also move forward across fewer than six unchanged words. Numbers and
            // negations are barred from this, because their place decides what they apply to.
            if (h > 0 && hunk.equalBefore < 6 && !isNumericLike(word, lex) && !isNegation(word, lex)) {
                const QList<int>& previous = hunks[h - 1].deleted;
                for (auto it = previous.crbegin(); it != previous.crend(); ++it) {
                    const int p = *it;
                    if (raw[p].text != word || del.contains(p) || anyRole(roles, p)) continue;
                    // The old place must look broken off, with a comma or a filler word right
                    // after it; otherwise the move stays unexplained.
                    if (raw[p].precedesComma || (p + 1 < r && anyRole(roles, p + 1))) {
                        del.insert(p);
                        ins.insert(x);
                        break;
                    }
                }
            }
        }
    }
    return moved;
}

// Returns the raw position of the sign that belonged to the replaced amount, where a is the
// position of the kept, corrected amount. The old amount and its sign must both be dropped, the
// sign must precede a comma, and a marker must stand between the two amounts within one sentence.
std::optional<int> movedCurrencyWord(const QString& w, int a, const Tokens& raw, const WordRoles& roles,
                                     const Flags& kept, const Lexicon& lex) {
    const int r = int(raw.size());
    if (a < 2 || a >= r || !kept[a] || !isNumberToken(a, raw, lex)) return std::nullopt;
    if (a + 1 < r) {
        const Token& after = raw[a + 1];
        if (after.text.startsWith(QChar(0x00A4))) return std::nullopt;
        // The amount must end its phrase here: a following content word could be the thing
        // counted, as in "6 apples", and then the sign does not belong to it.
        if (!after.opensSentence && !raw[a].precedesComma && !lex.closedClass.contains(after.text))
            return std::nullopt;
    }
    int c = -1;
    // Takes the nearest equal sign within six words. Position 0 is left out because the old amount
    // has to stand at c - 1.
    for (int q = a - 1; q >= std::max(1, a - 6); --q)
        if (raw[q].text == w) {
            c = q;
            break;
        }
    if (c < 0) return std::nullopt;
    if (kept[c] || kept[c - 1] || !raw[c].precedesComma || !isNumberToken(c - 1, raw, lex)) return std::nullopt;
    bool marker = false;
    for (int q = c + 1; q < a; ++q) marker = marker || roles.marker[q];
    for (int q = c + 1; q <= a; ++q)
        if (raw[q].opensSentence) return std::nullopt;
    if (!marker) return std::nullopt;
    QList<int> g;
    for (int q = c + 1; q < a; ++q)
        if (!anyRole(roles, q)) g.push_back(q);
    if (g.isEmpty()) return c;
    // One content word may stand between the amounts if it repeats the article or preposition
    // before the old one: in "for 5 ¤, no for 6" the sign is at 2, and the "for" at 4 equals the
    // "for" at 0.
    if (g.size() == 1 && c >= 2 && raw[g.first()].text == raw[c - 2].text && isArticleOrPreposition(raw[c - 2].text))
        return c;
    return std::nullopt;
}

// The lists hold positions into their word lists and are edited in place. With "work" and "shop"
// at positions 3 and 4 of A and "workshop" in B, all three entries disappear.
void cancelCompounds(QList<int>& a, QList<int>& b, const QStringList& wordsA, const QStringList& wordsB,
                     const Lexicon& lex) {
    const auto excluded = [&](const QString& w) {
        return particleWords().contains(w) || isArticleOrPreposition(w) || isNumericLike(w, lex);
    };
    for (qsizetype e = 0; e < b.size();) {
        const QString& v = wordsB[b[e]];
        bool found = false;
        for (qsizetype j = 0; j + 1 < a.size(); ++j) {
            // Neighbours in the list need not be neighbours in the text, so the positions
            // themselves must be consecutive.
            if (a[j + 1] != a[j] + 1) continue;
            const QString& first = wordsA[a[j]];
            const QString& second = wordsA[a[j + 1]];
            if (excluded(first) || excluded(second) || first + second != v) continue;
            a.remove(j, 2);
            b.remove(e);
            found = true;
            break;
        }
        // After a removal the next entry has moved to index e, so the index advances only when
        // nothing was found.
        if (!found) ++e;
    }
}

// Every content run in the range must be explained on its own; a single unexplained run refuses
// the whole range. An invalid range, or one without content words, also gives false.
bool allowsDeletion(int first, int last, const Tokens& raw, const WordRoles& roles, const Flags& kept,
                    const Lexicon& lex, const QSet<int>& allowedDeletions) {
    const int r = int(raw.size());
    if (first < 0 || last >= r || first > last) return false;
    const auto isContent = [&](int p) { return !anyRole(roles, p) && !allowedDeletions.contains(p); };

    QList<QList<int>> runs;
    for (int p = first; p <= last; ++p) {
        if (!isContent(p)) continue;
        // Consecutive content positions form one run. With range 2 to 6 and a marker at 4, the
        // runs are 2-3 and 5-6.
        if (!runs.isEmpty() && runs.last().last() == p - 1) runs.last().push_back(p);
        else runs.push_back({p});
    }
    if (runs.isEmpty()) return false;

    Tokens continuation;
    // Collects up to six kept content words after the range; they stand for what the speaker went
    // on to say.
    for (int p = last + 1; p < r && continuation.size() < 6; ++p)
        if (kept[p] && !anyRole(roles, p)) continuation.push_back(raw[p]);
    const QStringList continuationTexts = tokenTexts(continuation);

    // A dropped negation must return among those words, whatever else would explain the run, since
    // losing it could reverse the meaning.
    for (const QList<int>& run : runs)
        for (int p : run)
            if (isNegation(raw[p].text, lex) && !continuationTexts.contains(raw[p].text)) return false;

    // A marker ahead of the first content run has nothing in this range to correct, so the words
    // after it are not a withdrawn version.
    for (int p = first; p < runs.first().first(); ++p)
        if (roles.marker[p]) return false;

    bool opening = false;
    bool anyRemovableOrMarker = false;
    for (int p = first; p <= last; ++p) anyRemovableOrMarker = anyRemovableOrMarker || roles.removable[p] || roles.marker[p];
    // Looks back over removable words to see whether the range begins a sentence, which the
    // function-word rule below requires.
    if (anyRemovableOrMarker) {
        int p = first;
        opening = raw[p].opensSentence;
        while (!opening && p > 0 && roles.removable[p - 1]) {
            --p;
            opening = raw[p].opensSentence;
        }
    }

    for (qsizetype i = 0; i < runs.size(); ++i) {
        const QList<int>& run = runs[i];
        Tokens dropped;
        for (int p : run) dropped.push_back(raw[p]);
        Tokens following;
        for (qsizetype later = i + 1; later < runs.size(); ++later)
            for (int p : runs[later]) following.push_back(raw[p]);
        // A run is compared with the later runs first and then with the kept words, so in a chain
        // of corrections each attempt can be explained by the next one.
        following.append(continuation);
        const int gapEnd = i + 1 < runs.size() ? runs[i + 1].first() - 1 : last;
        QList<int> gap;
        for (int p = run.last() + 1; p <= gapEnd; ++p)
            if (anyRole(roles, p)) gap.push_back(p);
        const bool comma = raw[run.last()].precedesComma;
        const bool markerAfter = std::any_of(gap.begin(), gap.end(), [&](int p) { return roles.marker[p]; });

        if (markerAfter && isRestatement(dropped, following, comma, lex)) continue;
        if (isFalseStart(dropped, tokenTexts(following), !gap.isEmpty(), markerAfter, lex)) continue;
        if (!opening || gap.isEmpty()) return false;
        if (isFunctionWordPair(tokenTexts(dropped), comma)) {
            if (markerAfter || (!following.isEmpty() && clauseStartWords().contains(following.first().text))) continue;
            return false;
        }
        return false;
    }
    return true;
}

// Compares the dropped words x with the words y that follow, place by place, and accepts them if y
// reads as a corrected version of x.
bool isRestatement(const Tokens& x, const Tokens& y, bool comma, const Lexicon& lex) {
    const qsizetype look = std::min(y.size(), x.size() + 2);
    for (qsizetype k = 0; k < look; ++k) {
        if (!additiveWords().contains(y[k].text)) continue;
        // An additive word that ends its clause signals that the second item joins the first, so
        // the first was not withdrawn.
        if (k == y.size() - 1 || y[k].precedesComma || (k + 1 < y.size() && y[k + 1].opensSentence)) return false;
    }

    // Equal words and words of the same class cost nothing, other mismatches cost 1 or, for
    // numbers, 2, and at most 1 is allowed. "on Monday" against "on Tuesday" costs 0 and counts as
    // a strong exchange; a number with no counterpart fails by itself.
    const auto attempt = [&](const Tokens& xs) {
        if (xs.isEmpty()) return false;
        int cost = 0;
        bool matchedOrSubstituted = false, strongSubstitution = false;
        for (qsizetype t = 0; t < xs.size(); ++t) {
            const bool numeric = isNumericLike(xs[t].text, lex);
            if (t >= y.size()) {
                cost += numeric ? 2 : 1;
                continue;
            }
            if (xs[t].text == y[t].text) {
                matchedOrSubstituted = true;
                continue;
            }
            const WordCategory cx = wordCategory(xs[t], lex);
            if (cx == WordCategory::other || cx != wordCategory(y[t], lex)) {
                cost += numeric ? 2 : 1;
                continue;
            }
            matchedOrSubstituted = true;
            strongSubstitution = strongSubstitution || isStrong(cx);
        }
        const bool sameStart = !y.isEmpty() && xs[0].text == y[0].text;
        return matchedOrSubstituted && cost <= 1 && (comma || strongSubstitution || sameStart);
    };
    if (x.size() <= 4) {
        if (attempt(x)) return true;
        // The speaker may leave out the leading word the second time: "on Monday" against
        // "Tuesday" fails as it stands but matches once "on" is skipped.
        if (!x.isEmpty() && isArticleOrPreposition(x[0].text) && attempt(x.mid(1))) return true;
    }

    // A single word before a comma may be replaced by any different word, even without a shared
    // class, as long as both are plain content words.
    if (x.size() == 1 && comma && !y.isEmpty()) {
        const QString& a = x[0].text;
        const QString& b = y[0].text;
        const auto plain = [&](const QString& w) {
            return !lex.closedClass.contains(w) && !isNumericLike(w, lex) && !lex.negations.contains(w) &&
                   !isArticleOrPreposition(w) && !clauseStartWords().contains(w);
        };
        return a != b && plain(a) && plain(b);
    }
    return false;
}

// The first m words of x are those the speaker repeats in f, and the rest was abandoned. Without a
// repeated first word there is no false start, and an abandoned number, weekday, month or negation
// is never excused.
bool isFalseStart(const Tokens& x, const QStringList& f, bool gap, bool markerAfter, const Lexicon& lex) {
    if (x.isEmpty()) return false;
    qsizetype m = 0;
    while (m < x.size() && m < f.size() && x[m].text == f[m]) ++m;
    if (m == 0) return false;
    const Tokens rest = x.mid(m);
    for (const Token& t : rest) {
        const QString& w = t.text;
        if (negationWords().contains(w) || numberWords().contains(w) || containsNumber(w) ||
            weekdayWords().contains(w) || monthWords().contains(w) || lex.negations.contains(w) ||
            lex.numbers.contains(w))
            return false;
    }
    if (markerAfter && clauseStartWords().contains(x[0].text) && rest.size() <= 2) {
        const auto outside = std::count_if(rest.begin(), rest.end(),
                                           [](const Token& t) { return !personalPronounWords().contains(t.text); });
        if (outside < 2) return true;
    }
    if (gap || x.last().precedesComma) {
        // An empty rest passes as well, because all_of is true for no elements: a single repeated
        // word is accepted here if a comma or filler follows it.
        const bool functionWords = std::all_of(rest.begin(), rest.end(), [&](const Token& t) {
            return lex.closedClass.contains(t.text) || lex.hedges.contains(t.text) || isArticleOrPreposition(t.text) ||
                   clauseStartWords().contains(t.text);
        });
        if (rest.size() <= 4 && functionWords) return true;
    }
    if (std::any_of(rest.begin(), rest.end(), [&](const Token& t) { return isNumericLike(t.text, lex); })) return false;
    // With nothing between the attempts, only a full repetition of two or more words counts, such
    // as "we need" before "we need to go".
    if (!gap) return m >= 2 && rest.isEmpty();
    // A capitalised word in mid-sentence may be a name, so it is not given up here. After a match
    // of two words any other single leftover passes; after one word it must be an article.
    if (rest.size() <= 1 &&
        std::all_of(rest.begin(), rest.end(), [](const Token& t) { return t.opensSentence || !t.isCapitalized; })) {
        if (m >= 2) return true;
        return std::all_of(rest.begin(), rest.end(), [](const Token& t) { return articleWords().contains(t.text); });
    }
    return false;
}

bool isFunctionWordPair(const QStringList& words, bool comma) {
    if (words.size() < 2 || words.size() > 3 || !comma) return false;
    return std::all_of(words.begin(), words.end(), [](const QString& w) { return clauseStartWords().contains(w); });
}

}  // namespace mb::CleanupFidelityGuard
