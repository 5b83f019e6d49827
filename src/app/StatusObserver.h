#pragma once

#include "core/AppStatus.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace mb {

class StatusManager;

// The one subscriber list for changes of the application status: after each change it
// calls its handlers in order with the new status. Main thread only.
class StatusObserver : public QObject {
    Q_OBJECT
public:
    explicit StatusObserver(StatusManager& status, QObject* parent = nullptr);

    // Owners append directly; the list is read at every notice.
    std::vector<std::function<void(const AppStatus&)>> handlers;

    void start();
    bool isStarted() const { return started_; }

private:
    void statusChanged();
    StatusManager& status_;
    bool started_ = false;
};

}  // namespace mb
