#pragma once

#include "cleanup/FidelityLanguageTables.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace mb::CleanupFidelityGuard {

using Phrase = QStringList;

// Everything the fidelity check knows about one language; immutable once built. Its
// collections share storage, so copies are cheap.
struct Lexicon {
    std::optional<QString> code;
    QSet<QString> single;             // one-word hesitations, removable anywhere
    QList<Phrase> phrases;            // multi-word hesitations
    QSet<QString> sentenceOpening;
    QSet<QString> slotWords;          // removable only at an opening or between commas
    QList<Phrase> slotPhrases;
    QHash<QString, FusedPreposition> fused;
    QSet<QString> afterComma;
    QSet<QString> afterCommaMarkers;
    QSet<QString> contrasts;
    QSet<QString> markers;            // one-word self-correction markers
    QList<Phrase> markerPhrases;
    QSet<QString> connectives;
    QSet<QString> notHesitations;     // real words shaped like hesitation sounds
    QSet<QString> negations;
    QSet<QString> pronouns;
    QSet<QString> determiners;
    QSet<QString> modals;
    QSet<QString> closedClass;
    QSet<QString> hedges;
    QHash<QString, int> numbers;      // spelled-out numbers of the locale
    QHash<QString, int> weekdays;     // 0 = Sunday
    QHash<QString, int> months;       // 0 = January
    QSet<QString> protected_;         // words whose change always matters (`protected`)
    QHash<QString, QSet<QString>> homophones;

    friend bool operator==(const Lexicon&, const Lexicon&) = default;
};

// The 17 hesitations of every language.
const QSet<QString>& universalHesitations();
// ["you", "know"] and ["i", "mean"].
const QList<Phrase>& builtInSlotPhrases();

// The code whose tables check a dictation: the input language's when it has a table;
// absent for any other given input language; only without one, the text's guessed
// language when it has a table.
std::optional<QString> resolveLanguage(const std::optional<QString>& inputLanguage, const QString& text);
// The cached lexicon of a code (absent: the language-independent one). Any thread.
Lexicon lexicon(const std::optional<QString>& code);
// A lexicon built from the tables and the locale, without the cache.
Lexicon buildLexicon(const std::optional<QString>& code);

// A ", "-separated list → the token texts of each piece; pieces without tokens dropped.
QList<Phrase> parsePhraseList(const QString& text);
// The texts joined with spaces and split at spaces, taken as they stand.
QSet<QString> wordSet(const QStringList& texts);
// The table's words that are real words of its language.
QSet<QString> notHesitationWords(const LanguageTable& table);
// The locale's spelled-out numbers, weekday and month names.
void addLocaleWords(const QString& code, Lexicon& lexicon);
// A number, an amount, a sign, or a protected word.
bool isNumericLike(const QString& word, const Lexicon& lexicon);

}  // namespace mb::CleanupFidelityGuard
