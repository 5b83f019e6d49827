#pragma once

#include <QObject>
#include <QPointer>

namespace mb {

class CustomDictionary;
class MeetingStore;
class StatusManager;
class TranscriptionHistory;

// Turns the stores' failure texts into toasts, so that a save that failed reaches the user.
// Main thread only.
class PersistenceErrorObserver : public QObject {
    Q_OBJECT
public:
    PersistenceErrorObserver(TranscriptionHistory& history, MeetingStore& meetingStore, CustomDictionary& dictionary,
                             StatusManager& status, QObject* parent = nullptr);

    // Shows a failure text still set from before (the history's first, the dictionary's
    // last), then watches them all.
    // Each call adds one more set of watches.
    void start();

private:
    TranscriptionHistory& history_;
    MeetingStore& meetingStore_;
    CustomDictionary& dictionary_;
    StatusManager& status_;
    bool armed_ = false;
};

}  // namespace mb
