#pragma once

#include <QString>

namespace mb {

// A model's answer without reasoning blocks, template end markers, courtesy preambles,
// quotes around the whole answer, a stray quotation mark and a repeated first line. When
// nothing of substance is left, `original` comes back as given (pass "" to learn that the
// answer was empty). Pure; any thread.
QString postProcessLLMOutput(const QString& output, const QString& original);

// Drops the one quotation mark of a text that has only one at its start or end, unless the
// original quotes something or the mark is an inch mark after a number.
QString stripUnpairedQuote(const QString& s, const QString& original);

// Keeps tab, line feed and the printable scalars; drops the other C0 controls, DEL and C1.
QString stripControlCharacters(const QString& text);

}  // namespace mb
