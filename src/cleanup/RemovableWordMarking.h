#pragma once

#include "cleanup/FidelityLexicon.h"
#include "cleanup/FidelityTokenizer.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace mb::CleanupFidelityGuard {

using Flags = QList<bool>;

// Which raw words a clean-up may drop: hesitations, fillers, discourse words in a slot
// position, a German "im" that stands for a hesitation. One flag per token. Pure.
Flags removableMask(const Tokens& tokens, const Lexicon& lexicon);
// One flag per word: in the set, or inside an occurrence of one of the phrases.
Flags markPhrases(const QStringList& words, const QSet<QString>& singles, const QList<Phrase>& phrases);
// Whether the word is shaped like a hesitation sound ("hmm", "ääh", "eeem").
bool isHesitationSound(const QString& word);
// Each word as a phrase of its own, in a fixed order.
QList<Phrase> singleWordPhrases(const QSet<QString>& words);

// The vowels a hesitation sound starts with (no "i" in any script).
const QSet<QString>& hesitationVowels();
// Words kept at the opening of a sentence although removable elsewhere.
const QSet<QString>& keptAtOpeningWords();

}  // namespace mb::CleanupFidelityGuard
