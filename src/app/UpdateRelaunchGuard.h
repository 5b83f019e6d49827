#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace mb {

class StatusManager;

// Postpones an update's relaunch while a capture or processing runs, and runs it once
// the program is idle again. Main thread only.
class UpdateRelaunchGuard {
public:
    std::function<bool()> isBusy = [] { return false; };

    bool shouldPostpone(std::function<void()> relaunch);
    void resumeIfIdle();
    bool hasPendingRelaunch() const { return bool(pendingRelaunch_); }

private:
    std::function<void()> pendingRelaunch_;
};

// The update framework's delegate: routes the relaunch question to the guard and tells
// the status which build is on offer. Main thread; the reports may come from any thread.
class UpdateDelegate : public QObject {
    Q_OBJECT
public:
    UpdateDelegate(StatusManager& status, UpdateRelaunchGuard& guard, QObject* parent = nullptr);

    bool updaterShouldPostponeRelaunch(std::function<void()> relaunch);
    void updaterDidFindValidUpdate(const QString& displayVersion, const QString& version);
    void updaterDidNotFindUpdate(const QString& error);

private:
    StatusManager& status_;
    UpdateRelaunchGuard& guard_;
};

}  // namespace mb
