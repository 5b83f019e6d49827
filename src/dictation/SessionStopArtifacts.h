#pragma once

#include "sessions/DiarizationOutcome.h"
#include "core/SpeakerSegment.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace mb {

// What a session stop hands to the session result window.
struct SessionStopArtifacts {
    double durationSeconds = 0;
    int droppedCount = 0;  // chunks that failed to transcribe
    // Why the speakers were not labelled; absent when they were.
    std::optional<DiarizationOutcome> diarizationOutcome;
    QList<SpeakerSegment> speakerSegments;
    std::optional<QString> speakerAttributedTranscript;
    std::optional<QDateTime> startedAt;
};

}  // namespace mb
