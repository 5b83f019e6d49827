#pragma once

#include "speech/TimedWord.h"

#include <QString>

#include <optional>
#include <vector>

namespace mb {

// One stretch of recognised speech. Times are seconds from the first sample handed to the
// transcribe call that produced it; callers that join several calls shift them.
struct TranscribedSegment {
    float start = 0;
    float end = 0;
    QString text;
    std::optional<QString> language;
    std::optional<std::vector<TimedWord>> words;

    friend bool operator==(const TranscribedSegment&, const TranscribedSegment&) = default;
};

}  // namespace mb
