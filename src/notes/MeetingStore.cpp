#include "notes/MeetingStore.h"

#include "platform/stores/ApplicationSupportDirectory.h"

namespace mb {

QString MeetingStore::defaultFileURL() { return applicationSupportDirectory() + QStringLiteral("/meetings.json"); }

MeetingStore::MeetingStore(QString fileURL, QObject* parent) : QObject(parent), fileURL_(std::move(fileURL)) {}

void MeetingStore::setLastPersistenceError(std::optional<QString> error) {
    if (lastPersistenceError_ == error) return;
    lastPersistenceError_ = std::move(error);
    Q_EMIT lastPersistenceErrorChanged();
}

void MeetingStore::setLastAutoSaveError(std::optional<QString> error) {
    if (lastAutoSaveError_ == error) return;
    lastAutoSaveError_ = std::move(error);
    Q_EMIT lastAutoSaveErrorChanged();
}

}  // namespace mb
