/*
 * Marks the tokens that may be dropped as filler, one flag per token. removableMask works in
 * passes: listed words and phrases, hesitation sounds, phrases set off by commas, words after a
 * comma, fused prepositions, and finally the words at a sentence start. Later passes look back
 * across tokens already marked, so a word behind "um" can still count as opening its sentence, and
 * changing the order changes the result. The last pass can also take marks away.
 */
#include "cleanup/RemovableWordMarking.h"

#include <algorithm>

namespace mb::CleanupFidelityGuard {

namespace {

// Whether the flag holds at k, or at the nearest token before a run of removable words
// that ends just before k.
template <class Flag> bool behindRemovables(const Tokens& tokens, const Flags& mask, int k, Flag flag) {
    for (int p = k;; --p) {
        if (flag(tokens[p])) return true;
        if (p == 0 || !mask[p - 1]) return false;
    }
}

// The caller makes sure that the phrase fits between start and the end of the tokens.
bool matchesAt(const Tokens& tokens, int start, const Phrase& phrase) {
    for (qsizetype k = 0; k < phrase.size(); ++k)
        if (tokens[start + int(k)].text != phrase[k]) return false;
    return true;
}

}  // namespace

const QSet<QString>& hesitationVowels() {
    static const QSet<QString> set = [] {
        QSet<QString> out;
        for (const QString& c : characterTexts(QStringLiteral(
                 "aeouyäöüåæøõãẽéèêëáàâóòôúùûýēāūėęąőűăîâаеёоуыэюяъєαεηοωυάέήόύώ")))
            out.insert(c);
        return out;
    }();
    return set;
}

const QSet<QString>& keptAtOpeningWords() {
    static const QSet<QString> set = {QStringLiteral("halt")};
    return set;
}

// Phrases are tried at every position and may overlap; a flag once set stays set. Empty phrases
// are skipped.
Flags markPhrases(const QStringList& words, const QSet<QString>& singles, const QList<Phrase>& phrases) {
    const int n = int(words.size());
    Flags flags(n, false);
    for (int i = 0; i < n; ++i) flags[i] = singles.contains(words[i]);
    for (const Phrase& phrase : phrases) {
        const int length = int(phrase.size());
        if (length == 0 || length > n) continue;
        for (int j = 0; j + length <= n; ++j) {
            bool match = true;
            for (int k = 0; k < length && match; ++k) match = words[j + k] == phrase[k];
            if (match)
                for (int k = 0; k < length; ++k) flags[j + k] = true;
        }
    }
    return flags;
}

// Accepts hums of h and m with at least one m, and a vowel sound with a short tail of h, m or n.
// "hmm" and "ähm" pass; "hh" fails for want of an m, and "am" fails because a single vowel needs
// an h right after it.
bool isHesitationSound(const QString& word) {
    const std::vector<QString> w = characterTexts(word);
    const size_t n = w.size();
    if (n < 2) return false;
    const auto isHM = [](const QString& c) { return c == QLatin1String("h") || c == QLatin1String("m"); };
    if (std::all_of(w.begin(), w.end(), isHM))
        return std::any_of(w.begin(), w.end(), [](const QString& c) { return c == QLatin1String("m"); });
    const QSet<QString>& vowels = hesitationVowels();
    if (!vowels.contains(w[0])) return false;
    size_t start = 0;
    // A different vowel may glide into the sound, but then the second must be drawn out: "äööh"
    // passes and "äöh" does not.
    if (n > 2 && w[1] != w[0] && vowels.contains(w[1])) start = 1;
    size_t end = start;
    while (end < n && w[end] == w[start]) ++end;
    const size_t run = end - start;
    const size_t tail = n - end;
    if (tail > 3) return false;
    for (size_t k = end; k < n; ++k)
        if (!(isHM(w[k]) || w[k] == QLatin1String("n"))) return false;
    if (run >= 2) return true;
    if (start == 1 || tail == 0) return false;
    return w[end] == QLatin1String("h");
}

QList<Phrase> singleWordPhrases(const QSet<QString>& words) {
    QStringList sorted(words.begin(), words.end());
    // A QSet has no fixed order, and a slot marked early can help a later one count as opening, so
    // sorting keeps the result repeatable.
    sorted.sort();
    QList<Phrase> out;
    out.reserve(sorted.size());
    for (const QString& w : sorted) out.push_back({w});
    return out;
}

Flags removableMask(const Tokens& tokens, const Lexicon& lex) {
    const int n = int(tokens.size());
    const QStringList words = tokenTexts(tokens);
    Flags mask = markPhrases(words, lex.single, lex.phrases);

    // The exemption list applies to this sound test only; a word already marked by the lists stays
    // marked.
    for (int k = 0; k < n; ++k)
        if (!mask[k] && isHesitationSound(words[k]) && !lex.notHesitations.contains(words[k])) mask[k] = true;

    QList<Phrase> slots = singleWordPhrases(lex.slotWords);
    slots.append(lex.slotPhrases);
    const QList<Phrase>& builtIn = builtInSlotPhrases();
    for (const Phrase& phrase : slots) {
        const int length = int(phrase.size());
        if (length == 0 || length > n) continue;
        const bool isBuiltIn = builtIn.contains(phrase);
        for (int j = 0; j + length <= n; ++j) {
            if (!matchesAt(tokens, j, phrase)) continue;
            const Token& last = tokens[j + length - 1];
            // A slot phrase needs a boundary on both sides: a comma or sentence start before it
            // and a comma after it. Built-in phrases may instead end the sentence after a comma,
            // unless a question mark follows, where they may be a real question.
            const bool opening =
                tokens[j].followsComma || behindRemovables(tokens, mask, j, [](const Token& t) { return t.opensSentence; });
            const bool endsSentence = j + length == n || tokens[j + length].opensSentence;
            const bool closing = isBuiltIn && tokens[j].followsComma && !last.precedesQuestionMark && endsSentence;
            if (closing || (opening && last.precedesComma))
                for (int k = 0; k < length; ++k) mask[j + k] = true;
        }
    }

    for (int k = 0; k < n; ++k)
        if (tokens[k].followsComma && lex.afterComma.contains(words[k])) mask[k] = true;

    if (!lex.fused.isEmpty()) {
        for (int k = 0; k + 1 < n; ++k) {
            const auto entry = lex.fused.constFind(words[k]);
            if (entry == lex.fused.constEnd()) continue;
            const FusedPreposition& f = *entry;
            const Token& next = tokens[k + 1];
            if (next.precedesHyphen) continue;
            // Both tests look back across marked words, so filler between the boundary and the
            // fused form does not hide the clause start.
            const bool clauseStart =
                behindRemovables(tokens, mask, k, [](const Token& t) { return t.followsComma; }) ||
                behindRemovables(tokens, mask, k, [](const Token& t) { return t.opensSentence; });
            if (!clauseStart) continue;
            const QString& nw = next.text;
            // The next word is lower case, stands before a capitalised word and has a foreign
            // ending instead of the attribute ending, so it does not fit the fused form, which is
            // then taken as filler.
            if (k + 2 < n && tokens[k + 2].isCapitalized && !tokens[k + 2].opensSentence &&
                !nw.endsWith(f.attributeEnding) && !next.isCapitalized && !lex.closedClass.contains(nw) &&
                !isNumericLike(nw, lex) && !f.invariableAdjectives.contains(nw) &&
                std::any_of(f.foreignEndings.begin(), f.foreignEndings.end(),
                            [&](const QString& e) { return nw.endsWith(e); })) {
                mask[k] = true;
                continue;
            }
            // A hedge counts as a function word only when a closed-class word follows it.
            const bool functionWord = lex.closedClass.contains(nw) ||
                                      (lex.hedges.contains(nw) && k + 2 < n && lex.closedClass.contains(words[k + 2]));
            if (!functionWord) continue;
            if (next.isCapitalized) {
                mask[k] = true;
                continue;
            }
            // Searches the clause for a word that could belong to the fused form. A lower-case
            // word with the attribute ending keeps it, and so does a capitalised one unless a
            // determiner precedes it; reaching a comma or the sentence end first marks the form as
            // filler.
            for (int p = k + 1;; ++p) {
                if (p == n || tokens[p].opensSentence) {
                    mask[k] = true;
                    break;
                }
                const QString& w = words[p];
                if (w.endsWith(f.attributeEnding) && !lex.closedClass.contains(w)) {
                    if (!tokens[p].isCapitalized) break;
                    if (lex.determiners.isEmpty() || !lex.determiners.contains(words[p - 1])) break;
                }
                if (tokens[p].precedesComma) {
                    mask[k] = true;
                    break;
                }
            }
        }
    }

    bool inOpening = false;
    // Must run left to right, because each mark set here decides whether the next word still
    // belongs to the opening. The opening covers the marked words from the sentence start and the
    // first unmasked word after them.
    for (int k = 0; k < n; ++k) {
        if (tokens[k].opensSentence || (k > 0 && mask[k - 1] && inOpening)) {
            if (lex.sentenceOpening.contains(words[k])) mask[k] = true;
            inOpening = true;
            // Comes after the sentence-opening list, so a word on both lists is kept.
            if (keptAtOpeningWords().contains(words[k])) mask[k] = false;
        } else if (k > 0 && !mask[k - 1] && inOpening) {
            inOpening = false;
            // A hedge that closed the opening protects the word after it in the same way.
            if (lex.hedges.contains(words[k - 1]) && keptAtOpeningWords().contains(words[k])) mask[k] = false;
        } else {
            inOpening = false;
        }
    }
    return mask;
}

}  // namespace mb::CleanupFidelityGuard
