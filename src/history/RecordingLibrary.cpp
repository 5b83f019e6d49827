#include "history/RecordingLibrary.h"

#include "history/TranscriptionHistory.h"
#include "notes/MeetingStore.h"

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
    std::stable_sort(all.begin(), all.end(),
                     [](const Recording& a, const Recording& b) { return a.timestamp > b.timestamp; });
    return all;
}

QList<Recording> RecordingLibrary::recordings() const {
    return merged(history_.entries(), meetingStore_.meetings());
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
