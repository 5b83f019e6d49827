#pragma once

#include "cleanup/FidelityCharacters.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace mb::CleanupFidelityGuard {

// The fixed, language-independent word lists of the fidelity check and the rules that
// bring amounts, numbers and contractions into one form. Built once on first use,
// read-only afterwards; any thread.

const QSet<QString>& articleWords();
const QSet<QString>& prepositionWords();  // includes every article
const QSet<QString>& particleWords();
const QSet<QString>& clauseStartWords();
const QSet<QString>& additiveWords();
const QSet<QString>& personalPronounWords();
const QSet<QString>& weekdayWords();
const QSet<QString>& monthWords();
const QSet<QString>& negationWords();
const QSet<QString>& numberWords();
const QSet<QString>& timeAndDegreeWords();
const QSet<QString>& protectedWords();

// Symbol character → token text ("€" → "¤eur", "%" → "%").
const QHash<QString, QString>& symbolTokens();
// Currency word → currency token ("euros" → "¤eur").
const QHash<QString, QString>& currencyWords();
// "minus" → "-", "plus" → "+".
const QHash<QString, QString>& signWords();

// A word of the article or preposition lists.
bool isArticleOrPreposition(const QString& word);

// A lower-case word without apostrophes at its ends → one or two words ("can't" →
// "can", "not"; "l'homme" → "l", "homme").
QStringList normalizeContractions(const QString& word);
// Whether the non-word character at i is a digit-group separator inside the number
// gathered so far, so that the word continues ("1,000", "10 000").
bool isThousandsSeparator(const Characters& characters, int i, const QString& word);
// Whether the all-digit word at start..<end keeps its leading zeros (a decimal fraction
// or a time: "3.05", "12:05"; not a date's month: "12.05.2024").
bool keepsLeadingZeros(const Characters& characters, int start, int end);
// Whether the text holds a script written without spaces (CJK ideographs, Thai, kana,
// Hangul syllables).
bool containsUnspacedScript(QStringView text);

}  // namespace mb::CleanupFidelityGuard
