#pragma once

#include "history/DegradationSignal.h"
#include "history/Recording.h"
#include "history/ReprocessService.h"
#include "history/SessionNotesOutcome.h"
#include "notes/record/SessionMetadata.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>

#include <optional>

namespace mb {

class MeetingStore;
class TranscriptionHistory;

// The one list of dictations and sessions the history views show, over the two stores,
// with the warnings of session notes that re-processing has just re-made.
// Main thread only.
class RecordingLibrary : public QObject {
    Q_OBJECT
public:
    using DegradationSignal = mb::DegradationSignal;
    using SessionNotesOutcome = mb::SessionNotesOutcome;
    using DegradationCache = QHash<QUuid, DegradationSignal>;

    // The stores are shared, not owned; the cache starts empty.
    RecordingLibrary(TranscriptionHistory& history, MeetingStore& meetingStore, QObject* parent = nullptr);

    TranscriptionHistory& history() const { return history_; }
    MeetingStore& meetingStore() const { return meetingStore_; }

    // Dictations and sessions, newest first; at equal times dictations first. Rebuilt on
    // every call; recordingsChanged follows both stores.
    QList<Recording> recordings() const;

    std::optional<DegradationSignal> degradation(const QUuid& id) const;
    const DegradationCache& meetingDegradationCache() const { return meetingDegradationCache_; }
    // Announces only a map that differs from the one held.
    void setMeetingDegradationCache(DegradationCache cache);
    // Removes the id's signal and always announces.
    void clearDegradation(const QUuid& id);

    // The recording with that id as stored right now: a dictation first, else a session.
    std::optional<Recording> storedRecording(const QUuid& id) const;

    // An accepted re-run, ready to be stored.
    struct FormattedOutputUpdate {
        QUuid id;
        Format kind = Format::verbatim;
        QString formatID;
        ReprocessService::FormattedOutput output;
        std::optional<QStringList> notes;  // for session notes each absent when empty
        std::optional<QStringList> actionItems;
        std::optional<QStringList> keyTerms;
        std::optional<QString> cloudTextProvider;
        std::optional<QString> cloudTextAttemptedProvider;
        std::optional<SessionMetadataUpdate> sessionMetadataUpdate;  // sessions only
    };
    // Rebuilds the stored dictation or session with the re-run's result, keeps everything
    // the run did not make, saves that store and updates the degradation cache (also when
    // the id is in neither store). Returns whether a store held the id.
    bool updateFormattedOutput(const FormattedOutputUpdate& update);
    // The stored forms of a write-back, field by field.
    static TranscriptionHistory::Entry rebuiltEntry(TranscriptionHistory::Entry entry, const FormattedOutputUpdate& u);
    static Meeting rebuiltMeeting(Meeting meeting, const FormattedOutputUpdate& u);

    // The merge of the two lists: a stable newest-first sort of dictations then sessions.
    static QList<Recording> merged(const QList<TranscriptionHistory::Entry>& entries, const QList<Meeting>& meetings);

Q_SIGNALS:
    void recordingsChanged();
    void meetingDegradationCacheChanged();

private:
    TranscriptionHistory& history_;
    MeetingStore& meetingStore_;
    DegradationCache meetingDegradationCache_;
};

}  // namespace mb
