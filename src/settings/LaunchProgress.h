#pragma once

#include "core/AppStatus.h"
#include "settings/TaskScheduler.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace mb {

// The launch as the launching surfaces show it: the phase, the engines' last progress lines
// and the seconds since the launch timer started. Each value notifies when it changes; a
// line appended always notifies.
// Main thread only.
class LaunchProgress : public QObject {
    Q_OBJECT
public:
    // Engine progress lines are kept at this many characters (then "..." follows) and this count.
    static constexpr int backendLogLineLimit = 120;
    static constexpr int backendLogCapacity = 5;
    static constexpr std::chrono::milliseconds launchTimerInterval{1000};

    LaunchProgress() = default;
    ~LaunchProgress() override;

    LaunchPhase launchPhase() const { return launchPhase_; }
    void setLaunchPhase(LaunchPhase phase);

    // The last engine progress lines, oldest first.
    const QStringList& backendLog() const { return backendLog_; }
    void appendBackendLog(const QString& line);

    // Restarts the count at zero, ticking on the scheduler and reading the given clock.
    void startLaunchTimer(TaskScheduler& scheduler, std::function<QDateTime()> now);
    void stopLaunchTimer();
    // Seconds since the launch timer started; none while it is stopped.
    std::optional<double> launchElapsed() const { return launchElapsed_; }
    const ScheduledTask* launchTimer() const { return launchTimer_.get(); }

Q_SIGNALS:
    void launchPhaseChanged();
    void backendLogChanged();
    void launchElapsedChanged();
    void launchTimerChanged();

private:
    void setLaunchElapsed(std::optional<double> elapsed);
    void setLaunchTimer(ScheduledTaskHandle timer);

    LaunchPhase launchPhase_ = LaunchPhase::downloading;
    QStringList backendLog_;
    std::optional<double> launchElapsed_;
    ScheduledTaskHandle launchTimer_;
};

}  // namespace mb
