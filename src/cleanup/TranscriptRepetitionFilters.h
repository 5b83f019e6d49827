#pragma once

#include <QString>

namespace mb {

// Collapses a word said three or more times in a row to one, and a phrase of two to four
// words said twice in a row to one; words and phrases holding numbers or number words are
// never touched. Texts of fewer than 3 words come back unchanged; otherwise the words are
// rejoined with single spaces. Pure and thread-safe.
QString removeRepeatedPhrases(const QString& text);

}  // namespace mb
