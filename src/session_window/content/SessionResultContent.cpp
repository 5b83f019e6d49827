#include "session_window/content/SessionResultContent.h"

#include "sessions/SpeakerLabels.h"

namespace mb {

SessionResultContent::SessionResultContent(const Meeting& meeting)
    : summary(meeting.summary),
      notes(meeting.notes),
      actionItems(meeting.actionItems),
      keyTerms(meeting.keyTerms.value_or(QStringList{})),
      attendees(meeting.attendees),
      transcript(meeting.fullTranscript),
      speakerAttributedTranscript(meeting.speakerAttributedTranscript),
      speakerSegments(meeting.speakerSegments.value_or(QList<SpeakerSegment>{})),
      recordedAt(meeting.sessionMetadata && meeting.sessionMetadata->startedAt ? *meeting.sessionMetadata->startedAt
                                                                              : meeting.timestamp),
      durationSeconds(meeting.durationSeconds),
      degradedToRaw(meeting.degradedToRaw.value_or(false)),
      degradedReduce(meeting.degradedReduce.value_or(false)),
      droppedChunks(meeting.droppedChunks.value_or(0)),
      audioSegmentsDropped(meeting.audioSegmentsDropped.value_or(0)),
      failureReason(meeting.failureReason),
      reduceGapCause(ReduceGapCause::fromCode(meeting.reduceGapCauseCode)),
      detectedLanguage(meeting.detectedLanguage),
      expectedLanguage(meeting.expectedLanguage) {}

SessionResultContent SessionResultContent::applyingSpeakerNames(
    const std::optional<QMap<QString, QString>>& mapping) const {
    const SpeakerLabels::NameMapping names = SpeakerLabels::sanitizedNameMapping(mapping);
    if (names.isEmpty()) return *this;
    SessionResultContent named = *this;
    named.notes = SpeakerLabels::applyNamesToEach(notes, names);
    named.actionItems = SpeakerLabels::applyNamesToEach(actionItems, names);
    if (const auto* pattern = SpeakerLabels::speakerLabelPattern()) {
        named.summary = SpeakerLabels::applyNames(summary, names, *pattern);
        if (speakerAttributedTranscript)
            named.speakerAttributedTranscript = SpeakerLabels::applyNames(*speakerAttributedTranscript, names, *pattern);
    }
    return named;
}

MeetingSummary SessionResultContent::meetingSummary() const {
    MeetingSummary s;
    s.summary = summary;
    s.notes = notes;
    s.actionItems = actionItems;
    if (!keyTerms.isEmpty()) s.keyTerms = keyTerms;
    s.audioSegmentsDropped = audioSegmentsDropped;
    s.droppedChunks = droppedChunks;
    s.degradedReduce = degradedReduce;
    s.degradedToRaw = degradedToRaw;
    s.failureReason = failureReason;
    s.reduceGapCause = reduceGapCause;
    s.detectedLanguage = detectedLanguage;
    s.expectedLanguage = expectedLanguage;
    return s;
}

}  // namespace mb
