/*
 * Puts the two stores behind one list and writes the result of a re-run back to whichever store
 * holds its id. Reads keep no copy of the list: they go to the stores on each call, and a change
 * in either store is passed on as recordingsChanged. A write goes from updateFormattedOutput
 * through one of the static rebuilt functions, which work on a copy, to the store's replace call.
 * The only state held here is the degradation cache, which each write-back fills or clears last.
 */
#include "history/RecordingLibrary.h"

#include "history/TranscriptionHistory.h"
#include "notes/MeetingStore.h"
#include "platform/log/Logger.h"

#include <algorithm>

namespace mb {

RecordingLibrary::RecordingLibrary(TranscriptionHistory& history, MeetingStore& meetingStore, QObject* parent)
    : QObject(parent), history_(history), meetingStore_(meetingStore) {
    connect(&history_, &TranscriptionHistory::entriesChanged, this, &RecordingLibrary::recordingsChanged);
    connect(&meetingStore_, &MeetingStore::meetingsChanged, this, &RecordingLibrary::recordingsChanged);
}

QList<Recording> RecordingLibrary::merged(const QList<TranscriptionHistory::Entry>& entries,
                                          const QList<Meeting>& meetings) {
    QList<Recording> all;
    all.reserve(entries.size() + meetings.size());
    for (const auto& entry : entries) all.append(Recording::fromEntry(entry));
    for (const auto& meeting : meetings) all.append(Recording::fromMeeting(meeting));
    // The comparison is strict and the sort stable, so equal times keep the order of appending. A
    // dictation and a session both stamped 10:00 come out dictation first, because the entries
    // were appended first.
    std::stable_sort(all.begin(), all.end(),
                     [](const Recording& a, const Recording& b) { return a.timestamp > b.timestamp; });
    return all;
}

QList<Recording> RecordingLibrary::recordings() const {
    return merged(history_.entries(), meetingStore_.meetings());
}

std::optional<Recording> RecordingLibrary::storedRecording(const QUuid& id) const {
    for (const auto& entry : history_.entries())
        if (entry.id == id) return Recording::fromEntry(entry);
    for (const auto& meeting : meetingStore_.meetings())
        if (meeting.id == id) return Recording::fromMeeting(meeting);
    return std::nullopt;
}

TranscriptionHistory::Entry RecordingLibrary::rebuiltEntry(TranscriptionHistory::Entry e, const FormattedOutputUpdate& u) {
    e.text = u.output.text;
    // Just two modes are written: translations count as "cleanup", while verbatim and session
    // notes count as "raw". The exact format is in appliedFormat.
    e.mode = (u.kind == Format::clean || u.kind == Format::translate) ? QStringLiteral("cleanup") : QStringLiteral("raw");
    e.appliedFormat = u.kind;
    e.formatID = u.formatID;
    e.degradedToRaw = u.output.didFallBackToRaw;
    e.failureReason = u.output.degradationReason;
    e.partialCleanup = u.kind == Format::meeting ? false : u.output.isPartial;
    // The lists come from the update's optionals, not from output.session as in rebuiltMeeting.
    // Any other format clears them, or notes of an earlier run would stay beside a text they do
    // not belong to.
    if (u.kind == Format::meeting) {
        e.notes = u.notes;
        e.actionItems = u.actionItems;
        e.keyTerms = u.keyTerms;
    } else {
        e.notes.reset();
        e.actionItems.reset();
        e.keyTerms.reset();
    }
    e.cloudTextProvider = u.cloudTextProvider;
    e.cloudTextAttemptedProvider = u.cloudTextAttemptedProvider;
    return e;
}

Meeting RecordingLibrary::rebuiltMeeting(Meeting m, const FormattedOutputUpdate& u) {
    // Session results count only for the notes format. For the others the lists become empty and
    // the counters zero, which wipes what an earlier notes run left in the meeting.
    const bool notes = u.kind == Format::meeting;
    const SessionNotesOutcome& s = u.output.session;
    m.summary = u.output.text;
    m.notes = notes ? s.notes : QStringList();
    m.actionItems = notes ? s.actionItems : QStringList();
    m.format = notes ? Format::meeting : u.kind;
    m.keyTerms = notes ? s.keyTerms : QStringList();
    m.droppedChunks = notes ? s.droppedChunks : 0;
    m.degradedReduce = notes ? s.degradedReduce : false;
    m.degradedToRaw = u.output.didFallBackToRaw;
    const bool reduced = notes && s.degradedReduce;
    // A reason is written when the text fell back to raw, when the reduce step was degraded, or
    // when both languages are known and may need a warning. In all other cases the old reason is
    // cleared.
    if (u.output.didFallBackToRaw || reduced || (m.detectedLanguage && m.expectedLanguage))
        m.failureReason = Meeting::failureReasonAddingLanguageWarning(u.output.degradationReason, m.detectedLanguage,
                                                                      m.expectedLanguage);
    else
        m.failureReason.reset();
    m.reduceGapCauseCode = (reduced && s.reduceGapCause) ? std::optional<QString>(s.reduceGapCause->code()) : std::nullopt;
    m.sessionMetadata = SessionMetadataUpdate::apply(u.sessionMetadataUpdate, m.sessionMetadata);
    return m;
}

bool RecordingLibrary::updateFormattedOutput(const FormattedOutputUpdate& u) {
    bool found = false;
    for (const auto& entry : history_.entries()) {
        if (entry.id != u.id) continue;
        history_.replaceEntry(rebuiltEntry(entry, u));
        found = true;
        // Leaves the loop straight after the replacement, so it does not walk on through a list
        // the store may just have changed.
        break;
    }
    if (!found) {
        for (const auto& meeting : meetingStore_.meetings()) {
            if (meeting.id != u.id) continue;
            meetingStore_.replaceMeeting(rebuiltMeeting(meeting, u));
            found = true;
            break;
        }
    }
    if (!found)
        Logger::settings().error("RecordingLibrary.updateFormattedOutput: no recording found for id {}",
                                 u.id.toString(QUuid::WithoutBraces).toUpper());
    // Stored even when nothing was lost, so a complete notes run overwrites the warnings of the
    // one before.
    if (u.kind == Format::meeting) {
        DegradationSignal signal;
        signal.droppedChunks = u.output.session.droppedChunks;
        signal.degradedReduce = u.output.session.degradedReduce;
        signal.reduceGapCause = u.output.session.reduceGapCause;
        // A re-run starts from the stored transcript and reads no audio, so it cannot drop
        // segments.
        signal.audioSegmentsDropped = 0;
        signal.degradedToRaw = u.output.didFallBackToRaw;
        signal.failureReason = u.output.degradationReason;
        meetingDegradationCache_.insert(u.id, signal);
        Q_EMIT meetingDegradationCacheChanged();
    } else {
        // Announces the change itself, so both branches signal exactly once.
        clearDegradation(u.id);
    }
    return found;
}

std::optional<DegradationSignal> RecordingLibrary::degradation(const QUuid& id) const {
    const auto it = meetingDegradationCache_.constFind(id);
    if (it == meetingDegradationCache_.constEnd()) return std::nullopt;
    return *it;
}

void RecordingLibrary::setMeetingDegradationCache(DegradationCache cache) {
    if (cache == meetingDegradationCache_) return;
    meetingDegradationCache_ = std::move(cache);
    Q_EMIT meetingDegradationCacheChanged();
}

void RecordingLibrary::clearDegradation(const QUuid& id) {
    meetingDegradationCache_.remove(id);
    Q_EMIT meetingDegradationCacheChanged();
}

}  // namespace mb
