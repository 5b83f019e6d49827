#pragma once

#include "speech/TimedWord.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace mb {

// Word timings for a transcript from the recogniser's sub-word token timings. All or
// nothing: timings come only when tokens and words spell the same characters once marks
// and white space are gone and both sides are composed and lower-cased. Pure; any thread.
namespace ParakeetWordAligner {

struct Token {
    QString text;  // may carry the word-start mark U+2581 or white space
    float start = 0;
    float end = 0;
};

// One normalised scalar and the index of the text it came from.
using ScalarStream = std::vector<std::pair<char32_t, int>>;

// One timed word per space-separated word of the text, in order; none when the text
// cannot be split cleanly or the tokens do not spell it.
std::optional<std::vector<TimedWord>> align(const std::vector<Token>& tokens, const QString& text);

// The text without U+2581 and without every White_Space scalar.
QString stripMarkers(const QString& text);

// Each text stripped, composed (NFC) on its own and fully lower-cased scalar by scalar.
ScalarStream scalarStream(const QStringList& texts);

}  // namespace ParakeetWordAligner
}  // namespace mb
