#pragma once

#include "speech/LanguageMismatchDetector.h"

#include <QString>

#include <optional>

namespace mb {

// The two-letter code of the language a text is written in, when the recogniser is
// confident (at least 0.5) about a text of at least 24 characters; none otherwise.
// Any thread.
std::optional<QString> guessTextLanguage(
    const QString& text,
    const LanguageMismatchDetector::Recognizer& recognizer = LanguageMismatchDetector::platformRecognizer());

}  // namespace mb
