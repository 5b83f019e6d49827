#pragma once

#include "core/ProcessingActivity.h"
#include "settings/StatusManager.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>

namespace mb {

// Ties one view to the activity it started: the view shows `activity()` while that activity
// is the published one and watches `cancelRequests` to cancel its job. Main thread only.
class ProcessingActivityHost : public QObject {
    Q_OBJECT
public:
    explicit ProcessingActivityHost(QObject* parent = nullptr);

    StatusManager* status() const { return status_; }
    // Always announces, also when the same manager is set again.
    void setStatus(StatusManager* status);
    const std::optional<QUuid>& activityID() const { return activityID_; }
    void setActivityID(std::optional<QUuid> id);
    int cancelRequests() const { return cancelRequests_; }
    void setCancelRequests(int count);

    // The published activity when it is the one this host follows; none otherwise.
    std::optional<ProcessingActivity> activity() const;

Q_SIGNALS:
    void statusChanged();
    void activityIDChanged();
    void cancelRequestsChanged();
    // Whatever `activity()` answers may have changed.
    void activityChanged();

private:
    QPointer<StatusManager> status_;
    QMetaObject::Connection statusConnection_;
    std::optional<QUuid> activityID_;
    int cancelRequests_ = 0;
};

}  // namespace mb
