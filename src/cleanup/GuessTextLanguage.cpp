/*
 * Trims the text, turns away short text or an empty recogniser before any recognition runs, then
 * asks for a single hypothesis and cuts its language to two characters, so "de-DE" becomes "de".
 */
#include "cleanup/GuessTextLanguage.h"

#include "platform/text/Graphemes.h"

namespace mb {

namespace {
constexpr int minimumCharacters = 24;
constexpr double minimumConfidence = 0.5;
}  // namespace

std::optional<QString> guessTextLanguage(const QString& text, const LanguageMismatchDetector::Recognizer& recognizer) {
    const QString trimmed = text.trimmed();
    if (Graphemes::count(trimmed) < minimumCharacters || !recognizer) return std::nullopt;
    const auto best = LanguageMismatchDetector::topHypothesis(recognizer(trimmed, 1));
    if (!best || best->confidence < minimumConfidence) return std::nullopt;
    return Graphemes::prefix(best->language, 2);
}

}  // namespace mb
