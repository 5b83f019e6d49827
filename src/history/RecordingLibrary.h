#pragma once

#include "history/DegradationSignal.h"
#include "history/Recording.h"
#include "history/SessionNotesOutcome.h"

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
