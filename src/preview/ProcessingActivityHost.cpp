#include "preview/ProcessingActivityHost.h"

#include "settings/StatusManager.h"

namespace mb {

ProcessingActivityHost::ProcessingActivityHost(QObject* parent) : QObject(parent) {}

void ProcessingActivityHost::setStatus(StatusManager* status) {
    disconnect(statusConnection_);
    status_ = status;
    if (status)
        statusConnection_ = connect(status, &StatusManager::processingActivityChanged, this,
                                    &ProcessingActivityHost::activityChanged);
    Q_EMIT statusChanged();
    Q_EMIT activityChanged();
}

void ProcessingActivityHost::setActivityID(std::optional<QUuid> id) {
    if (id == activityID_) return;
    activityID_ = id;
    Q_EMIT activityIDChanged();
    Q_EMIT activityChanged();
}

void ProcessingActivityHost::setCancelRequests(int count) {
    if (count == cancelRequests_) return;
    cancelRequests_ = count;
    Q_EMIT cancelRequestsChanged();
}

std::optional<ProcessingActivity> ProcessingActivityHost::activity() const {
    if (!status_ || !activityID_) return std::nullopt;
    const auto& published = status_->processingActivity();
    if (!published || published->id != *activityID_) return std::nullopt;
    return published;
}

}  // namespace mb
