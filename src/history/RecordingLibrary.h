#pragma once

#include <QObject>

namespace mb {

class MeetingStore;
class TranscriptionHistory;

// The one list of dictations and sessions the history views show, over the two stores.
// The merged list and its degradation cache arrive with the history views. Main thread only.
class RecordingLibrary : public QObject {
    Q_OBJECT
public:
    RecordingLibrary(TranscriptionHistory& history, MeetingStore& meetingStore, QObject* parent = nullptr)
        : QObject(parent), history_(history), meetingStore_(meetingStore) {}

    TranscriptionHistory& history() const { return history_; }
    MeetingStore& meetingStore() const { return meetingStore_; }

private:
    TranscriptionHistory& history_;
    MeetingStore& meetingStore_;
};

}  // namespace mb
