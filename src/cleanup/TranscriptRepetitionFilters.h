#pragma once

#include <QString>

namespace mb {

// Collapses a word said three or more times in a row to one, and a phrase of two to four
// words said twice in a row to one; words and phrases holding numbers or number words are
// never touched. Texts of fewer than 3 words come back unchanged; otherwise the words are
// rejoined with single spaces. Pure and thread-safe.
QString removeRepeatedPhrases(const QString& text);

// A long text (201 characters or more) of three or more sentences, more than half of
// them repeats, comes back as its first occurrences joined with ". " and a final ".";
// every other text comes back unchanged. Sentences end at ".", "!", "?" and line feeds
// and are compared in lower case. Pure and thread-safe.
QString removeRepeatedSentences(const QString& text);

}  // namespace mb
