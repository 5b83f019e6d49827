#pragma once

#include "cleanup/FidelityLexicon.h"
#include "cleanup/FidelityTokenizer.h"
#include "cleanup/FidelityWordDiff.h"
#include "cleanup/RemovableWordMarking.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <optional>

namespace mb::CleanupFidelityGuard {

// The per-word flags of one check over the raw words.
struct WordRoles {
    Flags removable;
    Flags marker;
    Flags connective;
};

// The raw words whose drop, and the cleaned words whose insertion, a move explains.
struct MovedWords {
    QSet<int> allowedDeletions;
    QSet<int> allowedInsertions;
};

// The coarse classes the correction rules compare; 0 to 4 are strong.
enum class WordCategory { number = 0, currency = 1, weekday = 2, month = 3, name = 4, determiner = 5, pronoun = 6, other = 7 };
bool isStrong(WordCategory category);

WordCategory wordCategory(const Token& token, const Lexicon& lexicon);
// The map's entry for the word or for an inflected form of a key of at least 5 characters.
std::optional<int> inflectedLookup(const QString& word, const QHash<QString, int>& map);
bool isNumberToken(int position, const Tokens& raw, const Lexicon& lexicon);

// Words moved forward, corrected values moved into place, currency symbols moved behind
// a corrected amount.
MovedWords movedWords(const QList<Hunk>& hunks, const Tokens& raw, const QStringList& cleanedWords,
                      const WordRoles& roles, const Flags& kept, const Lexicon& lexicon);
std::optional<int> movedCurrencyWord(const QString& currency, int a, const Tokens& raw, const WordRoles& roles,
                                     const Flags& kept, const Lexicon& lexicon);
// Removes two neighbouring words of A that B writes as one (or the reverse, called the
// other way round), leaving particles, articles, prepositions and numbers apart.
void cancelCompounds(QList<int>& a, QList<int>& b, const QStringList& wordsA, const QStringList& wordsB,
                     const Lexicon& lexicon);
// Whether dropping raw positions first..last is a self-correction or a false start.
bool allowsDeletion(int first, int last, const Tokens& raw, const WordRoles& roles, const Flags& kept,
                    const Lexicon& lexicon, const QSet<int>& allowedDeletions);
bool isRestatement(const Tokens& dropped, const Tokens& following, bool comma, const Lexicon& lexicon);
bool isFalseStart(const Tokens& dropped, const QStringList& following, bool gap, bool markerAfter,
                  const Lexicon& lexicon);
bool isFunctionWordPair(const QStringList& texts, bool comma);

}  // namespace mb::CleanupFidelityGuard
