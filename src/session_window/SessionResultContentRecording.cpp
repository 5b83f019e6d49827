// The library row's side of SessionResultContent: the record's type lives below the session
// store, the library row above it, so this builder lives with the views that show the row.
#include "history/DegradationSignal.h"
#include "history/Recording.h"
#include "session_window/content/SessionResultContent.h"

namespace mb {

SessionResultContent::SessionResultContent(const Recording& recording, const std::optional<DegradationSignal>& signal)
    : summary(recording.formattedOutput),
      notes(recording.notes.value_or(QStringList{})),
      actionItems(recording.actionItems.value_or(QStringList{})),
      keyTerms(recording.keyTerms.value_or(QStringList{})),
      attendees(recording.attendees.value_or(QStringList{})),
      transcript(recording.rawTranscript),
      speakerAttributedTranscript(recording.speakerAttributedTranscript),
      speakerSegments(recording.speakerSegments.value_or(QList<SpeakerSegment>{})),
      recordedAt(recording.sessionMetadata && recording.sessionMetadata->startedAt
                     ? *recording.sessionMetadata->startedAt
                     : recording.timestamp),
      durationSeconds(recording.durationSeconds),
      transcriptIncomplete(recording.transcriptIncomplete) {
    // Only the signal speaks for degradation: the row's own fields of the same names are
    // what the signal was made from, or stale once the notes were made again.
    if (signal) {
        audioSegmentsDropped = signal->audioSegmentsDropped;
        droppedChunks = signal->droppedChunks;
        degradedReduce = signal->degradedReduce;
        degradedToRaw = signal->degradedToRaw;
        failureReason = signal->failureReason;
        reduceGapCause = signal->reduceGapCause;
    }
    detectedLanguage = recording.detectedLanguage;
    expectedLanguage = recording.expectedLanguage;
    const auto& meta = recording.sessionMetadata;
    cloudProcessingLabel =
        cloudLabel(recording.cloudTextProvider ? recording.cloudTextProvider : meta ? meta->cloudTextProvider : std::nullopt);
    cloudAttemptLabel = attemptLabel(recording.cloudTextAttemptedProvider);
    if (meta) diarizationOutcome = DiarizationOutcome::fromCode(meta->diarizationOutcomeCode);
    madeOnThisMac = meta && !degradedToRaw && meta->formatID && !meta->cloudTextProvider;
}

}  // namespace mb
