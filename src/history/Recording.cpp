#include "history/Recording.h"

#include <algorithm>

namespace mb {

Recording Recording::fromEntry(const TranscriptionHistory::Entry& entry) {
    Recording r;
    r.id = entry.id;
    r.timestamp = entry.timestamp;
    r.language = entry.language;
    r.rawTranscript = entry.rawText;
    r.captureProfile = CaptureProfile::quick;
    r.appliedFormat = entry.appliedFormat;
    r.formattedOutput = entry.text;
    r.notes = entry.notes;
    r.actionItems = entry.actionItems;
    r.keyTerms = entry.keyTerms;
    r.formatID = entry.formatID;
    r.degradedToRaw = entry.degradedToRaw;
    r.failureReason = entry.failureReason;
    r.partialCleanup = entry.partialCleanup;
    r.detectedLanguage = entry.detectedLanguage;
    r.expectedLanguage = entry.expectedLanguage;
    r.cloudTextAttemptedProvider = entry.cloudTextAttemptedProvider;
    r.cloudTextProvider = entry.cloudTextProvider;
    r.source = Source::dictation;
    return r;
}

Recording Recording::fromMeeting(const Meeting& meeting) {
    Recording r;
    r.id = meeting.id;
    r.timestamp = meeting.timestamp;
    r.durationSeconds = meeting.durationSeconds;
    r.language = meeting.language;
    r.rawTranscript = meeting.fullTranscript;
    r.captureProfile = CaptureProfile::session;
    r.appliedFormat = meeting.format.value_or(Format::meeting);
    r.formattedOutput = meeting.summary;
    r.notes = meeting.notes;
    r.actionItems = meeting.actionItems;
    r.attendees = meeting.attendees;
    r.keyTerms = meeting.keyTerms;
    r.speakerSegments = meeting.speakerSegments;
    r.speakerAttributedTranscript = meeting.speakerAttributedTranscript;
    r.speakerNameMapping = meeting.speakerNameMapping;
    r.droppedChunks = meeting.droppedChunks.value_or(0);
    r.degradedReduce = meeting.degradedReduce.value_or(false);
    r.audioSegmentsDropped = meeting.audioSegmentsDropped.value_or(0);
    r.transcriptIncomplete = meeting.transcriptIncomplete.value_or(false);
    if (meeting.sessionMetadata) {
        r.formatID = meeting.sessionMetadata->formatID;
        r.cloudTextAttemptedProvider = meeting.sessionMetadata->cloudTextAttemptedProvider;
        r.cloudTextProvider = meeting.sessionMetadata->cloudTextProvider;
    }
    r.degradedToRaw = meeting.degradedToRaw.value_or(false);
    r.failureReason = meeting.failureReason;
    r.partialCleanup = false;
    r.reduceGapCause = ReduceGapCause::fromCode(meeting.reduceGapCauseCode);
    r.detectedLanguage = meeting.detectedLanguage;
    r.expectedLanguage = meeting.expectedLanguage;
    r.sessionMetadata = meeting.sessionMetadata;
    r.source = Source::meeting;
    return r;
}

bool Recording::hasDerivedContent() const {
    const QString formatted = formattedOutput.trimmed();
    if (!formatted.isEmpty() && formatted != rawTranscript.trimmed()) return true;
    const auto filled = [](const std::optional<QStringList>& list) { return list && !list->isEmpty(); };
    return filled(notes) || filled(actionItems) || filled(keyTerms);
}

std::optional<DegradationSignal> Recording::degradationSignal(const std::optional<DegradationSignal>& cached) const {
    DegradationSignal s;
    if (cached) {
        s.droppedChunks = cached->droppedChunks;
        s.degradedReduce = cached->degradedReduce;
        s.degradedToRaw = cached->degradedToRaw;
        // Re-made notes carry no count of lost audio; the session's own count stays.
        s.audioSegmentsDropped = std::max(cached->audioSegmentsDropped, audioSegmentsDropped);
        if (cached->degradedToRaw || cached->degradedReduce) s.failureReason = cached->failureReason;
        if (cached->degradedReduce) s.reduceGapCause = cached->reduceGapCause;
    } else {
        s.droppedChunks = droppedChunks;
        s.degradedReduce = degradedReduce;
        s.audioSegmentsDropped = audioSegmentsDropped;
        s.degradedToRaw = degradedToRaw;
        if (degradedToRaw)
            s.failureReason = failureReason;
        else if (degradedReduce)
            s.failureReason = reduceGapCause ? std::optional<QString>(reduceGapCause->userMessage()) : failureReason;
        if (degradedReduce)
            s.reduceGapCause = reduceGapCause ? reduceGapCause : ReduceGapCause::fromLegacyMessage(failureReason);
    }
    if (s.droppedChunks > 0 || s.degradedReduce || s.audioSegmentsDropped > 0 || s.degradedToRaw) return s;
    return std::nullopt;
}

QString recordingSourceRawValue(Recording::Source source) {
    return source == Recording::Source::meeting ? QStringLiteral("meeting") : QStringLiteral("dictation");
}

}  // namespace mb
