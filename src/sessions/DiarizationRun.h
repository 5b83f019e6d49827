#pragma once

#include "core/SpeakerSegment.h"
#include "sessions/DiarizationOutcome.h"
#include "sessions/DiarizationProviding.h"
#include "speech/TranscribedSegment.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace mb {

// What a session stop gets from diarization: the speaker segments, the speaker-attributed
// transcript and why there are no labels (none when there are).
struct DiarizationRunResult {
    QList<SpeakerSegment> speakerSegments;
    std::optional<QString> speakerAttributedTranscript;
    std::optional<DiarizationOutcome> diarizationOutcome;

    friend bool operator==(const DiarizationRunResult&, const DiarizationRunResult&) = default;
};

// The session stop's diarization step: decides whether speaker labels can be made, runs the
// diarizer over the spill, attributes the transcript and judges the result. Never fails a
// session. Main thread.
namespace DiarizationRun {

constexpr double minimumAvailableMB = 1024;

// What the step reads of the session, as the stop hands it over.
struct Inputs {
    bool enabled = true;           // the speaker-label setting
    int64_t sampleCount = 0;       // the spill's written bytes / 2
    std::function<double()> availableMB;  // the recording controller's memory reading
    DiarizationSpillReader readSpill;     // the spill's samples [start, end)
    std::function<QCoro::Task<std::vector<TranscribedSegment>>()> finalTimedSegments;  // the scheduler's
    // The monotonic clock of the timing line (tests replace it).
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

QCoro::Task<DiarizationRunResult> run(DiarizationProviding& diarizer, Inputs inputs);

// The skip's log line ("model" category).
void logSkip(DiarizationSkipReason reason, double availableMB);
// Fewer than two speakers (not counting "S?") drop every span; else one "id: text" line
// per span.
DiarizationRunResult presentationVerdict(const QList<SpeakerSegment>& spans);

}  // namespace DiarizationRun
}  // namespace mb
