#include "session_window/content/SessionResultContent.h"

#include "llm/ServedProviderTrace.h"
#include "sessions/SpeakerLabels.h"
#include "settings/StatusManager.h"
#include "speech/LanguageMismatchDetector.h"

#include <QCoreApplication>

namespace mb {

namespace {

QString L(const char* text) { return QCoreApplication::translate("SessionResultContent", text); }

// Rule of the on-device notes for a stored session: metadata with a format, no cloud
// provider, and a real summary.
bool madeOnThisComputer(const std::optional<SessionMetadata>& metadata, bool degradedToRaw) {
    return metadata && !degradedToRaw && metadata->formatID && !metadata->cloudTextProvider;
}

}  // namespace

SessionResultContent::SessionResultContent(const Meeting& meeting)
    : summary(meeting.summary),
      notes(meeting.notes),
      actionItems(meeting.actionItems),
      keyTerms(meeting.keyTerms.value_or(QStringList{})),
      attendees(meeting.attendees),
      transcript(meeting.fullTranscript),
      speakerAttributedTranscript(meeting.speakerAttributedTranscript),
      speakerSegments(meeting.speakerSegments.value_or(QList<SpeakerSegment>{})),
      audioSegmentsDropped(meeting.audioSegmentsDropped.value_or(0)),
      droppedChunks(meeting.droppedChunks.value_or(0)),
      degradedReduce(meeting.degradedReduce.value_or(false)),
      degradedToRaw(meeting.degradedToRaw.value_or(false)),
      failureReason(meeting.failureReason),
      reduceGapCause(ReduceGapCause::fromCode(meeting.reduceGapCauseCode)),
      detectedLanguage(meeting.detectedLanguage),
      expectedLanguage(meeting.expectedLanguage),
      recordedAt(meeting.sessionMetadata && meeting.sessionMetadata->startedAt ? *meeting.sessionMetadata->startedAt
                                                                              : meeting.timestamp),
      durationSeconds(meeting.durationSeconds),
      madeOnThisMac(madeOnThisComputer(meeting.sessionMetadata, meeting.degradedToRaw.value_or(false))),
      transcriptIncomplete(meeting.transcriptIncomplete.value_or(false)) {
    if (const auto& meta = meeting.sessionMetadata) {
        cloudProcessingLabel = cloudLabel(meta->cloudTextProvider);
        cloudAttemptLabel = attemptLabel(meta->cloudTextAttemptedProvider);
        diarizationOutcome = DiarizationOutcome::fromCode(meta->diarizationOutcomeCode);
    }
}

SessionResultContent SessionResultContent::fromSessionWindow(const MeetingSummary& applied,
                                                             const WindowSession& session) {
    SessionResultContent c;
    c.summary = applied.summary;
    c.notes = applied.notes;
    c.actionItems = applied.actionItems;
    c.keyTerms = applied.keyTerms.value_or(QStringList{});
    c.transcript = session.rawTranscript;
    c.speakerAttributedTranscript = session.speakerAttributedTranscript;
    c.speakerSegments = session.speakerSegments;
    c.audioSegmentsDropped = session.audioSegmentsDropped;
    c.droppedChunks = applied.droppedChunks;
    c.degradedReduce = applied.degradedReduce;
    c.degradedToRaw = applied.degradedToRaw;
    c.failureReason = applied.failureReason;
    c.reduceGapCause = applied.reduceGapCause;
    c.cloudProcessingLabel = applied.cloudProcessingLabel;
    c.cloudAttemptLabel = attemptLabel(applied.cloudTextAttemptedProvider);
    c.detectedLanguage = applied.detectedLanguage;
    c.expectedLanguage = applied.expectedLanguage;
    c.diarizationOutcome = session.diarizationOutcome;
    c.recordedAt = session.recordedAt;
    c.durationSeconds = session.durationSeconds;
    if (applied.degradedToRaw)
        c.madeOnThisMac = false;
    else if (applied.servedBy)
        c.madeOnThisMac = applied.servedBy->kind == ServedBy::Kind::thisMac;
    else
        c.madeOnThisMac = !applied.cloudProcessingLabel;
    c.transcriptIncomplete = false;
    return c;
}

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
    s.audioSegmentsDropped = static_cast<int>(audioSegmentsDropped);
    s.droppedChunks = static_cast<int>(droppedChunks);
    s.degradedReduce = degradedReduce;
    s.degradedToRaw = degradedToRaw;
    s.failureReason = failureReason;
    s.reduceGapCause = reduceGapCause;
    s.detectedLanguage = detectedLanguage;
    s.expectedLanguage = expectedLanguage;
    s.cloudProcessingLabel = cloudProcessingLabel;
    return s;
}

QString SessionResultContent::transcriptTitle(bool hasSpeakers) {
    return hasSpeakers ? L("Transcript with Speakers") : L("Transcript");
}

SessionResultWarning SessionResultContent::warning(const QString& text) {
    return {text, L("Warning: %1").arg(text)};
}

SessionResultWarning SessionResultContent::transcriptIncompleteWarning() {
    return warning(L("Part of the recording could not be written to disk — the transcript is incomplete."));
}

SessionResultWarning SessionResultContent::languageMismatchWarning(const QString& detected, const QString& expected) {
    return warning(LanguageMismatchDetector::warningText(detected, expected) + u' ' +
                   L("Change the Speech language in Settings and record again."));
}

SessionResultWarning SessionResultContent::rawTranscriptWarning(const std::optional<QString>& failureReason) {
    QString text = L("No summary was created — the text below is the unprocessed transcript.");
    const QString reason = failureReason ? failureReason->trimmed() : QString();
    if (!reason.isEmpty()) text += u' ' + reason;
    return warning(text);
}

SessionResultWarning SessionResultContent::droppedSectionsWarning(qint64 count) {
    return warning(
        L("%1 sections could not be summarized — these session notes are missing part of the recording.").arg(count));
}

SessionResultWarning SessionResultContent::degradedSummaryWarning(const std::optional<ReduceGapCause>& cause,
                                                                  const std::optional<QString>& failureReason,
                                                                  const std::optional<QString>& detectedLanguage,
                                                                  const std::optional<QString>& expectedLanguage) {
    if (cause && cause->kind == ReduceGapCause::Kind::recapOnly)
        return warning(L("The model returned only a recap — notes and action items are missing from this summary.") +
                       u' ' + L("Check the transcript below, or summarize again."));
    if (cause) return warning(cause->userMessage());
    QString text = failureReason.value_or(QString());
    // The mismatch has a row of its own; a stored reason may carry the same sentence.
    if (detectedLanguage && expectedLanguage) {
        const QString mismatch = LanguageMismatchDetector::warningText(*detectedLanguage, *expectedLanguage);
        if (!mismatch.isEmpty()) text.remove(mismatch);
    }
    text = text.trimmed();
    if (text.isEmpty())
        text = L("Summary partially unstructured — the model timed out while merging. The points below are the raw "
                 "section summaries.");
    return warning(text);
}

SessionResultWarning SessionResultContent::speakerLabelWarning(const DiarizationOutcome& outcome) {
    switch (outcome.kind) {
    case DiarizationOutcome::Kind::skipped:
        switch (outcome.skipReason) {
        case DiarizationSkipReason::modelUnavailable:
            return warning(L("Speaker labels were skipped because the Speaker Diarization model is not downloaded. The "
                             "transcript and summary are still available."));
        case DiarizationSkipReason::disabledByUser:
            return warning(L("Speaker labels are off in Settings › Speech & Text."));
        case DiarizationSkipReason::insufficientMemory:
            return warning(L("Speaker labels were skipped because your computer was low on memory. The transcript is "
                             "complete."));
        }
        break;
    case DiarizationOutcome::Kind::noDistinctSpeakers:
        return warning(L("No speaker labels — this recording contains only one distinguishable voice. The transcript "
                         "and summary are still available."));
    case DiarizationOutcome::Kind::failed:
        break;
    }
    return warning(L("Speaker labels are missing because speaker detection failed. The transcript is not affected."));
}

std::optional<QString> SessionResultContent::cloudLabel(const std::optional<QString>& provider) {
    return textCleanupViaLabel(provider.has_value(), provider);
}

std::optional<QString> SessionResultContent::attemptLabel(const std::optional<QString>& provider) {
    if (!provider) return std::nullopt;
    return ServedProviderTrace::resultNotUsedNote(*provider);
}

}  // namespace mb
