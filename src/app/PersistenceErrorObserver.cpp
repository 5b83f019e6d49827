#include "app/PersistenceErrorObserver.h"

#include "cleanup/CustomDictionary.h"
#include "history/TranscriptionHistory.h"
#include "notes/MeetingStore.h"
#include "settings/StatusManager.h"

namespace mb {

PersistenceErrorObserver::PersistenceErrorObserver(TranscriptionHistory& history, MeetingStore& meetingStore,
                                                   CustomDictionary& dictionary, StatusManager& status, QObject* parent)
    : QObject(parent), history_(history), meetingStore_(meetingStore), dictionary_(dictionary), status_(status) {}

void PersistenceErrorObserver::start() {
    if (const auto& e = history_.lastPersistenceError())
        status_.showToast(*e);
    else if (const auto& m = meetingStore_.lastPersistenceError())
        status_.showToast(*m);
    else if (const auto& d = dictionary_.lastPersistenceError())
        status_.showToast(*d);
    // Armed once: a later run of the start sequence shows the stored text again but must
    // not make every later failure toast once per run.
    if (armed_) return;
    armed_ = true;
    // The stores notify only when a text changes; a change to empty shows nothing.
    connect(&meetingStore_, &MeetingStore::lastPersistenceErrorChanged, this, [this] {
        if (const auto& e = meetingStore_.lastPersistenceError()) status_.showToast(*e);
    });
    connect(&history_, &TranscriptionHistory::lastPersistenceErrorChanged, this, [this] {
        if (const auto& e = history_.lastPersistenceError()) status_.showToast(*e);
    });
    connect(&dictionary_, &CustomDictionary::lastPersistenceErrorChanged, this, [this] {
        if (const auto& e = dictionary_.lastPersistenceError()) status_.showToast(*e);
    });
    connect(&meetingStore_, &MeetingStore::lastAutoSaveErrorChanged, this, [this] {
        if (const auto& e = meetingStore_.lastAutoSaveError()) status_.showToast(*e);
    });
}

}  // namespace mb
