#pragma once

#include "cleanup/CleanupSentenceVerdict.h"
#include "cleanup/FidelityLexicon.h"
#include "cleanup/FidelityTokenizer.h"
#include "cleanup/FidelityWordDiff.h"
#include "cleanup/HunkAllowanceRules.h"
#include "cleanup/RemovableWordMarking.h"
#include "core/DictionaryTerm.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace mb::CleanupFidelityGuard {

// Whether a language model's clean-up kept the spoken words. Dropped hesitations,
// repetitions and self-corrections, punctuation and case, equivalent spellings,
// compounds, moved words and dictionary replacements pass; any other change gives a
// short reason naming the first offending word. Pure, never throws, any thread: what it
// cannot judge counts as faithful. The sentence verdict (CleanupSentenceVerdict.h) is
// what the text engines act on.
std::optional<QString> check(const QString& raw, const QString& cleaned, const std::optional<QString>& inputLanguage,
                             const QList<DictionaryTerm>& dictionaryTerms);

// removable (from the mask), marker (self-correction markers), connective.
WordRoles wordRoles(const Tokens& raw, const Lexicon& lexicon);
// Clears the removable flags of a multi-word hesitation that was only partly kept.
Flags keepPhrasesWhole(const QStringList& rawWords, const Lexicon& lexicon, const Flags& kept, Flags removable);
// Whether a contrast word ("aber") follows position i within its clause.
bool contrastFollows(int i, const Tokens& raw, const Lexicon& lexicon);
// For each raw position the positions that repeat one another with it ("I I"), or none.
QList<QList<int>> repetitionGroups(const QStringList& rawWords, const Flags& removable);
// The terms whose original occurs in the raw words, in input order.
QList<DictionaryTerm> dictionaryReplacements(const QList<DictionaryTerm>& terms, const QStringList& rawWords);
// Every position covered by an occurrence of the term; a word of 4 or more characters
// also matches its inflected forms (up to 3 characters longer).
QList<int> findTermOccurrences(const QStringList& term, const QStringList& words);

// A respelling of one character inside the word ("grey" for "gray").
bool isEquivalentSpelling(const QString& raw, const QString& cleaned, const Lexicon& lexicon);
int editDistance(const QString& a, const QString& b);
// The first raw word with an inner capital that the clean-up wrote differently, as written.
std::optional<QString> spellingChange(const QList<DiffOp>& ops, const Tokens& raw, const Tokens& cleaned);

// The dictionary terms a dictation needs, in input order: a short original (under 4
// letters) only as a word of its own, a longer one anywhere in the text.
QList<DictionaryTerm> relevantDictionaryTerms(const QList<DictionaryTerm>& terms, const QString& text);

}  // namespace mb::CleanupFidelityGuard
